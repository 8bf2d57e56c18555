// Where encoded bytes go. The encoders and report writers write into a
// buffer, which hands whole blocks to a ByteSink: a file writer in the
// library, a string or a failing sink in tests. Only the last step touches
// files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace pexal {

class FileWriter;

class ByteSink {
  public:
    // Ok, or the reason the bytes could not be taken.
    virtual ErrorCode write(const void* data, std::size_t size) noexcept = 0;

  protected:
    ~ByteSink() = default;
};

// Hands the bytes to a FileWriter, which replaces the final file only when
// everything was written and committed. A refused write returns the file
// system's reason, or `refused` when one is given (the report files name
// every refused write "WriteFailed"); the writer keeps its own error for
// the commit either way.
class FileWriterSink final : public ByteSink {
  public:
    explicit FileWriterSink(FileWriter& file, ErrorCode refused = ErrorCode::Ok) noexcept
        : file_(file), refused_(refused) {}
    ErrorCode write(const void* data, std::size_t size) noexcept override;

  private:
    FileWriter& file_;
    ErrorCode refused_;
};

// Appends to a caller's string; "OutOfMemory" when the string cannot grow.
class StringSink final : public ByteSink {
  public:
    explicit StringSink(std::string& out) noexcept : out_(out) {}
    ErrorCode write(const void* data, std::size_t size) noexcept override;

  private:
    std::string& out_;
};

// A fixed 4096-byte buffer in front of a sink. The first failing write of the
// sink is kept: every later call returns it and passes nothing on, so an
// encoder may test the state once per row instead of after every byte.
class OutBuffer {
  public:
    static constexpr std::size_t kCapacity = 4096;

    explicit OutBuffer(ByteSink& sink) noexcept : sink_(sink) {}
    OutBuffer(const OutBuffer&) = delete;
    OutBuffer& operator=(const OutBuffer&) = delete;

    ErrorCode put(char c) noexcept {
        if (used_ == kCapacity && drain() != ErrorCode::Ok) return error_;
        buf_[used_++] = c;
        return error_;
    }
    ErrorCode append(const void* data, std::size_t size) noexcept;
    ErrorCode append(std::string_view text) noexcept { return append(text.data(), text.size()); }
    ErrorCode appendU16le(std::uint16_t v) noexcept;
    ErrorCode appendU32le(std::uint32_t v) noexcept;
    ErrorCode appendU64le(std::uint64_t v) noexcept;
    // Unsigned decimal, no sign, no leading zeros.
    ErrorCode appendUint(std::uint64_t v) noexcept;
    // Hands the buffered bytes to the sink.
    ErrorCode flush() noexcept { return drain(); }

    ErrorCode error() const noexcept { return error_; }

  private:
    ErrorCode drain() noexcept;

    ByteSink& sink_;
    std::size_t used_ = 0;
    ErrorCode error_ = ErrorCode::Ok;
    char buf_[kCapacity];
};

}  // namespace pexal
