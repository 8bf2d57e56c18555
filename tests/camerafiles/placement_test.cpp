/*
 * Checks the geometry and naming helpers that place cameras and size their output: orbit poses,
 * pixel resolution, image dimensions, framing of node sets and the file names of a stereo pair.
 * Small builders supply cameras, mesh shapes and node views, and the expected numbers are simple
 * enough to work out by hand. Degenerate input such as zero pixels, NaN nodes or empty sets is
 * covered as well, because the results are then special values or the target itself rather than
 * errors.
 */
#include "camerafiles/placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "api/import.h"
#include "camerafiles/pose.h"
#include "camerafiles/stereo.h"

namespace pexal {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The first angle turns the camera about z and becomes angles[0]; the second raises it, and
// angles[1] is pi/2 minus it. At angles 0, 0 and distance 2 the camera sits at (2, 0, 0), tilted
// by pi/2 to look back along x.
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
    // cos(pi/2) is not exactly 0 in floating point, hence the tolerance on x alone.
    EXPECT_NEAR(p.position[0], 1.0, 1e-15);
    EXPECT_EQ(p.position[1], 3.0);
    EXPECT_EQ(p.position[2], 3.0);
    EXPECT_EQ(p.angles[0], kPi / 2);
    EXPECT_EQ(p.angles[1], kPi / 2);

    p = orbitPose(origin, 0.3, kPi / 4, 1);
    EXPECT_NEAR(p.angles[1], kPi / 4, 1e-15);
    EXPECT_EQ(p.angles[2], 0.0);

    // At distance 0 there is no viewing direction, so the position is the target and the angles
    // fall back to 0 whatever was asked for.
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
        // The third column of r is the camera z axis, which points away from the target. Going
        // back along it by the length must end at the target; a negative distance puts the camera
        // on the opposite side but still turns it inwards, hence the absolute value.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(p.position[i] - len * r[i][2], t[i], 1e-14);
        EXPECT_EQ(r[2][1], 0.0);  // no roll: the camera y axis lies in the xy plane
    }
}

// A square camera at height z above the origin with all angles 0, so it looks straight down. The
// remaining fields are zero, and the record passes through the real import.
CameraModel camera(double f, double psx, double psy, double z, std::uint32_t n = 100) {
    CameraDesc d{};
    d.pixels_x = n;
    d.pixels_y = n;
    d.pixel_size_x = psx;
    d.pixel_size_y = psy;
    d.pos_z = z;
    d.focal_length = f;
    return importCamera(d).value;
}

// The resolution is depth times pixel size over focal length: 5 * 1e-5 / 0.05 = 0.001. The point
// (3, 4, 0) is about 7.07 away but its depth is still 5, and (0, 0, 10) lies 5 behind the camera,
// where the magnitude counts.
TEST(PixelResolution, DepthAlongTheOpticalAxisOnly) {
    const CameraModel c = camera(0.05, 1e-5, 1e-5, 5);
    for (const auto& p : std::vector<std::array<double, 3>>{{0, 0, 0}, {3, 4, 0}, {0, 0, 10}}) {
        EXPECT_NEAR(pixelResolution(c, p.data()), 0.001, 1e-15);
    }
    // Unequal pixels are averaged: 0.001 in x and 0.002 in y give 0.0015.
    EXPECT_NEAR(pixelResolution(camera(0.05, 1e-5, 2e-5, 5), std::array<double, 3>{}.data()),
                0.0015, 1e-15);
    // Zero pixels give NaN and a zero focal length gives infinity; neither is reported as an
    // error, so callers have to expect them.
    EXPECT_TRUE(std::isnan(
        pixelResolution(camera(0.05, 1e-5, 1e-5, 5, 0), std::array<double, 3>{}.data())));
    EXPECT_TRUE(
        std::isinf(pixelResolution(camera(0, 1e-5, 1e-5, 5), std::array<double, 3>{}.data())));
}

