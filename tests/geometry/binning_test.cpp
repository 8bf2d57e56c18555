// Binning of element boxes into tiles: the worked examples, both binnings
// against a direct transcription of their rules, and identical entry lists
// for any worker count.
#include "geometry/binning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "scene_fixture.h"

namespace pexal {
namespace {

using test::TestPool;

// Rounds the quotient toward minus infinity, where C++ division truncates toward zero; b must not
// be 0. The remainder and sign test finds the inexact negative cases: floorDiv(-2, 32) truncates
// to 0 and is then lowered to -1. Plain division would put a box that ends left of or above the
// image into tile 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if (a % b != 0 && (a < 0) != (b < 0)) --q;
    return q;
}

// Equal means the same entries in the same order, byte for byte. The sizes are compared first, so
// memcmp cannot read past the shorter list.
bool sameEntries(const std::vector<ElemTileEntry>& a, const std::vector<ElemTileEntry>& b) {
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), a.size() * sizeof(ElemTileEntry)) == 0;
}

// One tile taken out of the flat binning: its record and its own copy of its entries, so that a
// binning's result and a reference have the same form.
struct Tile {
    TileRecord rec;
    std::vector<ElemTileEntry> entries;
};

// Splits a binning into its tiles and checks the layout on the way: the entry runs of the tiles
// follow each other from offset 0 without gap or overlap, and no record is empty. A stripe of
// StripeBinning may start at a later offset of a shared array, so the tests of that class compare
// by hand instead.
std::vector<Tile> tilesOf(const TileBinning& b) {
    std::vector<Tile> out;
    std::uint32_t next = 0;
    for (std::uint32_t i = 0; i < b.tileCount; ++i) {
        const TileRecord& r = b.tiles[i];
        EXPECT_EQ(r.first, next);
        EXPECT_GE(r.count, 1u);
        next = r.first + r.count;
        out.push_back({r, std::vector<ElemTileEntry>(b.entries + r.first, b.entries + next)});
    }
    // The last run must end exactly at the entry count, or entries would exist that belong to no
    // tile.
    EXPECT_EQ(next, b.entryCount);
    return out;
}

// Boxes per mesh, with the slices the binning functions take. The slices point into the inner
// vectors, so bind() must run again after meshes changes. Moving a Scene keeps the pointers good,
// because the vectors hand over their buffers; the slices of a copy would still point into the
// source.
struct Scene {
    std::vector<std::vector<ElementBounds>> meshes;
    std::vector<BoundsSlice> slices;
    void bind() {
        slices.clear();
        for (auto& m : meshes) slices.push_back({m.data(), static_cast<std::uint32_t>(m.size())});
    }
};

// Element boxes of several meshes anywhere in the image grown by h,
// including empty and one-pixel boxes.
Scene randomScene(std::uint32_t w, std::uint32_t h, std::int32_t halo, std::uint32_t seed) {
    // A fixed seed repeats the scene from run to run. The standard leaves the algorithm of
    // uniform_int_distribution open, so another library may give other boxes; the tests stay valid
    // because their references are computed from the same scene.
    std::mt19937 rng(seed);
    Scene s;
    // The empty mesh sits in the middle, so the meshes after it show whether an entry carries the
    // true mesh index and not a count of the meshes with elements.
    const std::uint32_t sizes[] = {300, 0, 57, 1000};
    for (std::uint32_t count : sizes) {
        std::vector<ElementBounds> m;
        for (std::uint32_t k = 0; k < count; ++k) {
            std::uniform_int_distribution<std::int32_t> xs(-halo,
                                                           static_cast<std::int32_t>(w) + halo);
            std::uniform_int_distribution<std::int32_t> ys(-halo,
                                                           static_cast<std::int32_t>(h) + halo);
            std::uniform_int_distribution<std::int32_t> len(0, 40);
            ElementBounds b;
            b.element = k;
            b.x0 = xs(rng);
            // The factor is 0 for every seventh element, which makes its box empty in x; below,
            // every eleventh is empty in y. The length is drawn either way. Since x0 is at most w
            // + halo, the cut to that bound cannot bring x1 below x0.
            b.x1 = std::min<std::int32_t>(b.x0 + len(rng) * (k % 7 != 0), w + halo);
            b.y0 = ys(rng);
            b.y1 = std::min<std::int32_t>(b.y0 + len(rng) * (k % 11 != 0), h + halo);
            m.push_back(b);
        }
        s.meshes.push_back(std::move(m));
    }
    s.bind();
    return s;
}

