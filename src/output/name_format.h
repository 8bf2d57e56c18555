// The output name format: text with the placeholders "{camera}", "{frame}"
// and "{field}", each with an optional zero-fill width ("{frame:04}").
#pragma once

#include <string_view>

#include "core/error.h"

namespace pexal {

// Ok or "InvalidOutputNameFormat". Besides malformed placeholders it refuses
// everything that could make a file name leave the output directory or name
// something other than a plain file: path separators, "..", ':' outside a
// placeholder and control characters.
ErrorCode validateNameFormat(std::string_view format) noexcept;

}  // namespace pexal
