#include "api/raster_entry.h"

#include <cstring>
#include <new>

#include "api/import.h"
#include "api/last_error.h"
#include "api/validate.h"
#include "core/arena.h"
#include "platform/clock.h"
#include "platform/worker_pool.h"

namespace pexal {

RenderGroupPlan planRenderGroups(std::uint16_t totalThreads, std::uint32_t cameraCount) noexcept {
    const std::uint16_t t = totalThreads <= 1 ? std::uint16_t{1} : totalThreads;
    RenderGroupPlan plan;
    if (cameraCount > t) {
        plan.groupCount = t;
        plan.workersPerGroup = 1;
        return plan;
    }
    std::uint32_t groups = 1;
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

RenderGroupSet::RenderGroupSet() noexcept = default;

RenderGroupSet::~RenderGroupSet() {
    destroy();
}

ErrorCode RenderGroupSet::create(const RenderGroupPlan& plan) noexcept {
    destroy();
    pools_.reset(new (std::nothrow) WorkerPool[plan.groupCount]);
    if (!pools_) return ErrorCode::OutOfMemory;
    groups_.reset(new (std::nothrow) RenderGroup[plan.groupCount]);
    if (!groups_) {
        pools_.reset();
        return ErrorCode::OutOfMemory;
    }
    count_ = plan.groupCount;
    for (std::uint32_t i = 0; i < count_; ++i) {
        groups_[i] = RenderGroup{&pools_[i], plan.workersPerGroup};
        // The group's own thread takes a share of every fan-out.
        if (plan.workersPerGroup > 1) PEXAL_TRY(pools_[i].start(plan.workersPerGroup - 1u));
    }
    return ErrorCode::Ok;
}

void RenderGroupSet::destroy() noexcept {
    for (std::uint32_t i = 0; i < count_; ++i) pools_[i].shutdown();
    groups_.reset();
    pools_.reset();
    count_ = 0;
}

Result<std::optional<NdArray>> buildOutputArray(const OutputArrayDesc* desc) noexcept {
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
    const NdArray* outArray = out.value ? &*out.value : nullptr;

    RenderGroupSet groups;  // shut down before the arena goes
    PEXAL_TRY(groups.create(planRenderGroups(opts.value.totalThreads, cameraCount)));

    const std::size_t dirLength = outputDir != nullptr ? std::strlen(outputDir) : 0;
    // Validation is part of the run's setup time.
    const std::uint64_t startNs = monotonicNs();

    const ValidateInputMode mode = opts.value.validateInputMode;
    const Result<RequestFigures> figures = validateRenderRequest(
        groups.groups(), models.value, views.value, opts.value, outArray,
        mode == ValidateInputMode::None ? ValidationDepth::MemorySafety : ValidationDepth::Full);
    if (!figures) return figures.code;
    if (outputDir != nullptr) PEXAL_TRY(checkImageFiles(opts.value, figures.value));
    PEXAL_TRY(mode == ValidateInputMode::RequestAndElements
                  ? validateMeshElements(views.value)
                  : checkConnectivityIndices(views.value));

    return driver(groups.groups(), models.value, views.value, opts.value, outputDir, dirLength,
                  outArray, figures.value.frameCount, figures.value.fieldCount, startNs);
}

}  // namespace pexal

namespace pexal {

std::int32_t rasterExport(const MeshDesc* meshes, std::uint32_t mesh_count,
                          const CameraDesc* cameras, std::uint32_t camera_count,
                          const RenderOptionsDesc* options, const char* output_dir,
                          const OutputArrayDesc* output) {
    clearLastError();
    ErrorCode code = ErrorCode::Ok;
    // Nothing may cross the C boundary.
    try {
        code = runRasterRequest(meshes, mesh_count, cameras, camera_count, options, output_dir,
                                output, &renderDriver);
    } catch (const std::bad_alloc&) {
        code = ErrorCode::OutOfMemory;
    } catch (...) {
        code = ErrorCode::Unexpected;
    }
    if (code == ErrorCode::Ok) return 0;
    setLastErrorFromCode(code);
    return 1;
}

}  // namespace pexal
