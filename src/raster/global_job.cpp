// The global family's job: the buffer's shape, its fill with the background,
// the stripe plan, each stripe's binning and dispatch, the resolves, and the
// rows no resolve wrote after a failure.
#include <algorithm>
#include <bit>

#include "core/stripe_plan.h"
#include "platform/clock.h"
#include "platform/parallel_for.h"
#include "raster/global_resolve.h"
#include "raster/raster_job.h"
#include "raster/tile_dispatch.h"

namespace pexal {
namespace {

double elapsedSince(std::uint64_t t) noexcept {
    return static_cast<double>(monotonicNs() - t);
}

// Tile figures of one binning in the global modes.
void addTileFigures(GlobalRasterInfo& g, const TileBinning& b, std::uint64_t gridTiles) noexcept {
    g.tileGridTiles += static_cast<std::uint32_t>(gridTiles);
    g.activeTiles += b.tileCount;
    g.overlapRefs += b.entryCount;
    for (std::uint32_t t = 0; t < b.tileCount; ++t)
        g.maxRefsPerTile = std::max(g.maxRefsPerTile, b.tiles[t].count);
}

// Every element of the buffer to the background value, the padded rows
// split over the workers (a buffer of a few rows is filled by the calling
// thread alone).
void fillGlobalBuffer(const WorkerGroup& workers, const GlobalSubpxBuffer& buffer,
                      double background) noexcept {
    const std::uint32_t rows = buffer.paddedHeight;
    const std::uint64_t rowElements = std::uint64_t{buffer.rowStride} * buffer.channelCount;
    const std::uint64_t minRows = std::max<std::uint64_t>(
        1, rasterize::kParallelFillBlock / std::max<std::uint64_t>(rowElements, 1));
    const auto parts = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::max<std::uint32_t>(workers.workerCount, 1),
                                std::max<std::uint64_t>(rows / minRows, 1)));
    if (parts <= 1 || workers.pool == nullptr) {
        fillGlobalSubpxRows(buffer, background, 0, rows);
        return;
    }
    (void)parallelForEven(
        WorkerGroup{workers.pool, parts}, rows,
        [&buffer, background](std::uint32_t, std::uint32_t first, std::uint32_t end) noexcept {
            fillGlobalSubpxRows(buffer, background, first, end);
        });
}

// The binning of stripe i: the job's own when the stripe needs none of its
// own, else the stripe's.
Result<TileBinning> stripeBinning(const RasterJob& job, std::uint32_t i,
                                  const Stripe& st) noexcept {
    if (!st.rebin) return job.binning != nullptr ? *job.binning : TileBinning{};
    if (job.stripes == nullptr) return ErrorCode::Unexpected;
    return job.stripes->binning(i, job.pool, std::max<std::uint16_t>(job.workers, 1));
}

