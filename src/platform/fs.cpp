#include "platform/fs.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <new>
#include <utility>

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

int openDirAt(int base, const char* path) noexcept {
    int fd;
    do {
        fd = ::openat(base, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::atomic<std::uint64_t> gTempCounter{0};

// ".pexal-<pid>-<counter>.tmp": short whatever the final name is (so it never
// hits the name-length limit first), unique across threads by the counter and
// across processes by the pid; O_EXCL catches what is left.
std::string tempName() {
    std::string name = ".pexal-";
    char num[24];
    auto r = std::to_chars(num, num + sizeof(num), static_cast<long long>(::getpid()));
    name.append(num, r.ptr);
    name += '-';
    r = std::to_chars(num, num + sizeof(num), gTempCounter.fetch_add(1, std::memory_order_relaxed));
    name.append(num, r.ptr);
    name += ".tmp";
    return name;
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

bool isValidUtf8(std::string_view text) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1Fu;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0Fu;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07u;
        } else {
            return false;
        }
        if (n - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3Fu);
        }
        if (len == 2 && cp < 0x80) return false;
        if (len == 3 && cp < 0x800) return false;
        if (len == 4 && cp < 0x10000) return false;
        if (cp > 0x10FFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;
        i += len;
    }
    return true;
}

ErrorCode checkRelativePath(std::string_view path, bool allowSubdirs) noexcept {
    if (path.empty()) return ErrorCode::BadPathName;
    if (path.front() == '/') return ErrorCode::BadPathName;
    for (char c : path) {
        if (c == '\0' || c == '\\' || c == ':') return ErrorCode::BadPathName;
        if (c == '/' && !allowSubdirs) return ErrorCode::BadPathName;
    }
    if (!isValidUtf8(path)) return ErrorCode::BadPathName;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part = path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part.empty() || part == "..") return ErrorCode::BadPathName;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return ErrorCode::Ok;
}

// ----------------------------------------------------------------- Directory

