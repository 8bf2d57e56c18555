#include "render/raster_stage.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

#include "geometry/binning.h"
#include "platform/clock.h"
#include "platform/parallel_for.h"
#include "raster/global_resolve.h"

namespace pexal {
namespace {

// Blocks smaller than this are filled by the calling thread alone.
constexpr std::uint64_t kParallelFillBlock = std::uint64_t{1} << 16;

double elapsedSince(std::uint64_t t) noexcept {
    return static_cast<double>(monotonicNs() - t);
}

// The common inputs of the dispatches of one job.
RasterDispatch jobDispatch(const RasterStageJob& job, const NdArray& frame, StatsLevel level,
                           std::uint16_t workers, std::uint32_t tileSide) noexcept {
    const GeometryJob& g = *job.geometry;
    RasterDispatch d;
    d.pool = job.pool;
    d.workspace = job.workspace;
    d.instance = job.instance;
    d.level = level;
    d.params.options = *job.options;
    d.params.camera = job.camera;
    d.params.frameIndex = job.frameIndex;
    d.params.tileSize = g.tileSize;
    d.stats = job.stats;
    d.workers = workers;
    d.binning = &g.binning;
    d.meshes = g.preparedMeshes;
    d.meshCount = g.meshResultCount;
    d.meshAux = g.meshAux;
    d.frameBuffer = &frame;
    d.tileSide = tileSide;
    d.channels = static_cast<std::uint8_t>(frame.shape[0]);
    d.measureCpu = job.measureCpu;
    return d;
}

// The busy time, idle tail and start lag of the workers that ran a chunk.
DispatchTimes dispatchTimes(const RasterWorkerSlot* slots, std::uint32_t m,
                            std::uint64_t dispatchStart) noexcept {
    DispatchTimes times;
    std::uint64_t firstOut = std::numeric_limits<std::uint64_t>::max(), lastOut = 0;
    std::uint64_t lastIn = dispatchStart;
    for (std::uint32_t i = 0; i < m; ++i) {
        const RasterWorkerSlot& s = slots[i];
        if (s.firstStartNs == 0) continue;
        times.busyNs += static_cast<double>(s.busyNs);
        times.cpuNs += static_cast<double>(s.cpuNs);
        firstOut = std::min(firstOut, s.lastEndNs);
        lastOut = std::max(lastOut, s.lastEndNs);
        lastIn = std::max(lastIn, s.firstStartNs);
    }
    if (lastOut == 0) return times;
    times.idleTailNs = static_cast<double>(lastOut - firstOut);
    times.startLagNs = static_cast<double>(lastIn - dispatchStart);
    return times;
}

void addDispatchTimes(FrameRunInfo& run, const DispatchTimes& t) noexcept {
    run.rasterBusyNs += t.busyNs;
    run.rasterCpuNs += t.cpuNs;
    run.rasterIdleTailNs += t.idleTailNs;
    run.rasterStartLagNs += t.startLagNs;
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

// The raster stage's side of the global family: the job's binning, or the
// stripes' own (from the geometry stage, or binned here stripe by stripe
// when it has none), and the dispatch over the group's workers.
class StageTileSource final : public GlobalTileSource {
  public:
    StageTileSource(const RasterStageJob& job, const RasterDispatch& d, std::uint16_t binWorkers,
                    std::uint32_t S, std::uint16_t halo, FrameRunInfo& run) noexcept
        : geometry_(*job.geometry),
          camera_(*job.camera),
          run_(run),
          d_(d),
          binWorkers_{job.pool, binWorkers},
          S_(S),
          halo_(halo) {}
    StageTileSource(const StageTileSource&) = delete;
    StageTileSource& operator=(const StageTileSource&) = delete;

    Result<const TileBinning*> binning(std::uint32_t index, const Stripe& st) noexcept override {
        binned_.reset();  // the last stripe's, before the next one is binned
        const GeometryJob& g = geometry_;
        if (!st.rebin) return &g.binning;
        if (g.stripesBinned && g.stripeStorage != nullptr) {
            current_ = g.stripeStorage->stripe(index);
            return &current_;
        }
        Result<HeapTileBinning> r = binElementsToTilesHeap(
            g.tileSize, S_, camera_.width, camera_.height, st.y0 / S_, st.y1 / S_, halo_,
            g.elementBounds, g.meshResultCount, binWorkers_);
        if (!r) return r.code;
        binned_ = std::move(r.value);
        return &binned_.view();
    }

    ErrorCode draw(const TileBinning& binning, const GlobalSubpxBuffer& buffer,
                   std::uint32_t& workersUsed) noexcept override {
        d_.binning = &binning;
        d_.global = &buffer;
        const DispatchResult r = dispatchRaster(d_);
        workersUsed = r.workersUsed;
        addDispatchTimes(run_, r.times);
        return r.code;
    }

  private:
    const GeometryJob& geometry_;
    const CameraWorkRecord& camera_;
    FrameRunInfo& run_;
    RasterDispatch d_;
    WorkerGroup binWorkers_;
    std::uint32_t S_;
    std::uint16_t halo_;
    TileBinning current_;     // a view of the geometry stage's stripe storage
    HeapTileBinning binned_;  // a stripe binned here
};

}  // namespace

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
        return DispatchResult{0, code, {}};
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
        const bool cpu = d.measureCpu;
        const std::uint64_t cpuStart = cpu ? threadCpuNs() : 0;
        const std::uint64_t start = monotonicNs();
        if (slot.firstStartNs == 0) slot.firstStartNs = start;
        ErrorCode code = ErrorCode::Ok;
        for (std::uint32_t t = first; t < end; ++t) {
            // The instance works on the task's own copies.
            const TileRecord tile = binning.tiles[t];
            const RasterParams params = d.params;
            if (fill.frame != nullptr) fill.forTile(t);
            code = d.instance(params, &sink, tile, binning.entries, d.meshes, d.meshAux,
                              d.meshCount, slot.tile, target, d.tileSide);
            if (code != ErrorCode::Ok) break;
            if (global) ++slot.tilesDone;
        }
        const std::uint64_t stop = monotonicNs();
        slot.lastEndNs = stop;
        slot.busyNs += stop - start;
        if (cpu) slot.cpuNs += threadCpuNs() - cpuStart;
        return code;
    };
    const std::uint64_t dispatchStart = monotonicNs();
    const ErrorCode code =
        parallelForStealing(WorkerGroup{d.pool, m}, m, tiles, rasterChunkSize(tiles, m), task);
    if (code != ErrorCode::Ok) {
        // The cells of the tiles that never ran still get the background.
        if (fill.frame != nullptr) {
            for (std::uint32_t t = 0; t < tiles; ++t)
                if (fill.done[t] == 0) fill.forTile(t);
        }
        return {0, code, {}};
    }

