/*
 * Runs the even, chunked, guided and stealing fan-outs, and the worker pool and task groups, on
 * real threads. Most fan-out tests take one path: build a pool, hand the routine a WorkerGroup,
 * let the body record its calls in atomics or under a mutex, then check the records once the
 * routine has returned. That return is what makes the later plain reads valid, as the bodies hold
 * references to locals of the test. The task group tests use flags and short sleeps to hold a
 * worker at a known point, so what is running and what is still queued is known when the next call
 * is made.
 */
#include "platform/parallel_for.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "platform/worker_pool.h"
#include "support/thread_stack.h"

namespace pexal {
namespace {

using namespace std::chrono_literals;

// Equality is defaulted so that whole vectors of ranges can be compared in one check. An index of
// ~0u marks a slot whose range was not called.
struct Range {
    std::uint32_t index, begin, end;
    bool operator==(const Range&) const = default;
};

// Runs body on its own thread; a body that does not finish within the limit
// (a deadlock) ends the test program with a failure instead of hanging it.
void runWithDeadline(const char* what, std::chrono::seconds limit, std::function<void()> body) {
    // The promise is fulfilled only after body returns, so the wait below ends early for a body
    // that finishes and times out for one that is stuck. An exception leaving body would end the
    // program, as it would leave the thread function.
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread t([&] {
        body();
        done.set_value();
    });
    if (finished.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "FATAL: %s did not finish within the time limit (deadlock)\n", what);
        std::fflush(stderr);
        // A stuck thread cannot be joined, and destroying a joinable std::thread calls
        // std::terminate. _Exit leaves at once without running destructors, hence the explicit
        // flush before it.
        std::_Exit(1);
    }
    // The promise is set shortly before the thread ends, and the thread uses this frame's locals
    // by reference, so they must stay alive until the join.
    t.join();
}

// Range i runs from count * i / n to count * (i + 1) / n, rounded down. For 10 items and 4 workers
// the bounds are 0, 2, 5, 7 and 10. For 3 items and 4 workers they are 0, 0, 1, 2 and 3, so index
// 0 gets no call. With at least one item the last range is not empty, which is why the caller can
// be expected to run it in each case.
TEST(ParallelForEven, RangesFollowTheIntegerSplitAndTheCallerTakesTheLast) {
    struct Case {
        std::uint32_t count, workers;
        std::vector<Range> ranges;  // non-empty ranges, by index
    };
    // In the first wide case 0x80000005 * 3 is 0x18000000F, which needs 33 bits; divided by 4 it
    // gives 0x60000003, the begin of range 3.
    const std::vector<Case> cases = {
        {10, 4, {{0, 0, 2}, {1, 2, 5}, {2, 5, 7}, {3, 7, 10}}},
        {3, 4, {{1, 0, 1}, {2, 1, 2}, {3, 2, 3}}},  // range 0 is empty
        {1, 3, {{2, 0, 1}}},
        {7, 1, {{0, 0, 7}}},
        {8, 2, {{0, 0, 4}, {1, 4, 8}}},
        {5, 0, {{0, 0, 5}}},  // a worker count of 0 acts as 1
        // count * n does not fit 32 bits: 64-bit products keep the ranges exact.
        {0x80000005u,
         4,
         {{0, 0, 0x20000001u},
          {1, 0x20000001u, 0x40000002u},
          {2, 0x40000002u, 0x60000003u},
          {3, 0x60000003u, 0x80000005u}}},
        {0xFFFFFFFFu,
         3,
         {{0, 0, 0x55555555u}, {1, 0x55555555u, 0xAAAAAAAAu}, {2, 0xAAAAAAAAu, 0xFFFFFFFFu}}},
    };
    WorkerPool pool(3);
    // The same ranges, and the same thread for the last one, are expected with a null pool.
    for (WorkerPool* p : {&pool, static_cast<WorkerPool*>(nullptr)}) {
        for (const Case& c : cases) {
            const std::uint32_t n = c.workers == 0 ? 1 : c.workers;
            // Each index has its own slot, so the calls write to different elements and need no
            // lock. Slots still at ~0u afterwards belong to empty ranges and are left out of got,
            // which therefore comes out in index order.
            std::vector<Range> seen(n, Range{~0u, 0, 0});
            std::vector<std::thread::id> ran(n);
            std::atomic<int> calls{0};
            const ErrorCode e =
                parallelForEven(WorkerGroup{p, c.workers}, c.count,
                                [&](std::uint32_t i, std::uint32_t b, std::uint32_t end) {
                                    seen[i] = {i, b, end};
                                    ran[i] = std::this_thread::get_id();
                                    calls.fetch_add(1);
                                });
            EXPECT_EQ(e, ErrorCode::Ok);
            std::vector<Range> got;
            for (const Range& r : seen)
                if (r.index != ~0u) got.push_back(r);
            EXPECT_EQ(got, c.ranges) << "count " << c.count << " workers " << c.workers;
            // A second call for the same index would overwrite its slot with equal values and go
            // unnoticed there; the call counter catches it.
            EXPECT_EQ(calls.load(), static_cast<int>(c.ranges.size()));
            EXPECT_EQ(ran[n - 1], std::this_thread::get_id()) << "the caller runs the last range";
        }
    }
}

// The counter is a plain int because the body must not run on any thread, even with four workers
// asked for.
TEST(ParallelForEven, CountZeroCallsNothing) {
    WorkerPool pool(2);
    int calls = 0;
    EXPECT_EQ(parallelForEven(WorkerGroup{&pool, 4}, 0,
                              [&](std::uint32_t, std::uint32_t, std::uint32_t) { ++calls; }),
              ErrorCode::Ok);
    EXPECT_EQ(calls, 0);
}

// Chunk boundaries are fixed by the chunk size alone, whichever worker claims them. With 1000
// items and chunks of 7, begins are multiples of 7 and the last chunk is 994 to 1000, one item
// short.
TEST(ParallelForChunked, EveryItemOnceWithChunksInOrderAndExclusiveWorkerIndices) {
    WorkerPool pool(5);
    struct Case {
        std::uint32_t workers, count, chunk;
    };
    for (const Case c : {Case{6, 1000, 7}, Case{6, 5, 100}, Case{3, 64, 1}, Case{1, 10, 3},
                         Case{4, 13, 0} /* chunk 0 acts as 1 */}) {
        const std::uint32_t n = c.workers, chunk = c.chunk == 0 ? 1 : c.chunk;
        // Atomics cannot be copied or moved, so the vectors get their final size at construction
        // and are not resized; the elements start at 0 and false.
        std::vector<std::atomic<int>> hits(c.count);
        std::vector<std::atomic<bool>> busy(n);
        std::atomic<bool> overlap{false}, badChunk{false}, callerOnly{true};
        const auto caller = std::this_thread::get_id();
        const ErrorCode e = parallelForChunked(
            WorkerGroup{&pool, n}, n, c.count, c.chunk,
            [&](std::uint32_t w, std::uint32_t b, std::uint32_t end) {
                // exchange returns the old value, so true means another call with the same worker
                // index has not finished yet. Callers may keep scratch data per index only if this
                // does not happen.
                if (busy[w].exchange(true)) overlap = true;
                if (b % chunk != 0 || end != std::min(b + chunk, c.count) || b >= end)
                    badChunk = true;
                // With one worker there is nothing to share out: the calling thread must run all
                // the chunks itself, as index 0.
                if (n == 1 && (w != 0 || std::this_thread::get_id() != caller)) callerOnly = false;
                for (std::uint32_t i = b; i < end; ++i) hits[i].fetch_add(1);
                // Yielding while the flag is still set gives another thread the chance to enter
                // with the same index and be noticed.
                std::this_thread::yield();
                busy[w] = false;
                return ErrorCode::Ok;
            });
        EXPECT_EQ(e, ErrorCode::Ok);
        // ASSERT stops at the first wrong item, so one lost chunk does not print a failure for
        // each of its items.
        for (std::uint32_t i = 0; i < c.count; ++i) ASSERT_EQ(hits[i].load(), 1) << i;
        EXPECT_FALSE(overlap.load());
        EXPECT_FALSE(badChunk.load());
        EXPECT_TRUE(callerOnly.load());
    }
    int calls = 0;
    // With no items the result is Ok and the body is not entered.
    EXPECT_EQ(parallelForChunked(WorkerGroup{&pool, 4}, 4, 0, 1,
                                 [&](std::uint32_t, std::uint32_t, std::uint32_t) {
                                     ++calls;
                                     return ErrorCode::Ok;
                                 }),
              ErrorCode::Ok);
    EXPECT_EQ(calls, 0);
}

// Chunk sizes here depend on how many items are left at the claim, so the bodies only record their
// ranges and the sizes are recomputed afterwards from each begin.
TEST(ParallelForGuided, ContiguousShrinkingChunksCoverEveryItemOnce) {
    WorkerPool pool(5);
    struct Case {
        std::uint32_t workers, count, maxChunk;
    };
    for (const Case c : {Case{6, 1000, 42}, Case{6, 5, 100}, Case{3, 64, 1}, Case{1, 10, 3},
                         Case{4, 13, 0} /* maxChunk 0 acts as 1 */, Case{15, 3844, 65}}) {
        const std::uint32_t n = c.workers, cap = std::max<std::uint32_t>(c.maxChunk, 1);
        std::vector<std::atomic<int>> hits(c.count);
        std::vector<std::atomic<bool>> busy(n);
        std::mutex m;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> chunks;
        std::atomic<bool> overlap{false};
        const ErrorCode e =
            parallelForGuided(WorkerGroup{&pool, n}, n, c.count, c.maxChunk,
                              [&](std::uint32_t w, std::uint32_t b, std::uint32_t end) {
                                  if (busy[w].exchange(true)) overlap = true;
                                  {
                                      // The lock covers just the shared vector; the item work
                                      // stays outside it so that the calls can overlap in time.
                                      std::lock_guard<std::mutex> lock(m);
                                      chunks.emplace_back(b, end);
                                  }
                                  for (std::uint32_t i = b; i < end; ++i) hits[i].fetch_add(1);
                                  std::this_thread::yield();
                                  busy[w] = false;
                                  return ErrorCode::Ok;
                              });
        EXPECT_EQ(e, ErrorCode::Ok);
        for (std::uint32_t i = 0; i < c.count; ++i) ASSERT_EQ(hits[i].load(), 1) << i;
        EXPECT_FALSE(overlap.load());
        // In claim order the chunks follow each other, never grow, never
        // exceed the cap, and each is ceil(left / (kGuidedShare n)) capped.
        std::sort(chunks.begin(), chunks.end());
        // Starting last at the cap lets the first chunk pass the same size check as the later
        // ones, each of which is held against the chunk before it.
        std::uint32_t expectBegin = 0, last = cap;
        for (const auto& [b, end] : chunks) {
            ASSERT_EQ(b, expectBegin);
            const std::uint32_t size = end - b;
            const std::uint32_t left = c.count - b;
            const std::uint64_t share = kGuidedShare * n;
            // Adding share - 1 rounds the division up, so the size stays at least 1 while items
            // are left. With one item left the sum is share, and share / share is 1.
            EXPECT_EQ(size, std::min<std::uint64_t>(cap, (left + share - 1) / share)) << b;
            EXPECT_LE(size, last);
            last = size;
            expectBegin = end;
        }
        EXPECT_EQ(expectBegin, c.count);
        // With a share of 2 or more, the rounded-up quotient is smaller than what is left until a
        // single item remains, so the last chunk holds exactly one item.
        EXPECT_EQ(chunks.back().second - chunks.back().first, 1u);
    }
}

// A cap of 1 makes each chunk one item, so b is the item number, and claims go up from 0. Any call
// with b above 5 was therefore claimed after item 5.
TEST(ParallelForGuided, FirstErrorStopsFurtherClaims) {
    WorkerPool pool(3);
    for (const std::uint32_t n : {1u, 4u}) {
        std::atomic<std::uint32_t> after{0};
        const ErrorCode e = parallelForGuided(WorkerGroup{&pool, n}, n, 1000, 1,
                                              [&](std::uint32_t, std::uint32_t b, std::uint32_t) {
                                                  // Item 5 fails without delay while later items hold
                                                  // their worker for 20 ms, so the stop should be
                                                  // visible well before those workers claim again.
                                                  // Four workers may thus add at most 8 to the
                                                  // counter.
                                                  if (b == 5) return ErrorCode::InvalidBits;
                                                  if (b > 5) {
                                                      after.fetch_add(1);
                                                      std::this_thread::sleep_for(20ms);
                                                  }
                                                  return ErrorCode::Ok;
                                              });
        EXPECT_EQ(e, ErrorCode::InvalidBits);
        // Each worker finishes the chunk it holds and claims at most one more.
        EXPECT_LE(after.load(), n == 1 ? 0u : 2 * n);
    }
}

// Every item once, in chunks of at most the cap, never two calls of one
// worker index at once; a worker's chunks run in increasing order within the
// runs it owns, so with one worker they follow each other from 0.
TEST(ParallelForStealing, EveryItemOnceInChunksOfAtMostTheCap) {
    // Five pool threads and the caller can run at most six calls at once, so the cases with 9, 15
    // and 20 workers also cover worker indices that must wait for a free thread.
    WorkerPool pool(5);
    struct Case {
        std::uint32_t workers, count, maxChunk;
    };
    for (const Case c : {Case{6, 1000, 3}, Case{6, 5, 100}, Case{3, 64, 1}, Case{1, 10, 3},
                         Case{4, 13, 0} /* maxChunk 0 acts as 1 */, Case{15, 3844, 4},
                         Case{9, 2, 1} /* fewer items than workers */,
                         Case{20, 1000, 2} /* more shares than the local table */}) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.count << " items");
        const std::uint32_t n = c.workers, cap = std::max<std::uint32_t>(c.maxChunk, 1);
        std::vector<std::atomic<int>> hits(c.count);
        std::vector<std::atomic<bool>> busy(n);
        std::mutex m;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> chunks;
        std::atomic<bool> overlap{false}, tooLarge{false};
        const ErrorCode e =
            parallelForStealing(WorkerGroup{&pool, n}, n, c.count, c.maxChunk,
                                [&](std::uint32_t w, std::uint32_t b, std::uint32_t end) {
                                    // The range check on w comes first because busy[w] would be
                                    // read out of bounds otherwise; a bad index is reported
                                    // through the overlap flag. The guard on clearing the flag
                                    // below exists for the same reason.
                                    if (w >= n || busy[w].exchange(true)) overlap = true;
                                    // Testing end <= b first matters: on a reversed range the
                                    // unsigned difference would wrap to a huge value.
                                    if (end <= b || end - b > cap) tooLarge = true;
                                    {
                                        std::lock_guard<std::mutex> lock(m);
                                        chunks.emplace_back(b, end);
                                    }
                                    for (std::uint32_t i = b; i < end; ++i) hits[i].fetch_add(1);
                                    std::this_thread::yield();
                                    if (w < n) busy[w] = false;
                                    return ErrorCode::Ok;
                                });
        EXPECT_EQ(e, ErrorCode::Ok);
        for (std::uint32_t i = 0; i < c.count; ++i) ASSERT_EQ(hits[i].load(), 1) << i;
        EXPECT_FALSE(overlap.load());
        EXPECT_FALSE(tooLarge.load());
        // With one worker the vector holds the chunks in call order, so it is compared unsorted
        // and must run from 0 to count without a gap. With several workers the order depends on
        // timing and is not checked.
        if (n == 1) {
            std::uint32_t expectBegin = 0;
            for (const auto& [b, end] : chunks) {
                EXPECT_EQ(b, expectBegin);
                expectBegin = end;
            }
            EXPECT_EQ(expectBegin, c.count);
        }
    }
}

