#include "render/raster_stage.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "geometry/binning.h"
#include "geometry/job.h"
#include "platform/clock.h"
#include "platform/parallel_for.h"
#include "raster/global_resolve.h"
#include "render/async_saver.h"
#include "render/job.h"

namespace pexal {
namespace {

// Blocks smaller than this are filled by the calling thread alone.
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

// The common inputs of the dispatches of one job.
RasterDispatch jobDispatch(const JobRunner& runner, JobRecord& job, RasterTileFn instance,
                           StatsLevel level, std::uint16_t workers,
                           std::uint32_t tileSide) noexcept {
    RasterDispatch d;
    d.pool = runner.pool;
    d.workspace = &runner.workspace->raster;
    d.instance = instance;
    d.level = level;
    d.params.options = *job.options;
    d.params.camera = job.camera;
    d.params.frameIndex = job.frameIndex;
    d.params.tileSize = job.geometry.tileSize;
    d.stats = &job.stats;
    d.workers = workers;
    d.binning = &job.geometry.binning;
    d.meshes = job.geometry.preparedMeshes;
    d.meshCount = job.geometry.meshResultCount;
    d.meshAux = job.geometry.meshAux;
    d.frameBuffer = &job.frameBuffer;
    d.tileSide = tileSide;
    d.channels = static_cast<std::uint8_t>(job.frameBuffer.shape[0]);
    return d;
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

// "tile_local" frame fill tile by tile. The tiles of a local binning are the
// cells of the T x T grid that hold entries, in row-major cell order; tile t
// fills the cores of the cells after tile t - 1's up to its own, and tile 0
// also those after the last tile (tile 0 is claimed first). Every cell is
// filled by exactly one tile, and tile resolves write only inside their own
// core, so filling a tile's cells just before it renders leaves the frame as
// a fill of the whole frame beforehand would.
struct FrameFill {
    const NdArray* frame = nullptr;
    double value = 0.0;
    std::uint32_t T = 1, width = 0, height = 0, tilesX = 0;
    std::uint64_t cells = 0;
    const TileRecord* tiles = nullptr;
    std::uint32_t count = 0;
    std::uint8_t* done = nullptr;

    std::uint64_t cellOf(std::uint32_t t) const noexcept {
        return std::uint64_t{tiles[t].coreY0 / T} * tilesX + tiles[t].coreX0 / T;
    }
    // The cores of cells [a, b), row of cells by row of cells.
    void fillCells(std::uint64_t a, std::uint64_t b) const noexcept {
        const std::uint32_t planes = frame->shape[0];
        double* base = frame->as<double>();
        while (a < b) {
            const std::uint64_t cy = a / tilesX;
            const std::uint64_t rowEnd = std::min(b, (cy + 1) * tilesX);
            const std::uint64_t x0 = (a - cy * tilesX) * T;
            const std::uint64_t x1 = std::min<std::uint64_t>((rowEnd - cy * tilesX) * T, width);
            const std::uint64_t y0 = cy * T;
            const std::uint64_t y1 = std::min<std::uint64_t>(y0 + T, height);
            for (std::uint32_t c = 0; c < planes; ++c) {
                for (std::uint64_t y = y0; y < y1; ++y) {
                    double* row = base + c * std::uint64_t{frame->strides[0]} +
                                  y * std::uint64_t{frame->strides[1]};
                    std::fill(row + x0, row + x1, value);
                }
            }
            a = rowEnd;
        }
    }
    void forTile(std::uint32_t t) const noexcept {
        const std::uint64_t c = cellOf(t);
        fillCells(t == 0 ? 0 : cellOf(t - 1) + 1, c + 1);
        if (t == 0) fillCells(cellOf(count - 1) + 1, cells);
        done[t] = 1;
    }
};

// The global buffer modes. resolveSum receives the summed resolve time,
// resolvedRows the output rows [0, resolvedRows) that stripe resolves wrote
// (every pixel of each; a failed resolve writes nothing).
ErrorCode rasterGlobal(const JobRunner& runner, JobRecord& job, RasterDispatch d,
                       std::uint16_t resolveWorkers, std::uint32_t S, std::uint16_t halo,
                       double& resolveSum, std::uint32_t& resolvedRows) noexcept {
    const RenderOptions& o = *job.options;
    const CameraWorkRecord& cam = *job.camera;
    FrameRunInfo& run = job.runInfo;
    GlobalRasterInfo& g = run.globalRaster;
    const std::uint32_t W = cam.width, H = cam.height;
    const std::uint32_t T = job.geometry.tileSize;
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

    const std::uint32_t stripeRows = std::max<std::uint32_t>(
        o.globalSubpxStripeSizeOverride.present ? o.globalSubpxStripeSizeOverride.value
                                                : o.globalSubpxStripeSizeMin,
        1);
    // "global_subpx_full" is the stripe plan of one stripe of the whole height.
    const StripePlan plan =
        stripeMode ? planStripes(stripeRows, static_cast<std::uint32_t>(hs))
                   : StripePlan{static_cast<std::uint32_t>(hs), static_cast<std::uint32_t>(hs),
                                static_cast<std::uint32_t>(hs), 1};

    // The buffer's storage is the workspace's, kept from job to job. It must
    // hold the background wherever no tile stores: filled before each stripe
    // ("global_subpx_full": the one stripe), split over the workers, unless
    // it is known to hold it already. That is the case after a resolve that
    // set every row back as it went (a box mean without halo), so a buffer
    // of that kind is filled once per render call.
    const std::uint64_t tg = monotonicNs();
    RasterWorkspace& rw = runner.workspace->raster;
    const std::uint64_t bgBits = std::bit_cast<std::uint64_t>(bg);
    Result<GlobalSubpxBuffer> shape =
        shapeGlobalSubpxBuffer(d.channels, static_cast<std::uint32_t>(ws), plan.bufferRows,
                               static_cast<std::int32_t>(sh), static_cast<std::int32_t>(sh));
    if (!shape) return shape.code;
    GlobalSubpxBuffer buffer = shape.value;
    if (buffer.planes.count != 0) {
        void* storage = rw.globalBuffer.reserve(std::size_t{buffer.planes.count} * 8);
        if (storage == nullptr) return ErrorCode::OutOfMemory;
        buffer.planes.data = static_cast<double*>(storage);
    }
    bool clean = buffer.planes.data != nullptr && rw.cleanData == buffer.planes.data &&
                 buffer.planes.count <= rw.cleanCount && rw.cleanBits == bgBits;
    rw.cleanCount = 0;  // unknown until the stage ends well
    const bool restore = restoresBackground(buffer, cam) && plan.stripeRows % S == 0;
    const WorkerGroup fillWorkers{runner.pool, resolveWorkers};
    run.globalPlanningNs += elapsedSince(tg);
    d.global = &buffer;

    const WorkerGroup binWorkers{runner.pool, resolveWorkers};
    // Several stripes: the binnings of all stripes from one pass over the
    // elements. Where that cannot be had (its limits hold for all stripes
    // together) every stripe is binned on its own.
    bool binnedAtOnce = false;
    if (stripeMode && plan.count > 1) {
        const std::uint64_t tc = monotonicNs();
        bool listed = false;
        try {
            rw.stripeRows.resize(2 * std::size_t{plan.count});
            listed = true;
        } catch (...) {
        }
        if (listed) {
            std::uint32_t* rowBegin = rw.stripeRows.data();
            std::uint32_t* rowEnd = rowBegin + plan.count;
            for (std::uint32_t i = 0; i < plan.count; ++i) {
                const Stripe st = stripeAt(plan, i);
                rowBegin[i] = st.y0 / S;
                rowEnd[i] = st.y1 / S;
            }
            binnedAtOnce =
                rw.stripeBinning.build(job.geometry.tileSize, S, W, rowBegin, rowEnd, plan.count,
                                       halo, job.geometry.elementBounds,
                                       job.geometry.meshResultCount, binWorkers) == ErrorCode::Ok;
        }
        run.globalPlanningNs += elapsedSince(tc);
    }
    const std::uint64_t tilesX = tilesAlong(W, T);
    ErrorCode code = ErrorCode::Ok;
    for (std::uint32_t i = 0; i < plan.count && code == ErrorCode::Ok; ++i) {
        const Stripe st = stripeMode ? stripeAt(plan, i) : Stripe{0, plan.totalRows, false};
        const std::uint64_t tp = monotonicNs();
        if (!clean) fillGlobalBuffer(fillWorkers, buffer, bg);
        if (stripeMode) placeGlobalStripe(buffer, st.y0, st.y1);
        clean = false;
        TileBinning stripeBinning = job.geometry.binning;
        bool owned = false;
        if (st.rebin && binnedAtOnce) {
            stripeBinning = runner.workspace->raster.stripeBinning.stripe(i);
        } else if (st.rebin) {
            Result<TileBinning> r = binElementsToTilesHeap(
                job.geometry.tileSize, S, W, H, st.y0 / S, st.y1 / S, halo,
                job.geometry.elementBounds, job.geometry.meshResultCount, binWorkers);
            if (!r) {
                code = r.code;
                break;
            }
            stripeBinning = r.value;
            owned = true;
        }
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
        d.binning = &stripeBinning;
        const DispatchResult r = dispatchRaster(d);
        run.globalTileRasterNs += elapsedSince(tr);
        if (r.code == ErrorCode::Ok) {
            run.rasterWorkersUsed = std::max<std::uint16_t>(
                run.rasterWorkersUsed,
                static_cast<std::uint16_t>(std::min<std::uint32_t>(r.workersUsed, UINT16_MAX)));
            const std::uint64_t ts = monotonicNs();
            const GlobalResolveResult res =
                resolveGlobalBuffer(bg, runner.pool, buffer, cam, job.frameBuffer, st.y0 / S,
                                    st.y1 / S, resolveWorkers, restore);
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
            code = r.code;
        }
        if (owned) freeTileBinning(stripeBinning);
    }
    if (code == ErrorCode::Ok && clean) {
        rw.cleanData = buffer.planes.data;
        rw.cleanCount = buffer.planes.count;
        rw.cleanBits = bgBits;
    }
    return code;
}

}  // namespace

StripePlan planStripes(std::uint32_t stripeRows, std::uint32_t totalRows) noexcept {
    StripePlan p;
    p.stripeRows = std::max<std::uint32_t>(stripeRows, 1);
    p.totalRows = totalRows;
    p.bufferRows = std::min(p.stripeRows, totalRows);
    p.count = totalRows == 0 ? 0 : (totalRows - 1) / p.stripeRows + 1;
    return p;
}

Stripe stripeAt(const StripePlan& plan, std::uint32_t index) noexcept {
    Stripe s;
    const std::uint64_t y0 = std::uint64_t{index} * plan.stripeRows;
    s.y0 = static_cast<std::uint32_t>(std::min<std::uint64_t>(y0, plan.totalRows));
    s.y1 =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(y0 + plan.stripeRows, plan.totalRows));
    s.rebin = plan.count > 1;
    return s;
}

void fillBackground(WorkerPool* pool, std::uint16_t workers, double* data, std::uint64_t count,
                    double value) noexcept {
    if (count == 0) return;
    const std::uint64_t blocks = count / kParallelFillBlock;
    const auto parts = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        std::max<std::uint16_t>(workers, 1), std::max<std::uint64_t>(blocks, 1)));
    if (parts <= 1 || pool == nullptr) {
        fillSamples(data, count, value);
        return;
    }
    (void)parallelForEven(WorkerGroup{pool, parts}, parts,
                          [=](std::uint32_t, std::uint32_t first, std::uint32_t end) noexcept {
                              const std::uint64_t a = count * first / parts;
                              const std::uint64_t b = count * end / parts;
                              fillSamples(data + a, b - a, value);
                          });
}

