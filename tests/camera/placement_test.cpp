/*
 * Checks the geometry that places a camera around a target or a set of nodes, against values
 * worked out by hand. The orbit cases turn the returned angles back into a matrix to prove the
 * viewing direction, and the resolution cases use a camera on the z axis. The framing cases pass
 * borrowed views of node coordinates with a camera of round dimensions and read the position
 * written to an output array. Zero distance, zero pixels, NaN coordinates and empty sets have
 * their own expected results.
 */
#include "camera/placement.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "camera/pose.h"

namespace pexal {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(OrbitPose, LooksAtTheTargetWithoutRoll) {
    const double origin[3] = {0, 0, 0};
    Pose p = orbitPose(origin, 0, 0, 2);
    EXPECT_EQ(p.position[0], 2.0);
    EXPECT_EQ(p.position[1], 0.0);
    EXPECT_EQ(p.position[2], 0.0);
    EXPECT_EQ(p.angles[0], 0.0);
    EXPECT_EQ(p.angles[1], kPi / 2);
    EXPECT_EQ(p.angles[2], 0.0);

    const double t[3] = {1, 2, 3};
    p = orbitPose(t, kPi / 2, 0, 1);
    EXPECT_NEAR(p.position[0], 1.0, 1e-15);
    EXPECT_EQ(p.position[1], 3.0);
    EXPECT_EQ(p.position[2], 3.0);
    EXPECT_EQ(p.angles[0], kPi / 2);
    EXPECT_EQ(p.angles[1], kPi / 2);

    // The second angle is pi/2 minus the elevation, so a level view gives pi/2 and pi/4 gives
    // pi/4.
    p = orbitPose(origin, 0.3, kPi / 4, 1);
    EXPECT_NEAR(p.angles[1], kPi / 4, 1e-15);
    EXPECT_EQ(p.angles[2], 0.0);

    // At distance 0 no viewing direction exists: the position is the target and the angles are
    // zero, whatever azimuth and elevation were passed.
    p = orbitPose(t, 0.7, 0.2, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p.position[i], t[i]);
        EXPECT_EQ(p.angles[i], 0.0);
    }

    // Any distance, either sign: the optical axis (-z) points at the target.
    for (double d : {3.0, -2.5}) {
        p = orbitPose(t, 2.0, -0.6, d);
        Matrix3 r;
        rotationFromAngles(p.angles[0], p.angles[1], p.angles[2], r);
        const double len = std::fabs(d);
        // Column 2 of the matrix is the camera's z axis, pointing from the target back to the
        // camera, so stepping len against it must land on the target. A negative d puts the camera
        // on the opposite side, hence |d|.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(p.position[i] - len * r[i][2], t[i], 1e-14);
        EXPECT_EQ(r[2][1], 0.0);  // no roll: the camera y axis lies in the xy plane
    }
}

// A camera at (0, 0, z) looking down -z.
CameraModel camera(double f, double psx, double psy, double z, std::uint32_t n = 100) {
    CameraModel m;
    m.pixelsX = n;
    m.pixelsY = n;
    m.pixelSizeX = psx;
    m.pixelSizeY = psy;
    m.position[2] = z;
    m.focalLength = f;
    rotationFromAngles(0, 0, 0, m.rotation);
    return m;
}

TEST(PixelResolution, DepthAlongTheOpticalAxisOnly) {
    const CameraModel c = camera(0.05, 1e-5, 1e-5, 5);
    // The first two points have depth 5, giving 5 * 1e-5 / 0.05 = 0.001, although (3, 4, 0) is
    // about 7.07 away in a straight line. The third lies 5 behind the camera and must give the
    // same positive value.
    for (const auto& p : std::vector<std::array<double, 3>>{{0, 0, 0}, {3, 4, 0}, {0, 0, 10}}) {
        EXPECT_NEAR(pixelResolution(c, p.data()), 0.001, 1e-15);
    }
    // Unequal pixel sizes are averaged: 1.5e-5 * 5 / 0.05 = 0.0015.
    EXPECT_NEAR(pixelResolution(camera(0.05, 1e-5, 2e-5, 5), std::array<double, 3>{}.data()),
                0.0015, 1e-15);
    EXPECT_TRUE(std::isnan(
        pixelResolution(camera(0.05, 1e-5, 1e-5, 5, 0), std::array<double, 3>{}.data())));
    EXPECT_TRUE(
        std::isinf(pixelResolution(camera(0, 1e-5, 1e-5, 5), std::array<double, 3>{}.data())));
}

// The view borrows the vector's storage, so xyz must outlive it and must not be resized meanwhile.
MatrixView<const double> nodes(const std::vector<double>& xyz) {
    MatrixView<const double> m;
    m.data = xyz.data();
    m.rows = static_cast<std::uint32_t>(xyz.size() / 3);
    m.cols = 3;
    m.count = m.rows * 3;
    return m;
}

// The sensor measures 1000 * 5e-6 = 0.005 each way, so an extent w is framed from 1.1 * w * 0.02 /
// 0.005 = 4.4 * w.
FrameCamera frameCam(FrameFitMode mode) {
    FrameCamera c;
    c.pixelsX = 1000;
    c.pixelsY = 1000;
    c.pixelSizeX = 5e-6;
    c.pixelSizeY = 5e-6;
    c.focalLength = 0.02;
    c.borderFactor = 1.1;
    c.fitMode = mode;
    return c;
}

