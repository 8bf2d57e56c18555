/*
 * Gathers a job, its geometry outputs and its group's resources into one RasterJob, which the
 * buffer family's policy first sets up and then draws. The RasterJob points back at the job's
 * statistics and run info, so figures recorded while drawing are there to copy once the draw
 * succeeds.
 */
#include "render/raster_stage.h"

#include <algorithm>

#include "core/stripe_plan.h"
#include "platform/clock.h"
#include "raster/raster_job.h"
#include "render/job.h"

namespace pexal {
namespace {

double elapsedSince(std::uint64_t t) noexcept {
    return static_cast<double>(monotonicNs() - t);
}

}  // namespace

ErrorCode rasterStage(const JobRunner& runner, JobRecord& job, const NdArray& frame,
                      std::uint64_t setupStartNs) noexcept {
    const RenderOptions& o = *job.options;
    const GeometryJob& g = job.geometry;
    FrameRunInfo& run = job.runInfo;
    const StatsLevel level = job.statsLevel;
    const BufferFamily family = bufferFamilyOf(o.bufferMode);

    RasterJob r;
    r.camera = job.camera;
    r.sampleGrid = job.sampleGrid;
    r.frameIndex = job.frameIndex;
    r.meshes = g.preparedMeshes;
    r.meshAux = g.meshAux;
    r.meshCount = g.meshResultCount;
    r.tileSize = g.tileSize;
    r.halo = g.haloPx;
    r.binning = &g.binning;
    r.stripes = g.stripes;
    r.options = rasterTileOptionsOf(o);
    r.bufferMode = o.bufferMode;
    r.stripeRowsSubpx = stripeRowsSubpx(o);
    r.frame = frame;
    r.level = level;
    r.stats = &job.stats;
    r.run = &run;
    r.instance = runner.hooks->instance(level, family);
    r.pool = runner.pool;
    r.groupWorkers = runner.groupWorkers;
    // The smaller of the group's workers and the option: 4 workers with the option at 8 give 4,
    // and an option of 0 counts as 1.
    r.workers = std::max<std::uint16_t>(runner.rasterWorkers(), 1);
    r.workspace = &runner.workspace->raster;
    r.measureCpu = runner.hooks->captures != nullptr;

    const RasterJobPolicy policy = rasterJobPolicy(family);
    policy.setUpFrame(r);
    run.setupFrameBufferNs = elapsedSince(setupStartNs);
    // Read after the setup time is stored, so the two intervals do not overlap.
    const std::uint64_t t1 = monotonicNs();
    run.rasterWorkersRequested = r.workers;
    run.resolveWorkersRequested = r.workers;
    // A failed draw returns before the map writes are marked complete, so the map store later
    // resets the whole set.
    PEXAL_TRY(policy.draw(r));
    // Every tile has added its map writes: the maps need resetting there only.
    job.stats.mapWrites.complete = true;
    run.rasterLoopNs = elapsedSince(t1);
    run.camInvertNs = job.stats.camInvertNs;
    run.elemLoopNs = job.stats.elemLoopNs;
    return ErrorCode::Ok;
}

}  // namespace pexal