// A worker held up in its first chunk keeps only that chunk: the others
// take the rest of its run over, and every item still runs once.
TEST(ParallelForStealing, AHeldUpWorkersRunIsTakenOver) {
    // 400 items over 4 workers give runs of 100, and item 0 opens the first run. Its worker sleeps
    // for 200 ms, ample time for the other three to finish their own runs and the remaining 99
    // items.
    WorkerPool pool(3);
    constexpr std::uint32_t kCount = 400;
    std::vector<std::atomic<int>> hits(kCount);
    std::atomic<std::uint32_t> byHeld{0};
    // The start value matches no worker index, so nothing is counted until item 0 has named the
    // worker to watch.
    std::atomic<std::uint32_t> heldWorker{UINT32_MAX};
    const ErrorCode e = parallelForStealing(WorkerGroup{&pool, 4}, 4, kCount, 1,
                                            [&](std::uint32_t w, std::uint32_t b, std::uint32_t) {
                                                hits[b].fetch_add(1);
                                                if (b == 0) {
                                                    heldWorker = w;
                                                    std::this_thread::sleep_for(200ms);
                                                }
                                                // This comes after the sleep, so item 0 itself
                                                // counts as one, plus whatever the worker still
                                                // finds once it wakes.
                                                if (w == heldWorker.load()) byHeld.fetch_add(1);
                                                return ErrorCode::Ok;
                                            });
    EXPECT_EQ(e, ErrorCode::Ok);
    for (std::uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(hits[i].load(), 1) << i;
    // Its own run held 100 items; a few may be left when it wakes.
    EXPECT_LT(byHeld.load(), 10u);
}

// Workers start in different parts of the item range, so an item number above 5 does not mean it
// was claimed after the failure. The failed flag is used to tell the calls apart instead.
TEST(ParallelForStealing, FirstErrorStopsFurtherClaims) {
    WorkerPool pool(3);
    for (const std::uint32_t n : {1u, 4u}) {
        std::mutex m;
        std::vector<std::uint32_t> begins;
        std::atomic<bool> failed{false};
        std::atomic<std::uint32_t> after{0};
        const ErrorCode e = parallelForStealing(WorkerGroup{&pool, n}, n, 1000, 1,
                                                [&](std::uint32_t, std::uint32_t b, std::uint32_t) {
                                                    // Read on entry, before anything else, so only calls
                                                    // that began after the failure are counted. The flag
                                                    // is raised inside the failing body, before the
                                                    // routine can see the error code, so a few such
                                                    // calls are legitimate.
                                                    if (failed.load()) after.fetch_add(1);
                                                    {
                                                        std::lock_guard<std::mutex> lock(m);
                                                        begins.push_back(b);
                                                    }
                                                    if (b == 5) {
                                                        failed = true;
                                                        return ErrorCode::InvalidBits;
                                                    }
                                                    // The delay keeps the other workers from running
                                                    // through their own items before item 5 fails. With
                                                    // runs of 250 items they need at least 250 ms each.
                                                    if (b > 5) std::this_thread::sleep_for(1ms);
                                                    return ErrorCode::Ok;
                                                });
        EXPECT_EQ(e, ErrorCode::InvalidBits);
        if (n == 1) {
            // One worker: items 0 to 5 in order, nothing after the failure.
            EXPECT_EQ(begins, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
        } else {
            // Each worker finishes the item it holds and claims at most one
            // more (a late read of the stop flag).
            EXPECT_LE(after.load(), 2 * n);
            // Had the error not stopped the claims, all 1000 items would be recorded here.
            EXPECT_LT(begins.size(), 1000u);
        }
    }
}

// Chunks of one item are claimed in increasing order, so here the highest recorded begin shows how
// far the claims went after the failure.
TEST(ParallelForChunked, FirstErrorStopsFurtherClaims) {
    WorkerPool pool(3);
    for (const std::uint32_t n : {1u, 4u}) {
        std::mutex m;
        std::vector<std::uint32_t> begins;
        const ErrorCode e = parallelForChunked(WorkerGroup{&pool, n}, n, 1000, 1,
                                               [&](std::uint32_t, std::uint32_t b, std::uint32_t) {
                                                   {
                                                       std::lock_guard<std::mutex> lock(m);
                                                       begins.push_back(b);
                                                   }
                                                   if (b == 5) return ErrorCode::InvalidBits;
                                                   // Holding later chunks for 20 ms gives the stop time
                                                   // to spread. With four workers the bound is 5 + 8 =
                                                   // 13: items 6 to 13 are two for each worker.
                                                   if (b > 5) std::this_thread::sleep_for(20ms);
                                                   return ErrorCode::Ok;
                                               });
        EXPECT_EQ(e, ErrorCode::InvalidBits);
        std::sort(begins.begin(), begins.end());
        if (n == 1) {
            // One worker: chunks 0 to 5 in order, nothing after the failure.
            EXPECT_EQ(begins, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
        } else {
            // Each worker finishes the chunk it holds and claims at most one
            // more (a late read of the stop flag): nothing past 5 + 2n.
            for (std::uint32_t b : begins) EXPECT_LE(b, 5 + 2 * n);
        }
    }
}

// Chunk 0 fails at once and chunk 1 only after 50 ms. If both were claimed, the second code
// arrives when an error is already stored and must be dropped; if chunk 1 was not claimed, the
// result is the same.
TEST(ParallelForChunked, ALaterErrorDoesNotReplaceTheFirst) {
    WorkerPool pool(1);
    const ErrorCode e = parallelForChunked(WorkerGroup{&pool, 2}, 2, 2, 1,
                                           [&](std::uint32_t, std::uint32_t b, std::uint32_t) {
                                               if (b == 0) return ErrorCode::InvalidBits;
                                               std::this_thread::sleep_for(50ms);
                                               return ErrorCode::InvalidMeshType;
                                           });
    EXPECT_EQ(e, ErrorCode::InvalidBits);
}

// Worker n - 1 fails after 5 ms while the others sit in 20 ms chunks. The routine may not return
// on that error until those calls have ended, because they still use the body and the counter on
// this stack frame. A count of 0 right after the return shows that it waited.
TEST(ParallelForChunked, CallerFailureStillAwaitsEveryTask) {
    WorkerPool pool(3);
    const std::uint32_t n = 4;
    std::atomic<int> running{0};
    const ErrorCode e = parallelForChunked(
        WorkerGroup{&pool, n}, n, 8, 1, [&](std::uint32_t w, std::uint32_t, std::uint32_t) {
            if (w == n - 1) {  // fails while the tasks are inside their chunks
                std::this_thread::sleep_for(5ms);
                return ErrorCode::OutOfMemory;
            }
            running.fetch_add(1);
            std::this_thread::sleep_for(20ms);
            running.fetch_sub(1);
            return ErrorCode::Ok;
        });
    EXPECT_EQ(e, ErrorCode::OutOfMemory);
    EXPECT_EQ(running.load(), 0) << "a task still ran after the routine returned";
}

// An exception that left a thread function would end the program, so the routines must catch it on
// whichever thread it occurs and turn it into a code: std::bad_alloc becomes OutOfMemory, and a
// thrown int becomes Unexpected.
TEST(ParallelFor, ExceptionsBecomeErrorCodes) {
    WorkerPool pool(2);
    EXPECT_EQ(parallelForChunked(WorkerGroup{&pool, 3}, 3, 30, 1,
                                 [](std::uint32_t, std::uint32_t b, std::uint32_t) -> ErrorCode {
                                     if (b == 3) throw std::bad_alloc();
                                     return ErrorCode::Ok;
                                 }),
              ErrorCode::OutOfMemory);
    EXPECT_EQ(parallelForEven(WorkerGroup{&pool, 3}, 30,
                              [](std::uint32_t i, std::uint32_t, std::uint32_t) {
                                  // This body returns nothing, so throwing is its only way to
                                  // report a failure. Index 0 is not the caller's range, as the
                                  // caller takes the last of the three.
                                  if (i == 0) throw 1;
                              }),
              ErrorCode::Unexpected);
}

// Fan-outs inside tasks inside tasks, with far more workers asked for than
// the pool has threads: an await that only blocked would deadlock here.
TEST(ParallelFor, NestedFanOutsDoNotDeadlock) {
    // The thread counts run from none, where the caller has to do all the work, to 7, still below
    // the 8 workers asked for at each level.
    for (std::uint32_t threads : {0u, 1u, 2u, 7u}) {
        runWithDeadline("nested fan-out", std::chrono::seconds(60), [threads] {
            WorkerPool pool(threads);
            const WorkerGroup g{&pool, 8};
            std::atomic<std::uint64_t> sum{0};
            for (int round = 0; round < 20; ++round) {
                const ErrorCode e =
                    parallelForEven(g, 8, [&](std::uint32_t, std::uint32_t b, std::uint32_t end) {
                        for (std::uint32_t outer = b; outer < end; ++outer) {
                            (void)parallelForEven(
                                g, 16, [&](std::uint32_t, std::uint32_t b2, std::uint32_t e2) {
                                    // The middle split gives each of 8 workers 2 of the 16 items,
                                    // so this innermost fan-out asks for 8 workers to share just 2
                                    // chunks.
                                    const ErrorCode inner = parallelForChunked(
                                        g, 8, e2 - b2, 1,
                                        [&](std::uint32_t, std::uint32_t x, std::uint32_t y) {
                                            sum.fetch_add(y - x);
                                            return ErrorCode::Ok;
                                        });
                                    EXPECT_EQ(inner, ErrorCode::Ok);
                                });
                        }
                    });
                EXPECT_EQ(e, ErrorCode::Ok);
            }
            // Each round adds 8 * 16 = 128 items, so 20 rounds must add up to 2560; a lost or
            // repeated chunk at any level changes the sum.
            EXPECT_EQ(sum.load(), 20u * 8u * 16u) << threads << " threads";
        });
    }
}

TEST(WorkerPool, TasksRunWithA16MiBStack) {
    WorkerPool pool(2);
    // Without running threads the tasks would run on the caller and no pool stack would be
    // measured.
    ASSERT_EQ(pool.threadCount(), 2u);
    std::atomic<std::size_t> smallest{~std::size_t{0}};
    std::atomic<int> onPool{0};
    const auto caller = std::this_thread::get_id();
    // Declared after the counters its tasks refer to, so it is destroyed before them.
    TaskGroup group(&pool);
    for (int i = 0; i < 8; ++i) {
        group.start([&] {
            // The pause keeps a single thread from draining the queue, so both pool threads are
            // likely to be measured.
            std::this_thread::sleep_for(5ms);
            if (std::this_thread::get_id() == caller) return;  // helped by the await
            const std::size_t size = test::currentThreadStackBytes();
            std::size_t cur = smallest.load();
            // Lock-free minimum: a failed exchange reloads cur, and the loop ends once the value
            // is stored or another task has stored one that is no larger.
            while (size < cur && !smallest.compare_exchange_weak(cur, size)) {
            }
            onPool.fetch_add(1);
        });
    }
    EXPECT_EQ(group.await(), ErrorCode::Ok);
    // If the await had run all the tasks itself, smallest would still hold its start value and the
    // size check below would pass without a measurement.
    ASSERT_GT(onPool.load(), 0);
    EXPECT_GE(smallest.load(), kThreadStackBytes);
}

// The flag is checked before the await, because an await could also run a task that had merely
// been queued. A pool without threads and a null pool must behave alike here.
TEST(WorkerPool, StartRunsInlineWithoutThreads) {
    WorkerPool pool;  // no thread
    TaskGroup group(&pool);
    bool ran = false;
    group.start([&] { ran = true; });
    EXPECT_TRUE(ran) << "the task must have run before start returned";
    EXPECT_EQ(group.await(), ErrorCode::Ok);
    TaskGroup inlineGroup(nullptr);
    ran = false;
    inlineGroup.start([&] { ran = true; });
    EXPECT_TRUE(ran);
}

// Each callable carries 64 * 8 = 512 bytes of its own, and the array it was copied from is gone
// when the loop iteration ends. A task that kept a reference would sum the wrong values.
TEST(WorkerPool, LargeCallablesAreCopiedToo) {
    WorkerPool pool(2);
    TaskGroup group(&pool);
    std::atomic<std::uint64_t> sum{0};
    for (int t = 0; t < 16; ++t) {
        std::array<std::uint64_t, 64> big{};  // larger than a task node holds inline
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = i + static_cast<std::uint64_t>(t);
        group.start([big, &sum] {
            std::uint64_t s = 0;
            for (std::uint64_t v : big) s += v;
            sum.fetch_add(s);
        });
    }
    EXPECT_EQ(group.await(), ErrorCode::Ok);
    std::uint64_t expected = 0;
    // The numbers 0 to 63 add up to 2016, and each of the 64 elements is raised by t, so task 1
    // contributes 2080. All 16 tasks together give 39936.
    for (int t = 0; t < 16; ++t) expected += 64 * 63 / 2 + 64 * static_cast<std::uint64_t>(t);
    EXPECT_EQ(sum.load(), expected);
}

// The first task leaves its loop only when it sees the cancellation, so it is certain to be
// running when cancel is called. Waiting for started matters: a task not yet begun would be
// skipped like the queued ones.
TEST(TaskGroup, CancelSkipsQueuedTasksAndWaitsForTheRunningOne) {
    WorkerPool pool(1);
    TaskGroup group(&pool);
    std::atomic<bool> started{false}, blockerDone{false};
    std::atomic<int> queuedRan{0};
    group.start([&] {
        started = true;
        while (!group.cancelled()) std::this_thread::sleep_for(1ms);
        // Still working for 10 ms after the flag is seen, the task would expose a cancel that sets
        // the flag and returns without waiting.
        std::this_thread::sleep_for(10ms);
        blockerDone = true;
    });
    while (!started) std::this_thread::sleep_for(1ms);
    // The only worker is busy: these stay queued.
    for (int i = 0; i < 10; ++i) group.start([&] { queuedRan.fetch_add(1); });
    group.cancel();
    EXPECT_TRUE(blockerDone.load()) << "cancel returned while a task still ran";
    EXPECT_EQ(queuedRan.load(), 0);
    EXPECT_TRUE(group.cancelled());
    // The cancelled state outlasts cancel itself and is cleared only here. At this point no task
    // of the group is running or waiting.
    group.reset();
    EXPECT_FALSE(group.cancelled());
    // A reset group runs tasks again.
    group.start([&] { queuedRan.fetch_add(1); });
    EXPECT_EQ(group.await(), ErrorCode::Ok);
    EXPECT_EQ(queuedRan.load(), 1);
}

// Cancellation reaches a group created inside a cancelled task, but work started there still runs
// in full: all 9 items are counted although the code is Canceled. The plain innerCode and
// innerSawCancel may be read afterwards because cancel waits for the task that writes them.
TEST(TaskGroup, AwaitInsideACancelledTaskReportsCanceledButRunsItsWork) {
    WorkerPool pool(2);
    TaskGroup outer(&pool);
    std::atomic<bool> started{false};
    std::atomic<int> items{0};
    ErrorCode innerCode = ErrorCode::Ok;
    bool innerSawCancel = false;
    outer.start([&] {
        started = true;
        while (!outer.cancelled()) std::this_thread::sleep_for(1ms);
        TaskGroup inner(&pool);
        innerSawCancel = inner.cancelled();  // sees the cancellation of its creator's group
        innerCode = parallelForEven(WorkerGroup{&pool, 3}, 9,
                                    [&](std::uint32_t, std::uint32_t b, std::uint32_t e) {
                                        items.fetch_add(static_cast<int>(e - b));
                                    });
    });
    while (!started) std::this_thread::sleep_for(1ms);
    outer.cancel();
    EXPECT_TRUE(innerSawCancel);
    EXPECT_EQ(innerCode, ErrorCode::Canceled);
    EXPECT_EQ(items.load(), 9);
}

// The closing brace of the inner block is the step under test. The flags are declared outside it
// because the running task writes them while the destructor waits. The one worker is busy for 20
// ms, so the second task is still queued and must be dropped.
TEST(TaskGroup, DestroyingABusyGroupCancelsAndWaits) {
    WorkerPool pool(1);
    std::atomic<bool> started{false}, done{false};
    std::atomic<int> queuedRan{0};
    {
        TaskGroup group(&pool);
        group.start([&] {
            started = true;
            std::this_thread::sleep_for(20ms);
            done = true;
        });
        while (!started) std::this_thread::sleep_for(1ms);
        group.start([&] { queuedRan.fetch_add(1); });
    }
    EXPECT_TRUE(done.load());
    EXPECT_EQ(queuedRan.load(), 0);
}

// Idle workers first spin, then sleep: a task started in either state is
// taken by a pool thread without any await to run it. The starting thread
// never awaits here, so a lost wake-up would leave the task queued forever.
TEST(WorkerPool, TasksStartedWhileWorkersSpinOrSleepReachAPoolThread) {
    WorkerPool pool(3);
    runWithDeadline("a task started on an idle pool", std::chrono::seconds(60), [&] {
        // Rounds 9, 19 and so on sleep first and then start 5 tasks on 3 workers; the others
        // follow closely on the round before, with 1 to 5 tasks.
        for (int round = 0; round < 60; ++round) {
            // Every tenth round the workers have long stopped spinning.
            if (round % 10 == 9) std::this_thread::sleep_for(100ms);
            TaskGroup group(&pool);
            std::atomic<int> ran{0};
            const int tasks = 1 + round % 5;  // more tasks than workers too
            for (int t = 0; t < tasks; ++t) group.start([&] { ran.fetch_add(1); });
            while (ran.load() != tasks) std::this_thread::yield();
            // A task may still be returning from its increment when the count is reached. As ran
            // is destroyed before the group, the await has to make sure that no task refers to it
            // any more.
            EXPECT_EQ(group.await(), ErrorCode::Ok);
        }
    });
}

// Tasks queued together reach the pool threads as single starts do (sleeping
// workers are woken for them), each index once, also past one batch of nodes;
// without threads they run in index order before startEach returns.
TEST(WorkerPool, StartEachRunsEveryIndexOnce) {
    WorkerPool pool(3);
    runWithDeadline("tasks queued together", std::chrono::seconds(60), [&] {
        int round = 0;
        for (const std::uint32_t count : {1u, 3u, 7u, 130u}) {
            for (int rep = 0; rep < 4; ++rep, ++round) {
                // round counts on across the four sizes, so rounds 2, 5, 8, 11 and 14 sleep first
                // and each size meets sleeping workers at least once.
                if (round % 3 == 2) std::this_thread::sleep_for(100ms);
                TaskGroup group(&pool);
                std::vector<std::atomic<int>> hits(count);
                std::atomic<std::uint32_t> ran{0};
                group.startEach(count, [&](std::uint32_t i) {
                    hits[i].fetch_add(1);
                    ran.fetch_add(1);
                });
                // Not awaited: the pool threads alone must get through them.
                while (ran.load() != count) std::this_thread::yield();
                EXPECT_EQ(group.await(), ErrorCode::Ok);
                for (std::uint32_t i = 0; i < count; ++i) ASSERT_EQ(hits[i].load(), 1) << i;
            }
        }
    });
    WorkerPool none;
    for (WorkerPool* p : {&none, static_cast<WorkerPool*>(nullptr)}) {
        TaskGroup group(p);
        // A plain vector is enough because all the calls happen on this thread. Its size is
        // checked before the await, which shows that startEach itself ran the 70 tasks.
        std::vector<std::uint32_t> order;
        group.startEach(70, [&](std::uint32_t i) { order.push_back(i); });
        ASSERT_EQ(order.size(), 70u);
        for (std::uint32_t i = 0; i < 70; ++i) EXPECT_EQ(order[i], i);
        EXPECT_EQ(group.await(), ErrorCode::Ok);
    }
}

// The only worker is held for 20 ms while five more tasks queue up behind it. Shutdown must end
// that worker without losing them, and the await then runs what is left on its own thread, for 1 +
// 5 = 6 in total.
TEST(WorkerPool, ShutdownLeavesQueuedTasksToTheAwait) {
    WorkerPool pool(1);
    TaskGroup group(&pool);
    std::atomic<int> ran{0};
    std::atomic<bool> started{false};
    group.start([&] {
        started = true;
        std::this_thread::sleep_for(20ms);
        ran.fetch_add(1);
    });
    while (!started) std::this_thread::sleep_for(1ms);
    for (int i = 0; i < 5; ++i) group.start([&] { ran.fetch_add(1); });
    // The body runs on a helper thread, so shutdown and await are called here from a different
    // thread than the one that started the tasks.
    runWithDeadline("shutdown with queued tasks", std::chrono::seconds(30), [&] {
        pool.shutdown();
        EXPECT_EQ(group.await(), ErrorCode::Ok);
    });
    EXPECT_EQ(ran.load(), 6);
    // After shutdown tasks run on the starting thread.
    group.start([&] { ran.fetch_add(1); });
    // Checked without another await: the task has to have run inside start. The group accepts it
    // without a reset, since it was awaited and not cancelled.
    EXPECT_EQ(ran.load(), 7);
}

}  // namespace
}  // namespace pexal
