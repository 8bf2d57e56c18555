// The tile rasteriser: renders the element entries of one tile of one job at
// sub-pixel resolution. One templated body serves every instance (statistics
// level x buffer family); this header is what the raster dispatch calls.
//
// Buffer families:
// - tile-local: the tile is drawn into the worker's TileBuffer planes (cleared
//   to the background first) and its core is then resolved into the job's
//   frame buffer (point-spread kernel, box mean or copy);
// - global sub-pixel buffer: the worker's TileBuffer `values` block points
//   into the stripe's GlobalSubpxBuffer and its five global fields (row
//   stride, buffer origin, tile origin) are set by the caller before every
//   tile; passing samples are stored straight into that buffer, one scalar
//   store per lane, and nothing is resolved here. The rendered boxes of one
//   dispatch's tiles must be disjoint (the global binning guarantees it), so
//   workers never store into the same element.
//
// Both families return Ok, the lens-inversion error of the tile's sample
// centres when the camera's centre map mode is 1 ("SingularJac",
// "DistortionInvFailed"; in map modes 0 and 2 the error is ignored and the
// centres it left uncomputed are NaN, so nothing is drawn there),
// "InvalidTexShape" for a texture the kernels cannot sample, or "Unexpected"
// when the records handed over are inconsistent (an entry outside the tile's
// grid, a mesh index past the mesh count, an element past a mesh array, a
// kind or shader byte without a routine, a shader that needs more planes than
// the buffer has, a function shader without the coordinate record its mode
// selects, a frame buffer or stripe buffer that cannot hold the tile). Such
// checks run before anything of the entry is drawn. Nothing allocates, locks
// or reads a clock.
#pragma once

#include <cstdint>

#include "core/enums.h"
#include "core/error.h"
#include "core/ndarray.h"
#include "raster/raster_buffers.h"
#include "raster/raster_params.h"
#include "raster/scene.h"

namespace pexal {

// Tile-local family. Arguments: the job's raster parameters; the statistics
// sink (unused without statistics); the tile; the job's entry array (the
// tile's entries are entries[tile.first .. tile.first + tile.count)); the
// job's meshes and their MeshAux records, meshCount of each; the job's frame
// buffer [planes][height][width]; the worker's tile scratch; the job's plane
// count C; the scratch side W = (T + 2h) S.
using RasterTileLocalFn = ErrorCode (*)(const RasterParams& params, RasterStatsSink* stats,
                                        const TileRecord& tile, const ElemTileEntry* entries,
                                        const PreparedMesh* meshes, const MeshAux* aux,
                                        std::uint32_t meshCount, const NdArray& frameBuffer,
                                        TileBuffer& tileBuffer, std::uint8_t channels,
                                        std::uint32_t W);

// Global family: as above without frame buffer and plane count; the stripe's
// entry array; tileBuffer.values describes the stripe buffer.
using RasterTileGlobalFn = ErrorCode (*)(const RasterParams& params, RasterStatsSink* stats,
                                         const TileRecord& tile, const ElemTileEntry* entries,
                                         const PreparedMesh* meshes, const MeshAux* aux,
                                         std::uint32_t meshCount, TileBuffer& tileBuffer,
                                         std::uint32_t W);

// The instances without statistics.
ErrorCode rasterTileNoStatsLocal(const RasterParams& params, RasterStatsSink* stats,
                                 const TileRecord& tile, const ElemTileEntry* entries,
                                 const PreparedMesh* meshes, const MeshAux* aux,
                                 std::uint32_t meshCount, const NdArray& frameBuffer,
                                 TileBuffer& tileBuffer, std::uint8_t channels,
                                 std::uint32_t W) noexcept;
ErrorCode rasterTileNoStatsGlobal(const RasterParams& params, RasterStatsSink* stats,
                                  const TileRecord& tile, const ElemTileEntry* entries,
                                  const PreparedMesh* meshes, const MeshAux* aux,
                                  std::uint32_t meshCount, TileBuffer& tileBuffer,
                                  std::uint32_t W) noexcept;

// The instance for a report mode and a buffer mode: exactly one of the two
// pointers is set (local for "tile_local", global for the two global modes).
// Report modes 0 only for now: the instances with summary and full
// statistics are not built yet, and both pointers are null for them (and for
// values outside the enumerations).
struct RasterTileInstance {
    RasterTileLocalFn local = nullptr;
    RasterTileGlobalFn global = nullptr;
};
RasterTileInstance selectRasterTile(ReportMode report, BufferMode buffer) noexcept;

}  // namespace pexal
