// Camera and stereo-pair files through the exported functions, as a host
// uses them: every file lands in a fresh temporary directory.
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/c_errors.h"

#include "camerafiles/example_camera.h"
#include "pexal/pexal.h"
#include "support/temp_dir.h"

namespace {

using pexal::test::TempDir;
using pexal_test::exampleCameraDesc;
using pexal_test::kExampleCameraCsv;
using Names = std::vector<std::string>;

using e2e::lastError;
using e2e::result;

// Sets padding bytes as well as fields, so a later byte comparison shows whether a load wrote the
// whole record or left it alone.
CameraDesc filled(unsigned char byte) {
    CameraDesc d;
    std::memset(&d, byte, sizeof d);
    return d;
}

// Stricter than comparing fields: padding counts, and 0.0 differs from -0.0. Both records
// therefore need known padding.
bool sameBytes(const CameraDesc& a, const CameraDesc& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// R = Rz(alpha) Ry(beta) Rx(gamma) of a record.
void rotation(const CameraDesc& d, double r[3][3]) {
    const double ca = std::cos(d.rot_alpha_z), sa = std::sin(d.rot_alpha_z);
    const double cb = std::cos(d.rot_beta_y), sb = std::sin(d.rot_beta_y);
    const double cg = std::cos(d.rot_gamma_x), sg = std::sin(d.rot_gamma_x);
    // Rows first: m[i][j] is row i, column j. The third column is the camera's backward axis in
    // world coordinates.
    const double m[3][3] = {{ca * cb, ca * sb * sg - sa * cg, sa * sg + ca * sb * cg},
                            {sa * cb, ca * cg + sa * sb * sg, sa * sb * cg - ca * sg},
                            {-sb, cb * sg, cb * cg}};
    std::memcpy(r, m, sizeof m);
}

// Largest absolute difference between matching matrix entries. Rotations are compared instead of
// angles because different angle triples can describe the same rotation.
double rotationDiff(const CameraDesc& a, const CameraDesc& b) {
    double ra[3][3], rb[3][3], d = 0;
    rotation(a, ra);
    rotation(b, rb);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) d = std::max(d, std::fabs(ra[i][j] - rb[i][j]));
    return d;
}

// Fixture that gives each test its own temporary directory, since the framework builds a new
// fixture object per test. Tests can therefore compare the full list of entries without seeing
// files from another test.
class CameraFiles : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running without a directory.
    void SetUp() override { ASSERT_TRUE(tmp_.ok()); }
    const char* dir() const { return dirText_.c_str(); }
    // Returns a string by value, so the pointer from sub(...).c_str() lasts only to the end of the
    // full expression. That is enough for an argument of a call.
    std::string sub(const std::string& name) const { return (tmp_.path() / name).string(); }

    TempDir tmp_;
    // Initialised from tmp_, so it must stay declared after it. It also keeps the text alive
    // behind the pointer that dir() hands out.
    std::string dirText_ = tmp_.str();
};

TEST_F(CameraFiles, SaveWritesTheReferenceFileAndLoadReadsItBack) {
    const CameraDesc cam = exampleCameraDesc();
    ASSERT_EQ(result(pexalSaveCamera(dir(), "cam.csv", 0, &cam)), "");
    EXPECT_EQ(tmp_.read("cam.csv"), kExampleCameraCsv);

    // A non-zero fill, so a byte the load skipped would show up in the comparison below.
    CameraDesc got = filled(0xAB);
    ASSERT_EQ(result(pexalLoadCamera(dir(), "cam.csv", &got)), "");
    // The expected record is the saved one with the three fields that a load sets to its own
    // values.
    CameraDesc want = cam;
    want.psf_separable = 1;             // a pixel box, as every loaded camera
    want.subpx_centre_map = 1;          // sample centres per tile only
    want.poly_order = 2;                // 0 meant 2
    EXPECT_TRUE(sameBytes(got, want));  // every byte replaced, padding zero

    // Saving the loaded record writes the same file.
    ASSERT_EQ(result(pexalSaveCamera(dir(), "again.csv", 0, &got)), "");
    // The three fields that changed on loading do not alter the text, so loading and saving again
    // is stable.
    EXPECT_EQ(tmp_.read("again.csv"), kExampleCameraCsv);
    EXPECT_EQ(tmp_.entries(), (Names{"again.csv", "cam.csv"}));
}

