#include "api/last_error.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "pexal/pexal.h"

namespace pexal {
namespace {

// The code, not the text: a 16-bit store is a single write, so the text a
// reader derives from it is always whole.
std::atomic<std::uint16_t> lastErrorCode{0};
static_assert(std::atomic<std::uint16_t>::is_always_lock_free);

}  // namespace

void clearLastError() noexcept {
    lastErrorCode.store(0, std::memory_order_relaxed);
}

void setLastErrorFromCode(ErrorCode code) noexcept {
    lastErrorCode.store(static_cast<std::uint16_t>(code), std::memory_order_relaxed);
}

}  // namespace pexal

extern "C" uint32_t pexalGetLastError(char* buffer, uint32_t buffer_len) {
    if (buffer == nullptr || buffer_len == 0) return 0;
    const std::string_view name = pexal::errorName(
        static_cast<pexal::ErrorCode>(pexal::lastErrorCode.load(std::memory_order_relaxed)));
    const std::size_t n = std::min<std::size_t>(name.size(), pexal::kLastErrorTextSize - 1);
    const std::size_t c = std::min<std::size_t>(n, buffer_len - 1);
    std::memcpy(buffer, name.data(), c);
    buffer[c] = '\0';
    return static_cast<uint32_t>(c);
}
