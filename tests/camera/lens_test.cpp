/*
 * Checks applying a lens model to a point and undoing it again, first with hand-computed values
 * and then as a round trip. Small tables of lenses built by the fixture helpers are run through
 * the identity test, the forward distortion, its pixel-coordinate form and the iterative
 * inversions, and results are compared with an expected value, tolerance or error code. The
 * inversion cases also pin the order of the solver's stopping tests and its limit of 15 updates.
 * The closing test ties both directions together: it distorts a grid of points, undistorts them,
 * and bounds the error at both ends.
 */
#include "camera/lens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "camera_fixtures.h"

namespace pexal {
namespace {

using test::brownConrady;
using test::brownConradyExt;
using test::polyMap;
using test::withMaps;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Pins which lenses may be skipped as doing nothing. The two plain radial models count as
// distorting even with all coefficients 0, while models 4 and 5 count as identity when they have
// no map and the coefficients they read are all 0.
TEST(DistortionIsIdentity, ByModelMapsAndCoefficients) {
    const PolyMap map = polyMap(1, {0.01, 0, 0}, {0, 0, 0});
    DistortionParams bc4 = brownConrady(0);
    bc4.model = DistortionModel::BrownConradyPolynomial;
    DistortionParams bc5 = brownConradyExt(0, 0, 0, 0, 0, 0);
    bc5.model = DistortionModel::BrownConradyExtPolynomial;
    // There is no tolerance: a coefficient of 1e-9 is enough to make the lens count as distorting.
    DistortionParams bc5k6 = bc5;
    bc5k6.k6 = 1e-9;
    // NaN is not equal to 0, so a NaN coefficient must keep the lens from being treated as
    // identity and its NaN from being silently dropped.
    DistortionParams bc4nan = bc4;
    bc4nan.p2 = kNaN;
    DistortionParams poly;
    poly.model = DistortionModel::Polynomial;
    DistortionParams bc4k4 = bc4;  // model 4 does not read k4..k6
    bc4k4.k4 = 1.0;

    struct Case {
        const char* name;
        DistortionParams lens;
        bool identity;
    };
    const Case cases[] = {
        {"none", DistortionParams{}, true},
        {"brown_conrady all zero", brownConrady(0), false},
        {"brown_conrady_ext all zero", brownConradyExt(0, 0, 0, 0, 0, 0), false},
        {"polynomial without map", poly, true},
        {"polynomial with forward map", withMaps(poly, &map, nullptr), false},
        {"polynomial with inverse map", withMaps(poly, nullptr, &map), false},
        {"model 4 zero, no map", bc4, true},
        {"model 4 zero, k4 set", bc4k4, true},
        {"model 4 NaN coefficient", bc4nan, false},
        {"model 4 zero with map", withMaps(bc4, &map, nullptr), false},
        {"model 5 zero, no map", bc5, true},
        {"model 5 k6 set", bc5k6, false},
    };
    for (const Case& c : cases) EXPECT_EQ(distortionIsIdentity(c.lens), c.identity) << c.name;
}

TEST(ApplyLensDistortion, WorkedExamples) {
    const PolyMap shift = polyMap(1, {0.01, 0, 0}, {0, 0, 0});
    DistortionParams poly;
    poly.model = DistortionModel::Polynomial;
    struct Case {
        const char* name;
        DistortionParams lens;
        double x, y, ex, ey, tol;
    };
    // With k1 = 0.1 at x = 0.5 the factor is 1 + 0.1 x 0.25, giving 0.5125. With p1 = 0.01 at
    // (0.2, 0.1), x gains 2 x 0.01 x 0.02 = 0.0004 and y gains 0.01 x (0.05 + 0.02) = 0.0007.
    // Equal k1 and k4 cancel in the quotient. The last case fixes the order of the stages: 0.5125
    // + 0.01 = 0.5225, whereas shifting first would give about 0.5233. A tolerance of 0 demands
    // exact equality.
    const Case cases[] = {
        {"zero brown_conrady", brownConrady(0), 0.3, -0.2, 0.3, -0.2, 0},
        {"k1 only", brownConrady(0.1), 0.5, 0, 0.5125, 0, 1e-15},
        {"p1 only", brownConrady(0, 0, 0, 0.01), 0.2, 0.1, 0.2004, 0.1007, 1e-15},
        {"rational k1 = k4", brownConradyExt(0.3, 0, 0, 0.3, 0, 0), 0.4, -0.3, 0.4, -0.3, 1e-15},
        {"forward map shift", withMaps(poly, &shift, nullptr), 0.3, 0.2, 0.31, 0.2, 1e-15},
        {"inverse map shift", withMaps(poly, nullptr, &shift), 0.3, 0.2, 0.29, 0.2, 1e-15},
        {"radial before map", withMaps(brownConrady(0.1), &shift, nullptr), 0.5, 0, 0.5225, 0,
         1e-15},
    };
    for (const Case& c : cases) {
        // Starts as an error so that reading Ok afterwards proves the call wrote the code on
        // success too.
        ErrorCode err = ErrorCode::Unexpected;
        const LensPoint p = applyLensDistortion(c.lens, c.x, c.y, &err);
        EXPECT_EQ(err, ErrorCode::Ok) << c.name;
        EXPECT_NEAR(p.x, c.ex, c.tol) << c.name;
        EXPECT_NEAR(p.y, c.ey, c.tol) << c.name;
    }
}

TEST(ApplyLensDistortion, ModelNoneIsBitExactAndExtraTermsAreIgnored) {
    // Near 0.1 neighbouring doubles are about 1.4e-17 apart, so this sum is the next double after
    // 0.1 and a change in the last bit would show. The NaN in y would spread to x if a squared
    // radius were computed at all.
    const LensPoint p = applyLensDistortion(DistortionParams{}, 0.1 + 1e-17, kNaN);
    EXPECT_EQ(p.x, 0.1 + 1e-17);
    EXPECT_TRUE(std::isnan(p.y));

    // An order-1 map ignores the coefficients of the higher terms.
    PolyMap order1 = polyMap(1, {0.01, 0.02, 0.03, 5, 5, 5, 5, 5, 5, 5}, {0, 0, 0, 7, 7, 7});
    PolyMap clean = polyMap(1, {0.01, 0.02, 0.03}, {});
    DistortionParams poly;
    poly.model = DistortionModel::Polynomial;
    // Both maps must agree exactly. If the higher terms were read, the x squared term alone would
    // add 5 x 0.16 = 0.8 to x.
    const LensPoint a = applyLensDistortion(withMaps(poly, &order1, nullptr), 0.4, 0.3);
    const LensPoint b = applyLensDistortion(withMaps(poly, &clean, nullptr), 0.4, 0.3);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
}

TEST(ApplyLensDistortion, FailedInverseMapKeepsThePointBeforeTheMapAndReportsIt) {
    // q + 10 q^2 = -1 has no real solution.
    const PolyMap noRoot = polyMap(2, {0, 0, 0, 10, 0, 0}, {});
    DistortionParams poly;
    poly.model = DistortionModel::Polynomial;
    ErrorCode err = ErrorCode::Ok;
    // The left side is smallest at q = -0.05, where it is -0.025, so -1 is out of reach. There is
    // no radial stage in this model, so the point before the map is the input itself.
    const LensPoint p = applyLensDistortion(withMaps(poly, nullptr, &noRoot), -1, 0.2, &err);
    EXPECT_EQ(err, ErrorCode::DistortionInvFailed);
    EXPECT_EQ(p.x, -1);
    EXPECT_EQ(p.y, 0.2);
}

TEST(DistortPixel, IdentityShortcutAndPixelConversion) {
    // f / psx = 1000, principal point (100, 50).
    const CameraWorkRecord ident = test::lensCamera(DistortionParams{});
    // Doubles near 612.5 are about 1.1e-13 apart, so this is the next one up. Going to normalised
    // coordinates and back could lose that bit, hence the exact comparison.
    const LensPoint same = distortPixel(ident, 612.5 + 1e-13, kNaN);
    EXPECT_EQ(same.x, 612.5 + 1e-13);
    EXPECT_TRUE(std::isnan(same.y));

    const CameraWorkRecord cam = test::lensCamera(brownConrady(0.1));
    // (600 - 100) / 1000 = 0.5 distorts to 0.5125, and 0.5125 x 1000 + 100 = 612.5.
    const LensPoint p = distortPixel(cam, 600, 50);  // normalised (0.5, 0)
    EXPECT_NEAR(p.x, 612.5, 1e-9);
    EXPECT_NEAR(p.y, 50, 1e-12);
}

TEST(SinglePointInversion, WorkedExamples) {
    const DistortionParams bcExt = brownConradyExt(0.1, 0, 0, 0, 0, 0);
    const Result<LensPoint> a = invertBrownConradyExt(bcExt, 0.5125, 0);
    ASSERT_EQ(a.code, ErrorCode::Ok);
    EXPECT_NEAR(a.value.x, 0.5, 1e-10);
    EXPECT_NEAR(a.value.y, 0, 1e-10);
    const LensPoint back = applyLensDistortion(bcExt, a.value.x, a.value.y);
    EXPECT_NEAR(back.x, 0.5125, 1e-10);

    // A constant shift has the identity as its Jacobian, so the first Newton step from 0.3 already
    // lands on 0.29. That is why the tolerance can be far tighter than for the lens above.
    const Result<LensPoint> b = invertPolynomialMap(polyMap(1, {0.01, 0, 0}, {}), 0.3, 0.2);
    ASSERT_EQ(b.code, ErrorCode::Ok);
    EXPECT_NEAR(b.value.x, 0.29, 1e-15);
    EXPECT_NEAR(b.value.y, 0.2, 1e-15);

    // A target the step already leaves alone comes back unchanged.
    const Result<LensPoint> c = invertBrownConradyExt(brownConradyExt(0, 0, 0, 0, 0, 0), 0.3, -0.7);
    ASSERT_EQ(c.code, ErrorCode::Ok);
    EXPECT_EQ(c.value.x, 0.3);
    EXPECT_EQ(c.value.y, -0.7);
}

TEST(SinglePointInversion, FailuresAndTheirPoints) {
    struct Case {
        const char* name;
        Result<LensPoint> result;
        ErrorCode expected;
    };
    // The two error codes are kept apart: SingularJac where the Jacobian cannot be inverted,
    // DistortionInvFailed where the iteration finds no solution. For k1 = -4 at x = 0.5, F = 1 - 4
    // x 0.25 = 0. For k1 = -4/3, F = 2/3 and 2 x^2 F' = -2/3, which cancel although F itself is
    // not 0.
    const Case cases[] = {
        // J = 0 everywhere.
        {"order-1 map cancelling the point",
         invertPolynomialMap(polyMap(1, {0, -1, 0}, {0, 0, -1}), 0.3, 0.2), ErrorCode::SingularJac},
        // q + 10 q^2 = -1 has no real root.
        {"order-2 map without a root",
         invertPolynomialMap(polyMap(2, {0, 0, 0, 10, 0, 0}, {}), -1, 0.2),
         ErrorCode::DistortionInvFailed},
        // F = 0 at the start point.
        {"rational factor zero at the target",
         invertBrownConradyExt(brownConradyExt(-4, 0, 0, 0, 0, 0), 0.5, 0), ErrorCode::SingularJac},
        // dD/dx = F + 2 x^2 F' = 0 at (0.5, 0).
        {"polynomial factor with vanishing slope",
         invertBrownConrady(brownConrady(-4.0 / 3.0), 0.5, 0), ErrorCode::SingularJac},
        {"both target components NaN", invertBrownConrady(brownConrady(0.1), kNaN, kNaN),
         ErrorCode::DistortionInvFailed},
    };
    for (const Case& c : cases) {
        // A failed inversion returns the point (0, 0), not its last iterate and not the target, so
        // callers must look at the code before using the value.
        EXPECT_EQ(c.result.code, c.expected) << c.name;
        EXPECT_EQ(c.result.value.x, 0) << c.name;
        EXPECT_EQ(c.result.value.y, 0) << c.name;
    }
    // A cancelling map whose first residual already passes succeeds.
    const Result<LensPoint> origin = invertPolynomialMap(polyMap(1, {0, -1, 0}, {0, 0, -1}), 0, 0);
    // The same map fails with SingularJac at (0.3, 0.2). Here the start point maps exactly onto
    // the target, so the residual has to be tested before the Jacobian is.
    EXPECT_EQ(origin.code, ErrorCode::Ok);
}

TEST(SinglePointInversion, NaNComponentLeavesTheDecisionToTheOther) {
    // The y correction is NaN everywhere, the x step is the identity: the
    // residual test passes on x alone.
    const PolyMap nanY = polyMap(1, {0, 0, 0}, {kNaN, 0, 0});
    // The x residual is 0 at the start, so no update is made and y comes back as the target's 0.5
    // instead of turning into NaN.
    const Result<LensPoint> r = invertPolynomialMap(nanY, 0.25, 0.5);
    ASSERT_EQ(r.code, ErrorCode::Ok);
    EXPECT_EQ(r.value.x, 0.25);
    EXPECT_EQ(r.value.y, 0.5);
}

// D(x) = u0 + 1e12 x^2 with target u0: a double root at 0, where Newton
// halves x at every update. From x0 = 3e-6 the 15th step is the first below
// 1e-10; from 3.5e-6 a 16th update would be needed.
PolyMap doubleRootMap(double x0) {
    // The linear coefficient -1 cancels the point's own x, which leaves the constant and the
    // square. The Newton step is then 1e12 x^2 / (2e12 x) = x / 2. Callers must pass the same x0
    // as the target, since it serves as both the constant and the start point.
    return polyMap(2, {x0, -1, 0, 1e12, 0, 0}, {});
}

TEST(SinglePointInversion, StepTestOfTheFifteenthUpdateStillCounts) {
    // The 15th step is 3e-6 / 32768, about 9.2e-11, while the 14th is about 1.8e-10. The residual
    // at that point is still about 8.4e-9, so success can come from the step test alone.
    const Result<LensPoint> ok = invertPolynomialMap(doubleRootMap(3e-6), 3e-6, 0);
    ASSERT_EQ(ok.code, ErrorCode::Ok);
    // The point after the last update is returned, not the one before it.
    EXPECT_NEAR(ok.value.x, 3e-6 / 32768, 1e-15);
    // Here the 15th step is about 1.07e-10, just too long, and the updates are used up.
    EXPECT_EQ(invertPolynomialMap(doubleRootMap(3.5e-6), 3.5e-6, 0).code,
              ErrorCode::DistortionInvFailed);
}

// Lens records of every model, with polynomial maps of every order and in
// both directions, that are invertible over [-0.4, 0.4]^2.
struct LensCase {
    std::string name;
    DistortionParams lens;
};

// Gives 20 lenses: the two radial models alone, plus three bases with three map orders in two
// directions.
std::vector<LensCase> roundTripLenses() {
    const PolyMap maps[3] = {
        polyMap(1, {0.004, 0.02, -0.01}, {-0.003, 0.01, 0.015}),
        polyMap(2, {0.004, 0.02, -0.01, 0.03, -0.02, 0.01},
                {-0.003, 0.01, 0.015, -0.02, 0.03, 0.01}),
        polyMap(3, {0.004, 0.02, -0.01, 0.03, -0.02, 0.01, 0.05, -0.03, 0.02, -0.04},
                {-0.003, 0.01, 0.015, -0.02, 0.03, 0.01, -0.02, 0.04, 0.03, 0.05}),
    };
    const DistortionParams bc = brownConrady(-0.2, 0.05, -0.01, 0.001, -0.0005);
    const DistortionParams bcExt =
        brownConradyExt(0.1, 0.01, 0.001, 0.05, 0.002, 0.0001, -0.0007, 0.0004);
    std::vector<LensCase> out = {{"brown_conrady", bc}, {"brown_conrady_ext", bcExt}};
    const std::pair<const char*, DistortionParams> bases[] = {
        {"polynomial", DistortionParams{}},
        {"brown_conrady_polynomial", bc},
        {"brown_conrady_ext_polynomial", bcExt},
    };
    for (const auto& [baseName, base] : bases) {
        // The same coefficients go into either the forward or the inverse slot. A forward map is
        // evaluated when distorting and solved when undistorting; an inverse map is the other way
        // round, so the solver is exercised on both sides of the round trip.
        for (int o = 0; o < 3; ++o) {
            const std::string order = " order " + std::to_string(o + 1);
            out.push_back(
                {std::string(baseName) + " forward" + order, withMaps(base, &maps[o], nullptr)});
            out.push_back(
                {std::string(baseName) + " inverse" + order, withMaps(base, nullptr, &maps[o])});
        }
    }
    return out;
}

TEST(LensRoundTrip, UndistortOfDistortIsTheIdentityForEveryModel) {
    for (const LensCase& c : roundTripLenses()) {
        double worstIdeal = 0;
        double worstImage = 0;
        // A 17 x 17 grid with spacing 0.05, which includes the origin and the corners at 0.4 where
        // distortion is strongest.
        for (int i = -8; i <= 8; ++i) {
            for (int j = -8; j <= 8; ++j) {
                const double x = 0.05 * i;
                const double y = 0.05 * j;
                ErrorCode err = ErrorCode::Unexpected;
                const LensPoint d = applyLensDistortion(c.lens, x, y, &err);
                ASSERT_EQ(err, ErrorCode::Ok) << c.name << " at " << x << ", " << y;
                const Result<LensPoint> u = undistortPoint(c.lens, d.x, d.y);
                ASSERT_EQ(u.code, ErrorCode::Ok) << c.name << " at " << x << ", " << y;
                worstIdeal = std::fmax(
                    worstIdeal, std::fmax(std::fabs(u.value.x - x), std::fabs(u.value.y - y)));
                // Distorting the recovered point again measures the error in the distorted image,
                // which is the residual the solver actually controls. The distance to the original
                // point also depends on how much the lens compresses there.
                const LensPoint again = applyLensDistortion(c.lens, u.value.x, u.value.y);
                worstImage = std::fmax(
                    worstImage, std::fmax(std::fabs(again.x - d.x), std::fabs(again.y - d.y)));
            }
        }
        // A solver stops once its residual is below 1e-10; where a lens
        // compresses the image (|J| < 1, here by up to 20 % at the corners)
        // the ideal point can be off by residual / |J|. The combined models
        // chain two solved stages, whose residuals add up.
        const bool twoStages = c.lens.model == DistortionModel::BrownConradyPolynomial ||
                               c.lens.model == DistortionModel::BrownConradyExtPolynomial;
        const double stages = twoStages ? 2.0 : 1.0;
        EXPECT_LE(worstImage, stages * 1e-10) << c.name;
        // Compression by 20 % leaves |J| at 0.8, and 1e-10 / 0.8 = 1.25e-10 for one stage, so
        // 2.5e-10 for two.
        EXPECT_LE(worstIdeal, stages * 1.25e-10) << c.name;
    }
}

}  // namespace
}  // namespace pexal
