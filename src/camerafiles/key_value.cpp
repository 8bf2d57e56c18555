/*
 * Reads "key,value" text into a map, converts the stored text to numbers, and writes such lines.
 * Text in memory and text streamed from a file are cut into lines separately but go through the
 * same LineParser, so both accept the same syntax and the same line length. Values stay text in
 * the map until a typed parser is asked for them, so a malformed number is noticed only when its
 * key is read. Polynomial keys are built by the same functions for reading and writing, which
 * keeps the names in step.
 */
#include "camerafiles/key_value.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <system_error>

#include "core/format.h"
#include "platform/fs.h"

namespace pexal {

// The returned pointer refers to the string inside the map: it must not outlive the map, and a
// later set of the same key changes the text behind it.
const std::string* KeyValueMap::find(std::string_view key) const noexcept {
    const auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
}

// The last of several equal keys wins: "k1,1" followed by "k1,2" leaves "2". May throw when memory
// runs out; LineParser turns that into a code.
void KeyValueMap::set(std::string_view key, std::string_view value) {
    const auto it = map_.find(key);
    if (it != map_.end()) {
        it->second.assign(value);
        return;
    }
    map_.emplace(std::string(key), std::string(value));
}

namespace {

// '\r' is included so that lines ending in CRLF lose it after the split at LF.
bool isBlank(char c) noexcept {
    return c == ' ' || c == '\r' || c == '\t';
}

// Returns a view of the same bytes, not a copy; text made of blanks alone becomes empty.
std::string_view trim(std::string_view s) noexcept {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// The lines of one file, fed one at a time (without their LF).
class LineParser {
  public:
    explicit LineParser(KeyValueMap& map) noexcept : map_(map) {}

    // A line needs exactly one comma, and blanks around key and value are dropped: " k1 , 5 "
    // stores "5" under "k1". "k1," is accepted with an empty value, which the number parsers
    // refuse later.
    ErrorCode line(std::string_view raw) noexcept {
        const std::string_view text = trim(raw);
        if (text.empty()) return ErrorCode::Ok;  // does not use up the header's place
        if (first_) {
            // Cleared by the first non-blank line whether or not it is the header, so the header
            // is optional. A "key,value" line further down is stored as an ordinary pair.
            first_ = false;
            if (text == "key,value") return ErrorCode::Ok;
        }
        const std::size_t comma = text.find(',');
        if (comma == std::string_view::npos) return ErrorCode::InvalidCameraCsv;
        // There is no quoting, so a value cannot contain a comma.
        if (text.find(',', comma + 1) != std::string_view::npos) return ErrorCode::InvalidCameraCsv;
        // The method is noexcept: an exception leaving it would end the program.
        try {
            map_.set(trim(text.substr(0, comma)), trim(text.substr(comma + 1)));
        } catch (...) {
            return ErrorCode::OutOfMemory;
        }
        return ErrorCode::Ok;
    }

  private:
    // Not owned; the map must outlive the parser.
    KeyValueMap& map_;
    bool first_ = true;
};

bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// ASCII only, without the locale.
bool equalsIgnoringCase(std::string_view text, std::string_view lowerWord) noexcept {
    // Only text is folded to lower case, so lowerWord must already be in lower case.
    if (text.size() != lowerWord.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c =
            text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != lowerWord[i]) return false;
    }
    return true;
}

}  // namespace

Result<KeyValueMap> parseKeyValueText(std::string_view text) noexcept {
    try {
        KeyValueMap map;
        LineParser parser(map);
        while (!text.empty()) {
            const std::size_t lf = text.find('\n');
            const std::size_t len = lf == std::string_view::npos ? text.size() : lf;
            // The length excludes the LF. The longest accepted line is one byte short of
            // kKeyValueLineBuffer, the same limit as in readKeyValueCsv.
            if (len >= kKeyValueLineBuffer) return ErrorCode::StreamTooLong;
            PEXAL_TRY(parser.line(text.substr(0, len)));
            // Steps over the LF too when there is one: for "a\nb" two bytes go and "b" remains.
            text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        }
        return Result<KeyValueMap>(std::move(map));
    } catch (...) {
        return ErrorCode::OutOfMemory;
    }
}

// Streams the file through one fixed buffer: hand over every complete line, then make room, then
// read more. Memory use depends on the pairs stored, not on the file's size.
Result<KeyValueMap> readKeyValueCsv(const Directory& dir, std::string_view name) noexcept {
    try {
        Result<FileReader> opened = FileReader::open(dir, name);
        if (!opened) return opened.code;
        FileReader& file = opened.value;

        std::unique_ptr<char[]> buf(new (std::nothrow) char[kKeyValueLineBuffer]);
        if (!buf) return ErrorCode::OutOfMemory;
        KeyValueMap map;
        LineParser parser(map);
        // Unread bytes are [start, end); the search for a LF resumes at scan.
        std::size_t start = 0, end = 0, scan = 0;
        bool eof = false;
        for (;;) {
            // On the first pass the range is empty, so nothing is found and control falls through
            // to the read.
            const void* lf = std::memchr(buf.get() + scan, '\n', end - scan);
            if (lf != nullptr) {
                const auto at = static_cast<std::size_t>(static_cast<const char*>(lf) - buf.get());
                PEXAL_TRY(parser.line(std::string_view(buf.get() + start, at - start)));
                start = scan = at + 1;
                continue;
            }
            // Must come before the read: with the buffer full of one unfinished line there would
            // be no room, and a read of zero bytes would look like the end of the file.
            if (end - start >= kKeyValueLineBuffer) return ErrorCode::StreamTooLong;
            // Leftover bytes are a complete line only once the end of the file is known; before
            // that they may be the front part of a longer line.
            if (eof) {
                if (end > start)
                    PEXAL_TRY(parser.line(std::string_view(buf.get() + start, end - start)));
                break;
            }
            // Unread bytes move to the front only when the buffer's end is reached. The length
            // check above guarantees that start is above 0 here, so this frees room. In a buffer
            // of 10, start 7 and end 10 become 0 and 3, leaving 7 bytes to read into.
            if (end == kKeyValueLineBuffer) {
                std::memmove(buf.get(), buf.get() + start, end - start);
                end -= start;
                start = 0;
            }
            // Set after the move, which shifts end. The bytes before it were already searched and
            // hold no LF.
            scan = end;
            const Result<std::size_t> n = file.read(buf.get() + end, kKeyValueLineBuffer - end);
            if (!n) return ErrorCode::ReadFailed;
            // The loop runs once more after this, so that a last line without LF is still handed
            // over.
            if (n.value == 0) eof = true;
            end += n.value;
        }
        return Result<KeyValueMap>(std::move(map));
    } catch (...) {
        return ErrorCode::OutOfMemory;
    }
}

// Accepts one sign and underscores between digits: "+1_000" is 1000 and "-0" is 0, while "-5" is
// Overflow and "_1" is InvalidCharacter.
Result<std::uint32_t> parseUnsignedText(std::string_view text, std::uint32_t maxValue) noexcept {
    if (text.empty()) return ErrorCode::InvalidCharacter;
    bool negative = false;
    std::string_view digits = text;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // The shape is checked before any digit is looked at.
    if (digits.empty() || digits.front() == '_' || digits.back() == '_') {
        return ErrorCode::InvalidCharacter;
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c == '_') continue;
        if (!isDigit(c)) return ErrorCode::InvalidCharacter;
        if (negative) {
            // Only zeros may follow a minus sign.
            if (c != '0') return ErrorCode::Overflow;
            continue;
        }
        // Checked after every digit, so value is at most maxValue before the next step and the
        // 64-bit product cannot wrap. With a limit of 255, "256" goes 2, 25, 256 and stops with
        // Overflow.
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > maxValue) return ErrorCode::Overflow;
    }
    return static_cast<std::uint32_t>(value);
}

