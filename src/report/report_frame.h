// The per-job report step: after a job's image has been saved and its save,
// active-frame and latency timings recorded, the job runner (or the save
// thread of asynchronous saving) calls reportFrame once. It completes the
// job's FrameStats, stores a FrameStatsCapture when a capture array is given,
// and produces the report of the report mode: nothing at 0, the per-frame
// report on standard output at 1, the full-statistics files at 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.h"
#include "core/model.h"
#include "report/frame_reports.h"
#include "report/frame_stats.h"
#include "report/report_writer.h"

namespace pexal {

class Directory;

// One finished job as the report step sees it.
struct FrameReportJob {
    const RenderOptions* options = nullptr;  // reportMode, fullStatsFormats, diag
    ReportCamera camera;
    std::uint16_t tileSize = 0;  // T, pixels, as the job rendered with
    std::uint16_t haloPx = 0;    // the job's tile halo in pixels
    std::uint32_t cameraIndex = 0;
    std::uint32_t frameIndex = 0;
    std::uint32_t cameraCount = 0;
    const Directory* outputDir = nullptr;  // null or closed: no output directory
    std::string_view outputDirText;        // empty: no output directory
    double meanNodesPerElement = 0;
    // The geometry stage's sums for the job.
    std::uint32_t nodeCount = 0;
    std::uint32_t elementCount = 0;
    std::uint32_t visibleElementCount = 0;
    // Optional capture array (frames x cameras records); the record of a job
    // whose index lies past captureCount is not stored.
    FrameStatsCapture* captures = nullptr;
    std::uint32_t captureCount = 0;
    // Where the report's text for a standard stream collects: with
    // longestFrameReport bytes it reaches the stream in one write.
    std::span<char> textBuffer;
};

// The most bytes that reportFrame hands to a standard stream for one job of
// a call with these options: the per-frame report at report mode 1 (either
// form, with the output directory text), the copy of the full-statistics
// text at report mode 2 (when there is an output directory), nothing at
// report mode 0. Sized once, a buffer of
// this many bytes serves every job of the call, and writing a report then
// allocates nothing.
std::size_t longestFrameReport(const RenderOptions& options,
                               std::string_view outputDirText) noexcept;

// run is the job's FrameRunInfo after its last timing; stats is the job's
// record (or the save slot's copy), which the step completes at report modes
// 1 and 2 (run figures and the three counts). Returns Ok, or the report's
// error ("WriteFailed" for standard output, the errors of
// writeFullStatsFiles); the job ends with that error. The diagnostic maps
// are read, never released.
ErrorCode reportFrame(const FrameReportJob& job, const FrameRunInfo& run, FrameStats& stats,
                      const ReportStreams& streams = {}) noexcept;

}  // namespace pexal
