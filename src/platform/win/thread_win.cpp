#include <process.h>
#include <windows.h>

#include <new>
#include <utility>

#include "platform/thread.h"

namespace pexal {

namespace {

unsigned __stdcall threadEntry(void* arg) {
    auto* fn = static_cast<std::function<void()>*>(arg);
    (*fn)();
    delete fn;
    return 0;
}

}  // namespace

Thread::Thread(Thread&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), started_(std::exchange(other.started_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        join();
        handle_ = std::exchange(other.handle_, 0);
        started_ = std::exchange(other.started_, false);
    }
    return *this;
}

Thread::~Thread() {
    join();
}

Result<Thread> Thread::start(std::function<void()> fn) {
    auto* record = new (std::nothrow) std::function<void()>(std::move(fn));
    if (record == nullptr) return ErrorCode::OutOfMemory;
    // The stack size is a reservation of address space, not committed memory:
    // a 32-bit process has 2 GiB of address space and commits pages only as
    // the stack grows into them.
    const std::uintptr_t h =
        _beginthreadex(nullptr, static_cast<unsigned>(kThreadStackBytes), threadEntry, record,
                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (h == 0) {
        delete record;
        return ErrorCode::Unexpected;
    }
    Thread t;
    t.handle_ = h;
    t.started_ = true;
    return Result<Thread>(std::move(t));
}

void Thread::join() noexcept {
    if (!started_) return;
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
    handle_ = 0;
    started_ = false;
}

}  // namespace pexal
