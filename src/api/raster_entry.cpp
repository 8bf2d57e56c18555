/*
 * Carries one render request from the caller's records to the driver. runRasterRequest imports
 * everything into a local arena, leases render groups of the planned size, validates, and calls
 * the driver with views that point into that arena and the caller's memory. The order matters: the
 * group plan needs the imported thread count, validation needs the leased groups, and the file and
 * index checks follow the request validation. The first error ends the call.
 */
#include "api/raster_entry.h"

#include <cstring>

#include "api/export_guard.h"
#include "api/exported.h"
#include "api/import.h"
#include "api/validate.h"
#include "core/arena.h"
#include "platform/clock.h"

namespace pexal {

RenderGroupPlan planRenderGroups(std::uint16_t totalThreads, std::uint32_t cameraCount) noexcept {
    const std::uint16_t t = totalThreads <= 1 ? std::uint16_t{1} : totalThreads;
    RenderGroupPlan plan;
    // With 8 threads and 9 cameras this gives 8 groups of one worker.
    if (cameraCount > t) {
        plan.groupCount = t;
        plan.workersPerGroup = 1;
        return plan;
    }
    std::uint32_t groups = 1;
    // Counts down from the camera count to the first divisor of the thread count: for 8 threads
    // and 3 cameras, 3 fails and 2 fits, giving 2 groups of 4. Since 1 divides everything, g never
    // wraps below it; zero cameras skip the loop and keep one group.
    for (std::uint32_t g = cameraCount; g >= 1; --g) {
        if (t % g == 0) {
            groups = g;
            break;
        }
    }
    plan.groupCount = groups;
    plan.workersPerGroup = static_cast<std::uint16_t>(t / groups);
    return plan;
}

Result<std::optional<NdArray>> buildOutputArray(const OutputArrayDesc* desc) noexcept {
    // An absent descriptor is a success with an empty optional, distinct from an error code.
    if (desc == nullptr) return std::optional<NdArray>{};
    const Result<NdArray> view = viewExternal(
        desc->data, {desc->cameras, desc->frames, desc->planes, desc->height, desc->width},
        sizeof(double));
    if (!view) return view.code;
    return std::optional<NdArray>(view.value);
}

ErrorCode runRasterRequest(const MeshDesc* meshes, std::uint32_t meshCount,
                           const CameraDesc* cameras, std::uint32_t cameraCount,
                           const RenderOptionsDesc* options, const char* outputDir,
                           const OutputArrayDesc* output, RenderDriverFn driver) {
    Arena arena;  // every record of the call; released with it
    const Result<std::span<MeshView>> views = importMeshes(arena, meshes, meshCount);
    if (!views) return views.code;
    const Result<std::span<CameraModel>> models = importCameras(arena, cameras, cameraCount);
    if (!models) return models.code;
    const Result<RenderOptions> opts = importRenderOptions(arena, options);
    if (!opts) return opts.code;
    const Result<std::optional<NdArray>> out = buildOutputArray(output);
    if (!out) return out.code;
    // Points into out, which therefore has to outlive the driver call.
    const NdArray* outArray = out.value ? &*out.value : nullptr;

    RenderGroupLease groups;  // given back before the arena goes
    const RenderGroupPlan plan = planRenderGroups(opts.value.totalThreads, cameraCount);
    PEXAL_TRY(groups.acquire(plan.groupCount, plan.workersPerGroup));

    const std::size_t dirLength = outputDir != nullptr ? std::strlen(outputDir) : 0;
    // Validation is part of the run's setup time.
    const std::uint64_t startNs = monotonicNs();

    const ValidateInputMode mode = opts.value.validateInputMode;
    const Result<RequestFigures> figures = validateRenderRequest(
        groups.groups(), models.value, views.value, opts.value, outArray,
        mode == ValidateInputMode::None ? ValidationDepth::MemorySafety : ValidationDepth::Full);
    if (!figures) return figures.code;
    if (outputDir != nullptr) PEXAL_TRY(checkImageFiles(opts.value, figures.value));
    // Both branches refuse a node index outside its mesh, so the driver gets none in any mode; the
    // element pass also looks for repeated nodes and non-finite values.
    PEXAL_TRY(mode == ValidateInputMode::RequestAndElements
                  ? validateMeshElements(views.value)
                  : checkConnectivityIndices(views.value));

    const ErrorCode code =
        driver(groups.groups(), models.value, views.value, opts.value, outputDir, dirLength,
               outArray, figures.value.frameCount, figures.value.fieldCount, startNs);
    if (code == ErrorCode::Ok) groups.keepWorkingMemory();
    return code;
}

}  // namespace pexal

namespace pexal::exported {

std::int32_t raster(const MeshDesc* meshes, std::uint32_t meshCount, const CameraDesc* cameras,
                    std::uint32_t cameraCount, const RenderOptionsDesc* options,
                    const char* outputDir, const OutputArrayDesc* output) {
    return guardExport([&] {
        return runRasterRequest(meshes, meshCount, cameras, cameraCount, options, outputDir, output,
                                &renderDriver);
    });
}

}  // namespace pexal::exported