TEST_F(CameraFiles, OpenCvFilesKeepTheirConvention) {
    CameraDesc cam = exampleCameraDesc();
    cam.coord_sys = 1;
    // The record's pose stays native; coord_sys = 1 only selects the form written to the file. The
    // load converts back, which is why the checks below expect the original position and rotation.
    ASSERT_EQ(result(pexalSaveCamera(dir(), "cv.csv", 0, &cam)), "");
    EXPECT_EQ(tmp_.read("cv.csv"), pexal_test::exampleCameraCsvOpenCv());

    CameraDesc got{};
    ASSERT_EQ(result(pexalLoadCamera(dir(), "cv.csv", &got)), "");
    EXPECT_EQ(got.coord_sys, 1u);
    EXPECT_NEAR(got.pos_x, -0.1, 1e-15);
    EXPECT_NEAR(got.pos_y, 0.0, 1e-15);
    EXPECT_NEAR(got.pos_z, 1.0, 1e-15);
    EXPECT_LT(rotationDiff(got, cam), 1e-15);
    ASSERT_EQ(result(pexalSaveCamera(dir(), "cv2.csv", 0, &got)), "");
    // The conversion both ways may disturb the last bits of a value, but the text has to come out
    // the same.
    EXPECT_EQ(tmp_.read("cv2.csv"), tmp_.read("cv.csv"));
}

// A camera looking along world -x with a roll, beta at +90 degrees in the
// OpenCV form: the angles are ambiguous, the rotation is not.
TEST_F(CameraFiles, GimbalPoseSurvivesTheOpenCvForm) {
    // The first beta is an ordinary angle. At +90 degrees the matrix depends only on gamma -
    // alpha, at -90 degrees only on gamma + alpha, so the separate angles cannot be recovered from
    // it.
    for (const double beta : {0.4, 1.5707963267948966, -1.5707963267948966}) {
        CameraDesc cam = exampleCameraDesc();
        // With alpha and gamma at 90 degrees the third column is (1, 0, 0) up to rounding for each
        // beta. Each pass thus looks along -x, and beta only rolls the camera.
        cam.rot_alpha_z = 1.5707963267948966;
        cam.rot_beta_y = beta;
        cam.rot_gamma_x = 1.5707963267948966;
        cam.pos_x = 1;
        cam.pos_y = 2;
        cam.pos_z = 3;
        cam.coord_sys = 1;
        ASSERT_EQ(result(pexalSaveCamera(dir(), "g.csv", 0, &cam)), "");
        CameraDesc got{};
        ASSERT_EQ(result(pexalLoadCamera(dir(), "g.csv", &got)), "");
        // Angles are not compared one by one, since the load may return another triple for the
        // same rotation.
        EXPECT_LT(rotationDiff(got, cam), 1e-12) << beta;
        EXPECT_NEAR(got.pos_x, 1.0, 1e-12);
        EXPECT_NEAR(got.pos_y, 2.0, 1e-12);
        EXPECT_NEAR(got.pos_z, 3.0, 1e-12);
    }
    // Integer degrees whose matrix entry rounds past 1 load without NaN.
    tmp_.write("nan.csv", pexal_test::exampleCameraCsvOpenCv());
    std::string text = tmp_.read("nan.csv");
    // Swaps the value of each line for 12 and keeps the key with its comma. If the sample text no
    // longer holds the line, find gives npos and replace throws, so the test cannot pass
    // unnoticed.
    for (const char* line :
         {"rot_alpha_z_deg,-0.000000000000", "rot_gamma_x_deg,-180.000000000000"}) {
        const std::size_t at = text.find(line);
        text.replace(
            at, std::strlen(line),
            std::string(line, static_cast<std::size_t>(std::strchr(line, ',') + 1 - line)) + "12");
    }
    // 29 is the length of the searched line: 15 characters up to the comma and 14 for the number.
    text.replace(text.find("rot_beta_y_deg,0.000000000000"), 29, "rot_beta_y_deg,90");
    tmp_.write("nan.csv", text);
    CameraDesc got{};
    ASSERT_EQ(result(pexalLoadCamera(dir(), "nan.csv", &got)), "");
    EXPECT_TRUE(std::isfinite(got.rot_alpha_z) && std::isfinite(got.rot_beta_y) &&
                std::isfinite(got.rot_gamma_x) && std::isfinite(got.pos_x));
}

