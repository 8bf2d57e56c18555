// The process-wide last error. The slot holds an error code, stored and
// loaded as one atomic value; its text is the code's name from the error
// table. A reader therefore sees one complete name or the empty text, never
// a mix of two writes, whichever threads store and read at the same time.
#pragma once

#include <string_view>

#include "core/error.h"

namespace pexal {

// The text a reader can be given: at most 511 characters and a terminating
// zero (every name of the table is far shorter).
inline constexpr unsigned kLastErrorTextSize = 512;

// Every export but pexalGetLastError and the 1/x function clears it first.
void clearLastError() noexcept;
// Stores code (the empty text for Ok). This file and the error table are
// compiled for the baseline x86-64 (CMakeLists.txt), so that the CPU check
// can report through it and pexalGetLastError reads it on any CPU.
void setLastErrorFromCode(ErrorCode code) noexcept;

}  // namespace pexal
