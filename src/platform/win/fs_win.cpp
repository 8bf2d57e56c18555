// The Windows form of platform/fs.h. A Directory keeps an open handle of the
// directory and its absolute UTF-16 path; files below it are named by that
// path plus the checked relative name (reparse points below the directory are
// never followed: a name that crosses one is "BadPathName"). A FileWriter
// writes a temporary file created with CREATE_NEW beside the final name and
// moves it over that name with MoveFileExW(MOVEFILE_REPLACE_EXISTING) on
// commit, so a file is whole or absent. Paths that reach MAX_PATH take the
// \\?\ form.
//
// The handles of fs.h (NativeHandle) are indices of a table of slots here,
// each holding a system handle and the absolute path it was opened by.
#include <windows.h>

#include <errno.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/file_names.h"
#include "platform/fs.h"
#include "platform/fs_temp.h"

namespace pexal {

namespace {

// ------------------------------------------------------------ handle slots

struct Slot {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring path;  // absolute, in the form the system calls take
};

// A slim reader/writer lock in exclusive mode: its initial state is a
// constant, so the library runs no constructor for it when it loads (with
// the POSIX thread model a std::mutex here has one).
SRWLOCK gSlotLock = SRWLOCK_INIT;

class SlotLock {
  public:
    SlotLock() noexcept { AcquireSRWLockExclusive(&gSlotLock); }
    ~SlotLock() { ReleaseSRWLockExclusive(&gSlotLock); }
    SlotLock(const SlotLock&) = delete;
    SlotLock& operator=(const SlotLock&) = delete;
};
std::vector<std::unique_ptr<Slot>>& slots() {
    static std::vector<std::unique_ptr<Slot>> table;
    return table;
}

// A new slot for handle and path; kNoHandle when no memory is left (the handle is
// then closed).
NativeHandle addSlot(HANDLE handle, std::wstring path) noexcept {
    try {
        SlotLock lock;
        auto& table = slots();
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (!table[i]) {
                table[i] = std::make_unique<Slot>(Slot{handle, std::move(path)});
                return static_cast<NativeHandle>(i);
            }
        }
        table.push_back(std::make_unique<Slot>(Slot{handle, std::move(path)}));
        return static_cast<NativeHandle>(table.size() - 1);
    } catch (...) {
        CloseHandle(handle);
        return kNoHandle;
    }
}

// The slot's entry (stable while the slot is open: entries are never moved).
Slot* slotAt(NativeHandle index) noexcept {
    SlotLock lock;
    auto& table = slots();
    if (index < 0 || static_cast<std::size_t>(index) >= table.size()) return nullptr;
    return table[static_cast<std::size_t>(index)].get();
}

void closeSlot(NativeHandle index) noexcept {
    std::unique_ptr<Slot> slot;
    {
        SlotLock lock;
        auto& table = slots();
        if (index < 0 || static_cast<std::size_t>(index) >= table.size()) return;
        slot = std::move(table[static_cast<std::size_t>(index)]);
    }
    if (slot && slot->handle != INVALID_HANDLE_VALUE) CloseHandle(slot->handle);
}

// ------------------------------------------------------------------- errors

// The system's error codes that have a name of their own among the library's.
constexpr struct {
    DWORD code;
    ErrorCode name;
} kWin32Errors[] = {
    {ERROR_FILE_NOT_FOUND, ErrorCode::FileNotFound},
    {ERROR_PATH_NOT_FOUND, ErrorCode::FileNotFound},
    {ERROR_INVALID_DRIVE, ErrorCode::FileNotFound},
    {ERROR_BAD_NETPATH, ErrorCode::FileNotFound},
    {ERROR_ACCESS_DENIED, ErrorCode::AccessDenied},
    {ERROR_PRIVILEGE_NOT_HELD, ErrorCode::AccessDenied},
    {ERROR_FILE_EXISTS, ErrorCode::PathAlreadyExists},
    {ERROR_ALREADY_EXISTS, ErrorCode::PathAlreadyExists},
    {ERROR_DIRECTORY, ErrorCode::NotDir},
    {ERROR_DISK_FULL, ErrorCode::NoSpaceLeft},
    {ERROR_HANDLE_DISK_FULL, ErrorCode::NoSpaceLeft},
    {ERROR_FILE_TOO_LARGE, ErrorCode::FileTooBig},
    {ERROR_CRC, ErrorCode::InputOutput},
    {ERROR_IO_DEVICE, ErrorCode::InputOutput},
    {ERROR_WRITE_PROTECT, ErrorCode::ReadOnlyFileSystem},
    {ERROR_FILENAME_EXCED_RANGE, ErrorCode::NameTooLong},
    {ERROR_INVALID_NAME, ErrorCode::BadPathName},
    {ERROR_BAD_PATHNAME, ErrorCode::BadPathName},
    {ERROR_CANT_RESOLVE_FILENAME, ErrorCode::SymLinkLoop},
    {ERROR_TOO_MANY_OPEN_FILES, ErrorCode::ProcessFdQuotaExceeded},
    {ERROR_NOT_ENOUGH_MEMORY, ErrorCode::SystemResources},
    {ERROR_OUTOFMEMORY, ErrorCode::SystemResources},
    {ERROR_NO_SYSTEM_RESOURCES, ErrorCode::SystemResources},
    {ERROR_SHARING_VIOLATION, ErrorCode::FileBusy},
    {ERROR_LOCK_VIOLATION, ErrorCode::LockViolation},
    {ERROR_NOT_SAME_DEVICE, ErrorCode::CrossDevice},
    {ERROR_DIR_NOT_EMPTY, ErrorCode::DirNotEmpty},
    {ERROR_BROKEN_PIPE, ErrorCode::BrokenPipe},
    {ERROR_NO_DATA, ErrorCode::BrokenPipe},
    {ERROR_INVALID_HANDLE, ErrorCode::InvalidHandle},
    {ERROR_NOT_SUPPORTED, ErrorCode::Unsupported},
};

ErrorCode errorFromWin32(DWORD err, ErrorCode fallback) noexcept {
    for (const auto& e : kWin32Errors) {
        if (e.code == err) return e.name;
    }
    return fallback;
}

ErrorCode lastError(ErrorCode fallback) noexcept {
    return errorFromWin32(GetLastError(), fallback);
}

// -------------------------------------------------------------------- paths

// UTF-8 (checked with isValidUtf8 first) to UTF-16.
std::wstring widen(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t cp = s[i];
        std::size_t len = 1;
        if (cp >= 0xF0) {
            cp &= 0x07u;
            len = 4;
        } else if (cp >= 0xE0) {
            cp &= 0x0Fu;
            len = 3;
        } else if (cp >= 0xC0) {
            cp &= 0x1Fu;
            len = 2;
        }
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3Fu);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(cp));
        }
        i += len;
    }
    return out;
}

