/*
 * Checks what reportFrame does with one rendered frame in the report modes None, PerFrame and
 * Full: which records it fills, where the text goes and which error comes back. JobFixture ties a
 * job to recording sinks and a capture array. A test adjusts the job, calls reportFrame, then
 * examines the stats record, the capture and the recorded text, with sameHead comparing whole
 * record heads.
 */
#include "report/report_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "report/report_fixtures.h"
#include "report/test_sinks.h"
#include "support/counters_check.h"

namespace pexal {
namespace {

using testing::FailingSink;
using testing::RecordingSink;
using TempDir = test::OpenTempDir;

// The run figures are compared byte by byte, which suits records copied from one another. The
// counters go through the shared field list, but the three mesh counts are named by hand, so a
// further field outside both needs its own term here.
bool sameHead(const FrameStatsHead& a, const FrameStatsHead& b) {
    return std::memcmp(&a.run, &b.run, sizeof a.run) == 0 && test::sameCounters(a, b) &&
           a.nodeCount == b.nodeCount && a.elementCount == b.elementCount &&
           a.visibleElementCount == b.visibleElementCount;
}

// job and streams hold pointers to sibling members, so a copied fixture would still point into the
// first one.
struct JobFixture {
    RenderOptions options;
    FrameReportJob job;
    FrameRunInfo run;
    FrameStats stats;  // what the rasteriser left
    std::vector<FrameStatsCapture> captures = std::vector<FrameStatsCapture>(6);
    RecordingSink out, err;
    ReportStreams streams{&out, &err};
    std::vector<char> text;