DispatchResult dispatchRaster(const RasterDispatch& d) noexcept {
    const bool global = d.global != nullptr;
    const TileBinning empty;
    const TileBinning& binning = d.binning != nullptr ? *d.binning : empty;
    const std::uint32_t tiles = binning.tileCount;
    if (global && tiles == 0) return {};
    const std::uint32_t m =
        tiles == 0
            ? 1
            : std::min<std::uint32_t>({std::max<std::uint32_t>(d.workers, 1), tiles, 65535u});

    // A frame the tiles were to fill is filled whole when they cannot run.
    auto failEarly = [&d](ErrorCode code) noexcept {
        if (d.fillFrame && d.frameBuffer != nullptr)
            fillBackground(d.pool, d.workers, d.frameBuffer->as<double>(), d.frameBuffer->count,
                           d.params.options.backgroundValue);
        return DispatchResult{0, code};
    };
    RasterWorkspace& ws = *d.workspace;
    if (ws.prepare(m) != ErrorCode::Ok) return failEarly(ErrorCode::OutOfMemory);
    FrameFill fill;
    if (d.fillFrame && !global && tiles != 0) {
        const NdArray& f = *d.frameBuffer;
        fill.frame = &f;
        fill.value = d.params.options.backgroundValue;
        fill.T = std::max<std::uint32_t>(d.params.tileSize, 1);
        fill.height = f.shape[1];
        fill.width = f.shape[2];
        fill.tilesX = (fill.width + fill.T - 1) / fill.T;
        fill.cells = std::uint64_t{fill.tilesX} * ((fill.height + fill.T - 1) / fill.T);
        fill.tiles = binning.tiles;
        fill.count = tiles;
        try {
            ws.tileFilled.assign(tiles, 0);
        } catch (...) {
            return failEarly(ErrorCode::OutOfMemory);
        }
        fill.done = ws.tileFilled.data();
    }
    RasterWorkerSlot* slots = ws.slots();
    for (std::uint32_t i = 0; i < m; ++i) {
        const Result<TileBuffer> scratch =
            allocTileScratch(*slots[i].arena, d.channels, d.tileSide);
        if (!scratch) return failEarly(scratch.code);
        slots[i].tile = scratch.value;
    }
    if (tiles == 0) return {};

    const StatsLevel level = d.level;
    TileTarget target;
    target.frameBuffer = d.frameBuffer;
    target.channels = d.channels;
    target.global = d.global;
    auto task = [&d, &binning, &fill, &target, slots, global, level](
                    std::uint32_t worker, std::uint32_t first,
                    std::uint32_t end) noexcept -> ErrorCode {
        RasterWorkerSlot& slot = slots[worker];
        RasterStatsSink sink;
        if (level == StatsLevel::Full) {
            sink.counters = d.stats;
            sink.frameStats = d.stats;
        } else if (level == StatsLevel::Summary) {
            sink.counters = &slot.stats;
        }
        for (std::uint32_t t = first; t < end; ++t) {
            // The instance works on the task's own copies.
            const TileRecord tile = binning.tiles[t];
            const RasterParams params = d.params;
            if (fill.frame != nullptr) fill.forTile(t);
            const ErrorCode code =
                d.instance(params, &sink, tile, binning.entries, d.meshes, d.meshAux, d.meshCount,
                           slot.tile, target, d.tileSide);
            if (code != ErrorCode::Ok) return code;
            if (global) ++slot.tilesDone;
        }
        return ErrorCode::Ok;
    };
    const ErrorCode code =
        parallelForGuided(WorkerGroup{d.pool, m}, m, tiles, rasterChunkSize(tiles, m), task);
    if (code != ErrorCode::Ok) {
        // The cells of the tiles that never ran still get the background.
        if (fill.frame != nullptr) {
            for (std::uint32_t t = 0; t < tiles; ++t)
                if (fill.done[t] == 0) fill.forTile(t);
        }
        return {0, code};
    }

    DispatchResult result;
    for (std::uint32_t i = 0; i < m; ++i) {
        if (level == StatsLevel::Summary && d.stats != nullptr)
            d.stats->addCounters(slots[i].stats);
        if (global && slots[i].tilesDone != 0) ++result.workersUsed;
    }
    return result;
}

