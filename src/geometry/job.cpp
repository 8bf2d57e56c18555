/*
 * Runs the geometry stage: it chooses how many jobs run at once, deals the workers out to them and
 * takes each job from meshes to binned element boxes. Within a job, the halo and tile size come
 * first, then each mesh gets its field range and goes through the geometry pipeline. The per-mesh
 * results are then copied into arena arrays on the job, and the element boxes among them feed
 * either the stripe storage or a tile binning. Results live in the job and its arena, so later
 * readers depend on both, and an error ends the stage early.
 */
#include "geometry/job.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

#include "core/first_error.h"
#include "core/stripe_plan.h"
#include "geometry/binning.h"
#include "geometry/pipeline.h"
#include "platform/clock.h"
#include "platform/parallel_for.h"

namespace pexal {
namespace {

// In Automatic mode, 100000 elements or more run one job at a time; 99999 still run several in
// flight.
constexpr std::uint32_t kAutoOneJobElements = 100000;
// The area below which a tile-local tile's scratch must stay, in sub-pixels
// (jobTileSize says why).
constexpr std::uint64_t kTileScratchArea = 5448;

// Smallest and largest value, a NaN skipped unless the running value is NaN
// itself (a leading NaN is replaced by the next value).
struct MinMax {
    // The NaN start values mean nothing until any is set. Once set, a NaN extreme means that the
    // values so far were all NaN.
    double lo = std::numeric_limits<double>::quiet_NaN();
    double hi = std::numeric_limits<double>::quiet_NaN();
    bool any = false;

