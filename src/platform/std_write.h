// The operating system's write of report text to a standard handle (or to
// any descriptor of the C runtime, such as a pipe in tests). Bytes are
// written as they are: no newline translation on any system.
#pragma once

#include <cstddef>

#include "core/error.h"

namespace pexal {

// Descriptors of the process's standard output and standard error.
inline constexpr int kStdOutputFd = 1;
inline constexpr int kStdErrorFd = 2;

// Writes all size bytes to descriptor fd. A reader that has gone away gives
// "BrokenPipe" and never ends the process (no SIGPIPE reaches the host: one
// raised by this write is taken out again); any other failure, or a closed or
// invalid descriptor, gives "WriteFailed".
ErrorCode writeToDescriptor(int fd, const void* data, std::size_t size) noexcept;

}  // namespace pexal
