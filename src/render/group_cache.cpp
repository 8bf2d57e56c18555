#include "render/group_cache.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/worker_pool.h"
#include "render/workspace.h"

namespace pexal {

struct CachedGroup {
    WorkerPool pool;
    GroupWorkspace workspace;
};

struct CachedGroupSet {
    std::vector<std::unique_ptr<CachedGroup>> groups;
    std::vector<RenderGroup> handles;  // the groups of the call holding the set
    std::size_t bytes = 0;             // working memory, as counted when given back

    std::uint32_t threads() const noexcept {
        std::uint32_t n = 0;
        for (const auto& g : groups) n += g->pool.threadCount();
        return n;
    }
    void releaseMemory() noexcept {
        for (const auto& g : groups) g->workspace.release();
        bytes = 0;
    }
    // Joins every thread, then frees the memory (no task runs any more).
    ~CachedGroupSet() {
        for (const auto& g : groups) g->pool.shutdown();
        releaseMemory();
    }
};

std::uint32_t maxCachedThreads() noexcept {
    return std::max(64u, 4u * std::thread::hardware_concurrency());
}

namespace {

// The kept set and the thread that shuts it down once it has been idle. That
// thread runs only while a set is kept. One cache belongs to one process: a
// child made by fork leaves its parent's cache alone (its threads, and the
// waits on its condition variable, exist only in the parent) and makes its
// own.
class GroupCache {
  public:
    // inherited: the cache of the parent process when this one is made in a
    // child made by fork; it is kept (reachable) but never used or freed.
    GroupCache(std::uint64_t pid, GroupCache* inherited) noexcept
        : pid_(pid), inherited_(inherited) {}
    GroupCache(const GroupCache&) = delete;
    GroupCache& operator=(const GroupCache&) = delete;

    // Unload or process exit: no call runs any more (a call still running
    // would use what is freed here; that is the host's error).
    ~GroupCache() {
        std::unique_ptr<CachedGroupSet> dropped;
        Thread trimmer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            trimmer = std::move(trimmer_);
            dropped = std::move(kept_);
        }
        changed_.notify_all();
        trimmer.join();
        // dropped goes last: its destructor joins its threads.
    }

    std::uint64_t pid() const noexcept { return pid_; }
    GroupCache* inherited() const noexcept { return inherited_; }

    std::unique_ptr<CachedGroupSet> take() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::move(kept_);
    }

    // Keeps set (or the larger of set and the one kept); what is not kept is
    // shut down here, outside the lock.
    void give(std::unique_ptr<CachedGroupSet> set) noexcept {
        std::unique_ptr<CachedGroupSet> dropped;
        Thread finished;  // a trimmer that has ended, joined here
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_ || (kept_ && kept_->threads() >= set->threads())) {
                dropped = std::move(set);
            } else {
                dropped = std::move(kept_);
                kept_ = std::move(set);
            }
            lastGiveNs_ = monotonicNs();
            if (!stopping_ && !trimmerRunning_) {
                finished = std::move(trimmer_);
                startTrimmerLocked();
            }
        }
        finished.join();
        dropped.reset();
    }

    void trim() noexcept {
        std::unique_ptr<CachedGroupSet> dropped = take();
        dropped.reset();
    }

    void setIdleMs(std::uint64_t ms) noexcept {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            idleMs_ = ms;
        }
        changed_.notify_all();
    }

    GroupCacheFigures figures() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        GroupCacheFigures f;
        if (kept_) {
            f.kept = true;
            f.threads = kept_->threads();
            f.bytes = kept_->bytes;
        }
        return f;
    }

  private:
    void startTrimmerLocked() noexcept {
        Result<Thread> t = ErrorCode::OutOfMemory;
        try {
            t = Thread::start([this] { trimLoop(); });
        } catch (...) {
            t = ErrorCode::OutOfMemory;
        }
        // Without the thread the set stays until the next call, a trim or
        // unload: still bounded.
        if (!t) return;
        trimmer_ = std::move(t.value);
        trimmerRunning_ = true;
    }

    void trimLoop() noexcept {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (stopping_ || !kept_) break;
            const std::uint64_t now = monotonicNs();
            const std::uint64_t due = lastGiveNs_ + idleMs_ * 1000000u;
            if (now >= due) {
                std::unique_ptr<CachedGroupSet> dropped = std::move(kept_);
                lock.unlock();
                dropped.reset();
                lock.lock();
                continue;
            }
            changed_.wait_for(lock, std::chrono::nanoseconds(due - now));
        }
        trimmerRunning_ = false;
    }

    const std::uint64_t pid_;
    GroupCache* const inherited_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::unique_ptr<CachedGroupSet> kept_;
    std::uint64_t lastGiveNs_ = 0;
    std::uint64_t idleMs_ = kIdleTrimMs;
    Thread trimmer_;
    bool trimmerRunning_ = false;
    bool stopping_ = false;
};

