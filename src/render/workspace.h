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
#include "raster/raster_workspace.h"
#include "report/diag_map_store.h"

namespace pexal {

struct GroupWorkspace {
    // The diagnostic maps of report mode 2, handed from job to job. First, so
    // that it goes last: every record that holds one of its sets gives it
    // back before the workspace ends.
    DiagMapStore diagMaps;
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
    // Gives the diagnostic maps back (they are most of what a workspace of
    // report mode 2 holds); returns the bytes still kept.
    std::size_t dropDiagMaps() noexcept;
};

}  // namespace pexal