// Checks the shape by hand, lets from_chars convert the part after the sign, and applies the sign
// last. "1.", ".5" and "2e-3" pass; "1e", "." and "1.5m" are InvalidCharacter.
Result<double> parseDecimalText(std::string_view text) noexcept {
    // Shape: [sign] (digits [. digits*] | . digits) [(e|E) [sign] digits].
    std::size_t i = 0;
    const std::size_t n = text.size();
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t mantissa = i;
    // The words the writer uses for the special values read back as those
    // values, so that every file the library saves also loads.
    const std::string_view word = text.substr(mantissa);
    if (equalsIgnoringCase(word, "inf") || equalsIgnoringCase(word, "infinity"))
        return negative ? -HUGE_VAL : HUGE_VAL;
    if (equalsIgnoringCase(word, "nan")) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return negative ? -nan : nan;
    }
    std::size_t intDigits = 0, fracDigits = 0;
    // Decimal exponent of the first non-zero digit relative to the point,
    // to tell an overflow from an underflow.
    long long firstNonZero = 0;
    bool sawNonZero = false;
    while (i < n && isDigit(text[i])) {
        // Leading zeros do not count: "00123" ends with firstNonZero at 3. In the fraction the
        // count goes down instead, so "0.004" ends at -3.
        if (text[i] != '0' && !sawNonZero) sawNonZero = true;
        if (sawNonZero) ++firstNonZero;
        ++intDigits;
        ++i;
    }
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && isDigit(text[i])) {
            if (!sawNonZero) {
                --firstNonZero;
                if (text[i] != '0') sawNonZero = true;
            }
            ++fracDigits;
            ++i;
        }
    }
    if (intDigits + fracDigits == 0) return ErrorCode::InvalidCharacter;
    long long exponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) expNegative = text[i++] == '-';
        if (i >= n || !isDigit(text[i])) return ErrorCode::InvalidCharacter;
        while (i < n && isDigit(text[i])) {
            // Stops growing once it has reached 1000000000, so a very long exponent cannot
            // overflow. Its remaining digits are still consumed, since the shape check needs them.
            if (exponent < 1000000000) exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        if (expNegative) exponent = -exponent;
    }
    if (i != n) return ErrorCode::InvalidCharacter;

    // from_chars takes no "+" but reads the rest of the shape above.
    const char* first = text.data() + mantissa;
    double value = 0.0;
    const auto res = std::from_chars(first, text.data() + n, value, std::chars_format::general);
    // from_chars reports too large and too small alike and leaves value unchanged, so the size is
    // judged from the digits. "1e400" gives 1 + 400 = 401 and becomes infinity; "0.001e-400" gives
    // -3 - 400 = -403 and becomes zero. Neither is an error.
    if (res.ec == std::errc::result_out_of_range) {
        // firstNonZero counts the integer digits from the first non-zero one
        // (> 0), or minus the position of the first non-zero fraction digit.
        const long long magnitude = firstNonZero + exponent;
        value = magnitude > 0 ? HUGE_VAL : 0.0;
    } else if (res.ec != std::errc() || res.ptr != text.data() + n) {
        return ErrorCode::InvalidCharacter;
    }
    // Applied to the finished value, so "-0" gives a negative zero and a negative overflow gives
    // minus infinity.
    if (negative) value = -value;
    return value;
}

