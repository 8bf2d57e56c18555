/*
 * Turns one finished job into its report and sizes the buffer that the report text needs.
 * reportFrame fills the job's records first and then, by report mode, passes the job to
 * writeTileLocalReport or writeFullStatsFiles, whose error it returns; a capture is therefore
 * stored even when the report fails. longestFrameReport runs the text functions on measuring
 * writers, so the size it gives follows the report text itself instead of a constant kept beside
 * it.
 */
#include "report/report_frame.h"

#include <algorithm>

#include "report/full_stats.h"

namespace pexal {

ErrorCode reportFrame(const FrameReportJob& job, const FrameRunInfo& run, FrameStats& stats,
                      const ReportStreams& streams) noexcept {
    // Null options count as mode None, which returns early below; this is what allows the later
    // dereference of job.options.
    const ReportMode mode = job.options != nullptr ? job.options->reportMode : ReportMode::None;

    // The capture record of the job; the index is formed in 64 bits and a
    // record past the array's end is not stored.
    FrameStatsCapture* capture = nullptr;
    if (job.captures != nullptr) {
        // Records lie frame by frame: with 3 cameras, frame 2 and camera 1 give 2 * 3 + 1 = 7.
        const std::uint64_t at = std::uint64_t{job.frameIndex} * job.cameraCount + job.cameraIndex;
        if (at < job.captureCount) capture = &job.captures[at];
    }

    // Any value other than the two reporting modes ends here, with stats left untouched.
    if (mode != ReportMode::PerFrame && mode != ReportMode::Full) {
        if (capture != nullptr) {
            // Clears what an earlier job may have left in the record before the known figures go
            // in.
            capture->stats = FrameStatsHead{};
            capture->stats.run = run;
            capture->stats.nodeCount = job.nodeCount;
            capture->stats.elementCount = job.elementCount;
            capture->stats.visibleElementCount = job.visibleElementCount;
            capture->cameraIndex = job.cameraIndex;
            capture->frameIndex = job.frameIndex;
        }
        return ErrorCode::Ok;
    }

    // These assignments must come before the capture copy and the reports, since both read them
    // from stats.
    stats.run = run;
    stats.nodeCount = job.nodeCount;
    stats.elementCount = job.elementCount;
    stats.visibleElementCount = job.visibleElementCount;
    if (capture != nullptr) {
        capture->stats = stats;  // the head only
        capture->cameraIndex = job.cameraIndex;
        capture->frameIndex = job.frameIndex;
    }

    const RenderOptions& options = *job.options;
    if (mode == ReportMode::PerFrame) {
        ReportWriter w(streams.outSink(), job.textBuffer);
        return writeTileLocalReport(w, job.camera, job.tileSize, job.frameIndex, job.cameraIndex,
                                    run, job.haloPx, job.outputDirText, job.elementCount,
                                    job.visibleElementCount, stats);
    }

    FullStatsJob full;
    full.camera = job.camera;
    full.cameraIndex = job.cameraIndex;
    full.frameIndex = job.frameIndex;
    full.tileSize = job.tileSize;
    full.meanNodesPerElement = job.meanNodesPerElement;
    full.saveOptions = options.fullStatsFormats;
    // A null format array forces the count to 0, whatever the options say, so the pair stays
    // consistent.
    full.saveOptionCount = options.fullStatsFormats != nullptr ? options.fullStatsFormatsCount : 0;
    full.solverTable = options.diag.solverTable;
    full.copyBuffer = job.textBuffer;
    return writeFullStatsFiles(stats, full, job.outputDir, streams.errSink());
}

std::size_t longestFrameReport(const RenderOptions& options,
                               std::string_view outputDirText) noexcept {
    // The reports measured with every line they can have; the numbers count
    // at their longest, so the records' values do not matter.
    const ReportCamera camera;
    std::size_t longest = 0;
    if (options.reportMode == ReportMode::PerFrame) {
        FrameRunInfo run;
        const FrameStatsHead stats;
        // Either form may be the longer one, so both are measured and the larger size is kept.
        for (bool global : {false, true}) {
            run.usedGlobalBuffer = global;
            run.globalRaster.bufferMode = BufferMode::GlobalSubpxStripe;
            ReportWriter w{ReportWriter::Measure{}};
            (void)writeTileLocalReport(w, camera, 0, 0, 0, run, 0, outputDirText, 0, 0, stats);
            longest = std::max(longest, w.measured());
        }
    } else if (options.reportMode == ReportMode::Full && !outputDirText.empty()) {
        // (The copy on standard error goes with the files: none without a
        // directory.)
        FrameStats stats;
        for (bool iters : {false, true}) {
            // The map is only flagged present, with no values behind it. That works because a
            // measuring writer skips the iteration statistics.
            stats.map(DiagMapIndex::Iters).present = iters;
            ReportWriter w{ReportWriter::Measure{}};
            (void)writeFullStatsReport(w, stats, 0.0, 0, camera);
            longest = std::max(longest, w.measured());
        }
        stats.map(DiagMapIndex::Iters).present = false;  // it owns no map
    }
    return longest;
}

}  // namespace pexal
