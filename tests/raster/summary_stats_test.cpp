// The counters of the summary-statistics instances on single elements whose
// counts are worked out by hand, in both buffer families, with the images
// of the instances without statistics.
//
// Scenes (pixels, y downwards; halo 0, tiles of T pixels over a 16 x 16
// image; the fixture boxes an element by [floor(min) - 1, floor(max) + 2)):
// - the right triangle (2, 2), (2, 12), (12, 2): box [1, 14)^2. Its sample
//   centres ((i + 0.5) / S) inside x >= 2, y >= 2, x + y <= 14 number 55 at
//   S = 1, 210 at S = 2 and 465 at S = 3 (a triangular number each: the
//   centres on the hypotenuse lie on it exactly and count). The 3-node
//   triangle kinds count 8 solver lanes per octet of each tile's part of the
//   box: the 13 columns are 1 or 2 octets per row (S = 1), the 39 columns at
//   S = 3 are 5 octets in one tile of 16 pixels, 3 + 3 in the tiles [1, 8)
//   and [8, 14) of 8 pixels (neither a multiple of 8).
// - the rectangle [2.2, 11.8] x [3.2, 9.8]: box [1, 13) x [2, 11), 108
//   sub-pixels at S = 1 (432 at S = 2), of which 70 (280) lie inside. The
//   Newton kinds hand every in-box lane to the solver without a hull
//   (every lane outside fails: the map is affine and its solution lies
//   outside the domain); with one, every in-box lane is a tessellation
//   check and only those inside the hull are solved (the box's first row
//   lies wholly outside it: its octets have no lane inside).
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

#include "raster/stats_policy.h"
#include "raster_tile_fixture.h"
#include "support/element_kinds.h"

