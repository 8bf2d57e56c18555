// An operating-system thread with a 16 MiB stack, joined explicitly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/result.h"

namespace pexal {

// Stack size of every thread the library starts (render group threads, save
// threads, pool workers): deep element routines and nested fan-outs need more
// than a platform default may give.
inline constexpr std::size_t kThreadStackBytes = std::size_t{16} << 20;

// The operating system's id of the running process: state a process keeps
// between calls is recognised as inherited when a child made by fork reads
// it.
std::uint64_t currentProcessId() noexcept;

// Whether threads that outlive a call can be joined when the library is
// unloaded or the process exits. Not on Windows: a DLL's static destructors
// run under the loader lock, which an ending thread needs too, so the join
// would never return; state that keeps threads between calls is not kept
// there.
bool threadsJoinableAtUnload() noexcept;

class Thread {
  public:
    Thread() = default;
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // A thread still running is joined here; call join() to decide when.
    ~Thread();

    // Starts fn on a new thread with a kThreadStackBytes stack. Failures:
    // "OutOfMemory" when the start record cannot be allocated, "Unexpected"
    // when the operating system refuses the thread (whatever its reason).
    static Result<Thread> start(std::function<void()> fn);

    bool joinable() const noexcept { return started_; }
    // Waits for the thread to end. Does nothing when nothing runs.
    void join() noexcept;

  private:
    // The system's thread identity (pthread_t, or a Windows thread HANDLE).
    std::uintptr_t handle_ = 0;
    bool started_ = false;
};

}  // namespace pexal
