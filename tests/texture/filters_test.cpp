/*
 * Checks the filter weights in three layers: the weight functions of a single distance, the sets
 * of four or six weights that tapWeights writes for one axis, and the precomputed tables behind
 * the table modes. The exact weights are held to worked values first, the table entries are then
 * compared with the exact weights, and the table modes with the entries, so the earliest failing
 * layer points to the cause. tableEntry joins the layers by picking the table of a filter. Many
 * comparisons demand equality of doubles, so they fix the order of the arithmetic as well as the
 * formula.
 */
#include "texture/filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace pexal {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The filters that have a weight table. A filter added here also needs its own case in tableEntry,
// whose default is the Lanczos-2 table.
const TexSample kFilters[] = {TexSample::CatmullRom,     TexSample::MitchellNetravali,
                              TexSample::Lanczos3,       TexSample::CubicBSpline,
                              TexSample::QuinticBSpline, TexSample::Lanczos2};

// One axis at one fraction. The length of weights is also the expected tap count: with four taps
// weight i belongs to offset i - 1, with six taps to offset i - 2.
struct AxisCase {
    TexSample filter;
    // Position between the base texel (0) and its right neighbour (1); the tap at offset o lies at
    // distance |f - o|.
    double f;
    std::vector<double> weights;  // exact values, lowest offset first
    double tol;                   // absolute; 0 demands the same bits
};

// Worked example: Catmull-Rom at 0.25 has its base tap at distance 0.25, where 1.5 d^3 - 2.5 d^2 +
// 1 = 0.8671875. That is 111/128, which a double holds exactly, so the tolerance can be 0; weights
// with a factor 3 in the denominator need a small one. At 0.75 the same four weights appear
// reversed.
TEST(FilterWeights, ExactAxisWeightsAtWorkedFractions) {
    const AxisCase cases[] = {
        {TexSample::CatmullRom, 0.0, {0, 1, 0, 0}, 0},
        {TexSample::CatmullRom, 0.25, {-0.0703125, 0.8671875, 0.2265625, -0.0234375}, 0},
        {TexSample::CatmullRom, 0.5, {-0.0625, 0.5625, 0.5625, -0.0625}, 0},
        {TexSample::CatmullRom, 0.75, {-3 / 128.0, 29 / 128.0, 111 / 128.0, -9 / 128.0}, 0},
        {TexSample::CatmullRom, 1.0, {0, 0, 1, 0}, 0},
        {TexSample::MitchellNetravali, 0.0, {1 / 18.0, 8 / 9.0, 1 / 18.0, 0}, 1e-15},
        {TexSample::MitchellNetravali,
         0.25,
         {-3 / 128.0, 901 / 1152.0, 295 / 1152.0, -17 / 1152.0},
         1e-15},
        {TexSample::MitchellNetravali,
         0.5,
         {-5 / 144.0, 77 / 144.0, 77 / 144.0, -5 / 144.0},
         1e-15},
        {TexSample::CubicBSpline, 0.0, {1 / 6.0, 2 / 3.0, 1 / 6.0, 0}, 1e-16},
        {TexSample::CubicBSpline, 0.25, {27 / 384.0, 235 / 384.0, 121 / 384.0, 1 / 384.0}, 1e-16},
        {TexSample::CubicBSpline, 0.5, {1 / 48.0, 23 / 48.0, 23 / 48.0, 1 / 48.0}, 1e-16},
        {TexSample::CubicBSpline, 1.0, {0, 1 / 6.0, 2 / 3.0, 1 / 6.0}, 1e-16},
        {TexSample::QuinticBSpline,
         0.0,
         {1 / 120.0, 26 / 120.0, 66 / 120.0, 26 / 120.0, 1 / 120.0, 0},
         1e-16},
        {TexSample::QuinticBSpline,
         0.5,
         {1 / 3840.0, 237 / 3840.0, 1682 / 3840.0, 1682 / 3840.0, 237 / 3840.0, 1 / 3840.0},
         1e-16},
        // Lanczos at six significant digits.
        {TexSample::Lanczos2, 0.25, {-0.0847248, 0.877354, 0.235347, -0.0179052}, 1e-6},
        {TexSample::Lanczos2, 0.5, {-0.0636844, 0.573159, 0.573159, -0.0636844}, 1e-6},
        {TexSample::Lanczos3,
         0.25,
         {0.0300211, -0.132871, 0.890067, 0.27019, -0.0677913, 7.35593e-3},
         1e-6},
        {TexSample::Lanczos3,
         0.5,
         {0.0243171, -0.135095, 0.607927, 0.607927, -0.135095, 0.0243171},
         1e-6},
    };
    for (const AxisCase& c : cases) {
        double w[6];
        const int n = tapWeights(c.filter, TexSampleMode::Exact, c.f, w);
        // Stops the test on a wrong count, because the loop below reads c.weights up to n.
        ASSERT_EQ(n, static_cast<int>(c.weights.size()));
        for (int i = 0; i < n; ++i) {
            if (c.tol == 0)
                EXPECT_EQ(w[i], c.weights[i]) << int(c.filter) << " f=" << c.f << " tap " << i;
            else
                EXPECT_NEAR(w[i], c.weights[i], c.tol)
                    << int(c.filter) << " f=" << c.f << " tap " << i;
        }
    }
}

