#include "camera/sample_grid.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera_setup.h"
#include "camera/lens.h"
#include "camera/subpixel_centres.h"
#include "camera_fixtures.h"

namespace pexal {
namespace {

using test::brownConrady;
using test::brownConradyExt;
using test::lensCamera;
using test::polyMap;
using test::withMaps;

using State = CameraSampleGrid::CellState;

constexpr double kSentinel = -12345.0;

// A grid with its storage.
struct Kept {
    std::vector<std::uint64_t> storage;  // 8-byte words; the grid wants 64-byte alignment
    double* base = nullptr;
    CameraSampleGrid grid;
    Kept(const CameraWorkRecord& cam, std::uint16_t ring, std::uint16_t cell) {
        const std::uint64_t bytes = CameraSampleGrid::storageBytes(cam, ring, cell);
        EXPECT_GT(bytes, 0u);
        storage.assign(bytes / 8 + 8, 0);
        auto p = reinterpret_cast<std::uintptr_t>(storage.data());
        grid.attach(cam, ring, cell, reinterpret_cast<void*>((p + 63) / 64 * 64));
    }
};

// The two planes of a tile's grid of side W, as the tile rasteriser keeps
// them, filled with the sentinel.
struct TileGrid {
    std::uint32_t W;
    std::vector<double> data;
    explicit TileGrid(std::uint32_t side)
        : W(side), data(2 * std::size_t{side} * side, kSentinel) {}
    double* x() { return data.data(); }
    double* y() { return data.data() + std::size_t{W} * W; }
};

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i])) return false;
    return true;
}

// The box's centres as the tile inverts them itself: Ok and the grid, or
// the fill's error.
ErrorCode ownFill(const CameraWorkRecord& cam, std::int32_t x0, std::int32_t x1, std::int32_t y0,
                  std::int32_t y1, TileGrid& g) {
    return fillSubpixelCentres(cam, x0, x1, y0, y1, g.W, g.data.data(), g.data.size());
}

struct LensCase {
    const char* name;
    DistortionParams lens;
};

std::vector<LensCase> lenses() {
    static const PolyMap forward =
        polyMap(3, {0.001, 0.01, -0.004, 0.02, -0.01, 0.005, -0.03, 0.01, 0.02, -0.01},
                {-0.002, 0.005, 0.01, -0.01, 0.02, 0.01, 0.01, -0.02, 0.01, 0.03});
    static const PolyMap inverse = polyMap(2, {0.0, -0.01, 0.002, 0.01, 0.0, -0.004}, {});
    return {
        {"brown-conrady", brownConrady(0.05, -0.01, 0.002, 0.001, -0.0005)},
        {"brown-conrady ext", brownConradyExt(-0.1, 0.02, 0.0, 0.03, 0.001, 0.0, 0.0005)},
        {"forward map", withMaps(DistortionParams{}, &forward, nullptr)},
        {"inverse map", withMaps(DistortionParams{}, nullptr, &inverse)},
        {"brown-conrady and map", withMaps(brownConrady(0.04), &forward, nullptr)},
    };
}

// A camera whose normalised image reaches about 0.6 from its centre.
CameraWorkRecord wideCamera(const DistortionParams& lens, std::uint32_t s) {
    return lensCamera(lens, 0.0004, 1e-5, 37, 23, s);
}