TEST_F(CameraFiles, FailedLoadsLeaveTheRecordAlone) {
    std::string text = kExampleCameraCsv;
    // Removes the whole line with its line break, so the file stays well formed and lacks just
    // this one key.
    text.erase(text.find("focal_length_m"), std::strlen("focal_length_m,0.050000000000\n"));
    tmp_.write("nof.csv", text);
    // The second line has no comma, which makes the file malformed, not merely incomplete.
    tmp_.write("bad.csv", "key,value\npixels_x\n");
    const CameraDesc before = filled(0x5A);
    // One case per stage: a missing key, a malformed line, a missing file, a missing directory,
    // and a directory name that is not valid UTF-8.
    const struct {
        std::string dir;
        const char* name;
        const char* error;
    } cases[] = {
        {dirText_, "nof.csv", "MissingCameraField"},
        {dirText_, "bad.csv", "InvalidCameraCsv"},
        {dirText_, "absent.csv", "FileNotFound"},
        {sub("nodir"), "cam.csv", "FileNotFound"},
        {dirText_ + "/\xff\xfe", "cam.csv", "BadPathName"},
    };
    for (const auto& c : cases) {
        CameraDesc got = before;
        EXPECT_EQ(result(pexalLoadCamera(c.dir.c_str(), c.name, &got)), c.error) << c.name;
        // The record may be written only once the whole file has been accepted. A caller can keep
        // using its old camera after a failed load.
        EXPECT_TRUE(sameBytes(got, before)) << c.name;
    }
    CameraDesc got = before;
    EXPECT_EQ(result(pexalLoadCamera(nullptr, "x", &got)), "NullPointer");
    // There is no file "x" either, so the null output is reported ahead of the missing file.
    EXPECT_EQ(result(pexalLoadCamera(dir(), "x", nullptr)), "NullPointer");
}

TEST_F(CameraFiles, SaveCreatesOneDirectoryAndReplacesFiles) {
    CameraDesc cam = exampleCameraDesc();
    // An invalid record touches nothing.
    cam.coord_sys = 2;
    // The record is checked before the directory is made, so the empty listing below must still
    // hold.
    EXPECT_EQ(result(pexalSaveCamera(sub("new").c_str(), "c.csv", 0, &cam)), "InvalidCoordSys");
    EXPECT_EQ(tmp_.entries(), Names{});
    cam.coord_sys = 0;

    // Only the last path component may be created. Here "a" is missing too, and it must not be
    // left behind half made.
    EXPECT_EQ(result(pexalSaveCamera(sub("a/b").c_str(), "c.csv", 0, &cam)), "FileNotFound");
    EXPECT_EQ(tmp_.entries(), Names{});
    // The largest 32-bit index is accepted. This first save creates the directory, the second one
    // finds it.
    ASSERT_EQ(result(pexalSaveCamera(sub("new").c_str(), "c.csv", 4294967295u, &cam)), "");
    ASSERT_EQ(result(pexalSaveCamera(sub("new").c_str(), "c.csv", 7, &cam)), "");  // exists
    // 23 characters cover "key,value" and "camera_idx,7" with their line breaks (10 + 13). Index 7
    // shows that the second save replaced the first.
    EXPECT_EQ(tmp_.read("new/c.csv").substr(0, 23), "key,value\ncamera_idx,7\n");
    EXPECT_EQ(tmp_.entries(), (Names{"new", "new/c.csv"}));

    tmp_.write("file", "x");
    EXPECT_EQ(result(pexalSaveCamera(sub("file").c_str(), "c.csv", 0, &cam)), "NotDir");
    // "." names the directory itself. It passes the name check and fails only as a target for a
    // file.
    EXPECT_EQ(result(pexalSaveCamera(dir(), ".", 0, &cam)), "IsDir");
    EXPECT_EQ(result(pexalSaveCamera(dir(), "c.csv", 0, nullptr)), "NullPointer");
}

