// What the file system sees of a host's calls: names never leave the caller's
// directory through a symbolic link, a render killed while it saves leaves
// only whole files, and the last-error text read from many threads at once
// is always one whole name.
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "camerafiles/example_camera.h"
#include "e2e/c_errors.h"
#include "e2e/host_scene.h"
#include "pexal/pexal.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using pexal::test::readTree;
using pexal::test::TempDir;
using pexal_test::exampleCameraDesc;
using pexal_test::HostScene;
using pexal_test::kExampleCameraCsv;

using e2e::lastError;
using e2e::result;

// <root>/out holds "sub", a link to <root>/outside, which holds a valid
// camera file, a stereo file naming it, and a file that must stay as it is.
class LinkedSubdirectory : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.ok());
        fs::create_directories(out_);
        fs::create_directories(outside_);
        std::error_code linkError;
        fs::create_directory_symlink("../outside", out_ / "sub", linkError);
#ifdef _WIN32
        // Windows lets only privileged or developer-mode accounts make links.
        if (linkError) GTEST_SKIP() << "cannot make a symbolic link: " << linkError.message();
#endif
        ASSERT_FALSE(linkError) << linkError.message();
        write(outside_ / "secret.csv", kExampleCameraCsv);
        write(outside_ / "stereo.csv", "key,value\ncam0_file,secret.csv\ncam1_file,secret.csv\n");
        write(out_ / "pair.csv", "key,value\ncam0_file,sub/secret.csv\ncam1_file,sub/secret.csv\n");
        before_ = readTree(outside_);
    }
    static void write(const fs::path& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    std::string out() const {
        return out_.string();
    }

    TempDir tmp_;
    fs::path out_ = tmp_.path() / "out";
    fs::path outside_ = tmp_.path() / "outside";
    std::map<std::string, std::string> before_;
};

TEST_F(LinkedSubdirectory, CameraAndStereoFilesStayInTheirDirectory) {
    const CameraDesc cam = exampleCameraDesc();
    CameraDesc got;
    std::memset(&got, 0x5A, sizeof got);
    const CameraDesc untouched = got;

    EXPECT_EQ(result(pexalSaveCamera(out().c_str(), "sub/cam.csv", 0, &cam)), "BadPathName");
    EXPECT_EQ(result(pexalSaveCamera(out().c_str(), "sub/secret.csv", 0, &cam)), "BadPathName");
    EXPECT_EQ(result(pexalLoadCamera(out().c_str(), "sub/secret.csv", &got)), "BadPathName");
    EXPECT_EQ(result(pexalSaveStereoPair(out().c_str(), "sub/stereo_data_x.csv", &cam, &cam)),
              "BadPathName");
    EXPECT_EQ(result(pexalLoadStereoPair(out().c_str(), "sub/stereo.csv", &got, &got)),
              "BadPathName");
    // Camera names read from a stereo file inside the directory.
    EXPECT_EQ(result(pexalLoadStereoPair(out().c_str(), "pair.csv", &got, &got)), "BadPathName");
    EXPECT_EQ(std::memcmp(&got, &untouched, sizeof got), 0);

    EXPECT_EQ(readTree(outside_), before_);
    // Nothing was written inside either: not even the stereo pair's camera files.
    EXPECT_EQ(pexal::test::readTree(out_).size(), 1u);  // pair.csv

    // The caller's own directory argument may be the link.
    const std::string viaLink = (out_ / "sub").string();
    ASSERT_EQ(result(pexalLoadCamera(viaLink.c_str(), "secret.csv", &got)), "");
    ASSERT_EQ(result(pexalSaveCamera(viaLink.c_str(), "chosen.csv", 0, &cam)), "");
    EXPECT_TRUE(fs::exists(outside_ / "chosen.csv"));
}

// Image files are single names in the output directory: a name format that
// would put them into a (here linked) subdirectory is refused before anything
// is written, and a planted link under an output file's name is replaced, not
// written through.
TEST_F(LinkedSubdirectory, ImageOutputStaysInItsDirectory) {
    HostScene s;
    s.camera.pixels_x = 8;
    s.camera.pixels_y = 6;
    s.camera.pixel_size_x = 5e-5;
    s.camera.pixel_size_y = 5e-5;
    s.options.save_strategy = 0;
    s.options.image_format = 0;
    s.options.output_name_format = "sub/img_{frame}";
    const std::string dir = out();
    s.outputDir = dir.c_str();
    EXPECT_EQ(result(s.call(pexalRaster)), "InvalidOutputNameFormat");
    EXPECT_EQ(readTree(outside_), before_);

    fs::create_symlink("../outside/secret.csv", out_ / "img_0.csv");
    s.options.output_name_format = "img_{frame}";
    ASSERT_EQ(result(s.call(pexalRaster)), "");
    EXPECT_EQ(readTree(outside_), before_);
    EXPECT_FALSE(fs::is_symlink(out_ / "img_0.csv"));
    EXPECT_TRUE(fs::exists(out_ / "img_1.csv"));
}

