// A small worker pool with task groups.
//
// A render group owns one WorkerPool; every fan-out (a raster dispatch, a
// geometry pass, a geometry wave) makes a TaskGroup on its own stack frame,
// starts tasks in it, does a share of the work itself and awaits the group.
//
// - Starting a task copies the callable into a pooled node (no allocation in
//   steady state) and never fails: when no node can be had, or the pool has
//   no thread, the task runs on the starting thread before start returns.
// - await() runs queued tasks of its own group on the awaiting thread while it
//   waits, so nested fan-outs (a task that fans out again and awaits) cannot
//   deadlock, whatever the number of pool threads.
// - cancel() skips the group's tasks that have not started and returns only
//   when none of them runs any more. Tasks may poll cancelled(), which also
//   sees the cancellation of the group whose task created this group. Work
//   that was started is never dropped silently otherwise: a nested fan-out
//   inside a cancelled task still runs every range it started (later steps
//   may read what those ranges write), and its await reports "Canceled".
//
// Tasks must not outlive the objects they reference: every group is awaited
// or cancelled before its owner's frame ends (the destructor cancels what is
// left). A group must be destroyed before its pool.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "platform/thread.h"

namespace pexal {

class TaskGroup;
class WorkerPool;

namespace detail {

// Callables up to this size are stored inside the node; larger ones get one
// heap block of their own.
inline constexpr std::size_t kTaskInlineBytes = 96;

struct TaskNode {
    TaskNode* next = nullptr;
    TaskGroup* group = nullptr;
    void (*invoke)(TaskNode*) = nullptr;   // runs the callable, then destroys it
    void (*discard)(TaskNode*) = nullptr;  // destroys the callable without running it
    alignas(std::max_align_t) unsigned char storage[kTaskInlineBytes];
};

// Runs fn, turning an escaping exception into an error code (a task has no
// other way to report one).
template <class Fn>
ErrorCode runGuarded(Fn& fn) noexcept {
    try {
        fn();
        return ErrorCode::Ok;
    } catch (const std::bad_alloc&) {
        return ErrorCode::OutOfMemory;
    } catch (...) {
        return ErrorCode::Unexpected;
    }
}

}  // namespace detail

class WorkerPool {
  public:
    // A pool without threads: tasks run on the threads that start or await them.
    WorkerPool() noexcept = default;
    // Starts up to `threads` workers; see start().
    explicit WorkerPool(std::uint32_t threads) noexcept { (void)start(threads); }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();

    // Adds `threads` workers with 16 MiB stacks. On a failure the workers
    // already started stay and the error of the failing start is returned
    // ("OutOfMemory" or "Unexpected"); the pool remains usable either way.
    // A group of W workers needs W - 1 pool threads: the fan-out routines let
    // the calling thread take the last share.
    ErrorCode start(std::uint32_t threads) noexcept;

    // Stops and joins every worker. Tasks still queued are left for their
    // groups' awaits. Called by the destructor.
    void shutdown() noexcept;

    std::uint32_t threadCount() const noexcept;

  private:
    friend class TaskGroup;

    detail::TaskNode* acquireNode() noexcept;
    void releaseNodeLocked(detail::TaskNode* node) noexcept;
    // Queues node in its group; false when the pool takes no more tasks.
    bool enqueue(detail::TaskNode* node) noexcept;
    // Up to `want` nodes from the free list under one lock (then new ones);
    // returns how many were had.
    std::uint32_t acquireNodes(detail::TaskNode** out, std::uint32_t want) noexcept;
    // Queues the nodes [0, n) of one group in order under one lock; false
    // (nothing queued) when the pool takes no more tasks.
    bool enqueueMany(detail::TaskNode* const* nodes, std::uint32_t n) noexcept;
    void pushReadyLocked(TaskGroup* g) noexcept;
    void unlinkReadyLocked(TaskGroup* g) noexcept;
    detail::TaskNode* popLocked(TaskGroup* g) noexcept;
    // Runs a popped node on this thread and settles its group's count.
    void runNode(detail::TaskNode* node, std::unique_lock<std::mutex>& lock) noexcept;
    void workerLoop() noexcept;

