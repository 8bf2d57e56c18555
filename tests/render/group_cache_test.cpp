/*
 * Checks what outlives a render call: a set of groups, each with a worker pool and a workspace,
 * that one lease hands back and the next takes up again. A case acquires a lease, may call
 * keepWorkingMemory, and ends the lease by scope or release; only then does it read
 * renderGroupCacheFigures for what was kept. The kept set and its idle time are shared by all
 * cases, so the fixture resets both around each one.
 */
#include "render/group_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/thread.h"
#include "platform/worker_pool.h"
#include "render/workspace.h"

namespace pexal {
namespace {

// Every case starts and ends with nothing kept.
class GroupCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip returns from SetUp at once, so neither the trim below nor the test body runs;
        // TearDown still does.
        if (!threadsJoinableAtUnload()) GTEST_SKIP() << "nothing is kept between calls here";
        trimRenderGroupCache();
    }
    void TearDown() override {
        // One case shortens the idle time to 20 ms; without this reset, later cases could lose
        // their kept set while still checking it.
        setRenderGroupCacheIdleMs(kIdleTrimMs);
        trimRenderGroupCache();
    }
};

TEST_F(GroupCacheTest, AGroupsThreadsAndMemoryAreKeptOnlyAfterASuccessfulCall) {
    WorkerPool* pool = nullptr;
    GroupWorkspace* workspace = nullptr;
    {
        RenderGroupLease lease;
        ASSERT_EQ(lease.acquire(1, 4), ErrorCode::Ok);
        ASSERT_EQ(lease.groups().size(), 1u);
        const RenderGroup g = lease.groups()[0];
        EXPECT_EQ(g.workerCount, 4);
        ASSERT_NE(g.workerPool, nullptr);
        ASSERT_NE(g.workspace, nullptr);
        // One thread fewer than the workers: 4 workers need a pool of 3.
        EXPECT_EQ(g.workerPool->threadCount(), 3u);
        ASSERT_NE(g.workspace->frameBlock.reserve(std::size_t{1} << 20), nullptr);
        // These pointers outlive the lease only to be compared with those of the next one; they
        // are not dereferenced again.
        pool = g.workerPool;
        workspace = g.workspace;
        lease.keepWorkingMemory();
    }
    GroupCacheFigures kept = renderGroupCacheFigures();
    EXPECT_TRUE(kept.kept);
    EXPECT_EQ(kept.threads, 3u);
    EXPECT_GE(kept.bytes, std::size_t{1} << 20);

    {
        // The next call gets the same pool and workspace, memory in place;
        // it fails, so the memory goes and the threads stay.
        RenderGroupLease lease;
        // Asking for fewer workers than before lowers workerCount to 2 but leaves the pool at its
        // 3 threads, as the figures after this block show.
        ASSERT_EQ(lease.acquire(1, 2), ErrorCode::Ok);
        const RenderGroup g = lease.groups()[0];
        EXPECT_EQ(g.workerPool, pool);
        EXPECT_EQ(g.workspace, workspace);
        EXPECT_EQ(g.workerCount, 2);
        EXPECT_GE(g.workspace->frameBlock.size(), std::size_t{1} << 20);
    }
    kept = renderGroupCacheFigures();
    EXPECT_TRUE(kept.kept);
    EXPECT_EQ(kept.threads, 3u);
    EXPECT_EQ(kept.bytes, 0u);

    {
        // A larger plan grows the kept set: more groups, more threads each.
        RenderGroupLease lease;
        ASSERT_EQ(lease.acquire(3, 5), ErrorCode::Ok);
        ASSERT_EQ(lease.groups().size(), 3u);
        for (const RenderGroup& g : lease.groups()) {
            EXPECT_GE(g.workerPool->threadCount(), 4u);
            EXPECT_EQ(g.workerCount, 5);
        }
        EXPECT_NE(lease.groups()[0].workspace, lease.groups()[1].workspace);
        lease.keepWorkingMemory();
    }
    // 3 groups of 5 - 1 = 4 threads: the pool kept with 3 threads was grown, not set beside a new
    // one.
    EXPECT_EQ(renderGroupCacheFigures().threads, 12u);

    trimRenderGroupCache();
    kept = renderGroupCacheFigures();
    EXPECT_FALSE(kept.kept);
    EXPECT_EQ(kept.threads, 0u);
}

TEST_F(GroupCacheTest, MemoryAboveTheBoundIsGivenBackWithTheCall) {
    {
        RenderGroupLease lease;
        ASSERT_EQ(lease.acquire(1, 2), ErrorCode::Ok);
        // This block alone passes the bound by 4096 bytes, so the memory goes even though
        // keepWorkingMemory is called.
        ASSERT_NE(lease.groups()[0].workspace->frameBlock.reserve(kMaxCachedBytes + 4096), nullptr);
        lease.keepWorkingMemory();
    }
    const GroupCacheFigures kept = renderGroupCacheFigures();
    EXPECT_TRUE(kept.kept);
    EXPECT_EQ(kept.bytes, 0u);
    EXPECT_EQ(kept.threads, 1u);
}

