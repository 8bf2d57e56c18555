// Hosts of unusual shape that write through the C interface: the first
// process of a container that starts a container of its own while a writer
// of the first one is in the middle of a file, a host whose main thread has
// ended, and a user who may search the directories it reads and writes but
// not list them. Every call succeeds, and no live writer's temporary file is
// removed.
#ifdef __linux__
#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camerafiles/example_camera.h"
#include "e2e/c_errors.h"
#include "e2e/host_scene.h"
#include "pexal/pexal.h"
#include "support/temp_dir.h"
#ifdef __linux__
#include "support/child_exit.h"
#endif

namespace {

namespace fs = std::filesystem;
using pexal::test::TempDir;
#ifdef __linux__
using pexal::test::exitCode;
#endif
using pexal_test::exampleCameraDesc;
using pexal_test::HostScene;

#ifdef __linux__

// The library's temporary files in dir: hidden names of its form.
std::vector<std::string> temporaries(const fs::path& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.rfind(".pexal-", 0) == 0 && name.size() > 11 &&
                name.compare(name.size() - 4, 4, ".tmp") == 0)
                names.push_back(name);
        }
        ::closedir(d);
    }
    return names;
}

// Makes every later open of an unnamed temporary file (O_TMPFILE) in this
// process and its children fail as on a file system that has none (a FUSE
// passthrough, NFS, older kernels): the library then writes through named
// temporaries, the files a sweep judges.
bool refuseUnnamedTemporaries() {
#if defined(__x86_64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_I386;
#else
    return false;
#endif
    constexpr std::uint32_t kTmpFileBit = O_TMPFILE & ~O_DIRECTORY;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        // The flags, openat's third argument (its low half on little-endian).
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 2 * sizeof(__u64)),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kTmpFileBit, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) return false;
    const int probe = ::open(".", O_TMPFILE | O_RDWR, 0600);
    if (probe >= 0) ::close(probe);
    return probe < 0 && errno == EOPNOTSUPP;
}

// A scene whose every frame is a text table of 500 x 400 values: the
// writer's temporary file stays long enough to be caught.
struct SlowFrames {
    HostScene s;
    std::string dir;
    explicit SlowFrames(const std::string& outputDir, std::uint32_t frames) : dir(outputDir) {
        s.useFunction(3, 5);
        s.useReceding(frames);
        s.camera.pixels_x = 500;
        s.camera.pixels_y = 400;
        s.options.save_strategy = 0;
        s.options.image_format = 0;
        s.options.async_save = 0;
        s.outputDir = dir.c_str();
    }
    bool render() const { return s.call(pexalRaster) == 0; }
};

// Stops writer while one of its temporary files is in dir; false when the
// writer ended first.
bool stopWhileWriting(pid_t writer, const fs::path& dir, std::string& temporary) {
    for (int i = 0; i < 200000; ++i) {
        int status = 0;
        if (::waitpid(writer, &status, WNOHANG) == writer) return false;
        if (temporaries(dir).empty()) {
            ::usleep(50);
            continue;
        }
        if (::kill(writer, SIGSTOP) != 0 || ::waitpid(writer, &status, WUNTRACED) != writer ||
            !WIFSTOPPED(status))
            return false;
        const std::vector<std::string> held = temporaries(dir);
        if (held.size() == 1) {
            temporary = held[0];
            return true;
        }
        ::kill(writer, SIGCONT);  // between two files: try the next one
    }
    return false;
}

struct ContainerArgs {
    const char* dir;
};

// The second container's first process: process id 1 like its parent.
int containerMain(void* arg) {
    const auto* a = static_cast<const ContainerArgs*>(arg);
    if (::getpid() != 1) return 40;
    const CameraDesc cam = exampleCameraDesc();
    return pexalSaveCamera(a->dir, "container.csv", 0, &cam) == 0 ? 0 : 41;
}

// The first process of a process-id namespace, whose writer W (process 2
// there) is stopped in the middle of a frame: a child it starts in a
// process-id namespace of its own is process 1 too, with the parent's memory,
// and writes into the same directory.
int firstContainer(const std::string& dir) {
    if (::getpid() != 1) return 70;
    const CameraDesc cam = exampleCameraDesc();
    // The host has written once: whatever the library keeps of its identity
    // is in the child's memory too.
    if (pexalSaveCamera(dir.c_str(), "first.csv", 0, &cam) != 0) return 71;
    const pid_t writer = ::fork();
    if (writer < 0) return 72;
    if (writer == 0) ::_exit(SlowFrames(dir, 12).render() ? 0 : 1);
    std::string held;
    if (!stopWhileWriting(writer, dir, held)) {
        ::kill(writer, SIGKILL);
        exitCode(writer);
        return 77;
    }
    // clone, not fork: no fork handler runs, as with any host that makes its
    // container itself.
    constexpr std::size_t kStack = 8u << 20;
    void* stack =
        ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) return 73;
    ContainerArgs args{dir.c_str()};
    const pid_t container =
        ::clone(containerMain, static_cast<char*>(stack) + kStack, CLONE_NEWPID | SIGCHLD, &args);
    const int containerCode = container < 0 ? 74 : exitCode(container);
    const std::vector<std::string> after = temporaries(dir);
    ::kill(writer, SIGCONT);
    const int writerCode = exitCode(writer);
    if (containerCode != 0) return containerCode;
    if (after.size() != 1 || after[0] != held) return 30;  // the live writer's file was removed
    if (writerCode != 0) return 31;
    return 0;
}