// The tile-local rules, tile by tile.
std::vector<Tile> referenceTileLocal(const Scene& s, std::int64_t t, std::int64_t w, std::int64_t h,
                                     std::int64_t halo) {
    // Rounds up, so a partial tile at the right or bottom counts: 100 x 60 pixels with t = 32 give
    // (100 + 31) / 32 = 4 columns and 2 rows. The cores of the last column and row are cut to the
    // image by the min below.
    const std::int64_t tilesX = (w + t - 1) / t, tilesY = (h + t - 1) / t;
    std::vector<Tile> out;
    std::uint32_t first = 0;
    for (std::int64_t ty = 0; ty < tilesY; ++ty) {
        for (std::int64_t tx = 0; tx < tilesX; ++tx) {
            const std::int64_t cx0 = tx * t, cy0 = ty * t;
            const std::int64_t cx1 = std::min((tx + 1) * t, w), cy1 = std::min((ty + 1) * t, h);
            Tile tile;
            for (std::uint32_t m = 0; m < s.meshes.size(); ++m) {
                for (const ElementBounds& b : s.meshes[m]) {
                    // The half-open range of tile columns and rows that the box grown by the halo
                    // meets. For [62, 64) with halo 2 and t = 32, tx0 = floor(60 / 32) = 1 and tx1
                    // = floor(65 / 32) + 1 = 3, so columns 1 and 2. The sums are formed in 64 bits
                    // because halo is 64-bit, so boxes at the ends of the 32-bit range do not
                    // overflow.
                    const std::int64_t tx0 = std::max<std::int64_t>(floorDiv(b.x0 - halo, t), 0);
                    const std::int64_t tx1 =
                        std::min<std::int64_t>(floorDiv(b.x1 + halo - 1, t) + 1, tilesX);
                    const std::int64_t ty0 = std::max<std::int64_t>(floorDiv(b.y0 - halo, t), 0);
                    const std::int64_t ty1 =
                        std::min<std::int64_t>(floorDiv(b.y1 + halo - 1, t) + 1, tilesY);
                    // Only the tile range decides here; whether anything is left after clipping is
                    // not asked. An empty box can therefore still give an entry, which the global
                    // rules do not allow.
                    if (tx < tx0 || tx >= tx1 || ty < ty0 || ty >= ty1) continue;
                    tile.entries.push_back(
                        {m, b.element,
                         static_cast<std::int32_t>(std::max<std::int64_t>(b.x0, cx0 - halo)),
                         static_cast<std::int32_t>(std::min<std::int64_t>(b.x1, cx1 + halo)),
                         static_cast<std::int32_t>(std::max<std::int64_t>(b.y0, cy0 - halo)),
                         static_cast<std::int32_t>(std::min<std::int64_t>(b.y1, cy1 + halo))});
                }
            }
            // A tile without entries gets no record, so the index in the result is not the tile's
            // place in the grid; the core corners tell which tile it is.
            if (tile.entries.empty()) continue;
            // All four sides grow by the halo, also those between tiles, so neighbouring rendered
            // boxes overlap. The sub-pixel fields are not assigned, yet expectSame compares the
            // whole record and so covers them too.
            TileRecord& r = tile.rec;
            r.first = first;
            r.count = static_cast<std::uint32_t>(tile.entries.size());
            first += r.count;
            r.renderedX0 = static_cast<std::int32_t>(cx0 - halo);
            r.renderedY0 = static_cast<std::int32_t>(cy0 - halo);
            r.renderedX1 = static_cast<std::int32_t>(cx1 + halo);
            r.renderedY1 = static_cast<std::int32_t>(cy1 + halo);
            r.coreX0 = static_cast<std::uint16_t>(cx0);
            r.coreY0 = static_cast<std::uint16_t>(cy0);
            r.coreX1 = static_cast<std::uint16_t>(cx1);
            r.coreY1 = static_cast<std::uint16_t>(cy1);
            out.push_back(tile);
        }
    }
    return out;
}