namespace pexal::testing_raster {
namespace {

struct Counts {
    std::uint64_t solverCalls, solverFailed, tessChecks, tessPasses, shaded;
};

// The counts follow from the element's coverage and parametric domain (the
// elements are straight, so their shape functions do not enter): a row names
// those two, and runs for every kind of the list that has them. A kind of the
// list that no row runs fails the test.
struct Row {
    const char* what;
    ElementCoverage coverage;
    ParamDomain domain;
    bool rectangle;  // else the triangle
    std::uint32_t S;
    std::uint32_t T;
    bool hull;
    std::uint8_t seedMode;
    bool seedReuse;
    Counts want;
};

// The right triangle, its nodes where the kind's parametric positions put
// them: corner 0 at (2, 2), xi towards (2, 12), eta towards (12, 2).
ElementNodes triangle(ElementKind kind) {
    ElementNodes e;
    for (int i = 0; i < static_cast<int>(nodesPerElement(kind)); ++i) {
        const NodePos p = testkinds::nodePos(kind, i);
        e.x.push_back(2 + 10 * p.eta);
        e.y.push_back(2 + 10 * p.xi);
    }
    e.z.assign(e.x.size(), 2.0);
    return e;
}

Scene sceneOf(const Row& row, ElementKind kind) {
    Scene s;
    s.cam = makeCamera(16, 16, row.S);
    s.tileSize = row.T;
    s.seedMode = row.seedMode;
    s.seedReuse = row.seedReuse;
    MeshBuilder b;
    b.kind = kind;
    b.withHull = row.hull;
    if (row.rectangle)
        b.elements = plate(kind, 2.2, 11.8, 3.2, 9.8, 1, 1, 2.0);
    else
        b.elements = {triangle(kind)};
    s.add(b);
    return s;
}

constexpr ElementCoverage kEdgeGrid = ElementCoverage::EdgeGrid;
constexpr ElementCoverage kLattice = ElementCoverage::FixedLattice;
constexpr ElementCoverage kNewton = ElementCoverage::Newton;
constexpr ParamDomain kTri = ParamDomain::Triangle;
constexpr ParamDomain kSquare = ParamDomain::Square;

// clang-format off
const Row kRows[] = {
    // what                                   coverage   domain   rect   S   T  hull  seed reuse  {calls, failed, tess checks, tess passes, shaded}
    // 3-node triangles: 13 rows x 2 octets; 39 x 5 and 39 x 6; 26 x 4.
    {"edge grid, S 1",                        kEdgeGrid, kTri,    false, 1, 16, false, 0, false, {208, 0, 0, 0, 55}},
    {"edge grid, S 3",                        kEdgeGrid, kTri,    false, 3, 16, false, 0, false, {1560, 0, 0, 0, 465}},
    {"edge grid, S 3, 8-pixel tiles",         kEdgeGrid, kTri,    false, 3,  8, false, 0, false, {1872, 0, 0, 0, 465}},
    {"fixed point, S 1",                      kLattice,  kTri,    false, 1, 16, false, 0, false, {208, 0, 0, 0, 55}},
    {"fixed point, S 2, 8-px tiles",          kLattice,  kTri,    false, 2,  8, false, 0, false, {832, 0, 0, 0, 210}},
    {"floating, S 3, 8-px tiles",             kLattice,  kTri,    false, 3,  8, false, 0, false, {1872, 0, 0, 0, 465}},
    // Newton kinds without a hull: every in-box lane is solved.
    {"no hull",                               kNewton,   kSquare, true,  1, 16, false, 0, false, {108, 38, 0, 0, 70}},
    {"no hull, S 2, 8-px tiles",              kNewton,   kSquare, true,  2,  8, false, 1, false, {432, 152, 0, 0, 280}},
    {"no hull, hull seeds",                   kNewton,   kSquare, true,  1, 16, false, 1, false, {108, 38, 0, 0, 70}},
    {"no hull",                               kNewton,   kTri,    false, 1, 16, false, 0, false, {169, 114, 0, 0, 55}},
    // With a hull: in-box lanes checked, the lanes inside it solved.
    {"hull, centre seeds",                    kNewton,   kSquare, true,  1, 16, true,  0, false, {70, 0, 108, 70, 70}},
    {"hull, hull seeds",                      kNewton,   kSquare, true,  1, 16, true,  1, false, {70, 0, 108, 70, 70}},
    {"hull, hull seeds, S 2",                 kNewton,   kSquare, true,  2, 16, true,  1, false, {280, 0, 432, 280, 280}},
    {"hull, seed reuse, 8-px tiles",          kNewton,   kSquare, true,  1,  8, true,  0, true,  {70, 0, 108, 70, 70}},
    {"hull, hull seeds",                      kNewton,   kTri,    false, 1, 16, true,  1, false, {55, 0, 169, 55, 55}},
    {"hull, centre seeds, S 3",               kNewton,   kTri,    false, 3, 16, true,  0, false, {465, 0, 1521, 465, 465}},
};
// clang-format on

Counts countsOf(const FrameStatsHead& h) {
    return {h.solverCalls, h.solverFailed, h.tessChecks, h.tessPasses, h.shadedSubpx};
}

void expectCounts(const Counts& got, const Counts& want) {
    EXPECT_EQ(got.solverCalls, want.solverCalls);
    EXPECT_EQ(got.solverFailed, want.solverFailed);
    EXPECT_EQ(got.tessChecks, want.tessChecks);
    EXPECT_EQ(got.tessPasses, want.tessPasses);
    EXPECT_EQ(got.shaded, want.shaded);
}

void checkCounters(const Row& row, ElementKind kind) {
    SCOPED_TRACE(testing::Message() << kindName(kind) << ", " << row.what);
    const bool newton = row.coverage == ElementCoverage::Newton;
    Scene s = sceneOf(row, kind);
    FrameStatsHead local, global;
    const RenderResult a = renderLocal<StatsLevel::Summary>(s, nullptr, &local);
    const RenderResult b = renderGlobal<StatsLevel::Summary>(s, nullptr, nullptr, &global);
    ASSERT_EQ(a.code, ErrorCode::Ok);
    ASSERT_EQ(b.code, ErrorCode::Ok);
    expectCounts(countsOf(local), row.want);
    // The fixture tiles both families alike, so every counter agrees.
    expectCounts(countsOf(global), row.want);
    EXPECT_EQ(global.solverIterations, local.solverIterations);
    // Each solved lane takes between one and ten passes.
    if (newton) {
        EXPECT_GE(local.solverIterations, local.solverCalls);
        EXPECT_LE(local.solverIterations, 10 * local.solverCalls);
    } else {
        EXPECT_EQ(local.solverIterations, 0u);
    }
    EXPECT_EQ(local.depthTests, 0u);
    EXPECT_EQ(local.depthTestsFailed, 0u);
    EXPECT_EQ(local.maxEntriesPerTile, 1u);
    // Times: the resolve and the element loop of every tile; the sample
    // centres only for the kinds that read them.
    EXPECT_GT(local.elemLoopNs, 0.0);
    EXPECT_GT(local.tileResolveNs, 0.0);
    if (row.coverage == ElementCoverage::FixedLattice) {
        EXPECT_EQ(local.camInvertNs, 0.0);
        EXPECT_EQ(global.camInvertNs, 0.0);
    } else {
        EXPECT_GT(local.camInvertNs, 0.0);
    }
    // Statistics never change a pixel.
    const RenderResult plainLocal = renderLocal(s);
    const RenderResult plainGlobal = renderGlobal(s);
    EXPECT_EQ(
        std::memcmp(a.image.v.data(), plainLocal.image.v.data(), a.image.v.size() * sizeof(double)),
        0);
    EXPECT_EQ(std::memcmp(b.image.v.data(), plainGlobal.image.v.data(),
                          b.image.v.size() * sizeof(double)),
              0);
}

TEST(SummaryStatistics, CountersOfSingleElements) {
    for (ElementKind kind : kAllKinds) {
        int rows = 0;
        for (const Row& row : kRows) {
            if (row.coverage != elementCoverage(kind) || row.domain != paramDomainOf(kind))
                continue;
            ++rows;
            checkCounters(row, kind);
        }
        EXPECT_GT(rows, 0) << "no row of kRows counts " << kindName(kind)
                           << ": add the rows of its coverage and domain";
    }
}

// Counters add up over tiles and over calls into the same block: the block
// is never cleared by an instance, and the largest entry count is kept, not
// summed.
TEST(SummaryStatistics, BlocksAccumulateAndKeepTheLargestEntryCount) {
    Scene s;
    s.cam = makeCamera(16, 16, 1);
    s.tileSize = 8;
    MeshBuilder b;
    b.kind = ElementKind::Tri3;
    b.elements = plate(ElementKind::Tri3, 2.0, 14.0, 2.0, 14.0, 3, 3, 2.0);
    s.add(b);
    FrameStatsHead once, twice;
    ASSERT_EQ(renderLocal<StatsLevel::Summary>(s, nullptr, &once).code, ErrorCode::Ok);
    ASSERT_EQ(renderLocal<StatsLevel::Summary>(s, nullptr, &twice).code, ErrorCode::Ok);
    ASSERT_EQ(renderLocal<StatsLevel::Summary>(s, nullptr, &twice).code, ErrorCode::Ok);
    EXPECT_GT(once.shadedSubpx, 0u);
    EXPECT_EQ(twice.shadedSubpx, 2 * once.shadedSubpx);
    EXPECT_EQ(twice.solverCalls, 2 * once.solverCalls);
    // Every 8-pixel tile meets the boxes of more than one of the 18
    // triangles, but none meets all of them.
    EXPECT_GT(once.maxEntriesPerTile, 1u);
    EXPECT_LT(once.maxEntriesPerTile, 18u);
    EXPECT_EQ(twice.maxEntriesPerTile, once.maxEntriesPerTile);
}

// Element-local coordinates of optimised triangles with three equal node
// depths: the tile-local family takes the weights as they are, the global
// family divides them by the depth; each family does the same with and
// without statistics, so that statistics never change an image.
TEST(SummaryStatistics, Tri3OptEqualDepthCoordinatesFollowTheBufferFamily) {
    Scene s;
    s.cam = makeCamera(24, 20, 2);
    s.add(elementLocalTri3Opt(1.5, 22.5, 1.5, 18.5));
    FrameStatsHead counters;
    const RenderResult local = renderLocal<StatsLevel::Summary>(s, nullptr, &counters);
    const RenderResult global = renderGlobal<StatsLevel::Summary>(s, nullptr, nullptr, &counters);
    const RenderResult plainLocal = renderLocal(s);
    const RenderResult plainGlobal = renderGlobal(s);
    EXPECT_EQ(local.image.v, plainLocal.image.v);
    EXPECT_EQ(global.image.v, plainGlobal.image.v);
    EXPECT_GT(maxDiff(local.image, global.image), 0.0);
}

// A solver call adds its lane count, the passes of its first laneCount lanes
// (never those of the unused lanes past them) and the lanes that did not
// converge inside the domain; the passes hold up to the limit in every lane.
TEST(SummaryStatistics, SolverCallsAddTheirUsedLanesOnly) {
    using Summary = rasterize::StatsPolicy<StatsLevel::Summary>;
    struct Case {
        const char* what;
        std::uint8_t passes[8];
        std::uint32_t maxLanes;  // the lanes past it hold junk
    };
    const Case cases[] = {
        {"every lane at the limit", {10, 10, 10, 10, 10, 10, 10, 10}, 8},
        {"mixed", {1, 2, 3, 4, 5, 6, 7, 8}, 8},
        {"unused lanes hold junk", {2, 10, 1, 9, 3, 255, 255, 255}, 5},
    };
    for (const Case& c : cases) {
        for (std::uint32_t laneCount = 0; laneCount <= c.maxLanes; ++laneCount) {
            SCOPED_TRACE(std::string(c.what) + ", lanes " + std::to_string(laneCount));
            NewtonOctetResult r{};
            std::memcpy(r.iterations, c.passes, 8);
            const std::uint8_t solved = 0x05 & static_cast<std::uint8_t>((1u << laneCount) - 1);
            Summary::TileState s;
            Summary::onBatchSolved(s, laneCount, r, solved);
            Summary::onBatchSolved(s, laneCount, r, solved);
            std::uint64_t want = 0;
            for (std::uint32_t l = 0; l < laneCount; ++l) want += c.passes[l];
            EXPECT_EQ(s.tile.solverIterations, 2 * want);
            EXPECT_EQ(s.tile.solverCalls, 2u * laneCount);
            EXPECT_EQ(s.tile.solverFailed,
                      2u * (laneCount - static_cast<std::uint32_t>(std::popcount(solved))));
        }
    }
}

}  // namespace
}  // namespace pexal::testing_raster
