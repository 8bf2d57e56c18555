/*
 * Checks how point spread functions are sampled into normalised kernels on a sub-pixel grid. The
 * lower-level builder is given half widths in taps and the sub-pixels per pixel, and its taps are
 * compared with formulas evaluated in the test. The set-up step is given only the parameters and
 * the sub-pixel count; it picks the mode, derives half widths and halos, and fills either two 1-D
 * kernels, one 2-D kernel or none. Guards release the arrays, and sizes past the limits must come
 * back as an error code.
 */
#include "camera/psf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace pexal {
namespace {

PsfParams gaussian(double sigma, double support, bool separable) {
    PsfParams p;
    p.type = PsfType::Gaussian;
    p.sigmaX = sigma;
    p.supportPx = support;
    p.separable = separable;
    return p;
}

PsfParams anisotropic(double sx, double sy, double angle, double support, bool separable) {
    PsfParams p;
    p.type = PsfType::AnisotropicGaussian;
    p.sigmaX = sx;
    p.sigmaY = sy;
    p.angle = angle;
    p.supportPx = support;
    p.separable = separable;
    return p;
}

// Owns a kernel for the length of a test.
struct KernelGuard {
    KernelArray k;
    // ASSERT macros return from the test at once, so the release sits in a destructor to run on
    // that path too.
    ~KernelGuard() { freeKernelArray(k); }
};

// The mode decides which arrays are filled; the unused ones have length 0 and are handed back all
// the same.
struct PsfGuard {
    PsfKernel k;
    ~PsfGuard() {
        freeKernelArray(k.kernelX);
        freeKernelArray(k.kernelY);
        freeKernelArray(k.kernel2d);
    }
};

double sum(const KernelArray& k) {
    double s = 0;
    for (std::uint32_t i = 0; i < k.length; ++i) s += k.data[i];
    return s;
}

// Within two units in the last place.
void expectUlps(double actual, double expected, const char* what) {
    EXPECT_NEAR(actual, expected, 2 * std::fabs(expected) * std::numeric_limits<double>::epsilon())
        << what;
}

TEST(BuildPsfKernel, SingleTapIsOneForEveryKind) {
    PsfParams box;
    for (const PsfParams& p :
         {box, gaussian(0.7, 1, false), anisotropic(0.5, 0.9, 0.3, 1, false)}) {
        // Half widths of 0 leave only the tap at offset 0, and dividing it by a sum that is itself
        // gives exactly 1 whatever the shape or sigma.
        Result<KernelArray> r = buildPsfKernel(p, 0, 0, 3);
        ASSERT_TRUE(r.ok());
        KernelGuard g{r.value};
        ASSERT_EQ(g.k.length, 1u);
        EXPECT_EQ(g.k.data[0], 1.0);
    }
}

TEST(BuildPsfKernel, GaussianTapsAndSupportEdge) {
    const double sigma = 0.6;
    Result<KernelArray> r = buildPsfKernel(gaussian(sigma, 1, false), 2, 2, 2);
    ASSERT_TRUE(r.ok());
    KernelGuard g{r.value};
    ASSERT_EQ(g.k.length, 25u);
    // Offsets -1, -0.5, 0, 0.5, 1 are all inside the support of 1.
    const double corner = g.k.data[0];
    // The corner lies at (-1, -1), about 1.41 from the centre, yet is not zero: the support of 1
    // limits each axis separately, edge included, and is not a radius.
    EXPECT_GT(corner, 0);
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) {
            const double x = (j - 2) / 2.0;
            const double y = (i - 2) / 2.0;
            // Dividing by the corner tap, where x^2 + y^2 = 2, cancels the normalisation, so the
            // shape is tested apart from the sum.
            const double ratio = std::exp(-0.5 * (x * x + y * y) / (sigma * sigma)) /
                                 std::exp(-0.5 * 2.0 / (sigma * sigma));
            EXPECT_NEAR(g.k.data[i * 5 + j] / corner, ratio, 1e-12) << i << "," << j;
        }
    }
    EXPECT_NEAR(sum(g.k), 1.0, 1e-15);

    // With a = b = 3 the outer ring at offset 1.5 falls outside.
    Result<KernelArray> wide = buildPsfKernel(gaussian(sigma, 1, false), 3, 3, 2);
    ASSERT_TRUE(wide.ok());
    KernelGuard w{wide.value};
    // The outer taps are zero and add nothing to the sum, so the inner 25 must keep the values of
    // the 5 x 5 kernel.
    for (int i = 0; i < 7; ++i) {
        for (int j = 0; j < 7; ++j) {
            const bool outer = i == 0 || i == 6 || j == 0 || j == 6;
            if (outer)
                EXPECT_EQ(w.k.data[i * 7 + j], 0.0) << i << "," << j;
            else
                EXPECT_NEAR(w.k.data[i * 7 + j], g.k.data[(i - 1) * 5 + (j - 1)], 1e-15);
        }
    }
}

