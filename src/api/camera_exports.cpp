// The bodies of the camera-file, stereo-pair and placement exports: each
// checks the caller's pointers and records, lets camerafiles/ or camera/ do
// the work, and writes the caller's records only on success.
#include <cstring>

#include "api/camera_desc.h"
#include "api/export_guard.h"
#include "api/exported.h"
#include "api/import.h"
#include "camera/placement.h"
#include "camerafiles/camera_files.h"
#include "core/arena.h"
#include "core/ndarray.h"
#include "pexal/pexal.h"

namespace pexal {
namespace {

// The file is read into a native model and converted to a local record before the caller's memory
// is touched, so a failed load leaves *camera as it was.
ErrorCode loadCamera(const char* dirPath, const char* fileName, CameraDesc* camera) {
    if (dirPath == nullptr || fileName == nullptr || camera == nullptr) {
        return ErrorCode::NullPointer;
    }
    const Result<CameraModel> model = loadCameraFile(dirPath, fileName);
    if (!model) return model.code;
    const CameraDesc desc = cameraToDesc(model.value);
    // Copying bytes also carries over any padding bytes of the local record, which a plain struct
    // assignment need not do.
    std::memcpy(camera, &desc, sizeof desc);
    return ErrorCode::Ok;
}

// The index is not part of the record and goes straight to saveCameraFile, while the record is
// first turned into a native model by importCamera.
ErrorCode saveCamera(const char* dirPath, const char* fileName, std::uint32_t index,
                     const CameraDesc* camera) {
    if (dirPath == nullptr || fileName == nullptr || camera == nullptr) {
        return ErrorCode::NullPointer;
    }
    // A refused record leaves the file system untouched.
    const Result<CameraModel> model = importCamera(*camera);
    if (!model) return model.code;
    return saveCameraFile(dirPath, fileName, index, model.value);
}

// Both records are imported before anything is saved, so a bad cam1 also keeps cam0 from being
// written. When both are bad, the code for cam0 is returned.
ErrorCode saveStereoPair(const char* dirPath, const char* stereoFileName, const CameraDesc* cam0,
                         const CameraDesc* cam1) {
    if (dirPath == nullptr || stereoFileName == nullptr || cam0 == nullptr || cam1 == nullptr) {
        return ErrorCode::NullPointer;
    }
    const Result<CameraModel> model0 = importCamera(*cam0);
    if (!model0) return model0.code;
    const Result<CameraModel> model1 = importCamera(*cam1);
    if (!model1) return model1.code;
    return saveStereoFiles(dirPath, stereoFileName, model0.value, model1.value);
}

// One call loads both models, and both are converted before the first copy, so the caller gets two
// new records or none.
ErrorCode loadStereoPair(const char* dirPath, const char* stereoFileName, CameraDesc* cam0,
                         CameraDesc* cam1) {
    if (dirPath == nullptr || stereoFileName == nullptr || cam0 == nullptr || cam1 == nullptr) {
        return ErrorCode::NullPointer;
    }
    const Result<CameraPair> pair = loadStereoFiles(dirPath, stereoFileName);
    if (!pair) return pair.code;
    const CameraDesc desc0 = cameraToDesc(pair.value.cam0);
    const CameraDesc desc1 = cameraToDesc(pair.value.cam1);
    std::memcpy(cam0, &desc0, sizeof desc0);
    std::memcpy(cam1, &desc1, sizeof desc1);
    return ErrorCode::Ok;
}

// The node coordinates of a caller array: "InvalidCoordsShape" unless it has
// 3 columns, "NullPointer" for null data with rows, "ZeroCoordinateCount"
// without rows.
Result<MatrixView<const double>> coordinateSet(const ArrayDesc2D* coords) noexcept {
    if (coords == nullptr) return ErrorCode::NullPointer;
    // The column count is tested before the data pointer, so null data with 2 columns gives
    // InvalidCoordsShape and not NullPointer.
    if (coords->cols != 3) return ErrorCode::InvalidCoordsShape;
    // Null data is allowed through only with zero rows, so that an empty array gets
    // ZeroCoordinateCount from the next check.
    if (coords->data == nullptr && coords->rows != 0) return ErrorCode::NullPointer;
    if (coords->rows == 0) return ErrorCode::ZeroCoordinateCount;
    // The shape has to pass viewExternal before a view is built. Its element count is reused
    // below, while the data pointer is taken from the caller's record.
    const Result<NdArray> view = viewExternal(coords->data, {coords->rows, 3u}, sizeof(double));
    if (!view) return view.code;
    MatrixView<const double> m;
    // The view borrows the caller's memory without copying any nodes, so the array must stay valid
    // for as long as the view is used.
    m.data = static_cast<const double*>(coords->data);
    m.count = view.value.count;
    m.rows = coords->rows;
    m.cols = 3;
    return m;
}

// The node coordinates of every imported mesh, from the arena.
Result<NodeSets> meshNodeSets(Arena& arena, const MeshDesc* meshes, std::uint32_t count) noexcept {
    // The whole mesh list goes through importMeshes, although only the coordinates are kept. A
    // mesh refused there for another reason therefore also fails framing and centring.
    const Result<std::span<MeshView>> views = importMeshes(arena, meshes, count);
    if (!views) return views.code;
    // The array of views lives in the arena and the returned NodeSets only points at it, so the
    // caller's arena must outlive the result.
    auto* sets = arena.allocArray<MatrixView<const double>>(count);
    if (sets == nullptr) return ErrorCode::OutOfMemory;
    for (std::uint32_t i = 0; i < count; ++i) sets[i] = views.value[i].coords;
    return NodeSets(sets, count);
}

// Packs the loose export arguments into one value. The result is handed on unopened, so the
// framing functions can test the output pointer first: a null position with an unknown fit mode
// gives NullPointer.
Result<FrameCamera> frameCamera(std::uint32_t pixelsX, std::uint32_t pixelsY, double pixelSizeX,
                                double pixelSizeY, double focalLength, double alpha, double beta,
                                double gamma, double borderFactor, std::uint32_t fitMode) noexcept {
    // No error name is made for the fit mode; an unknown one is an
    // unsupported option.
    if (fitMode >= kFrameFitModeCount) return ErrorCode::OptionUnsupported;
    FrameCamera c;
    c.pixelsX = pixelsX;
    c.pixelsY = pixelsY;
    c.pixelSizeX = pixelSizeX;
    c.pixelSizeY = pixelSizeY;
    c.focalLength = focalLength;
    c.alpha = alpha;
    c.beta = beta;
    c.gamma = gamma;
    c.borderFactor = borderFactor;
    // The check at the top must come before this cast, as it ensures that the number is below
    // kFrameFitModeCount.
    c.fitMode = static_cast<FrameFitMode>(fitMode);
    return c;
}

// Copies 24 bytes to the caller. There is no null check here, so each export must have tested its
// output pointers before it gets this far.
void writeTriple(double* out, const double v[3]) noexcept {
    std::memcpy(out, v, 3 * sizeof(double));
}

// Framing over meshes; target null for the form centred on the nodes.
ErrorCode frameMeshes(const MeshDesc* meshes, std::uint32_t count, const double* target,
                      const Result<FrameCamera>& cam, double* position) {
    // The checks run from cheap to costly: the output pointer, then the packed camera arguments,
    // then the import of the meshes. The first failure decides the code that is returned.
    if (position == nullptr) return ErrorCode::NullPointer;
    if (!cam) return cam.code;
    Arena arena;
    const Result<NodeSets> sets = meshNodeSets(arena, meshes, count);
    if (!sets) return sets.code;
    // Without a target the view is centred on the nodes, so there must be at least one. With a
    // target these two checks are skipped and the node sets go to framePosition as they are.
    if (target == nullptr) {
        // The count is tested first so that an empty list is reported as NoMeshes and not as
        // ZeroCoordinateCount.
        if (count == 0) return ErrorCode::NoMeshes;
        if (!hasNodes(sets.value)) return ErrorCode::ZeroCoordinateCount;
    }
    double p[3];
    framePosition(sets.value, cam.value, target, p);
    writeTriple(position, p);
    return ErrorCode::Ok;
}

// The single-array counterpart of frameMeshes. It needs no hasNodes check because coordinateSet
// refuses an array without rows, and so an empty array fails here even when a target is given.
ErrorCode frameCoords(const ArrayDesc2D* coords, const double* target,
                      const Result<FrameCamera>& cam, double* position) {
    if (coords == nullptr || position == nullptr) return ErrorCode::NullPointer;
    if (!cam) return cam.code;
    const Result<MatrixView<const double>> set = coordinateSet(coords);
    if (!set) return set.code;
    double p[3];
    // The one view is passed as a list of length 1 that points into set, so set has to stay alive
    // until the call returns.
    framePosition(NodeSets(&set.value, 1), cam.value, target, p);
    writeTriple(position, p);
    return ErrorCode::Ok;
}

}  // namespace
}  // namespace pexal

