// The end of every rendered frame, whichever thread runs it: image mode
// conversion, the image files, the memory output, the frame's timings, the
// per-frame report. The group's own thread runs it right after the raster
// stage; with asynchronous saving the group's save thread runs it on a frame
// handed over in a save slot.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "camera/work_record.h"
#include "core/arena.h"
#include "core/error.h"
#include "core/model.h"
#include "core/ndarray.h"
#include "platform/parallel_for.h"
#include "render/render_hooks.h"
#include "report/frame_stats.h"

namespace pexal {

class Directory;

// Which job a frame belongs to and where it goes: set when the job record is
// built and read until the frame's report.
struct FrameJobInfo {
    const RenderOptions* options = nullptr;  // the dispatch's options, read-only
    const CameraWorkRecord* camera = nullptr;
    std::uint64_t jobId = 0;  // frameIndex x cameraCount + cameraIndex
    std::uint32_t cameraIndex = 0;
    std::uint32_t frameIndex = 0;
    std::uint32_t cameraCount = 0;
    const Directory* outputDir = nullptr;  // null: no output directory
    std::string_view outputDirPath;
    const NdArray* output = nullptr;  // memory output [cameras][frames][planes][H][W]
    // The raster stage renders straight into the memory output block.
    bool directOutput = false;
    FrameStatsCapture* captures = nullptr;
    std::uint32_t captureCount = 0;
};

// The probe event of a job at `point` on render group `group`.
ProbeEvent jobProbeEvent(RenderProbe point, std::uint32_t group, const FrameJobInfo& job) noexcept;

// What the end of a frame needs of its job once the raster stage is done.
// It owns the job's statistics (and their diagnostic maps), so it is
// move-only.
struct FinishedFrame : FrameJobInfo {
    // What the geometry stage found and used.
    std::uint32_t nodeTotal = 0;
    std::uint32_t elementTotal = 0;
    std::uint32_t visibleTotal = 0;
    std::uint16_t tileSize = 1;
    std::uint16_t haloPx = 0;
    double meanNodesPerElement = 0;
    std::uint64_t jobStartNs = 0;
    FrameRunInfo runInfo;
    FrameStats stats;
};

// Where and how a frame is finished.
struct FrameFinishPlace {
    Arena* arena = nullptr;  // the converted image, reset by the caller afterwards
    const RenderHooks* hooks = nullptr;
    std::uint32_t group = 0;
    bool saveThread = false;  // asynchronous saving: the probe's asyncSave
    // "Active Frame Time" sums the frame buffer setup in too (the group's own
    // thread; the save thread leaves it out).
    bool activeCountsSetup = true;
    WorkerGroup copyWorkers;  // the copy into the memory output
    // The thread's report buffer (RenderContext::reportTextBytes bytes).
    std::span<char> reportText;
};

// Finishes `frame`, the job's image ([fields][camera height][camera width]):
// converts it to the image mode, fires the SaveFrame probe and writes the
// image files when the save strategy has them, copies it into the memory
// output when the strategy has that and the raster stage did not draw there,
// records the save, active-frame and latency times and reports the frame.
// Errors: the conversion's, the probe's, the image files', "NoResult" (memory
// output without an array), copyToMemoryOutput's, the report's.
ErrorCode finishFrame(const FrameFinishPlace& place, FinishedFrame& job,
                      const NdArray& frame) noexcept;

// Copies image [planes][h][w] into block output[camera][frame] of a memory
// output [cameras][frames][planes][H][W]: every plane the image has is first
// filled with the background over the block's full H x W, then the image's
// rows go to the top-left (each element is written once: the rows are split
// over `workers`, each row getting its image columns and then the
// background). Planes, rows and columns beyond the output's extents are not
// copied. "InvalidOutputBuff" when camera or frame lies outside the output,
// or the output is not five-dimensional.
ErrorCode copyToMemoryOutput(const NdArray& image, const NdArray& output, std::uint32_t camera,
                             std::uint32_t frame, double background,
                             const WorkerGroup& workers = WorkerGroup{}) noexcept;

}  // namespace pexal
