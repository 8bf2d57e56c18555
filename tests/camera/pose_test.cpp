/*
 * Checks the conversions between rotation matrices, Euler angles and the OpenCV and OpenGL camera
 * conventions. The angle tests build a matrix from known angles, split it again and compare the
 * matrix rebuilt from the result, because at gimbal lock the angles themselves need not come back.
 * The camera tests compare with poses worked out by hand, return through the inverse conversion,
 * and check that a camera not flagged as OpenCV passes through unchanged.
 */
#include "camera/pose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>

namespace pexal {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDegToRad = 0.017453292519943295;  // the camera files' factor

double maxDiff(const Matrix3& a, const Matrix3& b) {
    double d = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) d = std::max(d, std::fabs(a[i][j] - b[i][j]));
    return d;
}

TEST(RotationToEuler, IdentityAndGeneralAngles) {
    const Matrix3 id = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Matrix3 rebuilt;
    const EulerAngles e = rotationToEuler(id, rebuilt);
    EXPECT_EQ(e.alpha, 0.0);
    EXPECT_EQ(e.beta, 0.0);
    EXPECT_EQ(e.gamma, 0.0);
    EXPECT_EQ(maxDiff(id, rebuilt), 0.0);

    std::mt19937_64 rng(7);
    // Staying 0.1 % inside the limits keeps the draws off the wrap at pi and off gimbal lock, so
    // each matrix has one set of angles and they can be compared directly.
    std::uniform_real_distribution<double> ag(-kPi * 0.999, kPi * 0.999);
    std::uniform_real_distribution<double> b(-kPi / 2 * 0.999, kPi / 2 * 0.999);
    for (int i = 0; i < 2000; ++i) {
        const double a = ag(rng), be = b(rng), g = ag(rng);
        Matrix3 r;
        rotationFromAngles(a, be, g, r);
        const EulerAngles got = rotationToEuler(r, rebuilt);
        EXPECT_NEAR(got.alpha, a, 1e-9);
        EXPECT_NEAR(got.beta, be, 1e-9);
        EXPECT_NEAR(got.gamma, g, 1e-9);
        EXPECT_LT(maxDiff(r, rebuilt), 1e-13);
    }
}

// At beta = +-90 degrees only one combination of alpha and gamma is defined;
// the rebuilt matrix must still be the same rotation for both signs.
TEST(RotationToEuler, GimbalLockKeepsTheRotation) {
    const struct {
        double alpha, beta, gamma;
    } cases[] = {
        {0.3, kPi / 2, 0.2},  {1.0, kPi / 2, -0.5},  {-2.5, kPi / 2, 3.0},
        {0.3, -kPi / 2, 0.2}, {1.0, -kPi / 2, -0.5}, {2.0, kPi / 2 - 5e-7, 1.0},
    };
    for (const auto& c : cases) {
        Matrix3 r, rebuilt;
        rotationFromAngles(c.alpha, c.beta, c.gamma, r);
        const EulerAngles e = rotationToEuler(r, rebuilt);
        // Alpha is pinned to 0 and gamma carries the whole turn. At beta = pi/2 the rotation
        // depends on gamma - alpha, so (0.3, 0.2) becomes gamma = -0.1; at -pi/2 it depends on the
        // sum, 0.5.
        EXPECT_EQ(e.alpha, 0.0);
        EXPECT_LT(maxDiff(r, rebuilt), 1e-6) << c.alpha << " " << c.beta << " " << c.gamma;
        // The last case is 5e-7 short of pi/2 but still handled as locked, which costs an error of
        // that order; the exact cases must agree to rounding.
        if (std::fabs(std::cos(c.beta)) < 1e-12) EXPECT_LT(maxDiff(r, rebuilt), 1e-14);
    }
}