TEST(FilterWeights, PieceBoundariesAndSpecialDistances) {
    // Mitchell-Netravali takes the far piece at d = 1 and is exactly 0 at 2.
    EXPECT_EQ(mitchellWeight(1.0), 0.05555555555555536);
    EXPECT_EQ(mitchellWeight(2.0), 0.0);
    // Mitchell-Netravali axis sum at fraction 0, as evaluated.
    double w[6];
    // In exact arithmetic 1/18 + 8/9 + 1/18 + 0 is 1. The brackets pin the order of the additions,
    // since another order can round to another last digit.
    tapWeights(TexSample::MitchellNetravali, TexSampleMode::Exact, 0.0, w);
    EXPECT_EQ(((w[0] + w[1]) + w[2]) + w[3], 0.9999999999999996);
    // The quintic inner piece at 0 is the stored 0.55; d = 3 gives 0.
    EXPECT_EQ(quinticBsplineWeight(0.0), 0.55);
    EXPECT_EQ(quinticBsplineWeight(3.0), 0.0);
    // Both cubic pieces meet here: 2/3 - 1 + 1/2 and (2 - 1)^3 / 6 are both 1/6.
    EXPECT_EQ(cubicBsplineWeight(1.0), 1.0 / 6.0);
    // Lanczos: exactly 1 below 1e-6, exactly 0 at the radius, tiny at whole distances.
    EXPECT_EQ(lanczos2Weight(9.99e-7), 1.0);
    EXPECT_EQ(lanczos2Weight(-9.99e-7), 1.0);
    EXPECT_EQ(lanczos2Weight(2.0), 0.0);
    EXPECT_EQ(lanczos3Weight(-3.0), 0.0);
    // The sine of the double nearest to pi is about 1.22e-16, not 0. Divided by pi and multiplied
    // by sinc(1/2) = 0.6366 it leaves 2.48e-17.
    EXPECT_NEAR(lanczos2Weight(1.0), 2.48165e-17, 1e-21);
    EXPECT_NEAR(lanczos3Weight(2.0), -1.61188e-17, 1e-21);
    // Fraction 1e-7: the neighbours at offsets -1 and +1.
    EXPECT_NEAR(lanczos2Weight(1e-7 + 1.0), -6.366e-8, 1e-11);
    // Near distance 1 the weight is almost linear with slope -0.6366, so a step of 1e-7 changes it
    // by 6.366e-8, with opposite signs on the two sides.
    EXPECT_NEAR(lanczos2Weight(1e-7 - 1.0), 6.366e-8, 1e-11);
    // Lanczos weights are even.
    for (double d : {0.1, 0.7, 1.3, 1.9, 2.6})
        EXPECT_EQ(lanczos3Weight(d), lanczos3Weight(-d)) << d;
    // Non-finite distances: polynomials give 0, Lanczos NaN for NaN and 0 for inf.
    for (TexSample f : kFilters) {
        const bool lanczos = f == TexSample::Lanczos2 || f == TexSample::Lanczos3;
        EXPECT_EQ(filterWeight(f, kInf), 0.0) << int(f);
        EXPECT_EQ(filterWeight(f, -kInf), 0.0) << int(f);
        // Comparing with the flag demands NaN from the Lanczos filters and forbids it for the
        // polynomial ones.
        EXPECT_EQ(std::isnan(filterWeight(f, kNaN)), lanczos) << int(f);
        if (!lanczos) {
            EXPECT_EQ(filterWeight(f, kNaN), 0.0) << int(f);
        }
    }
}

