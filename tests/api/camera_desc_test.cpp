#include "api/camera_desc.h"

#include <gtest/gtest.h>

#include <cstring>

#include "api/import.h"
#include "camerafiles/example_camera.h"
#include "camerafiles/example_model.h"

namespace pexal {
namespace {

using pexal_test::exampleCameraDesc;

TEST(CameraToDesc, FieldsTheModelDoesNotUseAreZero) {
    CameraDesc d = exampleCameraDesc();
    d.k4 = 9;  // not used by brown_conrady
    d.poly_forward_u[0] = 7;
    d.psf_separable = 3;  // not checked for a pixel box
    CameraDesc out = cameraToDesc(importCamera(d).value);
    EXPECT_EQ(out.distortion_model, 1u);
    EXPECT_EQ(out.k1, -0.1);
    EXPECT_EQ(out.k4, 0.0);
    EXPECT_EQ(out.poly_order, 2u);
    EXPECT_EQ(out.poly_has_forward, 0);
    EXPECT_EQ(out.poly_forward_u[0], 0.0);
    EXPECT_EQ(out.psf_type, 0u);
    EXPECT_EQ(out.psf_separable, 1u);
    EXPECT_EQ(out.padding0 + out.padding1 + out.padding3 + out.padding4, 0u);

    // Inverse map only, order 0 meaning 2: the forward map comes back empty.
    d.distortion_model = 3;
    d.poly_has_inv = 5;
    d.poly_order = 0;
    d.poly_inv_v[9] = 4;
    out = cameraToDesc(importCamera(d).value);
    EXPECT_EQ(out.poly_order, 2u);
    EXPECT_EQ(out.poly_has_forward, 0);
    EXPECT_EQ(out.poly_has_inv, 1);
    EXPECT_EQ(out.poly_forward_u[0], 0.0);
    EXPECT_EQ(out.poly_inv_v[9], 4.0);
    EXPECT_EQ(out.k1, 0.0);

    d.psf_type = 2;
    d.psf_sigma_x = 1;
    d.psf_sigma_y = 2;
    d.psf_angle = 0.5;
    d.psf_support_px = 4;
    d.psf_separable = 1;
    d.coord_sys = 1;
    d.subpx_centre_map = 2;
    out = cameraToDesc(importCamera(d).value);
    EXPECT_EQ(out.psf_sigma_y, 2.0);
    EXPECT_EQ(out.psf_angle, 0.5);
    EXPECT_EQ(out.psf_support_px, 4.0);
    EXPECT_EQ(out.psf_separable, 1u);
    EXPECT_EQ(out.coord_sys, 1u);
    EXPECT_EQ(out.subpx_centre_map, 2u);
}

// The native reference camera the file-format tests use is the import of the
// reference record, bit for bit in every field the record carries.
TEST(CameraToDesc, TheReferenceRecordAndItsNativeModelAgree) {
    const Result<CameraModel> imported = importCamera(exampleCameraDesc());
    ASSERT_TRUE(imported.ok());
    const CameraModel native = pexal_test::exampleCameraModel();
    EXPECT_EQ(std::memcmp(imported.value.rotation, native.rotation, sizeof native.rotation), 0);
    const CameraDesc a = cameraToDesc(imported.value);
    const CameraDesc b = cameraToDesc(native);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    // What the record gives back: itself, with the fields a pixel box and
    // brown_conrady leave open filled in.
    CameraDesc want = exampleCameraDesc();
    want.poly_order = 2;
    want.psf_separable = 1;
    EXPECT_EQ(std::memcmp(&a, &want, sizeof a), 0);
}

}  // namespace
}  // namespace pexal
