#include "report/frame_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>
#include <utility>

namespace pexal {
namespace {

DiagFlags allFlags() {
    DiagFlags f;
    f.solverTable = f.iters = f.xi = f.eta = f.conv = f.jdet = true;
    f.tileTiming = f.tileDensity = f.tileOccupancy = true;
    f.depth = f.earlyout = f.occupancy = f.normals = true;
    return f;
}

TEST(DiagMaps, ShapesAndInitialValues) {
    FrameStats st;
    // W = 10, H = 5, S = 2, T = 4: 3 x 2 tiles.
    ASSERT_EQ(allocDiagMaps(st, allFlags(), {10, 5, 2, 4}), ErrorCode::Ok);
    struct Expect {
        DiagMapIndex index;
        std::uint32_t count;
        double initial;  // NaN: every value NaN
    };
    const double nan = std::nan("");
    const Expect table[] = {
        {DiagMapIndex::Iters, 200, 0},          {DiagMapIndex::Xi, 200, nan},
        {DiagMapIndex::Eta, 200, nan},          {DiagMapIndex::Conv, 200, 0},
        {DiagMapIndex::SolverStatus, 200, 5},   {DiagMapIndex::PreDomConv, 200, 0},
        {DiagMapIndex::HitIterLim, 200, 0},     {DiagMapIndex::Jdet, 200, nan},
        {DiagMapIndex::ResidMag, 200, nan},     {DiagMapIndex::ResidX, 200, nan},
        {DiagMapIndex::ResidY, 200, nan},       {DiagMapIndex::W, 200, nan},
        {DiagMapIndex::NormResidMag, 200, nan}, {DiagMapIndex::DomViolation, 200, nan},
        {DiagMapIndex::Occupancy, 50, 0},       {DiagMapIndex::Depth, 200, 0},
        {DiagMapIndex::Normals, 600, 0},        {DiagMapIndex::Earlyout, 200, 0},
        {DiagMapIndex::TileTiming, 6, 0},       {DiagMapIndex::TileDensity, 6, 0},
        {DiagMapIndex::TileOccupancy, 6, 0},
    };
    for (const Expect& e : table) {
        const DiagMapView& m = st.map(e.index);
        const int i = static_cast<int>(e.index);
        ASSERT_TRUE(m.present) << i;
        ASSERT_EQ(m.array.count, e.count) << i;
        for (std::uint32_t k = 0; k < m.array.count; ++k) {
            const double v = m.values()[k];
            if (std::isnan(e.initial)) {
                ASSERT_TRUE(std::isnan(v) && !std::signbit(v)) << i;
            } else {
                ASSERT_EQ(v, e.initial) << i;
            }
        }
    }
    EXPECT_EQ(st.map(DiagMapIndex::Xi).array.shape[0], 10u);  // S H rows of S W
    EXPECT_EQ(st.map(DiagMapIndex::Xi).array.shape[1], 20u);
    EXPECT_EQ(st.map(DiagMapIndex::Normals).array.ndim, 3u);
    releaseDiagMaps(st);
    for (const DiagMapView& m : st.diagMaps) EXPECT_FALSE(m.present);
    releaseDiagMaps(st);  // again: nothing to do
}

TEST(DiagMaps, FlagsSelectTheOptionalMaps) {
    FrameStats st;
    ASSERT_EQ(allocDiagMaps(st, DiagFlags{}, {4, 3, 1, 16}), ErrorCode::Ok);
    for (int i = 0; i < kDiagMapCount; ++i) {
        const bool always = (i >= 4 && i <= 6) || (i >= 8 && i <= 13);
        EXPECT_EQ(st.diagMaps[i].present, always) << i;
    }
    releaseDiagMaps(st);
}

TEST(DiagMaps, Refusals) {
    FrameStats st;
    EXPECT_EQ(allocDiagMaps(st, allFlags(), {10, 5, 2, 0}), ErrorCode::DivisionByZero);
    // 2^29 elements or more: refused, and nothing stays allocated.
    EXPECT_EQ(allocDiagMaps(st, allFlags(), {16384, 16384, 2, 16}), ErrorCode::OutOfMemory);
    for (const DiagMapView& m : st.diagMaps) EXPECT_FALSE(m.present);
    EXPECT_EQ(allocDiagMaps(st, allFlags(), {0xffffffffu, 0xffffffffu, 255, 1}),
              ErrorCode::OutOfMemory);
    for (const DiagMapView& m : st.diagMaps) EXPECT_FALSE(m.present);
}

static_assert(!std::is_copy_constructible_v<FrameStats> && !std::is_copy_assignable_v<FrameStats>);
static_assert(std::is_nothrow_move_constructible_v<FrameStats> &&
              std::is_nothrow_move_assignable_v<FrameStats>);

// One owner at a time: a move takes the maps and the head along and leaves
// the source without maps; a move onto a record with maps frees those first
// (the leak checker of the sanitizer build sees any that stay).
TEST(DiagMaps, MovesHandTheMapsOver) {
    FrameStats a;
    ASSERT_EQ(allocDiagMaps(a, allFlags(), {10, 5, 2, 4}), ErrorCode::Ok);
    a.shadedSubpx = 17;
    double* xi = a.map(DiagMapIndex::Xi).values();

    FrameStats b(std::move(a));
    EXPECT_EQ(b.shadedSubpx, 17u);
    EXPECT_EQ(b.map(DiagMapIndex::Xi).values(), xi);
    for (const DiagMapView& m : a.diagMaps) EXPECT_FALSE(m.present);

    FrameStats c;
    ASSERT_EQ(allocDiagMaps(c, DiagFlags{}, {4, 3, 1, 16}), ErrorCode::Ok);
    c = std::move(b);
    EXPECT_EQ(c.shadedSubpx, 17u);
    EXPECT_EQ(c.map(DiagMapIndex::Xi).values(), xi);
    EXPECT_TRUE(c.map(DiagMapIndex::Normals).present);
    for (const DiagMapView& m : b.diagMaps) EXPECT_FALSE(m.present);

    // A record's head alone copies, without the maps.
    const FrameStatsHead head = c;
    EXPECT_EQ(head.shadedSubpx, 17u);
}

}  // namespace
}  // namespace pexal

