#include "platform/worker_pool.h"

#include <thread>

#include "platform/clock.h"

namespace pexal {

namespace {
thread_local const TaskGroup* tlsCurrentGroup = nullptr;

// Fan-outs come in bursts (a job's passes follow each other within
// microseconds), so an idle worker and an awaiting thread first spin for a
// moment before they sleep: a task started meanwhile is picked up without a
// wake-up call, and a finished group is seen without one.
constexpr std::uint64_t kSpinNs = 50000;
// Within the spin, the processor is handed to other threads after this long.
constexpr std::uint64_t kSpinYieldAfterNs = 10000;

inline void cpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

// Spins until ready() or about kSpinNs have passed; true when ready.
template <class Ready>
bool spinUntil(Ready ready) noexcept {
    const std::uint64_t start = monotonicNs();
    for (std::uint32_t i = 1;; ++i) {
        if (ready()) return true;
        cpuRelax();
        if ((i & 63) == 0) {
            const std::uint64_t spent = monotonicNs() - start;
            if (spent > kSpinNs) return ready();
            if (spent > kSpinYieldAfterNs) std::this_thread::yield();
        }
    }
}

// Takes the pool's lock where many threads want it at the same moment (the
// workers of a fan-out picking up its tasks, and handing them back): a
// thread that finds it taken retries for a moment before it blocks, since a
// blocked thread must then be woken by a system call once the holder, who
// keeps the lock for well under a microsecond, lets it go.
void lockBriefly(std::unique_lock<std::mutex>& lock) noexcept {
    constexpr int kTries = 64;
    for (int i = 0; i < kTries; ++i) {
        if (lock.try_lock()) return;
        cpuRelax();
    }
    lock.lock();
}
}  // namespace

const TaskGroup* currentTaskGroup() noexcept {
    return tlsCurrentGroup;
}

namespace detail {
CurrentGroupScope::CurrentGroupScope(const TaskGroup* g) noexcept : saved_(tlsCurrentGroup) {
    tlsCurrentGroup = g;
}
CurrentGroupScope::~CurrentGroupScope() {
    tlsCurrentGroup = saved_;
}
}  // namespace detail

// ---------------------------------------------------------------- WorkerPool

WorkerPool::~WorkerPool() {
    shutdown();
    while (freeNodes_ != nullptr) {
        detail::TaskNode* next = freeNodes_->next;
        delete freeNodes_;
        freeNodes_ = next;
    }
}

ErrorCode WorkerPool::start(std::uint32_t threads) noexcept {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
    }
    try {
        threads_.reserve(threads_.size() + threads);
    } catch (...) {
        return ErrorCode::OutOfMemory;
    }
    for (std::uint32_t i = 0; i < threads; ++i) {
        Result<Thread> t = Thread::start([this] { workerLoop(); });
        if (!t.ok()) return t.code;
        threads_.push_back(std::move(t.value));  // capacity reserved: cannot throw
        std::lock_guard<std::mutex> lock(mutex_);
        ++threadCount_;
    }
    return ErrorCode::Ok;
}

void WorkerPool::shutdown() noexcept {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (Thread& t : threads_) t.join();
    threads_.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    threadCount_ = 0;
}

std::uint32_t WorkerPool::threadCount() const noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    return threadCount_;
}

detail::TaskNode* WorkerPool::acquireNode() noexcept {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Without a thread to run it a queued task would only wait for the
        // await: run it on the starting thread instead.
        if (stopping_ || threadCount_ == 0) return nullptr;
        if (freeNodes_ != nullptr) {
            detail::TaskNode* n = freeNodes_;
            freeNodes_ = n->next;
            n->next = nullptr;
            return n;
        }
    }
    return new (std::nothrow) detail::TaskNode;
}

std::uint32_t WorkerPool::acquireNodes(detail::TaskNode** out, std::uint32_t want) noexcept {
    std::uint32_t had = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || threadCount_ == 0) return 0;
        while (had < want && freeNodes_ != nullptr) {
            detail::TaskNode* n = freeNodes_;
            freeNodes_ = n->next;
            n->next = nullptr;
            out[had++] = n;
        }
    }
    while (had < want) {
        detail::TaskNode* n = new (std::nothrow) detail::TaskNode;
        if (n == nullptr) break;
        out[had++] = n;
    }
    return had;
}