// The global rules: every element of every mesh clipped against every tile.
std::vector<Tile> referenceGlobal(const Scene& s, std::int64_t t, std::int64_t sub, std::int64_t w,
                                  std::int64_t y0, std::int64_t y1, std::int64_t halo) {
    // Tile rows are counted from y0, not from the top of the image: rows [40, 60) with t = 32 are
    // one tile row starting at 40, although a grid from row 0 would have an edge at 32.
    const std::int64_t tilesX = (w + t - 1) / t, tilesY = (y1 - y0 + t - 1) / t;
    std::vector<Tile> out;
    std::uint32_t first = 0;
    for (std::int64_t ty = 0; ty < tilesY; ++ty) {
        for (std::int64_t tx = 0; tx < tilesX; ++tx) {
            // Both arrays hold x0, y0, x1, y1. c is the tile's core, cut to the image width and to
            // the end of the stripe.
            const std::int64_t c[4] = {tx * t, y0 + ty * t, std::min((tx + 1) * t, w),
                                       std::min(y0 + (ty + 1) * t, y1)};
            // The halo is added only where the tile lies on the outer border of the binned rows
            // and columns, so the rendered boxes of one binning do not overlap. A stripe inside
            // the image grows as well: rows [20, 40) with halo 2 are rendered as [18, 42).
            const std::int64_t r[4] = {c[0] - (tx == 0 ? halo : 0), c[1] - (ty == 0 ? halo : 0),
                                       c[2] + (tx == tilesX - 1 ? halo : 0),
                                       c[3] + (ty == tilesY - 1 ? halo : 0)};
            Tile tile;
            for (std::uint32_t m = 0; m < s.meshes.size(); ++m) {
                for (const ElementBounds& b : s.meshes[m]) {
                    const std::int64_t x0 = std::max<std::int64_t>(b.x0, r[0]);
                    const std::int64_t x1 = std::min<std::int64_t>(b.x1, r[2]);
                    const std::int64_t yy0 = std::max<std::int64_t>(b.y0, r[1]);
                    const std::int64_t yy1 = std::min<std::int64_t>(b.y1, r[3]);
                    // The strict comparisons drop a box that is empty or only touches the rendered
                    // box, so every entry here has at least one pixel.
                    if (x0 < x1 && yy0 < yy1)
                        tile.entries.push_back({m, b.element, static_cast<std::int32_t>(x0),
                                                static_cast<std::int32_t>(x1),
                                                static_cast<std::int32_t>(yy0),
                                                static_cast<std::int32_t>(yy1)});
                }
            }
            if (tile.entries.empty()) continue;
            TileRecord& rec = tile.rec;
            rec.first = first;
            rec.count = static_cast<std::uint32_t>(tile.entries.size());
            first += rec.count;
            rec.renderedX0 = static_cast<std::int32_t>(r[0]);
            rec.renderedY0 = static_cast<std::int32_t>(r[1]);
            rec.renderedX1 = static_cast<std::int32_t>(r[2]);
            rec.renderedY1 = static_cast<std::int32_t>(r[3]);
            // Sub-pixel corners are the pixel corners times sub, with the same origin: with sub =
            // 2 a core ending at 100 becomes 200, and a rendered edge at -2 becomes -4.
            rec.coreSubpxX0 = static_cast<std::int32_t>(c[0] * sub);
            rec.coreSubpxY0 = static_cast<std::int32_t>(c[1] * sub);
            rec.coreSubpxX1 = static_cast<std::int32_t>(c[2] * sub);
            rec.coreSubpxY1 = static_cast<std::int32_t>(c[3] * sub);
            rec.renderedSubpxX0 = static_cast<std::int32_t>(r[0] * sub);
            rec.renderedSubpxY0 = static_cast<std::int32_t>(r[1] * sub);
            rec.renderedSubpxX1 = static_cast<std::int32_t>(r[2] * sub);
            rec.renderedSubpxY1 = static_cast<std::int32_t>(r[3] * sub);
            rec.coreX0 = static_cast<std::uint16_t>(c[0]);
            rec.coreY0 = static_cast<std::uint16_t>(c[1]);
            rec.coreX1 = static_cast<std::uint16_t>(c[2]);
            rec.coreY1 = static_cast<std::uint16_t>(c[3]);
            out.push_back(tile);
        }
    }
    return out;
}

// The size check is an ASSERT because the loop indexes both lists; it leaves only this function,
// and the calling test goes on. Comparing the records as bytes includes first, so a wrong entry
// offset fails even where the entries agree.
void expectSame(const std::vector<Tile>& got, const std::vector<Tile>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(std::memcmp(&got[i].rec, &want[i].rec, sizeof(TileRecord)), 0) << "tile " << i;
        EXPECT_TRUE(sameEntries(got[i].entries, want[i].entries)) << "tile " << i;
    }
}

TEST(TileLocalBinning, MatchesTheRulesForEveryWorkerCount) {
    TestPool pool;
    const Scene s = randomScene(100, 60, 2, 7);
    // The reference is computed once, without workers, and every worker count must reproduce it
    // exactly: how the elements are shared out may not show in the order of the entries.
    const auto want = referenceTileLocal(s, 32, 100, 60, 2);
    for (std::uint32_t w : {1u, 2u, 7u, 15u}) {
        Arena arena;
        Result<TileBinning> b = binTileLocal(arena, pool.group(w), 32, 100, 60, 2, s.slices.data(),
                                             static_cast<std::uint32_t>(s.slices.size()));
        ASSERT_TRUE(b.ok());
        EXPECT_EQ(b.value.present, 1);
        expectSame(tilesOf(b.value), want);
    }
}