TEST(BuildPsfKernel, AnisotropicAxesAndRotation) {
    Result<KernelArray> r0 = buildPsfKernel(anisotropic(0.4, 0.9, 0, 2, false), 3, 2, 2);
    ASSERT_TRUE(r0.ok());
    KernelGuard k0{r0.value};
    ASSERT_EQ(k0.k.length, 35u);  // 7 columns (x), 5 rows (y)
    std::vector<double> expect;
    double total = 0;
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 7; ++j) {
            const double x = (j - 3) / 2.0, y = (i - 2) / 2.0;
            // 0.16 and 0.81 are the squares of the two sigmas. Offsets reach 1.5 px in x and 1 px
            // in y, inside the support of 2, so no tap is cut off.
            expect.push_back(std::exp(-0.5 * (x * x / 0.16 + y * y / 0.81)));
            total += expect.back();
        }
    }
    for (int n = 0; n < 35; ++n) EXPECT_NEAR(k0.k.data[n], expect[n] / total, 1e-15) << n;

    // Rotating by pi/2 swaps the roles of the axes.
    Result<KernelArray> a =
        buildPsfKernel(anisotropic(0.4, 0.9, std::numbers::pi / 2, 3, false), 4, 4, 2);
    // Offsets reach 2 px, inside the support of 3, so the comparison sees only the rotation and no
    // effect of the cut-off.
    Result<KernelArray> b = buildPsfKernel(anisotropic(0.9, 0.4, 0, 3, false), 4, 4, 2);
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    KernelGuard ga{a.value}, gb{b.value};
    for (std::uint32_t n = 0; n < ga.k.length; ++n) EXPECT_NEAR(ga.k.data[n], gb.k.data[n], 1e-15);
}

TEST(BuildPsfKernel, BoxAndZeroSum) {
    PsfParams box;                                         // half width 0.5
    Result<KernelArray> r = buildPsfKernel(box, 2, 2, 2);  // offsets up to 1 px
    ASSERT_TRUE(r.ok());
    KernelGuard g{r.value};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            // Offsets are 0, 0.5 and 1 px either way. Those at 0.5 lie on the box edge and count
            // as inside, which leaves 3 x 3 equal taps of 1/9.
            const bool inside = i >= 1 && i <= 3 && j >= 1 && j <= 3;
            EXPECT_EQ(g.k.data[i * 5 + j], inside ? 1.0 / 9.0 : 0.0);
        }

    // No offset lies within a negative support, so the sum is 0; the taps must stay 0 and not
    // become NaN from a division by it.
    Result<KernelArray> neg = buildPsfKernel(gaussian(0.5, -0.5, false), 2, 2, 2);
    ASSERT_TRUE(neg.ok());
    KernelGuard gn{neg.value};
    for (std::uint32_t n = 0; n < gn.k.length; ++n) EXPECT_EQ(gn.k.data[n], 0.0);
}