TEST(CameraSampleGrid, CopiesAreTheTilesOwnCentresBitForBit) {
    std::mt19937 rng(7);
    for (const LensCase& lc : lenses()) {
        for (std::uint32_t s : {1u, 2u, 3u}) {
            for (std::uint16_t ring : {std::uint16_t{0}, std::uint16_t{3}}) {
                for (std::uint16_t cell : {std::uint16_t{4}, std::uint16_t{7}}) {
                    const CameraWorkRecord cam = wideCamera(lc.lens, s);
                    Kept kept(cam, ring, cell);
                    const std::string what = std::string(lc.name) + " S " + std::to_string(s) +
                                             " ring " + std::to_string(ring) + " cell " +
                                             std::to_string(cell);
                    // Boxes of up to two cells and the ring, anywhere in the grid.
                    const int lo = -ring;
                    std::uniform_int_distribution<int> side(1, 2 * cell + 2 * ring);
                    for (int k = 0; k < 40; ++k) {
                        const int w = side(rng), h = side(rng);
                        const int x0 = lo + static_cast<int>(rng() % (37 + 2 * ring - w + 1));
                        const int y0 = lo + static_cast<int>(rng() % (23 + 2 * ring - h + 1));
                        const std::uint32_t W = static_cast<std::uint32_t>(std::max(w, h)) * s;
                        TileGrid own(W), copy(W);
                        ASSERT_EQ(ownFill(cam, x0, x0 + w, y0, y0 + h, own), ErrorCode::Ok) << what;
                        ASSERT_TRUE(
                            kept.grid.copyBox(x0, x0 + w, y0, y0 + h, copy.x(), copy.y(), W))
                            << what;
                        EXPECT_TRUE(sameBits(own.data, copy.data))
                            << what << " box " << x0 << "," << y0 << " " << w << "x" << h;
                    }
                }
            }
        }
    }
}

TEST(CameraSampleGrid, InvertsOnlyTheCellsOfTheBoxesAskedFor) {
    const CameraWorkRecord cam = wideCamera(brownConrady(0.05), 2);
    Kept kept(cam, 2, 8);
    // Cell columns: the ring, [0, 8), [8, 16), ..., [32, 37), the ring.
    ASSERT_EQ(kept.grid.cellColumns(), 7u);
    ASSERT_EQ(kept.grid.cellRows(), 5u);
    TileGrid g(2 * 12);
    // The box of the tile at (8, 8) of side 8 with a halo of 2.
    ASSERT_TRUE(kept.grid.copyBox(6, 18, 6, 18, g.x(), g.y(), g.W));
    for (std::uint32_t cy = 0; cy < 5; ++cy) {
        for (std::uint32_t cx = 0; cx < 7; ++cx) {
            const bool asked = cx >= 1 && cx <= 3 && cy >= 1 && cy <= 3;
            EXPECT_EQ(kept.grid.cellState(cx, cy), asked ? State::Ready : State::Empty)
                << cx << "," << cy;
        }
    }
    // The ring's corner cell alone, for a box at the image's corner.
    ASSERT_TRUE(kept.grid.copyBox(-2, 0, -2, 0, g.x(), g.y(), g.W));
    EXPECT_EQ(kept.grid.cellState(0, 0), State::Ready);
    EXPECT_EQ(kept.grid.cellState(1, 0), State::Empty);
}

TEST(CameraSampleGrid, BoxesOutsideTheGridAreLeftToTheTile) {
    const CameraWorkRecord cam = wideCamera(brownConrady(0.05), 2);
    Kept kept(cam, 1, 8);
    TileGrid g(2 * 40);
    struct Box {
        int x0, x1, y0, y1;
    };
    for (const Box b : {Box{-2, 4, 0, 4}, Box{0, 4, -2, 4}, Box{30, 39, 0, 4}, Box{0, 4, 20, 25},
                        Box{5, 5, 0, 4}, Box{0, 4, 3, 2}}) {
        EXPECT_FALSE(kept.grid.copyBox(b.x0, b.x1, b.y0, b.y1, g.x(), g.y(), g.W));
    }
    for (double v : g.data) ASSERT_EQ(v, kSentinel);
    CameraSampleGrid unattached;
    EXPECT_FALSE(unattached.copyBox(0, 4, 0, 4, g.x(), g.y(), g.W));
}

