#include "report/report_writer.h"

#include "core/format.h"
#include "platform/std_write.h"

namespace pexal {
namespace {

constexpr std::string_view kDashes =
    "--------------------------------------------------------------------------------";
constexpr std::string_view kEquals =
    "================================================================================";
static_assert(kDashes.size() == 80 && kEquals.size() == 80);

}  // namespace

ReportWriter::ReportWriter(ByteSink& sink, std::size_t capacity) noexcept
    : sink_(sink), capacity_(capacity == 0 ? 1 : capacity) {
    try {
        buf_.reserve(capacity_ < kFileBuffer ? capacity_ : kFileBuffer);
    } catch (...) {
        error_ = ErrorCode::OutOfMemory;
    }
}

void ReportWriter::drain() noexcept {
    if (error_ != ErrorCode::Ok || buf_.empty()) return;
    error_ = sink_.write(buf_.data(), buf_.size());
    buf_.clear();
}

ReportWriter& ReportWriter::text(std::string_view s) noexcept {
    if (error_ != ErrorCode::Ok) return *this;
    if (buf_.size() + s.size() > capacity_) {
        drain();
        if (error_ != ErrorCode::Ok) return *this;
        if (s.size() >= capacity_) {  // larger than the buffer: straight through
            error_ = sink_.write(s.data(), s.size());
            return *this;
        }
    }
    try {
        buf_.append(s);
    } catch (...) {
        error_ = ErrorCode::OutOfMemory;
    }
    return *this;
}

ReportWriter& ReportWriter::uint(std::uint64_t v) noexcept {
    char t[24];
    std::size_t n = 0;
    // Digits from the right; no allocation.
    do {
        t[sizeof t - 1 - n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return text(std::string_view(t + sizeof t - n, n));
}

ReportWriter& ReportWriter::fixed(double v, int decimals) noexcept {
    char t[kNumberTextMax];
    return text(std::string_view(t, formatFixed(t, v, decimals)));
}

ReportWriter& ReportWriter::shortest(double v) noexcept {
    char t[kNumberTextMax];
    return text(std::string_view(t, formatShortest(t, v)));
}

ReportWriter& ReportWriter::label(std::string_view name, std::size_t width) noexcept {
    text(name);
    static constexpr std::string_view kBlanks = "                                        ";
    std::size_t pad = name.size() < width ? width - name.size() : 0;
    while (pad > 0) {
        const std::size_t n = pad < kBlanks.size() ? pad : kBlanks.size();
        text(kBlanks.substr(0, n));
        pad -= n;
    }
    return text("= ");
}

ReportWriter& ReportWriter::rule80(char c) noexcept {
    return text(c == '=' ? kEquals : kDashes);
}

ReportWriter& ReportWriter::dashRule() noexcept {
    return rule80('-').ch('\n');
}

ReportWriter& ReportWriter::equalsRule() noexcept {
    return rule80('=').ch('\n');
}

void ReportWriter::fail(ErrorCode code) noexcept {
    if (error_ == ErrorCode::Ok) error_ = code;
}

ErrorCode ReportWriter::finish() noexcept {
    drain();
    return error_;
}

ErrorCode writeDashRule(ReportWriter& w) noexcept {
    return w.dashRule().error();
}

ErrorCode writeEqualsRule(ReportWriter& w) noexcept {
    return w.equalsRule().error();
}

ErrorCode StdHandleSink::write(const void* data, std::size_t size) noexcept {
    return writeToDescriptor(fd_, data, size);
}

ByteSink& ReportStreams::outSink() const noexcept {
    static StdHandleSink standardOutput(kStdOutputFd);
    return out != nullptr ? *out : standardOutput;
}

ByteSink& ReportStreams::errSink() const noexcept {
    static StdHandleSink standardError(kStdErrorFd);
    return err != nullptr ? *err : standardError;
}

}  // namespace pexal
