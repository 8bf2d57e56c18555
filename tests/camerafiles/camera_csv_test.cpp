/*
 * Checks the key,value text of a camera record in both directions. formatCameraCsv writes through
 * an OutBuffer, parseKeyValueText splits text into a map and parseCameraMap turns the map into a
 * record; writeCameraCsv and parseCameraCsv do the same for files in an open Directory. Many tests
 * take the example file, change single lines with withKey and look at the resulting record or
 * error code. Records hold the pose in the native convention, so an OpenCV file is converted on
 * both writing and reading. The last test sends random poses through the whole path.
 */
#include "camerafiles/camera_csv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <string>

#include "camerafiles/example_camera.h"
#include "camerafiles/example_model.h"
#include "platform/fs.h"
#include "support/temp_dir.h"

namespace pexal {
namespace {

using pexal::test::TempDir;
using pexal_test::exampleCameraModel;
using pexal_test::kExampleCameraCsv;

constexpr double kPi = std::numbers::pi;

double maxDiff(const Matrix3& a, const Matrix3& b) {
    double d = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) d = std::max(d, std::fabs(a[i][j] - b[i][j]));
    return d;
}

// The string is complete only after flush, since the OutBuffer may still hold bytes back. EXPECT
// is used because ASSERT cannot return from a function with a result.
std::string fileText(const CameraModel& m, std::uint32_t index = 0) {
    std::string s;
    StringSink sink(s);
    OutBuffer out(sink);
    EXPECT_EQ(formatCameraCsv(out, index, m), ErrorCode::Ok);
    EXPECT_EQ(out.flush(), ErrorCode::Ok);
    return s;
}

// An error in splitting the lines is passed on unchanged and the fields are then not looked at, so
// callers can test one code for both stages.
Result<CameraModel> parsed(const std::string& text) {
    const Result<KeyValueMap> map = parseKeyValueText(text);
    if (!map) return map.code;
    return parseCameraMap(map.value);
}

// The text with the line of key replaced by key,value, or removed.
std::string withKey(std::string text, const std::string& key, std::optional<std::string> value) {
    // The newline in front and the comma behind make the search match a whole key. The very first
    // line has no newline before it and so cannot be found.
    const std::size_t at = text.find("\n" + key + ",");
    // A key that is not there is appended as a last line, which relies on the text ending in a
    // newline. Removing an absent key changes nothing.
    if (at == std::string::npos) {
        if (value) text += key + "," + *value + "\n";
        return text;
    }
    const std::size_t end = text.find('\n', at + 1);
    // The count end - at covers the line and its own newline but keeps the newline before it, so
    // the replacement goes into the same place and the line order stays.
    text.erase(at + 1, end - at);
    if (value) text.insert(at + 1, key + "," + *value + "\n");
    return text;
}

// Returns the line without its newline, or an empty string if the key is absent, which then
// differs from any expected line.
std::string lineOf(const std::string& text, const std::string& key) {
    const std::size_t at = text.find("\n" + key + ",");
    if (at == std::string::npos) return "";
    const std::size_t end = text.find('\n', at + 1);
    return text.substr(at + 1, end - at - 1);
}

void expectNear(const double (&a)[3][3], const double (&b)[3][3], double tol) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(a[i][j], b[i][j], tol) << i << j;
}

TEST(CameraFileWriter, TheReferenceCameraByteForByte) {
    const std::string text = fileText(exampleCameraModel());
    EXPECT_EQ(text, kExampleCameraCsv);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 41);
}

TEST(CameraFileWriter, OpenCvPoseLinesAndUnchangedDerivedValues) {
    CameraModel m = exampleCameraModel();
    // The flag only selects how the pose is written. The position and rotation in the record stay
    // native, which is why reading back must give the same pose.
    m.coordSys = CoordSys::OpenCv;
    const std::string text = fileText(m);
    EXPECT_EQ(text, pexal_test::exampleCameraCsvOpenCv());

    // Read back: the native pose again, the flag kept.
    const Result<CameraModel> back = parsed(text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value.coordSys, CoordSys::OpenCv);
    EXPECT_NEAR(back.value.position[0], -0.1, 1e-15);
    EXPECT_NEAR(back.value.position[1], 0.0, 1e-15);
    EXPECT_NEAR(back.value.position[2], 1.0, 1e-15);
    const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    expectNear(back.value.rotation, identity, 1e-15);
}

