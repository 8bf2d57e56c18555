// The per-job values every tile of a raster dispatch reads: the by-value head
// that each tile task copies before it calls a tile rasteriser instance.
#pragma once

#include <cstdint>

#include "camera/work_record.h"
#include "core/model.h"

namespace pexal {

struct FrameStatsHead;
struct FrameStats;

struct RasterParams {
    // The job's options: the background value (first field), the Newton seed
    // mode and seed reuse, the halo override and the rest.
    RenderOptions options;
    const CameraWorkRecord* camera = nullptr;  // the job's camera, never null in a dispatch
    std::uint32_t frameIndex = 0;              // the job's frame index
    std::uint16_t tileSize = 0;                // T, pixels
};

// Where a tile rasteriser instance with statistics puts them. The instances
// without statistics never read it (a null pointer is fine there).
struct RasterStatsSink {
    FrameStatsHead* counters = nullptr;  // summary: the worker's block; full: the job's head
    FrameStats* frameStats = nullptr;    // full: the job's statistics with the diagnostic maps
};

}  // namespace pexal
