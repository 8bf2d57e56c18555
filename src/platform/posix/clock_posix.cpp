/*
 * Reads the steady clock and the calling thread's processor time, each flattened into one 64-bit
 * nanosecond count.
 */
#include <time.h>

#include "platform/clock.h"

namespace pexal {

std::uint64_t monotonicNs() noexcept {
    timespec ts{};
    // CLOCK_MONOTONIC cannot fail with a valid timespec pointer.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint64_t threadCpuNs() noexcept {
    timespec ts{};
    // A failed read gives 0, the same value as no time used.
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace pexal