// A render of many frames into files, killed while it saves: every name in
// the directory holds a whole file (the same bytes as a complete run) and no
// temporary file is left, with the synchronous and the asynchronous saver.
class KilledRender : public ::testing::TestWithParam<int> {};

TEST_P(KilledRender, LeavesOnlyWholeFiles) {
#ifdef _WIN32
    GTEST_SKIP() << "kills a forked render; Windows has no fork";
#else
    constexpr std::uint32_t kFrames = 120;
    HostScene s;
    s.useFunction(3, 5);
    s.useReceding(kFrames);
    s.camera.pixels_x = 160;
    s.camera.pixels_y = 120;
    s.options.save_strategy = 0;
    s.options.image_format = 0;  // text tables: the slowest to write
    s.options.async_save = static_cast<std::uint8_t>(GetParam());

    TempDir complete, killed;
    const std::string completeDir = complete.str();
    s.outputDir = completeDir.c_str();
    ASSERT_EQ(result(s.call(pexalRaster)), "");
    const auto reference = readTree(complete.path());
    ASSERT_EQ(reference.size(), kFrames);

    const std::string killedDir = killed.str();
    s.outputDir = killedDir.c_str();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(s.call(pexalRaster) == 0 ? 0 : 1);
    // Kill it as soon as a frame is saved, while it saves the next ones.
    for (int i = 0; i < 20000 && fs::is_empty(killed.path()); ++i) ::usleep(100);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    const auto left = readTree(killed.path());
    for (const auto& [name, bytes] : left) {
        SCOPED_TRACE(name);
        const auto ref = reference.find(name);
        ASSERT_NE(ref, reference.end()) << "not a final name: a temporary file was left";
        EXPECT_TRUE(bytes == ref->second)
            << "partial file: " << bytes.size() << " of " << ref->second.size() << " bytes";
    }
    // What is left is checked either way; a machine so busy that the render
    // ended before the kill shows as a skip, not as a pass.
    if (!WIFSIGNALED(status)) GTEST_SKIP() << "the render finished before it was killed";
#endif
}

INSTANTIATE_TEST_SUITE_P(Savers, KilledRender, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "Async" : "Sync"; });

// Eight host threads call failing and succeeding functions at once and read
// the last-error text after each call: whatever thread's result they see, it
// is one whole name (or empty) and the count returned matches its bytes.
TEST(LastErrorThreads, ReadsAreNeverTorn) {
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    const std::string dir = tmp.str();
    const std::string missing = tmp.file("missing");
    const std::set<std::string> possible = {"", "NullPointer", "BadPathName", "FileNotFound"};
    std::atomic<int> torn{0};
    std::atomic<int> seen{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            CameraDesc got{};
            double position[3], angles[3];
            for (int i = 0; i < 20000; ++i) {
                // Calls that fail (or succeed) at once, with names of several
                // lengths, so that reads and writes of the text overlap often.
                switch ((i + t) % 4) {
                    case 0:
                        pexalSaveCamera(dir.c_str(), "c.csv", 0, nullptr);
                        break;
                    case 1:
                        pexalLoadCamera(dir.c_str(), "../x.csv", &got);
                        break;
                    case 2:
                        pexalLoadCamera(missing.c_str(), "x.csv", &got);
                        break;
                    default:
                        pexalPosOrbitCam(0, 0, 0, 0.1, 0.2, 1.0, position, angles);
                        break;
                }
                // Several reads per call, so that reads overlap other
                // threads' writes often.
                for (int r = 0; r < 5; ++r) {
                    char text[64];
                    std::memset(text, 0x7F, sizeof text);
                    const uint32_t n = pexalGetLastError(text, sizeof text);
                    const bool whole = n < sizeof text && text[n] == '\0' &&
                                       std::strlen(text) == n && possible.count(text) == 1;
                    if (!whole) torn.fetch_add(1);
                    if (n != 0) seen.fetch_add(1);
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(seen.load(), 0);
}

}  // namespace
