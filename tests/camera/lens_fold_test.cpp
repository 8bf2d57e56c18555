// The monotonic radius of each lens model: exact for radial lenses, a bound
// under which the symmetric Jacobian stays positive for tangential terms,
// and a scanned radius for polynomial maps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "camera/camera_setup.h"
#include "camera/lens.h"
#include "camera/lens_fold.h"
#include "camera/lens_steps.h"
#include "camera_fixtures.h"

namespace pexal {
namespace {

using test::brownConrady;
using test::brownConradyExt;
using test::polyMap;
using test::withMaps;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(LensMonotonicRadius, RadialLensesFoldWhereTheRadialMapStopsIncreasing) {
    DistortionParams nanK1 = brownConrady(std::nan(""));
    DistortionParams infK2 = brownConrady(-0.1, kInf);
    DistortionParams model4 = brownConrady(-0.25);
    model4.model = DistortionModel::BrownConradyPolynomial;
    DistortionParams model5 = brownConradyExt(0, 0, 0, 0.5, 0, 0);
    model5.model = DistortionModel::BrownConradyExtPolynomial;
    DistortionParams polyNoMap;
    polyNoMap.model = DistortionModel::Polynomial;
    const struct {
        const char* name;
        DistortionParams lens;
        double radius;
    } cases[] = {
        {"no lens", DistortionParams{}, kInf},
        {"polynomial model without maps", polyNoMap, kInf},
        {"radial-tangential with all coefficients 0", brownConrady(0), kInf},
        {"pincushion k1 = 0.1 never folds", brownConrady(0.1), kInf},
        // 1 + 3 k1 r^2 = 0.
        {"barrel k1 = -0.25", brownConrady(-0.25), 1.0 / std::sqrt(0.75)},
        {"barrel without maps in model 4", model4, 1.0 / std::sqrt(0.75)},
        // 1 + 0.6 s - 0.25 s^2 = 0, s = r^2.
        {"pincushion turned back by k2", brownConrady(0.2, -0.05),
         std::sqrt((0.6 + std::sqrt(1.36)) / 0.5)},
        // 1 - 0.75 s + 0.25 s^2 has no real root.
        {"barrel caught by k2", brownConrady(-0.25, 0.05), kInf},
        {"k3 alone: 1 - s^3", brownConrady(0, 0, -1.0 / 7.0), 1.0},
        // F = 1 / (1 + s / 2): F + 2 s F' = (1 - s / 2) / M^2.
        {"rational denominator", brownConradyExt(0, 0, 0, 0.5, 0, 0), std::sqrt(2.0)},
        {"rational denominator without maps in model 5", model5, std::sqrt(2.0)},
        // M = 1 - s / 2 reaches 0 at s = 2 while the radial map still rises.
        {"rational pole", brownConradyExt(0, 0, 0, -0.5, 0, 0), std::sqrt(2.0)},
        {"NaN coefficient", nanK1, 0.0},
        {"infinite coefficient", infK2, 0.0},
    };
    for (const auto& c : cases) {
        const double r = lensMonotonicRadius(c.lens, 4.0);
        if (std::isinf(c.radius) || c.radius == 0.0)
            EXPECT_EQ(r, c.radius) << c.name;
        else
            EXPECT_NEAR(r, c.radius, 1e-12 * c.radius) << c.name;
    }
}

// Smallest eigenvalue of the symmetric part of a Jacobian.
double smallestSymmetricEigen(const lens_detail::StepEval& e) {
    const double a = e.j00, d = e.j11, b = (e.j01 + e.j10) * 0.5;
    const double mean = (a + d) * 0.5;
    return mean - std::sqrt((a - d) * (a - d) * 0.25 + b * b);
}

TEST(LensMonotonicRadius, TangentialTermsShrinkTheRadiusToWhereTheJacobianStaysPositive) {
    const struct {
        DistortionParams lens;
        bool rational;
    } cases[] = {
        {brownConrady(-0.25, 0, 0, 0.01, -0.02), false},
        {brownConrady(0.2, -0.05, 0, -0.03, 0.0), false},
        {brownConradyExt(-0.3, 0.02, 0, 0.1, 0.0, 0.0, 0.005, 0.01), true},
    };
    for (const auto& c : cases) {
        DistortionParams radial = c.lens;
        radial.p1 = radial.p2 = 0;
        const double r = lensMonotonicRadius(c.lens, 4.0);
        const double rRadial = lensMonotonicRadius(radial, 4.0);
        ASSERT_TRUE(std::isfinite(rRadial));
        EXPECT_LT(r, rRadial);
        EXPECT_GT(r, 0.8 * rRadial);  // the bound is not needlessly tight
        for (int i = 1; i <= 64; ++i) {
            const double rr = r * i / 64.0 * (1.0 - 1e-9);
            for (int k = 0; k < 90; ++k) {
                const double x = rr * std::cos(k * 0.0698), y = rr * std::sin(k * 0.0698);
                lens_detail::StepEval e;
                if (c.rational)
                    lens_detail::BrownConradyExtStep::from(c.lens).eval(x, y, e);
                else
                    lens_detail::BrownConradyStep::from(c.lens).eval(x, y, e);
                ASSERT_GT(smallestSymmetricEigen(e), 0.0) << rr << " " << k;
            }
        }
    }
}

TEST(LensMonotonicRadius, PolynomialMapsAreScannedOutToTheGivenRadius) {
    // Forward map p + (-0.1 x^3, -0.1 y^3): its Jacobian diag(1 - 0.3 x^2,
    // 1 - 0.3 y^2) stops being positive on the axes at 1 / sqrt(0.3).
    const PolyMap cubic = polyMap(3, {0, 0, 0, 0, 0, 0, -0.1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, -0.1});
    const double fold = 1.0 / std::sqrt(0.3);
    const double r = lensMonotonicRadius(withMaps({}, &cubic, nullptr), 4.0);
    EXPECT_LE(r, fold);
    EXPECT_GE(r, fold - 4.0 / 256);
    // The same map given as the inverse: the forward map inverts
    // q + 0.1 q^3, which rises everywhere, and is trusted up to the scan's end.
    const PolyMap rising = polyMap(3, {0, 0, 0, 0, 0, 0, 0.1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0.1});
    EXPECT_EQ(lensMonotonicRadius(withMaps({}, nullptr, &rising), 4.0), 4.0);
    // A map on top of a barrel lens: the radial fold comes first.
    const PolyMap shift = polyMap(1, {0.01, 0, 0}, {0, 0, 0});
    const double withShift =
        lensMonotonicRadius(withMaps(brownConrady(-0.25), &shift, nullptr), 4.0);
    EXPECT_LE(withShift, 1.0 / std::sqrt(0.75) + 0.02);
    EXPECT_GE(withShift, 1.0 / std::sqrt(0.75) - 0.05);
    // No scan range trusts nothing.
    EXPECT_EQ(lensMonotonicRadius(withMaps({}, &cubic, nullptr), 0.0), 0.0);
}

TEST(LensMonotonicRadius, CameraSetupKeepsTheRadius) {
    CameraModel m;
    m.pixelSizeX = m.pixelSizeY = 1e-5;
    m.rotation[0][0] = m.rotation[1][1] = m.rotation[2][2] = 1.0;
    m.position[2] = 1.0;
    m.focalLength = 0.01;
    m.pixelsX = 200;
    m.pixelsY = 100;
    m.subpxCentreMap = SubpixelCentreMapMode::None;
    Result<CameraWorkRecord> plain = buildCameraWorkRecord(m);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain.value.lensTrustRadius, kInf);
    releaseCameraTables(plain.value);
    m.distortion = brownConrady(-0.25);
    Result<CameraWorkRecord> barrel = buildCameraWorkRecord(m);
    ASSERT_TRUE(barrel.ok());
    EXPECT_NEAR(barrel.value.lensTrustRadius, 1.0 / std::sqrt(0.75), 1e-12);
    releaseCameraTables(barrel.value);
    // A polynomial map is scanned out to eight half-diagonals of the image:
    // 8 x sqrt(0.1^2 + 0.05^2) normalised.
    const PolyMap shift = polyMap(1, {0.01, 0, 0}, {0, 0, 0});
    m.distortion = withMaps({}, &shift, nullptr);
    Result<CameraWorkRecord> mapped = buildCameraWorkRecord(m);
    ASSERT_TRUE(mapped.ok());
    EXPECT_NEAR(mapped.value.lensTrustRadius, 8.0 * std::sqrt(0.0125), 1e-12);
    releaseCameraTables(mapped.value);
}

// A distorting camera of w x h pixels looking down from 1 m, set up without
// the centre-table check, so that lenses that cannot be inverted over the
// image still give a record.
CameraWorkRecord footprintCamera(const DistortionParams& lens, std::uint32_t w, std::uint32_t h,
                                 double focal, std::uint32_t s) {
    CameraModel m;
    m.pixelSizeX = m.pixelSizeY = 1e-5;
    m.rotation[0][0] = m.rotation[1][1] = m.rotation[2][2] = 1.0;
    m.position[2] = 1.0;
    m.focalLength = focal;
    m.pixelsX = w;
    m.pixelsY = h;
    m.subSample = s;
    m.distortion = lens;
    m.subpxCentreMap = SubpixelCentreMapMode::None;
    Result<CameraWorkRecord> r = buildCameraWorkRecord(m);
    EXPECT_TRUE(r.ok());
    releaseCameraTables(r.value);
    return r.value;
}

TEST(LensFootprint, HoldsTheUndistortedPositionOfEverySample) {
    const PolyMap cubic = polyMap(3, {0, 0, 0, 0, 0, 0, -0.1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, -0.1});
    const DistortionParams lenses[] = {
        brownConrady(-0.25),
        brownConrady(0.2, -0.05),
        brownConradyExt(-0.3, 0.02, 0, 0.1, 0.0, 0.0, 0.005, 0.01),
        withMaps({}, &cubic, nullptr),
    };
    for (const DistortionParams& lens : lenses) {
        for (const std::uint16_t halo : {0, 3}) {
            // 60 x 40 pixels, 200 pixels per normalised unit, S = 2.
            const CameraWorkRecord cam = footprintCamera(lens, 60, 40, 2e-3, 2);
            const LensFootprint fp = undistortedFootprint(cam, halo);
            ASSERT_TRUE(fp.valid);
            double lo[2] = {kInf, kInf}, hi[2] = {-kInf, -kInf};
            for (int row = -2 * halo; row < 2 * (40 + halo); ++row) {
                for (int col = -2 * halo; col < 2 * (60 + halo); ++col) {
                    const double x = (col + 0.5) / 2 - 30, y = (row + 0.5) / 2 - 20;
                    const Result<LensPoint> u = undistortPoint(cam.lens, x / 200, y / 200);
                    ASSERT_TRUE(u.ok());
                    lo[0] = std::fmin(lo[0], u.value.x);
                    hi[0] = std::fmax(hi[0], u.value.x);
                    lo[1] = std::fmin(lo[1], u.value.y);
                    hi[1] = std::fmax(hi[1], u.value.y);
                }
            }
            EXPECT_LE(fp.x0, lo[0]);
            EXPECT_GE(fp.x1, hi[0]);
            EXPECT_LE(fp.y0, lo[1]);
            EXPECT_GE(fp.y1, hi[1]);
            // No more than a few samples wider than the samples themselves.
            const double sample = 0.5 / 200 * 1.5;
            EXPECT_GT(fp.x0, lo[0] - 2 * sample);
            EXPECT_LT(fp.x1, hi[0] + 2 * sample);
            EXPECT_GT(fp.y0, lo[1] - 2 * sample);
            EXPECT_LT(fp.y1, hi[1] + 2 * sample);
        }
    }
}

TEST(LensFootprint, NotValidWhereTheInversionIsNotWellDefined) {
    // 80 x 60 pixels at 60 pixels per unit: the image corners lie at
    // distorted radius 0.83, beyond the largest radius 0.77 that the barrel
    // lens reaches before it folds.
    EXPECT_FALSE(
        undistortedFootprint(footprintCamera(brownConrady(-0.25), 80, 60, 0.6e-3, 2), 0).valid);
    // The same camera with a narrower view has one; a halo that reaches past
    // the fold has none.
    const CameraWorkRecord narrow = footprintCamera(brownConrady(-0.25), 80, 60, 1.6e-3, 2);
    EXPECT_TRUE(undistortedFootprint(narrow, 0).valid);
    EXPECT_TRUE(narrow.lensFootprintValid);
    EXPECT_FALSE(undistortedFootprint(narrow, 100).valid);
    // A lens that leaves points where they are needs none.
    EXPECT_FALSE(undistortedFootprint(footprintCamera({}, 80, 60, 1.6e-3, 2), 0).valid);
    // A border point beyond the monotonic radius makes it invalid too, even
    // when it inverts: the radius of a record set by hand.
    CameraWorkRecord tight = narrow;
    tight.lensTrustRadius = 0.1;
    EXPECT_FALSE(undistortedFootprint(tight, 0).valid);
}

}  // namespace
}  // namespace pexal
