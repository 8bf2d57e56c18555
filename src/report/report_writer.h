// The text writer every report goes through. A report builds its own writer
// over a byte sink (standard output, standard error, a file, a string in
// tests), writes its lines, and finishes once at its end. The first failure
// is kept: later calls pass nothing on, and finish() returns that failure
// without handing the buffered rest to the sink. Text is ASCII with line
// feeds only; numbers use the library's formatter (core/format.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "output/byte_sink.h"

namespace pexal {

class ReportWriter {
  public:
    // Buffer sizes: files hand their bytes on in blocks of kFileBuffer; a
    // report for a standard handle keeps its whole text (kWholeReport) and
    // hands it on in one write at its end, so reports of concurrent jobs never
    // interleave.
    static constexpr std::size_t kFileBuffer = 4096;
    static constexpr std::size_t kWholeReport = SIZE_MAX;

    ReportWriter(ByteSink& sink, std::size_t capacity) noexcept;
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

  private:
    void drain() noexcept;

    ByteSink& sink_;
    std::size_t capacity_;
    std::string buf_;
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
