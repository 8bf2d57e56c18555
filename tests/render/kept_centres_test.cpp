// The cameras' kept sample-centre grids change where the tiles take their
// centres from, never what they draw: a lens scene over several frames
// renders to the same bytes with the grids kept and with a budget too small
// for any, in every buffer mode, centre map mode and thread count, with a
// halo whose ring of centres cannot all be inverted, and with a lens whose
// tiles fail (the same error either way). A frame whose tiles copy their
// centres from the grid reports those copies as its "Cam Invert Time".
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "camera/camera_fixtures.h"
#include "camera/sample_grid.h"
#include "platform/clock.h"
#include "raster/raster_tile.h"
#include "render_fixture.h"

namespace pexal::test {
namespace {

// Tiles drawn for a job that had a kept grid, over the library's own
// instances without statistics; the cameras are told apart by their width
// (32 pixels or other).
std::atomic<std::uint64_t> gTilesWithGrid[2];

template <BufferFamily F>
ErrorCode countingInstance(const RasterJob& job, RasterStatsSink* stats, const TileRecord& tile,
                           const ElemTileEntry* entries, TileBuffer& tb,
                           const TileTarget& target) noexcept {
    if (job.sampleGrid != nullptr)
        gTilesWithGrid[job.camera->width == 32 ? 0 : 1].fetch_add(1, std::memory_order_relaxed);
    return rasterTileFor(StatsLevel::None, F)(job, stats, tile, entries, tb, target);
}

RasterTileFn countingInstances(StatsLevel level, BufferFamily family) noexcept {
    if (level != StatsLevel::None) return nullptr;
    return family == BufferFamily::TileLocal ? &countingInstance<BufferFamily::TileLocal>
                                             : &countingInstance<BufferFamily::Global>;
}

// A 32 x 24 camera above the plate with a lens: f / psx pixels of focal
// length, at height z.
CameraModel sceneCamera(const DistortionParams& lens, SubpixelCentreMapMode map, double fPixels,
                        double z, bool psf) {
    CameraModel m = testCamera(32, 24);
    m.focalLength = fPixels * m.pixelSizeX;
    m.position[2] = z;
    m.distortion = lens;
    m.subpxCentreMap = map;
    if (psf) {
        m.psf.type = PsfType::Gaussian;
        m.psf.sigmaX = 0.7;
        m.psf.separable = true;
    }
    return m;
}

// The rational lens of the reference scenes' lens camera.
DistortionParams rational() {
    return brownConradyExt(-0.08, 0.02, 0.0, 0.01, 0.0, 0.0, 0.001);
}

struct Case {
    const char* name;
    std::vector<CameraModel> cameras;
    ErrorCode result = ErrorCode::Ok;
};

std::vector<Case> cases() {
    using M = SubpixelCentreMapMode;
    // The plate fills about 36 pixels at 54 focal pixels from 0.6: more than
    // the image, so that tiles reach into the halo.
    return {
        {"radial lens, centres checked at set-up, and a plain camera",
         {sceneCamera(brownConrady(0.05, -0.01), M::PerSubpixel, 54, 0.6, false),
          testCamera(32, 24)}},
        {"rational lens with a halo, pixel-derivative map",
         {sceneCamera(rational(), M::PerPixelDerivatives, 54, 0.6, true),
          sceneCamera(brownConrady(0.05), M::None, 54, 0.6, true)}},
        // Folds at a normalised radius of 1 / sqrt(3), and maps nothing
        // beyond 0.385: the image (0.37) inverts, the halo's corners do not.
        {"folding lens whose halo cannot be inverted",
         {sceneCamera(brownConrady(-1.0), M::PerSubpixel, 54, 0.6, true),
          sceneCamera(brownConrady(-1.0), M::PerPixelDerivatives, 54, 0.6, true)}},
        // Reaches 0.5 inside the image: a tile's inversion fails, and in map
        // mode 1 that fails the job.
        {"folding lens whose tiles fail",
         {sceneCamera(brownConrady(-1.0), M::None, 40, 0.45, false)},
         ErrorCode::DistortionInvFailed},
    };
}

struct Setting {
    ElementKind kind;
    BufferMode buffer;
    std::uint16_t threads;
    std::uint32_t frames;
    RenderMode mode = RenderMode::AllJobs;
};

std::string describe(const Setting& s) {
    return "kind " + std::to_string(int(s.kind)) + " buffer " + std::to_string(int(s.buffer)) +
           " threads " + std::to_string(s.threads) + " frames " + std::to_string(s.frames) +
           " mode " + std::to_string(int(s.mode));
}

struct Rendered {
    ErrorCode code = ErrorCode::Ok;
    std::vector<double> output;
    std::uint64_t tilesWithGrid[2] = {};  // cameras 32 pixels wide, and the others
};

Rendered render(const Case& c, const Setting& s, std::uint64_t budget) {
    TestPlate plate(6, s.frames, 1, s.kind);
    RenderCall call;
    call.instances = &countingInstances;
    call.sampleGridBudget = budget;
    call.cameras = c.cameras;
    call.meshes = {plate.view};
    call.frames = s.frames;
    call.options.backgroundValue = 0.5;
    call.options.renderMode = s.mode;
    call.options.totalThreads = s.threads;
    call.options.bufferMode = s.buffer;
    call.options.tileSizeMax = 8;
    call.options.tileSizeMin = 4;
    call.useMemoryOutput();
    TestGroups groups =
        TestGroups::forThreads(s.threads, static_cast<std::uint32_t>(c.cameras.size()));
    for (auto& n : gTilesWithGrid) n = 0;
    Rendered r;
    r.code = call.run(groups.groups);
    r.output = call.output;
    for (int i = 0; i < 2; ++i) r.tilesWithGrid[i] = gTilesWithGrid[i].load();
    return r;
}

TEST(KeptSampleCentres, ImagesAreTheSameWithAndWithoutThem) {
    std::vector<Setting> settings;
    for (const ElementKind kind : {ElementKind::Tri3, ElementKind::Quad4}) {
        for (const BufferMode buffer :
             {BufferMode::TileLocal, BufferMode::GlobalSubpxFull, BufferMode::GlobalSubpxStripe}) {
            for (const std::uint16_t threads : {std::uint16_t{1}, std::uint16_t{4}})
                settings.push_back({kind, buffer, threads, 3});
        }
    }
    // Frame by frame: a dispatch per frame, the grids kept across them.
    settings.push_back({ElementKind::Quad4, BufferMode::TileLocal, 4, 3, RenderMode::FrameByFrame});
    // One frame: only the set-up's check fills the grid.
    settings.push_back({ElementKind::Quad4, BufferMode::TileLocal, 2, 1});
    for (const Case& c : cases()) {
        for (const Setting& s : settings) {
            const std::string what = std::string(c.name) + ", " + describe(s);
            const Rendered kept = render(c, s, kSampleGridBudget);
            const Rendered own = render(c, s, 0);
            ASSERT_EQ(kept.code, c.result) << what;
            ASSERT_EQ(own.code, c.result) << what;
            EXPECT_EQ(own.tilesWithGrid[0] + own.tilesWithGrid[1], 0u) << what;
            if (c.result != ErrorCode::Ok) continue;
            // A one-frame call keeps a grid only where the set-up fills it.
            if (s.frames > 1) EXPECT_GT(kept.tilesWithGrid[0] + kept.tilesWithGrid[1], 0u) << what;
            ASSERT_EQ(kept.output.size(), own.output.size());
            EXPECT_EQ(std::memcmp(kept.output.data(), own.output.data(),
                                  kept.output.size() * sizeof(double)),
                      0)
                << what;
        }
    }
}

TEST(KeptSampleCentres, OnlyCamerasThatGainKeepOneWithinTheBudget) {
    // A plain camera never has one; a lens camera of a one-frame call only
    // when the set-up's check fills it (map mode 0); the budget goes to the
    // cameras in their order, each that fits what is left taking its grid.
    using M = SubpixelCentreMapMode;
    const CameraModel plain = testCamera(32, 24);
    const CameraModel mode1 = sceneCamera(brownConrady(0.05), M::None, 54, 0.6, false);
    const CameraModel mode0 = sceneCamera(brownConrady(0.05), M::PerSubpixel, 54, 0.6, false);
    CameraModel wide = mode1;
    wide.pixelsX = 40;
    wide.pixelsY = 30;
    // At S = 2 with cells of 8 pixels: two planes of 64 x 48 doubles and 12
    // cells; two planes of 80 x 60 doubles and 20 cells (one cache line each).
    const std::uint64_t small = 2 * (64 * 48 * 8) + 64;
    const std::uint64_t large = 2 * (80 * 60 * 8) + 64;
    struct Row {
        const char* name;
        std::vector<CameraModel> cameras;
        std::uint32_t frames;
        std::uint64_t budget;
        bool kept[2];  // the 32-wide camera, the other
    };
    const Row rows[] = {
        {"plain", {plain}, 3, kSampleGridBudget, {false, false}},
        {"lens, 3 frames", {mode1}, 3, small, {true, false}},
        {"lens, 3 frames, budget one byte short", {mode1}, 3, small - 1, {false, false}},
        {"lens, 1 frame, map mode 1", {mode1}, 1, kSampleGridBudget, {false, false}},
        {"lens, 1 frame, map mode 0", {mode0}, 1, kSampleGridBudget, {true, false}},
        {"two lens cameras, room for both", {mode1, wide}, 2, small + large, {true, true}},
        {"two lens cameras, room for the first",
         {mode1, wide},
         2,
         small + large - 1,
         {true, false}},
        {"the first does not fit, the second does", {wide, mode1}, 2, small, {true, false}},
    };
    for (const Row& row : rows) {
        const Case c{row.name, row.cameras};
        const Rendered r =
            render(c, {ElementKind::Quad4, BufferMode::TileLocal, 1, row.frames}, row.budget);
        ASSERT_EQ(r.code, ErrorCode::Ok) << row.name;
        EXPECT_EQ(r.tilesWithGrid[0] > 0, row.kept[0]) << row.name;
        EXPECT_EQ(r.tilesWithGrid[1] > 0, row.kept[1]) << row.name;
    }
}

// What the tiles of each frame of a one-worker call did, read around the
// library's summary-statistics instance: how many were drawn, how many found
// every cell of their camera's kept grid ready (so that they copy their
// centres and invert none), the grid and element-loop times each added to
// its worker's block, and the time each call took.
struct FrameTiles {
    std::uint64_t drawn = 0;
    std::uint64_t fromReadyGrid = 0;
    std::uint64_t gridTimed = 0;      // tiles that added a grid time above 0
    std::uint64_t withinTheTile = 0;  // tiles whose grid and loop times lie within the call
    double gridNs = 0;                // summed over the frame's tiles
    double callNs = 0;
};
FrameTiles gFrameTiles[3];

bool everyCellReady(const CameraSampleGrid& grid) {
    for (std::uint32_t cy = 0; cy < grid.cellRows(); ++cy)
        for (std::uint32_t cx = 0; cx < grid.cellColumns(); ++cx)
            if (grid.cellState(cx, cy) != CameraSampleGrid::CellState::Ready) return false;
    return true;
}

template <BufferFamily F>
ErrorCode timedInstance(const RasterJob& job, RasterStatsSink* stats, const TileRecord& tile,
                        const ElemTileEntry* entries, TileBuffer& tb,
                        const TileTarget& target) noexcept {
    FrameTiles& f = gFrameTiles[job.frameIndex < 3 ? job.frameIndex : 0];
    const bool ready = job.sampleGrid != nullptr && everyCellReady(*job.sampleGrid);
    const double grid0 = stats->counters->camInvertNs;
    const double loop0 = stats->counters->elemLoopNs;
    const std::uint64_t t0 = monotonicNs();
    const ErrorCode code =
        rasterTileFor(StatsLevel::Summary, F)(job, stats, tile, entries, tb, target);
    const std::uint64_t t1 = monotonicNs();
    const double grid = stats->counters->camInvertNs - grid0;
    const double loop = stats->counters->elemLoopNs - loop0;
    f.drawn += 1;
    f.fromReadyGrid += ready ? 1 : 0;
    f.gridTimed += grid > 0 ? 1 : 0;
    f.withinTheTile += grid + loop <= static_cast<double>(t1 - t0) ? 1 : 0;
    f.gridNs += grid;
    f.callNs += static_cast<double>(t1 - t0);
    return code;
}

RasterTileFn timedInstances(StatsLevel level, BufferFamily family) noexcept {
    if (level != StatsLevel::Summary) return nullptr;
    return family == BufferFamily::TileLocal ? &timedInstance<BufferFamily::TileLocal>
                                             : &timedInstance<BufferFamily::Global>;
}

// "Cam Invert Time" is the time the tiles spent preparing their sample-centre
// grids; a frame whose tiles take every centre from the kept grid reports
// the time of those copies. With one raster worker at summary statistics,
// the figure of each frame is exactly the sum of what its tiles added to
// the worker's block; every tile of the Quad4 plate prepares its grid, so
// each adds a time above 0, and its grid and element-loop times lie within
// its own call, read around it. The figure and "Elem Loop Time" together
// lie within those calls, and the calls within "Raster Loop". Frame 0 fills
// the grid (map mode 1: the set-up does not check the centres), frames 1
// and 2 find every cell ready.
TEST(KeptSampleCentres, CamInvertTimeOfLaterFramesIsTheirCopyTime) {
    for (const BufferMode buffer : {BufferMode::TileLocal, BufferMode::GlobalSubpxStripe}) {
        SCOPED_TRACE("buffer mode " + std::to_string(int(buffer)));
        TestPlate plate(6, 3, 1, ElementKind::Quad4);
        RenderCall call;
        call.instances = &timedInstances;
        call.cameras = {
            sceneCamera(brownConrady(0.05, -0.01), SubpixelCentreMapMode::None, 54, 0.6, false)};
        call.meshes = {plate.view};
        call.frames = 3;
        call.options.reportMode = ReportMode::PerFrame;
        call.options.totalThreads = 1;
        call.options.rasterWorkersPerJob = 1;
        call.options.bufferMode = buffer;
        call.options.tileSizeMax = 8;
        call.options.tileSizeMin = 4;
        call.useMemoryOutput();
        call.captures.resize(3);
        for (FrameTiles& f : gFrameTiles) f = FrameTiles{};
        TestGroups groups(1, 1);
        ASSERT_EQ(call.run(groups.groups), ErrorCode::Ok);
        for (std::uint32_t frame = 0; frame < 3; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            const FrameTiles& f = gFrameTiles[frame];
            const FrameRunInfo& run = call.captures[frame].stats.run;
            ASSERT_GT(f.drawn, 0u);
            if (frame > 0) EXPECT_EQ(f.fromReadyGrid, f.drawn);
            EXPECT_EQ(f.gridTimed, f.drawn);
            EXPECT_EQ(f.withinTheTile, f.drawn);
            EXPECT_EQ(run.camInvertNs, f.gridNs);
            EXPECT_GT(run.camInvertNs, 0.0);
            EXPECT_LE(run.camInvertNs + run.elemLoopNs, f.callNs);
            EXPECT_LE(f.callNs, run.rasterLoopNs);
        }
    }
}

}  // namespace
}  // namespace pexal::test