    DispatchResult result;
    for (std::uint32_t i = 0; i < m; ++i) {
        if (level == StatsLevel::Summary && d.stats != nullptr)
            d.stats->addCounters(slots[i].stats);
        if (global && slots[i].tilesDone != 0) ++result.workersUsed;
    }
    result.times = dispatchTimes(slots, m, dispatchStart);
    return result;
}

ErrorCode rasterStage(const RasterStageJob& job) noexcept {
    const RenderOptions& o = *job.options;
    const CameraWorkRecord& cam = *job.camera;
    const GeometryJob& geometry = *job.geometry;
    FrameRunInfo& run = *job.run;
    const std::uint16_t n = std::max<std::uint16_t>(job.workers, 1);
    NdArray frame = job.frame;

    const bool global = o.bufferMode != BufferMode::TileLocal;
    const RasterTileFn instance = job.instance;
    const bool implemented = instance != nullptr;
    const std::uint32_t S = std::max<std::uint32_t>(cam.subSample, 1);
    const std::uint16_t halo = geometry.haloPx;
    const std::uint64_t side = (std::uint64_t{geometry.tileSize} + 2u * halo) * S;
    // "tile_local" with tiles: the tiles fill the frame as they render. The
    // global modes: the stripe resolves write every pixel of the frame's
    // rows; rows left unwritten by a failure are filled afterwards.
    const bool fillByTiles =
        !global && implemented && side <= UINT32_MAX && geometry.binning.tileCount != 0;
    const bool fillByResolve = global && implemented && side <= UINT32_MAX;
    if (!fillByTiles && !fillByResolve)
        fillBackground(job.pool, job.groupWorkers, frame.as<double>(), frame.count,
                       o.backgroundValue);
    run.setupFrameBufferNs = elapsedSince(job.setupStartNs);

    const std::uint64_t t1 = monotonicNs();
    run.rasterWorkersRequested = n;
    run.resolveWorkersRequested = n;
    const StatsLevel level = statsLevelFor(o.reportMode);
    if (!implemented) return ErrorCode::Unimplemented;
    // Full statistics are written straight into the job's record: one worker.
    const std::uint16_t rasterN = level == StatsLevel::Full ? std::uint16_t{1} : n;

    if (side > UINT32_MAX) return ErrorCode::OutOfMemory;
    RasterDispatch d = jobDispatch(job, frame, level, rasterN, static_cast<std::uint32_t>(side));
    d.fillFrame = fillByTiles;

    double resolveSum = 0;
    if (!global) {
        const DispatchResult r = dispatchRaster(d);
        if (r.code != ErrorCode::Ok) return r.code;
        addDispatchTimes(run, r.times);
    } else {
        std::uint32_t resolvedRows = 0;
        GlobalJob gj;
        gj.options = &o;
        gj.camera = &cam;
        gj.tileSize = geometry.tileSize;
        gj.S = S;
        gj.halo = halo;
        gj.channels = d.channels;
        gj.frameBuffer = &frame;
        gj.run = &run;
        gj.pool = job.pool;
        gj.workers = n;
        gj.store = &job.workspace->global;
        StageTileSource source(job, d, n, S, halo, run);
        const ErrorCode code = rasterGlobalJob(gj, source, resolveSum, resolvedRows);
        if (code != ErrorCode::Ok) {
            // The rows no resolve wrote get the background, as if the frame
            // had been filled first.
            const std::uint64_t rowCount = frame.ndim == 3 ? frame.shape[1] : 0;
            if (resolvedRows < rowCount) {
                const std::uint64_t rowLength = frame.strides[1];
                for (std::uint32_t c = 0; c < frame.shape[0]; ++c)
                    fillBackground(job.pool, job.groupWorkers,
                                   frame.as<double>() + c * std::uint64_t{frame.strides[0]} +
                                       resolvedRows * rowLength,
                                   (rowCount - resolvedRows) * rowLength, o.backgroundValue);
            }
            return code;
        }
    }

    run.rasterLoopNs = elapsedSince(t1);
    if (level != StatsLevel::None) {
        run.camInvertNs = job.stats->camInvertNs;
        run.elemLoopNs = job.stats->elemLoopNs;
        run.scratchResolveNs = global ? resolveSum : job.stats->tileResolveNs;
    } else if (global) {
        run.scratchResolveNs = resolveSum;
    }
    return ErrorCode::Ok;
}

}  // namespace pexal
