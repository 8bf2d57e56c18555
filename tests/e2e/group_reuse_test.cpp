// The library keeps its worker threads and working memory from one
// pexalRaster call to the next. These tests check that what a call inherits
// from earlier calls (with other thread counts, buffer modes, render modes
// and image sizes) changes no image, that host threads calling at once get
// the images of lone calls, and that a child made by fork renders and exits
// normally. The reference images come from children made by fork: a child
// does not use its parent's kept threads and memory, so each of its calls
// starts from nothing. A copy of the library loaded and unloaded as a plugin
// shows that unloading ends the threads it kept.
//
// The reference images need fork, so on Windows the file holds one skipped
// test in their place.
#ifndef _WIN32
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/scene_fixture.h"

namespace {

using namespace scene_test;

struct Request {
    const char* name;
    std::uint16_t threads;
    std::uint32_t bufferMode;
    std::uint32_t renderMode;
    std::uint32_t scale;  // image side: 1 the fixture's, 2 twice that
};

const Request kRequests[] = {
    {"1 thread", 1, 0, 0, 1},
    {"8 threads, twice the size", 8, 0, 1, 2},
    {"3 threads, global full", 3, 1, 0, 1},
    {"16 threads, global stripe, twice the size", 16, 2, 1, 2},
    {"2 threads, twice the size", 2, 0, 0, 2},
    {"5 threads, global full, twice the size", 5, 1, 1, 2},
    {"12 threads", 12, 0, 1, 1},
    {"4 threads, global stripe", 4, 2, 0, 1},
};

struct Job {
    std::uint32_t width, height;
    CameraDesc cameras[kCameras];
    RenderOptionsDesc options;
};

Job makeJob(const Scene& scene, const Request& r) {
    Job j;
    j.width = kWidth * r.scale;
    j.height = kHeight * r.scale;
    for (std::uint32_t c = 0; c < kCameras; ++c) {
        j.cameras[c] = scene.cameras[c];
        // The same view at r.scale times the pixels.
        j.cameras[c].pixels_x = j.width;
        j.cameras[c].pixels_y = j.height;
        j.cameras[c].pixel_size_x /= r.scale;
        j.cameras[c].pixel_size_y /= r.scale;
    }
    j.options = baseOptions();
    j.options.save_strategy = 1;
    j.options.total_threads = r.threads;
    j.options.geom_workers_per_job = r.threads;
    j.options.raster_workers_per_job = r.threads;
    j.options.buffer_mode = r.bufferMode;
    j.options.render_mode = r.renderMode;
    if (r.bufferMode == 2) {
        // Several stripes per image.
        j.options.global_subpx_stripe_size_min = 16;
        j.options.global_subpx_stripe_size_override = 32;
    }
    return j;
}

using RasterFn = decltype(&pexalRaster);

// The image of one call, or an empty vector after a failure (error set).
std::vector<double> renderJob(const Scene& scene, const Job& j, std::string& error,
                              RasterFn raster = &pexalRaster) {
    std::vector<double> image(std::size_t{kCameras} * kFrames * j.height * j.width, -1.0);
    const OutputArrayDesc out{image.data(), kCameras, kFrames, 1, j.height, j.width};
    if (raster(&scene.mesh, 1, j.cameras, kCameras, &j.options, nullptr, &out) != 0) {
        error = lastError();
        return {};
    }
    return image;
}

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool readAll(int fd, void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Waits up to a minute for the child; its exit status, or -1 when it was
// killed or did not end (it is killed then).
int waitChild(pid_t pid) {
    for (int i = 0; i < 6000; ++i) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// The images of every request, each rendered by a call of a child process
// of its own; the child ends through exit(), so that the library's own
// shut-down at process exit runs too.
std::vector<std::vector<double>> freshImages(const Scene& scene, std::string& error) {
    std::vector<std::vector<double>> images;
    for (const Request& r : kRequests) {
        const Job j = makeJob(scene, r);
        const std::size_t count = std::size_t{kCameras} * kFrames * j.height * j.width;
        int fds[2];
        if (::pipe(fds) != 0) {
            error = "pipe";
            return {};
        }
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            std::string childError;
            const std::vector<double> image = renderJob(scene, j, childError);
            const bool ok =
                image.size() == count && writeAll(fds[1], image.data(), count * sizeof(double));
            ::close(fds[1]);
            std::exit(ok ? 0 : 1);
        }
        ::close(fds[1]);
        std::vector<double> image(count);
        const bool got = pid > 0 && readAll(fds[0], image.data(), count * sizeof(double));
        ::close(fds[0]);
        const int status = pid > 0 ? waitChild(pid) : -1;
        if (!got || status != 0) {
            error = std::string(r.name) + ": the child failed (exit status " +
                    std::to_string(status) + ")";
            return {};
        }
        images.push_back(std::move(image));
    }
    return images;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

class GroupReuse : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        scene_ = new Scene(kScenes[0]);
        // Calls before the references, so that the children are made from
        // a process that holds kept threads and memory.
        std::string error;
        for (const Request& r : kRequests) (void)renderJob(*scene_, makeJob(*scene_, r), error);
        fresh_ = new std::vector<std::vector<double>>(freshImages(*scene_, freshError_));
    }
    static void TearDownTestSuite() {
        delete fresh_;
        delete scene_;
        fresh_ = nullptr;
        scene_ = nullptr;
    }
    static Scene* scene_;
    static std::vector<std::vector<double>>* fresh_;
    static std::string freshError_;
};
Scene* GroupReuse::scene_ = nullptr;
std::vector<std::vector<double>>* GroupReuse::fresh_ = nullptr;
std::string GroupReuse::freshError_;

TEST_F(GroupReuse, CallsAfterOtherCallsGiveTheImagesOfFreshCalls) {
    ASSERT_EQ(fresh_->size(), std::size(kRequests)) << freshError_;
    // Forwards, then backwards: each request follows calls of other thread
    // counts, modes and sizes.
    const std::size_t n = std::size(kRequests);
    for (std::size_t k = 0; k < 2 * n; ++k) {
        const std::size_t i = k < n ? k : 2 * n - 1 - k;
        SCOPED_TRACE(kRequests[i].name);
        std::string error;
        const std::vector<double> image = renderJob(*scene_, makeJob(*scene_, kRequests[i]), error);
        ASSERT_FALSE(image.empty()) << error;
        EXPECT_TRUE(sameBits(image, (*fresh_)[i]));
    }
}

TEST_F(GroupReuse, HostThreadsCallingAtOnceGetTheImagesOfFreshCalls) {
    ASSERT_EQ(fresh_->size(), std::size(kRequests)) << freshError_;
    constexpr std::size_t kHostThreads = 4;
    constexpr std::size_t kRounds = 3;
    const std::size_t n = std::size(kRequests);
    // Each host thread runs every request, starting at its own.
    std::vector<std::vector<int>> mismatches(kHostThreads);
    std::vector<std::string> errors(kHostThreads);
    std::vector<std::thread> hosts;
    for (std::size_t t = 0; t < kHostThreads; ++t) {
        hosts.emplace_back([&, t] {
            for (std::size_t k = 0; k < kRounds * n; ++k) {
                const std::size_t i = (t * 3 + k) % n;
                std::string error;
                const std::vector<double> image =
                    renderJob(*scene_, makeJob(*scene_, kRequests[i]), error);
                if (image.empty()) {
                    errors[t] = std::string(kRequests[i].name) + ": " + error;
                    return;
                }
                if (!sameBits(image, (*fresh_)[i])) mismatches[t].push_back(static_cast<int>(i));
            }
        });
    }
    for (std::thread& h : hosts) h.join();
    for (std::size_t t = 0; t < kHostThreads; ++t) {
        EXPECT_EQ(errors[t], "") << "host thread " << t;
        EXPECT_TRUE(mismatches[t].empty()) << "host thread " << t << ": first request differing "
                                           << kRequests[mismatches[t][0]].name;
    }
}

// The threads of this process.
std::size_t threadCount() {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)e;
        ++n;
    }
    return n;
}