TEST(CameraSampleGrid, FailedCellsLeaveTheirTilesToTheirOwnInversion) {
    // The radial step folds at a normalised radius of 1 / sqrt(3) and maps
    // nothing beyond 0.385: the image's corners (about 0.5) and the ring
    // cannot be inverted; its middle can.
    const CameraWorkRecord cam = lensCamera(brownConrady(-1.0), 0.0004, 1e-5, 40, 40, 2);
    Kept kept(cam, 2, 8);
    TileGrid g(2 * 12);
    const auto untouched = [&] {
        for (double v : g.data)
            if (v != kSentinel) return false;
        return true;
    };
    // A corner tile: its own fill fails, so does the copy, and it leaves the
    // destination alone.
    TileGrid own(2 * 12);
    EXPECT_NE(ownFill(cam, -2, 10, -2, 10, own), ErrorCode::Ok);
    EXPECT_FALSE(kept.grid.copyBox(-2, 10, -2, 10, g.x(), g.y(), g.W));
    EXPECT_TRUE(untouched());
    EXPECT_EQ(kept.grid.cellState(0, 0), State::Failed);
    // A box that shares the failed cell is refused before anything is
    // inverted: the cells the first box had not reached stay empty.
    EXPECT_EQ(kept.grid.cellState(1, 1), State::Empty);
    EXPECT_FALSE(kept.grid.copyBox(-2, 4, -2, 4, g.x(), g.y(), g.W));
    EXPECT_TRUE(untouched());
    EXPECT_EQ(kept.grid.cellState(1, 1), State::Empty);
    // The middle cell of the image comes from the grid as the tile's own
    // fill. A box around it reaches cells that cross the fold, although its
    // own centres do not: it is left to its own inversion too.
    TileGrid mid(2 * 12);
    ASSERT_EQ(ownFill(cam, 16, 24, 16, 24, mid), ErrorCode::Ok);
    ASSERT_TRUE(kept.grid.copyBox(16, 24, 16, 24, g.x(), g.y(), g.W));
    EXPECT_TRUE(sameBits(mid.data, g.data));
    ASSERT_EQ(ownFill(cam, 14, 26, 14, 26, mid), ErrorCode::Ok);
    EXPECT_FALSE(kept.grid.copyBox(14, 26, 14, 26, g.x(), g.y(), g.W));
}

TEST(CameraSampleGrid, ConcurrentTilesGetTheSameCentres) {
    const CameraWorkRecord cam = lensCamera(brownConrady(0.08, -0.02), 0.0004, 1e-5, 64, 48, 2);
    for (int round = 0; round < 4; ++round) {
        Kept kept(cam, 2, 8);
        std::vector<std::thread> threads;
        std::atomic<int> copied{0}, wrong{0};
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                std::mt19937 rng(static_cast<unsigned>(round * 100 + t));
                for (int k = 0; k < 60; ++k) {
                    // Tile boxes of side 8 with a halo of 2, in random order.
                    const int tx = static_cast<int>(rng() % 8), ty = static_cast<int>(rng() % 6);
                    const int x0 = tx * 8 - 2, y0 = ty * 8 - 2;
                    TileGrid own(24), copy(24);
                    if (!kept.grid.copyBox(x0, x0 + 12, y0, y0 + 12, copy.x(), copy.y(), 24))
                        continue;
                    ++copied;
                    if (ownFill(cam, x0, x0 + 12, y0, y0 + 12, own) != ErrorCode::Ok ||
                        !sameBits(own.data, copy.data))
                        ++wrong;
                }
            });
        }
        for (std::thread& th : threads) th.join();
        EXPECT_GT(copied.load(), 0);
        EXPECT_EQ(wrong.load(), 0);
    }
}