TEST_F(CameraFiles, EmptyDirectoryTextIsTheCurrentDirectory) {
    const std::filesystem::path before = std::filesystem::current_path();
    // The working directory belongs to the whole process. Both results are kept and compared only
    // after it is restored, because a fatal check in between would leave later tests in the
    // temporary directory.
    ASSERT_EQ(::chdir(dir()), 0);
    const CameraDesc cam = exampleCameraDesc();
    const std::string saved = result(pexalSaveCamera("", "here.csv", 0, &cam));
    CameraDesc got{};
    const std::string loaded = result(pexalLoadCamera("", "here.csv", &got));
    std::filesystem::current_path(before);
    EXPECT_EQ(saved, "");
    EXPECT_EQ(loaded, "");
    EXPECT_EQ(got.pixels_x, 2048u);
    EXPECT_TRUE(tmp_.exists("here.csv"));
}

// Every file name a caller gives, or a stereo file holds, stays inside the
// directory.
TEST_F(CameraFiles, FileNamesCannotLeaveTheDirectory) {
    const CameraDesc cam = exampleCameraDesc();
    ASSERT_EQ(result(pexalSaveCamera(dir(), "ok.csv", 0, &cam)), "");
    // With a real subdirectory, names such as "sub/../../escaped.csv" would resolve on disk, so
    // their refusal must come from the name check and not from a missing directory.
    std::filesystem::create_directory(tmp_.path() / "sub");
    const std::string outside = tmp_.str() + "/../escaped.csv";
    // Besides the groups explained inside the list, it holds the empty name, climbing and absolute
    // paths, backslashes and a drive prefix.
    const std::vector<std::string> bad = {
        "",
        "../escaped.csv",
        "sub/../../escaped.csv",
        outside,
        "/tmp/escaped.csv",
        "\\x.csv",
        "c:x.csv",
        "sub/..",
        "a\\..\\b.csv",
        // Names that Windows would alter or take for a device, refused on
        // every system.
        "NUL",
        "con.csv",
        "sub/Aux.csv",
        "com1.x",
        "LPT9",
        "x.csv.",
        "x.csv ",
        "sub./x.csv",
        "a<b.csv",
        "a|b.csv",
        "a?.csv",
        "a*.csv",
        "a\"b.csv",
        "a>b.csv",
        // The form of the library's temporary files, which the next write
        // into the directory may sweep away, in any case.
        ".pexal-99999-0.tmp",
        ".pexal-0123456789abcdef-5-0.tmp",
        ".PEXAL-1-2.TMP",
        "sub/.pexal-notes.tmp",
    };
    // Each name goes through all four functions as a direct argument and then through both camera
    // entries of a stereo file.
    for (const std::string& name : bad) {
        CameraDesc got{};
        EXPECT_EQ(result(pexalSaveCamera(dir(), name.c_str(), 0, &cam)), "BadPathName") << name;
        EXPECT_EQ(result(pexalLoadCamera(dir(), name.c_str(), &got)), "BadPathName") << name;
        EXPECT_EQ(result(pexalSaveStereoPair(dir(), name.c_str(), &cam, &cam)), "BadPathName")
            << name;
        EXPECT_EQ(result(pexalLoadStereoPair(dir(), name.c_str(), &got, &got)), "BadPathName")
            << name;
        // A stereo file's values lose their trailing blanks when read.
        if (name.empty() || name.back() == ' ') continue;
        // The other entry names the valid ok.csv, so the refusal can come only from the name under
        // test.
        tmp_.write("pair.csv", "cam0_file," + name + "\ncam1_file,ok.csv\n");
        EXPECT_EQ(result(pexalLoadStereoPair(dir(), "pair.csv", &got, &got)), "BadPathName")
            << name;
        tmp_.write("pair.csv", "cam0_file,ok.csv\ncam1_file," + name + "\n");
        EXPECT_EQ(result(pexalLoadStereoPair(dir(), "pair.csv", &got, &got)), "BadPathName")
            << name;
    }
    // The empty name was skipped in the loop, so it is tried here as an empty value.
    tmp_.write("pair.csv", "cam0_file,\ncam1_file,ok.csv\n");
    CameraDesc got{};
    EXPECT_EQ(result(pexalLoadStereoPair(dir(), "pair.csv", &got, &got)), "BadPathName");
    // A tag cut inside a multi-byte character would make names that are not UTF-8.
    EXPECT_EQ(result(pexalSaveStereoPair(dir(), "stereo_data_\xc3\xa9xyz", &cam, &cam)),
              "BadPathName");
    EXPECT_FALSE(std::filesystem::exists(tmp_.path().parent_path() / "escaped.csv"));
    // None of the refused saves left a file: just the two files the test wrote itself and the
    // subdirectory remain.
    EXPECT_EQ(tmp_.entries(), (Names{"ok.csv", "pair.csv", "sub"}));

    // A subdirectory is fine, and so are names that only resemble a
    // temporary file's.
    for (const char* fine : {"sub/cam.csv", ".pexal-1-0.tmp.csv", "x.pexal-1-0.tmp"}) {
        // ".pexal-1-0.tmp.csv" has the prefix but another ending, and "x.pexal-1-0.tmp" has the
        // ending but not the prefix. Both parts are needed for a refusal.
        ASSERT_EQ(result(pexalSaveCamera(dir(), fine, 0, &cam)), "") << fine;
        ASSERT_EQ(result(pexalLoadCamera(dir(), fine, &got)), "") << fine;
    }
}

