#include "render/job.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

#include "camera/sample_grid.h"
#include "platform/clock.h"
#include "raster/stats_wiring.h"
#include "render/async_saver.h"
#include "render/raster_stage.h"

namespace pexal {
namespace {

// The frame a job without a save slot draws into: the memory output block
// (direct output), else a new array of the camera's size. Errors: "NoResult"
// (direct output without an output array), "InvalidOutputBuff" (the block
// lies outside the array), "OutOfMemory".
Result<NdArray> ownFrameTarget(const JobRunner& runner, const JobRecord& job) noexcept {
    const CameraWorkRecord& cam = *job.camera;
    if (job.directOutput) {
        if (job.output == nullptr) return ErrorCode::NoResult;
        const NdArray& out = *job.output;
        if (out.ndim != 5 || job.cameraIndex >= out.shape[0] || job.frameIndex >= out.shape[1])
            return ErrorCode::InvalidOutputBuff;
        return subView(out, {job.cameraIndex, job.frameIndex});
    }
    const std::uint64_t count = std::uint64_t{job.fieldCount} * cam.height * cam.width;
    if (count >= kMaxNdArrayElements) return ErrorCode::OutOfMemory;
    if (count == 0)
        return allocNdArray(runner.workspace->frameArena, {job.fieldCount, cam.height, cam.width});
    // Below 2^29 elements: the bytes fit a 32-bit size.
    void* block =
        runner.workspace->frameBlock.reserve(static_cast<std::size_t>(count) * sizeof(double));
    if (block == nullptr) return ErrorCode::OutOfMemory;
    return makeContiguousView(block, {job.fieldCount, cam.height, cam.width});
}

// Everything of a job from its frame target to the end of its raster stage.
// `target` is the save slot's frame, or null for the job's own target;
// `frame` receives the frame drawn into.
ErrorCode drawJob(const JobRunner& runner, JobRecord& job, const NdArray* target,
                  NdArray& frame) noexcept {
    const GeometryJob& g = job.geometry;
    PEXAL_TRY(runner.hooks->fire(jobProbeEvent(RenderProbe::RasterStage, runner.groupIndex, job)));

    // The geometry stage's timings; the global raster family adds its own
    // planning to that of the stripe binnings.
    FrameRunInfo& run = job.runInfo;
    run.prepFrameNs = g.times.prepFrameNs;
    run.geometryPrepNs = g.times.geometryPrepNs;
    run.coordOpsNs = g.times.coordOpsNs;
    run.cullOpsNs = g.times.cullOpsNs;
    run.prepHullsShadersNs = g.times.prepHullsShadersNs;
    run.remapIndsNs = g.times.remapIndsNs;
    run.elemTileOverlapNs = g.times.elemTileOverlapNs;
    run.globalPlanningNs = g.times.stripeBinningNs;

    // The diagnostic maps of a level that writes them: a set of the group's
    // store, taken now that the job draws (so that a batch holds one set,
    // not one per job), written by the group's workers, which have nothing
    // else to do before the raster stage. Their time counts as the frame's
    // preparation, as if the geometry stage had set them up: in "Prep Frame"
    // and in "Geometry Preparation", which holds it, and so in the active
    // frame time.
    const RenderOptions& o = *job.options;
    if (statsWiring(job.statsLevel).writesMaps()) {
        const CameraWorkRecord& cam = *job.camera;
        const DiagMapGeometry maps{cam.width, cam.height, std::max<std::uint32_t>(cam.subSample, 1),
                                   g.tileSize};
        const std::uint64_t m0 = monotonicNs();
        PEXAL_TRY(runner.workspace->diagMaps.acquire(
            job.stats, o.diag, maps, WorkerGroup{runner.pool, runner.groupWorkers}));
        const auto mapsNs = static_cast<double>(monotonicNs() - m0);
        run.prepFrameNs += mapsNs;
        run.geometryPrepNs += mapsNs;
    }

    const std::uint64_t setupStartNs = monotonicNs();
    if (target != nullptr) {
        frame = *target;
    } else {
        const Result<NdArray> own = ownFrameTarget(runner, job);
        if (!own) return own.code;
        frame = own.value;
    }
    return rasterStage(runner, job, frame, setupStartNs);
}

// A job that finishes its own frame on the group's thread.
ErrorCode runJob(const JobRunner& runner, JobRecord& job) noexcept {
    NdArray frame;
    PEXAL_TRY(drawJob(runner, job, nullptr, frame));
    FinishedFrame finished = takeFinishedFrame(job);
    FrameFinishPlace place;
    place.arena = &runner.workspace->frameArena;
    place.hooks = runner.hooks;
    place.group = runner.groupIndex;
    place.copyWorkers = WorkerGroup{runner.pool, runner.groupWorkers};
    place.reportText = runner.reportText;
    return finishFrame(place, finished, frame);
}

// A job that draws into a save slot and hands it to the save thread.
ErrorCode runJobIntoSlot(const JobRunner& runner, JobRecord& job) noexcept {
    AsyncSaver& saver = *runner.saver;
    const Result<SaveSlot*> taken = saver.takeSlot();
    if (!taken) return taken.code;
    SaveSlot& slot = *taken.value;
    NdArray frame;
    const ErrorCode code = drawJob(runner, job, &slot.frameBuffer, frame);
    if (code != ErrorCode::Ok) {
        saver.releaseSlot(slot);
        return code;
    }
    // The slot is the render side's while it is rendering: no lock is needed
    // to fill it.
    slot.frame = takeFinishedFrame(job);
    saver.handOver(slot);
    return ErrorCode::Ok;
}

}  // namespace

std::uint16_t JobRunner::rasterWorkers() const noexcept {
    const std::uint16_t g = std::max<std::uint16_t>(groupWorkers, 1);
    const std::uint16_t r = std::max<std::uint16_t>(rasterWorkersPerJob, 1);
    return std::min(g, r);
}

bool decideDirectOutput(const NdArray* output, const CameraWorkRecord* cameras,
                        std::uint32_t cameraCount, ImageMode imageMode,
                        std::uint8_t fieldCount) noexcept {
    if (output == nullptr || cameraCount == 0) return false;
    for (std::uint32_t i = 1; i < cameraCount; ++i) {
        if (cameras[i].width != cameras[0].width || cameras[i].height != cameras[0].height)
            return false;
    }
    const bool identity = imageMode == ImageMode::Fields ||
                          (imageMode == ImageMode::Rgb && fieldCount == 3) ||
                          (imageMode == ImageMode::Grey && fieldCount == 1);
    if (!identity) return false;
    // The block the stage renders into must be exactly the frame: the stage
    // never writes past a view the caller's array does not hold.
    return output->ndim == 5 && output->shape[2] == fieldCount &&
           output->shape[3] == cameras[0].height && output->shape[4] == cameras[0].width;
}

Result<JobRecord*> buildJobs(GroupWorkspace& workspace, const RenderContext& ctx,
                             std::uint64_t firstId, std::uint32_t n) noexcept {
    if (n == 0 || ctx.cameraCount == 0) return static_cast<JobRecord*>(nullptr);
    PEXAL_TRY(workspace.reserveJobArenas(n));
    auto* jobs = static_cast<JobRecord*>(
        workspace.batchArena.allocate(sizeof(JobRecord) * std::size_t{n}, 16));
    if (jobs == nullptr) return ErrorCode::OutOfMemory;
    const bool direct = decideDirectOutput(ctx.output, ctx.cameras, ctx.cameraCount,
                                           ctx.options.imageMode, ctx.fieldCount);
    const StatsLevel level = statsLevelFor(ctx.options.reportMode);
    for (std::uint32_t i = 0; i < n; ++i) {
        JobRecord* job = new (&jobs[i]) JobRecord{};
        const std::uint64_t id = firstId + i;
        job->jobId = id;
        job->cameraIndex = static_cast<std::uint32_t>(id % ctx.cameraCount);
        job->frameIndex = static_cast<std::uint32_t>(id / ctx.cameraCount);
        job->options = &ctx.options;
        job->camera = &ctx.cameras[job->cameraIndex];
        if (ctx.sampleGrids != nullptr && ctx.sampleGrids[job->cameraIndex].attached())
            job->sampleGrid = &ctx.sampleGrids[job->cameraIndex];
        job->cameraCount = ctx.cameraCount;
        job->outputDir = ctx.outputDir;
        job->outputDirPath = ctx.outputDirPath;
        job->output = ctx.output;
        job->captures = ctx.hooks != nullptr ? ctx.hooks->captures : nullptr;
        job->captureCount = ctx.hooks != nullptr ? ctx.hooks->captureCount : 0;
        job->fieldCount = ctx.fieldCount;
        job->statsLevel = level;
        job->directOutput = direct;
        job->arena = workspace.jobArenas[i].get();
        job->arena->reset();

        GeometryJob& g = job->geometry;
        g.options = &ctx.options;
        g.camera = job->camera;
        g.frameIndex = job->frameIndex;
        g.meshes = ctx.meshViews;
        g.meshCount = ctx.meshCount;
        g.fieldRanges = ctx.fieldRanges;
        g.arena = job->arena;
        g.stripeStorage = workspace.jobStripes[i].get();
    }
    return jobs;
}

void releaseJobResources(JobRecord& job) noexcept {
    releaseDiagMaps(job.stats);
    if (job.arena != nullptr) job.arena->reset();
}

FinishedFrame takeFinishedFrame(JobRecord& job) noexcept {
    FinishedFrame f;
    static_cast<FrameJobInfo&>(f) = job;
    f.nodeTotal = job.geometry.nodeTotal;
    f.elementTotal = job.geometry.elementTotal;
    f.visibleTotal = job.geometry.visibleTotal;
    f.tileSize = job.geometry.tileSize;
    f.haloPx = job.geometry.haloPx;
    f.meanNodesPerElement = meanNodesPerElement(job);
    f.jobStartNs = job.geometry.startTimeNs;
    f.runInfo = job.runInfo;
    f.stats = std::move(job.stats);
    return f;
}

double meanNodesPerElement(const JobRecord& job) noexcept {
    const std::uint32_t n = job.geometry.meshResultCount;
    double sum = 0.0;
    for (std::uint32_t m = 0; m < n; ++m)
        sum += static_cast<double>(nodesPerElement(job.geometry.preparedMeshes[m].elementKind));
    return sum / static_cast<double>(n);  // 0 / 0 is NaN for a job without meshes
}

ErrorCode runJobs(const JobRunner& runner, JobRecord* jobs, std::uint32_t n) noexcept {
    const bool async = runner.saver != nullptr && runner.saver->enabled();
    for (std::uint32_t i = 0; i < n; ++i) {
        JobRecord& job = jobs[i];
        const ErrorCode code = async ? runJobIntoSlot(runner, job) : runJob(runner, job);
        runner.workspace->frameArena.reset();
        releaseJobResources(job);
        if (code != ErrorCode::Ok) return code;
    }
    return ErrorCode::Ok;
}

}  // namespace pexal