// Tile sides other than 32 and boxes whose edges fall on, or next to, tile
// edges grown by the halo, or far outside the image (up to the ends of the
// 32-bit range): the tiles an element meets are found without a division (by
// a shift for sides that are powers of two), and must match the rules exactly.
TEST(Binning, TileSidesAndFarBoxesMatchTheRules) {
    TestPool pool;
    // Side 1 makes every pixel a tile; side 100 covers the whole image with a single tile whose
    // core is cut to 60 rows.
    for (const std::int64_t t : {1, 3, 7, 13, 16, 64, 100}) {
        Scene s = randomScene(100, 60, 2, static_cast<std::uint32_t>(t));
        std::vector<ElementBounds> edges;
        std::uint32_t k = 0;
        // Walks over the tile edges from two tiles before the image to about two past its width,
        // and d moves each by up to 3 pixels, one more than the halo of 2 on both sides.
        for (std::int64_t e = -2 * t; e <= 100 + 2 * t; e += t) {
            for (const std::int64_t d : {-3, -2, -1, 0, 1, 2, 3}) {
                const auto v = static_cast<std::int32_t>(e + d);
                // The first box starts at v and the second ends at v, so both ends of the tile
                // range are tried. With t = 16, a start at 18 gives first column (18 - 2) / 16 =
                // 1, and 17 still gives 0. An end at 14 gives last column (14 + 1) / 16 = 0, and
                // 15 already reaches 1.
                edges.push_back({k++, v, v + 1, v, v + 2});
                edges.push_back({k++, v - 5, v, v - 1, v});
            }
        }
        constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min();
        constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max();
        // Growing these boxes by the halo in 32 bits would overflow at lo and hi. The first covers
        // every tile; the next two lie wholly to the left and right of the image.
        edges.push_back({k++, lo, hi, lo, hi});
        edges.push_back({k++, lo, lo + 1, 0, 10});
        edges.push_back({k++, hi - 1, hi, 0, 10});
        edges.push_back({k++, 10, 20, lo, -3});
        // Starts where the grown image ends. The global rules drop it, but the tile-local ones can
        // admit it to a last row that is cut short: with t = 16, (62 - 2) / 16 = 3 is the last of
        // 4 rows, and the entry is clipped to the empty rows [62, 62).
        edges.push_back({k++, 10, 20, 62, hi});
        s.meshes.push_back(std::move(edges));
        // The slices made by randomScene do not know the mesh just added, so they are rebuilt
        // before the count is taken from them.
        s.bind();
        const auto count = static_cast<std::uint32_t>(s.slices.size());
        const auto side = static_cast<std::uint16_t>(t);
        const auto local = referenceTileLocal(s, t, 100, 60, 2);
        const auto global = referenceGlobal(s, t, 2, 100, 0, 60, 2);
        for (std::uint32_t w : {1u, 7u, 70u}) {  // 70: more ranges than prefix blocks
            SCOPED_TRACE(testing::Message() << "T " << t << ", workers " << w);
            Arena arena;
            Result<TileBinning> b =
                binTileLocal(arena, pool.group(w), side, 100, 60, 2, s.slices.data(), count);
            ASSERT_TRUE(b.ok());
            expectSame(tilesOf(b.value), local);
            Result<TileBinning> g = binElementsToTiles(arena, side, 2, 100, 60, 0, 60, 2,
                                                       s.slices.data(), count, pool.group(w));
            ASSERT_TRUE(g.ok());
            expectSame(tilesOf(g.value), global);
        }
    }
}

TEST(TileLocalBinning, ImageEdgesAndHalo) {
    // 100 x 60 pixels, T = 32, h = 2: 4 x 2 tiles; the right column's core is
    // [96, 100) and its rendered box [94, 102).
    Scene s;
    // Each box is element, x0, x1, y0, y1, with the upper ends exclusive.
    s.meshes = {{{0, 97, 99, 10, 12}, {1, 40, 50, 40, 50}, {2, 62, 64, 10, 20}}};
    s.bind();
    TestPool pool;
    Arena arena;
    Result<TileBinning> b = binTileLocal(arena, pool.group(3), 32, 100, 60, 2, s.slices.data(), 1);
    ASSERT_TRUE(b.ok());
    const auto tiles = tilesOf(b.value);
    // Grown by h = 2, element 0 ([97, 99)) also meets the core of tile
    // column 2, element 2 ([62, 64)) the cores of columns 1 and 2; element 1
    // lies wholly inside tile (1, 1). Tiles in row-major order, entries in
    // element order.
    ASSERT_EQ(tiles.size(), 4u);
    // The first record is tile column 1: no box meets column 0, so that tile has no record.
    EXPECT_EQ(tiles[0].rec.coreX0, 32);
    ASSERT_EQ(tiles[0].entries.size(), 1u);
    EXPECT_EQ(tiles[0].entries[0].element, 2u);
    EXPECT_EQ(tiles[0].entries[0].x0, 62);
    EXPECT_EQ(tiles[0].entries[0].x1, 64);
    EXPECT_EQ(tiles[1].rec.coreX0, 64);
    ASSERT_EQ(tiles[1].entries.size(), 2u);
    EXPECT_EQ(tiles[1].entries[0].element, 0u);
    EXPECT_EQ(tiles[1].entries[0].x0, 97);
    EXPECT_EQ(tiles[1].entries[0].x1, 98);  // clipped to the rendered box [62, 98)
    EXPECT_EQ(tiles[1].entries[1].element, 2u);
    const TileRecord& right = tiles[2].rec;
    EXPECT_EQ(right.coreX0, 96);
    EXPECT_EQ(right.coreX1, 100);
    EXPECT_EQ(right.renderedX0, 94);
    EXPECT_EQ(right.renderedX1, 102);
    EXPECT_EQ(right.renderedY0, -2);
    EXPECT_EQ(right.renderedY1, 34);
    // The OR is 0 only if both fields are 0: the tile-local binning gives no sub-pixel corners.
    EXPECT_EQ(right.coreSubpxX0 | right.renderedSubpxX1, 0);
    EXPECT_EQ(tiles[3].rec.coreY0, 32);
    EXPECT_EQ(tiles[3].rec.coreY1, 60);
    EXPECT_EQ(tiles[3].entries[0].element, 1u);
    // With h = 0 element 2 stays in its own tile.
    b = binTileLocal(arena, pool.group(3), 32, 100, 60, 0, s.slices.data(), 1);
    ASSERT_TRUE(b.ok());
    // One entry for each of the three elements; with the halo of 2 the same boxes gave five.
    EXPECT_EQ(b.value.entryCount, 3u);
}

