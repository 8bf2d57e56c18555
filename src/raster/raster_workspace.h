// The memory the raster stage of a render group works in, kept from job to
// job (and, for a group kept between calls, from call to call): the raster
// workers' slots with their tile scratch, the global sub-pixel buffer's
// storage and the tile-local frame fill's flags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/arena.h"
#include "core/error.h"
#include "platform/large_block.h"
#include "raster/raster_buffers.h"
#include "report/frame_stats.h"

namespace pexal {

// One raster worker's record in a raster dispatch. Worker i of the dispatch
// uses only slot i; slots start on cache lines of their own, so that the
// per-tile writes of one worker (tile counts, statistics, the global fields
// of its TileBuffer) never share a line with another's.
struct alignas(64) RasterWorkerSlot {
    RasterCounters counters;  // summary statistics: the worker's own block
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

// Storage of the global sub-pixel buffer, kept from job to job: a buffer of
// the same size needs no new pages.
struct GlobalBufferStore {
    LargeBlock block;
    // The first cleanCount elements at cleanData hold the background value of
    // bit pattern cleanBits (a buffer left that way by its resolve).
    const void* cleanData = nullptr;
    std::uint64_t cleanCount = 0;
    std::uint64_t cleanBits = 0;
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

}  // namespace pexal