// The numbers are compared exactly, so the file's decimals must parse to the very doubles of the
// example record. Writing the result again shows that reading loses nothing the file contains.
TEST(CameraFileReader, TheReferenceFileGivesTheImportedRecord) {
    const CameraModel want = exampleCameraModel();
    const Result<CameraModel> got = parsed(kExampleCameraCsv);
    ASSERT_TRUE(got.ok());
    const CameraModel& m = got.value;
    EXPECT_EQ(m.pixelsX, 2048u);
    EXPECT_EQ(m.pixelsY, 1536u);
    EXPECT_EQ(m.pixelSizeX, want.pixelSizeX);
    EXPECT_EQ(m.focalLength, want.focalLength);
    EXPECT_EQ(m.subSample, 2u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m.position[i], want.position[i]);
        EXPECT_EQ(m.roiCent[i], want.roiCent[i]);
        for (int j = 0; j < 3; ++j) EXPECT_EQ(m.rotation[i][j], want.rotation[i][j]);
    }
    EXPECT_EQ(m.rotAlphaZ, 0.0);
    EXPECT_EQ(m.distortion.model, DistortionModel::BrownConrady);
    EXPECT_EQ(m.distortion.k1, -0.1);
    EXPECT_EQ(m.distortion.p2, -0.002);
    EXPECT_FALSE(m.distortion.forwardPresent || m.distortion.inversePresent);
    // The file has no lines for the PSF or the centre map, so these are the values the reader
    // fills in by itself.
    EXPECT_EQ(m.psf.type, PsfType::PixelBox);
    EXPECT_EQ(m.psf.halfWidth, 0.5);
    EXPECT_EQ(m.subpxCentreMap, SubpixelCentreMapMode::None);
    EXPECT_EQ(m.coordSys, CoordSys::OpenGl);
    // Written again, the file is the same.
    EXPECT_EQ(fileText(m), kExampleCameraCsv);
}

// Infinities compare equal with EXPECT_EQ but a NaN does not, hence isnan. Comparing the rewritten
// text covers all three values once more.
TEST(CameraFileReader, SpecialValuesTheWriterProducesReadBack) {
    CameraModel m = exampleCameraModel();
    m.position[2] = std::numeric_limits<double>::infinity();
    m.distortion.k1 = -std::numeric_limits<double>::infinity();
    m.distortion.p1 = std::numeric_limits<double>::quiet_NaN();
    const std::string text = fileText(m);
    const Result<CameraModel> back = parsed(text);
    ASSERT_TRUE(back.ok()) << errorName(back.code);
    EXPECT_EQ(back.value.position[2], m.position[2]);
    EXPECT_EQ(back.value.distortion.k1, m.distortion.k1);
    EXPECT_TRUE(std::isnan(back.value.distortion.p1));
    EXPECT_EQ(fileText(back.value), text);
}

