// Files and directories. Every file the library touches is named relative to
// an open Directory, so a name can never leave it:
// - names are checked (checkRelativePath) before any system call;
// - a name is resolved one component at a time below the directory, and a
//   symbolic link (a reparse point on Windows) is never followed on the way,
//   neither for a subdirectory nor for the file itself: a name that would
//   cross one fails with "BadPathName". Only the directory the caller opens
//   may itself be (or pass through) a link;
// - a file is written fully or not at all: FileWriter keeps the data in a
//   temporary file and puts it under the final name only on commit, so the
//   final name only ever holds a whole file;
// - where the system has unnamed temporary files the data has no name at
//   all until commit, but for the moment between linking it under a
//   temporary name and renaming that over an existing final name; elsewhere
//   the data is in a named temporary (".pexal-<writer>-<process id>-<n>.tmp",
//   fs_temp.h) until commit. The named temporaries of writers whose process
//   no longer runs are removed when the library next writes into that
//   directory (where it may list it). Only temporaries written on this
//   machine and in this process-id namespace are judged so: a process id
//   taken elsewhere (another container, another machine sharing the
//   directory) says nothing here, and such a file is left alone, as is one
//   of a writer that could not tell where it ran (writer 0: no /proc since
//   its first write). Names of that form (".pexal-" ... ".tmp", in any case)
//   are never a caller's file: FileWriter refuses them.
// - a directory is opened to be searched, not listed: a file in a directory
//   its user may search (and write) but not read needs no listing.
// Path texts must be valid UTF-8 without NUL bytes ("BadPathName" otherwise).
//
// A backend provides: Directory (open, current, createPath, createDir,
// close), FileWriter (create, write, put, commit, abort), FileReader (open,
// read, close), readFile, writeFileAtomic, checkSubdirectories and
// forceNamedTemporariesForTesting with the behaviour described here; the handles below are a
// descriptor on POSIX and a HANDLE on Windows.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pexal {

// The library's error for a failed file-system call (errno value err).
// Codes that have a name of their own ("FileNotFound", "AccessDenied",
// "NoSpaceLeft", "DiskQuota", ...) keep it; anything else maps to fallback
// (for example "WriteFailed" for a write, "ReadFailed" for a read,
// "Unexpected" for an open).
ErrorCode errorFromErrno(int err, ErrorCode fallback) noexcept;

// True when text is well-formed UTF-8 (no overlong forms, no surrogates, no
// code point above U+10FFFF).
bool isValidUtf8(std::string_view text) noexcept;

// True when the last component of relativeName has the form of the
// library's temporary files: ".pexal-" at its start and ".tmp" at its end,
// in any case (the case-blind file systems of Windows would match them).
bool isTemporaryFileName(std::string_view relativeName) noexcept;

// "BadPathName" unless path is a safe name relative to a directory: not
// empty, valid UTF-8, no NUL, no '\' or ':', not starting with '/', no ".."
// component, and no '/' at all unless allowSubdirs (then no empty component
// either, so no trailing '/'). Ok otherwise.
ErrorCode checkRelativePath(std::string_view path, bool allowSubdirs) noexcept;

// A system handle of an open file or directory: a descriptor on POSIX, a
// HANDLE on Windows; kNoHandle when nothing is open.
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle kNoHandle = -1;

// An open directory (move-only; owns its handle).
class Directory {
  public:
    Directory() = default;
    Directory(Directory&& other) noexcept;
    Directory& operator=(Directory&& other) noexcept;
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    ~Directory();

    // Opens an existing directory; path is absolute or relative to the
    // process's current directory. "BadPathName" for an empty or invalid
    // text, "FileNotFound", "NotDir" when it names a file, "AccessDenied", ...
    static Result<Directory> open(std::string_view path);

    // The process's current directory (what an empty directory text means
    // where the caller's interface says so).
    static Result<Directory> current();

    // Creates every missing component of path (like mkdir -p) and opens the
    // result. Existing directories are fine; "NotDir" when a component is a
    // file, "BadPathName" for an empty or invalid text.
    static Result<Directory> createPath(std::string_view path);

    // Creates the last component of path only; its parent must exist
    // ("FileNotFound" otherwise). An existing entry of that name, of any
    // kind, is no failure (opening it afterwards tells a file apart). Does
    // not open the directory.
    static ErrorCode createDir(std::string_view path);

    bool isOpen() const noexcept { return handle_ != kNoHandle; }
    NativeHandle handle() const noexcept { return handle_; }
    void close() noexcept;

    // True for the first caller only: the writer that gets it looks for
    // stale temporary files in this directory (once per opened directory).
    bool claimSweep() const noexcept { return !swept_.exchange(true, std::memory_order_relaxed); }

  private:
    explicit Directory(NativeHandle handle) noexcept : handle_(handle) {}
    NativeHandle handle_ = kNoHandle;
    mutable std::atomic<bool> swept_{false};
};

