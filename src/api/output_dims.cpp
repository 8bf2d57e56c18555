/*
 * Works out the shape of the array a render fills, from native records or straight from the
 * caller's. The scene function imports meshes, cameras and options in turn into one local arena,
 * passes the native views to calcOutputDims and copies the result out only after every step has
 * succeeded. A failing step returns its own code and leaves the caller's record as it was. The
 * exported function runs all this inside guardExport.
 */
#include "api/output_dims.h"

#include <cstring>

#include "api/export_guard.h"
#include "api/exported.h"
#include "api/import.h"
#include "api/validate.h"
#include "core/arena.h"

namespace pexal {

Result<OutputDims> calcOutputDims(std::span<const CameraModel> cameras,
                                  std::span<const MeshView> meshes, ImageMode imageMode) noexcept {
    OutputDims dims{};
    dims.frames = requestFrameCount(meshes);
    // The scene's field count is 8-bit: a nodal field's component count
    // enters with its low eight bits.
    std::uint8_t fields = 0;
    for (const MeshView& m : meshes) {
        const auto f = static_cast<std::uint8_t>(meshFieldCount(m) & 0xFFu);
        if (f > fields) fields = f;
    }
    switch (imageMode) {
        case ImageMode::Grey:
        case ImageMode::Rgb:
            // The count is the largest over the meshes, so a one-field mesh beside a three-field
            // one passes as 3. Without meshes it is 0, which grey and RGB refuse.
            if (fields != 1 && fields != 3) return ErrorCode::UnsuppedImageModeFieldCount;
            dims.planes = imageMode == ImageMode::Grey ? 1 : 3;
            break;
        case ImageMode::Fields:
            dims.planes = fields;
            break;
    }
    dims.cameras = static_cast<std::uint32_t>(cameras.size());
    // Height and width are maximised separately: cameras of 640 x 480 and 480 x 640 pixels give
    // planes of 640 x 640.
    for (const CameraModel& c : cameras) {
        if (c.pixelsY > dims.height) dims.height = c.pixelsY;
        if (c.pixelsX > dims.width) dims.width = c.pixelsX;
    }
    return dims;
}

namespace {

ErrorCode calcOutputDimsScene(const MeshDesc* meshes, std::uint32_t meshCount,
                              const CameraDesc* cameras, std::uint32_t cameraCount,
                              const RenderOptionsDesc* options, OutputDims* dims) {
    if (dims == nullptr) return ErrorCode::NullPointer;
    Arena arena;
    // The shape needs at least one mesh and one camera, as a render does.
    const Result<std::span<MeshView>> views = importMeshes(arena, meshes, meshCount);
    if (!views) return views.code;
    // Importing zero meshes succeeds with an empty span, so the empty scene needs its own error
    // here, ahead of any camera error.
    if (meshCount == 0) return ErrorCode::NoMeshes;
    const Result<std::span<CameraModel>> models = importCameras(arena, cameras, cameraCount);
    if (!models) return models.code;
    if (cameraCount == 0) return ErrorCode::NoCameras;
    const Result<RenderOptions> opts = importRenderOptions(arena, options);
    if (!opts) return opts.code;
    const Result<OutputDims> result =
        calcOutputDims(models.value, views.value, opts.value.imageMode);
    if (!result) return result.code;
    std::memcpy(dims, &result.value, sizeof(OutputDims));
    return ErrorCode::Ok;
}

}  // namespace
}  // namespace pexal

namespace pexal::exported {

// The shape of the output array of a render of these records, for the host to
// allocate.
std::int32_t calcOutputDimsScene(const MeshDesc* meshes, std::uint32_t meshCount,
                                 const CameraDesc* cameras, std::uint32_t cameraCount,
                                 const RenderOptionsDesc* options, OutputDims* dims) {
    return guardExport([&] {
        // The qualified name picks the function above, not this export of the same name.
        return pexal::calcOutputDimsScene(meshes, meshCount, cameras, cameraCount, options, dims);
    });
}

}  // namespace pexal::exported