// The count has to be formed in more than 32 bits: 0x80000000 doubled wraps to 0 there, and the
// kernel would pass for a single tap.
TEST(BuildPsfKernel, TapCountLimit) {
    // (2 * 11585 + 1)^2 = 536,895,241 >= 2^29: refused before any allocation.
    EXPECT_EQ(buildPsfKernel(gaussian(1, 1, false), 11585, 11585, 1).code, ErrorCode::OutOfMemory);
    // Half widths whose doubled value would wrap 32 bits.
    EXPECT_EQ(buildPsfKernel(gaussian(1, 1, false), 0x80000000u, 0, 1).code,
              ErrorCode::OutOfMemory);
    // Each side has 2^33 - 1 taps here, so the product, close to 2^66, does not fit 64 bits
    // either.
    EXPECT_EQ(buildPsfKernel(gaussian(1, 1, false), 0xFFFFFFFFu, 0xFFFFFFFFu, 1).code,
              ErrorCode::OutOfMemory);
}

TEST(SetupPsfKernel, SeparableGaussianExample) {
    Result<PsfKernel> r = setupPsfKernel(gaussian(0.5, 1, true), 2);
    ASSERT_TRUE(r.ok());
    PsfGuard g{r.value};
    EXPECT_EQ(g.k.mode, PsfMode::Separable);
    EXPECT_EQ(g.k.halfWidthX, 2u);
    EXPECT_EQ(g.k.halfWidthY, 2u);
    EXPECT_EQ(g.k.haloPx, 1u);
    EXPECT_EQ(g.k.haloSubpx, 2u);
    EXPECT_EQ(g.k.kernel2d.length, 0u);
    // Offsets 0, 0.5 and 1 px with sigma 0.5 weigh 1, exp(-0.5) = 0.6065 and exp(-2) = 0.1353. The
    // five sum to 2.4837, and 1 / 2.4837 = 0.4026 is the middle tap.
    const double expected[5] = {0.054488684549642945, 0.24420134200323335, 0.40261994689424746,
                                0.24420134200323335, 0.054488684549642945};
    for (const KernelArray* k : {&g.k.kernelX, &g.k.kernelY}) {
        ASSERT_EQ(k->length, 5u);
        for (int i = 0; i < 5; ++i) expectUlps(k->data[i], expected[i], "separable tap");
        EXPECT_NEAR(sum(*k), 1.0, 1e-15);
    }

    // The same function without the separable flag: one 5 x 5 kernel, the
    // outer product of the 1-D taps.
    Result<PsfKernel> full = setupPsfKernel(gaussian(0.5, 1, false), 2);
    ASSERT_TRUE(full.ok());
    PsfGuard f{full.value};
    EXPECT_EQ(f.k.mode, PsfMode::TwoDimensional);
    EXPECT_EQ(f.k.kernelX.length, 0u);
    EXPECT_EQ(f.k.kernelY.length, 0u);
    ASSERT_EQ(f.k.kernel2d.length, 25u);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            EXPECT_NEAR(f.k.kernel2d.data[i * 5 + j], expected[i] * expected[j], 1e-15);
    EXPECT_NEAR(sum(f.k.kernel2d), 1.0, 1e-15);
}

