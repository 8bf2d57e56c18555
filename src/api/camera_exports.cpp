// The exported camera-file, stereo-pair and placement functions: each
// checks the caller's pointers and records, lets camerafiles/ or camera/ do
// the work, and writes the caller's records only on success.
#include <cstring>

#include "api/camera_desc.h"
#include "api/export_guard.h"
#include "api/import.h"
#include "camera/placement.h"
#include "camerafiles/camera_files.h"
#include "core/arena.h"
#include "core/ndarray.h"
#include "pexal/pexal.h"

namespace pexal {
namespace {

ErrorCode loadCamera(const char* dirPath, const char* fileName, CameraDesc* camera) {
    if (dirPath == nullptr || fileName == nullptr || camera == nullptr) {
        return ErrorCode::NullPointer;
    }
    const Result<CameraModel> model = loadCameraFile(dirPath, fileName);
    if (!model) return model.code;
    const CameraDesc desc = cameraToDesc(model.value);
    std::memcpy(camera, &desc, sizeof desc);
    return ErrorCode::Ok;
}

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
    if (coords->cols != 3) return ErrorCode::InvalidCoordsShape;
    if (coords->data == nullptr && coords->rows != 0) return ErrorCode::NullPointer;
    if (coords->rows == 0) return ErrorCode::ZeroCoordinateCount;
    const Result<NdArray> view = viewExternal(coords->data, {coords->rows, 3u}, sizeof(double));
    if (!view) return view.code;
    MatrixView<const double> m;
    m.data = static_cast<const double*>(coords->data);
    m.count = view.value.count;
    m.rows = coords->rows;
    m.cols = 3;
    return m;
}

// The node coordinates of every imported mesh, from the arena.
Result<NodeSets> meshNodeSets(Arena& arena, const MeshDesc* meshes, std::uint32_t count) noexcept {
    const Result<std::span<MeshView>> views = importMeshes(arena, meshes, count);
    if (!views) return views.code;
    auto* sets = arena.allocArray<MatrixView<const double>>(count);
    if (sets == nullptr) return ErrorCode::OutOfMemory;
    for (std::uint32_t i = 0; i < count; ++i) sets[i] = views.value[i].coords;
    return NodeSets(sets, count);
}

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
    c.fitMode = static_cast<FrameFitMode>(fitMode);
    return c;
}

void writeTriple(double* out, const double v[3]) noexcept {
    std::memcpy(out, v, 3 * sizeof(double));
}

// Framing over meshes; target null for the form centred on the nodes.
ErrorCode frameMeshes(const MeshDesc* meshes, std::uint32_t count, const double* target,
                      const Result<FrameCamera>& cam, double* position) {
    if (position == nullptr) return ErrorCode::NullPointer;
    if (!cam) return cam.code;
    Arena arena;
    const Result<NodeSets> sets = meshNodeSets(arena, meshes, count);
    if (!sets) return sets.code;
    if (target == nullptr) {
        if (count == 0) return ErrorCode::NoMeshes;
        if (!hasNodes(sets.value)) return ErrorCode::ZeroCoordinateCount;
    }
    double p[3];
    framePosition(sets.value, cam.value, target, p);
    writeTriple(position, p);
    return ErrorCode::Ok;
}

ErrorCode frameCoords(const ArrayDesc2D* coords, const double* target,
                      const Result<FrameCamera>& cam, double* position) {
    if (coords == nullptr || position == nullptr) return ErrorCode::NullPointer;
    if (!cam) return cam.code;
    const Result<MatrixView<const double>> set = coordinateSet(coords);
    if (!set) return set.code;
    double p[3];
    framePosition(NodeSets(&set.value, 1), cam.value, target, p);
    writeTriple(position, p);
    return ErrorCode::Ok;
}

}  // namespace
}  // namespace pexal

using pexal::guardExport;

