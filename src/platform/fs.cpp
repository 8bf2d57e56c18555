#include "platform/fs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <new>
#include <utility>

#include "platform/fs_temp.h"

namespace pexal {

namespace {

// close() that keeps errno of the failure being reported intact.
void closeQuietly(int fd) noexcept {
    if (fd < 0) return;
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

// A NUL-terminated copy of a checked path text.
Result<std::string> cPath(std::string_view path) noexcept {
    try {
        return Result<std::string>(std::string(path));
    } catch (...) {
        return ErrorCode::OutOfMemory;
    }
}

// Path texts given by the caller (directories): not empty, valid UTF-8, no NUL.
ErrorCode checkPathText(std::string_view path) noexcept {
    if (path.empty()) return ErrorCode::BadPathName;
    if (path.find('\0') != std::string_view::npos) return ErrorCode::BadPathName;
    if (!isValidUtf8(path)) return ErrorCode::BadPathName;
    return ErrorCode::Ok;
}

int fdOf(NativeHandle h) noexcept {
    return static_cast<int>(h);
}

int openAt(int base, const char* path, int flags, mode_t mode = 0) noexcept {
    int fd;
    do {
        fd = ::openat(base, path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int openDirAt(int base, const char* path) noexcept {
    return openAt(base, path, O_RDONLY | O_DIRECTORY);
}

// The error of an open of name in base that failed with err while links were
// not to be followed: "BadPathName" when name is a symbolic link (the systems
// report that as ELOOP, or ENOTDIR/EMLINK on some), else the system's error.
ErrorCode noFollowError(int base, const char* name, int err, ErrorCode fallback) noexcept {
    if (err == ELOOP || err == ENOTDIR || err == EMLINK) {
        struct stat st {};
        if (::fstatat(base, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            return ErrorCode::BadPathName;
    }
    return errorFromErrno(err, fallback);
}

// Opens the directory that holds the last component of a checked relative
// name, one component at a time and never through a symbolic link, and puts
// that last component into leaf. The descriptor returned is owned by the
// caller (a duplicate of base for a name without '/').
Result<int> openParentBeneath(int base, std::string_view relativeName, std::string& leaf) {
    const std::size_t slash = relativeName.rfind('/');
    if (slash == std::string_view::npos) {
        leaf.assign(relativeName);
        const int fd = ::fcntl(base, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return errorFromErrno(errno, ErrorCode::Unexpected);
        return fd;
    }
    leaf.assign(relativeName.substr(slash + 1));
    std::string parent(relativeName.substr(0, slash));
    int cur = base;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = parent.find('/', start);
        if (end == std::string::npos) end = parent.size();
        parent[end] = '\0';  // end <= size(): at the end it is the terminator
        const char* part = parent.c_str() + start;
        const int next = openAt(cur, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        const int err = errno;
        const ErrorCode e =
            next < 0 ? noFollowError(cur, part, err, ErrorCode::Unexpected) : ErrorCode::Ok;
        if (cur != base) ::close(cur);
        if (next < 0) return e;
        cur = next;
        if (end == parent.size()) return cur;
        start = end + 1;
    }
}

// openParentBeneath for a name given to the library: the name is checked
// first and the directory must be open.
Result<int> openCheckedParent(const Directory& dir, std::string_view relativeName,
                              std::string& leaf) noexcept {
    PEXAL_TRY(checkRelativePath(relativeName, true));
    if (!dir.isOpen()) return ErrorCode::InvalidHandle;
    try {
        return openParentBeneath(fdOf(dir.handle()), relativeName, leaf);
    } catch (...) {
        return ErrorCode::OutOfMemory;
    }
}

std::atomic<bool> gForceNamedTemporaries{false};

std::string tempName() {
    return temporaryFileName(static_cast<std::uint32_t>(::getpid()));
}

// Removes the temporary files in dirFd whose writing process no longer runs
// (killed while it wrote). Files of live processes, of this process, and
// anything that is not a regular file stay. Best effort: a failure here never
// fails the write that triggered it.
void sweepStaleTemporaries(int dirFd) noexcept {
    const int fd = openDirAt(dirFd, ".");
    if (fd < 0) return;
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
        ::close(fd);
        return;
    }
    const pid_t self = ::getpid();
    while (const dirent* e = ::readdir(d)) {
        const pid_t owner = static_cast<pid_t>(temporaryFileOwner(e->d_name));
        if (owner == 0 || owner == self) continue;
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to tell
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        ::unlinkat(fd, e->d_name, 0);
    }
    ::closedir(d);
}

// Unnamed temporary files are put in place by linking /proc/self/fd/<fd>
// (linkat with AT_EMPTY_PATH needs a privilege): without /proc they cannot be.
bool procFdAvailable() noexcept {
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

// An unnamed temporary file in dirFd; -1 when the system or the file system
// has none (EOPNOTSUPP, EISDIR from kernels that predate them, EINVAL) or the
// open failed for a reason of its own.
int openUnnamedTemporary(int dirFd) noexcept {
#ifdef O_TMPFILE
    if (!gForceNamedTemporaries.load(std::memory_order_relaxed) && procFdAvailable())
        return openAt(dirFd, ".", O_TMPFILE | O_WRONLY | O_NOCTTY, 0666);
#endif
    errno = EOPNOTSUPP;
    return -1;
}

// Links the open unnamed file fd under name in dirFd; errno on failure.
int linkUnnamed(int fd, int dirFd, const char* name) noexcept {
    char path[48] = "/proc/self/fd/";
    const std::size_t n = std::strlen(path);
    const auto r = std::to_chars(path + n, path + sizeof(path) - 1, fd);
    *r.ptr = '\0';
    return ::linkat(AT_FDCWD, path, dirFd, name, AT_SYMLINK_FOLLOW);
}

}  // namespace

ErrorCode errorFromErrno(int err, ErrorCode fallback) noexcept {
    switch (err) {
        case 0:
            return fallback;
        case ENOENT:
            return ErrorCode::FileNotFound;
        case EACCES:
        case EPERM:
            return ErrorCode::AccessDenied;
        case EEXIST:
            return ErrorCode::PathAlreadyExists;
        case ENOTDIR:
            return ErrorCode::NotDir;
        case EISDIR:
            return ErrorCode::IsDir;
        case ENOSPC:
            return ErrorCode::NoSpaceLeft;
        case EDQUOT:
            return ErrorCode::DiskQuota;
        case EFBIG:
            return ErrorCode::FileTooBig;
        case EIO:
            return ErrorCode::InputOutput;
        case EROFS:
            return ErrorCode::ReadOnlyFileSystem;
        case ENAMETOOLONG:
            return ErrorCode::NameTooLong;
        case ELOOP:
            return ErrorCode::SymLinkLoop;
        case EMLINK:
            return ErrorCode::LinkQuotaExceeded;
        case EMFILE:
            return ErrorCode::ProcessFdQuotaExceeded;
        case ENFILE:
            return ErrorCode::SystemFdQuotaExceeded;
        case ENOMEM:
            return ErrorCode::SystemResources;
        case EBUSY:
            return ErrorCode::DeviceBusy;
        case ETXTBSY:
            return ErrorCode::FileBusy;
        case EXDEV:
            return ErrorCode::CrossDevice;
        case ENOTEMPTY:
            return ErrorCode::DirNotEmpty;
        case ENODEV:
        case ENXIO:
            return ErrorCode::NoDevice;
        case EAGAIN:
            return ErrorCode::WouldBlock;
        case EPIPE:
            return ErrorCode::BrokenPipe;
        default:
            return fallback;
    }
}

// ----------------------------------------------------------------- Directory

void Directory::close() noexcept {
    if (handle_ != kNoHandle) ::close(fdOf(handle_));
    handle_ = kNoHandle;
    swept_.store(false, std::memory_order_relaxed);
}

Result<Directory> Directory::open(std::string_view path) {
    PEXAL_TRY(checkPathText(path));
    Result<std::string> p = cPath(path);
    if (!p.ok()) return p.code;
    const int fd = openDirAt(AT_FDCWD, p.value.c_str());
    if (fd < 0) return errorFromErrno(errno, ErrorCode::Unexpected);
    return Result<Directory>(Directory(fd));
}

Result<Directory> Directory::current() {
    const int fd = openDirAt(AT_FDCWD, ".");
    if (fd < 0) return errorFromErrno(errno, ErrorCode::Unexpected);
    return Result<Directory>(Directory(fd));
}

Result<Directory> Directory::createPath(std::string_view path) {
    PEXAL_TRY(checkPathText(path));
    Result<std::string> p = cPath(path);
    if (!p.ok()) return p.code;
    std::string& text = p.value;

    // Walk the components from the root or the current directory, creating
    // each one that is missing and opening it as the base of the next.
    int cur = AT_FDCWD;
    if (text.front() == '/') {
        cur = openDirAt(AT_FDCWD, "/");
        if (cur < 0) return errorFromErrno(errno, ErrorCode::Unexpected);
    }
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t slash = text.find('/', start);
        if (slash == std::string::npos) slash = text.size();
        if (slash == start) {  // empty component ("a//b", leading or trailing '/')
            start = slash + 1;
            continue;
        }
        text[slash] = '\0';  // slash <= size(): writes the terminator at the end
        const char* name = text.c_str() + start;

        int mkdirErr = 0;
        if (::mkdirat(cur, name, 0777) != 0 && errno != EEXIST) mkdirErr = errno;
        const int next = openDirAt(cur, name);
        if (next < 0) {
            // A creation that failed for a reason of its own (no permission to
            // create) matters only when the component is not there after all.
            const int err = (errno == ENOENT && mkdirErr != 0) ? mkdirErr : errno;
            if (cur != AT_FDCWD) ::close(cur);
            return errorFromErrno(err, ErrorCode::Unexpected);
        }
        if (cur != AT_FDCWD) ::close(cur);
        cur = next;
        start = slash + 1;
    }
    if (cur == AT_FDCWD) {
        // Only separators and nothing else cannot happen for a non-empty text
        // that does not start with '/'; keep the result well-defined anyway.
        cur = openDirAt(AT_FDCWD, ".");
        if (cur < 0) return errorFromErrno(errno, ErrorCode::Unexpected);
    }
    return Result<Directory>(Directory(cur));
}

ErrorCode Directory::createDir(std::string_view path) {
    PEXAL_TRY(checkPathText(path));
    Result<std::string> p = cPath(path);
    if (!p.ok()) return p.code;
    if (::mkdir(p.value.c_str(), 0777) == 0 || errno == EEXIST) return ErrorCode::Ok;
    return errorFromErrno(errno, ErrorCode::Unexpected);
}

// ---------------------------------------------------------------- FileWriter

Result<FileWriter> FileWriter::create(const Directory& dir, std::string_view relativeName,
                                      bool syncOnCommit) {
    FileWriter w;
    w.sync_ = syncOnCommit;
    Result<int> parent = openCheckedParent(dir, relativeName, w.finalName_);
    if (!parent.ok()) return parent.code;
    w.dir_ = parent.value;
    const int dirFd = fdOf(w.dir_);

    // Refuse a final name that is a directory now rather than after the data
    // is written; this also reports a name too long for the file system.
    struct stat st {};
    if (::fstatat(dirFd, w.finalName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) return ErrorCode::IsDir;
    } else if (errno != ENOENT) {
        return errorFromErrno(errno, ErrorCode::Unexpected);
    }

    // Debris of killed writers goes the next time a file is written here: in
    // the caller's directory once per opened directory, in a subdirectory at
    // every write there (those are the rare camera files).
    if (relativeName.find('/') != std::string_view::npos || dir.claimSweep())
        sweepStaleTemporaries(dirFd);

    w.buffer_.reset(new (std::nothrow) char[kBufferBytes]);
    if (!w.buffer_) return ErrorCode::OutOfMemory;

    // Any failure of the unnamed kind falls back to a named temporary file:
    // where the system has none that is the way to write at all, and
    // otherwise the named create reports the failure as for any file (an
    // unnamed create in a removed directory says EPERM, a named one ENOENT).
    const int unnamed = openUnnamedTemporary(dirFd);
    if (unnamed >= 0) {
        w.fd_ = unnamed;
        return Result<FileWriter>(std::move(w));
    }

    for (int attempt = 0;; ++attempt) {
        try {
            w.tempName_ = tempName();  // again: a stale file of a dead process with our pid
        } catch (...) {
            return ErrorCode::OutOfMemory;
        }
        int fd;
        do {
            fd = ::openat(dirFd, w.tempName_.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            w.fd_ = fd;
            break;
        }
        if (errno != EEXIST || attempt >= 16) {
            w.tempName_.clear();
            return errorFromErrno(errno, ErrorCode::Unexpected);
        }
    }
    return Result<FileWriter>(std::move(w));
}

ErrorCode FileWriter::writeAll(const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = ::write(fdOf(fd_), data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errorFromErrno(errno, ErrorCode::WriteFailed);
            return error_;
        }
        if (n == 0) {
            error_ = ErrorCode::WriteFailed;
            return error_;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return ErrorCode::Ok;
}

// Puts the flushed temporary file under the final name and closes it. A
// named temporary is closed first (a failing close may be the only report of
// a lost write: network file systems, quotas) and renamed. An unnamed one is
// linked under the final name while that name is free; otherwise it is linked
// under a temporary name that is then renamed over the final name, so the
// final name never holds less than a whole file. On failure nothing is left
// under either name.
ErrorCode FileWriter::publish() noexcept {
    const int dirFd = fdOf(dir_);
    const int fd = fdOf(fd_);
    fd_ = kNoHandle;
    if (!tempName_.empty()) {
        ErrorCode e = ErrorCode::Ok;
        if (::close(fd) != 0) e = errorFromErrno(errno, ErrorCode::WriteFailed);
        if (e == ErrorCode::Ok &&
            ::renameat(dirFd, tempName_.c_str(), dirFd, finalName_.c_str()) != 0) {
            e = errorFromErrno(errno, ErrorCode::WriteFailed);
        }
        if (e != ErrorCode::Ok) ::unlinkat(dirFd, tempName_.c_str(), 0);
        return e;
    }

    if (linkUnnamed(fd, dirFd, finalName_.c_str()) == 0) {
        if (::close(fd) == 0) return ErrorCode::Ok;
        const ErrorCode e = errorFromErrno(errno, ErrorCode::WriteFailed);
        ::unlinkat(dirFd, finalName_.c_str(), 0);
        return e;
    }
    if (errno != EEXIST) {
        const ErrorCode e = errorFromErrno(errno, ErrorCode::WriteFailed);
        closeQuietly(fd);
        return e;
    }
    for (int attempt = 0;; ++attempt) {
        try {
            tempName_ = tempName();
        } catch (...) {
            closeQuietly(fd);
            return ErrorCode::OutOfMemory;
        }
        if (linkUnnamed(fd, dirFd, tempName_.c_str()) == 0) break;
        if (errno != EEXIST || attempt >= 16) {
            const ErrorCode e = errorFromErrno(errno, ErrorCode::WriteFailed);
            tempName_.clear();
            closeQuietly(fd);
            return e;
        }
    }
    ErrorCode e = ErrorCode::Ok;
    if (::close(fd) != 0) e = errorFromErrno(errno, ErrorCode::WriteFailed);
    if (e == ErrorCode::Ok &&
        ::renameat(dirFd, tempName_.c_str(), dirFd, finalName_.c_str()) != 0) {
        e = errorFromErrno(errno, ErrorCode::WriteFailed);
    }
    if (e != ErrorCode::Ok) ::unlinkat(dirFd, tempName_.c_str(), 0);
    return e;
}

ErrorCode FileWriter::commit() noexcept {
    if (fd_ == kNoHandle) return error_ != ErrorCode::Ok ? error_ : ErrorCode::NotOpenForWriting;
    ErrorCode e = error_;
    if (e == ErrorCode::Ok) e = flushBuffer();
    if (e == ErrorCode::Ok && sync_) {
        int rc;
        do {
            rc = ::fdatasync(fdOf(fd_));
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) e = errorFromErrno(errno, ErrorCode::WriteFailed);
    }
    if (e != ErrorCode::Ok) {
        abort();
        error_ = e;
        return e;
    }
    e = publish();
    tempName_.clear();
    closeQuietly(fdOf(dir_));
    dir_ = kNoHandle;
    buffer_.reset();
    used_ = 0;
    error_ = e;
    return e;
}

void FileWriter::abort() noexcept {
    if (fd_ != kNoHandle) {
        closeQuietly(fdOf(fd_));
        fd_ = kNoHandle;
        // An unnamed temporary file is gone with its descriptor.
        if (!tempName_.empty()) ::unlinkat(fdOf(dir_), tempName_.c_str(), 0);
        tempName_.clear();
    }
    if (dir_ != kNoHandle) closeQuietly(fdOf(dir_));
    dir_ = kNoHandle;
    buffer_.reset();
    used_ = 0;
}

ErrorCode checkSubdirectories(const Directory& dir, std::string_view relativeName) {
    std::string leaf;
    Result<int> parent = openCheckedParent(dir, relativeName, leaf);
    if (!parent.ok()) return parent.code;
    ::close(parent.value);
    return ErrorCode::Ok;
}

void forceNamedTemporariesForTesting(bool on) noexcept {
    gForceNamedTemporaries.store(on, std::memory_order_relaxed);
}

// ---------------------------------------------------------------- FileReader

void FileReader::close() noexcept {
    if (fd_ != kNoHandle) ::close(fdOf(fd_));
    fd_ = kNoHandle;
}

Result<FileReader> FileReader::open(const Directory& dir, std::string_view relativeName) {
    std::string leaf;
    Result<int> parent = openCheckedParent(dir, relativeName, leaf);
    if (!parent.ok()) return parent.code;
    // O_NONBLOCK: opening a pipe must not wait for a writer. It changes
    // nothing for regular files, the only kind read.
    const int fd =
        openAt(parent.value, leaf.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    const int err = errno;
    const ErrorCode openError =
        fd < 0 ? noFollowError(parent.value, leaf.c_str(), err, ErrorCode::Unexpected)
               : ErrorCode::Ok;
    ::close(parent.value);
    if (fd < 0) return openError;
    FileReader r;
    r.fd_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errorFromErrno(errno, ErrorCode::Unexpected);
    if (S_ISDIR(st.st_mode)) return ErrorCode::IsDir;
    if (!S_ISREG(st.st_mode)) return ErrorCode::Unsupported;
    r.size_ = static_cast<std::uint64_t>(st.st_size);
    return Result<FileReader>(std::move(r));
}

Result<std::size_t> FileReader::read(void* data, std::size_t size) noexcept {
    if (fd_ == kNoHandle) return ErrorCode::NotOpenForReading;
    for (;;) {
        const ssize_t n = ::read(fdOf(fd_), data, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        return errorFromErrno(errno, ErrorCode::ReadFailed);
    }
}

}  // namespace pexal
