#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "platform/std_write.h"

namespace pexal {

ErrorCode writeToDescriptor(int fd, const void* data, std::size_t size) noexcept {
    // Hold SIGPIPE back while writing so that a closed reader gives EPIPE
    // instead of ending the host process; a SIGPIPE raised by our own write
    // is taken out again before the old mask returns.
    sigset_t pipeSet;
    sigset_t oldMask;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    const bool masked = pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask) == 0;
    sigset_t pending;
    sigemptyset(&pending);
    const bool wasPending = masked && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);

    ErrorCode result = ErrorCode::Ok;
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            result = errno == EPIPE ? ErrorCode::BrokenPipe : ErrorCode::WriteFailed;
            break;
        }
        if (n == 0) {
            result = ErrorCode::WriteFailed;
            break;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }

    if (masked) {
        if (result == ErrorCode::BrokenPipe && !wasPending) {
            timespec zero{};
            while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    }
    return result;
}

}  // namespace pexal
