// The names of the named temporary files a FileWriter makes, shared by the
// file backends of every system so that each one recognises (and sweeps) the
// same names.
//
// ".pexal-<writer>-<pid>-<counter>.tmp": <writer> is 16 hex digits naming
// the machine and process-id namespace of the writing process
// (writerIdentity), <pid> its process id there and <counter> a number unique
// within the process. A process id means something only where it was taken:
// a writer in another container or on another machine that shares the
// directory has ids of its own, so only the temporaries of this machine and
// namespace are ever judged by their process id.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pexal {

// The identity of the machine and process-id namespace this process runs
// in: the same for every process that shares both, and different from any
// other's. 0 when it cannot be told (then nothing is swept). The backend's:
// on Linux a hash of the kernel's boot id and the process-id namespace, read
// from /proc at every call (a process that has lost /proc keeps the one it
// last read; a child never takes its parent's), on Windows of the computer
// name.
std::uint64_t writerIdentity() noexcept;

// A 64-bit hash of an identity text (FNV-1a); never 0. The same on every
// system and build, so 32-bit and 64-bit processes agree.
std::uint64_t identityHash(std::string_view text) noexcept;

// A fresh temporary name for this writer: short whatever the final name is
// (so it never hits the name-length limit first); an exclusive create catches
// what is left.
std::string temporaryFileName(std::uint64_t writer, std::uint32_t processId);

struct TemporaryFileOwner {
    std::uint64_t writer = 0;
    std::uint32_t processId = 0;  // 0: not a name temporaryFileName makes
};

// Who wrote a temporary of this name. Any other name, also the form of
// earlier releases (".pexal-<pid>-<counter>.tmp", which does not say where
// its process id was taken), gives processId 0.
TemporaryFileOwner temporaryFileOwner(std::string_view name) noexcept;

// True when the sweep of the directory may judge the temporary name by its
// process id: a name of this machine and namespace (self, not 0) and of a
// process other than selfPid. The backend then removes it when that process
// has ended.
bool sweepMayJudge(std::string_view name, std::uint64_t self, std::uint32_t selfPid,
                   std::uint32_t& ownerPid) noexcept;

}  // namespace pexal
