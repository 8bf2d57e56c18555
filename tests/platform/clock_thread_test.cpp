#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// windows.h defines these as empty macros; the library uses them as names.
#undef far
#undef near
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstddef>
#include <fstream>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/worker_pool.h"
#include "support/thread_stack.h"

namespace pexal {
namespace {

TEST(Clock, IsMonotonic) {
    std::uint64_t prev = monotonicNs();
    for (int i = 0; i < 1000; ++i) {
        const std::uint64_t now = monotonicNs();
        ASSERT_GE(now, prev);
        prev = now;
    }
}

// The thread's processor time grows while it computes and hardly while it
// sleeps: a clock that counted wall time, or the whole process's time,
// would fail one of the two.
TEST(Clock, ThreadCpuTimeCountsWorkNotWaiting) {
    const std::uint64_t cpu0 = threadCpuNs();
    const std::uint64_t wall0 = monotonicNs();
    volatile std::uint64_t sink = 0;
    while (monotonicNs() - wall0 < 30000000) sink = sink + 1;  // 30 ms of work
    const std::uint64_t cpu1 = threadCpuNs();
    EXPECT_GT(cpu1 - cpu0, 1000000u);  // at least 1 ms even on a crowded machine
    EXPECT_LE(cpu1 - cpu0, monotonicNs() - wall0 + 20000000);  // the resolution's slack

    // Another thread busy meanwhile does not count for this one.
    std::atomic<bool> stop{false};
    Result<Thread> other = Thread::start([&] {
        volatile std::uint64_t s = 0;
        while (!stop.load()) s = s + 1;
    });
    ASSERT_TRUE(other.ok());
    const std::uint64_t cpu2 = threadCpuNs();
#ifdef _WIN32
    Sleep(50);
#else
    usleep(50000);
#endif
    const std::uint64_t slept = threadCpuNs() - cpu2;
    stop.store(true);
    other.value.join();
    EXPECT_LT(slept, 20000000u);
}

std::size_t currentStackSize() {
    return test::currentThreadStackBytes();
}

TEST(Thread, RunsWithA16MiBStackAndJoins) {
    std::size_t seen = 0;
    Result<Thread> t = Thread::start([&] { seen = currentStackSize(); });
    ASSERT_TRUE(t.ok());
    EXPECT_TRUE(t.value.joinable());
    t.value.join();
    EXPECT_FALSE(t.value.joinable());
    EXPECT_GE(seen, kThreadStackBytes);
    t.value.join();  // a second join does nothing
}

TEST(Thread, DestructorJoinsAStartedThread) {
    int done = 0;
    {
        Result<Thread> t = Thread::start([&] { done = 1; });
        ASSERT_TRUE(t.ok());
    }
    EXPECT_EQ(done, 1);
}

// With too little address space left for a 16 MiB stack the thread cannot
// start: the error is "Unexpected", and a pool that got no thread still runs
// every task (on the thread that starts it).
TEST(Thread, StartFailureIsReportedAndThePoolRunsTasksInline) {
#if defined(_WIN32)
    // Reserve the free address space in ever smaller blocks down to 1 MiB:
    // then no 16 MiB stack fits, while the heap still has room.
    std::vector<void*> held;
    for (std::size_t size = std::size_t{1} << 30; size >= (std::size_t{1} << 20);) {
        void* p = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
        if (p != nullptr) {
            held.push_back(p);
        } else {
            size /= 2;
        }
    }
    Result<Thread> t = Thread::start([] {});
    WorkerPool pool;
    const ErrorCode poolStart = pool.start(2);
    const std::uint32_t poolThreads = pool.threadCount();
    TaskGroup group(&pool);
    int ran = 0;
    for (int i = 0; i < 3; ++i) group.start([&] { ++ran; });
    const ErrorCode awaited = group.await();
    for (void* p : held) VirtualFree(p, 0, MEM_RELEASE);
    EXPECT_EQ(t.code, ErrorCode::Unexpected);
    EXPECT_EQ(poolStart, ErrorCode::Unexpected);
    EXPECT_EQ(poolThreads, 0u);
    EXPECT_EQ(ran, 3);
    EXPECT_EQ(awaited, ErrorCode::Ok);
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers map memory of their own";
#else
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Stacks of threads that ended earlier are cached by the C library
        // and reused without a new mapping: hold them with live threads first.
        std::atomic<bool> release{false};
        std::vector<Thread> holders;
        for (int i = 0; i < 4; ++i) {
            Result<Thread> h = Thread::start([&] {
                while (!release.load()) ::usleep(1000);
            });
            if (!h.ok()) ::_exit(89);
            holders.push_back(std::move(h.value));
        }
        std::size_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t limit =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
            (rlim_t{4} << 20);
        rlimit lim{limit, limit};
        if (::setrlimit(RLIMIT_AS, &lim) != 0) ::_exit(90);
        Result<Thread> t = Thread::start([] {});
        if (t.code != ErrorCode::Unexpected) ::_exit(91);
        WorkerPool pool;
        if (pool.start(2) != ErrorCode::Unexpected || pool.threadCount() != 0) ::_exit(92);
        TaskGroup group(&pool);
        int ran = 0;
        for (int i = 0; i < 3; ++i) group.start([&] { ++ran; });
        if (ran != 3 || group.await() != ErrorCode::Ok) ::_exit(93);
        release = true;
        for (Thread& h : holders) h.join();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

}  // namespace
}  // namespace pexal