    mutable std::mutex mutex_;
    std::condition_variable work_;
    TaskGroup* readyHead_ = nullptr;  // groups with queued tasks, oldest first
    TaskGroup* readyTail_ = nullptr;
    detail::TaskNode* freeNodes_ = nullptr;
    std::vector<Thread> threads_;
    std::uint32_t threadCount_ = 0;
    std::uint32_t sleepers_ = 0;  // workers waiting on work_
    bool stopping_ = false;
    // Written under the mutex, read without it by spinning workers: the
    // queued tasks of every group, and the workers spinning for one.
    std::atomic<std::uint32_t> queued_{0};
    std::atomic<std::uint32_t> spinning_{0};
};

class TaskGroup {
  public:
    // A null pool runs every task on the starting thread.
    explicit TaskGroup(WorkerPool* pool) noexcept;
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    // Cancels and waits for whatever is left.
    ~TaskGroup();

    // Copies fn (callable as fn()) and runs it on a pool thread, or on this
    // thread when it cannot be queued. Never fails.
    template <class F>
    void start(F&& fn) noexcept;

    // Starts count tasks fn(0) .. fn(count - 1) (each with its own copy of
    // fn), queued together under one lock with one round of wake-up calls,
    // as start() would run them one by one otherwise. Never fails: a task
    // that cannot be queued runs on this thread before startEach returns.
    template <class F>
    void startEach(std::uint32_t count, const F& fn) noexcept;

    // Returns when every started task has finished, running queued tasks of
    // this group meanwhile. Returns "Canceled" when the awaiting thread is
    // itself a task of a cancelled group (its nested work is then skipped),
    // the error of a task that ended by an exception, else Ok.
    ErrorCode await() noexcept;

    // Skips the tasks that have not started and waits until none runs. Not to
    // be called from a task of this same group (it would wait for itself).
    // Tasks started after a cancel run normally.
    void cancel() noexcept;

    // True when this group, or a group whose task created it, was cancelled.
    bool cancelled() const noexcept;

    // Makes a finished group (awaited or cancelled) usable again.
    void reset() noexcept;

    WorkerPool* pool() const noexcept { return pool_; }

  private:
    friend class WorkerPool;

    template <class Fn>
    void runInline(Fn& fn) noexcept;
    // Moves fn into node and sets its entry points; false when fn needed a
    // heap block that could not be had (fn is left as it was).
    template <class F>
    bool fillNode(detail::TaskNode* node, F&& fn) noexcept;
    void noteTaskError(ErrorCode code) noexcept;
    void waitIdle(bool help) noexcept;

    WorkerPool* pool_;
    const TaskGroup* parent_;  // group of the task that was running when this one was made
    // Guarded by the pool's mutex.
    detail::TaskNode* head_ = nullptr;
    detail::TaskNode* tail_ = nullptr;
    TaskGroup* readyPrev_ = nullptr;
    TaskGroup* readyNext_ = nullptr;
    bool inReady_ = false;
    // Queued plus running tasks, and the queued ones alone: written under the
    // pool's mutex, read without it by a spinning await.
    std::atomic<std::uint32_t> pending_{0};
    std::atomic<std::uint32_t> queuedHere_{0};
    std::uint32_t waiters_ = 0;
    std::condition_variable changed_;
    std::atomic<bool> cancelled_{false};
    std::atomic<std::uint16_t> taskError_{0};
};

// The group of the task running on this thread, or null outside tasks.
const TaskGroup* currentTaskGroup() noexcept;

namespace detail {
// Makes g the current task group of this thread for its lifetime.
class CurrentGroupScope {
  public:
    explicit CurrentGroupScope(const TaskGroup* g) noexcept;
    ~CurrentGroupScope();
    CurrentGroupScope(const CurrentGroupScope&) = delete;
    CurrentGroupScope& operator=(const CurrentGroupScope&) = delete;

