#include "output/name_format.h"

#include <charconv>
#include <cstdint>

namespace pexal {
namespace {

bool validWidthSpec(std::string_view spec) noexcept {
    if (spec.empty()) return true;
    if (spec[0] != '0') return false;
    spec.remove_prefix(1);
    if (!spec.empty() && spec.back() == 'd') spec.remove_suffix(1);
    if (spec.empty()) return false;
    std::uint32_t width = 0;
    const auto [end, ec] = std::from_chars(spec.data(), spec.data() + spec.size(), width);
    return ec == std::errc{} && end == spec.data() + spec.size() && width < 33;
}

}  // namespace

ErrorCode validateNameFormat(std::string_view format) noexcept {
    constexpr ErrorCode bad = ErrorCode::InvalidOutputNameFormat;
    if (format.empty()) return bad;
    if (format.find("..") != std::string_view::npos) return bad;
    std::size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        const auto uc = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == '}' || c == ':' || uc < 0x20 || uc == 0x7f) return bad;
        if (c != '{') {
            ++i;
            continue;
        }
        const std::size_t close = format.find('}', i + 1);
        if (close == std::string_view::npos) return bad;
        const std::string_view body = format.substr(i + 1, close - i - 1);
        if (body.find('{') != std::string_view::npos) return bad;
        const std::size_t colon = body.find(':');
        const std::string_view name = body.substr(0, colon);
        if (name != "frame" && name != "field" && name != "camera") return bad;
        if (colon != std::string_view::npos && !validWidthSpec(body.substr(colon + 1))) return bad;
        i = close + 1;
    }
    return ErrorCode::Ok;
}

}  // namespace pexal