// Lanczos weights do not sum to 1. At 0.5 Lanczos-2 gives 2 (0.573159 - 0.0636844) = 1.01895, so a
// sampler has to divide by the sum to keep a constant texture constant.
TEST(FilterWeights, LanczosAxisSumExtremes) {
    double w[6];
    tapWeights(TexSample::Lanczos2, TexSampleMode::Exact, 0.5, w);
    EXPECT_NEAR(((w[0] + w[1]) + w[2]) + w[3], 1.018949632445789, 1e-15);
    tapWeights(TexSample::Lanczos3, TexSampleMode::Exact, 0.5, w);
    EXPECT_NEAR((((w[0] + w[1]) + w[2]) + w[3] + w[4]) + w[5], 0.9942985488101413, 1e-15);
}

// Points at the first weight of entry k, with k from 0 to kWeightTableSize - 1. Four or six
// weights follow, as many as tapWeights returns for the filter.
const double* tableEntry(TexSample f, int k) {
    const WeightTables& t = weightTables();
    switch (f) {
        case TexSample::CatmullRom:
            return t.catmullRomWeightTable[k];
        case TexSample::MitchellNetravali:
            return t.mitchellWeightTable[k];
        case TexSample::Lanczos3:
            return t.lanczos3WeightTable[k];
        case TexSample::CubicBSpline:
            return t.cubicBsplineWeightTable[k];
        case TexSample::QuinticBSpline:
            return t.quinticBsplineWeightTable[k];
        default:
            return t.lanczos2WeightTable[k];
    }
}

TEST(WeightTables, EntriesAreTheExactWeightsAtKOver1024) {
    for (TexSample f : kFilters) {
        for (int k = 0; k < kWeightTableSize; ++k) {
            double exact[6];
            // k / 1024.0 is exact in a double because 1024 is a power of two, so the fraction adds
            // no rounding of its own.
            const int n = tapWeights(f, TexSampleMode::Exact, k / 1024.0, exact);
            const double* e = tableEntry(f, k);
            for (int i = 0; i < n; ++i) ASSERT_EQ(e[i], exact[i]) << int(f) << " k=" << k;
        }
    }
}

TEST(WeightTables, SymmetryAndKnownEntries) {
    const WeightTables& t = weightTables();
    EXPECT_EQ(t.catmullRomWeightTable[0][0], 0.0);
    EXPECT_EQ(t.catmullRomWeightTable[0][1], 1.0);
    EXPECT_EQ(t.catmullRomWeightTable[0][2], 0.0);
    EXPECT_EQ(t.catmullRomWeightTable[0][3], 0.0);
    const double mid[4] = {-0.0625, 0.5625, 0.5625, -0.0625};
    // Entry 512 stands for the fraction 0.5, where both inner taps are equally far away.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t.catmullRomWeightTable[512][i], mid[i]);
    // Entry 1024 - k is entry k reversed; the last weight of entry 0 is 0.
    for (int k = 1; k < kWeightTableSize; ++k) {
        // Mirroring the fraction swaps the distances to the left and right taps: entry 768 (0.75)
        // is entry 256 (0.25) reversed. The outer loop starts at 1 because the mirror of entry 0
        // would be index 1024, past the end.
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(t.catmullRomWeightTable[1024 - k][i], t.catmullRomWeightTable[k][3 - i]);
            ASSERT_EQ(t.mitchellWeightTable[1024 - k][i], t.mitchellWeightTable[k][3 - i]);
            ASSERT_EQ(t.cubicBsplineWeightTable[1024 - k][i], t.cubicBsplineWeightTable[k][3 - i]);
            ASSERT_EQ(t.lanczos2WeightTable[1024 - k][i], t.lanczos2WeightTable[k][3 - i]);
        }
        for (int i = 0; i < 6; ++i) {
            ASSERT_EQ(t.quinticBsplineWeightTable[1024 - k][i],
                      t.quinticBsplineWeightTable[k][5 - i]);
            ASSERT_EQ(t.lanczos3WeightTable[1024 - k][i], t.lanczos3WeightTable[k][5 - i]);
        }
    }
    // At fraction 0 the last of six taps is at distance 3 and the last of four at distance 2, the
    // radius of its filter, so its weight is exactly 0.
    EXPECT_EQ(t.quinticBsplineWeightTable[0][5], 0.0);
    EXPECT_EQ(t.lanczos3WeightTable[0][5], 0.0);
    EXPECT_EQ(t.lanczos2WeightTable[0][3], 0.0);
}