// Path texts given by the caller (directories): not empty, valid UTF-8, no NUL.
ErrorCode checkPathText(std::string_view path) noexcept {
    if (path.empty()) return ErrorCode::BadPathName;
    if (path.find('\0') != std::string_view::npos) return ErrorCode::BadPathName;
    if (!isValidUtf8(path)) return ErrorCode::BadPathName;
    return ErrorCode::Ok;
}

// The absolute form of a caller's directory text, without a \\?\ prefix.
Result<std::wstring> absolutePath(std::string_view path) {
    const std::wstring wide = widen(path);
    DWORD need = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (need == 0) return lastError(ErrorCode::BadPathName);
    std::wstring full(need, L'\0');
    const DWORD got = GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
    if (got == 0 || got >= need) return lastError(ErrorCode::BadPathName);
    full.resize(got);
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    return Result<std::wstring>(std::move(full));
}

// The form a system call takes: past MAX_PATH (less room for an 8.3 name,
// which CreateDirectoryW needs) with the \\?\ prefix, which lifts the limit.
std::wstring systemForm(const std::wstring& full) {
    constexpr std::size_t kPlainLimit = MAX_PATH - 12;
    if (full.size() < kPlainLimit || full.rfind(L"\\\\?\\", 0) == 0) return full;
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// base + '\' + the relative name with '/' turned into '\', without the
// \\?\ prefix (the form missingOrNotDir and the names built on it take).
std::wstring plainChildPath(const std::wstring& base, std::string_view relativeName) {
    std::wstring out = base;
    if (!out.empty() && out.back() != L'\\') out.push_back(L'\\');
    std::wstring rel = widen(relativeName);
    for (wchar_t& c : rel) {
        if (c == L'/') c = L'\\';
    }
    return out + rel;
}

// plainChildPath in the form a system call takes.
std::wstring childPath(const std::wstring& base, std::string_view relativeName) {
    return systemForm(plainChildPath(base, relativeName));
}

// A directory is only passed through and has names resolved below it: the
// right to traverse it (and to read its attributes, to tell it from a file)
// is all it needs, not the right to list it. Only the sweep of stale
// temporaries lists, and skips a directory it may not list.
HANDLE openDirHandle(const std::wstring& systemPath, DWORD extraFlags) noexcept {
    return CreateFileW(systemPath.c_str(), FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | extraFlags, nullptr);
}

// The checks of a name below a directory before any system call: the common
// text rules, the names Windows would alter or route to a device, and the
// longest component NTFS stores (255 UTF-16 units: "NameTooLong").
ErrorCode checkNameBelow(std::string_view relativeName) {
    PEXAL_TRY(checkRelativePath(relativeName, true));
    if (!isPortableRelativePath(relativeName)) return ErrorCode::BadPathName;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = relativeName.find('/', start);
        const std::string_view part = relativeName.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (widen(part).size() > 255) return ErrorCode::NameTooLong;
        if (slash == std::string_view::npos) return ErrorCode::Ok;
        start = slash + 1;
    }
}

