/*
 * Tests the step that turns a camera model into a work record: derived sizes and transforms,
 * point-spread kernels, table size limits and the check that the lens can be inverted at the
 * sample centres. A build returns a record or an error code, and a successful record may own
 * kernels that have to be released, by a guard or by a direct call. The centre check is also run
 * separately on a prepared record and compared with a plain point-by-point inversion, both in one
 * pass and over split row ranges.
 */
#include "camera/camera_setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "camera/lens.h"
#include "camera/undistort8.h"
#include "camera_fixtures.h"

namespace pexal {
namespace {

using test::brownConrady;
using test::brownConradyExt;
using test::polyMap;
using test::withMaps;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A valid camera without a lens, placed at z = 0.5 with an identity rotation and no centre table,
// so a test adds just the feature it is about.
CameraModel baseCamera() {
    CameraModel c;
    c.pixelSizeX = 3.45e-6;
    c.pixelSizeY = 3.45e-6;
    c.position[2] = 0.5;
    c.rotation[0][0] = c.rotation[1][1] = c.rotation[2][2] = 1.0;
    c.focalLength = 0.025;
    c.pixelsX = 2448;
    c.pixelsY = 2048;
    c.subSample = 2;
    c.subpxCentreMap = SubpixelCentreMapMode::None;
    return c;
}

// Owns a built record for the length of a test.
struct RecordGuard {
    // The tests leave the release to the guard and do not also release the Result it was copied
    // from, so the kernels are freed once.
    CameraWorkRecord r;
    ~RecordGuard() { releaseCameraTables(r); }
};

TEST(BuildCameraWorkRecord, DerivedGeometry) {
    Result<CameraWorkRecord> r = buildCameraWorkRecord(baseCamera());
    ASSERT_TRUE(r.ok());
    RecordGuard g{r.value};
    const CameraWorkRecord& c = g.r;
    // The sensor width is 2448 x 3.45e-6 = 0.0084456. The plane at distance 0.5, seen through a
    // focal length of 0.025, is 0.5 / 0.025 = 20 times as large, 0.168912; the height follows in
    // the same way from 2048 pixels.
    EXPECT_EQ(c.roiDistance, 0.5);
    EXPECT_NEAR(c.sensorSizeX, 0.0084456, 1e-17);
    EXPECT_NEAR(c.sensorSizeY, 0.0070656, 1e-17);
    EXPECT_NEAR(c.roiPlaneSizeX, 0.168912, 1e-15);
    EXPECT_NEAR(c.roiPlaneSizeY, 0.141312, 1e-15);
    EXPECT_EQ(c.width, 2448u);
    EXPECT_EQ(c.height, 2048u);
    EXPECT_EQ(c.subSample, 2u);
}

TEST(BuildCameraWorkRecord, CameraToWorldAndItsGeneralInverse) {
    CameraModel cam = baseCamera();
    cam.position[2] = 1.0;
    Result<CameraWorkRecord> r = buildCameraWorkRecord(cam);
    ASSERT_TRUE(r.ok());
    RecordGuard g{r.value};
    EXPECT_EQ(g.r.roiDistance, 1.0);
    EXPECT_EQ(g.r.camToWorld[2][3], 1.0);
    EXPECT_EQ(g.r.worldToCam[2][3], -1.0);
    // Exact comparison is possible because the rotation is the identity. The loop covers the first
    // three columns, bottom row included; the translation along z is checked above.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(g.r.worldToCam[i][j], i == j ? 1.0 : 0.0);

    // A rotated, translated pose: the inverse is (R^T | -R^T p).
    const double a = 0.3, b = -0.7, c = 1.1;
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    const double cg = std::cos(c), sg = std::sin(c);
    // The product of rotations about z by a, y by b and x by c. It is orthonormal up to rounding,
    // so its transpose serves as the expected inverse without inverting anything here.
    const double rot[3][3] = {{ca * cb, ca * sb * sg - sa * cg, ca * sb * cg + sa * sg},
                              {sa * cb, sa * sb * sg + ca * cg, sa * sb * cg - ca * sg},
                              {-sb, cb * sg, cb * cg}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) cam.rotation[i][j] = rot[i][j];
    cam.position[0] = 0.2;
    cam.position[1] = -1.5;
    cam.position[2] = 3.0;
    Result<CameraWorkRecord> r2 = buildCameraWorkRecord(cam);
    ASSERT_TRUE(r2.ok());
    RecordGuard g2{r2.value};
    for (int i = 0; i < 3; ++i) {
        // Builds entry i of -R^T p; the swapped indices of rot take the transpose.
        double t = 0;
        for (int j = 0; j < 3; ++j) {
            // The inverse is computed and gets a tolerance for rounding, while the forward
            // transform must repeat the input exactly.
            EXPECT_NEAR(g2.r.worldToCam[i][j], rot[j][i], 1e-15);
            EXPECT_EQ(g2.r.camToWorld[i][j], rot[i][j]);
            t -= rot[j][i] * cam.position[j];
        }
        EXPECT_NEAR(g2.r.worldToCam[i][3], t, 1e-14);
        EXPECT_EQ(g2.r.camToWorld[i][3], cam.position[i]);
    }
    EXPECT_NEAR(g2.r.worldToCam[3][3], 1.0, 1e-15);
}

TEST(BuildCameraWorkRecord, CopiesDefaultSubsampleAndEmptyTables) {
    CameraModel cam = baseCamera();
    // 0 asks for the default subsampling of 2, and it has to be resolved before the kernels are
    // built: a support of 1 pixel then gives a half width of 2 subpixels and 2 x 2 + 1 = 5
    // weights.
    cam.subSample = 0;
    cam.coordSys = CoordSys::OpenCv;
    cam.distortion = brownConrady(0.01);
    cam.psf.type = PsfType::Gaussian;
    cam.psf.sigmaX = 0.5;
    cam.psf.supportPx = 1;
    cam.psf.separable = true;
    for (SubpixelCentreMapMode mode :
         {SubpixelCentreMapMode::PerSubpixel, SubpixelCentreMapMode::None,
          SubpixelCentreMapMode::PerPixelDerivatives}) {
        cam.subpxCentreMap = mode;
        cam.pixelsX = 64;
        cam.pixelsY = 48;
        Result<CameraWorkRecord> r = buildCameraWorkRecord(cam);
        ASSERT_TRUE(r.ok());
        RecordGuard g{r.value};
        EXPECT_EQ(g.r.subSample, 2u);
        EXPECT_EQ(g.r.psfKernel.halfWidthX, 2u);  // built with S = 2
        EXPECT_EQ(g.r.psfKernel.kernelX.length, 5u);
        EXPECT_EQ(g.r.coordSys, 1u);
        EXPECT_EQ(g.r.subpxCentreMap, mode);
        EXPECT_EQ(g.r.lens.k1, 0.01);
        EXPECT_FALSE(g.r.lensIdentity);
        EXPECT_EQ(g.r.psf.sigmaX, 0.5);
        // The tables are checked but not kept.
        for (const NdArray* t : {&g.r.subpxCentreTable, &g.r.pixelAffineTable}) {
            // The tables are empty but keep their rank, and the last extent, 2 or 6, still tells
            // them apart.
            EXPECT_EQ(t->count, 0u);
            EXPECT_EQ(t->ndim, 3u);
            EXPECT_EQ(t->shape[0], 0u);
            EXPECT_EQ(t->shape[1], 0u);
        }
        EXPECT_EQ(g.r.subpxCentreTable.shape[2], 2u);
        EXPECT_EQ(g.r.pixelAffineTable.shape[2], 6u);
    }
}

// The record's identity fact is the lens's, whatever the lens: a model with
// all coefficients 0 is still a lens, a polynomial model without a map none.
TEST(BuildCameraWorkRecord, KeepsTheLensIdentityFact) {
    DistortionParams polyWithoutMap;
    polyWithoutMap.model = DistortionModel::Polynomial;
    for (const DistortionParams& lens :
         {DistortionParams{}, brownConrady(0.0), brownConrady(0.01), polyWithoutMap}) {
        CameraModel cam = baseCamera();
        cam.distortion = lens;
        cam.subpxCentreMap = SubpixelCentreMapMode::None;
        Result<CameraWorkRecord> r = buildCameraWorkRecord(cam);
        ASSERT_TRUE(r.ok());
        RecordGuard g{r.value};
        EXPECT_EQ(g.r.lensIdentity, distortionIsIdentity(lens)) << static_cast<int>(lens.model);
    }
}

TEST(BuildCameraWorkRecord, TableSizeLimits) {
    struct Case {
        SubpixelCentreMapMode mode;
        std::uint32_t w, h, s;
        ErrorCode expected;
    };
    // Exactly 2^29 values are already refused, one row fewer passes. The huge sizes guard the
    // arithmetic: 2 x 0x80000000^2 is 2^63, and S^2 alone wraps to 0 in 32 bits; the next product
    // is near 2^129 and does not fit 64 bits either. In mode None no table is sized, so the same
    // numbers pass.
    const Case cases[] = {
        // 2 S^2 W H: 2 * 4 * 8192 * 8192 = 2^29.
        {SubpixelCentreMapMode::PerSubpixel, 8192, 8192, 2, ErrorCode::OutOfMemory},
        {SubpixelCentreMapMode::PerSubpixel, 8192, 8191, 2, ErrorCode::Ok},
        {SubpixelCentreMapMode::PerSubpixel, 1, 1, 0x80000000u, ErrorCode::OutOfMemory},
        {SubpixelCentreMapMode::PerSubpixel, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
         ErrorCode::OutOfMemory},
        {SubpixelCentreMapMode::None, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, ErrorCode::Ok},
        // 6 W H: 6 * 9460 * 9460 > 2^29 > 6 * 9460 * 9458.
        {SubpixelCentreMapMode::PerPixelDerivatives, 9460, 9460, 2, ErrorCode::OutOfMemory},
        {SubpixelCentreMapMode::PerPixelDerivatives, 9460, 9458, 2, ErrorCode::Ok},
    };
    for (const Case& c : cases) {
        CameraModel cam = baseCamera();  // identity lens: no inversion work
        cam.subpxCentreMap = c.mode;
        cam.pixelsX = c.w;
        cam.pixelsY = c.h;
        cam.subSample = c.s;
        Result<CameraWorkRecord> r = buildCameraWorkRecord(cam);
        EXPECT_EQ(r.code, c.expected) << c.w << "x" << c.h << " S " << c.s;
        if (r.ok()) releaseCameraTables(r.value);
    }
}

TEST(BuildCameraWorkRecord, UninvertibleLensFailsAtSetupOnlyInTabledModes) {
    // f / psx = 1, principal point (1, 0.5): the first centre is normalised
    // (-0.5, 0), where the slope of the radial step with k1 = -4/3 vanishes.
    CameraModel cam = baseCamera();
    cam.pixelSizeX = cam.pixelSizeY = 1e-5;
    cam.focalLength = 1e-5;
    cam.pixelsX = 2;
    cam.pixelsY = 1;
    cam.subSample = 1;
    // The radial step r (1 + k1 r^2) has the slope 1 + 3 k1 r^2; at r = 0.5 that is 1 - 4 x 0.25 =
    // 0, so the Jacobian is singular at the first centre.
    cam.distortion = brownConrady(-4.0 / 3.0);
    struct Case {
        SubpixelCentreMapMode mode;
        ErrorCode expected;
    };
    const Case cases[] = {{SubpixelCentreMapMode::PerSubpixel, ErrorCode::SingularJac},
                          {SubpixelCentreMapMode::PerPixelDerivatives, ErrorCode::SingularJac},
                          {SubpixelCentreMapMode::None, ErrorCode::Ok}};
    for (const Case& c : cases) {
        cam.subpxCentreMap = c.mode;
        Result<CameraWorkRecord> r = buildCameraWorkRecord(cam);
        EXPECT_EQ(r.code, c.expected) << static_cast<int>(c.mode);
        if (r.ok()) releaseCameraTables(r.value);
    }
}

TEST(BuildCameraWorkRecord, FailedCheckReleasesTheKernels) {
    // Run under the sanitizer build, a leaked kernel shows up here.
    CameraModel cam = baseCamera();
    cam.pixelSizeX = cam.pixelSizeY = 1e-5;
    cam.focalLength = 1e-5;
    cam.pixelsX = 2;
    cam.pixelsY = 1;
    cam.distortion = brownConrady(-4.0 / 3.0);
    cam.subSample = 1;
    cam.subpxCentreMap = SubpixelCentreMapMode::PerSubpixel;
    // The Gaussian gives the failing build kernels to free. The caller gets just an error code and
    // could not release them itself.
    cam.psf.type = PsfType::Gaussian;
    cam.psf.sigmaX = 0.5;
    cam.psf.supportPx = 2;
    EXPECT_EQ(buildCameraWorkRecord(cam).code, ErrorCode::SingularJac);
}

// The setup check in map mode 0 must fail exactly where, and with the error
// with which, the point-by-point table build would fail.
ErrorCode pointByPoint(const CameraWorkRecord& c) {
    const double s = c.subSample;
    const double fx = c.focalLength / c.pixelSizeX, fy = c.focalLength / c.pixelSizeY;
    for (std::uint32_t r = 0; r < c.subSample * c.height; ++r) {
        // Row by row, left to right: the first failure in this order is the reference for the
        // serial check.
        for (std::uint32_t col = 0; col < c.subSample * c.width; ++col) {
            // Sample centres in pixels: with S = 2, columns 0 and 1 lie at 0.25 and 0.75. The
            // inversion below then gets them relative to the image centre, divided by the focal
            // length in pixels.
            const double x = col * (1.0 / s) + 0.5 / s;
            const double y = r * (1.0 / s) + 0.5 / s;
            const Result<LensPoint> p =
                undistortPoint(c.lens, (x - c.width * 0.5) / fx, (y - c.height * 0.5) / fy);
            if (!p.ok()) return p.code;
        }
    }
    return ErrorCode::Ok;
}

TEST(CheckCentreRows, SubpixelModeAgreesWithPointByPointInversion) {
    const PolyMap fwd =
        polyMap(2, {0.004, 0.02, -0.01, 0.6, -0.4, 0.3}, {-0.003, 0.01, 0.015, -0.5, 0.3, 0.2});
    const PolyMap nanY = polyMap(1, {0, 0, 0}, {kNaN, 0, 0});
    struct Case {
        const char* name;
        DistortionParams lens;
        double focal;  // pixel size 1e-5; 40 x 30 pixels at S = 2
    };
    // A focal length of 4e-4 is 40 pixels, so the image edge lies near 20 / 40 = 0.5. With k1 =
    // -0.9, r (1 - 0.9 r^2) rises from the centre no further than about 0.406, at r = 0.609, so
    // the edge points lie beyond that branch. At 2e-3 the edge is near 0.1 and inverts.
    const Case cases[] = {
        {"mild radial", brownConrady(-0.2, 0.05, 0, 0.001, 0.002), 4e-4},
        {"strong barrel fails at the edge", brownConrady(-0.9), 4e-4},
        {"strong barrel inside", brownConrady(-0.9), 2e-3},
        {"rational with a pole", brownConradyExt(0, 0, 0, -3, 0, 0), 4e-4},
        {"forward map of order 2", withMaps(DistortionParams{}, &fwd, nullptr), 3e-4},
        {"forward map, radial after", withMaps(brownConrady(-0.6), &fwd, nullptr), 4e-4},
        // The eight-lane solver refuses the NaN component that the
        // single-point one ignores: the octets are redone point by point.
        {"NaN y correction", withMaps(DistortionParams{}, &nanY, nullptr), 4e-4},
    };
    for (const Case& c : cases) {
        CameraModel cam = baseCamera();
        cam.pixelSizeX = cam.pixelSizeY = 1e-5;
        cam.focalLength = c.focal;
        cam.pixelsX = 40;
        cam.pixelsY = 30;
        cam.subSample = 2;
        cam.distortion = c.lens;
        cam.subpxCentreMap = SubpixelCentreMapMode::PerSubpixel;
        // Prepares the record without the centre check, so lenses that the full build refuses
        // still get here and the check can be run by hand.
        Result<CameraWorkRecord> prep = prepareCameraWorkRecord(cam);
        ASSERT_TRUE(prep.ok()) << c.name;
        RecordGuard g{prep.value};
        const std::uint32_t rows = centreCheckRowCount(g.r);
        ASSERT_EQ(rows, 60u) << c.name;
        const ErrorCode expected = pointByPoint(g.r);
        EXPECT_EQ(checkCentreRows(g.r, 0, rows), expected) << c.name;
        // Split ranges: the lowest failing range carries the serial error.
        ErrorCode first = ErrorCode::Ok;
        // The last range is 56 to 63 although there are 60 rows, so the check has to cut the end
        // off at the row count. The loop stops at the first failure, as the lowest failing range
        // decides.
        for (std::uint32_t r0 = 0; r0 < rows && first == ErrorCode::Ok; r0 += 7)
            first = checkCentreRows(g.r, r0, r0 + 7);
        EXPECT_EQ(first, expected) << c.name;
        EXPECT_EQ(buildCameraWorkRecord(cam).code == ErrorCode::Ok, expected == ErrorCode::Ok)
            << c.name;
        if (std::string(c.name) == "NaN y correction") {
            EXPECT_EQ(expected, ErrorCode::Ok);
            // The same lens fails the eight-lane forms.
            cam.subpxCentreMap = SubpixelCentreMapMode::PerPixelDerivatives;
            EXPECT_EQ(buildCameraWorkRecord(cam).code, ErrorCode::DistortionInvFailed);
        }
    }
}

TEST(CheckCentreRows, RowCounts) {
    CameraModel cam = baseCamera();
    cam.pixelsX = 16;
    cam.pixelsY = 12;
    cam.subSample = 3;
    struct Case {
        DistortionParams lens;
        SubpixelCentreMapMode mode;
        std::uint32_t rows;
    };
    // Subpixel centres need one row per subpixel row, 12 x 3 = 36; the derivatives need one per
    // pixel row, 12. Without a table or with an identity lens there is nothing to check, and a
    // range far past the end still returns Ok.
    const Case cases[] = {
        {brownConrady(0.1), SubpixelCentreMapMode::PerSubpixel, 36},
        {brownConrady(0.1), SubpixelCentreMapMode::PerPixelDerivatives, 12},
        {brownConrady(0.1), SubpixelCentreMapMode::None, 0},
        {DistortionParams{}, SubpixelCentreMapMode::PerSubpixel, 0},
    };
    for (const Case& c : cases) {
        cam.distortion = c.lens;
        cam.subpxCentreMap = c.mode;
        Result<CameraWorkRecord> r = prepareCameraWorkRecord(cam);
        ASSERT_TRUE(r.ok());
        RecordGuard g{r.value};
        EXPECT_EQ(centreCheckRowCount(g.r), c.rows);
        EXPECT_EQ(checkCentreRows(g.r, 0, 1000), ErrorCode::Ok);
    }
}

TEST(ReleaseCameraTables, FreesKernelsOnceAndEmptiesThem) {
    CameraModel cam = baseCamera();
    cam.pixelsX = 8;
    cam.pixelsY = 8;
    cam.psf.type = PsfType::AnisotropicGaussian;
    cam.psf.sigmaX = 0.5;
    cam.psf.sigmaY = 0.7;
    cam.psf.angle = 0.4;
    // A support of 1.5 pixels at S = 2 gives a half width of 3 and a 7 x 7 kernel, hence 49
    // weights.
    cam.psf.supportPx = 1.5;
    Result<CameraWorkRecord> r = buildCameraWorkRecord(cam);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value.psfKernel.mode, PsfMode::TwoDimensional);
    EXPECT_EQ(r.value.psfKernel.kernel2d.length, 49u);
    releaseCameraTables(r.value);
    // Length and pointer are cleared so that a second release of the same record finds nothing and
    // does not free twice.
    EXPECT_EQ(r.value.psfKernel.kernel2d.length, 0u);
    EXPECT_EQ(r.value.psfKernel.kernel2d.data, nullptr);
    releaseCameraTables(r.value);  // nothing left to free

    // Box mean and map mode 1: no kernel, no table data.
    CameraModel box = baseCamera();
    box.pixelsX = 8;
    box.pixelsY = 8;
    Result<CameraWorkRecord> b = buildCameraWorkRecord(box);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b.value.psfKernel.mode, PsfMode::BoxMean);
    releaseCameraTables(b.value);
}

}  // namespace
}  // namespace pexal