// Only the lower-case word opencv selects that convention. Other spellings, an empty value and a
// missing line all mean OpenGL and are not errors, so the pose is taken as it stands.
TEST(CameraFileReader, CoordinateSystemWordAndAngles) {
    for (const char* word : {"opengl", "OpenCV", "OPENCV", "x", ""}) {
        const Result<CameraModel> m = parsed(withKey(kExampleCameraCsv, "coord_sys", word));
        ASSERT_TRUE(m.ok()) << word;
        EXPECT_EQ(m.value.coordSys, CoordSys::OpenGl) << word;
        EXPECT_EQ(m.value.position[0], -0.1) << word;
    }
    ASSERT_TRUE(parsed(withKey(kExampleCameraCsv, "coord_sys", std::nullopt)).ok());

    // In doubles cos(pi / 2) is 6.1e-17 and not 0. The exact comparison pins that the matrix comes
    // straight from sine and cosine, without rounding small entries away.
    const Result<CameraModel> m = parsed(withKey(kExampleCameraCsv, "rot_alpha_z_deg", "90"));
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m.value.rotAlphaZ, 1.5707963267948966);
    EXPECT_EQ(m.value.rotation[0][0], 6.123233995736766e-17);
    EXPECT_EQ(m.value.rotation[1][1], 6.123233995736766e-17);
    EXPECT_EQ(m.value.rotation[0][1], -1.0);
    EXPECT_EQ(m.value.rotation[1][0], 1.0);
    EXPECT_EQ(m.value.rotation[2][2], 1.0);

    // An OpenCV file at the origin, looking along its +z: native R = diag(1, -1, -1).
    std::string cv = withKey(kExampleCameraCsv, "coord_sys", "opencv");
    // With the position at zero the conversion has only the axis flip to show.
    for (const char* k : {"pos_x_m", "pos_y_m", "pos_z_m"}) cv = withKey(cv, k, "0");
    const Result<CameraModel> c = parsed(cv);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.value.coordSys, CoordSys::OpenCv);
    // diag(1, -1, -1) is a half turn about x, so gamma carries all of it while alpha and beta
    // remain zero.
    EXPECT_EQ(c.value.rotAlphaZ, 0.0);
    EXPECT_EQ(c.value.rotBetaY, 0.0);
    const double flip[3][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
    expectNear(c.value.rotation, flip, 1e-15);
    // EXPECT_EQ takes -0.0 for 0.0, so the sign that a conversion may leave on a zero does not
    // matter.
    for (double p : c.value.position) EXPECT_EQ(p, 0.0);
}