// The default stands in only for an absent key. A key with an empty value is InvalidCharacter and
// one above 255 is Overflow.
Result<std::uint8_t> readOptionalU8Field(const KeyValueMap& map, std::string_view key,
                                         std::uint8_t def) noexcept {
    const std::string* text = map.find(key);
    if (text == nullptr) return def;
    const Result<std::uint32_t> v = parseUnsignedText(*text, 255);
    if (!v) return v.code;
    return static_cast<std::uint8_t>(v.value);
}

namespace {

// Prefix "poly_forward", coordinate 'u' and index 3 give "poly_forward_u_3". The result is a view
// into buf without a terminator, valid until buf is filled again.
Result<std::string_view> formatPolyKey(char (&buf)[kPolyKeyBuffer], std::string_view prefix,
                                       char coordinate, std::uint32_t index) noexcept {
    // A 32-bit index has at most 10 digits, so this conversion cannot run out of room.
    char digits[16];
    const auto r = std::to_chars(digits, digits + sizeof digits, index);
    const auto digitCount = static_cast<std::size_t>(r.ptr - digits);
    // The 3 is for the two underscores and the coordinate letter. The length is checked before the
    // first byte is copied into buf.
    const std::size_t length = prefix.size() + 3 + digitCount;
    if (length > kPolyKeyBuffer) return ErrorCode::NoSpaceLeft;
    char* p = buf;
    std::memcpy(p, prefix.data(), prefix.size());
    p += prefix.size();
    *p++ = '_';
    *p++ = coordinate;
    *p++ = '_';
    std::memcpy(p, digits, digitCount);
    return std::string_view(buf, length);
}

}  // namespace

Result<std::string_view> formatPolyKeyU(char (&buf)[kPolyKeyBuffer], std::string_view prefix,
                                        std::uint32_t index) noexcept {
    return formatPolyKey(buf, prefix, 'u', index);
}

Result<std::string_view> formatPolyKeyV(char (&buf)[kPolyKeyBuffer], std::string_view prefix,
                                        std::uint32_t index) noexcept {
    return formatPolyKey(buf, prefix, 'v', index);
}