ErrorCode rasterStage(const JobRunner& runner, JobRecord& job, std::uint16_t workers) noexcept {
    const RenderOptions& o = *job.options;
    const CameraWorkRecord& cam = *job.camera;
    FrameRunInfo& run = job.runInfo;
    const std::uint16_t n = std::max<std::uint16_t>(workers, 1);

    // The frame buffer: a save slot's, the memory output block, or a new array.
    const std::uint64_t t0 = monotonicNs();
    NdArray frame;
    if (job.saveSlot != nullptr) {
        frame = job.saveSlot->frameBuffer;
    } else if (job.directOutput) {
        if (job.output == nullptr) return ErrorCode::NoResult;
        const NdArray& out = *job.output;
        if (out.ndim != 5 || job.cameraIndex >= out.shape[0] || job.frameIndex >= out.shape[1])
            return ErrorCode::InvalidOutputBuff;
        frame = subView(out, {job.cameraIndex, job.frameIndex});
    } else {
        const std::uint64_t count = std::uint64_t{job.fieldCount} * cam.height * cam.width;
        if (count >= kMaxNdArrayElements) return ErrorCode::OutOfMemory;
        if (count == 0) {
            const Result<NdArray> a =
                allocNdArray(runner.workspace->frameArena, {job.fieldCount, cam.height, cam.width});
            if (!a) return a.code;
            frame = a.value;
        } else {
            void* block = runner.workspace->frameBlock.reserve(count * sizeof(double));
            if (block == nullptr) return ErrorCode::OutOfMemory;
            frame = makeContiguousView(block, {job.fieldCount, cam.height, cam.width});
        }
    }
    job.frameBuffer = frame;
    const bool global = o.bufferMode != BufferMode::TileLocal;
    const RasterTileFn instance = runner.hooks->instance(o.reportMode, o.bufferMode);
    const bool implemented = instance != nullptr;
    const std::uint32_t S = std::max<std::uint32_t>(cam.subSample, 1);
    const std::uint16_t halo = jobHaloPx(o, cam);
    const std::uint64_t side = (std::uint64_t{job.geometry.tileSize} + 2u * halo) * S;
    // "tile_local" with tiles: the tiles fill the frame as they render. The
    // global modes: the stripe resolves write every pixel of the frame's
    // rows; rows left unwritten by a failure are filled afterwards.
    const bool fillByTiles =
        !global && implemented && side <= UINT32_MAX && job.geometry.binning.tileCount != 0;
    const bool fillByResolve = global && implemented && side <= UINT32_MAX;
    if (!fillByTiles && !fillByResolve)
        fillBackground(runner.pool, runner.groupWorkers, frame.as<double>(), frame.count,
                       o.backgroundValue);
    run.setupFrameBufferNs = elapsedSince(t0);

    const std::uint64_t t1 = monotonicNs();
    run.rasterWorkersRequested = n;
    run.resolveWorkersRequested = n;
    const StatsLevel level = statsLevelFor(o.reportMode);
    if (!implemented) return ErrorCode::Unimplemented;
    // Full statistics are written straight into the job's record: one worker.
    const std::uint16_t rasterN = level == StatsLevel::Full ? std::uint16_t{1} : n;

    if (side > UINT32_MAX) return ErrorCode::OutOfMemory;
    RasterDispatch d =
        jobDispatch(runner, job, instance, level, rasterN, static_cast<std::uint32_t>(side));
    d.fillFrame = fillByTiles;

    double resolveSum = 0;
    if (!global) {
        const DispatchResult r = dispatchRaster(d);
        if (r.code != ErrorCode::Ok) return r.code;
    } else {
        std::uint32_t resolvedRows = 0;
        const ErrorCode code = rasterGlobal(runner, job, d, n, S, halo, resolveSum, resolvedRows);
        if (code != ErrorCode::Ok) {
            // The rows no resolve wrote get the background, as if the frame
            // had been filled first.
            const std::uint64_t rowCount = frame.ndim == 3 ? frame.shape[1] : 0;
            if (resolvedRows < rowCount) {
                const std::uint64_t rowLength = frame.strides[1];
                for (std::uint32_t c = 0; c < frame.shape[0]; ++c)
                    fillBackground(runner.pool, runner.groupWorkers,
                                   frame.as<double>() + c * std::uint64_t{frame.strides[0]} +
                                       resolvedRows * rowLength,
                                   (rowCount - resolvedRows) * rowLength, o.backgroundValue);
            }
            return code;
        }
    }

    run.rasterLoopNs = elapsedSince(t1);
    if (level != StatsLevel::None) {
        run.camInvertNs = job.stats.camInvertNs;
        run.elemLoopNs = job.stats.elemLoopNs;
        run.scratchResolveNs = global ? resolveSum : job.stats.tileResolveNs;
    } else if (global) {
        run.scratchResolveNs = resolveSum;
    }
    return ErrorCode::Ok;
}

}  // namespace pexal
