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