// The counts follow (order + 1)(order + 2) / 2, so order 2 gives 3 * 4 / 2 = 6. Any other order
// gives 0, which makes the loops that read and write coefficients do nothing.
std::uint32_t polyTermCount(std::uint8_t order) noexcept {
    switch (order) {
        case 1:
            return 3;
        case 2:
            return 6;
        case 3:
            return 10;
        default:
            return 0;
    }
}

namespace {

Result<double> readRequiredDecimal(const KeyValueMap& map, std::string_view key) noexcept {
    const std::string* text = map.find(key);
    if (text == nullptr) return ErrorCode::MissingCameraField;
    return parseDecimalText(*text);
}

}  // namespace

// Reads u_0, v_0, u_1, v_1 and so on; the first key that is missing or malformed decides the
// error. The order is not checked here, so the caller must have limited it to 1 to 3.
Result<PolyMap> readPolynomialMap(const KeyValueMap& map, std::string_view prefix,
                                  std::uint8_t order) noexcept {
    PolyMap m;
    m.order = order;
    const std::uint32_t n = polyTermCount(order);
    char buf[kPolyKeyBuffer];
    for (std::uint32_t i = 0; i < n; ++i) {
        const Result<std::string_view> uKey = formatPolyKeyU(buf, prefix, i);
        if (!uKey) return uKey.code;
        const Result<double> u = readRequiredDecimal(map, uKey.value);
        if (!u) return u.code;
        m.u[i] = u.value;
        // Reuses buf and so invalidates uKey; the u value has to be read before this.
        const Result<std::string_view> vKey = formatPolyKeyV(buf, prefix, i);
        if (!vKey) return vKey.code;
        const Result<double> v = readRequiredDecimal(map, vKey.value);
        if (!v) return v.code;
        m.v[i] = v.value;
    }
    return m;
}

// Must match the text LineParser skips; another header line would be read back as an ordinary
// pair.
ErrorCode writeCsvHeader(OutBuffer& out) noexcept {
    return out.append("key,value\n");
}

// Only the last result is returned, as out keeps an earlier error. Nothing is escaped: a comma or
// LF inside key or text would produce a line the reader refuses or splits.
ErrorCode writeCsvText(OutBuffer& out, std::string_view key, std::string_view text) noexcept {
    out.append(key);
    out.put(',');
    out.append(text);
    return out.put('\n');
}

// The number of decimals is fixed, so digits beyond kCsvDecimals places are lost when a camera is
// saved and loaded again.
ErrorCode writeCsvField(OutBuffer& out, std::string_view key, double value) noexcept {
    char text[kNumberTextMax];
    const std::size_t len = formatFixed(text, value, kCsvDecimals, ZeroSign::Keep);
    return writeCsvText(out, key, std::string_view(text, len));
}

ErrorCode writeCsvZero(OutBuffer& out, std::string_view key) noexcept {
    // This literal does not follow kCsvDecimals; change the two together to keep zeros looking
    // like other values.
    return writeCsvText(out, key, "0.000000000000");
}

ErrorCode writeCsvUint(OutBuffer& out, std::string_view key, std::uint64_t value) noexcept {
    // The largest 64-bit value has 20 digits, so the conversion always fits.
    char text[24];
    const auto r = std::to_chars(text, text + sizeof text, value);
    return writeCsvText(out, key, std::string_view(text, static_cast<std::size_t>(r.ptr - text)));
}

// Writes the pairs in the order and under the keys readPolynomialMap uses. The map's own order
// sets the count; one outside 1 to 3 writes nothing and still returns Ok.
ErrorCode writePolynomialMap(OutBuffer& out, std::string_view prefix, const PolyMap& map) noexcept {
    const std::uint32_t n = polyTermCount(map.order);
    char buf[kPolyKeyBuffer];
    for (std::uint32_t i = 0; i < n; ++i) {
        const Result<std::string_view> uKey = formatPolyKeyU(buf, prefix, i);
        if (!uKey) return uKey.code;
        // The u line has to be in out before the v key overwrites buf.
        PEXAL_TRY(writeCsvField(out, uKey.value, map.u[i]));
        const Result<std::string_view> vKey = formatPolyKeyV(buf, prefix, i);
        if (!vKey) return vKey.code;
        PEXAL_TRY(writeCsvField(out, vKey.value, map.v[i]));
    }
    return ErrorCode::Ok;
}

}  // namespace pexal
