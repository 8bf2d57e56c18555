/*
 * Runs a callable on a pthread whose join is owed by one move-only object. start puts the callable
 * on the heap and passes it to threadEntry, which frees it after the run. started_ marks the
 * object that still owes the join, so a move clears it in the source and join clears it once the
 * thread has ended.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <utility>

namespace pexal {

namespace {

extern "C" void* threadEntry(void* arg) {
    auto* fn = static_cast<std::function<void()>*>(arg);
    (*fn)();
    delete fn;
    return nullptr;
}

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t), "a thread identity fits the handle");

pthread_t toPthread(std::uintptr_t handle) noexcept {
    pthread_t t{};
    // pthread_t may be an integer or a pointer, so its bytes are copied, not cast.
    std::memcpy(&t, &handle, sizeof t);
    return t;
}

}  // namespace

std::uint64_t currentProcessId() noexcept {
    return static_cast<std::uint64_t>(getpid());
}

bool threadsJoinableAtUnload() noexcept {
    return true;
}

Thread::Thread(Thread&& other) noexcept
    : handle_(other.handle_), started_(std::exchange(other.started_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        // The old thread is waited for first, since overwriting its handle would leave it
        // unjoined.
        join();
        handle_ = other.handle_;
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

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        delete record;
        return ErrorCode::Unexpected;
    }
    int rc = pthread_attr_setstacksize(&attr, kThreadStackBytes);
    Thread t;
    pthread_t id{};
    if (rc == 0) rc = pthread_create(&id, &attr, threadEntry, record);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // No thread runs to free the record, so it is freed here.
        delete record;
        return ErrorCode::Unexpected;
    }
    std::memcpy(&t.handle_, &id, sizeof id);
    t.started_ = true;
    return Result<Thread>(std::move(t));
}

void Thread::join() noexcept {
    if (!started_) return;
    pthread_join(toPthread(handle_), nullptr);
    started_ = false;
}

}  // namespace pexal