// The diagnostic maps of report mode 2 count towards the bound; past it they
// go first, and the rest of the working memory stays if it fits. Maps within
// it stay for the next call.
TEST_F(GroupCacheTest, DiagnosticMapsPastTheBoundGoFirst) {
    // Nine maps of 2048 x 2048 sub-pixels: 302 MB; of 128 x 128, 1.2 MB.
    for (const std::uint32_t side : {1024u, 64u}) {
        SCOPED_TRACE(side);
        {
            RenderGroupLease lease;
            ASSERT_EQ(lease.acquire(1, 2), ErrorCode::Ok);
            GroupWorkspace& ws = *lease.groups()[0].workspace;
            ASSERT_NE(ws.frameBlock.reserve(std::size_t{1} << 20), nullptr);
            FrameStats job;
            ASSERT_EQ(ws.diagMaps.acquire(job, DiagFlags{}, {side, side, 2, 16}, WorkerGroup{}),
                      ErrorCode::Ok);
            // The job hands its maps back to the workspace before the lease ends, which is how the
            // next lease can find them there.
            releaseDiagMaps(job);
            lease.keepWorkingMemory();
        }
        const GroupCacheFigures kept = renderGroupCacheFigures();
        EXPECT_TRUE(kept.kept);
        EXPECT_GE(kept.bytes, std::size_t{1} << 20);
        // Holds for both sizes: with side 1024 the maps are dropped and the 1 MiB frame block
        // stays, with side 64 both fit.
        EXPECT_LE(kept.bytes, kMaxCachedBytes);
        RenderGroupLease lease;
        ASSERT_EQ(lease.acquire(1, 2), ErrorCode::Ok);
        const GroupWorkspace& ws = *lease.groups()[0].workspace;
        EXPECT_GE(ws.frameBlock.size(), std::size_t{1} << 20);
        EXPECT_EQ(ws.diagMaps.bytesHeld() != 0, side == 64u);
    }
}

TEST_F(GroupCacheTest, CallsAtOnceNeverShareAGroupAndTheLargerSetIsKept) {
    RenderGroupLease a, b;
    ASSERT_EQ(a.acquire(1, 3), ErrorCode::Ok);
    ASSERT_EQ(b.acquire(2, 4), ErrorCode::Ok);
    for (const RenderGroup& g : b.groups()) {
        EXPECT_NE(g.workerPool, a.groups()[0].workerPool);
        EXPECT_NE(g.workspace, a.groups()[0].workspace);
    }
    // The larger set, 2 groups of 3 threads, goes back first. The later one of 2 threads neither
    // replaces it nor adds to it, so 6 remain, not 2 or 8.
    b.release();
    a.release();
    EXPECT_EQ(renderGroupCacheFigures().threads, 6u);
}

TEST_F(GroupCacheTest, AnIdleSetIsShutDown) {
    setRenderGroupCacheIdleMs(20);
    {
        RenderGroupLease lease;
        ASSERT_EQ(lease.acquire(1, 3), ErrorCode::Ok);
        lease.keepWorkingMemory();
    }
    // Polled: the trim runs on its own thread.
    for (int i = 0; i < 2000 && renderGroupCacheFigures().kept; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The polling gives up after at least 10 s (2000 waits of 5 ms), so a trim that never comes
    // fails here instead of hanging.
    EXPECT_FALSE(renderGroupCacheFigures().kept);

    // A set given back after the trim is kept again (a new trimmer runs).
    {
        RenderGroupLease lease;
        ASSERT_EQ(lease.acquire(1, 2), ErrorCode::Ok);
    }
    EXPECT_TRUE(renderGroupCacheFigures().kept);
    for (int i = 0; i < 2000 && renderGroupCacheFigures().kept; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(renderGroupCacheFigures().kept);
}

TEST_F(GroupCacheTest, ASetWithMoreThreadsOrGroupsThanTheBoundIsNotKept) {
    // Plus 2 because a group has one thread fewer than workers: with a bound of 8, 10 workers make
    // 9 threads, just past it.
    const std::uint32_t over = maxCachedThreads() + 2;
    ASSERT_LE(over, 65535u);
    struct Plan {
        std::uint32_t groups;
        std::uint16_t workers;
    };
    // The first plan passes the bound by threads in one group, the second by the number of groups.
    for (const Plan p : {Plan{1, static_cast<std::uint16_t>(over)}, Plan{over, 1}}) {
        {
            RenderGroupLease lease;
            ASSERT_EQ(lease.acquire(p.groups, p.workers), ErrorCode::Ok);
            EXPECT_EQ(lease.groups().size(), p.groups);
            lease.keepWorkingMemory();
        }
        EXPECT_FALSE(renderGroupCacheFigures().kept) << p.groups << " groups";
    }
}

}  // namespace
}  // namespace pexal