  private:
    const TaskGroup* saved_;
};
}  // namespace detail

template <class Fn>
void TaskGroup::runInline(Fn& fn) noexcept {
    detail::CurrentGroupScope scope(this);
    noteTaskError(detail::runGuarded(fn));
}

template <class F>
bool TaskGroup::fillNode(detail::TaskNode* node, F&& fn) noexcept {
    using Fn = std::decay_t<F>;
    constexpr bool kInline = sizeof(Fn) <= detail::kTaskInlineBytes &&
                             alignof(Fn) <= alignof(std::max_align_t) &&
                             std::is_nothrow_move_constructible_v<Fn>;
    if constexpr (kInline) {
        ::new (static_cast<void*>(node->storage)) Fn(std::forward<F>(fn));
        node->invoke = [](detail::TaskNode* n) {
            Fn* f = std::launder(reinterpret_cast<Fn*>(n->storage));
            n->group->noteTaskError(detail::runGuarded(*f));
            f->~Fn();
        };
        node->discard = [](detail::TaskNode* n) {
            std::launder(reinterpret_cast<Fn*>(n->storage))->~Fn();
        };
    } else {
        Fn* heap = new (std::nothrow) Fn(std::forward<F>(fn));
        if (heap == nullptr) return false;
        ::new (static_cast<void*>(node->storage)) Fn*(heap);
        node->invoke = [](detail::TaskNode* n) {
            Fn* f = *std::launder(reinterpret_cast<Fn**>(n->storage));
            n->group->noteTaskError(detail::runGuarded(*f));
            delete f;
        };
        node->discard = [](detail::TaskNode* n) {
            delete *std::launder(reinterpret_cast<Fn**>(n->storage));
        };
    }
    node->group = this;
    return true;
}

template <class F>
void TaskGroup::start(F&& fn) noexcept {
    using Fn = std::decay_t<F>;
    static_assert(std::is_invocable_v<Fn&>, "a task is called without arguments");
    detail::TaskNode* node = pool_ != nullptr ? pool_->acquireNode() : nullptr;
    if (node == nullptr) {
        runInline(fn);
        return;
    }
    if (!fillNode(node, std::forward<F>(fn))) {
        {
            std::lock_guard<std::mutex> lock(pool_->mutex_);
            pool_->releaseNodeLocked(node);
        }
        runInline(fn);
        return;
    }
    if (!pool_->enqueue(node)) {
        // The pool is shutting down: run the task here, as a task of this group.
        detail::CurrentGroupScope scope(this);
        node->invoke(node);
        std::lock_guard<std::mutex> lock(pool_->mutex_);
        pool_->releaseNodeLocked(node);
    }
}

template <class F>
void TaskGroup::startEach(std::uint32_t count, const F& fn) noexcept {
    static_assert(std::is_invocable_v<const F&, std::uint32_t>, "a task takes its index");
    struct Bound {
        F fn;
        std::uint32_t index;
        void operator()() { fn(index); }
    };
    // Batches of a fixed size: the node table lives on this frame.
    constexpr std::uint32_t kBatch = 64;
    detail::TaskNode* nodes[kBatch];
    for (std::uint32_t base = 0; base < count;) {
        const std::uint32_t want = std::min(count - base, kBatch);
        const std::uint32_t had = pool_ != nullptr ? pool_->acquireNodes(nodes, want) : 0;
        std::uint32_t filled = 0;
        for (; filled < had; ++filled) {
            if (!fillNode(nodes[filled], Bound{fn, base + filled})) break;
        }
        if (filled < had) {
            std::lock_guard<std::mutex> lock(pool_->mutex_);
            for (std::uint32_t i = filled; i < had; ++i) pool_->releaseNodeLocked(nodes[i]);
        }
        if (filled > 0 && !pool_->enqueueMany(nodes, filled)) {
            // The pool is shutting down: run them here, as tasks of this group.
            detail::CurrentGroupScope scope(this);
            for (std::uint32_t i = 0; i < filled; ++i) {
                nodes[i]->invoke(nodes[i]);
                std::lock_guard<std::mutex> lock(pool_->mutex_);
                pool_->releaseNodeLocked(nodes[i]);
            }
        }
        // What could not be queued runs here, in index order.
        for (std::uint32_t i = filled; i < want; ++i) {
            Bound b{fn, base + i};
            runInline(b);
        }
        base += want;
    }
}

}  // namespace pexal