Directory::Directory(Directory&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Directory::~Directory() {
    close();
}

void Directory::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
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

FileWriter::FileWriter(FileWriter&& other) noexcept
    : dirFd_(std::exchange(other.dirFd_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      finalName_(std::move(other.finalName_)),
      tempName_(std::move(other.tempName_)),
      buffer_(std::move(other.buffer_)),
      used_(std::exchange(other.used_, 0)),
      written_(std::exchange(other.written_, 0)),
      error_(std::exchange(other.error_, ErrorCode::Ok)),
      sync_(other.sync_) {}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
    if (this != &other) {
        abort();
        dirFd_ = std::exchange(other.dirFd_, -1);
        fd_ = std::exchange(other.fd_, -1);
        finalName_ = std::move(other.finalName_);
        tempName_ = std::move(other.tempName_);
        buffer_ = std::move(other.buffer_);
        used_ = std::exchange(other.used_, 0);
        written_ = std::exchange(other.written_, 0);
        error_ = std::exchange(other.error_, ErrorCode::Ok);
        sync_ = other.sync_;
    }
    return *this;
}

FileWriter::~FileWriter() {
    abort();
}

Result<FileWriter> FileWriter::create(const Directory& dir, std::string_view relativeName,
                                      bool syncOnCommit) {
    PEXAL_TRY(checkRelativePath(relativeName, true));
    if (!dir.isOpen()) return ErrorCode::InvalidHandle;

    FileWriter w;
    w.sync_ = syncOnCommit;
    try {
        const std::size_t slash = relativeName.rfind('/');
        if (slash == std::string_view::npos) {
            w.finalName_.assign(relativeName);
        } else {
            w.finalName_.assign(relativeName.substr(slash + 1));
        }
        w.tempName_ = tempName();
        if (slash == std::string_view::npos) {
            w.dirFd_ = ::fcntl(dir.fd(), F_DUPFD_CLOEXEC, 0);
        } else {
            const std::string parent(relativeName.substr(0, slash));
            w.dirFd_ = openDirAt(dir.fd(), parent.c_str());
        }
    } catch (...) {
        return ErrorCode::OutOfMemory;
    }
    if (w.dirFd_ < 0) return errorFromErrno(errno, ErrorCode::Unexpected);

    // Refuse a final name that is a directory now rather than after the data
    // is written; this also reports a name too long for the file system.
    struct stat st {};
    if (::fstatat(w.dirFd_, w.finalName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) return ErrorCode::IsDir;
    } else if (errno != ENOENT) {
        return errorFromErrno(errno, ErrorCode::Unexpected);
    }

    w.buffer_.reset(new (std::nothrow) char[kBufferBytes]);
    if (!w.buffer_) return ErrorCode::OutOfMemory;

    for (int attempt = 0;; ++attempt) {
        w.fd_ = ::openat(w.dirFd_, w.tempName_.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
        if (w.fd_ >= 0) break;
        if (errno == EINTR) continue;
        if (errno != EEXIST || attempt >= 16) return errorFromErrno(errno, ErrorCode::Unexpected);
        try {
            w.tempName_ = tempName();  // a stale file of a dead process with our pid
        } catch (...) {
            return ErrorCode::OutOfMemory;
        }
    }
    return Result<FileWriter>(std::move(w));
}

ErrorCode FileWriter::writeAll(const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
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

ErrorCode FileWriter::flushBuffer() noexcept {
    if (used_ == 0) return ErrorCode::Ok;
    const ErrorCode e = writeAll(buffer_.get(), used_);
    used_ = 0;
    return e;
}

ErrorCode FileWriter::write(const void* data, std::size_t size) noexcept {
    if (error_ != ErrorCode::Ok) return error_;
    if (fd_ < 0) return ErrorCode::NotOpenForWriting;
    const char* bytes = static_cast<const char*>(data);
    if (size > kBufferBytes - used_) {
        PEXAL_TRY(flushBuffer());
        if (size >= kBufferBytes) {
            PEXAL_TRY(writeAll(bytes, size));
            written_ += size;
            return ErrorCode::Ok;
        }
    }
    std::memcpy(buffer_.get() + used_, bytes, size);
    used_ += size;
    written_ += size;
    return ErrorCode::Ok;
}

ErrorCode FileWriter::put(char c) noexcept {
    if (error_ == ErrorCode::Ok && fd_ >= 0 && used_ < kBufferBytes) {
        buffer_[used_++] = c;
        ++written_;
        return ErrorCode::Ok;
    }
    return write(&c, 1);
}

ErrorCode FileWriter::commit() noexcept {
    if (fd_ < 0) return error_ != ErrorCode::Ok ? error_ : ErrorCode::NotOpenForWriting;
    ErrorCode e = error_;
    if (e == ErrorCode::Ok) e = flushBuffer();
    if (e == ErrorCode::Ok && sync_) {
        int rc;
        do {
            rc = ::fdatasync(fd_);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) e = errorFromErrno(errno, ErrorCode::WriteFailed);
    }
    if (e != ErrorCode::Ok) {
        abort();
        error_ = e;
        return e;
    }
    // A failing close may be the only report of a lost write (network file
    // systems, quotas): it is an error like any other.
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) e = errorFromErrno(errno, ErrorCode::WriteFailed);
    if (e == ErrorCode::Ok &&
        ::renameat(dirFd_, tempName_.c_str(), dirFd_, finalName_.c_str()) != 0) {
        e = errorFromErrno(errno, ErrorCode::WriteFailed);
    }
    if (e != ErrorCode::Ok) ::unlinkat(dirFd_, tempName_.c_str(), 0);
    closeQuietly(dirFd_);
    dirFd_ = -1;
    buffer_.reset();
    used_ = 0;
    error_ = e;
    return e;
}

void FileWriter::abort() noexcept {
    if (fd_ >= 0) {
        closeQuietly(fd_);
        fd_ = -1;
        ::unlinkat(dirFd_, tempName_.c_str(), 0);
    }
    closeQuietly(dirFd_);
    dirFd_ = -1;
    buffer_.reset();
    used_ = 0;
}

ErrorCode writeFileAtomic(const Directory& dir, std::string_view relativeName,
                          std::string_view bytes) {
    Result<FileWriter> w = FileWriter::create(dir, relativeName);
    if (!w.ok()) return w.code;
    PEXAL_TRY(w.value.write(bytes));
    return w.value.commit();
}

// ---------------------------------------------------------------- FileReader

FileReader::FileReader(FileReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

FileReader::~FileReader() {
    close();
}

void FileReader::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<FileReader> FileReader::open(const Directory& dir, std::string_view relativeName) {
    PEXAL_TRY(checkRelativePath(relativeName, true));
    if (!dir.isOpen()) return ErrorCode::InvalidHandle;
    Result<std::string> p = cPath(relativeName);
    if (!p.ok()) return p.code;
    FileReader r;
    // O_NONBLOCK: opening a pipe must not wait for a writer. It changes
    // nothing for regular files, the only kind read.
    do {
        r.fd_ = ::openat(dir.fd(), p.value.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (r.fd_ < 0 && errno == EINTR);
    if (r.fd_ < 0) return errorFromErrno(errno, ErrorCode::Unexpected);
    struct stat st {};
    if (::fstat(r.fd_, &st) != 0) return errorFromErrno(errno, ErrorCode::Unexpected);
    if (S_ISDIR(st.st_mode)) return ErrorCode::IsDir;
    if (!S_ISREG(st.st_mode)) return ErrorCode::Unsupported;
    r.size_ = static_cast<std::uint64_t>(st.st_size);
    return Result<FileReader>(std::move(r));
}

Result<std::size_t> FileReader::read(void* data, std::size_t size) noexcept {
    if (fd_ < 0) return ErrorCode::NotOpenForReading;
    for (;;) {
        const ssize_t n = ::read(fd_, data, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        return errorFromErrno(errno, ErrorCode::ReadFailed);
    }
}

Result<std::string> readFile(const Directory& dir, std::string_view relativeName,
                             std::size_t maxBytes) {
    Result<FileReader> r = FileReader::open(dir, relativeName);
    if (!r.ok()) return r.code;
    FileReader& reader = r.value;
    if (reader.size() > maxBytes) return ErrorCode::FileTooBig;
    try {
        std::string out;
        out.reserve(static_cast<std::size_t>(reader.size()));
        char chunk[16384];
        for (;;) {
            Result<std::size_t> n = reader.read(chunk, sizeof(chunk));
            if (!n.ok()) return n.code;
            if (n.value == 0) break;
            // The file may have grown since it was opened.
            if (n.value > maxBytes - out.size()) return ErrorCode::FileTooBig;
            out.append(chunk, n.value);
        }
        return Result<std::string>(std::move(out));
    } catch (...) {
        return ErrorCode::OutOfMemory;
    }
}

}  // namespace pexal
