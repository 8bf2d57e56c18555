// The geometry of one (frame, camera) job and of a batch of jobs.
//
// runGeometryJob fixes the job's tile size and halo, prepares every mesh (geometryPipeline),
// collects the per-mesh records and bins the visible elements into tiles. runGeometryStage runs the
// geometry of a batch: one job at a time, or several at once as tasks of the render group's pool,
// each with its share of the group's workers.
#pragma once

#include <cstdint>

#include "camera/work_record.h"
#include "core/arena.h"
#include "core/model.h"
#include "geometry/binning.h"
#include "geometry/records.h"
#include "platform/parallel_for.h"
#include "platform/worker_pool.h"
#include "scene/scene.h"

namespace pexal {

// The geometry stage's timings of one job, in nanoseconds (each the
// difference of two monotonic clock readings).
struct GeometryTimes {
    double prepFrameNs = 0;     // geometry start to its per-mesh passes
    double geometryPrepNs = 0;  // geometry start to the end of the per-mesh passes
    double coordOpsNs = 0;      // summed over meshes
    double cullOpsNs = 0;
    double prepHullsShadersNs = 0;
    double remapIndsNs = 0;
    double elemTileOverlapNs = 0;  // binning the job into tiles
    double stripeBinningNs = 0;    // binning every stripe (several stripes only)
};

// The geometry part of a render job. The render job fills the inputs and
// reads the outputs; runGeometryJob writes only this record.
struct GeometryJob {
    // Inputs.
    const RenderOptions* options = nullptr;
    const CameraWorkRecord* camera = nullptr;
    std::uint32_t frameIndex = 0;
    const MeshView* meshes = nullptr;  // the render call's snapshot
    std::uint32_t meshCount = 0;
    // Whole-run ranges of nodal-field meshes with the scale-over flag
    // (precomputeFieldRanges), one per mesh; may be null when no mesh has one.
    const FieldRange* fieldRanges = nullptr;
    Arena* arena = nullptr;  // the job's arena: every output array
    // Storage for the stripe binnings of "global_subpx_stripe", kept from job
    // to job by the caller (one per job that may run at the same time); a
    // job of several stripes needs it.
    StripeBinning* stripeStorage = nullptr;

    // The job's start: read when the geometry starts, unless already set.
    std::uint64_t startTimeNs = 0;
    bool startTimeSet = false;

    // Outputs.
    std::uint16_t tileSize = 1;  // T in pixels
    std::uint16_t haloPx = 0;    // the tile halo in pixels (rasterHaloPx)
    GeometryTimes times;
    MeshGeometry* meshGeometry = nullptr;  // meshCount entries each
    PreparedMesh* preparedMeshes = nullptr;
    Slice<const ElementBounds>* elementBounds = nullptr;
    std::uint32_t* visibleCounts = nullptr;
    MeshAux* meshAux = nullptr;
    std::uint32_t meshResultCount = 0;
    TileBinning binning;  // present once binned (not with several stripes)
    // Several stripes: the binnings of the stripes of the job's stripe plan
    // (jobStripePlan), in stripeStorage; null otherwise.
    StripeBinnings* stripes = nullptr;
    std::uint32_t nodeTotal = 0;
    std::uint32_t elementTotal = 0;
    std::uint32_t visibleTotal = 0;
};

// The tile side in pixels of a job: in the global modes the global tile size
// (override or minimum, in sub-pixels) divided by S; in "tile_local" the
// override, or the largest halving of the tile maximum whose tile buffer
// ((T + 2h) x S sub-pixels square, halo included) stays below 5448 sub-pixels
// in area, not going below the tile minimum.
//
// The 5448 bounds a raster worker's tile scratch: one plane of doubles of
// that area is about 43 KB, so the depth and value planes that the element
// loop tests and stores for every octet stay in the core's own caches while
// the tile is drawn. It is a constant, not a figure of the machine at hand,
// because the tile size shows in the output (the reports' tile sizes, the
// tile maps' shapes) and must not change with the processor.
std::uint16_t jobTileSize(const RenderOptions& options, const CameraWorkRecord& camera,
                          std::uint16_t haloPx) noexcept;

// The per-frame range of a nodal-field mesh for the job's frame (strategies 1
// and 3 scan that frame's values, a NaN skipped unless every value is NaN),
// the whole-run range when the mesh scales over all frames, and an invalid
// range for other shaders.
FieldRange jobFieldRange(const WorkerGroup& workers, const MeshView& mesh, std::uint32_t frame,
                         const FieldRange* wholeRun) noexcept;

// Prepares one job with `workers` workers of the pool (at least 1): its
// tile size and halo, its arrays (timed as prepFrameNs), every mesh, the
// binning. Errors: the first failing mesh's errors, "DivisionByZero" (tile size 0), the binning's
// errors, "OutOfMemory", "Unexpected" (several stripes without stripe storage). A job of several
// stripes is binned in one pass over the elements where that works, else stripe by stripe as the
// raster stage draws (StripeBinning::bindJob): a stripe's binning error is then the error of the
// raster stage at that stripe.
ErrorCode runGeometryJob(WorkerPool* pool, GeometryJob& job, std::uint32_t workers);

// Runs the geometry of a batch (jobs in batch order). GeometrySchedulingMode
// 0: waves of min(jobs left, jobs in flight, group workers) jobs, the last on
// the calling thread and the others as pool tasks, the group's workers dealt
// out round-robin up to the workers-per-job count; 1: one job after the
// other on the calling thread with min(group workers, workers per job); 2:
// mode 1 from 100,000 scene elements on, else mode 0. The first error ends
// the stage (the calling thread's job first, then the await's, then the
// first task error); no further wave starts.
ErrorCode runGeometryStage(WorkerPool* pool, std::uint16_t groupWorkers,
                           const RenderOptions& options, std::uint32_t totalElements,
                           GeometryJob* const* jobs, std::uint32_t jobCount);

// The worker shares of one wave of n jobs (exposed for tests): each starts at
// 1, then the spare workers G' - n are dealt one at a time in job order to
// shares below C', until none is left or a whole pass gives none out.
void dealWorkerShares(std::uint32_t groupWorkers, std::uint32_t perJob, std::uint16_t* shares,
                      std::uint32_t n) noexcept;

}  // namespace pexal
