// The exit status of a forked child, for tests that run a host or writer in
// a process of its own (POSIX only).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace pexal::test {

// Waits for child; its exit status, or -1 when it did not exit (killed by a
// signal) or cannot be waited for.
inline int exitCode(pid_t child) {
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(child, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace pexal::test