TEST(TileLocalBinning, EmptyBoxMayEnterATile) {
    Scene s;
    s.meshes = {{{0, 5, 5, 10, 20}}};  // no columns
    s.bind();
    TestPool pool;
    Arena arena;
    Result<TileBinning> local =
        binTileLocal(arena, pool.group(1), 32, 100, 60, 0, s.slices.data(), 1);
    ASSERT_TRUE(local.ok());
    // With halo 0 the column range runs from floor(5 / 32) = 0 to floor(4 / 32) + 1 = 1, so column
    // 0 takes the box although it has no pixels. Code that reads tile-local entries must therefore
    // accept x0 == x1.
    ASSERT_EQ(local.value.entryCount, 1u);
    EXPECT_EQ(local.value.entries[0].x0, 5);
    EXPECT_EQ(local.value.entries[0].x1, 5);
    Result<TileBinning> global =
        binElementsToTiles(arena, 32, 2, 100, 60, 0, 60, 0, s.slices.data(), 1);
    ASSERT_TRUE(global.ok());
    EXPECT_EQ(global.value.entryCount, 0u);
    EXPECT_EQ(global.value.tileCount, 0u);
}

TEST(GlobalBinning, MatchesTheRulesForEveryWorkerCountAndStripe) {
    TestPool pool;
    const Scene s = randomScene(100, 60, 2, 11);
    struct Stripe {
        // Besides the whole image and its thirds, a stripe of one row in the middle of the image:
        // its single tile row is grown on both sides, to rows [15, 20).
        std::uint32_t y0, y1;
    } stripes[] = {{0, 60}, {0, 20}, {20, 40}, {40, 60}, {17, 18}};
    for (const Stripe& st : stripes) {
        const auto want = referenceGlobal(s, 32, 4, 100, st.y0, st.y1, 2);
        for (std::uint32_t w : {1u, 4u, 15u}) {
            Arena arena;
            Result<TileBinning> b =
                binElementsToTiles(arena, 32, 4, 100, 60, st.y0, st.y1, 2, s.slices.data(),
                                   static_cast<std::uint32_t>(s.slices.size()), pool.group(w));
            ASSERT_TRUE(b.ok());
            expectSame(tilesOf(b.value), want);
        }
        // The heap variant must give the same tiles as the arena variant; only the owner of the
        // arrays differs.
        Result<HeapTileBinning> heap =
            binElementsToTilesHeap(32, 4, 100, 60, st.y0, st.y1, 2, s.slices.data(),
                                   static_cast<std::uint32_t>(s.slices.size()));
        ASSERT_TRUE(heap.ok());
        expectSame(tilesOf(heap.value.view()), want);
    }
}

