#include "report/report_frame.h"

#include "report/full_stats.h"

namespace pexal {

ErrorCode reportFrame(const FrameReportJob& job, const FrameRunInfo& run, FrameStats& stats,
                      const ReportStreams& streams) noexcept {
    const ReportMode mode = job.options != nullptr ? job.options->reportMode : ReportMode::None;

    // The capture record of the job; the index is formed in 64 bits and a
    // record past the array's end is not stored.
    FrameStatsCapture* capture = nullptr;
    if (job.captures != nullptr) {
        const std::uint64_t at = std::uint64_t{job.frameIndex} * job.cameraCount + job.cameraIndex;
        if (at < job.captureCount) capture = &job.captures[at];
    }

    if (mode != ReportMode::PerFrame && mode != ReportMode::Full) {
        if (capture != nullptr) {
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
        return writeTileLocalReport(streams.outSink(), job.camera, job.tileSize, job.frameIndex,
                                    job.cameraIndex, run, job.haloPx, job.outputDirText,
                                    job.elementCount, job.visibleElementCount, stats);
    }

    FullStatsJob full;
    full.camera = job.camera;
    full.cameraIndex = job.cameraIndex;
    full.frameIndex = job.frameIndex;
    full.tileSize = job.tileSize;
    full.meanNodesPerElement = job.meanNodesPerElement;
    full.saveOptions = options.fullStatsFormats;
    full.saveOptionCount = options.fullStatsFormats != nullptr ? options.fullStatsFormatsCount : 0;
    full.solverTable = options.diag.solverTable;
    return writeFullStatsFiles(stats, full, job.outputDir, streams.errSink());
}

}  // namespace pexal
