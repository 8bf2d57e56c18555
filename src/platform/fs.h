// Files and directories. Every file the library touches is named relative to
// an open Directory, so a name can never leave it:
// - names are checked (checkRelativePath) before any system call;
// - files are opened with openat/renameat/unlinkat on the directory's
//   descriptor, and a file is never created through a symbolic link;
// - a file is written fully or not at all: FileWriter writes a temporary file
//   beside the final name and renames it over that name only on commit.
// Path texts must be valid UTF-8 without NUL bytes ("BadPathName" otherwise).
#pragma once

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

// "BadPathName" unless path is a safe name relative to a directory: not
// empty, valid UTF-8, no NUL, no '\' or ':', not starting with '/', no ".."
// component, and no '/' at all unless allowSubdirs (then no empty component
// either, so no trailing '/'). Ok otherwise.
ErrorCode checkRelativePath(std::string_view path, bool allowSubdirs) noexcept;

// An open directory (move-only; owns an O_DIRECTORY descriptor).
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

    bool isOpen() const noexcept { return fd_ >= 0; }
    int fd() const noexcept { return fd_; }
    void close() noexcept;

  private:
    explicit Directory(int fd) noexcept : fd_(fd) {}
    int fd_ = -1;
};

// A buffered writer that produces a file fully or not at all.
//
// create() opens a uniquely named temporary file beside the final name;
// write() buffers; commit() flushes, closes and renames the temporary file
// over the final name (replacing a file of that name). Any failure of a
// write, flush, close or rename is returned as an error, never as success,
// and leaves no temporary file. Destroying (or abort()ing) a writer that was
// not committed removes the temporary file; the final name is untouched.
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
    // Errors: "BadPathName" (refused name), "IsDir" (the final name is a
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

    bool isOpen() const noexcept { return fd_ >= 0; }
    // Total bytes accepted so far.
    std::uint64_t bytesWritten() const noexcept { return written_; }

  private:
    ErrorCode flushBuffer() noexcept;
    ErrorCode writeAll(const char* data, std::size_t size) noexcept;

    int dirFd_ = -1;  // the directory of the final name (owned)
    int fd_ = -1;     // the temporary file
    std::string finalName_;
    std::string tempName_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;
    ErrorCode error_ = ErrorCode::Ok;
    bool sync_ = false;
};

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
    // "BadPathName", "FileNotFound", "IsDir", "AccessDenied", ...; a name
    // that is neither a regular file nor a directory (a pipe, a device) is
    // "Unsupported", so a read can never block for ever.
    static Result<FileReader> open(const Directory& dir, std::string_view relativeName);

    // Reads up to size bytes; 0 at the end of the file. "ReadFailed" or the
    // file system's error ("InputOutput", ...).
    Result<std::size_t> read(void* data, std::size_t size) noexcept;

    // The file's size when it was opened.
    std::uint64_t size() const noexcept { return size_; }
    bool isOpen() const noexcept { return fd_ >= 0; }
    void close() noexcept;

  private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Reads a whole file. A file of more than maxBytes bytes is refused with
// "FileTooBig" (also when it grows past maxBytes while being read).
Result<std::string> readFile(const Directory& dir, std::string_view relativeName,
                             std::size_t maxBytes);

}  // namespace pexal