// The cache of this process, made on first use; the one of the parent stays
// untouched in a child made by fork (its memory is left as it is, reachable).
// The holder's destructor (unload, process exit) shuts this process's cache
// down. The holder is a local static: its destructor is registered on the
// first call, behind the CPU check, not while the library loads.
struct CacheHolder {
    std::atomic<GroupCache*> cache{nullptr};
    ~CacheHolder() {
        GroupCache* c = cache.load(std::memory_order_acquire);
        if (c == nullptr || c->pid() != currentProcessId()) return;
        cache.store(c->inherited(), std::memory_order_release);
        delete c;
    }
};

// Null when no cache can be made, or where kept threads could not be joined
// at unload: every call then builds its groups and shuts them down.
GroupCache* groupCache() noexcept {
    if (!threadsJoinableAtUnload()) return nullptr;
    static CacheHolder holder;
    const std::uint64_t pid = currentProcessId();
    GroupCache* c = holder.cache.load(std::memory_order_acquire);
    while (c == nullptr || c->pid() != pid) {
        GroupCache* made = new (std::nothrow) GroupCache(pid, c);
        if (made == nullptr) return nullptr;
        if (holder.cache.compare_exchange_strong(c, made, std::memory_order_acq_rel)) return made;
        delete made;  // another thread made one first: c is now that one
    }
    return c;
}

}  // namespace

RenderGroupLease::RenderGroupLease() noexcept = default;

RenderGroupLease::~RenderGroupLease() {
    release();
}

ErrorCode RenderGroupLease::acquire(std::uint32_t groupCount,
                                    std::uint16_t workersPerGroup) noexcept {
    release();
    GroupCache* cache = groupCache();
    if (cache != nullptr) set_ = cache->take();
    if (!set_) {
        set_.reset(new (std::nothrow) CachedGroupSet);
        if (!set_) return ErrorCode::OutOfMemory;
    }
    keepMemory_ = false;
    const std::uint32_t poolThreads = workersPerGroup > 1 ? workersPerGroup - 1u : 0u;
    try {
        while (set_->groups.size() < groupCount)
            set_->groups.push_back(std::make_unique<CachedGroup>());
        set_->handles.resize(groupCount);
    } catch (...) {
        release();
        return ErrorCode::OutOfMemory;
    }
    for (std::uint32_t i = 0; i < groupCount; ++i) {
        CachedGroup& g = *set_->groups[i];
        // A kept pool may have more threads than this call's groups use: the
        // fan-outs split their work by the group's worker count, never by
        // the pool's threads.
        const std::uint32_t have = g.pool.threadCount();
        if (have < poolThreads) {
            const ErrorCode code = g.pool.start(poolThreads - have);
            if (code != ErrorCode::Ok) {
                release();
                return code;
            }
        }
        set_->handles[i] = RenderGroup{&g.pool, workersPerGroup, &g.workspace};
    }
    return ErrorCode::Ok;
}

std::span<const RenderGroup> RenderGroupLease::groups() const noexcept {
    if (!set_) return {};
    return {set_->handles.data(), set_->handles.size()};
}

void RenderGroupLease::release() noexcept {
    if (!set_) return;
    std::unique_ptr<CachedGroupSet> set = std::move(set_);
    set->handles.clear();
    // Too many threads or groups (their records) to keep: shut down here.
    if (set->threads() > maxCachedThreads() || set->groups.size() > maxCachedThreads()) return;
    std::size_t bytes = 0;
    if (keepMemory_) {
        for (const auto& g : set->groups) bytes += g->workspace.trimForKeeping();
        // Past the bound the diagnostic maps go first (one set of a 5
        // megapixel camera at S = 2 is 1.44 GB), and the rest stays if it fits.
        if (bytes > kMaxCachedBytes) {
            bytes = 0;
            for (const auto& g : set->groups) bytes += g->workspace.dropDiagMaps();
        }
    }
    if (!keepMemory_ || bytes > kMaxCachedBytes) {
        set->releaseMemory();
    } else {
        set->bytes = bytes;
    }
    keepMemory_ = false;
    GroupCache* cache = groupCache();
    if (cache != nullptr) cache->give(std::move(set));
}

void trimRenderGroupCache() noexcept {
    if (GroupCache* cache = groupCache()) cache->trim();
}

GroupCacheFigures renderGroupCacheFigures() noexcept {
    GroupCache* cache = groupCache();
    return cache != nullptr ? cache->figures() : GroupCacheFigures{};
}

void setRenderGroupCacheIdleMs(std::uint64_t ms) noexcept {
    if (GroupCache* cache = groupCache()) cache->setIdleMs(ms);
}

}  // namespace pexal