// Every reading error, in the order the reader meets them, from files.
TEST(CameraFileReader, ErrorPrecedence) {
    // The variants differ from the valid file only in the model word. They keep the k and p lines
    // and have no map, so each case below adds or removes just what it is about.
    const std::string base = kExampleCameraCsv;
    const std::string none = withKey(base, "distortion_model", "none");
    const std::string poly = withKey(base, "distortion_model", "polynomial");
    const std::string bcPoly = withKey(base, "distortion_model", "brown_conrady_polynomial");
    // The key, the comma and a full buffer of letters exceed kKeyValueLineBuffer by two characters
    // even before the newline.
    const std::string longLine = "x," + std::string(kKeyValueLineBuffer, 'y') + "\n";
    // Cases with two faults fix which one is reported: a bad pixels_x wins over a missing
    // pixels_y, and missing map coefficients win over a bad model word. Underscores between digits
    // are accepted, so 2_5_6x overflows an 8-bit flag at 256 before the x is reached. Likewise
    // order 256 is an overflow, whereas 0 and 4 parse and then fail the check for 1 to 3. Keys
    // that the model or the flags do not need are not parsed, so junk in them is no error.
    const struct {
        const char* what;
        std::string text;
        ErrorCode expected;
    } cases[] = {
        {"valid", base, ErrorCode::Ok},
        {"line without comma", "key,value\npixels_x\n" + base, ErrorCode::InvalidCameraCsv},
        {"decimal comma", withKey(base, "k1", "0,5"), ErrorCode::InvalidCameraCsv},
        {"line of 131072 bytes", base + longLine, ErrorCode::StreamTooLong},
        {"pixels_x missing", withKey(base, "pixels_x", std::nullopt),
         ErrorCode::MissingCameraField},
        {"pixels_x letter", withKey(base, "pixels_x", "2048a"), ErrorCode::InvalidCharacter},
        {"pixels_x 2^32", withKey(base, "pixels_x", "4294967296"), ErrorCode::Overflow},
        {"pixels_x negative", withKey(base, "pixels_x", "-2"), ErrorCode::Overflow},
        {"pixels_x bad before pixels_y missing",
         withKey(withKey(base, "pixels_x", "x"), "pixels_y", std::nullopt),
         ErrorCode::InvalidCharacter},
        {"pixel size empty", withKey(base, "pixel_size_x_m", ""), ErrorCode::InvalidCharacter},
        {"angle word", withKey(base, "rot_beta_y_deg", "ninety"), ErrorCode::InvalidCharacter},
        {"focal length missing", withKey(base, "focal_length_m", std::nullopt),
         ErrorCode::MissingCameraField},
        {"sub_sample overflow", withKey(base, "sub_sample", "1_0000_0000_000"),
         ErrorCode::Overflow},
        {"distortion missing", withKey(base, "distortion_model", std::nullopt),
         ErrorCode::MissingCameraField},
        {"distortion case", withKey(base, "distortion_model", "Brown_Conrady"),
         ErrorCode::InvalidDistortionModel},
        {"distortion empty", withKey(base, "distortion_model", ""),
         ErrorCode::InvalidDistortionModel},
        {"poly flag overflow", withKey(base, "poly_has_forward", "2_5_6x"), ErrorCode::Overflow},
        {"poly flag letter", withKey(base, "poly_has_inv", "yes"), ErrorCode::InvalidCharacter},
        {"forward without coefficients", withKey(none, "poly_has_forward", "1"),
         ErrorCode::MissingCameraField},
        {"poly keys before the model word",
         withKey(withKey(base, "distortion_model", "bad"), "poly_has_forward", "1"),
         ErrorCode::MissingCameraField},
        {"order 4", withKey(withKey(none, "poly_has_forward", "1"), "poly_order", "4"),
         ErrorCode::InvalidPolynomialOrder},
        {"order 0", withKey(withKey(none, "poly_has_inv", "1"), "poly_order", "0"),
         ErrorCode::InvalidPolynomialOrder},
        {"order 256", withKey(withKey(none, "poly_has_inv", "1"), "poly_order", "256"),
         ErrorCode::Overflow},
        {"order never read without flags", withKey(none, "poly_order", "junk"), ErrorCode::Ok},
        {"polynomial without maps", poly, ErrorCode::MissingPolynomialMap},
        {"polynomial without maps or k keys",
         withKey(withKey(poly, "k1", std::nullopt), "p2", std::nullopt),
         ErrorCode::MissingPolynomialMap},
        {"bc polynomial without maps and p2", withKey(bcPoly, "p2", std::nullopt),
         ErrorCode::MissingCameraField},
        {"bc polynomial without maps", bcPoly, ErrorCode::MissingPolynomialMap},
        {"ext without k4",
         withKey(withKey(base, "distortion_model", "brown_conrady_ext"), "k4", std::nullopt),
         ErrorCode::MissingCameraField},
        {"k1 not a number", withKey(base, "k1", "abc"), ErrorCode::InvalidCharacter},
        {"unused k4 not read", withKey(base, "k4", "abc"), ErrorCode::Ok},
    };
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    const Result<Directory> dir = Directory::open(tmp.str());
    ASSERT_TRUE(dir.ok());
    for (const auto& c : cases) {
        // One file name serves all cases, so each write has to replace the text of the case
        // before.
        tmp.write("cam.csv", c.text);
        EXPECT_EQ(parseCameraCsv(dir.value, "cam.csv").code, c.expected) << c.what;
    }
    EXPECT_EQ(parseCameraCsv(dir.value, "absent.csv").code, ErrorCode::FileNotFound);
}

// Pair i is (i + 1, -i), so u and v differ and an index that is off by one shows up: u[5] must be
// 6 and v[9] must be -9.
std::string polyCoefficients(const char* prefix, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += std::string(prefix) + "_u_" + std::to_string(i) + "," + std::to_string(i + 1) + "\n";
        s += std::string(prefix) + "_v_" + std::to_string(i) + "," + std::to_string(-i) + "\n";
    }
    return s;
}

