#include "api/last_error.h"

#include <algorithm>
#include <cstring>

#include "pexal/pexal.h"

namespace pexal {
namespace {
char lastErrorText[kLastErrorTextSize] = {};
}  // namespace

void clearLastError() noexcept {
    std::memset(lastErrorText, 0, sizeof lastErrorText);
}

void setLastErrorFromCode(ErrorCode code) noexcept {
    setLastErrorText(errorName(code));
}

void setLastErrorText(std::string_view name) noexcept {
    std::memset(lastErrorText, 0, sizeof lastErrorText);
    std::memcpy(lastErrorText, name.data(),
                std::min<std::size_t>(name.size(), kLastErrorTextSize - 1));
}

}  // namespace pexal

extern "C" uint32_t pexalGetLastError(char* buffer, uint32_t buffer_len) {
    if (buffer == nullptr || buffer_len == 0) return 0;
    const char* text = pexal::lastErrorText;
    const std::size_t n = strnlen(text, pexal::kLastErrorTextSize);
    const std::size_t c = std::min<std::size_t>(n, buffer_len - 1);
    std::memcpy(buffer, text, c);
    buffer[c] = '\0';
    return static_cast<uint32_t>(c);
}
