// The raster stage of a job: it fills the frame its caller chose with the
// background value (or has the tiles or resolves do it) and renders with the
// tile rasteriser instance its caller picked by report mode and buffer mode:
// - "tile_local": the job's tiles are dealt out in chunks to the raster
//   workers; each renders whole tiles into its own tile scratch and resolves
//   them into the frame buffer;
// - "global_subpx_full" / "global_subpx_stripe": the global family
//   (raster/global_family.h) renders the image in stripes of sub-pixel rows
//   into one global sub-pixel buffer and resolves each stripe; the stage
//   gives it each stripe's binning (the job's own, or the stripes' own when
//   there are several) and the dispatch of the tiles over its workers.
// It records its timings, worker counts and planning figures in the job's
// FrameRunInfo.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "core/ndarray.h"
#include "geometry/job.h"
#include "platform/worker_pool.h"
#include "raster/global_family.h"
#include "raster/raster_buffers.h"
#include "raster/raster_params.h"
#include "raster/raster_tile.h"
#include "render/workspace.h"
#include "report/frame_stats.h"
#include "scene/scene.h"

namespace pexal {

// One job as the raster stage sees it: what it draws, where, and with whom.
struct RasterStageJob {
    WorkerPool* pool = nullptr;
    std::uint16_t groupWorkers = 1;  // the background fills
    std::uint16_t workers = 1;       // raster workers, at least 1
    RasterWorkspace* workspace = nullptr;
    // The instance of the job's report mode and buffer mode; null when the
    // instance selector has none.
    RasterTileFn instance = nullptr;
    const RenderOptions* options = nullptr;
    const CameraWorkRecord* camera = nullptr;
    std::uint32_t frameIndex = 0;
    const GeometryJob* geometry = nullptr;  // after its geometry stage
    NdArray frame;                          // [fields][rows][columns], chosen by the caller
    FrameStats* stats = nullptr;            // the job's statistics
    FrameRunInfo* run = nullptr;            // the job's timings and figures
    // When the caller began to set the frame up ("Setup Frame Buffer" runs
    // from here to a filled frame).
    std::uint64_t setupStartNs = 0;
    // Whether the workers' processor time is measured (a system call per
    // chunk on some systems: only for runs whose figures are captured).
    bool measureCpu = false;
};

// Renders the job (with one raster worker at full statistics, whose
// instances write the job's statistics without synchronisation). Errors:
// "Unimplemented" (the job has no instance: only a caller's own instance
// selector leaves one out, since the library has one for every report mode
// and buffer mode), "Overflow" / "OutOfMemory" (buffer sizes), the
// binning's, the instances' and the resolve's errors. Whatever the tiles drew
// before a failure stays, and every other pixel holds the background.
ErrorCode rasterStage(const RasterStageJob& job) noexcept;

// One raster dispatch: an instance over a set of tiles on the group's pool.
struct RasterDispatch {
    WorkerPool* pool = nullptr;
    RasterWorkspace* workspace = nullptr;
    // The instance of the dispatch's level and buffer family; never null.
    RasterTileFn instance = nullptr;
    StatsLevel level = StatsLevel::None;
    RasterParams params;
    FrameStats* stats = nullptr;  // the job's statistics
    std::uint16_t workers = 1;    // n
    const TileBinning* binning = nullptr;
    const PreparedMesh* meshes = nullptr;
    std::uint32_t meshCount = 0;
    const MeshAux* meshAux = nullptr;  // meshCount records
    const NdArray* frameBuffer = nullptr;
    const GlobalSubpxBuffer* global = nullptr;  // null: "tile_local"
    // "tile_local": the frame buffer does not hold the background yet; each
    // tile fills its own core (and the tile cells without entries before it)
    // just before it renders, so the frame is written once, from cache.
    bool fillFrame = false;
    std::uint32_t tileSide = 0;  // W_t
    std::uint8_t channels = 0;   // C
    bool measureCpu = false;     // DispatchTimes::cpuNs is measured
};
// How a dispatch used its workers, in nanoseconds (0 when no tile ran).
struct DispatchTimes {
    double busyNs = 0;      // time in tiles, summed over the workers
    double cpuNs = 0;       // processor time the workers' threads used in tiles (measureCpu)
    double idleTailNs = 0;  // first worker out of tiles to the last one done
    double startLagNs = 0;  // dispatch start to the last worker's first tile
};
struct DispatchResult {
    std::uint32_t workersUsed = 0;  // global: workers that rendered at least one tile
    ErrorCode code = ErrorCode::Ok;
    DispatchTimes times;
};

// m = min(n, tiles, 65535) workers (one in "tile_local" without tiles, none
// in the global modes without tiles) each with its slot and tile scratch;
// with fillFrame, every pixel of the frame buffer holds the background or
// what a tile drew on return, also after a failure;
// each worker renders its own contiguous run of tiles (the even split, in
// binning order) in chunks of rasterChunkSize tiles, and a worker out of
// tiles takes the back half of the largest run left (parallelForStealing):
// neighbouring tiles share elements, texels and frame rows, so a worker
// that walks its own row of tiles spends less per tile than one that gets
// scattered chunks of a shared cursor; tiles differ in cost and workers
// start late or get descheduled, and the runs they leave are taken over, so
// the workers end within about a chunk of each other. At summary statistics
// the workers' counters are added into the job's statistics in slot order
// after an error-free run. Errors: the scratch's "OutOfMemory", the first tile
// error, the pool's await error.
DispatchResult dispatchRaster(const RasterDispatch& d) noexcept;

// The chunk of a dispatch of `tiles` tiles over m workers: a 64th of a
// worker's share, at least one tile (small enough that a worker holds back
// little when it is descheduled, large enough that a chunk's bookkeeping
// is spread over several tiles).
constexpr std::uint32_t rasterChunkSize(std::uint32_t tiles, std::uint32_t m) noexcept {
    if (tiles == 0 || m == 0) return 1;
    const std::uint64_t c = tiles / (64 * std::uint64_t{m});
    return c < 1 ? 1 : static_cast<std::uint32_t>(c);
}

// Fills `count` consecutive doubles from data with value, split over the
// group's workers for large blocks.
void fillBackground(WorkerPool* pool, std::uint16_t workers, double* data, std::uint64_t count,
                    double value) noexcept;

}  // namespace pexal
