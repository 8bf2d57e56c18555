// The raster stage: stripe plan, dispatch over worker slots (chunks, first
// error, summary sums, workers used), instance choice and the global-buffer
// planning figures.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "render/raster_stage.h"
#include "render_fixture.h"

namespace pexal::test {
namespace {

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
    std::vector<std::pair<std::int32_t, std::int32_t>> origins;
    std::uint32_t failAt = UINT32_MAX;
};
TileLog* gLog = nullptr;

ErrorCode recordTile(RasterStatsSink* stats, const TileRecord& tile, const TileBuffer& scratch) {
    {
        std::lock_guard<std::mutex> lock(gLog->mutex);
        gLog->tiles.push_back(tile.first);
        gLog->scratches.insert(&scratch);
        gLog->origins.emplace_back(scratch.tileOriginX, scratch.tileOriginY);
    }
    if (tile.first == gLog->failAt) return ErrorCode::SingularJac;
    if (stats != nullptr && stats->counters != nullptr) {
        stats->counters->shadedSubpx += 1;
        stats->counters->solverCalls += tile.count;
        stats->counters->maxEntriesPerTile =
            std::max(stats->counters->maxEntriesPerTile, tile.count);
    }
    return ErrorCode::Ok;
}
ErrorCode recordingLocal(const RasterParams&, RasterStatsSink* stats, const TileRecord& tile,
                         const ElemTileEntry*, const PreparedMesh*, const MeshAux*, std::uint32_t,
                         const NdArray&, TileBuffer& scratch, std::uint8_t,
                         std::uint32_t) noexcept {
    return recordTile(stats, tile, scratch);
}
ErrorCode recordingGlobal(const RasterParams&, RasterStatsSink* stats, const TileRecord& tile,
                          const ElemTileEntry*, const PreparedMesh*, const MeshAux*, std::uint32_t,
                          TileBuffer& scratch, std::uint32_t) noexcept {
    return recordTile(stats, tile, scratch);
}

struct DispatchFixture {
    std::vector<TileRecord> tiles;
    std::vector<ElemTileEntry> entries{ElemTileEntry{}};
    TileBinning binning;
    WorkerPool pool;
    RasterWorkspace workspace;
    FrameStats stats;
    CameraWorkRecord camera;
    NdArray frame;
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
        binning.tiles = tiles.data();
        binning.tileCount = tileCount;
        binning.entries = entries.data();
        binning.entryCount = 1;
        binning.present = 1;
        gLog = &log;
    }
    ~DispatchFixture() {
        workspace.release();
        gLog = nullptr;
    }

    RasterDispatch dispatch(StatsLevel level, std::uint16_t workers, GlobalSubpxBuffer* global) {
        RasterDispatch d;
        d.pool = &pool;
        d.workspace = &workspace;
        d.instance = &bothFamilies<&recordingLocal, &recordingGlobal>;
        d.level = level;
        d.params.camera = &camera;
        d.stats = &stats;
        d.workers = workers;
        d.binning = &binning;
        d.frameBuffer = &frame;
        d.global = global;
        d.tileSide = 8;
        d.channels = 1;
        return d;
    }
};

