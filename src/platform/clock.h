// The one clock of the library: monotonic nanoseconds. Every duration is the
// difference of two readings.
#pragma once

#include <time.h>

#include <cstdint>

namespace pexal {

inline std::uint64_t monotonicNs() noexcept {
    timespec ts{};
    // CLOCK_MONOTONIC cannot fail with a valid timespec pointer.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace pexal