TEST(CameraFileReader, PolynomialMaps) {
    // Default order 2: six pairs.
    const std::string fwd = withKey(withKey(kExampleCameraCsv, "distortion_model", "polynomial"),
                                    "poly_has_forward", "1");
    // Order 2 needs six pairs, so five leave the last pair missing.
    EXPECT_EQ(parsed(fwd + polyCoefficients("poly_forward", 5)).code,
              ErrorCode::MissingCameraField);
    const Result<CameraModel> m = parsed(fwd + polyCoefficients("poly_forward", 6));
    ASSERT_TRUE(m.ok());
    EXPECT_TRUE(m.value.distortion.forwardPresent);
    EXPECT_FALSE(m.value.distortion.inversePresent);
    EXPECT_EQ(m.value.distortion.forward.order, 2);
    EXPECT_EQ(m.value.distortion.forward.u[5], 6.0);
    // Slots past the order's last coefficient stay zero, as does k1 below, although the file still
    // has a line for it.
    EXPECT_EQ(m.value.distortion.forward.u[6], 0.0);
    EXPECT_EQ(m.value.distortion.k1, 0.0);  // polynomial takes no k keys

    // A flag of 7 gives presence; the other slot stays all zero.
    const std::string inv = withKey(
        withKey(withKey(kExampleCameraCsv, "distortion_model", "polynomial"), "poly_has_inv", "7"),
        "poly_order", "3");
    // Order 3 needs ten pairs. The poly_order line applies here because one of the two flags is
    // set.
    const Result<CameraModel> i = parsed(inv + polyCoefficients("poly_inv", 10));
    ASSERT_TRUE(i.ok());
    EXPECT_TRUE(i.value.distortion.inversePresent);
    EXPECT_EQ(i.value.distortion.inverse.order, 3);
    EXPECT_EQ(i.value.distortion.inverse.v[9], -9.0);
    EXPECT_FALSE(i.value.distortion.forwardPresent);
    EXPECT_EQ(i.value.distortion.forward.order, 0);

    // Complete maps with a model that keeps none are dropped.
    const std::string dropped =
        withKey(withKey(kExampleCameraCsv, "distortion_model", "none"), "poly_has_forward", "1");
    // The maps are read in full before the model decides to drop them, so with a missing
    // coefficient this file would fail even though its model is none.
    const Result<CameraModel> d = parsed(dropped + polyCoefficients("poly_forward", 6));
    ASSERT_TRUE(d.ok());
    EXPECT_FALSE(d.value.distortion.forwardPresent);
    EXPECT_EQ(d.value.distortion.forward.u[0], 0.0);
    EXPECT_EQ(d.value.distortion.k1, 0.0);
}

TEST(CameraFileWriter, DistortionAndPolynomialBlocks) {
    CameraModel m = exampleCameraModel();
    // Coefficients a model does not use are written as zero text.
    m.distortion.k4 = 5.0;
    // The forward map is filled in but its present flag stays false, so the text must not change.
    m.distortion.forward.order = 3;
    m.distortion.forward.u[0] = 9.0;
    std::string text = fileText(m);
    EXPECT_EQ(text, kExampleCameraCsv);

    // The record still holds k1 and p2 of the example, yet they are written as zeros. All eight
    // lines remain, so the layout does not depend on the model.
    m.distortion.model = DistortionModel::None;
    text = fileText(m);
    for (const char* k : {"k1", "k2", "k3", "k4", "k5", "k6", "p1", "p2"}) {
        EXPECT_EQ(lineOf(text, k), std::string(k) + ",0.000000000000");
    }

    // Only an inverse map of order 1.
    m.distortion = DistortionParams{};
    m.distortion.model = DistortionModel::Polynomial;
    m.distortion.k1 = 3.0;
    m.distortion.inversePresent = true;
    m.distortion.inverse.order = 1;
    // All ten slots are filled, but order 1 uses three, so the text must stop at index 2.
    // poly_order comes from the inverse map here, as no forward map is present.
    for (int i = 0; i < 10; ++i) m.distortion.inverse.u[i] = i + 1;
    text = fileText(m);
    EXPECT_EQ(lineOf(text, "k1"), "k1,0.000000000000");
    EXPECT_TRUE(
        text.ends_with("poly_order,1\npoly_has_forward,0\npoly_has_inv,1\n"
                       "poly_inv_u_0,1.000000000000\npoly_inv_v_0,0.000000000000\n"
                       "poly_inv_u_1,2.000000000000\npoly_inv_v_1,0.000000000000\n"
                       "poly_inv_u_2,3.000000000000\npoly_inv_v_2,0.000000000000\n"))
        << text;

    // Both maps of order 3 with the rational model: 41 + 40 lines.
    m.distortion.model = DistortionModel::BrownConradyExtPolynomial;
    m.distortion.k6 = 0.25;
    m.distortion.forwardPresent = true;
    m.distortion.forward.order = 3;
    // The file has a single poly_order line for both maps, so their orders are set alike.
    m.distortion.inverse.order = 3;
    text = fileText(m);
    // The 41 lines already include poly_order and the two flags. Each map of order 3 adds ten
    // pairs on two lines each, which makes 40 more.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 81);
    EXPECT_EQ(lineOf(text, "k6"), "k6,0.250000000000");
    EXPECT_EQ(lineOf(text, "poly_has_forward"), "poly_has_forward,1");
    EXPECT_TRUE(text.ends_with("poly_inv_v_9,0.000000000000\n"));

    // What the file gives back.
    const Result<CameraModel> back = parsed(text);
    ASSERT_TRUE(back.ok());
    // With order 3 the tenth coefficient, set to 10 above, is now part of the file.
    EXPECT_EQ(back.value.distortion.inverse.u[9], 10.0);
    EXPECT_EQ(back.value.distortion.k6, 0.25);
}