namespace pexal::exported {

// The pexal:: prefix is needed: inside this namespace the plain name would find this export itself
// and call it again. The lambda gives guardExport an ErrorCode, and the host receives an
// std::int32_t.
std::int32_t loadCamera(const char* dir, const char* fileName, CameraDesc* camera) {
    return guardExport([&] { return pexal::loadCamera(dir, fileName, camera); });
}

std::int32_t saveCamera(const char* dir, const char* fileName, std::uint32_t cameraIndex,
                        const CameraDesc* camera) {
    return guardExport([&] { return pexal::saveCamera(dir, fileName, cameraIndex, camera); });
}

std::int32_t loadStereoPair(const char* dir, const char* stereoFileName, CameraDesc* cam0,
                            CameraDesc* cam1) {
    return guardExport([&] { return pexal::loadStereoPair(dir, stereoFileName, cam0, cam1); });
}

std::int32_t saveStereoPair(const char* dir, const char* stereoFileName, const CameraDesc* cam0,
                            const CameraDesc* cam1) {
    return guardExport([&] { return pexal::saveStereoPair(dir, stereoFileName, cam0, cam1); });
}

// Places one camera from a target, two angles and a distance. The pose is computed in full before
// either output is written, and both outputs are required: a null angles also leaves position
// unwritten.
std::int32_t posOrbitCam(double targetX, double targetY, double targetZ, double azimuth,
                         double elevation, double distance, double* position, double* angles) {
    return guardExport([&] {
        if (position == nullptr || angles == nullptr) return ErrorCode::NullPointer;
        const double t[3] = {targetX, targetY, targetZ};
        const Pose p = orbitPose(t, azimuth, elevation, distance);
        writeTriple(position, p.position);
        writeTriple(angles, p.angles);
        return ErrorCode::Ok;
    });
}

std::int32_t posStereoPair(double targetX, double targetY, double targetZ, double distance,
                           double separation, double centreAzimuth, double* cam0Position,
                           double* cam0Angles, double* cam1Position, double* cam1Angles) {
    return guardExport([&] {
        if (cam0Position == nullptr || cam0Angles == nullptr || cam1Position == nullptr ||
            cam1Angles == nullptr) {
            return ErrorCode::NullPointer;
        }
        const double t[3] = {targetX, targetY, targetZ};
        // The separation is split evenly around the centre azimuth. With centreAzimuth 30 and
        // separation 10, h is 5, so cam0 is placed at azimuth 25 and cam1 at 35. A negative
        // separation swaps the two sides.
        const double h = separation * 0.5;
        // Both cameras use elevation 0 and the same distance to the same target, so the azimuth is
        // the only input that differs between the poses.
        const Pose p0 = orbitPose(t, centreAzimuth - h, 0.0, distance);
        const Pose p1 = orbitPose(t, h + centreAzimuth, 0.0, distance);
        writeTriple(cam0Position, p0.position);
        writeTriple(cam0Angles, p0.angles);
        writeTriple(cam1Position, p1.position);
        writeTriple(cam1Angles, p1.angles);
        return ErrorCode::Ok;
    });
}

std::int32_t calcPixelResolution(const CameraDesc* camera, double pointX, double pointY,
                                 double pointZ, double* resolution) {
    return guardExport([&] {
        if (camera == nullptr || resolution == nullptr) return ErrorCode::NullPointer;
        const Result<CameraModel> model = importCamera(*camera);
        // The lambda has no declared return type, so each return must have the same type. That is
        // why the bare code is returned here and not the Result.
        if (!model) return model.code;
        const double point[3] = {pointX, pointY, pointZ};
        *resolution = pixelResolution(model.value, point);
        return ErrorCode::Ok;
    });
}

std::int32_t posFrameMeshes(const MeshDesc* meshes, std::uint32_t meshCount, std::uint32_t pixelsX,
                            std::uint32_t pixelsY, double pixelSizeX, double pixelSizeY,
                            double focalLength, double alpha, double beta, double gamma,
                            double borderFactor, std::uint32_t fitMode, double* position) {
    return guardExport([&] {
        // The null target selects the form centred on the nodes, in which an empty mesh list is
        // refused. The frameCamera argument is evaluated before the call, but its error is looked
        // at only inside frameMeshes.
        return frameMeshes(meshes, meshCount, nullptr,
                           frameCamera(pixelsX, pixelsY, pixelSizeX, pixelSizeY, focalLength, alpha,
                                       beta, gamma, borderFactor, fitMode),
                           position);
    });
}

std::int32_t posFrameMeshesTarg(const MeshDesc* meshes, std::uint32_t meshCount, double targetX,
                                double targetY, double targetZ, std::uint32_t pixelsX,
                                std::uint32_t pixelsY, double pixelSizeX, double pixelSizeY,
                                double focalLength, double alpha, double beta, double gamma,
                                double borderFactor, std::uint32_t fitMode, double* position) {
    return guardExport([&] {
        // The target is held in a local array whose address is never null, and that is how
        // frameMeshes knows that a target was given. The array lasts until the call has returned.
        const double t[3] = {targetX, targetY, targetZ};
        return frameMeshes(meshes, meshCount, t,
                           frameCamera(pixelsX, pixelsY, pixelSizeX, pixelSizeY, focalLength, alpha,
                                       beta, gamma, borderFactor, fitMode),
                           position);
    });
}

std::int32_t posFrameCoords(const ArrayDesc2D* coords, std::uint32_t pixelsX, std::uint32_t pixelsY,
                            double pixelSizeX, double pixelSizeY, double focalLength, double alpha,
                            double beta, double gamma, double borderFactor, std::uint32_t fitMode,
                            double* position) {
    return guardExport([&] {
        // The null target again means centred on the nodes. The coordinates are checked inside
        // frameCoords, after the pointers and the fit mode.
        return frameCoords(coords, nullptr,
                           frameCamera(pixelsX, pixelsY, pixelSizeX, pixelSizeY, focalLength, alpha,
                                       beta, gamma, borderFactor, fitMode),
                           position);
    });
}

std::int32_t posFrameCoordsTarg(const ArrayDesc2D* coords, double targetX, double targetY,
                                double targetZ, std::uint32_t pixelsX, std::uint32_t pixelsY,
                                double pixelSizeX, double pixelSizeY, double focalLength,
                                double alpha, double beta, double gamma, double borderFactor,
                                std::uint32_t fitMode, double* position) {
    return guardExport([&] {
        // As in the mesh form, the address of this array marks the target as given. Unlike there,
        // the coordinates must still have at least one row.
        const double t[3] = {targetX, targetY, targetZ};
        return frameCoords(coords, t,
                           frameCamera(pixelsX, pixelsY, pixelSizeX, pixelSizeY, focalLength, alpha,
                                       beta, gamma, borderFactor, fitMode),
                           position);
    });
}

std::int32_t roiCentOverMeshes(const MeshDesc* meshes, std::uint32_t meshCount, double* centre) {
    return guardExport([&] {
        if (centre == nullptr) return ErrorCode::NullPointer;
        // The arena owns the list of node sets and is released when the lambda ends, so the centre
        // is computed and written out before then.
        Arena arena;
        const Result<NodeSets> sets = meshNodeSets(arena, meshes, meshCount);
        if (!sets) return sets.code;
        // The count is looked at after the import, so an error from meshNodeSets is returned ahead
        // of NoMeshes. A box needs at least one node, hence both checks run unconditionally here,
        // unlike in frameMeshes.
        if (meshCount == 0) return ErrorCode::NoMeshes;
        if (!hasNodes(sets.value)) return ErrorCode::ZeroCoordinateCount;
        double c[3];
        boundingBoxCentre(sets.value, c);
        writeTriple(centre, c);
        return ErrorCode::Ok;
    });
}

std::int32_t roiCentFromCoords(const ArrayDesc2D* coords, double* centre) {
    return guardExport([&] {
        // coordinateSet would also catch null coords. Testing both pointers here makes a null
        // centre count before any fault in the array's shape.
        if (coords == nullptr || centre == nullptr) return ErrorCode::NullPointer;
        const Result<MatrixView<const double>> set = coordinateSet(coords);
        if (!set) return set.code;
        double c[3];
        // No check for nodes is needed before this call, since coordinateSet has already refused
        // an array with zero rows.
        boundingBoxCentre(NodeSets(&set.value, 1), c);
        writeTriple(centre, c);
        return ErrorCode::Ok;
    });
}

}  // namespace pexal::exported
