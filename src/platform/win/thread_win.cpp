#include <process.h>
#include <windows.h>

#include <new>
#include <utility>

#include "platform/thread.h"

namespace pexal {

namespace {

// The floating-point control state of a thread: the x87 control word (its
// precision decides the bits of what the C runtime's maths functions return
// on 32-bit x86) and the SSE control and status register. A thread started by
// the system begins with the system's defaults, which differ from what the C
// runtime set for the main thread; a POSIX thread inherits its creator's.
struct FpControl {
    unsigned short x87 = 0;
    unsigned int sse = 0;
};

FpControl currentFpControl() noexcept {
    FpControl c;
    asm volatile("fnstcw %0" : "=m"(c.x87));
    asm volatile("stmxcsr %0" : "=m"(c.sse));
    return c;
}

void setFpControl(const FpControl& c) noexcept {
    asm volatile("fldcw %0" : : "m"(c.x87));
    asm volatile("ldmxcsr %0" : : "m"(c.sse));
}

struct StartRecord {
    std::function<void()> fn;
    FpControl fp;
};

unsigned __stdcall threadEntry(void* arg) {
    auto* record = static_cast<StartRecord*>(arg);
    // Computes like the thread that started it, as on POSIX systems.
    setFpControl(record->fp);
    record->fn();
    delete record;
    return 0;
}

}  // namespace

std::uint64_t currentProcessId() noexcept {
    return static_cast<std::uint64_t>(GetCurrentProcessId());
}

bool threadsJoinableAtUnload() noexcept {
    return false;
}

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
    auto* record = new (std::nothrow) StartRecord{std::move(fn), currentFpControl()};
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
