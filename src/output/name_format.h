// The output name format: text with the placeholders "{camera}", "{frame}"
// and "{field}", each with an optional zero-fill width ("{frame:04}").
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "core/result.h"

namespace pexal {

// Ok or "InvalidOutputNameFormat". Besides malformed placeholders it refuses
// everything that could make a file name leave the output directory or name
// something other than a plain file: path separators, "..", ':' outside a
// placeholder and control characters.
ErrorCode validateNameFormat(std::string_view format) noexcept;

// The values each placeholder takes in one request: 0 to count - 1 in steps
// of step (the field placeholder holds a channel group's first channel).
struct NameValueRange {
    std::uint32_t count = 1;
    std::uint32_t step = 1;
};

// Ok when the format, already accepted by validateNameFormat, gives every
// (camera, frame, field) of the ranges its own name; "InvalidOutputNameFormat"
// otherwise. A placeholder whose value varies must appear, and a name must be
// readable from left to right: a placeholder whose printed width varies must
// be followed by a character other than a digit before the next placeholder
// ("cam{camera}{frame}" would write camera 1, frame 11 and camera 11, frame
// 1 to one file). Rejects some formats whose names would in fact differ
// ("{frame}{frame}"); never accepts one that gives two files one name.
ErrorCode checkNamesDistinct(std::string_view format, NameValueRange camera, NameValueRange frame,
                             NameValueRange field) noexcept;

// Room for one file name: an expanded format, or a base name and its
// extension. Never zero-terminated.
struct NameBuffer {
    static constexpr std::uint32_t kCapacity = 1024;
    char bytes[kCapacity];
    std::uint32_t length = 0;

    std::string_view view() const noexcept { return {bytes, length}; }
    // Appends text, or returns "NoSpaceLeft" and leaves the buffer as it was.
    ErrorCode append(std::string_view text) noexcept;
};

// The file name (without extension) of one file: the format checked by
// validateNameFormat (its error is returned before anything is written), then
// every placeholder replaced by its value in decimal, zero-filled to its
// width. "NoSpaceLeft" when the name would exceed 1024 bytes.
ErrorCode expandNameFormat(std::string_view format, std::uint32_t camera, std::uint32_t frame,
                           std::uint32_t field, NameBuffer& out) noexcept;

}  // namespace pexal
