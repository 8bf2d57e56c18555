#include "raster/global_family.h"

#include <algorithm>
#include <bit>

#include "platform/clock.h"
#include "platform/parallel_for.h"
#include "raster/global_resolve.h"

namespace pexal {
namespace {

// Buffers smaller than this are filled by the calling thread alone.
constexpr std::uint64_t kParallelFillBlock = std::uint64_t{1} << 16;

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
    const std::uint64_t minRows =
        std::max<std::uint64_t>(1, kParallelFillBlock / std::max<std::uint64_t>(rowElements, 1));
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

}  // namespace

ErrorCode rasterGlobalJob(const GlobalJob& job, GlobalTileSource& source, double& resolveSum,
                          std::uint32_t& resolvedRows) noexcept {
    const RenderOptions& o = *job.options;
    const CameraWorkRecord& cam = *job.camera;
    FrameRunInfo& run = *job.run;
    const std::uint32_t S = job.S;
    const std::uint16_t halo = job.halo;
    GlobalRasterInfo& g = run.globalRaster;
    const std::uint32_t W = cam.width, H = cam.height;
    const std::uint32_t T = job.tileSize;
    const bool stripeMode = o.bufferMode != BufferMode::GlobalSubpxFull;
    const double bg = o.backgroundValue;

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

    const StripePlan plan = jobStripePlan(o, static_cast<std::uint32_t>(hs));
    const std::uint32_t stripeRows = plan.stripeRows;

    // The buffer's storage is the workspace's, kept from job to job. It must
    // hold the background wherever no tile stores: filled before each stripe
    // ("global_subpx_full": the one stripe), split over the workers, unless
    // it is known to hold it already. That is the case after a resolve that
    // set every row back as it went (a box mean without halo), so a buffer
    // of that kind is filled once per render call.
    const std::uint64_t tg = monotonicNs();
    GlobalBufferStore& rw = *job.store;
    const std::uint64_t bgBits = std::bit_cast<std::uint64_t>(bg);
    Result<GlobalSubpxBuffer> shape =
        shapeGlobalSubpxBuffer(job.channels, static_cast<std::uint32_t>(ws), plan.bufferRows,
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
    const WorkerGroup fillWorkers{job.pool, job.workers};
    run.globalPlanningNs += elapsedSince(tg);

    const std::uint64_t tilesX = tilesAlong(W, T);
    ErrorCode code = ErrorCode::Ok;
    for (std::uint32_t i = 0; i < plan.count && code == ErrorCode::Ok; ++i) {
        const Stripe st = stripeMode ? stripeAt(plan, i) : Stripe{0, plan.totalRows, false};
        const std::uint64_t tp = monotonicNs();
        if (!clean) fillGlobalBuffer(fillWorkers, buffer, bg);
        if (stripeMode) placeGlobalStripe(buffer, st.y0, st.y1);
        clean = false;
        const Result<const TileBinning*> bin = source.binning(i, st);
        if (!bin) {
            code = bin.code;
            break;
        }
        const TileBinning& stripeBinning = *bin.value;
        run.globalPlanningNs += elapsedSince(tp);

        const std::uint32_t rows = st.y1 - st.y0;
        const std::uint64_t tilesY =
            stripeMode ? (rows < S ? 0 : tilesAlong(rows / S, T)) : tilesAlong(H, T);
        addTileFigures(g, stripeBinning, tilesX * tilesY);
        if (stripeMode) {
            g.stripeCoreHeightSubpx = stripeRows;
            g.stripeCount += 1;
            g.finalStripeHeightSubpx = rows;
            g.stripeBufferWidth = buffer.rowStride;
            g.stripeBufferHeight = buffer.paddedHeight;
            g.storedSamples += std::uint64_t{buffer.rowStride} * buffer.paddedHeight;
        }

        const std::uint64_t tr = monotonicNs();
        std::uint32_t workersUsed = 0;
        const ErrorCode drawn = source.draw(stripeBinning, buffer, workersUsed);
        run.globalTileRasterNs += elapsedSince(tr);
        if (drawn == ErrorCode::Ok) {
            run.rasterWorkersUsed = std::max<std::uint16_t>(
                run.rasterWorkersUsed,
                static_cast<std::uint16_t>(std::min<std::uint32_t>(workersUsed, UINT16_MAX)));
            const std::uint64_t ts = monotonicNs();
            const GlobalResolveResult res =
                resolveGlobalBuffer(bg, job.pool, buffer, cam, *job.frameBuffer, st.y0 / S,
                                    st.y1 / S, job.workers, restore);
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
            code = drawn;
        }
    }
    if (code == ErrorCode::Ok && clean) {
        rw.cleanData = buffer.planes.data;
        rw.cleanCount = buffer.planes.count;
        rw.cleanBits = bgBits;
    }
    return code;
}

}  // namespace pexal