// "NotDir" when a component of the absolute path full (a plain path, not a
// \\?\ one) is a file, else "FileNotFound": what a missing path means.
ErrorCode missingOrNotDir(const std::wstring& full) {
    for (std::size_t end = full.find(L'\\', 3); end != std::wstring::npos;
         end = full.find(L'\\', end + 1)) {
        const DWORD attrs = GetFileAttributesW(systemForm(full.substr(0, end)).c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES) break;
        if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) return ErrorCode::NotDir;
    }
    return ErrorCode::FileNotFound;
}

// "BadPathName" when a component of relativeName below base (all but the
// last when lastToo is false) is a reparse point (a link or a junction);
// components that do not exist are left to the call that follows.
ErrorCode checkNoReparsePoints(const std::wstring& base, std::string_view relativeName,
                               bool lastToo) {
    std::size_t end = 0;
    for (;;) {
        end = relativeName.find('/', end);
        if (end == std::string_view::npos && !lastToo) return ErrorCode::Ok;
        const std::string_view prefix = relativeName.substr(0, end);
        const DWORD attrs = GetFileAttributesW(childPath(base, prefix).c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            return ErrorCode::BadPathName;
        if (end == std::string_view::npos) return ErrorCode::Ok;
        ++end;
    }
}

// Moves the temporary file over the final name. Another writer replacing the
// same name at the same moment, or a reader that holds it open, makes the
// system refuse for a moment (access denied, sharing violation): the move is
// retried for up to about a second before that is the answer.
ErrorCode replaceFile(const std::wstring& from, const std::wstring& to, DWORD flags) noexcept {
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), flags)) return ErrorCode::Ok;
        const DWORD err = GetLastError();
        const bool transient = err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION;
        if (!transient || attempt >= 100) return errorFromWin32(err, ErrorCode::WriteFailed);
        Sleep(attempt < 10 ? 0 : 10);
    }
}

// The slot of dir once relativeName passed the checks of a name below it.
Result<const Slot*> checkedBase(const Directory& dir, std::string_view relativeName) {
    try {
        PEXAL_TRY(checkNameBelow(relativeName));
    } catch (const std::bad_alloc&) {
        return ErrorCode::OutOfMemory;
    }
    const Slot* base = slotAt(dir.handle());
    if (!dir.isOpen() || base == nullptr) return ErrorCode::InvalidHandle;
    return base;
}

std::string tempName() {
    return temporaryFileName(writerIdentity(), static_cast<std::uint32_t>(GetCurrentProcessId()));
}