// The heap binning owns its arrays: a move hands them over and leaves the
// source empty, an assignment or reset releases what was held (the
// sanitizer build reports a leak or a double release).
TEST(GlobalBinning, HeapBinningIsMovedAndReleasedOnce) {
    const Scene s = randomScene(100, 60, 2, 5);
    // EXPECT is used because ASSERT returns without a value, which a lambda with a result cannot
    // do. The std::move is needed since r.value is a member, not a local variable, and would not
    // be moved by the return alone.
    const auto bin = [&](std::uint32_t y1) {
        Result<HeapTileBinning> r = binElementsToTilesHeap(
            32, 4, 100, 60, 0, y1, 2, s.slices.data(), static_cast<std::uint32_t>(s.slices.size()));
        EXPECT_TRUE(r.ok());
        return std::move(r.value);
    };
    HeapTileBinning a = bin(60);
    // A plain view that owns nothing. Its pointers serve to show that a move passes on the same
    // arrays and does not copy them. Once the first binning is released they may only be left
    // alone, but the counts in the view are copies and stay usable.
    const TileBinning held = a.view();
    ASSERT_NE(held.entries, nullptr);
    ASSERT_NE(held.tiles, nullptr);
    HeapTileBinning b(std::move(a));
    EXPECT_EQ(a.view().entries, nullptr);
    EXPECT_EQ(a.view().tileCount, 0u);
    EXPECT_EQ(b.view().entries, held.entries);
    EXPECT_EQ(b.view().entryCount, held.entryCount);
    a = std::move(b);
    EXPECT_EQ(a.view().tiles, held.tiles);
    EXPECT_EQ(b.view().tiles, nullptr);
    a = bin(30);  // the first binning is released here
    // 30 rows are a single row of tiles, at most 4, while the 60 rows before had two.
    EXPECT_LT(a.view().tileCount, held.tileCount);
    a.reset();
    EXPECT_EQ(a.view().entries, nullptr);
    a.reset();  // releasing nothing is harmless
}

// All stripes binned at once give each stripe exactly its own binning: the
// same tile records (entry offsets shifted into the shared array) and the
// same entries in the same order. Stripes of uneven and empty rows, halos 0
// and 3, boxes outside the image, several meshes (one empty), any worker
// count; one build reused for the next.
TEST(StripeBinning, EveryStripeIsItsOwnBinning) {
    TestPool pool;
    struct Plan {
        std::int32_t halo;
        std::vector<std::uint32_t> rowBegin, rowEnd;
    };
    const Plan plans[] = {
        {2, {0, 16, 32, 48}, {16, 32, 48, 60}},
        {0, {0, 7, 14, 21, 28, 35, 42, 49, 56}, {7, 14, 21, 28, 35, 42, 49, 56, 60}},
        {3, {0, 30, 30, 31}, {30, 30, 31, 60}},  // a stripe without rows
        {2, {0}, {60}},
    };
    // Kept across all plans and worker counts, so each build must replace what the last one left,
    // also when the number of stripes falls, as from nine to four.
    StripeBinning all;
    for (const Plan& p : plans) {
        // The boxes reach 5 pixels beyond the halo of the plan, so some lie wholly outside even
        // the grown image and must give no entry.
        const Scene s = randomScene(100, 60, p.halo + 5, 23);
        const auto meshes = static_cast<std::uint32_t>(s.slices.size());
        const auto stripes = static_cast<std::uint32_t>(p.rowBegin.size());
        for (std::uint32_t w : {1u, 4u, 15u}) {
            ASSERT_EQ(all.build(16, 2, 100, p.rowBegin.data(), p.rowEnd.data(), stripes,
                                static_cast<std::uint16_t>(p.halo), s.slices.data(), meshes,
                                pool.group(w)),
                      ErrorCode::Ok);
            for (std::uint32_t i = 0; i < stripes; ++i) {
                SCOPED_TRACE(::testing::Message()
                             << "halo " << p.halo << " workers " << w << " stripe " << i);
                Arena a;
                Result<TileBinning> own =
                    binElementsToTiles(a, 16, 2, 100, 60, p.rowBegin[i], p.rowEnd[i],
                                       static_cast<std::uint16_t>(p.halo), s.slices.data(), meshes);
                ASSERT_TRUE(own.ok());
                const TileBinning got = all.stripe(i);
                ASSERT_EQ(got.tileCount, own.value.tileCount);
                ASSERT_EQ(got.entryCount, own.value.entryCount);
                EXPECT_EQ(got.present, 1);
                // The stripe's first entry offset in the shared array, taken off each record below
                // to get offsets from 0 as in a binning of its own. A stripe without tiles has no
                // first record to read.
                const std::uint32_t base = got.tileCount ? got.tiles[0].first : 0;
                for (std::uint32_t t = 0; t < got.tileCount; ++t) {
                    TileRecord r = got.tiles[t];
                    r.first -= base;
                    EXPECT_EQ(std::memcmp(&r, &own.value.tiles[t], sizeof r), 0) << t;
                    // The entries are addressed with the record's unshifted offset, because
                    // got.entries is the base that those offsets count from.
                    EXPECT_EQ(std::memcmp(got.entries + got.tiles[t].first,
                                          own.value.entries + own.value.tiles[t].first,
                                          got.tiles[t].count * sizeof(ElemTileEntry)),
                              0)
                        << t;
                }
            }
        }
    }
    // The limits of one stripe hold for all stripes together; a failed build
    // hands out no stripe.
    const Scene s = randomScene(100, 60, 2, 5);
    // The first stripe would be fine alone, but the second ends at row 70000, past the 65535 that
    // a 16-bit core corner can hold, and that fails the whole build.
    const std::uint32_t rb[] = {0, 30}, re[] = {30, 70000};
    EXPECT_EQ(all.build(16, 2, 100, rb, re, 2, 2, s.slices.data(),
                        static_cast<std::uint32_t>(s.slices.size())),
              ErrorCode::Overflow);
    EXPECT_EQ(all.stripe(0).tileCount, 0u);
    EXPECT_EQ(all.build(0, 2, 100, rb, re, 1, 2, s.slices.data(), 1), ErrorCode::DivisionByZero);
}

