// The names of the named temporary files a FileWriter makes, shared by the
// file backends of every system so that each one recognises (and sweeps) the
// same names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pexal {

// ".pexal-<pid>-<counter>.tmp": short whatever the final name is (so it never
// hits the name-length limit first), unique across threads by the counter and
// across processes by the process id; an exclusive create catches what is
// left.
std::string temporaryFileName(std::uint32_t processId);

// The process id of a name temporaryFileName() makes; 0 for any other name.
std::uint32_t temporaryFileOwner(std::string_view name) noexcept;

}  // namespace pexal