// Rounding takes |R02| of a matrix built from angles past 1; the pose must
// not turn into NaN.
TEST(RotationToEuler, EntriesRoundedPastOneStayFinite) {
    int seen = 0;
    for (int deg = -180; deg <= 180; ++deg) {
        const double a = deg * kDegToRad;
        Matrix3 r;
        // With alpha = gamma = a and beta at 90 degrees, R02 is cos^2 a + sin^2 a: 1 on paper, but
        // able to round just above it.
        rotationFromAngles(a, 90 * kDegToRad, a, r);
        if (std::fabs(r[0][2]) <= 1.0) continue;
        ++seen;
        // The OpenCV form of such a pose takes asin(R02).
        CameraModel m;
        std::memcpy(m.rotation, r, sizeof r);
        m.position[0] = 1.0;
        const CvPose p = nativeToCv(m);
        EXPECT_TRUE(std::isfinite(p.angles.alpha) && std::isfinite(p.angles.beta) &&
                    std::isfinite(p.angles.gamma))
            << deg;
        EXPECT_EQ(std::fabs(p.angles.beta), kPi / 2) << deg;
    }
    // Without an angle that overshoots, the loop would pass having checked nothing.
    EXPECT_GT(seen, 0) << "no angle rounds past 1 with this libm";
    // Beta is read from R20, so a NaN there has to reach it and not be turned into a number.
    const Matrix3 nan = {{1, 0, 0}, {0, 1, 0}, {std::numeric_limits<double>::quiet_NaN(), 0, 1}};
    Matrix3 rebuilt;
    EXPECT_TRUE(std::isnan(rotationToEuler(nan, rebuilt).beta));
}

TEST(CameraCvToNative, KnownPoses) {
    CameraModel m;
    m.coordSys = CoordSys::OpenCv;
    rotationFromAngles(0, 0, 0, m.rotation);
    CameraModel n = cameraCvToNative(m);
    EXPECT_EQ(n.coordSys, CoordSys::OpenGl);
    for (double c : n.position) {
        EXPECT_EQ(c, 0.0);
        // EXPECT_EQ takes -0.0 and 0.0 as equal, so the sign needs its own check.
        EXPECT_FALSE(std::signbit(c));
    }
    EXPECT_EQ(n.rotAlphaZ, 0.0);
    EXPECT_EQ(n.rotBetaY, 0.0);
    EXPECT_EQ(n.rotGammaX, -kPi);  // atan2(-0, -1)
    const Matrix3 flip = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
    EXPECT_LT(maxDiff(n.rotation, flip), 1e-15);

    m.position[0] = 1;
    m.position[1] = 2;
    m.position[2] = 3;
    n = cameraCvToNative(m);
    EXPECT_EQ(n.position[0], -1.0);
    EXPECT_EQ(n.position[1], -2.0);
    EXPECT_EQ(n.position[2], -3.0);
    EXPECT_EQ(n.rotGammaX, -kPi);

    const Matrix3 rz = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
    std::memcpy(m.rotation, rz, sizeof rz);
    m.position[0] = 1;
    m.position[1] = 0;
    m.position[2] = 0;
    // The camera centre is -R^T t: R^T (1, 0, 0) is (0, -1, 0), so the centre is (0, 1, 0).
    n = cameraCvToNative(m);
    EXPECT_EQ(n.position[0], 0.0);
    EXPECT_EQ(n.position[1], 1.0);
    EXPECT_EQ(n.position[2], 0.0);

    // The inverse conversion gives the OpenCV pose back.
    const CvPose back = nativeToCv(n);
    Matrix3 r;
    rotationFromAngles(back.angles.alpha, back.angles.beta, back.angles.gamma, r);
    EXPECT_LT(maxDiff(r, rz), 1e-15);
    EXPECT_NEAR(back.t[0], 1.0, 1e-15);
}

TEST(CameraCvToNative, FlagClearLeavesEveryByte) {
    CameraModel m;
    m.position[0] = std::numeric_limits<double>::quiet_NaN();
    m.rotation[1][2] = 0.5;
    m.rotAlphaZ = 3.0;
    const CameraModel n = cameraCvToNative(m);
    // Bytes are compared because a NaN never equals itself. The angle of 3.0 does not match the
    // matrix, so its survival shows that nothing was recomputed.
    EXPECT_EQ(std::memcmp(&n.position, &m.position, sizeof m.position), 0);
    EXPECT_EQ(std::memcmp(&n.rotation, &m.rotation, sizeof m.rotation), 0);
    EXPECT_EQ(n.rotAlphaZ, 3.0);
}

}  // namespace
}  // namespace pexal