// Sets only kinds and shapes, no data, so the dimensions must follow from these alone. Axis 0
// holds the frames and axis 2 the components; dispFrames 0 means a mesh without displacements.
MeshView mesh(ShaderKind kind, std::uint32_t fieldFrames, std::uint32_t components,
              std::uint32_t dispFrames) {
    MeshView m;
    m.shaderKind = kind;
    m.fieldShader.field.ndim = 3;
    m.fieldShader.field.shape[0] = fieldFrames;
    m.fieldShader.field.shape[2] = components;
    if (dispFrames != 0) {
        m.hasDisplacements = true;
        m.displacements.ndim = 3;
        m.displacements.shape[0] = dispFrames;
        m.displacements.shape[2] = 3;
    }
    return m;
}

// Frames are the largest count over the meshes, where displacement frames replace the field frames
// of the same mesh: 7 field and 2 displacement frames count as 2. A mesh with neither still needs
// one frame.
TEST(OutputDims, FramesPlanesAndLargestCamera) {
    const CameraModel c640 = camera(0.05, 1e-5, 1e-5, 1, 0);
    CameraModel a = c640, b = c640;
    // The two cameras are chosen so that neither is larger in both directions: together they need
    // 640 from a and 960 from b.
    a.pixelsX = 640;
    a.pixelsY = 480;
    b.pixelsX = 320;
    b.pixelsY = 960;
    const std::vector<CameraModel> one{a}, two{a, b};
    const MeshView grey = mesh(ShaderKind::TexGrayU8, 0, 0, 0);
    const MeshView rgb = mesh(ShaderKind::TexRgbF64, 0, 0, 0);
    const struct {
        const char* what;
        std::vector<MeshView> meshes;
        const std::vector<CameraModel>* cams;
        ImageMode mode;
        ErrorCode error;
        OutputDims dims;
    } cases[] = {
        {"grey texture", {grey}, &one, ImageMode::Fields, ErrorCode::Ok, {1, 1, 1, 480, 640}},
        {"field frames beside displacement frames",
         {mesh(ShaderKind::Nodal, 5, 1, 0), mesh(ShaderKind::FuncGray, 0, 0, 3)},
         &one,
         ImageMode::Fields,
         ErrorCode::Ok,
         {1, 5, 1, 480, 640}},
        {"displacements win over the field",
         {mesh(ShaderKind::Nodal, 7, 1, 2)},
         &one,
         ImageMode::Fields,
         ErrorCode::Ok,
         {1, 2, 1, 480, 640}},
        {"grey of rgb and grey meshes",
         {rgb, grey},
         &one,
         ImageMode::Grey,
         ErrorCode::Ok,
         {1, 1, 1, 480, 640}},
        {"rgb of grey meshes",
         {grey, grey},
         &one,
         ImageMode::Rgb,
         ErrorCode::Ok,
         {1, 1, 3, 480, 640}},
        {"grey of two components",
         {mesh(ShaderKind::Nodal, 1, 2, 0)},
         &one,
         ImageMode::Grey,
         ErrorCode::UnsuppedImageModeFieldCount,
         {}},
        {"fields of two components",
         {mesh(ShaderKind::Nodal, 1, 2, 0)},
         &one,
         ImageMode::Fields,
         ErrorCode::Ok,
         {1, 1, 2, 480, 640}},
        {"component count in 8 bits",
         {mesh(ShaderKind::Nodal, 1, 259, 0)},
         &one,
         ImageMode::Fields,
         ErrorCode::Ok,
         {1, 1, 3, 480, 640}},
        {"two cameras", {grey}, &two, ImageMode::Fields, ErrorCode::Ok, {2, 1, 1, 960, 640}},
    };
    for (const auto& c : cases) {
        const Result<OutputDims> r = calcOutputDims(*c.cams, c.meshes, c.mode);
        EXPECT_EQ(r.code, c.error) << c.what;
        // The error row has no dimensions to compare.
        if (!r) continue;
        EXPECT_EQ(r.value.cameras, c.dims.cameras) << c.what;
        EXPECT_EQ(r.value.frames, c.dims.frames) << c.what;
        EXPECT_EQ(r.value.planes, c.dims.planes) << c.what;
        EXPECT_EQ(r.value.height, c.dims.height) << c.what;
        EXPECT_EQ(r.value.width, c.dims.width) << c.what;
    }
}

// The view points into xyz without copying, so the vector has to outlive it; a temporary must not
// be passed.
MatrixView<const double> nodes(const std::vector<double>& xyz) {
    MatrixView<const double> m;
    m.data = xyz.data();
    m.rows = static_cast<std::uint32_t>(xyz.size() / 3);
    m.cols = 3;
    m.count = m.rows * 3;
    return m;
}