// Renders the job stripe by stripe. resolveSum receives the summed resolve
// time, resolvedRows the output rows [0, resolvedRows) that stripe resolves
// wrote (every pixel of each; a failed resolve writes nothing). Errors:
// "Overflow" (image or halo in sub-pixels past the buffer's fields),
// "DivisionByZero" (T = 0), "OutOfMemory", the binnings', the tiles' and the
// resolves' errors.
ErrorCode drawStripes(const RasterJob& job, double& resolveSum,
                      std::uint32_t& resolvedRows) noexcept {
    const CameraWorkRecord& cam = *job.camera;
    FrameRunInfo& run = *job.run;
    const std::uint32_t S = std::max<std::uint32_t>(cam.subSample, 1);
    const std::uint16_t halo = job.halo;
    GlobalRasterInfo& g = run.globalRaster;
    const std::uint32_t W = cam.width, H = cam.height;
    const std::uint32_t T = job.tileSize;
    const bool stripeMode = job.bufferMode != BufferMode::GlobalSubpxFull;
    const double bg = job.options.backgroundValue;
    const std::uint16_t workers = std::max<std::uint16_t>(job.workers, 1);

    run.usedGlobalBuffer = true;
    // The image and halo in sub-pixels must fit the buffer's 32-bit fields in
    // both global modes (the buffer allocation checks the padded sizes).
    const std::uint64_t ws = std::uint64_t{W} * S, hs = std::uint64_t{H} * S;
    const std::uint64_t sh = std::uint64_t{S} * halo;
    if (ws > UINT32_MAX || hs > UINT32_MAX || sh >= (std::uint64_t{1} << 31))
        return ErrorCode::Overflow;
    if (T == 0) return ErrorCode::DivisionByZero;

    g = GlobalRasterInfo{};
    g.bufferMode = stripeMode ? BufferMode::GlobalSubpxStripe : BufferMode::GlobalSubpxFull;
    g.coreWidthSubpx = static_cast<std::uint32_t>(ws);
    g.coreHeightSubpx = static_cast<std::uint32_t>(hs);
    g.haloSubpx = static_cast<std::uint32_t>(sh);
    g.tileCoreSubpx = static_cast<std::uint32_t>(std::uint64_t{S} * T);
    g.tileWithHaloSubpx = static_cast<std::uint32_t>(std::uint64_t{S} * (T + 2u * halo));

    const StripePlan plan =
        jobStripePlan(job.bufferMode, job.stripeRowsSubpx, static_cast<std::uint32_t>(hs));
    const std::uint32_t stripeRows = plan.stripeRows;
    const auto channels = static_cast<std::uint8_t>(job.frame.shape[0]);

    // The buffer's storage is the workspace's, kept from job to job. It must
    // hold the background wherever no tile stores: filled before each stripe
    // ("global_subpx_full": the one stripe), split over the workers, unless
    // it is known to hold it already. That is the case after a resolve that
    // set every row back as it went (a box mean without halo), so a buffer
    // of that kind is filled once per render call.
    const std::uint64_t tg = monotonicNs();
    GlobalBufferStore& rw = job.workspace->global;
    const std::uint64_t bgBits = std::bit_cast<std::uint64_t>(bg);
    Result<GlobalSubpxBuffer> shape =
        shapeGlobalSubpxBuffer(channels, static_cast<std::uint32_t>(ws), plan.bufferRows,
                               static_cast<std::int32_t>(sh), static_cast<std::int32_t>(sh));
    if (!shape) return shape.code;
    GlobalSubpxBuffer buffer = shape.value;
    if (buffer.planes.count != 0) {
        void* storage = rw.block.reserve(std::size_t{buffer.planes.count} * 8);
        if (storage == nullptr) return ErrorCode::OutOfMemory;
        buffer.planes.data = static_cast<double*>(storage);
    }
    bool clean = buffer.planes.data != nullptr && rw.cleanData == buffer.planes.data &&
                 buffer.planes.count <= rw.cleanCount && rw.cleanBits == bgBits;
    rw.cleanCount = 0;  // unknown until the stage ends well
    const bool restore = restoresBackground(buffer, cam) && plan.stripeRows % S == 0;
    const WorkerGroup fillWorkers{job.pool, workers};
    run.globalPlanningNs += elapsedSince(tg);

    TileTarget target;
    target.global = &buffer;
    const std::uint64_t tilesX = tilesAlong(W, T);
    ErrorCode code = ErrorCode::Ok;
    for (std::uint32_t i = 0; i < plan.count && code == ErrorCode::Ok; ++i) {
        const Stripe st = stripeMode ? stripeAt(plan, i) : Stripe{0, plan.totalRows, false};
        const std::uint64_t tp = monotonicNs();
        if (!clean) fillGlobalBuffer(fillWorkers, buffer, bg);
        if (stripeMode) placeGlobalStripe(buffer, st.y0, st.y1);
        clean = false;
        const Result<TileBinning> bin = stripeBinning(job, i, st);
        if (!bin) {
            code = bin.code;
            break;
        }
        const TileBinning& binning = bin.value;
        run.globalPlanningNs += elapsedSince(tp);

        const std::uint32_t rows = st.y1 - st.y0;
        const std::uint64_t tilesY =
            stripeMode ? (rows < S ? 0 : tilesAlong(rows / S, T)) : tilesAlong(H, T);
        addTileFigures(g, binning, tilesX * tilesY);
        if (stripeMode) {
            g.stripeCoreHeightSubpx = stripeRows;
            g.stripeCount += 1;
            g.finalStripeHeightSubpx = rows;
            g.stripeBufferWidth = buffer.rowStride;
            g.stripeBufferHeight = buffer.paddedHeight;
            g.storedSamples += std::uint64_t{buffer.rowStride} * buffer.paddedHeight;
        }

        const std::uint64_t tr = monotonicNs();
        const rasterize::DispatchResult drawn =
            rasterize::dispatchTiles(job, binning, target, nullptr);
        rasterize::addDispatchTimes(run, drawn.times);
        run.globalTileRasterNs += elapsedSince(tr);
        if (drawn.code == ErrorCode::Ok) {
            run.rasterWorkersUsed = std::max<std::uint16_t>(
                run.rasterWorkersUsed,
                static_cast<std::uint16_t>(std::min<std::uint32_t>(drawn.workersUsed, UINT16_MAX)));
            const std::uint64_t ts = monotonicNs();
            const GlobalResolveResult res = resolveGlobalBuffer(
                bg, job.pool, buffer, cam, job.frame, st.y0 / S, st.y1 / S, workers, restore);
            const double dt = elapsedSince(ts);
            if (res.code == ErrorCode::Ok) {
                resolvedRows = st.y1 / S;
                clean = restore;
                run.resolveWorkersUsed = std::max<std::uint16_t>(
                    run.resolveWorkersUsed, static_cast<std::uint16_t>(std::min<std::uint32_t>(
                                                res.rangeCount, UINT16_MAX)));
                run.globalResolveNs += dt;
                resolveSum += dt;
            }
            code = res.code;
        } else {
            code = drawn.code;
        }
    }
    if (code == ErrorCode::Ok && clean) {
        rw.cleanData = buffer.planes.data;
        rw.cleanCount = buffer.planes.count;
        rw.cleanBits = bgBits;
    }
    return code;
}

}  // namespace

void GlobalJob::setUpFrame(const RasterJob& job) noexcept {
    // The stripe resolves write every pixel of the frame's rows; rows left
    // unwritten by a failure are filled afterwards.
    if (rasterize::drawable(job) != ErrorCode::Ok) rasterize::fillFrame(job);
}

ErrorCode GlobalJob::draw(const RasterJob& job) noexcept {
    PEXAL_TRY(rasterize::drawable(job));
    double resolveSum = 0;
    std::uint32_t resolvedRows = 0;
    const ErrorCode code = drawStripes(job, resolveSum, resolvedRows);
    if (code != ErrorCode::Ok) {
        // The rows no resolve wrote get the background, as if the frame had
        // been filled first.
        const NdArray& frame = job.frame;
        const std::uint32_t rowCount = frame.ndim == 3 ? frame.shape[1] : 0;
        if (resolvedRows < rowCount) {
            const std::uint32_t rowLength = frame.strides[1];
            for (std::uint32_t c = 0; c < frame.shape[0]; ++c)
                rasterize::fillBackground(job,
                                          frame.as<double>() + c * std::size_t{frame.strides[0]} +
                                              resolvedRows * std::size_t{rowLength},
                                          (rowCount - resolvedRows) * rowLength);
        }
        return code;
    }
    job.run->scratchResolveNs = resolveSum;
    return ErrorCode::Ok;
}

}  // namespace pexal