TEST_F(GroupReuse, UnloadingTheLibraryEndsTheThreadsItKept) {
    ASSERT_EQ(fresh_->size(), std::size(kRequests)) << freshError_;
    // A copy under another name is a library of its own, with its own kept
    // groups, that dlclose really unloads.
    const TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::filesystem::path copy = dir.path() / "libpexal-copy.so";
    std::filesystem::copy_file(PEXAL_LIBRARY_PATH, copy);
    void* lib = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto raster = reinterpret_cast<RasterFn>(dlsym(lib, "pexalRaster"));
    ASSERT_NE(raster, nullptr);

    // 8 threads over 2 cameras: two groups of 4 workers, 6 pool threads.
    const Request& r = kRequests[1];
    std::string error;
    const std::vector<double> image = renderJob(*scene_, makeJob(*scene_, r), error, raster);
    ASSERT_FALSE(image.empty()) << error;
    EXPECT_TRUE(sameBits(image, (*fresh_)[1]));
    const std::size_t loaded = threadCount();
    ASSERT_EQ(dlclose(lib), 0);
    // The copy's pool threads and its idle-trim thread are gone (the threads
    // this process's own library keeps can only have become fewer).
    EXPECT_GE(loaded, threadCount() + 7);
}

}  // namespace

#else
#include <gtest/gtest.h>

TEST(GroupReuse, NeedsFork) {
    GTEST_SKIP() << "the reference images of these tests come from children made by fork";
}
#endif
