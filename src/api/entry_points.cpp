// The library's C entry points. Compiled for the baseline x86-64 whatever
// PEXAL_ARCH says (CMakeLists.txt): each export that returns a status asks
// the CPU first and fails with "Unsupported" on one that lacks an extension
// the rest of the library was built for; only then does it call the body
// (exported.h), which is built for PEXAL_ARCH. The 1/x pair has no status to
// fail with and is computed here, for the baseline. pexalGetLastError lives
// beside the last-error slot (last_error.cpp), also built for the baseline.
//
// Nothing but the check and the call may be written here: an inline function
// of a header used here as well as in a file built for PEXAL_ARCH may end up
// as that file's copy.
#include "api/cpu_check.h"
#include "api/exported.h"
#include "api/last_error.h"
#include "pexal/pexal.h"

namespace pexal {
namespace {

// True when this CPU runs the rest of the library; otherwise the last error
// is "Unsupported".
bool cpuReady() noexcept {
    if (cpuFeaturesMissing() == 0) return true;
    setLastErrorFromCode(ErrorCode::Unsupported);
    return false;
}

}  // namespace
}  // namespace pexal

using pexal::cpuReady;
namespace exported = pexal::exported;

extern "C" {

int32_t pexalRaster(const MeshDesc* meshes, uint32_t mesh_count, const CameraDesc* cameras,
                    uint32_t camera_count, const RenderOptionsDesc* options, const char* output_dir,
                    const OutputArrayDesc* output) {
    if (!cpuReady()) return 1;
    return exported::raster(meshes, mesh_count, cameras, camera_count, options, output_dir, output);
}

int32_t pexalLoadCamera(const char* dir, const char* file_name, CameraDesc* camera) {
    if (!cpuReady()) return 1;
    return exported::loadCamera(dir, file_name, camera);
}

int32_t pexalSaveCamera(const char* dir, const char* file_name, uint32_t camera_index,
                        const CameraDesc* camera) {
    if (!cpuReady()) return 1;
    return exported::saveCamera(dir, file_name, camera_index, camera);
}

int32_t pexalLoadStereoPair(const char* dir, const char* stereo_file_name, CameraDesc* cam0,
                            CameraDesc* cam1) {
    if (!cpuReady()) return 1;
    return exported::loadStereoPair(dir, stereo_file_name, cam0, cam1);
}

int32_t pexalSaveStereoPair(const char* dir, const char* stereo_file_name, const CameraDesc* cam0,
                            const CameraDesc* cam1) {
    if (!cpuReady()) return 1;
    return exported::saveStereoPair(dir, stereo_file_name, cam0, cam1);
}

int32_t pexalCalcOutputDimsScene(const MeshDesc* meshes, uint32_t mesh_count,
                                 const CameraDesc* cameras, uint32_t camera_count,
                                 const RenderOptionsDesc* options, OutputDims* dims) {
    if (!cpuReady()) return 1;
    return exported::calcOutputDimsScene(meshes, mesh_count, cameras, camera_count, options, dims);
}

int32_t pexalPosOrbitCam(double target_x, double target_y, double target_z, double azimuth,
                         double elevation, double distance, double* position, double* angles) {
    if (!cpuReady()) return 1;
    return exported::posOrbitCam(target_x, target_y, target_z, azimuth, elevation, distance,
                                 position, angles);
}

int32_t pexalPosStereoPair(double target_x, double target_y, double target_z, double distance,
                           double separation, double centre_azimuth, double* cam0_position,
                           double* cam0_angles, double* cam1_position, double* cam1_angles) {
    if (!cpuReady()) return 1;
    return exported::posStereoPair(target_x, target_y, target_z, distance, separation,
                                   centre_azimuth, cam0_position, cam0_angles, cam1_position,
                                   cam1_angles);
}

int32_t pexalCalcPixelResolution(const CameraDesc* camera, double point_x, double point_y,
                                 double point_z, double* resolution) {
    if (!cpuReady()) return 1;
    return exported::calcPixelResolution(camera, point_x, point_y, point_z, resolution);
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
    if (!cpuReady()) return 1;
    return exported::posFrameMeshes(meshes, mesh_count, pixels_x, pixels_y, pixel_size_x,
                                    pixel_size_y, focal_length, alpha, beta, gamma, border_factor,
                                    fit_mode, position);
}

int32_t pexalPosFrameMeshesTarg(const MeshDesc* meshes, uint32_t mesh_count, double target_x,
                                double target_y, double target_z, uint32_t pixels_x,
                                uint32_t pixels_y, double pixel_size_x, double pixel_size_y,
                                double focal_length, double alpha, double beta, double gamma,
                                double border_factor, uint32_t fit_mode, double* position) {
    if (!cpuReady()) return 1;
    return exported::posFrameMeshesTarg(meshes, mesh_count, target_x, target_y, target_z, pixels_x,
                                        pixels_y, pixel_size_x, pixel_size_y, focal_length, alpha,
                                        beta, gamma, border_factor, fit_mode, position);
}

// Filling the frame from the given rotation is framing at fit mode 0.
int32_t pexalPosFillFrameFromRotOverMeshes(const MeshDesc* meshes, uint32_t mesh_count,
                                           uint32_t pixels_x, uint32_t pixels_y,
                                           double pixel_size_x, double pixel_size_y,
                                           double focal_length, double alpha, double beta,
                                           double gamma, double border_factor, double* position) {
    if (!cpuReady()) return 1;
    return exported::posFrameMeshes(meshes, mesh_count, pixels_x, pixels_y, pixel_size_x,
                                    pixel_size_y, focal_length, alpha, beta, gamma, border_factor,
                                    0, position);
}

int32_t pexalPosFrameCoords(const ArrayDesc2D* coords, uint32_t pixels_x, uint32_t pixels_y,
                            double pixel_size_x, double pixel_size_y, double focal_length,
                            double alpha, double beta, double gamma, double border_factor,
                            uint32_t fit_mode, double* position) {
    if (!cpuReady()) return 1;
    return exported::posFrameCoords(coords, pixels_x, pixels_y, pixel_size_x, pixel_size_y,
                                    focal_length, alpha, beta, gamma, border_factor, fit_mode,
                                    position);
}

int32_t pexalPosFrameCoordsTarg(const ArrayDesc2D* coords, double target_x, double target_y,
                                double target_z, uint32_t pixels_x, uint32_t pixels_y,
                                double pixel_size_x, double pixel_size_y, double focal_length,
                                double alpha, double beta, double gamma, double border_factor,
                                uint32_t fit_mode, double* position) {
    if (!cpuReady()) return 1;
    return exported::posFrameCoordsTarg(coords, target_x, target_y, target_z, pixels_x, pixels_y,
                                        pixel_size_x, pixel_size_y, focal_length, alpha, beta,
                                        gamma, border_factor, fit_mode, position);
}

int32_t pexalPosFillFrameFromRot(const ArrayDesc2D* coords, uint32_t pixels_x, uint32_t pixels_y,
                                 double pixel_size_x, double pixel_size_y, double focal_length,
                                 double alpha, double beta, double gamma, double border_factor,
                                 double* position) {
    if (!cpuReady()) return 1;
    return exported::posFrameCoords(coords, pixels_x, pixels_y, pixel_size_x, pixel_size_y,
                                    focal_length, alpha, beta, gamma, border_factor, 0, position);
}

int32_t pexalRoiCentOverMeshes(const MeshDesc* meshes, uint32_t mesh_count, double* centre) {
    if (!cpuReady()) return 1;
    return exported::roiCentOverMeshes(meshes, mesh_count, centre);
}

int32_t pexalRoiCentFromCoords(const ArrayDesc2D* coords, double* centre) {
    if (!cpuReady()) return 1;
    return exported::roiCentFromCoords(coords, centre);
}

}  // extern "C"
