// The render groups of pexalRaster calls, kept between calls: each group's
// worker pool (its threads) and its working memory (frame block, arenas,
// tile scratch). A host that renders one frame per call would otherwise pay
// on every call for starting the threads and for the page faults of memory
// the previous call had just given back.
//
// What is kept, and its bound:
// - one set of groups, the one of the call that gave its groups back last
//   (of two calls running at once, the set with more threads is kept, the
//   other one is shut down);
// - its threads: as many as the largest group plan the set was asked for,
//   kept only while they, and the groups, number at most maxCachedThreads();
// - its working memory: kept only after a call that succeeded and while it
//   holds at most kMaxCachedBytes, otherwise given back at the end of the
//   call (the threads stay); the diagnostic maps of report mode 2 go first
//   when they would pass the bound, and the rest stays if it fits.
// The set is shut down (threads joined, memory freed) after kIdleTrimMs
// without a call that takes it, when the library is unloaded and at process
// exit. A child made by fork does not use its parent's set (it has none of
// its threads): it builds its own.
//
// A call takes the kept set, or builds a new one when none is kept or
// another call holds it: calls from several host threads at once never share
// a group. The images do not depend on which set a call gets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/error.h"
#include "render/render_group.h"

namespace pexal {

inline constexpr std::uint64_t kIdleTrimMs = 2000;
inline constexpr std::size_t kMaxCachedBytes = std::size_t{256} << 20;
// Threads of the kept set at most: 4 per core, at least 64.
std::uint32_t maxCachedThreads() noexcept;

struct CachedGroupSet;

// The groups of one call: taken from the kept set (or built) by acquire,
// given back by the destructor or release().
class RenderGroupLease {
  public:
    RenderGroupLease() noexcept;
    ~RenderGroupLease();
    RenderGroupLease(const RenderGroupLease&) = delete;
    RenderGroupLease& operator=(const RenderGroupLease&) = delete;

    // groupCount groups of workersPerGroup workers each (the group's own
    // thread included: workersPerGroup - 1 pool threads), each with its
    // workspace. "OutOfMemory" when the records cannot be allocated, else
    // the error of a thread that cannot be started (the groups are given
    // back at once then).
    ErrorCode acquire(std::uint32_t groupCount, std::uint16_t workersPerGroup) noexcept;
    std::span<const RenderGroup> groups() const noexcept;

    // The call succeeded: its working memory may be kept for the next call.
    // Without it the memory is given back with the groups (a failed step may
    // have left a workspace in any state).
    void keepWorkingMemory() noexcept { keepMemory_ = true; }

    // Gives the groups back to the cache (or shuts them down).
    void release() noexcept;

  private:
    std::unique_ptr<CachedGroupSet> set_;
    bool keepMemory_ = false;
};

// Shuts the kept set down now (threads joined, memory freed); the next call
// builds a new one. For hosts that want the memory back, and for tests.
void trimRenderGroupCache() noexcept;

// What the cache holds now: threads and working-memory bytes of the kept set
// (0 and 0 when none is kept).
struct GroupCacheFigures {
    std::uint32_t threads = 0;
    std::size_t bytes = 0;
    bool kept = false;
};
GroupCacheFigures renderGroupCacheFigures() noexcept;

// The idle time after which the kept set is shut down (kIdleTrimMs unless
// set); tests shorten it.
void setRenderGroupCacheIdleMs(std::uint64_t ms) noexcept;

}  // namespace pexal
