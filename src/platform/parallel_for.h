// The fan-out routines of a job: equal ranges (parallelForEven), chunks
// claimed from a shared cursor with first-error stop (parallelForChunked,
// parallelForGuided), and contiguous shares per worker whose rest the
// others take over when theirs run out (parallelForStealing). All start
// their tasks in a fresh TaskGroup of the render group's pool, let the
// calling thread take the last share and await the group before returning,
// so a range function may use anything that lives in the caller's frame.
// They are templates: no std::function and no
// allocation per call beyond the pool's recycled task nodes (and, for
// parallelForStealing over more than 16 workers, its table of shares).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "core/error.h"
#include "core/first_error.h"
#include "platform/worker_pool.h"

namespace pexal {

// A render group's pool and the number of workers a fan-out may use. A null
// pool runs every share on the calling thread (same ranges, same indices).
struct WorkerGroup {
    WorkerPool* pool = nullptr;
    std::uint32_t workerCount = 1;
};

// Bound i of the even split of count items over n ranges: count * i / n with
// the product in 64 bits, so count * n >= 2^32 cannot wrap. Where the 32-bit
// product does not overflow the bounds are the same.
constexpr std::uint32_t evenRangeBound(std::uint32_t count, std::uint32_t i,
                                       std::uint32_t n) noexcept {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(count) * i / n);
}

namespace detail {
template <class Fn>
ErrorCode callRangeGuarded(Fn& fn, std::uint32_t index, std::uint32_t begin,
                           std::uint32_t end) noexcept {
    try {
        if constexpr (std::is_void_v<decltype(fn(index, begin, end))>) {
            fn(index, begin, end);
            return ErrorCode::Ok;
        } else {
            return fn(index, begin, end);
        }
    } catch (const std::bad_alloc&) {
        return ErrorCode::OutOfMemory;
    } catch (...) {
        return ErrorCode::Unexpected;
    }
}
}  // namespace detail

// Runs fn(rangeIndex, first, end) over the n = max(group.workerCount, 1)
// ranges [count*i/n, count*(i+1)/n); empty ranges are not called. Range i < n-1
// runs as a pool task, range n - 1 on the calling thread. Every item of
// [0, count) goes to exactly one call; at most one thread runs a given index.
// Returns Ok, or "Canceled" when the calling thread is a task of a cancelled
// group (every range has still run), or the error of a range function that
// ended by an exception. Callers whose ranges can fail keep their own
// FirstErrorSlot.
template <class F>
ErrorCode parallelForEven(const WorkerGroup& group, std::uint32_t count, F&& fn) {
    if (count == 0) return ErrorCode::Ok;
    const std::uint32_t n = std::max<std::uint32_t>(group.workerCount, 1);
    if (n == 1) return detail::callRangeGuarded(fn, 0, 0, count);

    FirstErrorSlot thrown;  // a range function that ended by an exception
    auto runRange = [&fn, &thrown, count, n](std::uint32_t i) noexcept {
        const std::uint32_t begin = evenRangeBound(count, i, n);
        const std::uint32_t end = evenRangeBound(count, i + 1, n);
        if (begin != end) thrown.store(detail::callRangeGuarded(fn, i, begin, end));
    };
    TaskGroup tasks(group.pool);
    if (count >= n) {
        // No range is empty: the n - 1 tasks are queued in one go.
        tasks.startEach(n - 1, [&runRange](std::uint32_t i) { runRange(i); });
    } else {
        for (std::uint32_t i = 0; i + 1 < n; ++i) {
            // An empty range would start a task that does nothing.
            if (evenRangeBound(count, i, n) == evenRangeBound(count, i + 1, n)) continue;
            tasks.start([&runRange, i] { runRange(i); });
        }
    }
    runRange(n - 1);
    const ErrorCode awaited = tasks.await();
    if (awaited != ErrorCode::Ok) {
        tasks.cancel();
        return awaited;
    }
    return thrown.load();
}

