// The per-frame reports of report mode 1, printed on standard output after a
// job's image has been saved: one form for tile-local jobs, one for jobs
// rendered through the global sub-pixel buffer. Each is a pure function of
// the job's records, written on the caller's writer: with a buffer of
// longestFrameReport bytes (report_frame.h) the text reaches the sink in one
// write at its end, and nothing is allocated.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/enums.h"
#include "core/error.h"
#include "report/frame_stats.h"
#include "report/report_writer.h"

namespace pexal {

// What the reports read of a camera's work record (the render stage fills it
// from CameraWorkRecord: width, height, subSample, lens.model, psf.type,
// psfKernel.haloPx).
struct ReportCamera {
    std::uint32_t width = 0;      // W, pixels
    std::uint32_t height = 0;     // H, pixels
    std::uint32_t subSample = 0;  // S
    DistortionModel distortion = DistortionModel::None;
    PsfType psfType = PsfType::PixelBox;
    std::uint16_t psfHaloPx = 0;  // the point-spread halo in whole pixels
};

// "none", "brown_conrady", ... for the six lens models; "unknown" otherwise.
std::string_view distortionModelName(DistortionModel m) noexcept;
// By the low two bits: "tile_local", "global_subpx_full", "global_subpx_stripe".
std::string_view bufferModeName(BufferMode m) noexcept;

// The per-frame report of a job. Jobs with run.usedGlobalBuffer set get the
// global sub-pixel report (writeGlobalRasterReport) instead. halo is the
// tile halo in pixels the report step chose; an empty outputDir means the job
// has no output directory. Finishes w; returns Ok or the sink's error
// ("WriteFailed").
ErrorCode writeTileLocalReport(ReportWriter& w, const ReportCamera& camera, std::uint16_t tileSize,
                               std::uint32_t frame, std::uint32_t cameraIndex,
                               const FrameRunInfo& run, std::uint16_t halo,
                               std::string_view outputDir, std::uint32_t totalElements,
                               std::uint32_t visibleElements, const FrameStatsHead& stats) noexcept;

// The per-frame report of a job rendered through the global sub-pixel buffer
// (34 lines, 41 in stripe mode), on w, which it finishes.
ErrorCode writeGlobalRasterReport(ReportWriter& w, const ReportCamera& camera, std::uint32_t frame,
                                  std::uint32_t cameraIndex, const FrameRunInfo& run,
                                  const GlobalRasterInfo& global, std::string_view outputDir,
                                  const FrameStatsHead& stats) noexcept;

}  // namespace pexal
