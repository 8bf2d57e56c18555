// The raster dispatch both buffer families share (internal to the raster
// folder): a job's tiles of one binning dealt out to its raster workers, each
// with its slot and tile scratch, the statistics wired as the job's level
// says; and the pieces of a job both families use (the scratch side, the
// whole-frame background fill, the dispatch figures).
#pragma once

#include <cstdint>

#include "core/error.h"
#include "raster/raster_job.h"
#include "raster/raster_workspace.h"
#include "report/frame_stats.h"
#include "scene/scene.h"

namespace pexal::rasterize {

// The side W = (T + 2h) S of the job's tile scratch, in sub-pixels (S = 0
// counts as 1); 64 bits, so that a side past 32 bits is seen.
std::uint64_t scratchSide(const RasterJob& job) noexcept;

// Ok when the job can be drawn: "Unimplemented" without an instance,
// "OutOfMemory" for a scratch side past 32 bits.
ErrorCode drawable(const RasterJob& job) noexcept;

// `count` doubles from `data` (a block of the job's frame) to the background,
// split over the group's workers for large blocks.
void fillBackground(const RasterJob& job, double* data, std::uint32_t count) noexcept;
// The job's frame whole to the background.
void fillFrame(const RasterJob& job) noexcept;

// "tile_local" frame fill tile by tile. The tiles of a local binning are the
// cells of the T x T grid that hold entries, in row-major cell order; tile t
// fills the cores of the cells after tile t - 1's up to its own, and tile 0
// also those after the last tile (tile 0 is claimed first). Every cell is
// filled by exactly one tile, and tile resolves write only inside their own
// core, so filling a tile's cells just before it renders leaves the frame as
// a fill of the whole frame beforehand would.
struct FrameFill {
    const NdArray* frame = nullptr;
    double value = 0.0;
    std::uint32_t T = 1, width = 0, height = 0, tilesX = 0;
    std::uint64_t cells = 0;
    const TileRecord* tiles = nullptr;
    std::uint32_t count = 0;
    std::uint8_t* done = nullptr;

    // The cores of cells [a, b), row of cells by row of cells.
    void fillCells(std::uint64_t a, std::uint64_t b) const noexcept;
    // The cells tile t fills, just before it renders.
    void forTile(std::uint32_t t) const noexcept;
    // The cells of every tile that did not fill its own (after a failure).
    void rest() const noexcept;

  private:
    std::uint64_t cellOf(std::uint32_t t) const noexcept;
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

// Adds a dispatch's worker times to the job's figures.
void addDispatchTimes(FrameRunInfo& run, const DispatchTimes& t) noexcept;

// The tiles of `binning` drawn by the job's instance into `target` (the
// global family: target.global set). m = min(n, tiles, 65535) workers, n the
// job's raster workers (one when its level needs a single writer); one in
// "tile_local" without tiles, none in the global family without tiles; each
// with its slot and tile scratch. With `fill` (tile-local), each tile fills
// its cells just before it renders, and every pixel of the frame holds the
// background or what a tile drew on return, also after a failure.
//
// Each worker renders its own contiguous run of tiles (the even split, in
// binning order) in chunks of rasterChunkSize tiles, and a worker out of
// tiles takes the back half of the largest run left (parallelForStealing):
// neighbouring tiles share elements, texels and frame rows, so a worker that
// walks its own row of tiles spends less per tile than one that gets
// scattered chunks of a shared cursor; tiles differ in cost and workers start
// late or get descheduled, and the runs they leave are taken over, so the
// workers end within about a chunk of each other. A level whose workers
// write blocks of their own has them added into the job's statistics in slot
// order after an error-free run. Errors: the scratch's "OutOfMemory", the
// first tile error, the pool's await error.
DispatchResult dispatchTiles(const RasterJob& job, const TileBinning& binning,
                             const TileTarget& target, const FrameFill* fill) noexcept;

// The chunk of a dispatch of `tiles` tiles over m workers: a 64th of a
// worker's share, at least one tile (small enough that a worker holds back
// little when it is descheduled, large enough that a chunk's bookkeeping
// is spread over several tiles).
constexpr std::uint32_t rasterChunkSize(std::uint32_t tiles, std::uint32_t m) noexcept {
    if (tiles == 0 || m == 0) return 1;
    const std::uint64_t c = tiles / (64 * std::uint64_t{m});
    return c < 1 ? 1 : static_cast<std::uint32_t>(c);
}

// Blocks smaller than this are filled by the calling thread alone.
inline constexpr std::uint64_t kParallelFillBlock = std::uint64_t{1} << 16;

}  // namespace pexal::rasterize