TEST(CameraSampleGrid, SetUpCheckStoresTheImageCentres) {
    CameraWorkRecord cam = wideCamera(brownConrady(0.05, -0.01), 2);
    cam.subpxCentreMap = SubpixelCentreMapMode::PerSubpixel;
    ASSERT_TRUE(checkKeepsCentres(cam));
    Kept kept(cam, 2, 8);
    // The rows in two ranges, as the set-up splits them over its workers.
    const std::uint32_t rows = centreCheckRowCount(cam);
    ASSERT_EQ(checkCentreRows(cam, 0, rows / 3, &kept.grid), ErrorCode::Ok);
    ASSERT_EQ(checkCentreRows(cam, rows / 3, rows, &kept.grid), ErrorCode::Ok);
    kept.grid.publishImage();
    const std::uint32_t cx = kept.grid.cellColumns(), cy = kept.grid.cellRows();
    for (std::uint32_t j = 0; j < cy; ++j) {
        for (std::uint32_t i = 0; i < cx; ++i) {
            const bool ring = i == 0 || j == 0 || i + 1 == cx || j + 1 == cy;
            EXPECT_EQ(kept.grid.cellState(i, j), ring ? State::Empty : State::Ready)
                << i << "," << j;
        }
    }
    // Whole image and a box reaching into the ring: the tile's own centres.
    for (const int x0 : {0, -2}) {
        const int w = x0 == 0 ? 37 : 12, h = x0 == 0 ? 23 : 12;
        TileGrid own(2 * 37), copy(2 * 37);
        ASSERT_EQ(ownFill(cam, x0, x0 + w, x0, x0 + h, own), ErrorCode::Ok);
        ASSERT_TRUE(kept.grid.copyBox(x0, x0 + w, x0, x0 + h, copy.x(), copy.y(), copy.W));
        EXPECT_TRUE(sameBits(own.data, copy.data)) << x0;
    }
    // Map modes 1 and 2 and an identity lens give the check nothing to keep.
    for (const SubpixelCentreMapMode m :
         {SubpixelCentreMapMode::None, SubpixelCentreMapMode::PerPixelDerivatives}) {
        CameraWorkRecord other = cam;
        other.subpxCentreMap = m;
        EXPECT_FALSE(checkKeepsCentres(other));
    }
    CameraWorkRecord plain = cam;
    setWorkRecordLens(plain, DistortionParams{});
    EXPECT_FALSE(checkKeepsCentres(plain));
}

TEST(CameraSampleGrid, OctetsTheCheckCouldNotStoreFailTheirCells) {
    const CameraWorkRecord cam = wideCamera(brownConrady(0.05), 2);
    Kept kept(cam, 0, 8);
    // Sub-pixel row 17 is pixel row 8 (cell row 1); columns 12..19 are
    // pixels 6..9, in cell columns 0 and 1.
    kept.grid.markImageOctetFailed(17, 12, 8);
    kept.grid.publishImage();
    EXPECT_EQ(kept.grid.cellState(0, 1), State::Failed);
    EXPECT_EQ(kept.grid.cellState(1, 1), State::Failed);
    EXPECT_EQ(kept.grid.cellState(2, 1), State::Ready);
    EXPECT_EQ(kept.grid.cellState(0, 0), State::Ready);
    TileGrid g(16);
    EXPECT_FALSE(kept.grid.copyBox(0, 8, 8, 16, g.x(), g.y(), g.W));
    EXPECT_TRUE(kept.grid.copyBox(16, 24, 8, 16, g.x(), g.y(), g.W));
}

TEST(CameraSampleGrid, StorageBytes) {
    const CameraWorkRecord lens = lensCamera(brownConrady(0.05), 0.01, 3.45e-6, 2448, 2048, 2);
    // Two planes of 4896 x 4096 doubles and one byte per cell of 32 pixels
    // (77 x 64), each rounded up to 64 bytes.
    EXPECT_EQ(CameraSampleGrid::storageBytes(lens, 0, 32),
              2 * (std::uint64_t{4896} * 4096 * 8) + (77 * 64 + 64 - 1) / 64 * 64);
    // With a ring of 3 pixels: 2454 x 2054 pixels and 79 x 66 cells.
    EXPECT_EQ(CameraSampleGrid::storageBytes(lens, 3, 32),
              2 * ((std::uint64_t{4908} * 4108 * 8 + 63) / 64 * 64) + (79 * 66 + 63) / 64 * 64);
    EXPECT_EQ(CameraSampleGrid::storageBytes(lens, 0, 0), 0u);
    CameraWorkRecord none = lens;
    setWorkRecordLens(none, DistortionParams{});
    EXPECT_EQ(CameraSampleGrid::storageBytes(none, 0, 32), 0u);
    CameraWorkRecord noSubpixels = lens;
    noSubpixels.subSample = 0;
    EXPECT_EQ(CameraSampleGrid::storageBytes(noSubpixels, 0, 32), 0u);
    // A stride past 32 bits.
    CameraWorkRecord huge = lens;
    huge.subSample = 1u << 20;
    EXPECT_EQ(CameraSampleGrid::storageBytes(huge, 0, 32), 0u);
}

}  // namespace
}  // namespace pexal
