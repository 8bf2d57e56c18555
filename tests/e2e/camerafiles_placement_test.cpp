// Camera placement and output dimensions through the exported functions.
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/c_errors.h"

#include "camerafiles/example_camera.h"
#include "core/emath.h"
#include "pexal/pexal.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using e2e::lastError;
using e2e::result;

TEST(PlacementExports, OrbitAndStereoPoses) {
    double pos[3], ang[3];
    // Radius 2 with both orbit angles at 0 puts the camera at x = 2. A beta of 90 degrees then
    // turns its backward axis to +x, so it looks back at the centre.
    ASSERT_EQ(result(pexalPosOrbitCam(0, 0, 0, 0, 0, 2, pos, ang)), "");
    EXPECT_EQ(pos[0], 2.0);
    EXPECT_EQ(ang[1], kPi / 2);
    EXPECT_EQ(ang[0] + ang[2], 0.0);

    double p0[3], a0[3], p1[3], a1[3];
    ASSERT_EQ(result(pexalPosStereoPair(1, 2, 3, 2.0, 0.2, 0.0, p0, a0, p1, a1)), "");
    // The stereo angle of 0.2 is split evenly, so the cameras stand at -0.1 and +0.1 around (1, 2,
    // 3). Exact equality needs the library's own cos and sin here; those of the standard library
    // may differ in the last bit.
    EXPECT_EQ(p0[0], 1 + 2.0 * pexal::emath::cos(-0.1));
    EXPECT_EQ(p0[1], 2 + 2.0 * pexal::emath::sin(-0.1));
    EXPECT_EQ(p1[1], 2 + 2.0 * pexal::emath::sin(0.1));
    EXPECT_EQ(p0[2], 3.0);
    EXPECT_EQ(p1[2], 3.0);
    EXPECT_NEAR(a0[0], -0.1, 1e-15);
    EXPECT_NEAR(a1[0], 0.1, 1e-15);
    EXPECT_EQ(a0[1], kPi / 2);

    ASSERT_EQ(result(pexalPosStereoPair(0, 0, 0, 1.0, 0.0, 0.7, p0, a0, p1, a1)), "");
    // Without a stereo angle both cameras must coincide to the last bit, whatever the other angle
    // is.
    EXPECT_EQ(std::memcmp(p0, p1, sizeof p0), 0);
    EXPECT_EQ(std::memcmp(a0, a1, sizeof a0), 0);

    EXPECT_EQ(result(pexalPosOrbitCam(0, 0, 0, 0, 0, 2, nullptr, ang)), "NullPointer");
    EXPECT_EQ(result(pexalPosStereoPair(0, 0, 0, 1, 0, 0, p0, a0, p1, nullptr)), "NullPointer");
}

TEST(PlacementExports, PixelResolutionAndReciprocal) {
    CameraDesc cam{};
    cam.pixels_x = 100;
    cam.pixels_y = 100;
    cam.pixel_size_x = 1e-5;
    cam.pixel_size_y = 1e-5;
    cam.pos_z = 5;
    cam.focal_length = 0.05;
    double r = 0;
    ASSERT_EQ(result(pexalCalcPixelResolution(&cam, 3, 4, 0, &r)), "");
    // 0.001 is 1e-5 * 5 / 0.05. The straight line from the camera to the point (3, 4, 0) is
    // sqrt(50) long and would give about 0.00141.
    EXPECT_NEAR(r, 0.001, 1e-15);
    cam.coord_sys = 1;  // the pose is native whatever the convention
    double rcv = 0;
    ASSERT_EQ(result(pexalCalcPixelResolution(&cam, 3, 4, 0, &rcv)), "");
    EXPECT_EQ(rcv, r);

    cam.psf_type = 3;
    double untouched = 42;
    // The whole record is validated, even a field that plays no part in the resolution.
    EXPECT_EQ(result(pexalCalcPixelResolution(&cam, 0, 0, 0, &untouched)), "InvalidPsfType");
    EXPECT_EQ(untouched, 42.0);
    EXPECT_EQ(result(pexalCalcPixelResolution(nullptr, 0, 0, 0, &untouched)), "NullPointer");

    // The 1/x pair leaves the last error as it is.
    EXPECT_EQ(pexalCoverageToFovScale(0.25), 4.0);
    EXPECT_EQ(pexalFovScaleToCoverage(4.0), 0.25);
    EXPECT_EQ(pexalCoverageToFovScale(0.0), kInf);
    // A plain division keeps the sign of zero, so -0.0 gives minus infinity, not an error.
    EXPECT_EQ(pexalFovScaleToCoverage(-0.0), -kInf);
    // Still the error of the null camera above. This works only while no other exported call that
    // sets or clears the error stands between.
    EXPECT_EQ(lastError(), "NullPointer");
}