// Adds a pair of cameras to the fixture. They are not const because several tests change a
// convention or a model before saving.
class StereoFiles : public CameraFiles {
  protected:
    CameraDesc cam0_ = exampleCameraDesc();
    // Differs from camera 0 only in x position and roll, so the relative values in the stereo file
    // are easy to work out by hand.
    CameraDesc cam1_ = [] {
        CameraDesc c = exampleCameraDesc();
        c.pos_x = 0.1;
        c.rot_alpha_z = 0.05;
        return c;
    }();
};

// Expected text for the pair above: the baseline is 0.1 - (-0.1) = 0.2 m along x, and the relative
// roll of 0.05 rad is 2.864788975654 degrees. The centre cx is half of 2048 pixels.
const char* const kStereoLeft =
    "key,value\n"
    "cam0_file,cam0_data_left.csv\n"
    "cam1_file,cam1_data_left.csv\n"
    "roi_cent_x_m,0.000000000000\n"
    "roi_cent_y_m,0.000000000000\n"
    "roi_cent_z_m,0.000000000000\n"
    "baseline_x_m,0.200000000000\n"
    "baseline_y_m,0.000000000000\n"
    "baseline_z_m,0.000000000000\n"
    "baseline_len_m,0.200000000000\n"
    "rel_rot_alpha_z_deg,2.864788975654\n"
    "rel_rot_beta_y_deg,0.000000000000\n"
    "rel_rot_gamma_x_deg,0.000000000000\n"
    "cam0_fx_px,5000.000000000000\n"
    "cam0_fy_px,5000.000000000000\n"
    "cam0_cx_px,1024.000000000000\n"
    "cam0_cy_px,768.000000000000\n"
    "cam0_focal_length_m,0.050000000000\n"
    "cam1_fx_px,5000.000000000000\n"
    "cam1_fy_px,5000.000000000000\n"
    "cam1_cx_px,1024.000000000000\n"
    "cam1_cy_px,768.000000000000\n"
    "cam1_focal_length_m,0.050000000000\n";

