/*
 * Gathers report text in the caller's buffer and passes it to a ByteSink, or only adds up its
 * length when measuring. Labels, rules and formatted numbers all go through text(), which alone
 * fills the buffer; a measuring writer counts numbers in measureNumber instead. Once error_ is
 * set, text() and drain() do nothing, so callers can chain calls and check once at the end. That
 * end must be finish(), because no destructor hands on the buffered rest.
 */
#include "report/report_writer.h"

#include <cstring>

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

ReportWriter::ReportWriter(ByteSink& sink, std::span<char> buffer) noexcept
    : sink_(&sink), buf_(buffer.data()), capacity_(buffer.size()) {}

// Leaves sink_ null, which is the mark that measuring() tests.
ReportWriter::ReportWriter(Measure) noexcept {}

void ReportWriter::drain() noexcept {
    // used_ stays 0 in a measuring writer, so this return also keeps the null sink_ from being
    // used.
    if (error_ != ErrorCode::Ok || used_ == 0) return;
    error_ = sink_->write(buf_, used_);
    used_ = 0;
}

ReportWriter& ReportWriter::text(std::string_view s) noexcept {
    if (error_ != ErrorCode::Ok || s.empty()) return *this;
    if (measuring()) {
        measured_ += s.size();
        return *this;
    }
    // used_ never exceeds capacity_, so the subtraction cannot wrap. With capacity 10 and 7 bytes
    // used, a text of 5 drains the 7 first and then starts at offset 0.
    if (s.size() > capacity_ - used_) {
        drain();
        if (error_ != ErrorCode::Ok) return *this;
        // The drain above has to come first to keep the bytes in order. An empty buffer sends
        // every text this way, so the copy below never sees capacity 0.
        if (s.size() >= capacity_) {  // larger than the buffer: straight through
            error_ = sink_->write(s.data(), s.size());
            return *this;
        }
    }
    std::memcpy(buf_ + used_, s.data(), s.size());
    used_ += s.size();
    return *this;
}

ReportWriter& ReportWriter::measureNumber(std::size_t most) noexcept {
    if (error_ == ErrorCode::Ok) measured_ += most;
    return *this;
}

ReportWriter& ReportWriter::uint(std::uint64_t v) noexcept {
    if (measuring()) return measureNumber(kUintTextMax);
    char t[kUintTextMax];
    std::size_t n = 0;
    // Digits from the right.
    do {
        // For 305 the digits land in t[19], t[18] and t[17], and the text starts at t + 20 - 3.
        // Testing v after the step makes 0 come out as one digit.
        t[sizeof t - 1 - n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return text(std::string_view(t + sizeof t - n, n));
}

ReportWriter& ReportWriter::fixed(double v, int decimals) noexcept {
    if (measuring()) return measureNumber(kNumberTextMax);
    char t[kNumberTextMax];
    return text(std::string_view(t, formatFixed(t, v, decimals)));
}

ReportWriter& ReportWriter::shortest(double v) noexcept {
    if (measuring()) return measureNumber(kNumberTextMax);
    char t[kNumberTextMax];
    return text(std::string_view(t, formatShortest(t, v)));
}

ReportWriter& ReportWriter::label(std::string_view name, std::size_t width) noexcept {
    text(name);
    static constexpr std::string_view kBlanks = "                                        ";
    // A name of 11 characters at width 24 gets 13 blanks; a name as long as the width or longer
    // gets none, which avoids unsigned wraparound.
    std::size_t pad = name.size() < width ? width - name.size() : 0;
    while (pad > 0) {
        const std::size_t n = pad < kBlanks.size() ? pad : kBlanks.size();
        text(kBlanks.substr(0, n));
        pad -= n;
    }
    return text("= ");
}

ReportWriter& ReportWriter::rule80(char c) noexcept {
    // Any character other than '=' gives dashes.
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
    // After an earlier failure this does nothing, so the kept error is returned; a repeated call
    // has nothing left to write.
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
    // Built on the first call and shared by all later callers; it holds nothing but the
    // descriptor.
    static StdHandleSink standardOutput(kStdOutputFd);
    return out != nullptr ? *out : standardOutput;
}

ByteSink& ReportStreams::errSink() const noexcept {
    static StdHandleSink standardError(kStdErrorFd);
    return err != nullptr ? *err : standardError;
}

}  // namespace pexal