// The stripes of a job: binned in one pass where the limits of all stripes
// together hold, else each stripe on its own when it is asked for, with the
// same tiles and entries either way; a stripe that cannot be binned on its
// own fails with its own error, and the stripes before it still draw (here
// the third stripe reaches past the 16-bit rows, which fails the one pass).
TEST(StripeBinning, AJobsStripesComeFromOnePassOrOneByOne) {
    TestPool pool;
    const Scene s = randomScene(100, 60, 2, 31);
    const auto meshes = static_cast<std::uint32_t>(s.slices.size());
    struct Case {
        std::uint32_t totalRows, stripeRows;  // sub-pixels, S = 2
        bool onePass;
        std::uint32_t failsAt;  // the stripe that cannot be binned, or UINT32_MAX
    };
    // In pixels: 60 rows in stripes of 16, and 70000 rows in stripes of 30000, where the third
    // stripe passes row 65535.
    const Case cases[] = {
        {120, 32, true, UINT32_MAX},
        {140000, 60000, false, 2},
    };
    StripeBinning job;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.totalRows << " rows");
        const StripePlan plan = planStripes(c.stripeRows, c.totalRows);
        job.bindJob(16, 2, 100, plan, 2, s.slices.data(), meshes, pool.group(4));
        EXPECT_EQ(job.allBinned(), c.onePass);
        for (std::uint32_t i = 0; i < plan.count; ++i) {
            const Stripe st = stripeAt(plan, i);
            Arena a;
            // The plan counts sub-pixel rows and the binning takes pixel rows, hence the division
            // by S = 2.
            const Result<TileBinning> own = binElementsToTiles(
                a, 16, 2, 100, c.totalRows / 2, st.y0 / 2, st.y1 / 2, 2, s.slices.data(), meshes);
            const Result<TileBinning> got = job.binning(i, &pool.pool, 3);
            if (i == c.failsAt) {
                EXPECT_EQ(own.code, ErrorCode::Overflow);
                EXPECT_EQ(got.code, ErrorCode::Overflow);
                continue;
            }
            ASSERT_TRUE(own.ok()) << i;
            ASSERT_TRUE(got.ok()) << i;
            const auto want = tilesOf(own.value);
            ASSERT_EQ(got.value.tileCount, own.value.tileCount) << i;
            for (std::uint32_t t = 0; t < got.value.tileCount; ++t) {
                // The offset depends on how the stripe was binned: into a shared array or on its
                // own. It is set to the expected one before the records are compared, and the
                // original value is kept to find the entries.
                TileRecord r = got.value.tiles[t];
                const std::uint32_t first = r.first;
                r.first = want[t].rec.first;
                EXPECT_EQ(std::memcmp(&r, &want[t].rec, sizeof r), 0) << i << " " << t;
                EXPECT_EQ(std::memcmp(got.value.entries + first, want[t].entries.data(),
                                      r.count * sizeof(ElemTileEntry)),
                          0)
                    << i << " " << t;
            }
        }
    }
}

TEST(GlobalBinning, OuterBorderCarriesTheHalo) {
    Scene s;
    s.meshes = {{{0, -2, 102, -2, 62}}};  // covers the grown image
    s.bind();
    Arena arena;
    Result<TileBinning> b = binElementsToTiles(arena, 32, 2, 100, 60, 0, 60, 2, s.slices.data(), 1);
    ASSERT_TRUE(b.ok());
    const auto tiles = tilesOf(b.value);
    ASSERT_EQ(tiles.size(), 8u);
    EXPECT_EQ(tiles[0].rec.renderedX0, -2);
    EXPECT_EQ(tiles[0].rec.renderedX1, 32);  // inner edge not grown
    EXPECT_EQ(tiles[0].rec.renderedSubpxX0, -4);
    // Tile 3 is the right end of the first row, so its right side grows from 100 to 102 while its
    // left side stays at 96. Tile 4 starts the second row, where only the bottom grows among the y
    // sides.
    EXPECT_EQ(tiles[3].rec.renderedX0, 96);
    EXPECT_EQ(tiles[3].rec.renderedX1, 102);
    EXPECT_EQ(tiles[3].rec.coreSubpxX1, 200);
    EXPECT_EQ(tiles[4].rec.renderedY0, 32);
    EXPECT_EQ(tiles[4].rec.renderedY1, 62);
    // A stripe numbers its rows from its first row.
    b = binElementsToTiles(arena, 32, 2, 100, 60, 40, 60, 2, s.slices.data(), 1);
    ASSERT_TRUE(b.ok());
    // Only the grid starts at the stripe; the coordinates remain those of the image. The rendered
    // top is 40 - 2 = 38, or 76 in sub-pixels.
    EXPECT_EQ(b.value.tiles[0].renderedY0, 38);
    EXPECT_EQ(b.value.tiles[0].coreY0, 40);
    EXPECT_EQ(b.value.tiles[0].renderedSubpxY0, 76);
}