    void add(double v) noexcept {
        if (!any) {
            lo = hi = v;
            any = true;
            return;
        }
        // The self-comparison is true just for NaN, so a number replaces a leading NaN. A later
        // NaN fails v < lo and is skipped.
        if (lo != lo || v < lo) lo = v;
        if (hi != hi || v > hi) hi = v;
    }
    // Folds a later part of the sequence in: the same result as adding its
    // values one by one, since the extremes keep the first of equal values.
    void merge(const MinMax& o) noexcept {
        if (!o.any) return;
        if (!any) {
            *this = o;
            return;
        }
        // A part of nothing but NaN has any set but changes no numeric extreme, because its
        // comparisons are false.
        if (lo != lo || o.lo < lo) lo = o.lo;
        if (hi != hi || o.hi > hi) hi = o.hi;
    }
};

}  // namespace

std::uint16_t jobTileSize(const RenderOptions& options, const CameraWorkRecord& camera,
                          std::uint16_t haloPx) noexcept {
    // Guards the division below against a sub-sample count of zero.
    const std::uint32_t s = std::max<std::uint32_t>(camera.subSample, 1);
    // Outside tile-local mode the tile is fixed in sub-pixels and divided down to whole pixels,
    // rounding towards zero. A zero from here or from the override is rejected later by
    // runGeometryJob.
    if (options.bufferMode != BufferMode::TileLocal)
        return static_cast<std::uint16_t>(globalTileSubpx(options) / s);
    if (options.tileSizeOverride.present) return options.tileSizeOverride.value;
    const std::uint64_t tmin = std::max<std::uint16_t>(options.tileSizeMin, 1);
    const std::uint64_t side = std::max<std::uint32_t>(std::min(camera.width, camera.height), 1);
    // Starts from the largest allowed tile, held to the shorter image side and to 65535 so that
    // the final narrowing keeps the value. An image narrower than the minimum gives a tile below
    // it: minimum 16 and side 10 yield 10, and the loop is skipped.
    std::uint64_t t = std::min<std::uint64_t>(std::max<std::uint16_t>(options.tileSizeMax, 1),
                                              std::min<std::uint64_t>(side, 65535));
    if (t > tmin) {
        for (;;) {
            // The scratch side includes the halo at both ends, in sub-pixels. With t = 64, halo 4,
            // s = 2 and minimum 8, the sides are 144, then 80 for t = 32, then 48 for t = 16; 48 *
            // 48 = 2304 is the first area below the limit, so the tile is 16.
            const std::uint64_t buf = (t + 2 * std::uint64_t{haloPx}) * s;
            if (buf * buf < kTileScratchArea) break;
            // Halving never goes below the minimum, which is accepted without testing its area.
            if (t / 2 <= tmin) {
                t = tmin;
                break;
            }
            t /= 2;
        }
    }
    return static_cast<std::uint16_t>(t);
}

// Returns the offset and width used to scale a nodal field: from the whole run, from the options
// or from a scan of one frame. Other shader kinds get the default FieldRange.
FieldRange jobFieldRange(const WorkerGroup& workers, const MeshView& mesh, std::uint32_t frame,
                         const FieldRange* wholeRun) noexcept {
    FieldRange r;
    if (mesh.shaderKind != ShaderKind::Nodal) return r;
    if ((mesh.fieldShader.scaleOver & 1) && wholeRun) return *wholeRun;
    const ShaderCommon& c = mesh.common;
    r.valid = 1;
    switch (c.scaleStrategy) {
        case ScaleStrategy::AsIs:
            r.minimum = 0.0;
            r.range = 1.0;
            return r;
        case ScaleStrategy::GivenBounds:
            r.minimum = c.rangeMin;
            // Equal, reversed or NaN bounds give a width of 1, so the range stays positive: bounds
            // 5 and 5 give minimum 5 and range 1.
            r.range = c.rangeMin < c.rangeMax ? c.rangeMax - c.rangeMin : 1.0;
            return r;
        default:
            break;
    }
    const NdArray& field = mesh.fieldShader.field;
    // The scan expects the axes frame, node, component.
    if (field.ndim != 3 || field.shape[0] == 0) {
        r.minimum = 0.0;
        r.range = 1.0;
        return r;
    }
    // Frames past the end reuse the last one: with 10 stored frames, frame 12 reads index 9.
    const std::uint32_t f = std::min(frame, field.shape[0] - 1);
    // Strides count doubles, not bytes, since they are added to a double pointer.
    const double* base = field.as<const double>() + std::size_t{f} * field.strides[0];
    const std::uint32_t nodes = field.shape[1];
    const std::uint32_t comps = field.shape[2];
    // One partial result per range, folded in range order.
    constexpr std::uint32_t kSlots = 64;
    MinMax parts[kSlots];
    // The worker count is capped at kSlots because the range index i addresses parts.
    const WorkerGroup g{workers.pool,
                        std::min(std::max<std::uint32_t>(workers.workerCount, 1), kSlots)};
    (void)parallelForEven(g, nodes, [&](std::uint32_t i, std::uint32_t a, std::uint32_t b) {
        // Accumulates locally and stores once, so workers do not keep writing to neighbouring
        // slots of the shared array.
        MinMax m;
        for (std::uint32_t n = a; n < b; ++n) {
            const double* row = base + std::size_t{n} * field.strides[1];
            for (std::uint32_t k = 0; k < comps; ++k) m.add(row[std::size_t{k} * field.strides[2]]);
        }
        parts[i] = m;
    });
    MinMax all;
    // Folding in index order makes the result independent of which worker finished first. Slots
    // that saw no value are skipped by merge.
    for (std::uint32_t i = 0; i < g.workerCount; ++i) all.merge(parts[i]);
    // Reached with no nodes or no components.
    if (!all.any) {
        r.minimum = 0.0;
        r.range = 1.0;
        return r;
    }
    r.minimum = all.lo;
    r.range = all.lo < all.hi ? all.hi - all.lo : 1.0;
    return r;
}

// Fills the job's outputs in a fixed order: tile and halo, per-mesh geometry, totals, then
// binning. The options, camera and arena pointers must be set beforehand, as they are dereferenced
// at once. On an error, the fields written so far stay in place, so the outputs are to be read
// just after Ok.
ErrorCode runGeometryJob(WorkerPool* pool, GeometryJob& job, std::uint32_t workers) {
    const RenderOptions& options = *job.options;
    const CameraWorkRecord& camera = *job.camera;
    Arena& arena = *job.arena;
    const WorkerGroup group{pool, std::max<std::uint32_t>(workers, 1)};

    // A start time set earlier is kept; the durations below are measured from g0 instead.
    if (!job.startTimeSet) {
        job.startTimeNs = monotonicNs();
        job.startTimeSet = true;
    }
    const std::uint64_t g0 = monotonicNs();
    const std::uint16_t halo = rasterHaloPx(options, camera.psfKernel.haloPx);
    const std::uint16_t tile = jobTileSize(options, camera, halo);
    job.tileSize = tile;
    job.haloPx = halo;

    const std::uint32_t n = job.meshCount;
    job.meshGeometry = arena.allocArray<MeshGeometry>(n);
    job.preparedMeshes = arena.allocArray<PreparedMesh>(n);
    job.elementBounds = arena.allocArray<Slice<const ElementBounds>>(n);
    job.visibleCounts = arena.allocArray<std::uint32_t>(n);
    job.meshAux = arena.allocArray<MeshAux>(n);
    if (!job.meshGeometry || !job.preparedMeshes || !job.elementBounds || !job.visibleCounts ||
        !job.meshAux)
        return ErrorCode::OutOfMemory;
    // Set after the allocation check, so the count does not announce arrays that could not be
    // allocated.
    job.meshResultCount = n;
    GeometryTimes& run = job.times;
    run.prepFrameNs = static_cast<double>(monotonicNs() - g0);

    // One accumulator is passed to the pipeline for all meshes and copied to the job's times after
    // the loop.
    GeometryTimings timings;
    std::uint32_t elements = 0, visible = 0, nodes = 0;
    for (std::uint32_t m = 0; m < n; ++m) {
        const MeshView& mesh = job.meshes[m];
        const FieldRange range = jobFieldRange(group, mesh, job.frameIndex,
                                               job.fieldRanges ? &job.fieldRanges[m] : nullptr);
        Result<MeshGeometry> g = geometryPipeline(arena, group, camera, halo, options.hullMode,
                                                  mesh, job.frameIndex, range, timings);
        if (!g) return g.code;
        // Constructs the copy directly in the arena's storage.
        new (&job.meshGeometry[m]) MeshGeometry(g.value);
        elements += g.value.totalElements;
        visible += g.value.visibleCount;
    }
    run.coordOpsNs = static_cast<double>(timings.coordOpsNs);
    run.cullOpsNs = static_cast<double>(timings.cullOpsNs);
    run.prepHullsShadersNs = static_cast<double>(timings.prepHullsShadersNs);
    run.remapIndsNs = static_cast<double>(timings.remapIndsNs);
    // A separate pass, so these per-mesh arrays are filled once the pipeline has succeeded for the
    // whole mesh list.
    for (std::uint32_t m = 0; m < n; ++m) {
        const MeshGeometry& g = job.meshGeometry[m];
        new (&job.preparedMeshes[m]) PreparedMesh(g.preparedMesh);
        job.elementBounds[m] = g.bounds;
        job.visibleCounts[m] = g.visibleCount;
        new (&job.meshAux[m]) MeshAux(g.meshAux);
        nodes += job.meshes[m].nodeCount();
    }
    job.elementTotal = elements;
    job.visibleTotal = visible;
    job.nodeTotal = nodes;
    run.geometryPrepNs = static_cast<double>(monotonicNs() - g0);

    // Tested before either binning path, both of which take the tile size.
    if (tile == 0) return ErrorCode::DivisionByZero;
    // Several stripes: each stripe is binned on its own, all from one pass
    // over the elements where that can be had; nothing would draw from a
    // binning of the whole height. The time counts as the global modes'
    // planning.
    if (!jobBinningDrawn(options, camera.height, camera.subSample)) {
        if (job.stripeStorage == nullptr) return ErrorCode::Unexpected;
        const std::uint64_t b0 = monotonicNs();
        const std::uint32_t S = std::max<std::uint32_t>(camera.subSample, 1);
        // The height is multiplied in 64 bits before it is narrowed to sub-pixel rows.
        const StripePlan plan =
            jobStripePlan(options, static_cast<std::uint32_t>(std::uint64_t{camera.height} * S));
        job.stripeStorage->bindJob(tile, S, camera.width, plan, halo, job.elementBounds, n, group);
        // This path returns with job.stripes set and job.binning untouched.
        job.stripes = job.stripeStorage;
        run.stripeBinningNs = static_cast<double>(monotonicNs() - b0);
        return ErrorCode::Ok;
    }
    const std::uint64_t b0 = monotonicNs();
    Result<TileBinning> binning =
        options.bufferMode == BufferMode::TileLocal
            ? binTileLocal(arena, group, tile, camera.width, camera.height, halo, job.elementBounds,
                           n)
            : binElementsToTiles(arena, tile, camera.subSample, camera.width, camera.height, 0,
                                 camera.height, halo, job.elementBounds, n, group);
    if (!binning) return binning.code;
    job.binning = binning.value;
    // Marked present after the result has been checked, so a failed binning is not taken for a
    // usable one.
    job.binning.present = 1;
    run.elemTileOverlapNs = static_cast<double>(monotonicNs() - b0);
    return ErrorCode::Ok;
}

// Gives each job one worker, then hands out the spare ones in rounds up to perJob. With 8 workers,
// 3 jobs and a limit of 3, the shares go 1,1,1, then 2,2,2, then 3,3,2. The shares add up to more
// than groupWorkers if n exceeds it, so the caller limits n.
void dealWorkerShares(std::uint32_t groupWorkers, std::uint32_t perJob, std::uint16_t* shares,
                      std::uint32_t n) noexcept {
    for (std::uint32_t i = 0; i < n; ++i) shares[i] = 1;
    std::uint32_t spare = groupWorkers > n ? groupWorkers - n : 0;
    while (spare > 0) {
        bool gave = false;
        for (std::uint32_t i = 0; i < n && spare > 0; ++i) {
            if (shares[i] < perJob) {
                ++shares[i];
                --spare;
                gave = true;
            }
        }
        // A round without a gift means that all jobs are at the limit; without this exit the
        // leftover workers would keep the loop running forever.
        if (!gave) break;
    }
}

ErrorCode runGeometryStage(WorkerPool* pool, std::uint16_t groupWorkers,
                           const RenderOptions& options, std::uint32_t totalElements,
                           GeometryJob* const* jobs, std::uint32_t jobCount) {
    if (jobCount == 0) return ErrorCode::Ok;
    GeometrySchedulingMode mode = options.geometrySchedulingMode;
    if (mode == GeometrySchedulingMode::Automatic)
        mode = totalElements >= kAutoOneJobElements ? GeometrySchedulingMode::OneAtATime
                                                    : GeometrySchedulingMode::InFlight;
    const std::uint32_t g = std::max<std::uint32_t>(groupWorkers, 1);
    const std::uint32_t j = std::max<std::uint32_t>(options.geomJobsInFlight, 1);
    const std::uint32_t c = std::max<std::uint32_t>(options.geomWorkersPerJob, 1);

    if (mode == GeometrySchedulingMode::OneAtATime) {
        const std::uint32_t w = std::min(g, c);
        // Jobs run in order, and the first error leaves the function before later jobs start.
        for (std::uint32_t i = 0; i < jobCount; ++i) PEXAL_TRY(runGeometryJob(pool, *jobs[i], w));
        return ErrorCode::Ok;
    }

    for (std::uint32_t m = 0; m < jobCount;) {
        // Jobs run in waves, never more than there are workers. Ten jobs with 4 in flight and 8
        // workers make waves of 4, 4 and 2.
        const std::uint32_t n = std::min({jobCount - m, j, g});
        std::unique_ptr<std::uint16_t[]> shares(new (std::nothrow) std::uint16_t[n]);
        if (!shares) return ErrorCode::OutOfMemory;
        dealWorkerShares(g, c, shares.get(), n);
        // Declared before the task group, hence destroyed after it: the tasks hold a reference to
        // this slot.
        FirstErrorSlot slot;
        TaskGroup tasks(pool);
        // Starts all but the last job of the wave; that one runs on the calling thread, so a wave
        // of one starts no task.
        for (std::uint32_t i = 0; i + 1 < n; ++i) {
            GeometryJob* job = jobs[m + i];
            const std::uint32_t share = shares[i];
            tasks.start(
                [pool, job, share, &slot] { slot.store(runGeometryJob(pool, *job, share)); });
        }
        const ErrorCode own = runGeometryJob(pool, *jobs[m + n - 1], shares[n - 1]);
        // The calling thread's own error is returned ahead of any error in the slot, after
        // cancelling the other tasks.
        if (own != ErrorCode::Ok) {
            if (n > 1) tasks.cancel();
            return own;
        }
        if (n > 1) {
            const ErrorCode awaited = tasks.await();
            if (awaited != ErrorCode::Ok) {
                tasks.cancel();
                return awaited;
            }
        }
        // Job errors travel through the slot, separately from the await result. It is read after
        // the await, when the wave's tasks have had their chance to store.
        if (slot.failed()) return slot.load();
        m += n;
    }
    return ErrorCode::Ok;
}

}  // namespace pexal