bool WorkerPool::enqueueMany(detail::TaskNode* const* nodes, std::uint32_t n) noexcept {
    std::uint32_t wake = 0;
    bool all = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || threadCount_ == 0) return false;
        TaskGroup* g = nodes[0]->group;
        for (std::uint32_t i = 0; i < n; ++i) {
            detail::TaskNode* node = nodes[i];
            node->next = nullptr;
            if (g->tail_ != nullptr)
                g->tail_->next = node;
            else
                g->head_ = node;
            g->tail_ = node;
        }
        g->pending_.fetch_add(n, std::memory_order_relaxed);
        g->queuedHere_.fetch_add(n, std::memory_order_release);
        if (!g->inReady_) pushReadyLocked(g);
        if (g->waiters_ > 0) g->changed_.notify_all();
        const std::uint32_t queued = queued_.fetch_add(n, std::memory_order_release) + n;
        // As enqueue: sleepers are woken only for the tasks the spinning
        // workers leave, all of them in one round.
        const std::uint32_t spinning = spinning_.load(std::memory_order_acquire);
        if (sleepers_ > 0 && queued > spinning) {
            wake = std::min(sleepers_, queued - spinning);
            all = wake == sleepers_;
        }
    }
    if (all) {
        work_.notify_all();
    } else {
        for (std::uint32_t i = 0; i < wake; ++i) work_.notify_one();
    }
    return true;
}

void WorkerPool::releaseNodeLocked(detail::TaskNode* node) noexcept {
    node->group = nullptr;
    node->invoke = nullptr;
    node->discard = nullptr;
    node->next = freeNodes_;
    freeNodes_ = node;
}

void WorkerPool::pushReadyLocked(TaskGroup* g) noexcept {
    g->readyNext_ = nullptr;
    g->readyPrev_ = readyTail_;
    if (readyTail_ != nullptr)
        readyTail_->readyNext_ = g;
    else
        readyHead_ = g;
    readyTail_ = g;
    g->inReady_ = true;
}

void WorkerPool::unlinkReadyLocked(TaskGroup* g) noexcept {
    if (!g->inReady_) return;
    if (g->readyPrev_ != nullptr)
        g->readyPrev_->readyNext_ = g->readyNext_;
    else
        readyHead_ = g->readyNext_;
    if (g->readyNext_ != nullptr)
        g->readyNext_->readyPrev_ = g->readyPrev_;
    else
        readyTail_ = g->readyPrev_;
    g->readyPrev_ = g->readyNext_ = nullptr;
    g->inReady_ = false;
}

bool WorkerPool::enqueue(detail::TaskNode* node) noexcept {
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || threadCount_ == 0) return false;
        TaskGroup* g = node->group;
        node->next = nullptr;
        if (g->tail_ != nullptr)
            g->tail_->next = node;
        else
            g->head_ = node;
        g->tail_ = node;
        g->pending_.fetch_add(1, std::memory_order_relaxed);
        g->queuedHere_.fetch_add(1, std::memory_order_release);
        if (!g->inReady_) pushReadyLocked(g);
        if (g->waiters_ > 0) g->changed_.notify_all();
        const std::uint32_t queued = queued_.fetch_add(1, std::memory_order_release) + 1;
        // Spinning workers take queued tasks without a call; a sleeping one
        // is woken only for a task no spinning worker is left for. A spinning
        // worker whose spin ends looks at the queue under the mutex before
        // it sleeps, so no task is left behind.
        wake = sleepers_ > 0 && queued > spinning_.load(std::memory_order_acquire);
    }
    if (wake) work_.notify_one();
    return true;
}

detail::TaskNode* WorkerPool::popLocked(TaskGroup* g) noexcept {
    detail::TaskNode* n = g->head_;
    g->head_ = n->next;
    if (g->head_ == nullptr) g->tail_ = nullptr;
    n->next = nullptr;
    g->queuedHere_.fetch_sub(1, std::memory_order_relaxed);
    queued_.fetch_sub(1, std::memory_order_relaxed);
    unlinkReadyLocked(g);
    // Groups take turns: one with more queued tasks goes to the back.
    if (g->head_ != nullptr) pushReadyLocked(g);
    return n;
}

void WorkerPool::runNode(detail::TaskNode* node, std::unique_lock<std::mutex>& lock) noexcept {
    TaskGroup* g = node->group;
    lock.unlock();
    {
        detail::CurrentGroupScope scope(g);
        node->invoke(node);
    }
    lockBriefly(lock);
    releaseNodeLocked(node);
    // Counted down and notified under the lock: the group's owner cannot see
    // the count reach zero, and destroy the group, before this thread is done
    // with it (an await that saw zero while spinning takes the lock first).
    if (g->pending_.fetch_sub(1, std::memory_order_release) == 1 && g->waiters_ > 0)
        g->changed_.notify_all();
}