TEST(WeightTables, BuiltOnceUnderConcurrentFirstUse) {
    // Every thread sees the same, fully built tables.
    std::vector<const WeightTables*> seen(8);
    std::vector<double> probe(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            seen[i] = &weightTables();
            // Read inside the thread, straight after the call: a table still being built would
            // show here, while a read after join would miss it.
            probe[i] = seen[i]->catmullRomWeightTable[512][1];
        });
    for (auto& th : threads) th.join();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(seen[i], seen[0]);
        EXPECT_EQ(probe[i], 0.5625);
    }
}

struct TableModeCase {
    TexSampleMode mode;
    double f;
    std::vector<double> weights;
    double tol;
};

// The fraction is scaled by 1023, so that 1.0 lands on the last entry: 0.25 gives 255.75, hence
// entry 255 and blend factor 0.75.
TEST(TableModes, CatmullRomWorkedLookups) {
    const TableModeCase cases[] = {
        // Mode 1 at 0.25 reads entry 255; mode 2 blends 255 and 256 with t = 0.75.
        {TexSampleMode::TableNearest,
         0.25,
         {-0.0702203507535, 0.868132232223, 0.225373150315, -0.0232850317843},
         1e-12},
        {TexSampleMode::TableLinear,
         0.25,
         {-0.0702894626884, 0.867423683056, 0.226265162579, -0.0233993829461},
         1e-12},
    };
    for (const TableModeCase& c : cases) {
        double w[6];
        tapWeights(TexSample::CatmullRom, c.mode, c.f, w);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(w[i], c.weights[i], c.tol) << int(c.mode);
    }

    struct EntryCase {
        double f;
        int lutEntry;  // entry mode 1 reads
        int lerpLow;   // first entry mode 2 blends
        double lerpT;  // its blend factor
    };
    const EntryCase entries[] = {
        {0.0, 0, 0, 0.0},
        {0.5, 511, 511, 0.5},
        {1023.0 / 1024.0, 1022, 1022, 0.0009765625},
        {1.0, 1023, 1023, 0.0},
        // Fractions outside [0, 1] are clamped before indexing.
        {-0.25, 0, 0, 0.0},
        {1.5, 1023, 1023, 0.0},
        {kNaN, 0, 0, 0.0},
        {kInf, 1023, 1023, 0.0},
        {-kInf, 0, 0, 0.0},
    };
    for (const EntryCase& e : entries) {
        for (TexSample f : kFilters) {
            double lut[6];
            double lerp[6];
            const int n = tapWeights(f, TexSampleMode::TableNearest, e.f, lut);
            tapWeights(f, TexSampleMode::TableLinear, e.f, lerp);
            // TexSampleMode 3 behaves as 2.
            double lerp3[6];
            tapWeights(f, static_cast<TexSampleMode>(3), e.f, lerp3);
            const double* base = tableEntry(f, e.lutEntry);
            // The last entry has no successor and is blended with itself; the factor is 0 there.
            const double* next = tableEntry(f, e.lerpLow == 1023 ? 1023 : e.lerpLow + 1);
            // Both modes cut the scaled fraction down to the entry below; the nearest mode does
            // not round up, even at 255.75.
            ASSERT_EQ(e.lutEntry, e.lerpLow);
            for (int i = 0; i < n; ++i) {
                EXPECT_EQ(lut[i], base[i]) << int(f) << " f=" << e.f;
                // Written in this form on purpose of bit equality: base + t (next - base) may
                // round differently.
                EXPECT_EQ(lerp[i], next[i] * e.lerpT + base[i] * (1.0 - e.lerpT))
                    << int(f) << " f=" << e.f;
                EXPECT_EQ(lerp3[i], lerp[i]);
            }
        }
    }
}

}  // namespace
}  // namespace pexal
