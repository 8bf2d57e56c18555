// The tile's sample-centre grid: filled only for kinds that read it, a lens
// inversion failure ending the tile in centre map mode 1 only, and no stale
// centres of an earlier tile after an ignored failure.
#include <gtest/gtest.h>

#include <cmath>

#include "camera/lens.h"
#include "raster_tile_fixture.h"

namespace pexal {
namespace {

using namespace testing_raster;

// A barrel lens that cannot be inverted beyond about 7.7 pixels from the
// image centre (12, 10): r (1 - r^2) peaks at r = 1/sqrt(3), 20 pixels per
// unit of r.
Scene lensScene(ElementKind kind, SubpixelCentreMapMode mode) {
    Scene s;
    s.cam = makeCamera(24, 20, 1);
    s.cam.focalLength = 1.0;
    s.cam.pixelSizeX = 0.05;
    s.cam.pixelSizeY = 0.05;
    DistortionParams lens;
    lens.model = DistortionModel::BrownConrady;
    lens.k1 = -1.0;
    setWorkRecordLens(s.cam, lens);
    s.cam.subpxCentreMap = mode;
    s.background = -7.0;
    MeshBuilder b;
    b.kind = kind;
    b.elements = plate(kind, -1.0, 25.0, -1.0, 21.0, 2, 2, 10.0);
    b.field = [](std::uint32_t, double, double) { return 3.0; };
    s.add(b);
    return s;
}

TEST(RasterTileGrid, MapModeOneEndsTheTileOnALensFailure) {
    Scene s = lensScene(ElementKind::Tri3, SubpixelCentreMapMode::None);
    const RenderResult r = renderLocal(s);
    EXPECT_TRUE(r.code == ErrorCode::DistortionInvFailed || r.code == ErrorCode::SingularJac)
        << errorName(r.code);
    // The first tile fails: nothing of it reaches the frame buffer.
    for (std::uint32_t y = 0; y < 8; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) EXPECT_EQ(r.image.at(0, y, x), -7.0);
    }
    const RenderResult g = renderGlobal(s);
    EXPECT_EQ(g.code, r.code);
}

TEST(RasterTileGrid, TilesOfOnlyTri3OptNeverPrepareTheGrid) {
    Scene s = lensScene(ElementKind::Tri3Opt, SubpixelCentreMapMode::None);
    // Tri3Opt ignores the lens (the request validation never lets the two
    // meet): every tile renders, and the grid keeps what it held.
    const RenderResult r = renderLocal(s);
    ASSERT_EQ(r.code, ErrorCode::Ok);
    for (double v : r.image.v) EXPECT_NEAR(v, 3.0, 1e-12);

    s.finish();
    const Binning bin = binScene(s);
    Arena arena;
    TileBuffer tb = allocTileScratch(arena, 1, 8).value;
    for (std::uint32_t i = 0; i < 2 * tb.sampleCount; ++i) tb.sampleGrid[i] = 99.0;
    Image im = makeImage(1, 20, 24, -7.0);
    TileTarget target;
    target.frameBuffer = &im.view;
    target.channels = 1;
    ASSERT_EQ((RasterTile<StatsLevel::None, BufferFamily::TileLocal>::run(
                  s.job(), nullptr, bin.tiles[0], bin.entries.data(), tb, target)),
              ErrorCode::Ok);
    for (std::uint32_t i = 0; i < 2 * tb.sampleCount; ++i) ASSERT_EQ(tb.sampleGrid[i], 99.0);
}

TEST(RasterTileGrid, GlobalStoresOfEarlierEntriesStayWhenTheGridFails) {
    Scene s = lensScene(ElementKind::Tri3Opt, SubpixelCentreMapMode::None);
    MeshBuilder b;
    b.kind = ElementKind::Tri3;
    b.elements = plate(ElementKind::Tri3, -1.0, 25.0, -1.0, 21.0, 1, 1, 1.0);
    b.field = [](std::uint32_t, double, double) { return 5.0; };
    s.add(b);
    std::vector<double> subpx;
    const RenderResult g = renderGlobal(s, nullptr, &subpx);
    EXPECT_TRUE(g.code == ErrorCode::DistortionInvFailed || g.code == ErrorCode::SingularJac);
    // Tile 0's Tri3Opt entries were stored before its Tri3 entry failed.
    for (std::uint32_t y = 0; y < 8; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) EXPECT_NEAR(subpx[y * 24 + x], 3.0, 1e-12);
    }
}

TEST(RasterTileGrid, AnIgnoredFailureLeavesNoStaleCentres) {
    for (SubpixelCentreMapMode mode :
         {SubpixelCentreMapMode::PerSubpixel, SubpixelCentreMapMode::PerPixelDerivatives}) {
        // Every kind that reads the sample centres (all but the fixed lattice's).
        for (ElementKind kind : kAllKinds) {
            if (elementCoverage(kind) == ElementCoverage::FixedLattice) continue;
            SCOPED_TRACE(testing::Message() << kindName(kind) << " mode=" << int(mode));
            Scene s = lensScene(kind, mode);
            // Tiles run row by row: tile (8, 8) inverts completely, tile
            // (8, 16) after it inverts its first row only (y = 16.5) and fails
            // on the next, with the same tile buffer.
            const RenderResult r = renderLocal(s);
            ASSERT_EQ(r.code, ErrorCode::Ok);
            for (std::uint32_t x = 8; x < 16; ++x) {
                EXPECT_NEAR(r.image.at(0, 9, x), 3.0, 1e-12);   // inside the invertible disc
                EXPECT_NEAR(r.image.at(0, 16, x), 3.0, 1e-12);  // written before the failure
                for (std::uint32_t y = 17; y < 20; ++y) EXPECT_EQ(r.image.at(0, y, x), -7.0);
            }
            // Corner tiles fail at their first centre: nothing drawn.
            EXPECT_EQ(r.image.at(0, 0, 0), -7.0);
            const RenderResult g = renderGlobal(s);
            ASSERT_EQ(g.code, ErrorCode::Ok);
            EXPECT_EQ(maxDiff(r.image, g.image), 0.0);
        }
    }
}

}  // namespace
}  // namespace pexal