// Sensor size, focal lengths in pixels and the region-of-interest values do not depend on the axis
// convention, so their lines must match as text in both forms.
TEST(CameraFileWriter, DerivedValuesIndexAndUnwrappedAngles) {
    CameraModel m = exampleCameraModel();
    const std::string gl = fileText(m);
    m.coordSys = CoordSys::OpenCv;
    const std::string cv = fileText(m);
    for (const char* k : {"sensor_size_x_m", "fx_px", "cy_px", "roi_plane_dist_m",
                          "roi_plane_size_y_m", "avg_leng_per_pixel_m", "avg_pixel_per_leng"}) {
        EXPECT_EQ(lineOf(gl, k), lineOf(cv, k)) << k;
    }

    // The region-of-interest centre in the camera's own plane: d = 0.
    CameraModel flatRoi = exampleCameraModel();
    // The example camera looks along z with an identity rotation and sits at z = 1. A move within
    // that plane leaves no distance along the viewing axis, so the sizes that scale with it are
    // zero as well.
    flatRoi.roiCent[0] = 3.0;  // moved within the plane z = 1 of the camera centre
    flatRoi.roiCent[1] = -2.0;
    flatRoi.roiCent[2] = 1.0;
    const std::string flat = fileText(flatRoi);
    EXPECT_EQ(lineOf(flat, "roi_plane_dist_m"), "roi_plane_dist_m,0.000000000000");
    EXPECT_EQ(lineOf(flat, "roi_plane_size_x_m"), "roi_plane_size_x_m,0.000000000000");
    EXPECT_EQ(lineOf(flat, "avg_leng_per_pixel_m"), "avg_leng_per_pixel_m,0.000000000000");
    // The reciprocal of a zero length is written as inf instead of stopping the writer with an
    // error.
    EXPECT_EQ(lineOf(flat, "avg_pixel_per_leng"), "avg_pixel_per_leng,inf");

    m = exampleCameraModel();
    // 7 radians are 401.07 degrees. The writer converts the angle as it stands and does not bring
    // it into one turn.
    pexal_test::setAngles(m, 7.0, 0.0, 0.0);
    // A sub-sample count of zero is written too, so the writer does not check the record's ranges.
    // The index 2^32 - 1 has to be printed as unsigned.
    m.subSample = 0;
    const std::string text = fileText(m, 4294967295u);
    EXPECT_EQ(lineOf(text, "rot_alpha_z_deg"), "rot_alpha_z_deg,401.070456591576");
    EXPECT_EQ(lineOf(text, "camera_idx"), "camera_idx,4294967295");
    EXPECT_EQ(lineOf(text, "sub_sample"), "sub_sample,0");

    // Neither the PSF nor the sub-pixel centre map is part of the file.
    m.psf.type = PsfType::Gaussian;
    m.psf.halfWidth = 0.0;
    m.psf.sigmaX = 0.7;
    m.subpxCentreMap = SubpixelCentreMapMode::PerPixelDerivatives;
    // The text must equal the one taken before these four fields were changed.
    EXPECT_EQ(fileText(m, 4294967295u), text);
}

