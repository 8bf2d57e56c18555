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

std::uint64_t threadCpuNs() noexcept {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return (ticks(kernel) + ticks(user)) * 100u;  // 100-nanosecond units
}

}  // namespace pexal
