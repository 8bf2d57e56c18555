// The raster stage of a render job: instance choice, the frame's background
// where nothing was drawn, the global-buffer planning figures and one raster
// worker at full statistics (the dispatch itself: tests/raster).
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "raster/raster_tile.h"
#include "render_fixture.h"

namespace pexal::test {
namespace {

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
            call.instances = [](StatsLevel, BufferFamily) noexcept { return RasterTileFn{}; };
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
    if (rasterTileFor(StatsLevel::None, BufferFamily::TileLocal) == nullptr)
        EXPECT_EQ(code, ErrorCode::Unimplemented);
    else
        EXPECT_EQ(code, ErrorCode::Ok);
}

// The frame is no longer filled before the tiles render: the tile fills
// ("tile_local") and the stripe resolves (global modes) must leave every
// pixel at the background when the tiles draw nothing, also when a tile of a
// later stripe or row fails and the rest of the frame is never reached.
ErrorCode failLowLocal(const RasterJob&, RasterStatsSink*, const TileRecord& tile,
                       const ElemTileEntry*, const NdArray&, TileBuffer&, std::uint8_t) noexcept {
    return tile.coreY0 >= 8 ? ErrorCode::SingularJac : ErrorCode::Ok;
}
ErrorCode failLowGlobal(const RasterJob&, RasterStatsSink*, const TileRecord& tile,
                        const ElemTileEntry*, TileBuffer&) noexcept {
    return tile.coreSubpxY0 >= 20 ? ErrorCode::SingularJac : ErrorCode::Ok;
}

ErrorCode blankLocal(const RasterJob&, RasterStatsSink*, const TileRecord&, const ElemTileEntry*,
                     const NdArray&, TileBuffer&, std::uint8_t) noexcept {
    return ErrorCode::Ok;
}
ErrorCode blankGlobal(const RasterJob&, RasterStatsSink*, const TileRecord&, const ElemTileEntry*,
                      TileBuffer&) noexcept {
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
                call.instances = [](StatsLevel, BufferFamily) noexcept -> RasterTileFn {
                    return &bothFamilies<&failLowLocal, &failLowGlobal>;
                };
            } else {
                call.instances = [](StatsLevel, BufferFamily) noexcept -> RasterTileFn {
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
// The plate of 4 x 4 cells, two triangles each, spans 40 x 40 pixels over
// the 32 x 24 image (100 pixels per unit): cell edges at pixel columns -4,
// 6, 16, 26, 36 and rows -8, 2, 12, 22, 32. Both triangles of a cell have
// the cell's box, clipped to the image: columns [0, 6), [6, 16), [16, 26),
// [26, 32) and rows [0, 2), [2, 12), [12, 22), [22, 24). Tiles of 8 pixels:
// columns [0, 8), [8, 16), [16, 24), [24, 32), which the boxes' columns
// meet 1 + 2 + 2 + 1 = 6 times. One stripe of all 24 rows: tile rows
// [0, 8), [8, 16), [16, 24), met 1 + 2 + 2 + 1 = 6 times by the boxes' rows,
// so 4 x 3 tiles, all with entries, 2 x 6 x 6 = 72 entries, at most 2 x 2 x
// 2 = 8 in a tile ([0, 8) x [0, 8) holds cells 0 and 1 both ways). Stripes
// of 10 pixels (20 sub-pixel rows): tile rows [0, 8), [8, 10) | [10, 18),
// [18, 20) | [20, 24), met 1 + 3 + 3 + 1 = 8 times, so 4 x 5 tiles, all with
// entries, 2 x 6 x 8 = 96 entries, again at most 8 in a tile.
TEST(RasterStage, GlobalPlanningFigures) {
    TestPlate plate(4, 1);
    struct Row {
        BufferMode buffer;
        std::uint16_t stripe;
        std::uint32_t stripes, finalHeight;
        std::uint32_t tiles, entries;  // of the tile grids, and element-tile entries
    };
    // 32 x 24 pixels with S = 2: 48 sub-pixel rows.
    for (const Row& row : {Row{BufferMode::GlobalSubpxStripe, 20, 3, 8, 4 * 5, 96},
                           Row{BufferMode::GlobalSubpxStripe, 64, 1, 48, 4 * 3, 72},
                           Row{BufferMode::GlobalSubpxFull, 20, 0, 0, 4 * 3, 72}}) {
        SCOPED_TRACE("buffer mode " + std::to_string(int(row.buffer)) + ", stripe " +
                     std::to_string(row.stripe));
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
        }
        EXPECT_EQ(g.tileGridTiles, row.tiles);
        EXPECT_EQ(g.activeTiles, row.tiles);  // the plate covers the image
        EXPECT_EQ(g.overlapRefs, row.entries);
        EXPECT_EQ(g.maxRefsPerTile, 8u);
        EXPECT_EQ(run.rasterWorkersRequested, 3u);
        EXPECT_GE(run.resolveWorkersUsed, 1u);
        EXPECT_LE(run.rasterWorkersUsed, 3u);
    }
}

// Full statistics write the job's record without synchronisation: one raster
// worker per job, whatever the options ask for.
std::mutex gThreadsMutex;
std::set<std::thread::id>* gThreads = nullptr;
ErrorCode threadRecordingInstance(const RasterJob& job, RasterStatsSink* stats,
                                  const TileRecord& tile, const ElemTileEntry* entries,
                                  const NdArray& frame, TileBuffer& scratch,
                                  std::uint8_t channels) noexcept {
    {
        std::lock_guard<std::mutex> lock(gThreadsMutex);
        gThreads->insert(std::this_thread::get_id());
    }
    // The full level writes the job's record: counters and maps both.
    EXPECT_NE(stats->frameStats, nullptr);
    EXPECT_EQ(static_cast<RasterCounters*>(stats->frameStats), stats->counters);
    return stubLocalInstance(job, stats, tile, entries, frame, scratch, channels);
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
    call.instances = [](StatsLevel, BufferFamily) noexcept -> RasterTileFn {
        return &bothFamilies<&threadRecordingInstance, nullptr>;
    };
    TestGroups groups(1, 8);
    EXPECT_EQ(call.run(groups.groups), ErrorCode::Ok);
    EXPECT_EQ(threads.size(), 1u);
    gThreads = nullptr;
}

}  // namespace
}  // namespace pexal::test
