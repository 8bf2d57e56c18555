// The process-wide text of the last error: at most 511 characters and a
// terminating zero. Only the calling thread of an export writes it.
#pragma once

#include <string_view>

#include "core/error.h"

namespace pexal {

inline constexpr unsigned kLastErrorTextSize = 512;

// Every export but pexalGetLastError and the 1/x function clears it first.
void clearLastError() noexcept;
// Stores the name of code (the empty text for Ok).
void setLastErrorFromCode(ErrorCode code) noexcept;
// Stores a name given as text. This file is compiled for the baseline x86-64
// (CMakeLists.txt), so that the CPU check can report through it and
// pexalGetLastError reads it on any CPU.
void setLastErrorText(std::string_view name) noexcept;

}  // namespace pexal