// True when the process of that id has ended: no such process (any more), or
// one whose handle is already signalled. A process this one may not open
// (another account's) counts as running.
bool processEnded(DWORD pid) noexcept {
    const HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (h == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
    const bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
}

// Removes the temporary files in the directory dirPath (a plain absolute
// path) whose writing process no longer runs (killed while it wrote): those
// written on this machine only, since a process id of another machine that
// shares the directory names some process here or none. Files of running
// processes, of this process, and anything that is not a plain file stay.
// Best effort: a failure here never fails the write that triggered it.
void sweepStaleTemporaries(const std::wstring& dirPath) noexcept {
    const std::uint64_t self = writerIdentity();
    if (self == 0) return;  // whose a temporary is cannot be told
    try {
        WIN32_FIND_DATAW found{};
        const HANDLE find =
            FindFirstFileExW(childPath(dirPath, ".pexal-*.tmp").c_str(), FindExInfoBasic, &found,
                             FindExSearchNameMatch, nullptr, 0);
        if (find == INVALID_HANDLE_VALUE) return;
        const auto selfPid = static_cast<std::uint32_t>(GetCurrentProcessId());
        do {
            if ((found.dwFileAttributes &
                 (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
                continue;
            // The names made here are ASCII; anything else is not one of them.
            std::string name;
            bool ascii = true;
            for (const wchar_t* c = found.cFileName; *c != L'\0'; ++c) {
                if (*c >= 0x80) ascii = false;
                name.push_back(static_cast<char>(*c));
            }
            if (!ascii) continue;
            std::uint32_t owner = 0;
            if (!sweepMayJudge(name, self, selfPid, owner) || !processEnded(owner)) continue;
            DeleteFileW(childPath(dirPath, name).c_str());
        } while (FindNextFileW(find, &found));
        FindClose(find);
    } catch (...) {
        // Out of memory: the debris waits for the next write.
    }
}

// Opens an existing directory (following a link the caller named itself) into
// a new slot.
Result<NativeHandle> openDirectorySlot(const std::wstring& full) {
    const std::wstring sys = systemForm(full);
    const HANDLE h = openDirHandle(sys, 0);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        // A file where a directory is expected.
        const DWORD attrs = GetFileAttributesW(sys.c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0)
            return ErrorCode::NotDir;
        const ErrorCode e = errorFromWin32(err, ErrorCode::Unexpected);
        return e == ErrorCode::FileNotFound ? missingOrNotDir(full) : e;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
        const ErrorCode e = lastError(ErrorCode::Unexpected);
        CloseHandle(h);
        return e;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(h);
        return ErrorCode::NotDir;
    }
    const NativeHandle slot = addSlot(h, full);
    if (slot == kNoHandle) return ErrorCode::OutOfMemory;
    return Result<NativeHandle>(slot);
}

}  // namespace

// The computer's name tells it from the other machines that may share a
// directory; Windows has one process-id space per machine.
std::uint64_t writerIdentity() noexcept {
    wchar_t name[256];
    DWORD length = sizeof name / sizeof name[0];
    if (!GetComputerNameExW(ComputerNamePhysicalDnsFullyQualified, name, &length) || length == 0) {
        length = sizeof name / sizeof name[0];
        if (!GetComputerNameW(name, &length) || length == 0) return 0;
    }
    char text[8 + 2 * 256] = "windows:";
    std::size_t n = 8;
    for (DWORD i = 0; i < length; ++i) {
        text[n++] = static_cast<char>(name[i] & 0xFF);
        text[n++] = static_cast<char>(name[i] >> 8);
    }
    return identityHash(std::string_view(text, n));
}

// Defined here because the POSIX form keeps its own copies; both follow the
// same text rules.
namespace {
// The C runtime's errno values that have a name of their own.
constexpr struct {
    int code;
    ErrorCode name;
} kErrnoErrors[] = {
    {ENOENT, ErrorCode::FileNotFound},
    {EACCES, ErrorCode::AccessDenied},
    {EPERM, ErrorCode::AccessDenied},
    {EEXIST, ErrorCode::PathAlreadyExists},
    {ENOTDIR, ErrorCode::NotDir},
    {EISDIR, ErrorCode::IsDir},
    {ENOSPC, ErrorCode::NoSpaceLeft},
    {EFBIG, ErrorCode::FileTooBig},
    {EIO, ErrorCode::InputOutput},
    {EROFS, ErrorCode::ReadOnlyFileSystem},
    {ENAMETOOLONG, ErrorCode::NameTooLong},
    {EMFILE, ErrorCode::ProcessFdQuotaExceeded},
    {ENFILE, ErrorCode::SystemFdQuotaExceeded},
    {ENOMEM, ErrorCode::SystemResources},
    {EBUSY, ErrorCode::DeviceBusy},
    {EXDEV, ErrorCode::CrossDevice},
    {ENOTEMPTY, ErrorCode::DirNotEmpty},
    {ENODEV, ErrorCode::NoDevice},
    {ENXIO, ErrorCode::NoDevice},
    {EAGAIN, ErrorCode::WouldBlock},
    {EPIPE, ErrorCode::BrokenPipe},
};
}  // namespace

ErrorCode errorFromErrno(int err, ErrorCode fallback) noexcept {
    for (const auto& e : kErrnoErrors) {
        if (e.code == err) return e.name;
    }
    return fallback;
}

// ----------------------------------------------------------------- Directory

void Directory::close() noexcept {
    closeSlot(handle_);
    handle_ = kNoHandle;
}

Result<Directory> Directory::open(std::string_view path) {
    PEXAL_TRY(checkPathText(path));
    try {
        Result<std::wstring> full = absolutePath(path);
        if (!full.ok()) return full.code;
        Result<NativeHandle> slot = openDirectorySlot(full.value);
        if (!slot.ok()) return slot.code;
        return Result<Directory>(Directory(slot.value));
    } catch (const std::bad_alloc&) {
        return ErrorCode::OutOfMemory;
    }
}

Result<Directory> Directory::current() {
    return open(".");
}

Result<Directory> Directory::createPath(std::string_view path) {
    PEXAL_TRY(checkPathText(path));
    try {
        Result<std::wstring> full = absolutePath(path);
        if (!full.ok()) return full.code;
        const std::wstring& text = full.value;
        // The root ("C:\" or "\\server\share\") exists or the path cannot be
        // made; every component after it is created when missing.
        std::size_t start = 3;
        if (text.rfind(L"\\\\", 0) == 0) {
            const std::size_t server = text.find(L'\\', 2);
            const std::size_t share =
                server == std::wstring::npos ? server : text.find(L'\\', server + 1);
            start = share == std::wstring::npos ? text.size() : share + 1;
        }
        DWORD createErr = 0;
        while (start < text.size()) {
            std::size_t end = text.find(L'\\', start);
            if (end == std::wstring::npos) end = text.size();
            const std::wstring prefix = systemForm(text.substr(0, end));
            if (!CreateDirectoryW(prefix.c_str(), nullptr)) {
                const DWORD err = GetLastError();
                createErr = err == ERROR_ALREADY_EXISTS ? 0 : err;
            } else {
                createErr = 0;
            }
            start = end + 1;
        }
        Result<NativeHandle> slot = openDirectorySlot(text);
        if (!slot.ok()) {
            // A creation that failed for a reason of its own matters only when
            // the directory is not there after all.
            if (slot.code == ErrorCode::FileNotFound && createErr != 0) {
                const ErrorCode e = errorFromWin32(createErr, ErrorCode::Unexpected);
                return e == ErrorCode::FileNotFound ? missingOrNotDir(text) : e;
            }
            return slot.code;
        }
        return Result<Directory>(Directory(slot.value));
    } catch (const std::bad_alloc&) {
        return ErrorCode::OutOfMemory;
    }
}

ErrorCode Directory::createDir(std::string_view path) {
    PEXAL_TRY(checkPathText(path));
    try {
        Result<std::wstring> full = absolutePath(path);
        if (!full.ok()) return full.code;
        if (CreateDirectoryW(systemForm(full.value).c_str(), nullptr)) return ErrorCode::Ok;
        const DWORD err = GetLastError();
        if (err == ERROR_ALREADY_EXISTS) return ErrorCode::Ok;
        const ErrorCode e = errorFromWin32(err, ErrorCode::Unexpected);
        return e == ErrorCode::FileNotFound ? missingOrNotDir(full.value) : e;
    } catch (const std::bad_alloc&) {
        return ErrorCode::OutOfMemory;
    }
}

// ---------------------------------------------------------------- FileWriter

// Here dir_ is a slot holding the final name's directory (its path; no
// handle of its own) and fd_ the slot of the temporary file's handle, whose
// path is the temporary file's full name.
Result<FileWriter> FileWriter::create(const Directory& dir, std::string_view relativeName,
                                      bool syncOnCommit) {
    // The sweep of another writer could remove a file of such a name.
    if (isTemporaryFileName(relativeName)) return ErrorCode::BadPathName;
    Result<const Slot*> checked = checkedBase(dir, relativeName);
    if (!checked.ok()) return checked.code;
    const Slot* base = checked.value;

    FileWriter w;
    w.sync_ = syncOnCommit;
    std::wstring parent;
    std::wstring tempPath;
    std::wstring finalPath;
    try {
        PEXAL_TRY(checkNoReparsePoints(base->path, relativeName, true));
        const std::size_t slash = relativeName.rfind('/');
        w.finalName_.assign(slash == std::string_view::npos ? relativeName
                                                            : relativeName.substr(slash + 1));
        // The plain form: systemForm adds the \\?\ prefix where a name needs it.
        parent = slash == std::string_view::npos
                     ? base->path
                     : plainChildPath(base->path, relativeName.substr(0, slash));
        w.tempName_ = tempName();
        finalPath = childPath(parent, w.finalName_);
    } catch (const std::bad_alloc&) {
        return ErrorCode::OutOfMemory;
    }

    // Refuse a final name that is a directory now rather than after the data
    // is written.
    const DWORD attrs = GetFileAttributesW(finalPath.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return ErrorCode::IsDir;
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        // Also reports a name too long for the file system before any write.
        const DWORD err = GetLastError();
        if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND)
            return errorFromWin32(err, ErrorCode::Unexpected);
    }
    const DWORD parentAttrs = GetFileAttributesW(systemForm(parent).c_str());
    if (parentAttrs == INVALID_FILE_ATTRIBUTES) {
        const ErrorCode e = lastError(ErrorCode::Unexpected);
        return e == ErrorCode::FileNotFound ? missingOrNotDir(parent) : e;
    }
    if ((parentAttrs & FILE_ATTRIBUTE_DIRECTORY) == 0) return ErrorCode::NotDir;

    // Debris of killed writers goes the next time a file is written here: in
    // the caller's directory once per opened directory, in a subdirectory at
    // every write there (those are the rare camera files).
    if (relativeName.find('/') != std::string_view::npos || dir.claimSweep())
        sweepStaleTemporaries(parent);

    w.buffer_.reset(new (std::nothrow) char[kBufferBytes]);
    if (!w.buffer_) return ErrorCode::OutOfMemory;
    w.dir_ = addSlot(INVALID_HANDLE_VALUE, parent);
    if (w.dir_ == kNoHandle) return ErrorCode::OutOfMemory;

    for (int attempt = 0;; ++attempt) {
        try {
            tempPath = childPath(parent, w.tempName_);
        } catch (const std::bad_alloc&) {
            return ErrorCode::OutOfMemory;
        }
        // CREATE_NEW never opens what is there already, a link included.
        const HANDLE h = CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            w.fd_ = addSlot(h, tempPath);
            if (w.fd_ == kNoHandle) {
                DeleteFileW(tempPath.c_str());
                return ErrorCode::OutOfMemory;
            }
            break;
        }
        const DWORD err = GetLastError();
        if ((err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) || attempt >= 16)
            return errorFromWin32(err, ErrorCode::Unexpected);
        try {
            w.tempName_ = tempName();  // a stale file of a dead process with our id
        } catch (const std::bad_alloc&) {
            return ErrorCode::OutOfMemory;
        }
    }
    return Result<FileWriter>(std::move(w));
}