TEST(RasterDispatch, EveryTileOnceOnAtMostOneSlotPerWorker) {
    for (std::uint32_t tiles : {1u, 5u, 37u}) {
        for (std::uint16_t n : {1, 3, 8}) {
            DispatchFixture f(tiles, 7);
            const DispatchResult r = dispatchRaster(f.dispatch(StatsLevel::Summary, n, nullptr));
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

// One worker, chunks of one tile (100 / 64): no tile after the failing one
// is rendered, and the statistics stay as they were.
TEST(RasterDispatch, FirstTileErrorStopsTheDispatch) {
    DispatchFixture f(100, 0);
    f.log.failAt = 1;
    f.stats.shadedSubpx = 42;
    const DispatchResult r = dispatchRaster(f.dispatch(StatsLevel::Summary, 1, nullptr));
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
        ASSERT_EQ(dispatchRaster(f.dispatch(StatsLevel::None, c.workers, nullptr)).code,
                  ErrorCode::Ok);
        const std::uint64_t t0 = monotonicNs();
        const DispatchResult r = dispatchRaster(f.dispatch(StatsLevel::None, c.workers, nullptr));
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
    const DispatchResult r = dispatchRaster(none.dispatch(StatsLevel::None, 4, nullptr));
    EXPECT_EQ(r.times.busyNs, 0.0);
    EXPECT_EQ(r.times.cpuNs, 0.0);
    EXPECT_EQ(r.times.idleTailNs, 0.0);
    EXPECT_EQ(r.times.startLagNs, 0.0);
}

// Tile-local without tiles: one worker's scratch is set up and no tile runs.
// Global without tiles: no worker at all.
TEST(RasterDispatch, NoTiles) {
    DispatchFixture f(0, 2);
    const DispatchResult local = dispatchRaster(f.dispatch(StatsLevel::None, 4, nullptr));
    EXPECT_EQ(local.code, ErrorCode::Ok);
    EXPECT_NE(f.workspace.slots(), nullptr);
    EXPECT_EQ(f.workspace.slots()[0].tile.width, 8u);
    GlobalSubpxBuffer buffer;
    const DispatchResult global = dispatchRaster(f.dispatch(StatsLevel::None, 4, &buffer));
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
    const DispatchResult r = dispatchRaster(f.dispatch(StatsLevel::None, 3, &b.value));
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

// "tile_local" with fillFrame: the frame starts as garbage, the tiles occupy
// some cells of a 4 x 3 grid of 4-pixel cells over a 13 x 10 frame (the last
// column and row of cells cut short). Each rendered tile marks its core; every
// other pixel must hold the background afterwards, also when a tile fails and
// later tiles never run.
ErrorCode markingLocal(const RasterParams&, RasterStatsSink*, const TileRecord& tile,
                       const ElemTileEntry*, const PreparedMesh*, const MeshAux*, std::uint32_t,
                       const NdArray& frame, TileBuffer&, std::uint8_t, std::uint32_t) noexcept {
    {
        std::lock_guard<std::mutex> lock(gLog->mutex);
        gLog->tiles.push_back(tile.first);
    }
    if (tile.first == gLog->failAt) return ErrorCode::SingularJac;
    for (std::uint32_t c = 0; c < frame.shape[0]; ++c)
        for (std::uint32_t y = tile.coreY0; y < tile.coreY1; ++y)
            for (std::uint32_t x = tile.coreX0; x < tile.coreX1; ++x)
                frame.as<double>()[c * frame.strides[0] + y * frame.strides[1] + x] =
                    100.0 + tile.first;
    return ErrorCode::Ok;
}

TEST(RasterDispatch, TilesFillTheFrameWithTheBackground) {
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
        f.binning.tiles = f.tiles.data();
        f.binning.tileCount = static_cast<std::uint32_t>(f.tiles.size());
        f.log.failAt = c.failAt;
        std::vector<double> pixels(2 * H * W, -7.0);
        f.frame = makeContiguousView(pixels.data(), {2, H, W});
        RasterDispatch d = f.dispatch(StatsLevel::None, c.workers, nullptr);
        d.instance = &bothFamilies<&markingLocal, nullptr>;
        d.params.tileSize = T;
        d.params.options.backgroundValue = kBackground;
        d.channels = 2;
        d.fillFrame = true;
        const DispatchResult r = dispatchRaster(d);
        EXPECT_EQ(r.code, c.failAt == UINT32_MAX ? ErrorCode::Ok : ErrorCode::SingularJac);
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

// A job whose instance is not part of the library fails with "Unimplemented"
// in every buffer mode and statistics level.
TEST(RasterStage, MissingInstanceIsUnimplemented) {
    TestPlate plate(2, 1);
    for (BufferMode buffer :
         {BufferMode::TileLocal, BufferMode::GlobalSubpxFull, BufferMode::GlobalSubpxStripe}) {
        for (ReportMode report : {ReportMode::None, ReportMode::PerFrame}) {
            RenderCall call;
            call.cameras = {testCamera(16, 12)};
            call.meshes = {plate.view};
            call.options.bufferMode = buffer;
            call.options.reportMode = report;
            call.instances = [](ReportMode, BufferMode) noexcept { return RasterTileFn{}; };
            TestGroups groups(1, 2);
            EXPECT_EQ(call.run(groups.groups), ErrorCode::Unimplemented);
        }
    }
    // The library's own selector, until the instances are built.
    RenderCall call;
    call.cameras = {testCamera(16, 12)};
    call.meshes = {plate.view};
    call.instances = nullptr;
    TestGroups groups(1, 1);
    const ErrorCode code = call.run(groups.groups);
    if (selectRasterTile(ReportMode::None, BufferMode::TileLocal) == nullptr)
        EXPECT_EQ(code, ErrorCode::Unimplemented);
    else
        EXPECT_EQ(code, ErrorCode::Ok);
}

// The frame is no longer filled before the tiles render: the tile fills
// ("tile_local") and the stripe resolves (global modes) must leave every
// pixel at the background when the tiles draw nothing, also when a tile of a
// later stripe or row fails and the rest of the frame is never reached.
ErrorCode failLowLocal(const RasterParams&, RasterStatsSink*, const TileRecord& tile,
                       const ElemTileEntry*, const PreparedMesh*, const MeshAux*, std::uint32_t,
                       const NdArray&, TileBuffer&, std::uint8_t, std::uint32_t) noexcept {
    return tile.coreY0 >= 8 ? ErrorCode::SingularJac : ErrorCode::Ok;
}
ErrorCode failLowGlobal(const RasterParams&, RasterStatsSink*, const TileRecord& tile,
                        const ElemTileEntry*, const PreparedMesh*, const MeshAux*, std::uint32_t,
                        TileBuffer&, std::uint32_t) noexcept {
    return tile.coreSubpxY0 >= 20 ? ErrorCode::SingularJac : ErrorCode::Ok;
}

ErrorCode blankLocal(const RasterParams&, RasterStatsSink*, const TileRecord&, const ElemTileEntry*,
                     const PreparedMesh*, const MeshAux*, std::uint32_t, const NdArray&,
                     TileBuffer&, std::uint8_t, std::uint32_t) noexcept {
    return ErrorCode::Ok;
}
ErrorCode blankGlobal(const RasterParams&, RasterStatsSink*, const TileRecord&,
                      const ElemTileEntry*, const PreparedMesh*, const MeshAux*, std::uint32_t,
                      TileBuffer&, std::uint32_t) noexcept {
    return ErrorCode::Ok;
}

TEST(RasterStage, FrameHoldsTheBackgroundWhereNothingWasDrawn) {
    TestPlate plate(4, 1);
    for (const BufferMode buffer :
         {BufferMode::TileLocal, BufferMode::GlobalSubpxFull, BufferMode::GlobalSubpxStripe}) {
        for (const bool fail : {false, true}) {
            RenderCall call;
            call.cameras = {testCamera(32, 24)};
            call.meshes = {plate.view};
            call.options.bufferMode = buffer;
            call.options.backgroundValue = 0.25;
            call.options.tileSizeOverride = {4, true};
            call.options.globalSubpxStripeSizeOverride = {20, true};
            call.options.rasterWorkersPerJob = 3;
            if (fail) {
                call.instances = [](ReportMode, BufferMode) noexcept -> RasterTileFn {
                    return &bothFamilies<&failLowLocal, &failLowGlobal>;
                };
            } else {
                call.instances = [](ReportMode, BufferMode) noexcept -> RasterTileFn {
                    return &bothFamilies<&blankLocal, &blankGlobal>;
                };
            }
            call.useMemoryOutput();
            TestGroups groups(1, 3);
            EXPECT_EQ(call.run(groups.groups), fail ? ErrorCode::SingularJac : ErrorCode::Ok);
            for (std::size_t i = 0; i < call.output.size(); ++i)
                ASSERT_EQ(call.output[i], 0.25) << "pixel " << i << " buffer mode "
                                                << static_cast<int>(buffer) << " fail " << fail;
        }
    }
}

// The planning figures of "global_subpx_stripe" and "global_subpx_full".
TEST(RasterStage, GlobalPlanningFigures) {
    TestPlate plate(4, 1);
    struct Row {
        BufferMode buffer;
        std::uint16_t stripe;
        std::uint32_t stripes, finalHeight;
    };
    // 32 x 24 pixels with S = 2: 48 sub-pixel rows.
    for (const Row& row : {Row{BufferMode::GlobalSubpxStripe, 20, 3, 8},
                           Row{BufferMode::GlobalSubpxStripe, 64, 1, 48},
                           Row{BufferMode::GlobalSubpxFull, 20, 0, 0}}) {
        RenderCall call;
        call.cameras = {testCamera(32, 24)};
        call.meshes = {plate.view};
        call.options.bufferMode = row.buffer;
        call.options.reportMode = ReportMode::PerFrame;
        call.options.globalSubpxStripeSizeOverride = {row.stripe, true};
        call.options.rasterWorkersPerJob = 3;
        call.captures.resize(1);
        TestGroups groups(1, 3);
        ASSERT_EQ(call.run(groups.groups), ErrorCode::Ok);
        const FrameRunInfo& run = call.captures[0].stats.run;
        const GlobalRasterInfo& g = run.globalRaster;
        EXPECT_TRUE(run.usedGlobalBuffer);
        EXPECT_EQ(g.bufferMode, row.buffer);
        EXPECT_EQ(g.coreWidthSubpx, 64u);
        EXPECT_EQ(g.coreHeightSubpx, 48u);
        EXPECT_EQ(g.haloSubpx, 0u);
        EXPECT_EQ(g.tileCoreSubpx, 16u);  // tile 8 pixels
        EXPECT_EQ(g.stripeCount, row.stripes);
        EXPECT_EQ(g.finalStripeHeightSubpx, row.finalHeight);
        if (row.buffer == BufferMode::GlobalSubpxStripe) {
            EXPECT_EQ(g.stripeCoreHeightSubpx, row.stripe);
            EXPECT_EQ(g.stripeBufferWidth, 64u);
            EXPECT_EQ(g.stripeBufferHeight, std::min<std::uint32_t>(row.stripe, 48));
            EXPECT_EQ(g.storedSamples, std::uint64_t{row.stripes} * 64 * g.stripeBufferHeight);
        } else {
            EXPECT_EQ(g.storedSamples, 0u);
            EXPECT_EQ(g.tileGridTiles, 4u * 3u);
        }
        EXPECT_GT(g.activeTiles, 0u);
        EXPECT_GE(g.overlapRefs, g.activeTiles);
        EXPECT_EQ(run.rasterWorkersRequested, 3u);
        EXPECT_GE(run.resolveWorkersUsed, 1u);
        EXPECT_LE(run.rasterWorkersUsed, 3u);
    }
}

// Full statistics write the job's record without synchronisation: one raster
// worker per job, whatever the options ask for.
std::mutex gThreadsMutex;
std::set<std::thread::id>* gThreads = nullptr;
ErrorCode threadRecordingInstance(const RasterParams& params, RasterStatsSink* stats,
                                  const TileRecord& tile, const ElemTileEntry* entries,
                                  const PreparedMesh* meshes, const MeshAux* aux,
                                  std::uint32_t meshCount, const NdArray& frame,
                                  TileBuffer& scratch, std::uint8_t channels,
                                  std::uint32_t W) noexcept {
    {
        std::lock_guard<std::mutex> lock(gThreadsMutex);
        gThreads->insert(std::this_thread::get_id());
    }
    // The full level writes the job's record: counters and maps both.
    EXPECT_NE(stats->frameStats, nullptr);
    EXPECT_EQ(static_cast<FrameStatsHead*>(stats->frameStats), stats->counters);
    return stubLocalInstance(params, stats, tile, entries, meshes, aux, meshCount, frame, scratch,
                             channels, W);
}

TEST(RasterStage, FullStatisticsUseOneRasterWorker) {
    TestPlate plate(8, 1);
    std::set<std::thread::id> threads;
    gThreads = &threads;
    RenderCall call;
    call.cameras = {testCamera(64, 48)};
    call.meshes = {plate.view};
    call.options.reportMode = ReportMode::Full;
    call.options.rasterWorkersPerJob = 8;
    call.options.tileSizeMax = 4;
    static const ImageSaveOptions kStatsFormats[2] = {{}, {}};
    call.options.fullStatsFormats = kStatsFormats;
    call.options.fullStatsFormatsCount = 2;
    call.instances = [](ReportMode, BufferMode) noexcept -> RasterTileFn {
        return &bothFamilies<&threadRecordingInstance, nullptr>;
    };
    TestGroups groups(1, 8);
    EXPECT_EQ(call.run(groups.groups), ErrorCode::Ok);
    EXPECT_EQ(threads.size(), 1u);
    gThreads = nullptr;
}

}  // namespace
}  // namespace pexal::test
