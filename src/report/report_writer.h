// The text writer every report goes through. A report writes its lines on
// a writer over a byte sink (standard output, standard error, a file, a
// string in tests) and a buffer of its caller's, and finishes once at its
// end. The text collects in the buffer and goes to the sink when the buffer
// is full and at the end: a report that fits its buffer reaches the sink in
// one write, so reports of concurrent jobs never interleave. The writer
// allocates nothing. The first failure is kept: later calls pass nothing
// on, and finish() returns that failure without handing the buffered rest
// to the sink. Text is ASCII with line feeds only; numbers use the
// library's formatter (core/format.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.h"
#include "output/byte_sink.h"

namespace pexal {

class ReportWriter {
  public:
    // The buffer of the reports that go to files.
    static constexpr std::size_t kFileBuffer = 4096;
    // The most digits of an unsigned 64-bit integer (a double's text takes
    // at most kNumberTextMax, core/format.h).
    static constexpr std::size_t kUintTextMax = 20;

    // Collects in `buffer` (a buffer of 0 bytes hands every piece on as it
    // comes).
    ReportWriter(ByteSink& sink, std::span<char> buffer) noexcept;
    // A writer that writes nothing but measures: measured() is the longest
    // text that the same calls could write with any numbers in them.
    struct Measure {};
    explicit ReportWriter(Measure) noexcept;
    ReportWriter(const ReportWriter&) = delete;
    ReportWriter& operator=(const ReportWriter&) = delete;

    ReportWriter& text(std::string_view s) noexcept;
    ReportWriter& ch(char c) noexcept { return text(std::string_view(&c, 1)); }
    ReportWriter& uint(std::uint64_t v) noexcept;
    ReportWriter& fixed(double v, int decimals) noexcept;
    ReportWriter& shortest(double v) noexcept;
    // name, blanks up to width, then "= ".
    ReportWriter& label(std::string_view name, std::size_t width) noexcept;
    ReportWriter& dashRule() noexcept;    // 80 '-' and a line feed
    ReportWriter& equalsRule() noexcept;  // 80 '=' and a line feed
    // 80 '-' or '=' without the line feed (the next text starts with it).
    ReportWriter& rule80(char c) noexcept;

    // Stops the report with an error of its own (nothing more is written,
    // nothing buffered is handed on). The first error stays.
    void fail(ErrorCode code) noexcept;
    ErrorCode error() const noexcept { return error_; }
    // Hands the buffered bytes on unless an error occurred; the first error or Ok.
    ErrorCode finish() noexcept;

    bool measuring() const noexcept { return sink_ == nullptr; }
    // A measuring writer: the bytes of its texts plus the most bytes each of
    // its numbers can take.
    std::size_t measured() const noexcept { return measured_; }

  private:
    void drain() noexcept;
    ReportWriter& measureNumber(std::size_t most) noexcept;

    ByteSink* sink_ = nullptr;
    char* buf_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    std::size_t measured_ = 0;
    ErrorCode error_ = ErrorCode::Ok;
};

// The separator operations; the writer's first error or Ok.
ErrorCode writeDashRule(ReportWriter& w) noexcept;
ErrorCode writeEqualsRule(ReportWriter& w) noexcept;

// A sink on one of the process's standard handles (1 or 2). Each write loops
// until every byte is taken (platform/std_write.h): a reader that went away is
// "BrokenPipe" and never ends the host process; any other refused write
// (a closed handle, a full disk) is "WriteFailed".
class StdHandleSink final : public ByteSink {
  public:
    explicit StdHandleSink(int fd) noexcept : fd_(fd) {}
    ErrorCode write(const void* data, std::size_t size) noexcept override;

  private:
    int fd_;
};

// Where the reports of a render call go: the process's standard output and
// standard error unless a test puts its own sinks here.
struct ReportStreams {
    ByteSink* out = nullptr;  // null: the process's standard output
    ByteSink* err = nullptr;  // null: the process's standard error

    ByteSink& outSink() const noexcept;
    ByteSink& errSink() const noexcept;
};

}  // namespace pexal