namespace detail {
// The claim loops of the chunked fan-outs: claim(worker, begin, end) takes
// the worker's next chunk (false when none is left), fn runs it. The
// first non-Ok result is kept and stops further claims; every worker
// finishes the chunk it holds. Workers 0 .. taskCount-1 are pool tasks,
// worker n - 1 is the calling thread.
template <class Claim, class F>
ErrorCode runClaimLoops(const WorkerGroup& group, std::uint32_t n, std::uint32_t taskCount,
                        Claim& claim, F& fn) {
    std::atomic<std::uint8_t> stop{0};
    FirstErrorSlot slot;
    auto claimLoop = [&fn, &claim, &stop, &slot](std::uint32_t worker) noexcept {
        std::uint32_t begin = 0, end = 0;
        while (stop.load(std::memory_order_acquire) == 0 && claim(worker, begin, end)) {
            const ErrorCode code = callRangeGuarded(fn, worker, begin, end);
            if (code != ErrorCode::Ok) {
                slot.store(code);  // kept only when it is the first
                stop.store(1, std::memory_order_release);
                break;
            }
        }
    };
    TaskGroup tasks(group.pool);
    tasks.startEach(taskCount, [&claimLoop](std::uint32_t i) { claimLoop(i); });
    claimLoop(n - 1);
    const ErrorCode awaited = tasks.await();
    if (awaited != ErrorCode::Ok) {
        tasks.cancel();
        return awaited;
    }
    return slot.load();
}
}  // namespace detail

// Runs fn(workerIndex, first, end) -> ErrorCode over [0, count) in chunks of
// max(chunkSize, 1) items that n = max(workers, 1) workers claim in
// increasing order from a shared cursor (one atomic fetch-add per claim).
// Workers 0 .. n-2 are pool tasks, worker n - 1 is the calling thread; at
// most one thread runs a given worker index. The first non-Ok result is kept
// and stops further claims: every worker finishes the chunk it holds and
// claims no more, unclaimed chunks are never passed. Returns after every task
// has finished: Ok, the first error, or the await's error ("Canceled").
// The cursor is 64 bits wide, so count + n * chunk may exceed 2^32.
template <class F>
ErrorCode parallelForChunked(const WorkerGroup& group, std::uint32_t workers, std::uint32_t count,
                             std::uint32_t chunkSize, F&& fn) {
    if (count == 0) return ErrorCode::Ok;
    const std::uint32_t n = std::max<std::uint32_t>(workers, 1);
    const std::uint32_t chunk = std::max<std::uint32_t>(chunkSize, 1);

    std::atomic<std::uint64_t> cursor{0};
    auto claim = [&cursor, count, chunk](std::uint32_t, std::uint32_t& begin,
                                         std::uint32_t& end) noexcept {
        const std::uint64_t b = cursor.fetch_add(chunk, std::memory_order_relaxed);
        if (b >= count) return false;
        begin = static_cast<std::uint32_t>(b);
        end = static_cast<std::uint32_t>(std::min<std::uint64_t>(b + chunk, count));
        return true;
    };
    // A task that could never claim a chunk is not started.
    const std::uint64_t chunks = (static_cast<std::uint64_t>(count) + chunk - 1) / chunk;
    const auto taskCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(n - 1, chunks - 1));
    return detail::runClaimLoops(group, n, taskCount, claim, fn);
}

// Guided claims take this fraction (1 / (kGuidedShare x workers)) of the
// items left.
inline constexpr std::uint64_t kGuidedShare = 16;

// As parallelForChunked, but the chunks shrink as the work runs out: each
// claim takes ceil(remaining / (kGuidedShare n)) items, at most
// max(maxChunk, 1) and at least one, in increasing order from a shared cursor
// (a compare-and-swap per claim). The last chunks are single items, so the
// workers finish within about one item of each other even when items differ
// in cost, and a worker that starts late or is descheduled holds back only a
// small chunk. Chunks are contiguous and cover [0, count) once.
template <class F>
ErrorCode parallelForGuided(const WorkerGroup& group, std::uint32_t workers, std::uint32_t count,
                            std::uint32_t maxChunk, F&& fn) {
    if (count == 0) return ErrorCode::Ok;
    const std::uint32_t n = std::max<std::uint32_t>(workers, 1);
    const std::uint64_t cap = std::max<std::uint32_t>(maxChunk, 1);
    const std::uint64_t share = kGuidedShare * n;

    std::atomic<std::uint32_t> cursor{0};
    auto claim = [&cursor, count, cap, share](std::uint32_t, std::uint32_t& begin,
                                              std::uint32_t& end) noexcept {
        std::uint32_t b = cursor.load(std::memory_order_relaxed);
        for (;;) {
            if (b >= count) return false;
            const std::uint64_t left = count - b;
            const std::uint64_t size = std::min(cap, (left + share - 1) / share);
            const auto e = static_cast<std::uint32_t>(b + size);  // <= count
            if (cursor.compare_exchange_weak(b, e, std::memory_order_relaxed)) {
                begin = b;
                end = e;
                return true;
            }
        }
    };
    const std::uint32_t taskCount = std::min(n - 1, count - 1);
    return detail::runClaimLoops(group, n, taskCount, claim, fn);
}

