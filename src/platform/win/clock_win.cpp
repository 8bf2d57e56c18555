#include <windows.h>

#include "platform/clock.h"

namespace pexal {
namespace {

std::uint64_t counterFrequency() noexcept {
    LARGE_INTEGER f;
    // Cannot fail from Windows XP on; the frequency is fixed at boot.
    QueryPerformanceFrequency(&f);
    return static_cast<std::uint64_t>(f.QuadPart);
}

}  // namespace

std::uint64_t monotonicNs() noexcept {
    static const std::uint64_t frequency = counterFrequency();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    const auto ticks = static_cast<std::uint64_t>(c.QuadPart);
    // Whole seconds and the remainder apart, so ticks * 1e9 cannot wrap.
    const std::uint64_t seconds = ticks / frequency;
    const std::uint64_t rest = ticks % frequency;
    return seconds * 1000000000ull + rest * 1000000000ull / frequency;
}

}  // namespace pexal