// A host's mesh: a unit square of two triangles with a one-channel texture.
struct Scene {
    std::vector<double> coords{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    std::vector<uint32_t> connectivity{0, 1, 2, 0, 2, 3};
    std::vector<double> uvs{0, 0, 1, 0, 1, 1, 0, 1};
    // Room for three 4 x 4 planes, of which the mesh describes one.
    std::vector<uint8_t> texture = std::vector<uint8_t>(3 * 4 * 4, 100);
    // Ordered frame, node, component, which matches the extents {2, 4, 2} set in
    // useTwoComponentField.
    std::vector<double> field = std::vector<double>(2 * 4 * 2, 1.0);  // 2 frames, 2 components
    MeshDesc mesh{};
    CameraDesc cams[3];
    RenderOptionsDesc options{};

    // The descriptors hold raw pointers into the vectors above, so those must not be resized
    // afterwards. A copy of a Scene would still describe the buffers of the original.
    Scene() {
        mesh.mesh_type = 0;
        mesh.coords = {coords.data(), 4, 3};
        mesh.connectivity = {connectivity.data(), 2, 3};
        mesh.shader_tag = 0;
        mesh.bit_depth = -1;
        mesh.uvs = {uvs.data(), 4, 2};
        mesh.texture_u8 = {texture.data(), 1, 4, 4};
        for (CameraDesc& c : cams) c = pexal_test::exampleCameraDesc();
        // Camera 0 is the wider and camera 1 the taller, so a common size has to take its width
        // and height from different cameras.
        cams[0].pixels_x = 640;
        cams[0].pixels_y = 480;
        cams[1].pixels_x = 320;
        cams[1].pixels_y = 960;
        options.image_mode = 2;
    }
    // Moves the mesh from its texture to the nodal field, which brings two frames and two
    // components into the output dimensions.
    void useTwoComponentField() {
        mesh.shader_tag = 2;
        mesh.nodal_field = {field.data(), 2, 4, 2};
    }
};

TEST(OutputDimsExport, ShapesAndErrors) {
    const OutputDims before{9, 9, 9, 9, 9};
    const auto run = [&](Scene& s, const MeshDesc* meshes, uint32_t nm, const CameraDesc* cams,
                         uint32_t nc, OutputDims& dims) {
        // Refills the result before each call, so a failed call can be checked for having left it
        // alone and no value carries over from an earlier success.
        dims = before;
        return result(pexalCalcOutputDimsScene(meshes, nm, cams, nc, &s.options, &dims));
    };
    Scene s;
    OutputDims d;
    ASSERT_EQ(run(s, &s.mesh, 1, s.cams, 1, d), "");
    EXPECT_EQ(std::vector<uint32_t>({d.cameras, d.frames, d.planes, d.height, d.width}),
              std::vector<uint32_t>({1, 1, 1, 480, 640}));
    // Height 960 comes from camera 1 and width 640 from camera 0: the maximum is taken per axis.
    ASSERT_EQ(run(s, &s.mesh, 1, s.cams, 2, d), "");
    EXPECT_EQ(std::vector<uint32_t>({d.cameras, d.height, d.width}),
              std::vector<uint32_t>({2, 960, 640}));

    s.useTwoComponentField();
    ASSERT_EQ(run(s, &s.mesh, 1, s.cams, 1, d), "");
    EXPECT_EQ(d.planes, 2u);
    EXPECT_EQ(d.frames, 2u);
    // The same two-component field that gave two planes in mode 2 is refused in mode 0.
    s.options.image_mode = 0;
    const auto untouched = [&] { return std::memcmp(&d, &before, sizeof d) == 0; };
    EXPECT_EQ(run(s, &s.mesh, 1, s.cams, 1, d), "UnsuppedImageModeFieldCount");
    EXPECT_TRUE(untouched());

    Scene t;
    t.cams[1].distortion_model = 9;
    t.options.image_mode = 7;  // not reached: the cameras fail first
    EXPECT_EQ(run(t, &t.mesh, 1, t.cams, 3, d), "InvalidDistortionModel");
    EXPECT_TRUE(untouched());
    EXPECT_EQ(run(t, &t.mesh, 1, nullptr, 2, d), "NullPointer");
    EXPECT_TRUE(untouched());
    EXPECT_EQ(run(t, &t.mesh, 1, t.cams, 0, d), "NoCameras");
    // Passing one camera leaves out the broken second one, so the mesh list is judged next. Image
    // mode 7 is still set and still not reached.
    EXPECT_EQ(run(t, nullptr, 0, t.cams, 1, d), "NoMeshes");
    t.mesh.mesh_type = 3;
    EXPECT_EQ(run(t, &t.mesh, 1, t.cams, 1, d), "InvalidMeshType");
    EXPECT_TRUE(untouched());
    EXPECT_EQ(result(pexalCalcOutputDimsScene(&s.mesh, 1, s.cams, 1, &s.options, nullptr)),
              "NullPointer");
}

TEST(FramingExports, CoordinateAndMeshFormsAgree) {
    Scene s;
    const double* c = s.coords.data();
    const ArrayDesc2D coords{c, 4, 3};
    const double a = 0.3, b = -0.2, g = 0.1;
    double p1[3], p2[3], p3[3], p4[3];
    // The four calls frame the same nodes through coordinates or a mesh, with the fit option 0 or
    // through the form that has no such option. They must agree bit for bit, hence memcmp instead
    // of a tolerance.
    ASSERT_EQ(result(pexalPosFrameCoords(&coords, 800, 600, 5e-6, 5e-6, 0.02, a, b, g, 1.2, 0, p1)),
              "");
    ASSERT_EQ(
        result(pexalPosFillFrameFromRot(&coords, 800, 600, 5e-6, 5e-6, 0.02, a, b, g, 1.2, p2)),
        "");
    ASSERT_EQ(
        result(pexalPosFrameMeshes(&s.mesh, 1, 800, 600, 5e-6, 5e-6, 0.02, a, b, g, 1.2, 0, p3)),
        "");
    ASSERT_EQ(result(pexalPosFillFrameFromRotOverMeshes(&s.mesh, 1, 800, 600, 5e-6, 5e-6, 0.02, a,
                                                        b, g, 1.2, p4)),
              "");
    EXPECT_EQ(std::memcmp(p1, p2, sizeof p1), 0);
    EXPECT_EQ(std::memcmp(p1, p3, sizeof p1), 0);
    EXPECT_EQ(std::memcmp(p1, p4, sizeof p1), 0);

    // The camera stands on its backward axis from the box centre (0.5, 0.5, 0).
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    const double cg = std::cos(g), sg = std::sin(g);
    const double back[3] = {sa * sg + ca * sb * cg, sa * sb * cg - ca * sg, cb * cg};
    // The distance is solved from x alone and then has to explain y and z too. A positive value
    // means the camera stands behind the box centre and faces it.
    const double d = (p1[0] - 0.5) / back[0];
    EXPECT_GT(d, 0.0);
    EXPECT_NEAR(p1[1], 0.5 + d * back[1], 1e-12);
    EXPECT_NEAR(p1[2], d * back[2], 1e-12);

    double t1[3], t2[3];
    // Here the caller gives the target instead of having it derived from the box. Both forms are
    // compared with fit option 1.
    ASSERT_EQ(result(pexalPosFrameCoordsTarg(&coords, 0.5, 0.5, 0, 800, 600, 5e-6, 5e-6, 0.02, a, b,
                                             g, 1.2, 1, t1)),
              "");
    ASSERT_EQ(result(pexalPosFrameMeshesTarg(&s.mesh, 1, 0.5, 0.5, 0, 800, 600, 5e-6, 5e-6, 0.02, a,
                                             b, g, 1.2, 1, t2)),
              "");
    EXPECT_EQ(std::memcmp(t1, t2, sizeof t1), 0);
    // The target form without meshes stands at the target.
    ASSERT_EQ(result(pexalPosFrameMeshesTarg(nullptr, 0, 7, 8, 9, 800, 600, 5e-6, 5e-6, 0.02, a, b,
                                             g, 1.2, 1, t2)),
              "");
    EXPECT_EQ(std::vector<double>(t2, t2 + 3), std::vector<double>({7, 8, 9}));

    double cent[3];
    ASSERT_EQ(result(pexalRoiCentOverMeshes(&s.mesh, 1, cent)), "");
    EXPECT_EQ(std::vector<double>(cent, cent + 3), std::vector<double>({0.5, 0.5, 0}));
    // Two points, (1, 2, NaN) and (3, 6, NaN). The centre is the middle of each axis, (1 + 3) / 2
    // = 2 and (2 + 6) / 2 = 4; the NaN stays on its own axis and is no error.
    const std::vector<double> zNaN{1, 2, kNaN, 3, 6, kNaN};
    const ArrayDesc2D nanCoords{zNaN.data(), 2, 3};
    ASSERT_EQ(result(pexalRoiCentFromCoords(&nanCoords, cent)), "");
    EXPECT_EQ(cent[0], 2.0);
    EXPECT_EQ(cent[1], 4.0);
    EXPECT_TRUE(std::isnan(cent[2]));
}

TEST(FramingExports, RefusedInputsLeaveTheOutputAlone) {
    Scene s;
    // The same twelve numbers seen as 3 rows of 4, so only the column count is wrong.
    const ArrayDesc2D four{s.coords.data(), 3, 4};
    // These three share a null pointer and show the order of the checks: wrong columns first, then
    // null with rows, then no rows at all.
    const ArrayDesc2D nullTwoCols{nullptr, 0, 2};
    const ArrayDesc2D nullRows{nullptr, 5, 3};
    const ArrayDesc2D noRows{nullptr, 0, 3};
    const ArrayDesc2D ok{s.coords.data(), 4, 3};
    MeshDesc badMesh = s.mesh;
    badMesh.mesh_type = 3;
    MeshDesc empty = s.mesh;
    empty.coords = {nullptr, 0, 3};
    // The texture coordinates are emptied with the nodes, so that the two row counts still agree.
    empty.uvs = {nullptr, 0, 2};
    double out[3];
    const auto coordsCase = [&](const ArrayDesc2D* d, uint32_t fit, double* o) {
        return result(pexalPosFrameCoords(d, 800, 600, 5e-6, 5e-6, 0.02, 0, 0, 0, 1, fit, o));
    };
    const auto meshCase = [&](const MeshDesc* m, uint32_t n, uint32_t fit, double* o) {
        return result(pexalPosFrameMeshes(m, n, 800, 600, 5e-6, 5e-6, 0.02, 0, 0, 0, 1, fit, o));
    };
    // Braced initialisers are evaluated from left to right, so each result reads the error of its
    // own call before the next one replaces it.
    const std::vector<std::pair<std::string, std::string>> got = {
        {coordsCase(&four, 0, out), "InvalidCoordsShape"},
        {coordsCase(&nullTwoCols, 0, out), "InvalidCoordsShape"},
        {coordsCase(&nullRows, 0, out), "NullPointer"},
        {coordsCase(&noRows, 0, out), "ZeroCoordinateCount"},
        {coordsCase(&ok, 4, out), "OptionUnsupported"},
        {coordsCase(nullptr, 0, out), "NullPointer"},
        {result(pexalRoiCentFromCoords(&noRows, out)), "ZeroCoordinateCount"},
        {result(pexalPosFrameCoordsTarg(&noRows, 1, 2, 3, 800, 600, 5e-6, 5e-6, 0.02, 0, 0, 0, 1, 0,
                                        out)),
         "ZeroCoordinateCount"},
        {meshCase(&badMesh, 1, 0, out), "InvalidMeshType"},
        {meshCase(nullptr, 2, 0, out), "NullPointer"},
        {meshCase(nullptr, 0, 0, out), "NoMeshes"},
        {meshCase(&empty, 1, 0, out), "ZeroCoordinateCount"},
        {meshCase(&s.mesh, 1, 9, out), "OptionUnsupported"},
        {result(pexalRoiCentOverMeshes(&empty, 1, out)), "ZeroCoordinateCount"},
        {result(pexalRoiCentOverMeshes(&badMesh, 1, out)), "InvalidMeshType"},
    };
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].first, got[i].second) << i;
    EXPECT_EQ(coordsCase(&ok, 0, nullptr), "NullPointer");

    // Every refusal leaves the output as it was; a success afterwards clears the error.
    double kept[3] = {-7, -7, -7};
    EXPECT_EQ(coordsCase(&four, 0, kept), "InvalidCoordsShape");
    EXPECT_EQ(meshCase(&s.mesh, 1, 4, kept), "OptionUnsupported");
    EXPECT_EQ(std::vector<double>(kept, kept + 3), std::vector<double>({-7, -7, -7}));
    // Option 3 is accepted while 4 was refused above.
    EXPECT_EQ(coordsCase(&ok, 3, kept), "");
    EXPECT_EQ(lastError(), "");

    // A mesh without nodes among others is skipped.
    const MeshDesc pair[2] = {empty, s.mesh};
    double withEmpty[3], alone[3];
    ASSERT_EQ(meshCase(pair, 2, 0, withEmpty), "");
    ASSERT_EQ(meshCase(&s.mesh, 1, 0, alone), "");
    // Identical bytes show that the mesh without nodes adds nothing to the box, although on its
    // own it is an error.
    EXPECT_EQ(std::memcmp(withEmpty, alone, sizeof alone), 0);
}

}  // namespace
