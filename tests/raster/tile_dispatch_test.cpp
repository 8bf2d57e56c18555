// The raster dispatch of a job's tiles over worker slots (chunks, first
// error, the statistics wiring of each level, workers used, worker times) and
// the tile-local family's frame fill tile by tile.
#include "raster/tile_dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/worker_pool.h"
#include "raster/raster_tile.h"
#include "raster/stats_wiring.h"

namespace pexal {
namespace {

using rasterize::DispatchResult;
using rasterize::dispatchTiles;
using rasterize::rasterChunkSize;

TEST(RasterDispatch, ChunkSizes) {
    EXPECT_EQ(rasterChunkSize(3844, 15), 4u);
    EXPECT_EQ(rasterChunkSize(640, 1), 10u);
    EXPECT_EQ(rasterChunkSize(100, 4), 1u);
    EXPECT_EQ(rasterChunkSize(1, 1), 1u);
    EXPECT_EQ(rasterChunkSize(0, 3), 1u);
}

// What the recording instance saw.
struct TileLog {
    std::mutex mutex;
    std::vector<std::uint32_t> tiles;  // TileRecord::first, used as the tile's id
    std::set<const TileBuffer*> scratches;
    std::set<std::thread::id> threads;
    std::vector<std::pair<std::int32_t, std::int32_t>> origins;
    std::vector<RasterStatsSink> sinks;
    std::uint32_t failAt = UINT32_MAX;
};
TileLog* gLog = nullptr;

// Records the tile; counts into the sink's counters where there are any. A
// global tile is placed as the library's global instances place it.
ErrorCode recordingInstance(const RasterJob&, RasterStatsSink* stats, const TileRecord& tile,
                            const ElemTileEntry*, TileBuffer& scratch,
                            const TileTarget& target) noexcept {
    if (target.global != nullptr) placeGlobalTile(scratch, *target.global, tile);
    {
        std::lock_guard<std::mutex> lock(gLog->mutex);
        gLog->tiles.push_back(tile.first);
        gLog->scratches.insert(&scratch);
        gLog->threads.insert(std::this_thread::get_id());
        gLog->origins.emplace_back(scratch.tileOriginX, scratch.tileOriginY);
        gLog->sinks.push_back(*stats);
    }
    if (tile.first == gLog->failAt) return ErrorCode::SingularJac;
    if (stats->counters != nullptr) {
        stats->counters->shadedSubpx += 1;
        stats->counters->solverCalls += tile.count;
        stats->counters->maxEntriesPerTile =
            std::max(stats->counters->maxEntriesPerTile, tile.count);
    }
    return ErrorCode::Ok;
}

struct DispatchFixture {
    std::vector<TileRecord> tiles;
    std::vector<ElemTileEntry> entries{ElemTileEntry{}};
    TileBinning binning;
    WorkerPool pool;
    RasterWorkspace workspace;
    FrameStats stats;
    FrameRunInfo run;
    CameraWorkRecord camera;
    TileLog log;

    DispatchFixture(std::uint32_t tileCount, std::uint32_t poolThreads) : pool(poolThreads) {
        for (std::uint32_t t = 0; t < tileCount; ++t) {
            TileRecord r;
            r.first = t;
            r.count = 1 + t % 5;
            r.renderedSubpxX0 = static_cast<std::int32_t>(10 * t);
            r.renderedSubpxY0 = -static_cast<std::int32_t>(t);
            tiles.push_back(r);
        }
        bind();
        camera.subSample = 1;
        gLog = &log;
    }
    ~DispatchFixture() {
        workspace.release();
        gLog = nullptr;
    }
    void bind() {
        binning.tiles = tiles.data();
        binning.tileCount = static_cast<std::uint32_t>(tiles.size());
        binning.entries = entries.data();
        binning.entryCount = 1;
        binning.present = 1;
    }