TEST(Binning, NothingVisibleAndBadSizes) {
    Scene s;
    s.meshes = {{}, {}};
    s.bind();
    TestPool pool;
    Arena arena;
    Result<TileBinning> b = binTileLocal(arena, pool.group(4), 32, 100, 60, 2, s.slices.data(), 2);
    // Nothing to draw is a success with present set and both counts 0, not an error.
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b.value.present, 1);
    EXPECT_EQ(b.value.entryCount, 0u);
    EXPECT_EQ(b.value.tileCount, 0u);
    b = binElementsToTiles(arena, 32, 2, 100, 60, 0, 60, 2, s.slices.data(), 2);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b.value.tileCount, 0u);
    // A tile side of 0 or a width past 16 bits is reported even though the scene has no elements.
    EXPECT_EQ(binTileLocal(arena, pool.group(1), 0, 100, 60, 2, s.slices.data(), 2).code,
              ErrorCode::DivisionByZero);
    EXPECT_EQ(binElementsToTiles(arena, 0, 2, 100, 60, 0, 60, 2, s.slices.data(), 2).code,
              ErrorCode::DivisionByZero);
    EXPECT_EQ(binTileLocal(arena, pool.group(1), 32, 70000, 60, 2, s.slices.data(), 2).code,
              ErrorCode::Overflow);
}

// With a 32-bit size_t the per-element spans (16 bytes each) of 2^28
// elements or more cannot be counted in bytes: the binning refuses before it
// forms the product (which would wrap to a tiny block) or reads a box.
TEST(Binning, ElementCountsPastTheAddressSpaceAreRefused) {
    if (sizeof(std::size_t) > 4) GTEST_SKIP() << "size_t holds the byte count here";
    ElementBounds one{};
    // Each count alone would fit: 2^27 spans of 16 bytes are 2^31 bytes. The sum of 2^28 + 1 makes
    // 2^32 + 16 bytes, which wraps to 16, so the total must be checked. Only one box really exists
    // behind the pointers, so reading on would leave it.
    const BoundsSlice slices[2] = {{&one, 1u << 27}, {&one, (1u << 27) + 1}};
    TestPool pool;
    Arena arena;
    EXPECT_EQ(binElementsToTiles(arena, 32, 2, 100, 60, 0, 60, 2, slices, 2).code,
              ErrorCode::OutOfMemory);
    EXPECT_EQ(binTileLocal(arena, pool.group(4), 32, 100, 60, 2, slices, 2).code,
              ErrorCode::OutOfMemory);
}

TEST(Binning, LargeSceneIsTheSameForOneAndFifteenWorkers) {
    // 2448 x 2048 pixels in tiles of 32: many tiles per element and many
    // elements per tile, several meshes.
    TestPool pool;
    const Scene s = randomScene(2448, 2048, 1, 3);
    // Each run has its own arena, and both must live until the comparison, as the results point
    // into them.
    Arena a1, a2;
    Result<TileBinning> one = binTileLocal(a1, pool.group(1), 32, 2448, 2048, 1, s.slices.data(),
                                           static_cast<std::uint32_t>(s.slices.size()));
    Result<TileBinning> many = binTileLocal(a2, pool.group(15), 32, 2448, 2048, 1, s.slices.data(),
                                            static_cast<std::uint32_t>(s.slices.size()));
    ASSERT_TRUE(one.ok() && many.ok());
    // The counts are asserted first because they set how many bytes are compared below. This test
    // compares the two runs with each other, not with the reference rules.
    ASSERT_EQ(one.value.entryCount, many.value.entryCount);
    ASSERT_EQ(one.value.tileCount, many.value.tileCount);
    EXPECT_EQ(std::memcmp(one.value.entries, many.value.entries,
                          one.value.entryCount * sizeof(ElemTileEntry)),
              0);
    EXPECT_EQ(
        std::memcmp(one.value.tiles, many.value.tiles, one.value.tileCount * sizeof(TileRecord)),
        0);
}

}  // namespace
}  // namespace pexal
