// The raster job: what one (frame, camera) job hands the tile rasteriser, and
// what each buffer family does with it.
//
// The render job makes one RasterJob and picks the family's job policy
// (rasterJobPolicy); the policy sets the frame up, deals the tiles out to the
// raster workers and calls the job's tile rasteriser instance for each tile.
// Both families share the stealing dispatch of tiles over workers
// (raster/tile_dispatch.h); what differs between them on the level of a tile
// is in raster/buffer_policy.h, and how a statistics level is wired into the
// dispatch in raster/stats_wiring.h.
#pragma once

#include <cstdint>

#include "camera/work_record.h"
#include "core/enums.h"
#include "core/error.h"
#include "core/model.h"
#include "core/ndarray.h"
#include "raster/raster_buffers.h"
#include "report/frame_stats.h"
#include "scene/scene.h"

namespace pexal {

class CameraSampleGrid;
class WorkerPool;
class RasterWorkspace;
struct RasterJob;

// The options the tile rasteriser instances read.
struct RasterTileOptions {
    double backgroundValue = 0.0;
    NewtonSeedMode newtonSeedMode = NewtonSeedMode::Centre;
    bool newtonSeedReuse = false;
};

constexpr RasterTileOptions rasterTileOptionsOf(const RenderOptions& o) noexcept {
    return RasterTileOptions{o.backgroundValue, o.newtonSeedMode, o.newtonSeedReuse};
}

// Where a tile's samples go: the tile-local family draws into the worker's
// TileBuffer and resolves the tile's core into the job's frame buffer
// [planes][height][width], which holds C = channels planes; the global family
// stores straight into the stripe's sub-pixel buffer, which every worker of
// the dispatch shares. The family of the instance reads its own fields.
struct TileTarget {
    const NdArray* frameBuffer = nullptr;       // tile-local
    std::uint8_t channels = 0;                  // tile-local: C
    const GlobalSubpxBuffer* global = nullptr;  // global
};

// Where a tile rasteriser instance with statistics puts them (its level's
// wiring, raster/stats_wiring.h, says which of the two it fills). The
// instances without statistics never read it (a null pointer is fine there).
struct RasterStatsSink {
    RasterCounters* counters = nullptr;  // summary: the worker's block; full: the job's
    FrameStats* frameStats = nullptr;    // full: the job's statistics with the diagnostic maps
};

// A tile rasteriser instance. Arguments: the job; the statistics sink
// (unused without statistics); the tile; the entry array of the binning the
// tile belongs to (the tile's entries are entries[tile.first .. tile.first +
// tile.count)); the worker's tile scratch, of side W = (T + 2h) S; the
// target.
using RasterTileFn = ErrorCode (*)(const RasterJob& job, RasterStatsSink* stats,
                                   const TileRecord& tile, const ElemTileEntry* entries,
                                   TileBuffer& tileBuffer, const TileTarget& target);

// One job as the rasteriser sees it: what it draws, where, how it counts and
// with whom. Made by the render job; read-only for the rasteriser.
struct RasterJob {
    // What is drawn: the job's camera and frame index, its prepared meshes
    // and their MeshAux records (meshCount each), its tile side and halo, and
    // its binning ("tile_local" and global jobs of one stripe) or, for a job
    // of several stripes, the stripes' binnings.
    const CameraWorkRecord* camera = nullptr;
    // The camera's kept sample-centre grid, shared by the jobs of every
    // frame of the call (null: each tile inverts its own centres).
    CameraSampleGrid* sampleGrid = nullptr;
    std::uint32_t frameIndex = 0;
    const PreparedMesh* meshes = nullptr;
    const MeshAux* meshAux = nullptr;
    std::uint32_t meshCount = 0;
    std::uint16_t tileSize = 0;  // T, pixels
    std::uint16_t halo = 0;      // h, pixels
    const TileBinning* binning = nullptr;
    StripeBinnings* stripes = nullptr;
    RasterTileOptions options;
    // The buffer mode (the family, and in the global family one stripe or
    // several) and the stripe height in sub-pixel rows.
    BufferMode bufferMode = BufferMode::TileLocal;
    std::uint16_t stripeRowsSubpx = 0;

    // Where: the frame, [planes][height][width], chosen by the render job.
    NdArray frame;

    // How it counts: the statistics level, derived once from the report
    // mode, the job's statistics (the counters and maps the level fills;
    // never null) and the job's figures (timings, worker counts, the global
    // planning figures; never null).
    StatsLevel level = StatsLevel::None;
    FrameStats* stats = nullptr;
    FrameRunInfo* run = nullptr;

    // With whom: the instance of the level and family (null when the library
    // has none), the render group's pool and workers (the group's own thread
    // included: the background fills), the raster workers asked for (at
    // least 1; a level that needs a single writer draws with one) and the
    // group's raster workspace. measureCpu: the workers' processor time is
    // measured (a system call per chunk on some systems: only for runs whose
    // figures are captured).
    RasterTileFn instance = nullptr;
    WorkerPool* pool = nullptr;
    std::uint16_t groupWorkers = 1;
    std::uint16_t workers = 1;
    RasterWorkspace* workspace = nullptr;
    bool measureCpu = false;
};

// What a buffer family does with a job, in two steps of the same signature
// in every family (JobPolicy<B>): setUpFrame fills the frame with the
// background wherever drawing will not write every pixel itself, draw then
// renders the job and records the family's figures in job.run (the raster
// dispatch times, scratchResolveNs; the global planning figures). Errors of
// draw: "Unimplemented" (the job has no instance: only a caller's own
// instance selector leaves one out, since the library has one for every
// statistics level and buffer family), "Overflow" /
// "OutOfMemory" (buffer sizes), the binning's, the instances' and the
// resolves' errors. Whatever the tiles drew before a failure stays, and
// every other pixel holds the background.
//
// "tile_local": the job's tiles are dealt out in chunks to the raster
// workers; each renders whole tiles into its own tile scratch and resolves
// them into the frame, and each tile fills its own cells of the frame with
// the background just before it renders, so the frame is written once.
struct TileLocalJob {
    static void setUpFrame(const RasterJob& job) noexcept;
    static ErrorCode draw(const RasterJob& job) noexcept;
};

// "global_subpx_full" / "global_subpx_stripe": the image is rendered in
// stripes of sub-pixel rows into one global sub-pixel buffer
// ("global_subpx_full": one stripe of the whole height), each stripe's tiles
// dealt out to the raster workers and the stripe then resolved into its
// output rows through the point-spread function. The resolves write every
// pixel of the rows they cover; after a failure the rows no resolve wrote get
// the background.
struct GlobalJob {
    static void setUpFrame(const RasterJob& job) noexcept;
    static ErrorCode draw(const RasterJob& job) noexcept;
};

template <BufferFamily B>
struct JobPolicy;
template <>
struct JobPolicy<BufferFamily::TileLocal> : TileLocalJob {};
template <>
struct JobPolicy<BufferFamily::Global> : GlobalJob {};

// The job policy of a family, for a caller that knows the family at run time.
struct RasterJobPolicy {
    void (*setUpFrame)(const RasterJob& job) noexcept = nullptr;
    ErrorCode (*draw)(const RasterJob& job) noexcept = nullptr;
};
RasterJobPolicy rasterJobPolicy(BufferFamily family) noexcept;

}  // namespace pexal
