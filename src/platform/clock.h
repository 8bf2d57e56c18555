// The one clock of the library: monotonic nanoseconds. Every duration is the
// difference of two readings.
#pragma once

#include <cstdint>

namespace pexal {

std::uint64_t monotonicNs() noexcept;

}  // namespace pexal