TEST(SetupPsfKernel, ModesHalfWidthsAndHalos) {
    struct Case {
        const char* name;
        PsfParams psf;
        std::uint32_t s;
        PsfMode mode;
        std::uint32_t h, haloPx, haloSubpx;
    };
    // The half width is support times S rounded up, and the halo is whole pixels: 1.3 * 4 = 5.2
    // gives 6 sub-pixels, which need 2 pixels or 8 sub-pixels. An angle of pi still separates
    // although sin(pi) is not exactly 0 in doubles, while pi/2 takes the 2-D path. A negative
    // support gives half width 0.
    const Case cases[] = {
        {"pixel box", PsfParams{}, 4, PsfMode::BoxMean, 0, 0, 0},
        {"support 1.3, S 4", gaussian(0.7, 1.3, true), 4, PsfMode::Separable, 6, 2, 8},
        {"support 0", gaussian(0.7, 0, true), 3, PsfMode::Separable, 0, 0, 0},
        {"aniso angle 0", anisotropic(0.5, 0.8, 0, 1, true), 2, PsfMode::Separable, 2, 1, 2},
        {"aniso angle pi", anisotropic(0.5, 0.8, std::numbers::pi, 1, true), 2, PsfMode::Separable,
         2, 1, 2},
        {"aniso angle pi/2", anisotropic(0.5, 0.8, std::numbers::pi / 2, 1, true), 2,
         PsfMode::TwoDimensional, 2, 1, 2},
        {"aniso not separable", anisotropic(0.5, 0.8, 0, 1, false), 2, PsfMode::TwoDimensional, 2,
         1, 2},
        {"negative support", gaussian(0.7, -2.5, false), 2, PsfMode::TwoDimensional, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Result<PsfKernel> r = setupPsfKernel(c.psf, c.s);
        ASSERT_TRUE(r.ok()) << c.name;
        PsfGuard g{r.value};
        EXPECT_EQ(g.k.mode, c.mode) << c.name;
        EXPECT_EQ(g.k.halfWidthX, c.h) << c.name;
        EXPECT_EQ(g.k.halfWidthY, c.h) << c.name;
        EXPECT_EQ(g.k.haloPx, c.haloPx) << c.name;
        EXPECT_EQ(g.k.haloSubpx, c.haloSubpx) << c.name;
        const std::uint32_t taps = 2 * c.h + 1;
        const bool sep = c.mode == PsfMode::Separable;
        const bool two = c.mode == PsfMode::TwoDimensional;
        // Only the arrays of the chosen mode have taps: 13 each in x and y for half width 6, and
        // none at all for the pixel box.
        EXPECT_EQ(g.k.kernelX.length, sep ? taps : 0u) << c.name;
        EXPECT_EQ(g.k.kernelY.length, sep ? taps : 0u) << c.name;
        EXPECT_EQ(g.k.kernel2d.length, two ? taps * taps : 0u) << c.name;
    }
}

TEST(SetupPsfKernel, AnisotropicSeparableUsesOneSigmaPerAxis) {
    Result<PsfKernel> r = setupPsfKernel(anisotropic(0.5, 0.8, 0, 1, true), 2);
    ASSERT_TRUE(r.ok());
    PsfGuard g{r.value};
    Result<PsfKernel> rx = setupPsfKernel(gaussian(0.5, 1, true), 2);
    Result<PsfKernel> ry = setupPsfKernel(gaussian(0.8, 1, true), 2);
    ASSERT_TRUE(rx.ok());
    ASSERT_TRUE(ry.ok());
    PsfGuard gx{rx.value}, gy{ry.value};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(g.k.kernelX.data[i], gx.k.kernelX.data[i]);
        // The reference for y is also an x kernel, built with sigma 0.8. Equality is exact, so
        // each axis must run the same arithmetic as a plain Gaussian of its own sigma.
        EXPECT_EQ(g.k.kernelY.data[i], gy.k.kernelX.data[i]);
    }
}

TEST(SetupPsfKernel, SizesPastTheirLimitsAreOutOfMemory) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        PsfParams psf;
        std::uint32_t s;
    };
    // Converting a NaN or an oversized double to an integer is undefined in C++, so the limits
    // have to be tested on the double first. The cases reach different limits: 1e6 * 1000 = 1e9 is
    // past 2^28 = 268,435,456, a half width of 11585 makes 536,895,241 taps in 2-D, and a halo of
    // 70000 is past 65535.
    const Case cases[] = {
        {"NaN support", gaussian(1, std::numeric_limits<double>::quiet_NaN(), true), 2},
        {"infinite support", gaussian(1, inf, true), 2},
        {"separable half width 2^28", gaussian(1, 134217728.0, true), 1},
        {"support times S past 2^28", gaussian(1, 1e6, true), 1000},
        {"2-D kernel too large", gaussian(1, 11585, false), 1},
        {"halo past 16 bits", gaussian(1, 70000, true), 1},
        {"huge support past 32 bits", gaussian(1, 1e300, false), 1},
    };
    // All limits share one error code, so a failure is told apart by the case name alone.
    for (const Case& c : cases)
        EXPECT_EQ(setupPsfKernel(c.psf, c.s).code, ErrorCode::OutOfMemory) << c.name;
}

}  // namespace
}  // namespace pexal