ErrorCode FileWriter::writeAll(const char* data, std::size_t size) noexcept {
    const Slot* file = slotAt(fd_);
    if (file == nullptr) return error_ = ErrorCode::NotOpenForWriting;
    while (size > 0) {
        const DWORD chunk = size > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(size);
        DWORD done = 0;
        if (!WriteFile(file->handle, data, chunk, &done, nullptr)) {
            error_ = lastError(ErrorCode::WriteFailed);
            return error_;
        }
        if (done == 0) {
            error_ = ErrorCode::WriteFailed;
            return error_;
        }
        data += done;
        size -= done;
    }
    return ErrorCode::Ok;
}

ErrorCode FileWriter::commit() noexcept {
    if (fd_ == kNoHandle) return error_ != ErrorCode::Ok ? error_ : ErrorCode::NotOpenForWriting;
    ErrorCode e = error_;
    if (e == ErrorCode::Ok) e = flushBuffer();
    Slot* file = slotAt(fd_);
    if (e == ErrorCode::Ok && sync_ && !FlushFileBuffers(file->handle))
        e = lastError(ErrorCode::WriteFailed);
    if (e != ErrorCode::Ok) {
        abort();
        error_ = e;
        return e;
    }
    std::wstring tempPath;
    std::wstring finalPath;
    try {
        tempPath = file->path;
        finalPath = childPath(slotAt(dir_)->path, finalName_);
    } catch (const std::bad_alloc&) {
        e = ErrorCode::OutOfMemory;
    }
    // A failing close may be the only report of a lost write.
    const BOOL closed = CloseHandle(file->handle);
    file->handle = INVALID_HANDLE_VALUE;
    closeSlot(fd_);
    fd_ = kNoHandle;
    if (e == ErrorCode::Ok && !closed) e = lastError(ErrorCode::WriteFailed);
    const DWORD moveFlags = MOVEFILE_REPLACE_EXISTING | (sync_ ? MOVEFILE_WRITE_THROUGH : 0);
    if (e == ErrorCode::Ok) e = replaceFile(tempPath, finalPath, moveFlags);
    if (e != ErrorCode::Ok && !tempPath.empty()) DeleteFileW(tempPath.c_str());
    closeSlot(dir_);
    dir_ = kNoHandle;
    buffer_.reset();
    used_ = 0;
    error_ = e;
    return e;
}

