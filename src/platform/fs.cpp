#include "platform/fs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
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

// The directories on the way to a caller's directory are only passed
// through, and the caller's directory itself and the subdirectories below it
// only have names resolved in them: searching them is all the system asks for
// (no read permission). A file in a directory its user may search (and write)
// but not list, a home directory of mode 0711 or a drop box of mode 0333,
// needs no listing; only the sweep of stale temporaries lists, and skips a
// directory it may not read.
#ifdef O_PATH
constexpr int kSearchOnly = O_PATH;
#else
constexpr int kSearchOnly = O_RDONLY;
#endif

// Opens the directory path names (absolute, or relative to the current
// directory) one component at a time, each relative to the one before, and
// the last with lastFlags; with create, every component that is missing is
// made first. The system resolves each component as it would resolve the
// whole text, links included, but no limit on the length of a whole path
// (PATH_MAX) applies: a directory works however deep it lies, as long as
// each component fits the file system. The descriptor is the caller's.
Result<int> walkDirectories(std::string_view path, bool create, int lastFlags) {
    Result<std::string> p = cPath(path);
    if (!p.ok()) return p.code;
    std::string& text = p.value;
    int cur = AT_FDCWD;
    if (text.front() == '/') {
        cur = openAt(AT_FDCWD, "/", kSearchOnly | O_DIRECTORY);
        if (cur < 0) return errorFromErrno(errno, ErrorCode::Unexpected);
    }
    std::size_t last = text.size();  // where the last component starts
    while (last > 0 && text[last - 1] == '/') --last;
    last = last == 0 ? text.size() : text.rfind('/', last - 1) + 1;  // npos + 1 == 0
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
        const int flags = (start >= last ? lastFlags : kSearchOnly) | O_DIRECTORY;

        int mkdirErr = 0;
        if (create && ::mkdirat(cur, name, 0777) != 0 && errno != EEXIST) mkdirErr = errno;
        const int next = openAt(cur, name, flags);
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
    if (cur == AT_FDCWD || last == text.size()) {
        // No component ("/", or separators only): the root or the current
        // directory itself, opened as asked.
        const int fd = openAt(cur, ".", lastFlags | O_DIRECTORY);
        const int err = errno;
        if (cur != AT_FDCWD) ::close(cur);
        if (fd < 0) return errorFromErrno(err, ErrorCode::Unexpected);
        cur = fd;
    }
    return cur;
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
        const int next = openAt(cur, part, kSearchOnly | O_DIRECTORY | O_NOFOLLOW);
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

// Removes the temporary files in dirFd whose writing process no longer runs
// (killed while it wrote): those of this machine and process-id namespace
// only, since a process id taken elsewhere names some other process here or
// none. Files of live processes, of this process, and anything that is not a
// regular file stay; a directory this process may not list is left as it is.
// Best effort: a failure here never fails the write that triggered it.
void sweepStaleTemporaries(int dirFd) noexcept {
    const std::uint64_t self = writerIdentity();
    if (self == 0) return;  // whose a temporary is cannot be told
    const int fd = openDirAt(dirFd, ".");
    if (fd < 0) return;
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
        ::close(fd);
        return;
    }
    const auto selfPid = static_cast<std::uint32_t>(::getpid());
    while (const dirent* e = ::readdir(d)) {
        std::uint32_t owner = 0;
        if (!sweepMayJudge(e->d_name, self, selfPid, owner)) continue;
        // Alive, or not ours to tell (EPERM: alive, of another user).
        if (::kill(static_cast<pid_t>(owner), 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        ::unlinkat(fd, e->d_name, 0);
    }
    ::closedir(d);
}

// Unnamed temporary files are put in place by linking the descriptor's entry
// under /proc (linkat with AT_EMPTY_PATH needs a privilege): without /proc
// they cannot be. The calling thread's folder of descriptors is taken where
// the kernel has one (Linux 3.17 on): "/proc/self/fd/<fd>" stops resolving
// once the thread-group leader has ended, as in a host whose main thread
// called pthread_exit and left the work to other threads, while the folder
// itself still opens. nullptr without /proc. Asked at every write: a host
// may change its mount namespace or its root directory at any time.
const char* procFdPrefix() noexcept {
    const int saved = errno;
    const char* prefix = nullptr;
    if (::access("/proc/thread-self/fd", X_OK) == 0) {
        prefix = "/proc/thread-self/fd/";
    } else if (::access("/proc/self/fd", X_OK) == 0) {
        prefix = "/proc/self/fd/";
    }
    errno = saved;
    return prefix;
}

// An unnamed temporary file in dirFd; -1 when the system or the file system
// has none (EOPNOTSUPP, EISDIR from kernels that predate them, EINVAL) or the
// open failed for a reason of its own. Opened for reading too, so that its
// data can still be copied under a name when /proc goes away before the
// commit.
int openUnnamedTemporary(int dirFd) noexcept {
#ifdef O_TMPFILE
    if (!gForceNamedTemporaries.load(std::memory_order_relaxed) && procFdPrefix() != nullptr)
        return openAt(dirFd, ".", O_TMPFILE | O_RDWR | O_NOCTTY, 0666);
#endif
    errno = EOPNOTSUPP;
    return -1;
}

// A new named temporary file in dirFd, its name in name; -1 with errno on
// failure (name then empty).
int openNamedTemporary(int dirFd, std::string& name) noexcept {
    const std::uint64_t writer = writerIdentity();
    const auto pid = static_cast<std::uint32_t>(::getpid());
    for (int attempt = 0;; ++attempt) {
        try {
            name = temporaryFileName(writer, pid);  // again: a stale file of a dead process
        } catch (...) {
            name.clear();
            errno = ENOMEM;
            return -1;
        }
        int fd;
        do {
            fd = ::openat(dirFd, name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) return fd;
        if (errno != EEXIST || attempt >= 16) {
            const int err = errno;
            name.clear();
            errno = err;
            return -1;
        }
    }
}

// Links the open unnamed file fd under name in dirFd; errno on failure
// (ENOENT without /proc).
int linkUnnamed(int fd, int dirFd, const char* name) noexcept {
    const char* prefix = procFdPrefix();
    if (prefix == nullptr) {
        errno = ENOENT;
        return -1;
    }
    char path[48];
    const std::size_t n = std::strlen(prefix);
    std::memcpy(path, prefix, n);
    const auto r = std::to_chars(path + n, path + sizeof(path) - 1, fd);
    *r.ptr = '\0';
    return ::linkat(AT_FDCWD, path, dirFd, name, AT_SYMLINK_FOLLOW);
}

// Copies the whole unnamed file from into a new named temporary in dirFd
// (its name in name) through buffer; the new descriptor, or -1 with the
// error in err (nothing is left under a name then).
int copyIntoNamedTemporary(int from, int dirFd, std::string& name, char* buffer,
                           std::size_t bufferBytes, ErrorCode& err) noexcept {
    const int to = openNamedTemporary(dirFd, name);
    if (to < 0) {
        err = errorFromErrno(errno, ErrorCode::WriteFailed);
        return -1;
    }
    off_t offset = 0;
    for (;;) {
        ssize_t got;
        do {
            got = ::pread(from, buffer, bufferBytes, offset);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            err = errorFromErrno(errno, ErrorCode::WriteFailed);
            break;
        }
        if (got == 0) return to;
        offset += got;
        const char* p = buffer;
        auto left = static_cast<std::size_t>(got);
        while (left > 0) {
            const ssize_t n = ::write(to, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                err = errorFromErrno(n < 0 ? errno : 0, ErrorCode::WriteFailed);
                break;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        if (left > 0) break;
    }
    closeQuietly(to);
    ::unlinkat(dirFd, name.c_str(), 0);
    name.clear();
    return -1;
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

namespace {

// The identity last worked out with /proc, and the process it was worked out
// in: what a process that has lost /proc since (a changed root or mount
// namespace) still stamps its temporaries with, since a process keeps its
// machine and namespace for life. A child inherits the copy, so it is
// trusted only in the process that made it: a fork clears it, and a child
// with another process id ignores it; with /proc at hand the identity is
// worked out afresh every time, so a child in another process-id namespace
// under the same process id (the first process of a container starting one
// of its own) is never taken for its parent.
std::atomic<std::uint64_t> gIdentity{0};
std::atomic<pid_t> gIdentityPid{0};
std::atomic<bool> gForkHandlerSet{false};

void forgetIdentityInChild() noexcept {
    gIdentityPid.store(0, std::memory_order_relaxed);
}

// The inode of this process's process-id namespace, through the calling
// thread's entry where the kernel has it (the process's own entry stops
// resolving once the thread-group leader has ended); false without /proc.
bool pidNamespaceInode(unsigned long long& inode) noexcept {
    struct stat ns {};
    if (::stat("/proc/thread-self/ns/pid", &ns) != 0 && ::stat("/proc/self/ns/pid", &ns) != 0)
        return false;
    inode = static_cast<unsigned long long>(ns.st_ino);
    return true;
}

// The kernel's boot id, without its line end, appended to text; false
// without /proc.
bool appendBootId(char* text, std::size_t& len, std::size_t room) noexcept {
    const int fd = openAt(AT_FDCWD, "/proc/sys/kernel/random/boot_id", O_RDONLY | O_NOCTTY);
    if (fd < 0) return false;
    ssize_t n;
    do {
        n = ::read(fd, text + len, room - len);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return false;
    len += static_cast<std::size_t>(n);
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == ' ')) --len;
    return true;
}

}  // namespace

// The kernel's boot id tells this machine (and boot) from every other; the
// inode of the process-id namespace tells the namespaces of one kernel apart.
std::uint64_t writerIdentity() noexcept {
    const int saved = errno;
    if (!gForkHandlerSet.exchange(true, std::memory_order_relaxed))
        ::pthread_atfork(nullptr, nullptr, forgetIdentityInChild);
    const pid_t pid = ::getpid();
    std::uint64_t id = 0;
    char text[160] = "linux:";
    std::size_t len = std::strlen(text);
    unsigned long long inode = 0;
    if (pidNamespaceInode(inode) && appendBootId(text, len, 64 + len)) {
        text[len++] = ':';
        const auto r = std::to_chars(text + len, text + sizeof text, inode);
        id = identityHash(std::string_view(text, static_cast<std::size_t>(r.ptr - text)));
        gIdentity.store(id, std::memory_order_relaxed);
        gIdentityPid.store(pid, std::memory_order_release);
    } else if (gIdentityPid.load(std::memory_order_acquire) == pid) {
        id = gIdentity.load(std::memory_order_relaxed);
    }
    errno = saved;
    return id;
}

// ----------------------------------------------------------------- Directory

void Directory::close() noexcept {
    if (handle_ != kNoHandle) ::close(fdOf(handle_));
    handle_ = kNoHandle;
    swept_.store(false, std::memory_order_relaxed);
}

Result<Directory> Directory::open(std::string_view path) {
    PEXAL_TRY(checkPathText(path));
    Result<int> fd = walkDirectories(path, false, kSearchOnly);
    if (!fd.ok()) return fd.code;
    return Result<Directory>(Directory(fd.value));
}

Result<Directory> Directory::current() {
    const int fd = openAt(AT_FDCWD, ".", kSearchOnly | O_DIRECTORY);
    if (fd < 0) return errorFromErrno(errno, ErrorCode::Unexpected);
    return Result<Directory>(Directory(fd));
}

Result<Directory> Directory::createPath(std::string_view path) {
    PEXAL_TRY(checkPathText(path));
    Result<int> fd = walkDirectories(path, true, kSearchOnly);
    if (!fd.ok()) return fd.code;
    return Result<Directory>(Directory(fd.value));
}

ErrorCode Directory::createDir(std::string_view path) {
    PEXAL_TRY(checkPathText(path));
    // The last component, and the directories before it.
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return ErrorCode::Ok;  // the root
    const std::size_t slash = path.rfind('/', end - 1);
    Result<std::string> leaf =
        cPath(path.substr(slash == std::string_view::npos ? 0 : slash + 1,
                          slash == std::string_view::npos ? end : end - slash - 1));
    if (!leaf.ok()) return leaf.code;
    int parent = AT_FDCWD;
    if (slash != std::string_view::npos) {
        Result<int> fd = walkDirectories(path.substr(0, slash + 1), false, kSearchOnly);
        if (!fd.ok()) return fd.code;
        parent = fd.value;
    }
    const int rc = ::mkdirat(parent, leaf.value.c_str(), 0777);
    const int err = errno;
    if (parent != AT_FDCWD) ::close(parent);
    if (rc == 0 || err == EEXIST) return ErrorCode::Ok;
    return errorFromErrno(err, ErrorCode::Unexpected);
}

// ---------------------------------------------------------------- FileWriter

Result<FileWriter> FileWriter::create(const Directory& dir, std::string_view relativeName,
                                      bool syncOnCommit) {
    // The sweep of another writer could remove a file of such a name.
    if (isTemporaryFileName(relativeName)) return ErrorCode::BadPathName;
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

    const int named = openNamedTemporary(dirFd, w.tempName_);
    if (named < 0) return errorFromErrno(errno, ErrorCode::Unexpected);
    w.fd_ = named;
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
// linked under the final name while that name is free; otherwise it is
// linked under a temporary name that is then renamed over the final name, so
// the final name never holds less than a whole file. When no link can be
// made (/proc went away since the file was opened, as when the host changes
// its root or mount namespace) the unnamed file's data is copied into a named
// temporary instead. On failure nothing is left under either name.
ErrorCode FileWriter::publish() noexcept {
    const int dirFd = fdOf(dir_);
    int fd = fdOf(fd_);
    fd_ = kNoHandle;
    if (tempName_.empty()) {
        if (linkUnnamed(fd, dirFd, finalName_.c_str()) == 0) {
            if (::close(fd) == 0) return ErrorCode::Ok;
            const ErrorCode e = errorFromErrno(errno, ErrorCode::WriteFailed);
            ::unlinkat(dirFd, finalName_.c_str(), 0);
            return e;
        }
        int err = errno;
        if (err == EEXIST) {
            for (int attempt = 0;; ++attempt) {
                try {
                    tempName_ =
                        temporaryFileName(writerIdentity(), static_cast<std::uint32_t>(::getpid()));
                } catch (...) {
                    closeQuietly(fd);
                    tempName_.clear();
                    return ErrorCode::OutOfMemory;
                }
                if (linkUnnamed(fd, dirFd, tempName_.c_str()) == 0) break;
                err = errno;
                tempName_.clear();
                if (err != EEXIST || attempt >= 16) break;
            }
        }
        if (tempName_.empty()) {
            // No link could be made, though the data is whole: /proc went
            // away since the file was opened, or its entry of the descriptor
            // does not resolve. A failure of the directory itself (no space,
            // no permission) fails the copy's create the same way.
            ErrorCode copyError = ErrorCode::Ok;
            const int copy = copyIntoNamedTemporary(fd, dirFd, tempName_, buffer_.get(),
                                                    kBufferBytes, copyError);
            closeQuietly(fd);
            if (copy < 0) return copyError;
            fd = copy;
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