namespace detail {
// A worker's range of items [begin, end), packed begin | end << 32 so that
// its owner and a thief change it with one compare-and-swap; each on a cache
// line of its own.
struct alignas(64) StealRange {
    std::atomic<std::uint64_t> packed{0};
};
constexpr std::uint64_t packRange(std::uint32_t begin, std::uint32_t end) noexcept {
    return begin | (std::uint64_t{end} << 32);
}
constexpr std::uint32_t rangeBegin(std::uint64_t r) noexcept {
    return static_cast<std::uint32_t>(r);
}
constexpr std::uint32_t rangeEnd(std::uint64_t r) noexcept {
    return static_cast<std::uint32_t>(r >> 32);
}
}  // namespace detail

// As parallelForChunked, but each of the n = max(workers, 1) workers starts
// with its own contiguous share of [0, count) (the even split) and takes
// chunks of at most max(maxChunk, 1) items off its front, in increasing
// order: a worker walks neighbouring items, whose data it shares, while they
// last. A worker whose share is used up takes the back half of the largest
// share left (rounded up) as its own, so a slow or late worker holds back
// at most the chunk it runs. Every item goes to exactly one call; the first
// non-Ok result stops further claims. "OutOfMemory" when the n shares cannot
// be had (more than 16 workers; then no item has run).
template <class F>
ErrorCode parallelForStealing(const WorkerGroup& group, std::uint32_t workers, std::uint32_t count,
                              std::uint32_t maxChunk, F&& fn) {
    if (count == 0) return ErrorCode::Ok;
    const std::uint32_t n = std::max<std::uint32_t>(workers, 1);
    const std::uint32_t cap = std::max<std::uint32_t>(maxChunk, 1);
    // Up to kLocal shares live on this frame; more come from the heap.
    constexpr std::uint32_t kLocal = 16;
    detail::StealRange local[kLocal];
    std::unique_ptr<detail::StealRange[]> heap;
    if (n > kLocal) {
        heap.reset(new (std::nothrow) detail::StealRange[n]);
        if (!heap) return ErrorCode::OutOfMemory;
    }
    detail::StealRange* s = heap ? heap.get() : local;
    for (std::uint32_t i = 0; i < n; ++i) {
        s[i].packed.store(
            detail::packRange(evenRangeBound(count, i, n), evenRangeBound(count, i + 1, n)),
            std::memory_order_relaxed);
    }
    auto claim = [s, n, cap](std::uint32_t worker, std::uint32_t& begin,
                             std::uint32_t& end) noexcept {
        std::atomic<std::uint64_t>& own = s[worker].packed;
        std::uint64_t r = own.load(std::memory_order_acquire);
        for (;;) {
            const std::uint32_t b = detail::rangeBegin(r), e = detail::rangeEnd(r);
            if (b >= e) break;
            const std::uint32_t taken = b + std::min(cap, e - b);
            if (own.compare_exchange_weak(r, detail::packRange(taken, e),
                                          std::memory_order_acq_rel)) {
                begin = b;
                end = taken;
                return true;
            }
        }
        // Only thieves touch an empty share, and never write one: the
        // stolen range is this worker's alone until it is stored. A worker
        // that finds every share empty meanwhile ends; the thief then runs
        // that range by itself (a window of a few instructions). A share
        // never holds the same range twice (ranges only split, and a stored
        // range starts after the chunk its thief took), so a stale read
        // cannot win a compare-and-swap.
        for (;;) {
            std::uint32_t victim = n, most = 0;
            std::uint64_t seen = 0;
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint64_t v = s[i].packed.load(std::memory_order_acquire);
                const std::uint32_t b = detail::rangeBegin(v), e = detail::rangeEnd(v);
                if (b < e && e - b > most) {
                    victim = i;
                    most = e - b;
                    seen = v;
                }
            }
            if (victim == n) return false;
            const std::uint32_t b = detail::rangeBegin(seen), e = detail::rangeEnd(seen);
            const std::uint32_t from = e - (e - b + 1) / 2;
            if (!s[victim].packed.compare_exchange_strong(seen, detail::packRange(b, from),
                                                          std::memory_order_acq_rel))
                continue;
            const std::uint32_t taken = from + std::min(cap, e - from);
            own.store(detail::packRange(taken, e), std::memory_order_release);
            begin = from;
            end = taken;
            return true;
        }
    };
    const std::uint32_t taskCount = std::min(n - 1, count - 1);
    return detail::runClaimLoops(group, n, taskCount, claim, fn);
}

}  // namespace pexal