void FileWriter::abort() noexcept {
    if (fd_ != kNoHandle) {
        Slot* file = slotAt(fd_);
        if (file != nullptr) {
            CloseHandle(file->handle);
            file->handle = INVALID_HANDLE_VALUE;
            DeleteFileW(file->path.c_str());
        }
        closeSlot(fd_);
        fd_ = kNoHandle;
    }
    closeSlot(dir_);
    dir_ = kNoHandle;
    buffer_.reset();
    used_ = 0;
}

ErrorCode checkSubdirectories(const Directory& dir, std::string_view relativeName) {
    Result<const Slot*> checked = checkedBase(dir, relativeName);
    if (!checked.ok()) return checked.code;
    const Slot* base = checked.value;
    const std::size_t slash = relativeName.rfind('/');
    if (slash == std::string_view::npos) return ErrorCode::Ok;
    try {
        PEXAL_TRY(checkNoReparsePoints(base->path, relativeName, false));
        const DWORD attrs =
            GetFileAttributesW(childPath(base->path, relativeName.substr(0, slash)).c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES) {
            const ErrorCode e = lastError(ErrorCode::Unexpected);
            if (e != ErrorCode::FileNotFound) return e;
            return missingOrNotDir(plainChildPath(base->path, relativeName.substr(0, slash)));
        }
        return (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ErrorCode::Ok : ErrorCode::NotDir;
    } catch (const std::bad_alloc&) {
        return ErrorCode::OutOfMemory;
    }
}

// Windows has no unnamed temporary files: every writer uses a named one.
void forceNamedTemporariesForTesting(bool) noexcept {}

// ---------------------------------------------------------------- FileReader

void FileReader::close() noexcept {
    closeSlot(fd_);
    fd_ = kNoHandle;
}

Result<FileReader> FileReader::open(const Directory& dir, std::string_view relativeName) {
    Result<const Slot*> checked = checkedBase(dir, relativeName);
    if (!checked.ok()) return checked.code;
    const Slot* base = checked.value;
    std::wstring path;
    try {
        PEXAL_TRY(checkNoReparsePoints(base->path, relativeName, true));
        path = childPath(base->path, relativeName);
    } catch (const std::bad_alloc&) {
        return ErrorCode::OutOfMemory;
    }
    const DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return lastError(ErrorCode::Unexpected);
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return ErrorCode::IsDir;
    const HANDLE h =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastError(ErrorCode::Unexpected);
    FileReader r;
    r.fd_ = addSlot(h, std::wstring());
    if (r.fd_ == kNoHandle) return ErrorCode::OutOfMemory;
    // Only files on a disk are read: a pipe or a device could block for ever.
    if (GetFileType(h) != FILE_TYPE_DISK) return ErrorCode::Unsupported;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size)) return lastError(ErrorCode::Unexpected);
    r.size_ = static_cast<std::uint64_t>(size.QuadPart);
    return Result<FileReader>(std::move(r));
}

Result<std::size_t> FileReader::read(void* data, std::size_t size) noexcept {
    const Slot* file = slotAt(fd_);
    if (fd_ == kNoHandle || file == nullptr) return ErrorCode::NotOpenForReading;
    const DWORD chunk = size > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(file->handle, data, chunk, &got, nullptr)) {
        const DWORD err = GetLastError();
        if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) return std::size_t{0};
        return errorFromWin32(err, ErrorCode::ReadFailed);
    }
    return static_cast<std::size_t>(got);
}

}  // namespace pexal
