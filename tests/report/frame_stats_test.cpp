#include "report/frame_stats.h"

#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
}  // namespace pexal
