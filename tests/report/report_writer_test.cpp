#include "report/report_writer.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <string>

#include "report/test_sinks.h"

namespace pexal {
namespace {

using testing::BufferedWriter;
using testing::FailingSink;
using testing::RecordingSink;

TEST(ReportWriter, RulesAndLabels) {
    RecordingSink sink;
    BufferedWriter b(sink, 1024);
    ReportWriter& w = b.w;
    EXPECT_EQ(writeDashRule(w), ErrorCode::Ok);
    EXPECT_EQ(writeEqualsRule(w), ErrorCode::Ok);
    w.label("Vis %", 27).uint(0).ch('\n');
    w.label("A label longer than the width", 10).fixed(0.125, 2).ch('\n');
    EXPECT_EQ(w.finish(), ErrorCode::Ok);
    EXPECT_EQ(sink.text, std::string(80, '-') + "\n" + std::string(80, '=') + "\n" +
                             "Vis %                      = 0\n" +
                             "A label longer than the width= 0.13\n");
}

TEST(ReportWriter, FileBufferHandsOnBlocks) {
    RecordingSink sink;
    BufferedWriter b(sink, ReportWriter::kFileBuffer);
    ReportWriter& w = b.w;
    std::string expected;
    const std::string piece(100, 'a');
    for (int i = 0; i < 100; ++i) {
        w.text(piece);
        expected += piece;
    }
    const std::string big(10000, 'b');  // larger than the buffer: passes straight through
    w.text(big);
    expected += big;
    EXPECT_EQ(w.finish(), ErrorCode::Ok);
    EXPECT_EQ(sink.text, expected);
    ASSERT_GE(sink.writes.size(), 3u);
    for (const std::string& s : sink.writes) {
        if (s != big) EXPECT_LE(s.size(), ReportWriter::kFileBuffer);
    }
}

TEST(ReportWriter, AReportThatFitsItsBufferIsOneWrite) {
    RecordingSink sink;
    BufferedWriter b(sink, 2000 * 22);
    ReportWriter& w = b.w;
    for (int i = 0; i < 2000; ++i) w.text("line of a long report\n");
    EXPECT_TRUE(sink.writes.empty());  // nothing before the end
    EXPECT_EQ(w.finish(), ErrorCode::Ok);
    ASSERT_EQ(sink.writes.size(), 1u);
    EXPECT_EQ(sink.text.size(), 2000u * 22u);
}

TEST(ReportWriter, FirstFailureStopsEverything) {
    {
        // A report that fits its buffer leaves nothing when its one write fails.
        FailingSink sink(0);
        BufferedWriter b(sink, 1024);
        ReportWriter& w = b.w;
        w.equalsRule().text("text\n");
        EXPECT_EQ(w.finish(), ErrorCode::WriteFailed);
        EXPECT_EQ(sink.text, "");
        EXPECT_EQ(sink.calls, 1);
    }
    {
        // Blocks already handed on stay; nothing after the failing write.
        FailingSink sink(5000);
        BufferedWriter b(sink, ReportWriter::kFileBuffer);
        ReportWriter& w = b.w;
        for (int i = 0; i < 200; ++i) w.text(std::string(99, 'x') + "\n");
        EXPECT_EQ(w.error(), ErrorCode::WriteFailed);
        const int calls = sink.calls;
        w.text("more").uint(7).fixed(1.5, 3).dashRule();
        EXPECT_EQ(w.finish(), ErrorCode::WriteFailed);
        EXPECT_EQ(sink.calls, calls);
        EXPECT_EQ(sink.text.size(), 5000u);
    }
    {
        // A report's own failure drops what it still holds.
        RecordingSink sink;
        BufferedWriter b(sink, ReportWriter::kFileBuffer);
        ReportWriter& w = b.w;
        w.text("first lines\n");
        w.fail(ErrorCode::OutOfMemory);
        w.fail(ErrorCode::WriteFailed);  // the first error stays
        w.text("after");
        EXPECT_EQ(w.finish(), ErrorCode::OutOfMemory);
        EXPECT_EQ(sink.text, "");
    }
}

TEST(ReportWriter, StandardHandleSinkOnPipes) {
    int fds[2];
#ifdef _WIN32
    ASSERT_EQ(_pipe(fds, 4096, _O_BINARY), 0);
#else
    ASSERT_EQ(pipe(fds), 0);
#endif
    StdHandleSink sink(fds[1]);
    // Line feeds pass as they are, without a carriage return added.
    EXPECT_EQ(sink.write("hello\n", 6), ErrorCode::Ok);
    char buf[16] = {};
    ASSERT_EQ(read(fds[0], buf, sizeof buf), 6);
    EXPECT_EQ(std::string(buf, 6), "hello\n");

    // A closed reader: the write fails instead of ending the process, and no
    // SIGPIPE is left pending for the host.
    close(fds[0]);
    EXPECT_EQ(sink.write("lost\n", 5), ErrorCode::BrokenPipe);
#ifndef _WIN32
    sigset_t pending;
    sigemptyset(&pending);
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
#endif
    close(fds[1]);

    StdHandleSink closed(fds[1]);  // a closed descriptor
    EXPECT_EQ(closed.write("x", 1), ErrorCode::WriteFailed);
}

}  // namespace
}  // namespace pexal