extern "C" {

int32_t pexalLoadCamera(const char* dir, const char* file_name, CameraDesc* camera) {
    return guardExport([&] { return pexal::loadCamera(dir, file_name, camera); });
}

int32_t pexalSaveCamera(const char* dir, const char* file_name, uint32_t camera_index,
                        const CameraDesc* camera) {
    return guardExport([&] { return pexal::saveCamera(dir, file_name, camera_index, camera); });
}

int32_t pexalLoadStereoPair(const char* dir, const char* stereo_file_name, CameraDesc* cam0,
                            CameraDesc* cam1) {
    return guardExport([&] { return pexal::loadStereoPair(dir, stereo_file_name, cam0, cam1); });
}

int32_t pexalSaveStereoPair(const char* dir, const char* stereo_file_name, const CameraDesc* cam0,
                            const CameraDesc* cam1) {
    return guardExport([&] { return pexal::saveStereoPair(dir, stereo_file_name, cam0, cam1); });
}

int32_t pexalPosOrbitCam(double target_x, double target_y, double target_z, double azimuth,
                         double elevation, double distance, double* position, double* angles) {
    return guardExport([&] {
        if (position == nullptr || angles == nullptr) return pexal::ErrorCode::NullPointer;
        const double t[3] = {target_x, target_y, target_z};
        const pexal::Pose p = pexal::orbitPose(t, azimuth, elevation, distance);
        pexal::writeTriple(position, p.position);
        pexal::writeTriple(angles, p.angles);
        return pexal::ErrorCode::Ok;
    });
}

int32_t pexalPosStereoPair(double target_x, double target_y, double target_z, double distance,
                           double separation, double centre_azimuth, double* cam0_position,
                           double* cam0_angles, double* cam1_position, double* cam1_angles) {
    return guardExport([&] {
        if (cam0_position == nullptr || cam0_angles == nullptr || cam1_position == nullptr ||
            cam1_angles == nullptr) {
            return pexal::ErrorCode::NullPointer;
        }
        const double t[3] = {target_x, target_y, target_z};
        const double h = separation * 0.5;
        const pexal::Pose p0 = pexal::orbitPose(t, centre_azimuth - h, 0.0, distance);
        const pexal::Pose p1 = pexal::orbitPose(t, h + centre_azimuth, 0.0, distance);
        pexal::writeTriple(cam0_position, p0.position);
        pexal::writeTriple(cam0_angles, p0.angles);
        pexal::writeTriple(cam1_position, p1.position);
        pexal::writeTriple(cam1_angles, p1.angles);
        return pexal::ErrorCode::Ok;
    });
}

int32_t pexalCalcPixelResolution(const CameraDesc* camera, double point_x, double point_y,
                                 double point_z, double* resolution) {
    return guardExport([&] {
        if (camera == nullptr || resolution == nullptr) return pexal::ErrorCode::NullPointer;
        const pexal::Result<pexal::CameraModel> model = pexal::importCamera(*camera);
        if (!model) return model.code;
        const double point[3] = {point_x, point_y, point_z};
        *resolution = pexal::pixelResolution(model.value, point);
        return pexal::ErrorCode::Ok;
    });
}

// A field-of-view scale and the coverage it leaves are reciprocals.
double pexalCoverageToFovScale(double x) {
    return 1.0 / x;
}

double pexalFovScaleToCoverage(double x) {
    return 1.0 / x;
}

int32_t pexalPosFrameMeshes(const MeshDesc* meshes, uint32_t mesh_count, uint32_t pixels_x,
                            uint32_t pixels_y, double pixel_size_x, double pixel_size_y,
                            double focal_length, double alpha, double beta, double gamma,
                            double border_factor, uint32_t fit_mode, double* position) {
    return guardExport([&] {
        return pexal::frameMeshes(
            meshes, mesh_count, nullptr,
            pexal::frameCamera(pixels_x, pixels_y, pixel_size_x, pixel_size_y, focal_length, alpha,
                               beta, gamma, border_factor, fit_mode),
            position);
    });
}

int32_t pexalPosFrameMeshesTarg(const MeshDesc* meshes, uint32_t mesh_count, double target_x,
                                double target_y, double target_z, uint32_t pixels_x,
                                uint32_t pixels_y, double pixel_size_x, double pixel_size_y,
                                double focal_length, double alpha, double beta, double gamma,
                                double border_factor, uint32_t fit_mode, double* position) {
    return guardExport([&] {
        const double t[3] = {target_x, target_y, target_z};
        return pexal::frameMeshes(
            meshes, mesh_count, t,
            pexal::frameCamera(pixels_x, pixels_y, pixel_size_x, pixel_size_y, focal_length, alpha,
                               beta, gamma, border_factor, fit_mode),
            position);
    });
}

int32_t pexalPosFillFrameFromRotOverMeshes(const MeshDesc* meshes, uint32_t mesh_count,
                                           uint32_t pixels_x, uint32_t pixels_y,
                                           double pixel_size_x, double pixel_size_y,
                                           double focal_length, double alpha, double beta,
                                           double gamma, double border_factor, double* position) {
    // Filling the frame from the given rotation is framing at fit mode 0.
    return pexalPosFrameMeshes(meshes, mesh_count, pixels_x, pixels_y, pixel_size_x, pixel_size_y,
                               focal_length, alpha, beta, gamma, border_factor, 0, position);
}

int32_t pexalPosFrameCoords(const ArrayDesc2D* coords, uint32_t pixels_x, uint32_t pixels_y,
                            double pixel_size_x, double pixel_size_y, double focal_length,
                            double alpha, double beta, double gamma, double border_factor,
                            uint32_t fit_mode, double* position) {
    return guardExport([&] {
        return pexal::frameCoords(
            coords, nullptr,
            pexal::frameCamera(pixels_x, pixels_y, pixel_size_x, pixel_size_y, focal_length, alpha,
                               beta, gamma, border_factor, fit_mode),
            position);
    });
}

int32_t pexalPosFrameCoordsTarg(const ArrayDesc2D* coords, double target_x, double target_y,
                                double target_z, uint32_t pixels_x, uint32_t pixels_y,
                                double pixel_size_x, double pixel_size_y, double focal_length,
                                double alpha, double beta, double gamma, double border_factor,
                                uint32_t fit_mode, double* position) {
    return guardExport([&] {
        const double t[3] = {target_x, target_y, target_z};
        return pexal::frameCoords(
            coords, t,
            pexal::frameCamera(pixels_x, pixels_y, pixel_size_x, pixel_size_y, focal_length, alpha,
                               beta, gamma, border_factor, fit_mode),
            position);
    });
}

int32_t pexalPosFillFrameFromRot(const ArrayDesc2D* coords, uint32_t pixels_x, uint32_t pixels_y,
                                 double pixel_size_x, double pixel_size_y, double focal_length,
                                 double alpha, double beta, double gamma, double border_factor,
                                 double* position) {
    return pexalPosFrameCoords(coords, pixels_x, pixels_y, pixel_size_x, pixel_size_y, focal_length,
                               alpha, beta, gamma, border_factor, 0, position);
}

int32_t pexalRoiCentOverMeshes(const MeshDesc* meshes, uint32_t mesh_count, double* centre) {
    return guardExport([&] {
        if (centre == nullptr) return pexal::ErrorCode::NullPointer;
        pexal::Arena arena;
        const pexal::Result<pexal::NodeSets> sets = pexal::meshNodeSets(arena, meshes, mesh_count);
        if (!sets) return sets.code;
        if (mesh_count == 0) return pexal::ErrorCode::NoMeshes;
        if (!pexal::hasNodes(sets.value)) return pexal::ErrorCode::ZeroCoordinateCount;
        double c[3];
        pexal::boundingBoxCentre(sets.value, c);
        pexal::writeTriple(centre, c);
        return pexal::ErrorCode::Ok;
    });
}

int32_t pexalRoiCentFromCoords(const ArrayDesc2D* coords, double* centre) {
    return guardExport([&] {
        if (coords == nullptr || centre == nullptr) return pexal::ErrorCode::NullPointer;
        const pexal::Result<pexal::MatrixView<const double>> set = pexal::coordinateSet(coords);
        if (!set) return set.code;
        double c[3];
        pexal::boundingBoxCentre(pexal::NodeSets(&set.value, 1), c);
        pexal::writeTriple(centre, c);
        return pexal::ErrorCode::Ok;
    });
}

}  // extern "C"
