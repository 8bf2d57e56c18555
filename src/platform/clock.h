// The one clock of the library: monotonic nanoseconds. Every duration is the
// difference of two readings. Beside it, the processor time of the calling
// thread, for figures that tell time spent working from time spent waiting
// for a processor.
#pragma once

#include <cstdint>

namespace pexal {

std::uint64_t monotonicNs() noexcept;

// Processor time (user and system) the calling thread has used, in
// nanoseconds, at the resolution the system keeps; 0 where it cannot be had.
std::uint64_t threadCpuNs() noexcept;

}  // namespace pexal
