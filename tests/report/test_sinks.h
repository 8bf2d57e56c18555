// Byte sinks for report tests: one that records every write, one that takes
// a fixed number of bytes and refuses the rest; and a report writer with a
// buffer of its own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "output/byte_sink.h"
#include "report/report_writer.h"

namespace pexal::testing {

class RecordingSink final : public ByteSink {
  public:
    ErrorCode write(const void* data, std::size_t size) noexcept override {
        writes.emplace_back(static_cast<const char*>(data), size);
        text.append(static_cast<const char*>(data), size);
        return ErrorCode::Ok;
    }
    std::vector<std::string> writes;
    std::string text;
};

// Takes the first `budget` bytes; the write that goes past them keeps the
// part that fits (as a short write of the OS would) and fails.
class FailingSink final : public ByteSink {
  public:
    explicit FailingSink(std::size_t budget) noexcept : budget_(budget) {}
    ErrorCode write(const void* data, std::size_t size) noexcept override {
        ++calls;
        const std::size_t n = size < budget_ ? size : budget_;
        text.append(static_cast<const char*>(data), n);
        budget_ -= n;
        return n == size ? ErrorCode::Ok : ErrorCode::WriteFailed;
    }
    std::string text;
    int calls = 0;

  private:
    std::size_t budget_;
};

// A report writer over `sink` with a buffer of `capacity` bytes.
struct BufferedWriter {
    BufferedWriter(ByteSink& sink, std::size_t capacity) : buffer(capacity), w(sink, buffer) {}
    std::vector<char> buffer;
    ReportWriter w;
};

}  // namespace pexal::testing
