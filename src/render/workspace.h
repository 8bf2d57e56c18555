// The memory a render group works in during a render call. It is kept across
// batches and, in frame-by-frame render mode, across frames, and the groups
// of pexalRaster calls keep it between calls (group_cache.h): every arena is
// reset (keeping its capacity) where the render loops give their storage
// back, so a frame's buffers land in memory that earlier frames, or earlier
// calls, already touched. Nothing in it is read before it is written again
// in a later call, except what says so (the clean global buffer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/arena.h"
#include "core/error.h"
#include "geometry/binning.h"
#include "platform/large_block.h"
#include "raster/global_family.h"
#include "raster/raster_buffers.h"
#include "report/frame_stats.h"

namespace pexal {

// One raster worker's record in a raster dispatch. Worker i of the dispatch
// uses only slot i; slots start on cache lines of their own, so that the
// per-tile writes of one worker (tile counts, statistics, the global fields
// of its TileBuffer) never share a line with another's.
struct alignas(64) RasterWorkerSlot {
    FrameStatsHead stats;  // summary statistics: the worker's own counters
    Arena* arena = nullptr;
    TileBuffer tile;
    std::uint32_t tilesDone = 0;  // global buffer modes: tiles rendered without error
    // Monotonic times of the worker's first chunk start and last chunk end
    // (0: it ran no chunk), its time in chunks and the processor time its
    // thread used in them.
    std::uint64_t firstStartNs = 0;
    std::uint64_t lastEndNs = 0;
    std::uint64_t busyNs = 0;
    std::uint64_t cpuNs = 0;
};

// The raster dispatches' slots and per-worker arenas (the tile scratch),
// reused by every dispatch of the group.
class RasterWorkspace {
  public:
    // m slots, each with a reset arena and a zeroed record; "OutOfMemory" when
    // the tables cannot grow.
    ErrorCode prepare(std::uint32_t m) noexcept;
    RasterWorkerSlot* slots() noexcept { return slots_.data(); }
    // Gives every worker arena's storage back (end of the render call).
    void release() noexcept;
    // The bytes held.
    std::size_t bytesHeld() const noexcept;

    // The global sub-pixel buffer of the global buffer modes, kept from job
    // to job.
    GlobalBufferStore global;
    // "tile_local": one flag per tile of a dispatch that fills the frame
    // buffer tile by tile, set once the cells the tile fills hold the
    // background.
    std::vector<std::uint8_t> tileFilled;

  private:
    std::vector<std::unique_ptr<Arena>> arenas_;
    std::vector<RasterWorkerSlot> slots_;
};

struct GroupWorkspace {
    // The render call's mesh snapshot (the first group's workspace only);
    // reset when the next call starts.
    Arena snapshotArena{std::size_t{1} << 20};
    Arena batchArena;  // a batch's job records and tables; reset after every batch
    // One arena per position in a batch: the geometry outputs of that job
    // (each geometry job of a wave allocates from its own, concurrently).
    std::vector<std::unique_ptr<Arena>> jobArenas;
    // The stripe binnings of the job at each position ("global_subpx_stripe"
    // with several stripes), kept from batch to batch.
    std::vector<std::unique_ptr<StripeBinning>> jobStripes;
    // The converted image of the job being finished by the group's thread;
    // reset after every job.
    Arena frameArena;
    // The frame buffer of that job (when it is neither a save slot's nor the
    // memory output's), kept from job to job so that a frame of the same
    // size lands in pages already in place.
    LargeBlock frameBlock;
    // The ring of the asynchronous saver (and its thread's report buffer);
    // reset when the saver stops.
    Arena saverArena;
    // The report buffer of the group's own thread, as large as the longest
    // call so far needed; kept across frames and calls.
    std::vector<char> reportText;
    RasterWorkspace raster;

    // Makes sure n job arenas exist; "OutOfMemory" otherwise.
    ErrorCode reserveJobArenas(std::uint32_t n) noexcept;
    void release() noexcept;
    // Readies a workspace to be kept for a later render call: the memory
    // that is not reused as it is (the jobs' stripe binnings) goes, what is kept
    // stays as its last job left it. Returns the bytes kept.
    std::size_t trimForKeeping() noexcept;
};

}  // namespace pexal