TEST_F(StereoFiles, SaveWritesThreeFilesAndLoadReadsBothCameras) {
    ASSERT_EQ(result(pexalSaveStereoPair(dir(), "stereo_data_left.csv", &cam0_, &cam1_)), "");
    EXPECT_EQ(tmp_.entries(),
              (Names{"cam0_data_left.csv", "cam1_data_left.csv", "stereo_data_left.csv"}));
    EXPECT_EQ(tmp_.read("stereo_data_left.csv"), kStereoLeft);
    EXPECT_EQ(tmp_.read("cam0_data_left.csv"), kExampleCameraCsv);
    EXPECT_EQ(tmp_.read("cam1_data_left.csv").substr(0, 23), "key,value\ncamera_idx,1\n");

    // Two different fills, so records that were swapped or left unwritten cannot look alike.
    CameraDesc got0 = filled(1), got1 = filled(2);
    ASSERT_EQ(result(pexalLoadStereoPair(dir(), "stereo_data_left.csv", &got0, &got1)), "");
    // Exact equality holds because the decimal text of -0.1 parses to the same double.
    EXPECT_EQ(got0.pos_x, -0.1);
    EXPECT_EQ(got1.pos_x, 0.1);
    EXPECT_NEAR(got1.rot_alpha_z, 0.05, 1e-13);  // 12 decimals of degrees
    EXPECT_EQ(got1.psf_separable, 1u);

    // The OpenCV convention changes only the camera files.
    cam0_.coord_sys = cam1_.coord_sys = 1;
    ASSERT_EQ(result(pexalSaveStereoPair(dir(), "stereo_data_cv.csv", &cam0_, &cam1_)), "");
    std::string cv = tmp_.read("stereo_data_cv.csv");
    // Renames the tag so the text can be compared with the "left" reference. 7 is the length of
    // "_cv.csv"; the replacement does not contain it, so the loop ends.
    for (std::size_t at; (at = cv.find("_cv.csv")) != std::string::npos;)
        cv.replace(at, 7, "_left.csv");
    EXPECT_EQ(cv, kStereoLeft);
    EXPECT_EQ(tmp_.read("cam0_data_cv.csv"), pexal_test::exampleCameraCsvOpenCv());
}

// Shows how camera names follow from the stereo name. After the exact, case-sensitive prefix
// "stereo_data", the rest without its last four bytes is the tag: "_v2.txt" gives "_v2", and the
// camera files still end in ".csv". Other names get no tag. With 51 tag letters a camera name has
// 9 + 51 + 4 = 64 bytes, and one more is refused. Fewer than four bytes after the prefix are
// refused too.
TEST_F(StereoFiles, NamesAndTheirLimits) {
    const struct {
        std::string stereo;
        const char* error;
        Names files;
    } cases[] = {
        {"pair.csv", "", {"cam0_data.csv", "cam1_data.csv", "pair.csv"}},
        {"stereo_data.csv", "", {"cam0_data.csv", "cam1_data.csv", "stereo_data.csv"}},
        {"Stereo_data_x.csv", "", {"Stereo_data_x.csv", "cam0_data.csv", "cam1_data.csv"}},
        {"stereo_data_v2.txt", "", {"cam0_data_v2.csv", "cam1_data_v2.csv", "stereo_data_v2.txt"}},
        {"stereo_data" + std::string(51, 't') + ".csv",
         "",
         {"cam0_data" + std::string(51, 't') + ".csv", "cam1_data" + std::string(51, 't') + ".csv",
          "stereo_data" + std::string(51, 't') + ".csv"}},
        {"stereo_data" + std::string(52, 't') + ".csv", "NoSpaceLeft", {}},
        {"stereo_data1", "NoSpaceLeft", {}},
        {"stereo_data12", "NoSpaceLeft", {}},
        {"stereo_data123", "NoSpaceLeft", {}},
        // The stereo file is written last and replaces a camera file of its name.
        {"cam0_data.csv", "", {"cam0_data.csv", "cam1_data.csv"}},
    };
    for (const auto& c : cases) {
        // A directory of its own per case, so the listing holds only what this save made.
        TempDir tmp;
        const std::string d = (tmp.path() / "out").string();  // created by the save
        EXPECT_EQ(result(pexalSaveStereoPair(d.c_str(), c.stereo.c_str(), &cam0_, &cam1_)), c.error)
            << c.stereo;
        // "out" is expected for the refused names as well: the directory is created before the
        // length of the names is judged.
        Names want{"out"};
        for (const std::string& f : c.files) want.push_back("out/" + f);
        EXPECT_EQ(tmp.entries(), want) << c.stereo;
    }
}

