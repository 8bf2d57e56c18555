#include <gtest/gtest.h>

#include <pthread.h>

#include <cstddef>

#include "platform/clock.h"
#include "platform/thread.h"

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

std::size_t currentStackSize() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    std::size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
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

}  // namespace
}  // namespace pexal