// A buffered writer that produces a file fully or not at all.
//
// create() opens a temporary file in the final name's directory: unnamed
// where the system and file system allow it, else uniquely named; write()
// buffers; commit() flushes and puts the whole file under the final name,
// replacing a file (or a symbolic link, never written through) of that name.
// Any failure of a write, flush, close, link or rename is returned as an
// error, never as success, and leaves no temporary file. Destroying (or
// abort()ing) a writer that was not committed removes the temporary file;
// the final name is untouched.
class FileWriter {
  public:
    // Bytes buffered before they are handed to the file.
    static constexpr std::size_t kBufferBytes = 64 * 1024;

    FileWriter() = default;
    FileWriter(FileWriter&& other) noexcept;
    FileWriter& operator=(FileWriter&& other) noexcept;
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;
    ~FileWriter();

    // relativeName may hold '/' to name a file in an existing subdirectory.
    // Errors: "BadPathName" (refused name, a name of the temporaries' form,
    // or a subdirectory on the way that is a symbolic link), "IsDir" (the
    // final name is a
    // directory), "OutOfMemory" (buffer), and the file system's errors
    // ("FileNotFound", "AccessDenied", "NameTooLong", "NoSpaceLeft", ...).
    // syncOnCommit makes commit() also flush the data to the device.
    static Result<FileWriter> create(const Directory& dir, std::string_view relativeName,
                                     bool syncOnCommit = false);

    // After the first failure every later write and the commit return that
    // same error. The error of a failing system write is the file system's
    // ("NoSpaceLeft", "DiskQuota", "FileTooBig", "InputOutput") or else
    // "WriteFailed"; "NotOpenForWriting" once committed or aborted.
    ErrorCode write(const void* data, std::size_t size) noexcept;
    ErrorCode write(std::string_view bytes) noexcept { return write(bytes.data(), bytes.size()); }
    ErrorCode put(char c) noexcept;

    // Flush, close and rename; see above. The writer is closed afterwards,
    // whatever the result.
    ErrorCode commit() noexcept;
    // Discards the temporary file. Does nothing once committed.
    void abort() noexcept;

    bool isOpen() const noexcept { return fd_ != kNoHandle; }
    // Total bytes accepted so far.
    std::uint64_t bytesWritten() const noexcept { return written_; }

  private:
    ErrorCode flushBuffer() noexcept;
    ErrorCode writeAll(const char* data, std::size_t size) noexcept;

    ErrorCode publish() noexcept;

    NativeHandle dir_ = kNoHandle;  // the directory of the final name (owned)
    NativeHandle fd_ = kNoHandle;   // the temporary file
    std::string finalName_;
    std::string tempName_;  // empty while the temporary file has no name
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;
    ErrorCode error_ = ErrorCode::Ok;
    bool sync_ = false;
};

// Ok when the subdirectories named in relativeName (all but its last
// component) exist below dir and none of them is a symbolic link:
// "BadPathName" for a link on the way, the file system's error otherwise.
// Lets a caller that writes several files refuse a later name before it
// writes the first.
ErrorCode checkSubdirectories(const Directory& dir, std::string_view relativeName);

// Writes bytes as the file relativeName in dir, fully or not at all.
ErrorCode writeFileAtomic(const Directory& dir, std::string_view relativeName,
                          std::string_view bytes);

// A file opened for sequential reading.
class FileReader {
  public:
    FileReader() = default;
    FileReader(FileReader&& other) noexcept;
    FileReader& operator=(FileReader&& other) noexcept;
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    ~FileReader();

    // Opens a regular file relative to dir ('/' allowed in the name).
    // "BadPathName" (also for a symbolic link anywhere in the name),
    // "FileNotFound", "IsDir", "AccessDenied", ...; a name
    // that is neither a regular file nor a directory (a pipe, a device) is
    // "Unsupported", so a read can never block for ever.
    static Result<FileReader> open(const Directory& dir, std::string_view relativeName);

    // Reads up to size bytes; 0 at the end of the file. "ReadFailed" or the
    // file system's error ("InputOutput", ...).
    Result<std::size_t> read(void* data, std::size_t size) noexcept;

    // The file's size when it was opened.
    std::uint64_t size() const noexcept { return size_; }
    bool isOpen() const noexcept { return fd_ != kNoHandle; }
    void close() noexcept;

  private:
    NativeHandle fd_ = kNoHandle;
    std::uint64_t size_ = 0;
};

// Reads a whole file. A file of more than maxBytes bytes is refused with
// "FileTooBig" (also when it grows past maxBytes while being read).
Result<std::string> readFile(const Directory& dir, std::string_view relativeName,
                             std::size_t maxBytes);

// Makes every FileWriter created afterwards use a named temporary file, as on
// a system or file system without unnamed ones (false: back to the default).
// For tests of that path.
void forceNamedTemporariesForTesting(bool on) noexcept;

}  // namespace pexal