TEST_F(StereoFiles, FailuresOfSavingAndLoading) {
    // Only camera 1 is invalid, yet nothing may be written: both records are checked before the
    // directory is created.
    cam1_.distortion_model = 6;
    EXPECT_EQ(result(pexalSaveStereoPair(sub("new").c_str(), "p.csv", &cam0_, &cam1_)),
              "InvalidDistortionModel");
    EXPECT_EQ(tmp_.entries(), Names{});
    cam1_.distortion_model = 1;
    EXPECT_EQ(result(pexalSaveStereoPair(sub("a/b").c_str(), "p.csv", &cam0_, &cam1_)),
              "FileNotFound");
    EXPECT_EQ(result(pexalSaveStereoPair(dir(), "p.csv", nullptr, &cam1_)), "NullPointer");

    ASSERT_EQ(result(pexalSaveCamera(dir(), "c0.csv", 0, &cam0_)), "");
    ASSERT_EQ(result(pexalSaveCamera(dir(), "c1.csv", 0, &cam1_)), "");
    std::filesystem::create_directory(tmp_.path() / "sub");
    ASSERT_EQ(result(pexalSaveCamera(dir(), "sub/cam.csv", 0, &cam1_)), "");
    std::string broken = kExampleCameraCsv;
    // Model names are case-sensitive, so the changed capitals make this camera file unreadable.
    broken.replace(broken.find("brown_conrady"), 13, "Brown_Conrady");
    tmp_.write("broken.csv", broken);
    const CameraDesc before0 = filled(3), before1 = filled(4);
    // In the duplicate case x.csv does not exist, so success shows that the last value wins and
    // the earlier one is not opened. The blank before the comma is dropped from the key. The
    // "note" line has no comma and fails the file although both keys were already found.
    const struct {
        const char* what;
        std::string stereo;
        const char* error;
    } cases[] = {
        {"only the two keys", "cam0_file,c0.csv\ncam1_file,c1.csv\n", ""},
        {"subdirectory and later duplicate",
         "key,value\ncam0_file,x.csv\ncam1_file,c1.csv\ncam0_file , sub/cam.csv\n", ""},
        {"cam1_file missing", "cam0_file,c0.csv\n", "MissingCameraField"},
        {"every line is checked", "cam0_file,c0.csv\ncam1_file,c1.csv\nnote\n", "InvalidCameraCsv"},
        {"camera 1 does not exist", "cam0_file,c0.csv\ncam1_file,none.csv\n", "FileNotFound"},
        {"camera 0 broken", "cam0_file,broken.csv\ncam1_file,c1.csv\n", "InvalidDistortionModel"},
    };
    for (const auto& c : cases) {
        tmp_.write("pair.csv", c.stereo);
        CameraDesc got0 = before0, got1 = before1;
        EXPECT_EQ(result(pexalLoadStereoPair(dir(), "pair.csv", &got0, &got1)), c.error) << c.what;
        if (*c.error != '\0') {
            // Holds also when camera 0 loaded well and camera 1 failed: both records are written
            // together or not at all.
            EXPECT_TRUE(sameBytes(got0, before0) && sameBytes(got1, before1)) << c.what;
        } else {
            EXPECT_EQ(got1.pos_x, 0.1) << c.what;
        }
    }
    CameraDesc got{};
    EXPECT_EQ(result(pexalLoadStereoPair(dir(), "absent.csv", &got, &got)), "FileNotFound");

    // A comma in the tag makes a pair that saves but cannot load.
    ASSERT_EQ(result(pexalSaveStereoPair(dir(), "stereo_data_a,b.csv", &cam0_, &cam1_)), "");
    // The tag puts a second comma into the line "cam0_file,cam0_data_a,b.csv", which the reader
    // refuses.
    EXPECT_EQ(result(pexalLoadStereoPair(dir(), "stereo_data_a,b.csv", &got, &got)),
              "InvalidCameraCsv");
}

}  // namespace