    explicit JobFixture(ReportMode mode) {
        options.reportMode = mode;
        options.fullStatsFormats = testing::kMapFormats;
        options.fullStatsFormatsCount = 2;
        job.options = &options;
        job.camera = ReportCamera{4, 3, 2, DistortionModel::None, PsfType::Gaussian, 3};
        job.tileSize = 16;
        job.haloPx = 3;
        job.cameraIndex = 1;
        job.frameIndex = 2;
        job.cameraCount = 2;
        job.outputDirText = "out";
        job.nodeCount = 600;
        job.elementCount = 800;
        job.visibleElementCount = 1;
        job.captures = captures.data();
        job.captureCount = static_cast<std::uint32_t>(captures.size());
        run.saveFrameNs = 1234;
        run.activeFrameNs = 5678;
        // Every counter its own value, so that a record or capture that
        // leaves one out differs.
        double k = 0;
        // k counts up from 1: the first field gets 1, the second 2 and so on, cast to the field's
        // own type.
        forEachCounter([this, &k](auto field) {
            using T = std::remove_cvref_t<decltype(stats.*field.member)>;
            stats.*field.member = static_cast<T>(k += 1);
        });
        stats.solverCalls = 40;
        stats.shadedSubpx = 30;
        stats.elemLoopNs = 99;
        stats.maxEntriesPerTile = 7;
        // Must follow the mode, formats and directory text set above, because the length is worked
        // out from the options and that text.
        text.resize(longestFrameReport(options, job.outputDirText));
        job.textBuffer = text;
    }
    // The index is frame * cameraCount + camera = 2 * 2 + 1 = 5, the last of the six, and holds
    // only while the job has two cameras.
    FrameStatsCapture& capture() { return captures[2 * 2 + 1]; }  // frame 2, camera 1
};

TEST(ReportFrame, ModeZeroCapturesOnlyTheRunAndCounts) {
    JobFixture f(ReportMode::None);
    const FrameStatsHead before = f.stats;
    EXPECT_EQ(reportFrame(f.job, f.run, f.stats, f.streams), ErrorCode::Ok);
    EXPECT_TRUE(sameHead(f.stats, before));  // the record is not changed
    // The counters keep their defaults here, so the comparison fails if the rasteriser's values,
    // such as its 40 solver calls, reach the capture in this mode.
    FrameStatsHead expected;
    expected.run = f.run;
    expected.nodeCount = 600;
    expected.elementCount = 800;
    expected.visibleElementCount = 1;
    EXPECT_TRUE(sameHead(f.capture().stats, expected));
    EXPECT_EQ(f.capture().cameraIndex, 1u);
    EXPECT_EQ(f.capture().frameIndex, 2u);
    EXPECT_TRUE(f.out.text.empty());

    // Without a capture array nothing at all happens.
    f.job.captures = nullptr;
    EXPECT_EQ(reportFrame(f.job, f.run, f.stats, f.streams), ErrorCode::Ok);
}

TEST(ReportFrame, PerFrameReportCompletesTheRecord) {
    JobFixture f(ReportMode::PerFrame);
    EXPECT_EQ(reportFrame(f.job, f.run, f.stats, f.streams), ErrorCode::Ok);
    // The fixture sets 1234 in the run argument, not in the record, so finding it here shows that
    // the run was copied in.
    EXPECT_EQ(f.stats.run.saveFrameNs, 1234);
    EXPECT_EQ(f.stats.nodeCount, 600u);
    EXPECT_EQ(f.stats.elementCount, 800u);
    EXPECT_EQ(f.stats.solverCalls, 40u);  // the rasteriser's counters stay
    EXPECT_TRUE(sameHead(f.capture().stats, f.stats));
    EXPECT_NE(f.out.text.find("PEXAL TILE LOCAL RASTER: Frame 2, Camera 1\n"), std::string::npos);
    EXPECT_NE(f.out.text.find("Tile Halo Pixels           = 3\n"), std::string::npos);
    EXPECT_NE(f.out.text.find("Output Frame Path          = out\n"), std::string::npos);
    EXPECT_TRUE(f.err.text.empty());

    // The report prints the halo the job rendered with, whatever the
    // options or the camera say.
    JobFixture g(ReportMode::PerFrame);
    // 9 against the override's 5 tells which source the printed halo came from.
    g.job.haloPx = 9;
    g.options.rasterHaloPxOverride = {5, true};
    EXPECT_EQ(reportFrame(g.job, g.run, g.stats, g.streams), ErrorCode::Ok);
    EXPECT_NE(g.out.text.find("Tile Halo Pixels           = 9\n"), std::string::npos);

    // A global-buffer job prints the global report.
    JobFixture h(ReportMode::PerFrame);
    h.run.usedGlobalBuffer = true;
    h.run.globalRaster.bufferMode = BufferMode::GlobalSubpxFull;
    EXPECT_EQ(reportFrame(h.job, h.run, h.stats, h.streams), ErrorCode::Ok);
    EXPECT_EQ(h.out.text.find("PEXAL TILE LOCAL"), std::string::npos);
    EXPECT_NE(h.out.text.find("PEXAL GLOBAL SUBPIXEL RASTER: Frame 2, Camera 1\n"),
              std::string::npos);

    // A refused standard output ends the job; the records are complete.
    JobFixture k(ReportMode::PerFrame);
    // With a budget of 0 the first write of any text fails and keeps nothing.
    FailingSink refused(0);
    k.streams.out = &refused;
    EXPECT_EQ(reportFrame(k.job, k.run, k.stats, k.streams), ErrorCode::WriteFailed);
    EXPECT_EQ(k.stats.nodeCount, 600u);
    EXPECT_TRUE(sameHead(k.capture().stats, k.stats));
}

TEST(ReportFrame, CaptureIndexAndShortArrays) {
    JobFixture f(ReportMode::PerFrame);
    f.job.cameraCount = 3;  // frame 2, camera 1 of 3 cameras: record 7
    // Growing the vector may move its storage, so the job's pointer has to be taken again.
    f.captures.resize(8);
    f.job.captures = f.captures.data();
    f.job.captureCount = 8;
    EXPECT_EQ(reportFrame(f.job, f.run, f.stats, f.streams), ErrorCode::Ok);
    EXPECT_EQ(f.captures[7].frameIndex, 2u);
    EXPECT_EQ(f.captures[7].stats.solverCalls, 40u);

    // A record past the array's end is not stored.
    f.job.captureCount = 7;
    // Index 7 with a count of 7 is the first one out of range. The vector still has eight
    // elements, so the slot can be inspected, and clearing it removes the 40 left by the first
    // call.
    f.captures[7] = FrameStatsCapture{};
    EXPECT_EQ(reportFrame(f.job, f.run, f.stats, f.streams), ErrorCode::Ok);
    EXPECT_EQ(f.captures[7].stats.solverCalls, 0u);
}

TEST(ReportFrame, FullStatisticsGoToFiles) {
    JobFixture f(ReportMode::Full);
    TempDir tmp;
    f.job.outputDir = &tmp.dir();
    EXPECT_EQ(reportFrame(f.job, f.run, f.stats, f.streams), ErrorCode::Ok);
    // In this mode the text goes to the error stream and, identically, to the file.
    EXPECT_TRUE(f.out.text.empty());
    EXPECT_EQ(tmp.read("report_stats_cam1_frame2.txt"), f.err.text);
    EXPECT_NE(f.err.text.find("Total Solver Calls      = 40\n"), std::string::npos);
    EXPECT_NE(f.err.text.find("Total Elems in Mesh  = 800\n"), std::string::npos);
    EXPECT_TRUE(sameHead(f.capture().stats, f.stats));
}

}  // namespace
}  // namespace pexal