class CameraFileOnDisk : public ::testing::Test {
  protected:
    // A failing ASSERT in SetUp keeps the test body from running, so the tests can rely on an open
    // dir_.
    void SetUp() override {
        ASSERT_TRUE(tmp_.ok());
        Result<Directory> d = Directory::open(tmp_.str());
        ASSERT_TRUE(d.ok());
        dir_ = std::move(d.value);
    }
    // The declaration order matters: members are destroyed in reverse, so dir_ goes before the
    // temporary directory it refers to.
    TempDir tmp_;
    Directory dir_;
};

TEST_F(CameraFileOnDisk, WritesReplacesAndRefusesBadNames) {
    const CameraModel m = exampleCameraModel();
    // The file starts with 10000 other bytes, so a write that did not replace the whole content
    // would leave a tail of x behind.
    tmp_.write("cam.csv", std::string(10000, 'x'));
    ASSERT_EQ(writeCameraCsv(dir_, "cam.csv", 0, m), ErrorCode::Ok);
    EXPECT_EQ(tmp_.read("cam.csv"), kExampleCameraCsv);
    // A single dot names the directory itself, while names containing .. are refused as names.
    // missing/x.csv is a permitted name that fails only because its parent directory does not
    // exist.
    EXPECT_EQ(writeCameraCsv(dir_, ".", 0, m), ErrorCode::IsDir);
    EXPECT_EQ(writeCameraCsv(dir_, "..", 0, m), ErrorCode::BadPathName);
    EXPECT_EQ(writeCameraCsv(dir_, "../x.csv", 0, m), ErrorCode::BadPathName);
    EXPECT_EQ(writeCameraCsv(dir_, "missing/x.csv", 0, m), ErrorCode::FileNotFound);
    // The one entry shows that the refused writes created nothing and that the successful one left
    // no extra file.
    EXPECT_EQ(tmp_.entries(), std::vector<std::string>{"cam.csv"});
}

// Save and load through the file text recovers the rotation of random poses,
// with beta at exactly +-90 degrees included, in both conventions.
TEST(PoseRoundTrip, RandomPosesThroughTheFileText) {
    // The fixed seed repeats the same engine sequence on each run, so the index printed on failure
    // identifies the pose.
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> ang(-kPi, kPi);
    std::uniform_real_distribution<double> half(-kPi / 2, kPi / 2);
    std::uniform_real_distribution<double> pos(-5, 5);
    for (int i = 0; i < 3000; ++i) {
        const double alpha = ang(rng);
        double gamma = ang(rng);
        // Each third pose has beta at exactly a quarter turn, negative for even i and positive for
        // odd i: i = 0 gives -90 degrees and i = 3 gives +90.
        const double beta = i % 3 == 0 ? (i % 2 ? kPi / 2 : -kPi / 2) : half(rng);
        if (i % 5 == 0) gamma = alpha;  // R02 rounds past 1 for some
        CameraModel m = exampleCameraModel();
        pexal_test::setAngles(m, alpha, beta, gamma);
        for (double& c : m.position) c = pos(rng);
        m.coordSys = i % 2 ? CoordSys::OpenCv : CoordSys::OpenGl;

        std::string text;
        StringSink sink(text);
        OutBuffer out(sink);
        ASSERT_EQ(formatCameraCsv(out, 0, m), ErrorCode::Ok);
        ASSERT_EQ(out.flush(), ErrorCode::Ok);
        const Result<CameraModel> back = parseCameraMap(parseKeyValueText(text).value);
        ASSERT_TRUE(back.ok());
        // Matrices are compared, not angles: at beta = +-90 degrees only a combination of alpha
        // and gamma is determined, so the angles read back may differ from those drawn. The
        // tolerance leaves room for the twelve decimals of the text.
        EXPECT_LT(maxDiff(back.value.rotation, m.rotation), 1e-9) << i;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(back.value.position[k], m.position[k], 1e-9) << i;
        EXPECT_EQ(back.value.coordSys, m.coordSys);
        // The record's angles describe its matrix.
        Matrix3 r;
        // No text lies between these two matrices, as both belong to the record just read, so the
        // bound can be as tight as 1e-15.
        rotationFromAngles(back.value.rotAlphaZ, back.value.rotBetaY, back.value.rotGammaX, r);
        EXPECT_LT(maxDiff(r, back.value.rotation), 1e-15) << i;
    }
}

}  // namespace
}  // namespace pexal