namespace pexal {
namespace {

// The per-worker blocks of a dispatch are added into the job's head: every
// counter and time is a sum, the entries per tile a maximum, and what the
// report writes (the run record, the three counts) is not touched.
TEST(FrameStatsHeadMerge, SumsCountersAndTimesAndTakesTheLargestTile) {
    FrameStatsHead into;
    into.solverCalls = 5;
    into.elemLoopNs = 1.5;
    into.maxEntriesPerTile = 9;
    into.nodeCount = 77;
    into.run.rasterWorkersUsed = 3;
    FrameStatsHead w;
    w.solverCalls = 8;
    w.solverIterations = 21;
    w.solverFailed = 2;
    w.tessChecks = 40;
    w.tessPasses = 33;
    w.shadedSubpx = 64;
    w.depthTests = 1;
    w.depthTestsFailed = 1;
    w.camInvertNs = 2.0;
    w.elemLoopNs = 4.0;
    w.tileResolveNs = 0.5;
    w.maxEntriesPerTile = 4;
    w.nodeCount = 5;
    w.elementCount = 6;
    w.visibleElementCount = 7;
    w.run.rasterWorkersUsed = 8;
    into.addCounters(w);
    into.addCounters(w);
    EXPECT_EQ(into.solverCalls, 21u);
    EXPECT_EQ(into.solverIterations, 42u);
    EXPECT_EQ(into.solverFailed, 4u);
    EXPECT_EQ(into.tessChecks, 80u);
    EXPECT_EQ(into.tessPasses, 66u);
    EXPECT_EQ(into.shadedSubpx, 128u);
    EXPECT_EQ(into.depthTests, 2u);
    EXPECT_EQ(into.depthTestsFailed, 2u);
    EXPECT_EQ(into.camInvertNs, 4.0);
    EXPECT_EQ(into.elemLoopNs, 9.5);
    EXPECT_EQ(into.tileResolveNs, 1.0);
    EXPECT_EQ(into.maxEntriesPerTile, 9u);
    w.maxEntriesPerTile = 12;
    into.addCounters(w);
    EXPECT_EQ(into.maxEntriesPerTile, 12u);
    EXPECT_EQ(into.nodeCount, 77u);
    EXPECT_EQ(into.elementCount, 0u);
    EXPECT_EQ(into.visibleElementCount, 0u);
    EXPECT_EQ(into.run.rasterWorkersUsed, 3u);
}

}  // namespace
}  // namespace pexal
