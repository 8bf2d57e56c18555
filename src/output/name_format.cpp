#include "output/name_format.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/file_names.h"

namespace pexal {
namespace {

constexpr std::uint32_t kMaxWidth = 32;

enum class NameField : std::uint8_t { Camera = 0, Frame = 1, Field = 2 };

// The width number: decimal digits with an optional sign, '_' allowed
// between digits (not first after the sign, not last); "-" only before a
// value of zero. false on anything else or on a value above 32.
bool parseWidthNumber(std::string_view s, std::uint32_t* width) noexcept {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.front() == '_' || s.back() == '_') return false;
    std::uint64_t value = 0;
    for (const char c : s) {
        if (c == '_') continue;
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > kMaxWidth) return false;  // also keeps the sum far from overflow
    }
    if (negative && value != 0) return false;
    *width = static_cast<std::uint32_t>(value);
    return true;
}

// The fill text after the ':' of a placeholder; an empty text means no fill.
bool parseFillText(std::string_view fill, std::uint32_t* width) noexcept {
    *width = 0;
    if (fill.empty()) return true;
    if (fill[0] != '0') return false;
    fill.remove_prefix(1);
    if (!fill.empty() && fill.back() == 'd') fill.remove_suffix(1);
    if (fill.empty()) return false;
    return parseWidthNumber(fill, width);
}

bool lookupName(std::string_view name, NameField* field) noexcept {
    if (name == "frame") {
        *field = NameField::Frame;
    } else if (name == "field") {
        *field = NameField::Field;
    } else if (name == "camera") {
        *field = NameField::Camera;
    } else {
        return false;
    }
    return true;
}

struct Placeholder {
    NameField field;
    std::uint32_t width;
    std::size_t end;  // index after the closing '}'
};

// The placeholder opening at format[open] == '{'.
bool parsePlaceholder(std::string_view format, std::size_t open, Placeholder* p) noexcept {
    const std::size_t close = format.find('}', open + 1);
    if (close == std::string_view::npos) return false;
    const std::string_view body = format.substr(open + 1, close - open - 1);
    if (body.find('{') != std::string_view::npos) return false;
    const std::size_t colon = body.find(':');
    if (!lookupName(body.substr(0, colon), &p->field)) return false;
    p->width = 0;
    if (colon != std::string_view::npos && !parseFillText(body.substr(colon + 1), &p->width))
        return false;
    p->end = close + 1;
    return true;
}

// Besides separators and control characters, the characters Windows refuses
// in names are refused on every system, so a format means the same files
// everywhere.
bool plainByteAllowed(char c) noexcept {
    const auto uc = static_cast<unsigned char>(c);
    if (uc < 0x20 || uc == 0x7f) return false;
    switch (c) {
        case '/':
        case '\\':
        case '}':
        case ':':
        case '<':
        case '>':
        case '"':
        case '|':
        case '?':
        case '*':
            return false;
        default:
            return true;
    }
}

// True when some expansion of the format names a Windows device: its part
// before the first '.' is a device name as it stands, or "COM" or "LPT"
// followed by one placeholder that can expand to a single digit.
bool mayNameADevice(std::string_view format) noexcept {
    const std::string_view stem = format.substr(0, format.find('.'));
    if (isReservedDeviceName(stem)) return true;
    if (stem.size() <= 3 || stem[3] != '{') return false;
    const char probe[4] = {stem[0], stem[1], stem[2], '1'};
    if (!isReservedDeviceName(std::string_view(probe, 4))) return false;
    Placeholder p{};
    return parsePlaceholder(format, 3, &p) && p.end == stem.size() && p.width <= 1;
}

}  // namespace

ErrorCode validateNameFormat(std::string_view format) noexcept {
    constexpr ErrorCode bad = ErrorCode::InvalidOutputNameFormat;
    if (format.empty()) return bad;
    if (format.find("..") != std::string_view::npos) return bad;
    std::size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c == '{') {
            Placeholder p{};
            if (!parsePlaceholder(format, i, &p)) return bad;
            i = p.end;
            continue;
        }
        if (!plainByteAllowed(c)) return bad;
        ++i;
    }
    if (mayNameADevice(format)) return bad;
    return ErrorCode::Ok;
}

ErrorCode checkNamesDistinct(std::string_view format, NameValueRange camera, NameValueRange frame,
                             NameValueRange field) noexcept {
    constexpr ErrorCode bad = ErrorCode::InvalidOutputNameFormat;
    PEXAL_TRY(validateNameFormat(format));
    const NameValueRange ranges[3] = {camera, frame, field};
    bool present[3] = {false, false, false};
    // Set while the end of the last placeholder cannot be told from the
    // digits that follow it.
    bool openEnded = false;
    std::size_t i = 0;
    while (i < format.size()) {
        if (format[i] != '{') {
            if (format[i] < '0' || format[i] > '9') openEnded = false;
            ++i;
            continue;
        }
        Placeholder p{};
        if (!parsePlaceholder(format, i, &p)) return bad;
        if (openEnded) return bad;
        const auto k = static_cast<std::size_t>(p.field);
        present[k] = true;
        const NameValueRange r = ranges[k];
        const std::uint64_t largest =
            r.count == 0 ? 0 : std::uint64_t{r.count - 1} * std::uint64_t{r.step};
        std::uint32_t digits = 1;
        for (std::uint64_t v = largest; v >= 10; v /= 10) ++digits;
        // Zero-filled to at least its width, a value prints at a fixed width
        // when the largest value fits that width.
        openEnded = digits > std::max<std::uint32_t>(p.width, 1);
        i = p.end;
    }
    // The extension, which starts with '.', ends the last placeholder.
    for (std::size_t k = 0; k < 3; ++k) {
        if (ranges[k].count > 1 && !present[k]) return bad;
    }
    return ErrorCode::Ok;
}

ErrorCode NameBuffer::append(std::string_view text) noexcept {
    if (text.size() > kCapacity - length) return ErrorCode::NoSpaceLeft;
    std::memcpy(bytes + length, text.data(), text.size());
    length += static_cast<std::uint32_t>(text.size());
    return ErrorCode::Ok;
}

ErrorCode expandNameFormat(std::string_view format, std::uint32_t camera, std::uint32_t frame,
                           std::uint32_t field, NameBuffer& out) noexcept {
    out.length = 0;
    PEXAL_TRY(validateNameFormat(format));
    std::size_t i = 0;
    while (i < format.size()) {
        if (format[i] != '{') {
            // Runs of plain bytes are copied in one piece.
            std::size_t end = format.find('{', i);
            if (end == std::string_view::npos) end = format.size();
            PEXAL_TRY(out.append(format.substr(i, end - i)));
            i = end;
            continue;
        }
        Placeholder p{};
        if (!parsePlaceholder(format, i, &p)) return ErrorCode::InvalidOutputNameFormat;
        const std::uint32_t value = p.field == NameField::Camera  ? camera
                                    : p.field == NameField::Frame ? frame
                                                                  : field;
        char digits[10];
        const auto r = std::to_chars(digits, digits + sizeof digits, value);
        const auto n = static_cast<std::uint32_t>(r.ptr - digits);
        constexpr char zeros[kMaxWidth + 1] = "00000000000000000000000000000000";
        if (p.width > n) PEXAL_TRY(out.append({zeros, p.width - n}));
        PEXAL_TRY(out.append({digits, n}));
        i = p.end;
    }
    // A valid format never expands to nothing; kept as a guard.
    if (out.length == 0) return ErrorCode::InvalidOutputNameFormat;
    return ErrorCode::Ok;
}

}  // namespace pexal
