// One rule for the directory text of every export: any path whose every
// component the file system takes works, however long the whole is. The
// system's limit on a whole path (PATH_MAX on Linux, MAX_PATH on Windows)
// applies to no export.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "camerafiles/example_camera.h"
#include "e2e/c_errors.h"
#include "e2e/host_scene.h"
#include "pexal/pexal.h"
#include "support/temp_dir.h"

namespace {

using e2e::result;

namespace stdfs = std::filesystem;

// A chain of directories below root whose whole path is past the system's
// limit, each component well within it. Removed by moving each level up
// beside root before removing it, so that no path the test's own calls use
// is long.
class DeepDirectory {
  public:
    explicit DeepDirectory(const stdfs::path& root) : root_(root) {
#ifdef _WIN32
        // Past MAX_PATH (260): wine, where the Windows build is tested, keeps
        // the Linux limit on the path it hands to Linux.
        constexpr std::size_t kLength = 1000;
#else
        constexpr std::size_t kLength = 4096 + 500;  // past PATH_MAX
#endif
        text_ = root.string();
        for (int i = 0; text_.size() <= kLength; ++i) {
            const std::string part = "level" + std::to_string(i) + "-" + std::string(90, 'd');
            parts_.push_back(part);
            text_ += "/" + part;
        }
    }
    ~DeepDirectory() {
        // root/p0/p1/... : move p(i+1) up beside root, then remove p(i).
        std::error_code ec;
        stdfs::path level = root_ / parts_[0];
        for (std::size_t i = 1; i < parts_.size() && stdfs::exists(level, ec); ++i) {
            const stdfs::path next = root_ / ("up" + std::to_string(i));
            stdfs::rename(level / parts_[i], next, ec);
            if (ec) break;
            stdfs::remove_all(level, ec);
            level = next;
        }
        stdfs::remove_all(level, ec);
    }
    DeepDirectory(const DeepDirectory&) = delete;
    DeepDirectory& operator=(const DeepDirectory&) = delete;

    const std::string& text() const {
        return text_;
    }

  private:
    stdfs::path root_;
    std::vector<std::string> parts_;
    std::string text_;
};

TEST(DirectoryPaths, APathPastTheSystemsLimitWorksForEveryExport) {
    pexal::test::TempDir tmp("pexal-deep");
    ASSERT_TRUE(tmp.ok());
    const DeepDirectory deep(tmp.path());
    const char* dir = deep.text().c_str();

    // The render creates the whole path and writes its images there.
    pexal_test::HostScene scene;
    scene.options.save_strategy = 0;
    scene.options.image_format = 0;
    scene.outputDir = dir;
    ASSERT_EQ(result(scene.call(pexalRaster)), "");

    // The camera and stereo files go into that directory, and into one more
    // level that the saves create; the loads read them back.
    const CameraDesc cam = pexal_test::exampleCameraDesc();
    const std::string below = deep.text() + "/cameras";
    for (const std::string& d : {deep.text(), below}) {
        SCOPED_TRACE(d.size());
        ASSERT_EQ(result(pexalSaveCamera(d.c_str(), "cam.csv", 3, &cam)), "");
        CameraDesc got{};
        ASSERT_EQ(result(pexalLoadCamera(d.c_str(), "cam.csv", &got)), "");
        EXPECT_EQ(got.pixels_x, cam.pixels_x);
        ASSERT_EQ(result(pexalSaveStereoPair(d.c_str(), "stereo_data_deep.csv", &cam, &cam)), "");
        CameraDesc got0{}, got1{};
        ASSERT_EQ(result(pexalLoadStereoPair(d.c_str(), "stereo_data_deep.csv", &got0, &got1)), "");
        EXPECT_EQ(got1.pixels_y, cam.pixels_y);
    }
    // A missing level is still a missing level.
    CameraDesc got{};
    EXPECT_EQ(result(pexalLoadCamera((deep.text() + "/absent").c_str(), "cam.csv", &got)),
              "FileNotFound");
    EXPECT_EQ(result(pexalSaveCamera((deep.text() + "/absent/new").c_str(), "cam.csv", 0, &cam)),
              "FileNotFound");
}

}  // namespace