TEST(Framing, NodesAlongXSeenStraightDown) {
    const std::vector<double> xs{-1, 2, 0.5, 3, 2, 0.5};  // x from -1 to 3, y 2, z 0.5
    const MatrixView<const double> set = nodes(xs);
    const NodeSets sets(&set, 1);
    // The x extent of 4 needs a distance of 4.4 * 4 = 17.6 and the y extent of 0 needs none. Fit
    // takes the larger of the two, Fill the smaller.
    const struct {
        FrameFitMode mode;
        double z;
    } cases[] = {{FrameFitMode::Fit, 0.5 + 17.6},
                 {FrameFitMode::Fill, 0.5},
                 {FrameFitMode::Horizontal, 0.5 + 17.6},
                 {FrameFitMode::Vertical, 0.5}};
    for (const auto& c : cases) {
        double p[3];
        framePosition(sets, frameCam(c.mode), nullptr, p);
        EXPECT_NEAR(p[0], 1.0, 1e-12);
        EXPECT_NEAR(p[1], 2.0, 1e-12);
        EXPECT_NEAR(p[2], c.z, 1e-12) << static_cast<int>(c.mode);
    }

    // Centred on a target: the farthest node along each axis sets the width.
    const double target[3] = {0, 2, 0};
    double p[3];
    framePosition(sets, frameCam(FrameFitMode::Fit), target, p);
    // The farthest node is 3 from the target, so the width is 6 and the distance 26.4, counted
    // from the target's z of 0 and not from the nodes' 0.5.
    EXPECT_NEAR(p[2], 2 * 1.1 * 3 * 0.02 / (1000 * 5e-6), 1e-12);
    EXPECT_EQ(p[0], 0.0);
}

TEST(Framing, NaNNodesSingleNodesAndNoNodes) {
    // A node with a NaN takes no part in the extents, but its other
    // coordinates still count for the box centre.
    const std::vector<double> xyz{-1, 0, 0, 3, 0, 0, kNaN, 10, 0};
    const MatrixView<const double> set = nodes(xyz);
    double p[3], c[3];
    framePosition(NodeSets(&set, 1), frameCam(FrameFitMode::Fit), nullptr, p);
    boundingBoxCentre(NodeSets(&set, 1), c);
    EXPECT_EQ(c[0], 1.0);
    EXPECT_EQ(c[1], 5.0);
    // Had the third node counted, its y of 10 would have asked for 44.
    EXPECT_NEAR(p[2], 17.6, 1e-12);

    const std::vector<double> allNaNz{1, 2, kNaN, 3, 4, kNaN};
    const MatrixView<const double> nz = nodes(allNaNz);
    boundingBoxCentre(NodeSets(&nz, 1), c);
    EXPECT_EQ(c[0], 2.0);
    EXPECT_EQ(c[1], 3.0);
    EXPECT_TRUE(std::isnan(c[2]));

    const std::vector<double> one{0.3, -0.2, 4};
    const MatrixView<const double> single = nodes(one);
    FrameCamera cam = frameCam(FrameFitMode::Fit);
    cam.alpha = 0.4;
    cam.beta = -1.1;
    cam.gamma = 2.0;
    // A single node has no extent, so the distance is 0 and the tilted view direction adds nothing
    // to the position.
    framePosition(NodeSets(&single, 1), cam, nullptr, p);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p[i], one[i]);

    // An empty set between others changes nothing; no nodes at all with a
    // target gives the target.
    const std::vector<double> none;
    const MatrixView<const double> mixed[3] = {nodes(xyz), nodes(none), nodes(one)};
    const MatrixView<const double> plain[2] = {nodes(xyz), nodes(one)};
    const double t[3] = {1, 1, 1};
    double q[3];
    framePosition(NodeSets(mixed, 3), cam, t, p);
    framePosition(NodeSets(plain, 2), cam, t, q);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p[i], q[i]);
    EXPECT_FALSE(hasNodes(NodeSets(&mixed[1], 1)));
    framePosition(NodeSets(&mixed[1], 1), cam, t, p);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p[i], t[i]);
}

TEST(Framing, ZeroPixelsGiveAnInfiniteDistanceOnThatAxis) {
    const std::vector<double> xs{-1, 0, 0, 3, 0, 0};
    const MatrixView<const double> set = nodes(xs);
    FrameCamera cam = frameCam(FrameFitMode::Fit);
    cam.pixelsX = 0;
    double p[3];
    framePosition(NodeSets(&set, 1), cam, nullptr, p);
    EXPECT_TRUE(std::isinf(p[2]));
    EXPECT_TRUE(std::isnan(p[0]));  // 0 x infinity on the axis the camera does not look along
    // Vertical uses the y distance alone, so the zero pixel count in x no longer matters.
    cam.fitMode = FrameFitMode::Vertical;
    framePosition(NodeSets(&set, 1), cam, nullptr, p);
    EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[2]));
}

}  // namespace
}  // namespace pexal
