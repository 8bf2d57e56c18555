// "key,value" text files: the syntax shared by camera files and stereo-pair
// files, the typed readers of their values and the line writers.
//
// Reading: lines end at LF; every line is trimmed of blanks, CRs and tabs at
// both ends; empty lines are skipped; the first non-empty line is skipped when
// it is exactly "key,value"; every other line holds exactly one comma. Keys
// and values are trimmed again and kept byte for byte; a later line of the
// same key replaces the value. Lines are read through one 131072-byte buffer:
// a line of 131072 bytes or more fails with "StreamTooLong".
//
// Writing: "key,value" first, then one "key,value\n" line per entry; real
// numbers with exactly 12 fractional digits (core/format.h, negative zero
// keeps its sign).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/camera_model.h"
#include "core/result.h"
#include "output/byte_sink.h"

namespace pexal {

class Directory;

// The read buffer of one file; a line must be shorter than this.
inline constexpr std::size_t kKeyValueLineBuffer = 131072;
// Room for one polynomial coefficient key.
inline constexpr std::size_t kPolyKeyBuffer = 64;
// Fractional digits of every real number written.
inline constexpr int kCsvDecimals = 12;

// The string map of one file: keys matched byte for byte.
class KeyValueMap {
  public:
    // The value of key, or null when the key is absent.
    const std::string* find(std::string_view key) const noexcept;
    std::size_t size() const noexcept { return map_.size(); }

    // Adds the pair, or replaces the value of a key already present. Throws
    // std::bad_alloc.
    void set(std::string_view key, std::string_view value);

  private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::unordered_map<std::string, std::string, Hash, std::equal_to<>> map_;
};

// Parses a whole text (tests and readKeyValueCsv's line handling share it):
// "InvalidCameraCsv", "StreamTooLong", "OutOfMemory".
Result<KeyValueMap> parseKeyValueText(std::string_view text) noexcept;

// Reads the file name (relative to dir; checked, may name a subdirectory).
// Errors: the open's ("BadPathName", "FileNotFound", "IsDir", ...),
// "ReadFailed", "StreamTooLong", "InvalidCameraCsv", "OutOfMemory".
Result<KeyValueMap> readKeyValueCsv(const Directory& dir, std::string_view name) noexcept;

// An unsigned decimal integer not above maxValue: optional sign, underscores
// between digits; "InvalidCharacter" for a malformed text (empty, sign alone,
// underscore first or last, any other byte), "Overflow" as soon as the value
// exceeds maxValue or a digit 1-9 follows a "-". The first offending byte
// decides.
Result<std::uint32_t> parseUnsignedText(std::string_view text, std::uint32_t maxValue) noexcept;

// A double in decimal notation: optional sign, digits with an optional point
// and fraction (at least one digit), optional exponent. Nearest double;
// beyond the range of doubles infinity or zero. Anything else, the empty text
// included, is "InvalidCharacter".
Result<double> parseDecimalText(std::string_view text) noexcept;

// The key's value read as an unsigned 8-bit integer; def when absent.
Result<std::uint8_t> readOptionalU8Field(const KeyValueMap& map, std::string_view key,
                                         std::uint8_t def) noexcept;

// Coefficient keys: prefix + "_u_" (or "_v_") + index, built in buf;
// "NoSpaceLeft" when the key exceeds kPolyKeyBuffer bytes.
Result<std::string_view> formatPolyKeyU(char (&buf)[kPolyKeyBuffer], std::string_view prefix,
                                        std::uint32_t index) noexcept;
Result<std::string_view> formatPolyKeyV(char (&buf)[kPolyKeyBuffer], std::string_view prefix,
                                        std::uint32_t index) noexcept;

// Coefficients per coordinate of a map of the given order (1, 2, 3); 0 for
// any other order.
std::uint32_t polyTermCount(std::uint8_t order) noexcept;

// A map of order 1-3 under prefix: keys u 0, v 0, u 1, v 1, ...; the first
// failure in that order ("MissingCameraField", "InvalidCharacter",
// "NoSpaceLeft") is the result. Coefficients past the order's count are 0.
Result<PolyMap> readPolynomialMap(const KeyValueMap& map, std::string_view prefix,
                                  std::uint8_t order) noexcept;

// Line writers. Each returns the buffer's state: the first failing hand-over
// of a full buffer to its sink stays the result of every later call.
ErrorCode writeCsvHeader(OutBuffer& out) noexcept;
ErrorCode writeCsvField(OutBuffer& out, std::string_view key, double value) noexcept;
// The text of +0, whatever the record holds in that place.
ErrorCode writeCsvZero(OutBuffer& out, std::string_view key) noexcept;
ErrorCode writeCsvUint(OutBuffer& out, std::string_view key, std::uint64_t value) noexcept;
ErrorCode writeCsvText(OutBuffer& out, std::string_view key, std::string_view text) noexcept;
// 2n lines of a map of order n (u 0, v 0, u 1, ...).
ErrorCode writePolynomialMap(OutBuffer& out, std::string_view prefix, const PolyMap& map) noexcept;

}  // namespace pexal
