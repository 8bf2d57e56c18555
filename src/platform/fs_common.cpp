// The parts of platform/fs.h that are the same on every system: the text
// rules of names, the names of temporary files, and the whole-file helpers
// built on FileReader and FileWriter.
#include <atomic>
#include <charconv>
#include <cstring>
#include <utility>

#include "platform/file_names.h"
#include "platform/fs.h"
#include "platform/fs_temp.h"

namespace pexal {

namespace {

// Makes and reads back the names of temporary files, checks text as UTF-8 and as a relative path,
// and holds the shared half of Directory, FileReader and FileWriter. temporaryFileOwner undoes
// what temporaryFileName builds, and sweepMayJudge decides on its result. FileWriter gathers bytes
// in a buffer that flushBuffer hands to writeAll; commit has to follow the last write, because the
// destructor calls abort. Moves leave kNoHandle in the source, so a handle has one owner.
constexpr std::string_view kTempPrefix = ".pexal-";
constexpr std::string_view kTempSuffix = ".tmp";
// Sixteen hex digits of 4 bits hold the whole 64-bit writer, so the field has a fixed width and
// needs no search for its end.
constexpr std::size_t kWriterDigits = 16;

std::atomic<std::uint64_t> gTempCounter{0};

// A decimal number of 1 to 10 digits that fits 31 bits and is not 0.
bool parseProcessId(std::string_view digits, std::uint32_t& out) noexcept {
    // The largest accepted value, 2147483647, has 10 digits; the limit also keeps v below 10^10,
    // so the 64-bit sum cannot wrap.
    if (digits.empty() || digits.size() > 10) return false;
    std::uint64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v == 0 || v > 0x7FFFFFFF) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

}  // namespace

std::uint64_t identityHash(std::string_view text) noexcept {
    std::uint64_t h = 0xcbf29ce484222325u;
    for (char c : text) {
        // Without the cast a byte from 0x80 up would be sign-extended where char is signed, and
        // the hash would differ between systems.
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3u;
    }
    // 0 means an unknown identity to sweepMayJudge, so a hash that lands on it becomes 1.
    return h == 0 ? 1 : h;
}

std::string temporaryFileName(std::uint64_t writer, std::uint32_t processId) {
    std::string name(kTempPrefix);
    char num[24];
    // Highest digit first with leading zeros kept: 0x2a gives fourteen zeros and then "2a".
    for (int shift = 60; shift >= 0; shift -= 4)
        name += "0123456789abcdef"[(writer >> shift) & 0xFu];
    name += '-';
    auto r = std::to_chars(num, num + sizeof(num), static_cast<unsigned long long>(processId));
    name.append(num, r.ptr);
    name += '-';
    // Relaxed order is enough: the numbers only have to differ, and no other data is published
    // through the counter.
    r = std::to_chars(num, num + sizeof(num), gTempCounter.fetch_add(1, std::memory_order_relaxed));
    name.append(num, r.ptr);
    name += kTempSuffix;
    return name;
}

TemporaryFileOwner temporaryFileOwner(std::string_view name) noexcept {
    // Tested before the substr below, whose length would otherwise wrap for a name shorter than
    // prefix and suffix together.
    if (name.size() <= kTempPrefix.size() + kTempSuffix.size()) return {};
    if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return {};
    name = name.substr(kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
    // <writer>-<pid>-<counter>
    if (name.size() < kWriterDigits + 4 || name[kWriterDigits] != '-') return {};
    TemporaryFileOwner owner;
    for (std::size_t i = 0; i < kWriterDigits; ++i) {
        const char c = name[i];
        std::uint64_t d;
        if (c >= '0' && c <= '9') {
            d = static_cast<std::uint64_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            // Upper-case digits are refused, since temporaryFileName writes lower case only.
            d = static_cast<std::uint64_t>(c - 'a' + 10);
        } else {
            return {};
        }
        owner.writer = (owner.writer << 4) | d;
    }
    name = name.substr(kWriterDigits + 1);
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos) return {};
    const std::string_view counter = name.substr(dash + 1);
    // The largest 64-bit counter has 20 digits. Its value is not needed, so only its form is
    // checked; a further dash fails the digit test.
    if (counter.empty() || counter.size() > 20) return {};
    for (char c : counter) {
        if (c < '0' || c > '9') return {};
    }
    if (!parseProcessId(name.substr(0, dash), owner.processId)) return {};
    return owner;
}

bool sweepMayJudge(std::string_view name, std::uint64_t self, std::uint32_t selfPid,
                   std::uint32_t& ownerPid) noexcept {
    const TemporaryFileOwner owner = temporaryFileOwner(name);
    // The self == 0 test matters for a name whose writer field is all zeros: two unknown
    // identities would otherwise count as equal.
    if (owner.processId == 0 || self == 0 || owner.writer != self || owner.processId == selfPid)
        return false;
    ownerPid = owner.processId;
    return true;
}

// Looser than temporaryFileOwner: only the last path component is looked at, and what stands
// between prefix and suffix is not checked, so ".pexal-.tmp" counts as well.
bool isTemporaryFileName(std::string_view relativeName) noexcept {
    const std::size_t slash = relativeName.rfind('/');
    const std::string_view leaf =
        slash == std::string_view::npos ? relativeName : relativeName.substr(slash + 1);
    return leaf.size() >= kTempPrefix.size() + kTempSuffix.size() &&
           equalsUpper(leaf.substr(0, kTempPrefix.size()), ".PEXAL-") &&
           equalsUpper(leaf.substr(leaf.size() - kTempSuffix.size()), ".TMP");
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
        // Refuses a sequence cut off by the end of the text before its continuation bytes are
        // read.
        if (n - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3Fu);
        }
        // Overlong forms are refused, so each character has one spelling: C0 AF would decode to
        // 0x2F, a '/' that a bytewise search for slashes misses.
        if (len == 2 && cp < 0x80) return false;
        if (len == 3 && cp < 0x800) return false;
        if (len == 4 && cp < 0x10000) return false;
        if (cp > 0x10FFFF) return false;
        // Surrogates are not characters of their own: ED A0 80 decodes to 0xD800 and is refused.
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
    // Looks at each component between slashes. "a//b" and "a/" both yield an empty part and fail,
    // while a name such as "..a" passes.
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

ErrorCode writeFileAtomic(const Directory& dir, std::string_view relativeName,
                          std::string_view bytes) {
    Result<FileWriter> w = FileWriter::create(dir, relativeName);
    if (!w.ok()) return w.code;
    PEXAL_TRY(w.value.write(bytes));
    return w.value.commit();
}

Result<std::string> readFile(const Directory& dir, std::string_view relativeName,
                             std::size_t maxBytes) {
    Result<FileReader> r = FileReader::open(dir, relativeName);
    if (!r.ok()) return r.code;
    FileReader& reader = r.value;
    if (reader.size() > maxBytes) return ErrorCode::FileTooBig;
    // reserve and append may throw; the handler turns that into an error code.
    try {
        std::string out;
        out.reserve(static_cast<std::size_t>(reader.size()));
        char chunk[16384];
        // Reads until a read returns 0 instead of trusting size(). The limit is tested before each
        // append, so out never exceeds maxBytes and the subtraction cannot wrap: with maxBytes
        // 20000 and 16384 bytes held, a chunk of 4000 exceeds the 3616 left.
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

// A directory's move and release are the same on every system; only close()
// is the backend's.
Directory::Directory(Directory&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)),
      swept_(other.swept_.load(std::memory_order_relaxed)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
    if (this != &other) {
        // Closes the handle held so far before it is overwritten; the self test above keeps an
        // object from closing the handle it is about to take.
        close();
        handle_ = std::exchange(other.handle_, kNoHandle);
        swept_.store(other.swept_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    return *this;
}

Directory::~Directory() {
    close();
}

// A reader's move and release are the same on every system; only close()
// is the backend's.
FileReader::FileReader(FileReader&& other) noexcept
    : fd_(std::exchange(other.fd_, kNoHandle)), size_(std::exchange(other.size_, 0)) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, kNoHandle);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

FileReader::~FileReader() {
    // Also runs on a moved-from reader, so close has to accept kNoHandle.
    close();
}

// Moving and destroying a FileWriter; abort, the discarding of its
// temporary file, is the backend's.
FileWriter::FileWriter(FileWriter&& other) noexcept
    : dir_(std::exchange(other.dir_, kNoHandle)),
      fd_(std::exchange(other.fd_, kNoHandle)),
      finalName_(std::move(other.finalName_)),
      tempName_(std::move(other.tempName_)),
      buffer_(std::move(other.buffer_)),
      used_(std::exchange(other.used_, 0)),
      written_(std::exchange(other.written_, 0)),
      error_(std::exchange(other.error_, ErrorCode::Ok)),
      sync_(other.sync_) {}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
    if (this != &other) {
        // Must come first: the old temporary file can be discarded only while dir_, fd_ and
        // tempName_ still describe it.
        abort();
        dir_ = std::exchange(other.dir_, kNoHandle);
        fd_ = std::exchange(other.fd_, kNoHandle);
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
    // Runs after a commit and on a moved-from writer too, so abort has to cope with both.
    abort();
}

// The buffering of FileWriter; writeAll, the system write, is the backend's.
ErrorCode FileWriter::flushBuffer() noexcept {
    if (used_ == 0) return ErrorCode::Ok;
    const ErrorCode e = writeAll(buffer_.get(), used_);
    // Cleared even when writeAll failed, so the same bytes are not handed over twice; the returned
    // code is what tells the caller.
    used_ = 0;
    return e;
}

ErrorCode FileWriter::write(const void* data, std::size_t size) noexcept {
    if (error_ != ErrorCode::Ok) return error_;
    if (fd_ == kNoHandle) return ErrorCode::NotOpenForWriting;
    const char* bytes = static_cast<const char*>(data);
    // used_ stays within kBufferBytes, so the subtraction cannot wrap, and data that fits exactly
    // is still buffered. Flushing first keeps the bytes in order when a large block then bypasses
    // the buffer.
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
    // Counts bytes accepted, including those still in the buffer.
    written_ += size;
    return ErrorCode::Ok;
}

ErrorCode FileWriter::put(char c) noexcept {
    if (error_ == ErrorCode::Ok && fd_ != kNoHandle && used_ < kBufferBytes) {
        buffer_[used_++] = c;
        ++written_;
        return ErrorCode::Ok;
    }
    // The slow path: write reports a stored error or a closed writer, or flushes the full buffer
    // and then stores the byte.
    return write(&c, 1);
}

}  // namespace pexal