// The sensor is 1000 * 5e-6 = 0.005 wide and high. With f = 0.02 and a border of 1.1, an extent w
// needs the distance w * 1.1 * 0.02 / 0.005 = 4.4 w.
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

// The extent is 4 in x and 0 in y, so x needs 4 * 4.4 = 17.6 and y needs 0. Fit takes the larger
// distance, Fill the smaller, the other two modes one axis each. The distance is added to the box
// centre at z 0.5.
TEST(Framing, NodesAlongXSeenStraightDown) {
    const std::vector<double> xs{-1, 2, 0.5, 3, 2, 0.5};  // x from -1 to 3, y 2, z 0.5
    const MatrixView<const double> set = nodes(xs);
    const NodeSets sets(&set, 1);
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
    // The farthest node is 3 away in x, so the width is 6 and the distance 26.4, not the 17.6 that
    // centring on the box would give.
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
    // The extent in x is 4, hence 17.6. Had the NaN node's y of 10 counted, the distance would be
    // 44.
    EXPECT_NEAR(p[2], 17.6, 1e-12);

    const std::vector<double> allNaNz{1, 2, kNaN, 3, 4, kNaN};
    const MatrixView<const double> nz = nodes(allNaNz);
    boundingBoxCentre(NodeSets(&nz, 1), c);
    EXPECT_EQ(c[0], 2.0);
    EXPECT_EQ(c[1], 3.0);
    // A coordinate without a single usable value has no centre and stays NaN, while the other two
    // are unaffected.
    EXPECT_TRUE(std::isnan(c[2]));

    const std::vector<double> one{0.3, -0.2, 4};
    const MatrixView<const double> single = nodes(one);
    FrameCamera cam = frameCam(FrameFitMode::Fit);
    cam.alpha = 0.4;
    cam.beta = -1.1;
    cam.gamma = 2.0;
    framePosition(NodeSets(&single, 1), cam, nullptr, p);
    // One node has no extent, so the distance is 0 and the camera lands exactly on it, whatever
    // the angles.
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
    // Vertical uses the y axis alone, so the zero pixel count in x no longer enters.
    cam.fitMode = FrameFitMode::Vertical;
    framePosition(NodeSets(&set, 1), cam, nullptr, p);
    EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[2]));
}

// The prefix stereo_data has 11 bytes and the ending 4, so a tag needs at least 15: 12 to 14 bytes
// are reported as no room, and exactly 15 is an empty tag. The bare prefix and names without it
// get the default names. The prefix is case-sensitive, and the last four bytes are dropped
// whatever they are, so .txt becomes .csv.
TEST(StereoNames, TagBetweenThePrefixAndTheLastFourBytes) {
    const struct {
        const char* stereo;
        const char* cam0;
        bool noRoom;
    } cases[] = {
        {"stereo_data_left.csv", "cam0_data_left.csv", false},
        {"pair.csv", "cam0_data.csv", false},
        {"stereo_data.csv", "cam0_data.csv", false},
        {"Stereo_data_x.csv", "cam0_data.csv", false},
        {"stereo_data_x.txt", "cam0_data_x.csv", false},
        {"stereo_data", "cam0_data.csv", false},
        {"stereo_data1", "", true},
        {"stereo_data123", "", true},
        {"stereo_data1234", "cam0_data.csv", false},
    };
    for (const auto& c : cases) {
        const StereoCameraNames n = stereoCameraNames(c.stereo);
        EXPECT_EQ(n.noRoomForTag, c.noRoom) << c.stereo;
        EXPECT_EQ(n.cam0, c.cam0) << c.stereo;
        // Without room for a tag cam0 is empty, and substr(4) on it would throw.
        if (!c.noRoom) EXPECT_EQ(n.cam1, "cam1" + n.cam0.substr(4)) << c.stereo;
    }
    // The 9 bytes of cam0_data, the tag of 51 and the ending of 4 make 64.
    EXPECT_EQ(stereoCameraNames("stereo_data" + std::string(51, 't') + ".csv").cam0.size(), 64u);
}

}  // namespace
}  // namespace pexal