    // A job whose tile scratch has side 8 (T = 8, S = 1, no halo).
    RasterJob job(StatsLevel level, std::uint16_t workers) {
        RasterJob j;
        j.camera = &camera;
        j.tileSize = 8;
        j.binning = &binning;
        j.level = level;
        j.stats = &stats;
        j.run = &run;
        j.instance = &recordingInstance;
        j.pool = &pool;
        j.groupWorkers = workers;
        j.workers = workers;
        j.workspace = &workspace;
        return j;
    }
};

TEST(RasterDispatch, EveryTileOnceOnAtMostOneSlotPerWorker) {
    for (std::uint32_t tiles : {1u, 5u, 37u}) {
        for (std::uint16_t n : {1, 3, 8}) {
            DispatchFixture f(tiles, 7);
            const DispatchResult r =
                dispatchTiles(f.job(StatsLevel::Summary, n), f.binning, TileTarget{}, nullptr);
            ASSERT_EQ(r.code, ErrorCode::Ok);
            std::multiset<std::uint32_t> seen(f.log.tiles.begin(), f.log.tiles.end());
            std::multiset<std::uint32_t> all;
            for (std::uint32_t t = 0; t < tiles; ++t) all.insert(t);
            EXPECT_EQ(seen, all);
            EXPECT_LE(f.log.scratches.size(), std::min<std::size_t>(n, tiles));
            // The workers' blocks are summed into the job's statistics.
            EXPECT_EQ(f.stats.shadedSubpx, tiles);
            std::uint64_t entries = 0;
            std::uint32_t largest = 0;
            for (const TileRecord& t : f.tiles) {
                entries += t.count;
                largest = std::max(largest, t.count);
            }
            EXPECT_EQ(f.stats.solverCalls, entries);
            EXPECT_EQ(f.stats.maxEntriesPerTile, largest);
        }
    }
}

// Each level's instances get the sink its wiring names: none, the worker's
// own block (merged into the job's statistics afterwards), or the job's
// statistics themselves from a single worker, whatever the job asks for.
TEST(RasterDispatch, EachLevelGetsTheSinkItsWiringNames) {
    for (StatsLevel level : {StatsLevel::None, StatsLevel::Summary, StatsLevel::Full}) {
        SCOPED_TRACE(static_cast<int>(level));
        const StatsWiring w = statsWiring(level);
        DispatchFixture f(40, 7);
        const DispatchResult r = dispatchTiles(f.job(level, 6), f.binning, TileTarget{}, nullptr);
        ASSERT_EQ(r.code, ErrorCode::Ok);
        ASSERT_EQ(f.log.sinks.size(), 40u);
        for (const RasterStatsSink& s : f.log.sinks) {
            switch (w.sink) {
                case StatsSinkAt::Nowhere:
                    EXPECT_EQ(s.counters, nullptr);
                    EXPECT_EQ(s.frameStats, nullptr);
                    break;
                case StatsSinkAt::WorkerBlock:
                    EXPECT_NE(s.counters, static_cast<RasterCounters*>(&f.stats));
                    EXPECT_EQ(s.frameStats, nullptr);
                    break;
                case StatsSinkAt::JobStats:
                    EXPECT_EQ(s.counters, static_cast<RasterCounters*>(&f.stats));
                    EXPECT_EQ(s.frameStats, &f.stats);
                    break;
            }
        }
        if (w.singleWriter) EXPECT_EQ(f.log.scratches.size(), 1u);
        EXPECT_EQ(f.stats.shadedSubpx, w.sink == StatsSinkAt::Nowhere ? 0u : 40u);
    }
    // Only full statistics write the job's record without synchronisation.
    EXPECT_FALSE(statsWiring(StatsLevel::None).singleWriter);
    EXPECT_FALSE(statsWiring(StatsLevel::Summary).singleWriter);
    EXPECT_TRUE(statsWiring(StatsLevel::Full).singleWriter);
    EXPECT_TRUE(statsWiring(StatsLevel::Summary).mergesWorkerBlocks);
}

// One worker, chunks of one tile (100 / 64): no tile after the failing one
// is rendered, and the statistics stay as they were.
TEST(RasterDispatch, FirstTileErrorStopsTheDispatch) {
    DispatchFixture f(100, 0);
    f.log.failAt = 1;
    f.stats.shadedSubpx = 42;
    const DispatchResult r =
        dispatchTiles(f.job(StatsLevel::Summary, 1), f.binning, TileTarget{}, nullptr);
    EXPECT_EQ(r.code, ErrorCode::SingularJac);
    EXPECT_EQ(f.log.tiles, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(f.stats.shadedSubpx, 42u);
}

// The workers' busy time, idle tail and start lag: one worker has no tail,
// every figure lies within the dispatch's own wall time (a tail or lag
// measured from a stale slot, or a sum over workers that never ran, would
// not), and a dispatch without tiles reports none.
TEST(RasterDispatch, WorkerTimes) {
    struct Case {
        std::uint32_t tiles;
        std::uint16_t workers;
    };
    for (const Case c : {Case{1, 1}, Case{40, 1}, Case{40, 4}, Case{3, 8}}) {
        SCOPED_TRACE(testing::Message() << c.tiles << " tiles, " << c.workers << " workers");
        DispatchFixture f(c.tiles, 3);
        // A slot left from an earlier dispatch must not count.
        ASSERT_EQ(
            dispatchTiles(f.job(StatsLevel::None, c.workers), f.binning, TileTarget{}, nullptr)
                .code,
            ErrorCode::Ok);
        const std::uint64_t t0 = monotonicNs();
        const DispatchResult r =
            dispatchTiles(f.job(StatsLevel::None, c.workers), f.binning, TileTarget{}, nullptr);
        const auto wall = static_cast<double>(monotonicNs() - t0);
        ASSERT_EQ(r.code, ErrorCode::Ok);
        EXPECT_GT(r.times.busyNs, 0.0);
        EXPECT_LE(r.times.busyNs, wall * std::min<std::uint32_t>(c.workers, c.tiles));
        EXPECT_LE(r.times.cpuNs, r.times.busyNs + 20e6 * c.workers);  // clock resolution
        EXPECT_GE(r.times.idleTailNs, 0.0);
        EXPECT_LE(r.times.idleTailNs, wall);
        EXPECT_GE(r.times.startLagNs, 0.0);
        EXPECT_LE(r.times.startLagNs, wall);
        if (c.workers == 1) EXPECT_EQ(r.times.idleTailNs, 0.0);
    }
    DispatchFixture none(0, 2);
    const DispatchResult r =
        dispatchTiles(none.job(StatsLevel::None, 4), none.binning, TileTarget{}, nullptr);
    EXPECT_EQ(r.times.busyNs, 0.0);
    EXPECT_EQ(r.times.cpuNs, 0.0);
    EXPECT_EQ(r.times.idleTailNs, 0.0);
    EXPECT_EQ(r.times.startLagNs, 0.0);
}

// Tile-local without tiles: one worker's scratch is set up and no tile runs.
// Global without tiles: no worker at all.
TEST(RasterDispatch, NoTiles) {
    DispatchFixture f(0, 2);
    const DispatchResult local =
        dispatchTiles(f.job(StatsLevel::None, 4), f.binning, TileTarget{}, nullptr);
    EXPECT_EQ(local.code, ErrorCode::Ok);
    EXPECT_NE(f.workspace.slots(), nullptr);
    EXPECT_EQ(f.workspace.slots()[0].tile.width, 8u);
    GlobalSubpxBuffer buffer;
    TileTarget target;
    target.global = &buffer;
    const DispatchResult global =
        dispatchTiles(f.job(StatsLevel::None, 4), f.binning, target, nullptr);
    EXPECT_EQ(global.code, ErrorCode::Ok);
    EXPECT_EQ(global.workersUsed, 0u);
    EXPECT_TRUE(f.log.tiles.empty());
}

// Global members point each worker's scratch at the global buffer and set the
// tile's origin before every tile; workers that rendered a tile are counted.
TEST(RasterDispatch, GlobalWorkersGetTheBufferAndTileOrigins) {
    DispatchFixture f(6, 0);  // a pool without threads: the calling thread runs every chunk
    Result<GlobalSubpxBuffer> b = allocGlobalSubpxBuffer(0.0, 1, 16, 8, 2, 2);
    ASSERT_TRUE(b.ok());
    TileTarget target;
    target.global = &b.value;
    const DispatchResult r = dispatchTiles(f.job(StatsLevel::None, 3), f.binning, target, nullptr);
    EXPECT_EQ(r.code, ErrorCode::Ok);
    EXPECT_GE(r.workersUsed, 1u);
    EXPECT_LE(r.workersUsed, 3u);
    ASSERT_EQ(f.log.tiles.size(), 6u);
    for (std::size_t i = 0; i < f.log.tiles.size(); ++i) {
        const TileRecord& t = f.tiles[f.log.tiles[i]];
        EXPECT_EQ(f.log.origins[i], std::make_pair(t.renderedSubpxX0, t.renderedSubpxY0));
    }
    for (const TileBuffer* s : f.log.scratches) {
        EXPECT_EQ(s->values.data, b.value.planes.data);
        EXPECT_EQ(s->globalRowStride, b.value.rowStride);
        EXPECT_EQ(s->bufferOriginX, -2);
        EXPECT_EQ(s->bufferOriginY, -2);
    }
    freeGlobalSubpxBuffer(b.value);
}

// "tile_local": the frame starts as garbage, the tiles occupy some cells of a
// 4 x 3 grid of 4-pixel cells over a 13 x 10 frame (the last column and row
// of cells cut short). Each rendered tile marks its core; every other pixel
// must hold the background afterwards, also when a tile fails and later
// tiles never run.
ErrorCode markingInstance(const RasterJob&, RasterStatsSink*, const TileRecord& tile,
                          const ElemTileEntry*, TileBuffer&, const TileTarget& target) noexcept {
    {
        std::lock_guard<std::mutex> lock(gLog->mutex);
        gLog->tiles.push_back(tile.first);
    }
    if (tile.first == gLog->failAt) return ErrorCode::SingularJac;
    const NdArray& frame = *target.frameBuffer;
    for (std::uint32_t c = 0; c < frame.shape[0]; ++c)
        for (std::uint32_t y = tile.coreY0; y < tile.coreY1; ++y)
            for (std::uint32_t x = tile.coreX0; x < tile.coreX1; ++x)
                frame.as<double>()[c * frame.strides[0] + y * frame.strides[1] + x] =
                    100.0 + tile.first;
    return ErrorCode::Ok;
}

TEST(TileLocalJob, TilesFillTheFrameWithTheBackground) {
    constexpr std::uint32_t W = 13, H = 10, T = 4, kTilesX = 4;
    constexpr double kBackground = 0.5;
    struct Case {
        std::vector<std::uint32_t> cells;  // binned cells, row-major
        std::uint16_t workers;
        std::uint32_t failAt;  // tile index, or UINT32_MAX
    };
    const Case cases[] = {
        {{5, 6}, 3, UINT32_MAX},  // empty cells before, between, after
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 8, UINT32_MAX},  // every cell
        {{11}, 2, UINT32_MAX},                                    // only the cut corner cell
        {{0}, 1, UINT32_MAX},
        {{1, 3, 4, 7, 9}, 1, 2},  // one worker: tiles 3 and 4 never run
        {{1, 3, 4, 7, 9}, 4, 0},
        {{}, 3, UINT32_MAX},  // no tiles: the frame is filled whole up front
    };
    for (const Case& c : cases) {
        DispatchFixture f(0, 5);
        for (std::uint32_t i = 0; i < c.cells.size(); ++i) {
            const std::uint32_t cx = c.cells[i] % kTilesX, cy = c.cells[i] / kTilesX;
            TileRecord r;
            r.first = i;
            r.count = 1;
            r.coreX0 = static_cast<std::uint16_t>(cx * T);
            r.coreY0 = static_cast<std::uint16_t>(cy * T);
            r.coreX1 = static_cast<std::uint16_t>(std::min((cx + 1) * T, W));
            r.coreY1 = static_cast<std::uint16_t>(std::min((cy + 1) * T, H));
            f.tiles.push_back(r);
        }
        f.bind();
        f.log.failAt = c.failAt;
        std::vector<double> pixels(2 * H * W, -7.0);
        RasterJob job = f.job(StatsLevel::None, c.workers);
        job.frame = makeContiguousView(pixels.data(), {2, H, W});
        job.instance = &markingInstance;
        job.tileSize = T;
        job.options.backgroundValue = kBackground;
        TileLocalJob::setUpFrame(job);
        const ErrorCode code = TileLocalJob::draw(job);
        EXPECT_EQ(code, c.failAt == UINT32_MAX ? ErrorCode::Ok : ErrorCode::SingularJac);
        const std::set<std::uint32_t> ran(f.log.tiles.begin(), f.log.tiles.end());
        for (std::uint32_t p = 0; p < 2; ++p) {
            for (std::uint32_t y = 0; y < H; ++y) {
                for (std::uint32_t x = 0; x < W; ++x) {
                    const std::uint32_t cell = (y / T) * kTilesX + x / T;
                    double expect = kBackground;
                    for (std::uint32_t i = 0; i < c.cells.size(); ++i)
                        if (c.cells[i] == cell && i != c.failAt && ran.count(i)) expect = 100.0 + i;
                    ASSERT_EQ(pixels[(p * H + y) * W + x], expect)
                        << "plane " << p << " pixel " << x << "," << y << " cells "
                        << c.cells.size() << " fail " << c.failAt;
                }
            }
        }
        if (c.workers == 1 && c.failAt != UINT32_MAX) EXPECT_EQ(ran.size(), c.failAt + 1u);
    }
}

// A job the families cannot draw gets the background in every pixel and the
// reason: no instance, or a tile scratch past 32 bits a side.
TEST(RasterJobPolicies, AJobThatCannotBeDrawnLeavesTheBackground) {
    for (BufferFamily family : {BufferFamily::TileLocal, BufferFamily::Global}) {
        for (int why = 0; why < 2; ++why) {
            DispatchFixture f(3, 2);
            std::vector<double> pixels(3 * 4 * 5, -7.0);
            RasterJob job = f.job(StatsLevel::None, 2);
            job.frame = makeContiguousView(pixels.data(), {3, 4, 5});
            job.bufferMode = family == BufferFamily::TileLocal ? BufferMode::TileLocal
                                                               : BufferMode::GlobalSubpxFull;
            job.options.backgroundValue = 0.25;
            if (why == 0) {
                job.instance = nullptr;
            } else {
                f.camera.subSample = 65536;
                job.tileSize = 65535;
            }
            const RasterJobPolicy policy = rasterJobPolicy(family);
            policy.setUpFrame(job);
            EXPECT_EQ(policy.draw(job),
                      why == 0 ? ErrorCode::Unimplemented : ErrorCode::OutOfMemory);
            for (double v : pixels) ASSERT_EQ(v, 0.25);
            EXPECT_TRUE(f.log.tiles.empty());
        }
    }
}

}  // namespace
}  // namespace pexal