TEST(UnusualHosts, ContainerStartedByAContainersFirstProcessKeepsItsWritersFiles) {
    TempDir tmp("pexal-pidns");
    ASSERT_TRUE(tmp.ok());
    const std::string dir = tmp.str();
    const pid_t outer = ::fork();
    ASSERT_GE(outer, 0);
    if (outer == 0) {
        if (!refuseUnnamedTemporaries()) ::_exit(78);
        // A user namespace gives the rights for process-id namespaces.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) ::_exit(77);
        const pid_t init = ::fork();
        if (init < 0) ::_exit(75);
        if (init == 0) ::_exit(firstContainer(dir));
        ::_exit(exitCode(init));
    }
    const int code = exitCode(outer);
    if (code == 78) GTEST_SKIP() << "cannot refuse unnamed temporary files here";
    if (code == 77) GTEST_SKIP() << "no process-id namespaces here, or the writer was not caught";
    ASSERT_NE(code, 30) << "the second container's sweep removed a live writer's temporary";
    ASSERT_EQ(code, 0);
    EXPECT_TRUE(temporaries(tmp.path()).empty());
    for (const char* name : {"first.csv", "container.csv", "cam0_frame11_field0.csv"})
        EXPECT_TRUE(tmp.exists(name)) << name;
}

struct MainThreadless {
    std::string dir;
    int code = -1;
};

void* renderAndExit(void* arg) {
    const auto* host = static_cast<const MainThreadless*>(arg);
    std::int32_t failures = 0;
    for (int call = 0; call < 10; ++call) {
        if (!SlowFrames(host->dir + "/call" + std::to_string(call), 1).render()) ++failures;
    }
    ::_exit(failures);
}

// A host that leaves all work to other threads and ends its main thread:
// the process's own descriptor entries under /proc no longer resolve, those
// of the thread that writes do.
TEST(UnusualHosts, HostWhoseMainThreadHasEndedWritesItsFrames) {
    TempDir tmp("pexal-mainless");
    ASSERT_TRUE(tmp.ok());
    const int probe = ::open(tmp.str().c_str(), O_TMPFILE | O_RDWR, 0600);
    if (probe < 0) GTEST_SKIP() << "no unnamed temporary files here";
    ::close(probe);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        static MainThreadless host;
        host.dir = tmp.str();
        pthread_t worker;
        if (::pthread_create(&worker, nullptr, renderAndExit, &host) != 0) ::_exit(90);
        // The main thread ends alone, as with pthread_exit (which would
        // unwind through the test framework's frames here).
        ::syscall(SYS_exit, 0);
    }
    EXPECT_EQ(exitCode(child), 0) << "calls that failed (90: no thread)";
    for (int call = 0; call < 10; ++call) {
        const fs::path out = tmp.path() / ("call" + std::to_string(call));
        SCOPED_TRACE(out.string());
        EXPECT_TRUE(fs::exists(out / "cam0_frame0_field0.csv"));
        EXPECT_TRUE(temporaries(out).empty());
    }
}

// Directories their user may search (and write) but not list: a home
// directory of mode 0711 to load from, a drop box of mode 0333 to save into.
TEST(UnusualHosts, DirectoriesThatCannotBeListedNeedNoListing) {
    TempDir tmp("pexal-search");
    ASSERT_TRUE(tmp.ok());
    const CameraDesc cam = exampleCameraDesc();
    const fs::path from = tmp.path() / "home";
    const fs::path into = tmp.path() / "drop";
    fs::create_directories(from / "sub");
    fs::create_directories(into);
    ASSERT_EQ(pexalSaveCamera(from.c_str(), "cam.csv", 0, &cam), 0);
    ASSERT_EQ(pexalSaveCamera(from.c_str(), "sub/cam.csv", 0, &cam), 0);
    ASSERT_EQ(pexalSaveStereoPair(from.c_str(), "stereo.csv", &cam, &cam), 0);
    // Root is the owner of nothing here: the child runs as nobody, to whom
    // the other users' bits apply; another user takes the owner's bits.
    const bool root = ::geteuid() == 0;
    for (const fs::path& d : {from, from / "sub"})
        ASSERT_EQ(::chmod(d.c_str(), root ? 0711 : 0100), 0);
    ASSERT_EQ(::chmod(into.c_str(), root ? 0333 : 0300), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(77);
        if (DIR* d = ::opendir(from.c_str())) {  // permissions are not enforced
            ::closedir(d);
            ::_exit(77);
        }
        CameraDesc got{};
        CameraDesc second{};
        if (pexalLoadCamera(from.c_str(), "cam.csv", &got) != 0) ::_exit(10);
        if (pexalLoadCamera(from.c_str(), "sub/cam.csv", &got) != 0) ::_exit(11);
        if (pexalLoadStereoPair(from.c_str(), "stereo.csv", &got, &second) != 0) ::_exit(12);
        if (pexalSaveCamera(into.c_str(), "cam.csv", 0, &got) != 0) ::_exit(13);
        if (pexalSaveCamera(into.c_str(), "cam.csv", 0, &got) != 0) ::_exit(14);  // replaces it
        if (!SlowFrames(into.string(), 1).render()) ::_exit(15);
        ::_exit(0);
    }
    const int code = exitCode(child);
    for (const fs::path& d : {from, from / "sub", into}) ::chmod(d.c_str(), 0755);
    if (code == 77) GTEST_SKIP() << "permissions are not enforced for this user";
    EXPECT_EQ(code, 0) << "10-12: a load, 13-15: a save failed";
    EXPECT_EQ(tmp.read("drop/cam.csv"), tmp.read("home/cam.csv"));
    EXPECT_TRUE(tmp.exists("drop/cam0_frame0_field0.csv"));
    EXPECT_TRUE(temporaries(into).empty());
}

#else

TEST(UnusualHosts, LinuxOnly) {
    GTEST_SKIP() << "process-id namespaces, /proc and POSIX permissions are Linux facilities";
}

#endif

}  // namespace