void WorkerPool::workerLoop() noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Tasks still queued at shutdown are run by their groups' awaits.
        if (stopping_) return;
        if (readyHead_ != nullptr) {
            runNode(popLocked(readyHead_), lock);
            continue;
        }
        spinning_.fetch_add(1, std::memory_order_release);
        lock.unlock();
        (void)spinUntil([this] { return queued_.load(std::memory_order_acquire) != 0; });
        lockBriefly(lock);
        spinning_.fetch_sub(1, std::memory_order_release);
        if (stopping_ || readyHead_ != nullptr) continue;
        ++sleepers_;
        work_.wait(lock);
        --sleepers_;
    }
}

// ----------------------------------------------------------------- TaskGroup

TaskGroup::TaskGroup(WorkerPool* pool) noexcept : pool_(pool), parent_(tlsCurrentGroup) {}

TaskGroup::~TaskGroup() {
    if (pool_ == nullptr) return;
    bool busy;
    {
        std::lock_guard<std::mutex> lock(pool_->mutex_);
        busy = pending_.load(std::memory_order_relaxed) > 0;
    }
    if (busy) cancel();
}

void TaskGroup::noteTaskError(ErrorCode code) noexcept {
    if (code == ErrorCode::Ok) return;
    std::uint16_t expected = 0;
    taskError_.compare_exchange_strong(expected, static_cast<std::uint16_t>(code),
                                       std::memory_order_acq_rel);
}

bool TaskGroup::cancelled() const noexcept {
    for (const TaskGroup* g = this; g != nullptr; g = g->parent_) {
        if (g->cancelled_.load(std::memory_order_acquire)) return true;
    }
    return false;
}

void TaskGroup::waitIdle(bool help) noexcept {
    std::unique_lock<std::mutex> lock(pool_->mutex_);
    bool spun = false;
    while (pending_.load(std::memory_order_relaxed) > 0) {
        if (help && head_ != nullptr) {
            pool_->runNode(pool_->popLocked(this), lock);
            continue;
        }
        if (!spun) {
            // The running tasks usually end within moments of each other.
            spun = true;
            lock.unlock();
            (void)spinUntil([this, help] {
                return pending_.load(std::memory_order_acquire) == 0 ||
                       (help && queuedHere_.load(std::memory_order_acquire) != 0);
            });
            lockBriefly(lock);
            continue;
        }
        ++waiters_;
        changed_.wait(lock);
        --waiters_;
    }
}

ErrorCode TaskGroup::await() noexcept {
    if (pool_ != nullptr) waitIdle(true);
    const auto error = static_cast<ErrorCode>(taskError_.load(std::memory_order_acquire));
    if (error != ErrorCode::Ok) return error;
    const TaskGroup* self = tlsCurrentGroup;
    if (self != nullptr && self->cancelled()) return ErrorCode::Canceled;
    return ErrorCode::Ok;
}

void TaskGroup::cancel() noexcept {
    cancelled_.store(true, std::memory_order_release);
    if (pool_ == nullptr) return;
    detail::TaskNode* skipped;
    {
        std::lock_guard<std::mutex> lock(pool_->mutex_);
        skipped = head_;
        head_ = tail_ = nullptr;
        pool_->unlinkReadyLocked(this);
        const std::uint32_t n = queuedHere_.exchange(0, std::memory_order_relaxed);
        pool_->queued_.fetch_sub(n, std::memory_order_relaxed);
    }
    // The skipped callables are destroyed outside the lock; the count keeps
    // them pending until they are gone.
    std::uint32_t count = 0;
    for (detail::TaskNode* n = skipped; n != nullptr; n = n->next) {
        n->discard(n);
        ++count;
    }
    {
        std::lock_guard<std::mutex> lock(pool_->mutex_);
        while (skipped != nullptr) {
            detail::TaskNode* next = skipped->next;
            pool_->releaseNodeLocked(skipped);
            skipped = next;
        }
        pending_.fetch_sub(count, std::memory_order_release);
    }
    waitIdle(false);
}

void TaskGroup::reset() noexcept {
    cancelled_.store(false, std::memory_order_release);
    taskError_.store(0, std::memory_order_release);
}

}  // namespace pexal
