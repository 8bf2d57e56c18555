// What a caller inside the library (the render entry, or a test) can plug
// into a render call besides the request itself: the tile rasteriser
// instances, where reports go, a statistics capture array, and a probe that
// sees the scheduling as it happens and may fail a step.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "raster/raster_tile.h"
#include "report/frame_stats.h"
#include "report/report_writer.h"

namespace pexal {

// The points the probe sees, with the fields of ProbeEvent they fill.
enum class RenderProbe : std::uint8_t {
    GroupThreadStart,  // group: before the group's own thread is started
    BatchClaimed,      // group, firstId, idCount: a batch was claimed
    JobBuilt,          // group, jobId, cameraIndex, frameIndex: one job of a claimed batch
    RasterStage,       // group, jobId, ...: a job is about to be rasterised
    SaveFrame,         // group, jobId, ..., asyncSave: a frame is about to be saved
};

struct ProbeEvent {
    RenderProbe point = RenderProbe::GroupThreadStart;
    std::uint32_t group = 0;  // index of the render group
    std::uint64_t firstId = 0;
    std::uint64_t idCount = 0;
    std::uint64_t jobId = 0;
    std::uint32_t cameraIndex = 0;
    std::uint32_t frameIndex = 0;
    bool asyncSave = false;  // SaveFrame on the save thread
};

// Called from every thread of the call (group threads, save threads), so it
// must synchronise whatever it records. A non-Ok result fails that step as
// the step's own error would: a thread start fails, a batch or job fails, a
// raster stage or a save fails.
using RenderProbeFn = ErrorCode (*)(void* user, const ProbeEvent& event) noexcept;

// The tile rasteriser instance for a statistics level and buffer family
// (null when the library does not have it).
using RasterInstanceSelector = RasterTileFn (*)(StatsLevel level, BufferFamily family) noexcept;

// The memory the kept sample-centre grids of one call may take, summed over
// its cameras: each camera whose lens distorts keeps the undistorted
// centres of its image and halo (16 bytes per sub-pixel: 320 MB for a
// 2448 x 2048 camera at S = 2, 1.28 GB at 5472 x 3648) while they fit,
// camera 0 first; the tiles of a camera without one invert their own
// centres, as every frame did before. A 32-bit process, whose address space
// the grids would crowd, keeps far less.
inline constexpr std::uint64_t kSampleGridBudget =
    sizeof(void*) >= 8 ? std::uint64_t{3} << 30 : std::uint64_t{256} << 20;

struct RenderHooks {
    RenderProbeFn probe = nullptr;
    void* user = nullptr;
    // Null: the library's own instances (rasterTileFor).
    RasterInstanceSelector instances = nullptr;
    // Per-frame reports and the run summary.
    ReportStreams streams;
    // Statistics capture array, one record per job id (frame x cameras +
    // camera); none by default.
    FrameStatsCapture* captures = nullptr;
    std::uint32_t captureCount = 0;
    // The kept grids' budget in bytes (0: no camera keeps one).
    std::uint64_t sampleGridBudget = kSampleGridBudget;

    ErrorCode fire(const ProbeEvent& e) const noexcept {
        return probe != nullptr ? probe(user, e) : ErrorCode::Ok;
    }
    RasterTileFn instance(StatsLevel level, BufferFamily family) const noexcept {
        return instances != nullptr ? instances(level, family) : rasterTileFor(level, family);
    }
};

}  // namespace pexal
