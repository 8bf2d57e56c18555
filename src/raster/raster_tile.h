// The tile rasteriser: renders the element entries of one tile of one job at
// sub-pixel resolution. One templated body serves every instance (statistics
// level x buffer family); this header is what the raster dispatch calls
// (raster/raster_job.h has the job and the instance's signature).
//
// Buffer families:
// - tile-local: the tile is drawn into the worker's TileBuffer planes (cleared
//   to the background first) and its core is then resolved into the job's
//   frame buffer (point-spread kernel, box mean or copy);
// - global sub-pixel buffer: the worker's TileBuffer `values` block is
//   pointed into the target's GlobalSubpxBuffer and its five global fields
//   (row stride, buffer origin, tile origin) are set from it and the tile
//   (placeGlobalTile); passing samples are stored straight into that buffer, one scalar
//   store per lane, and nothing is resolved here. The rendered boxes of one
//   dispatch's tiles must be disjoint (the global binning guarantees it), so
//   workers never store into the same element.
//
// Both families return Ok, the lens-inversion error of the tile's sample
// centres when the camera's centre map mode is 1 ("SingularJac",
// "DistortionInvFailed"; in map modes 0 and 2 the error is ignored and the
// centres it left uncomputed are NaN, so nothing is drawn there),
// "InvalidTexShape" for a texture its shader kind cannot sample, or "Unexpected"
// when the records handed over are inconsistent (an entry outside the tile's
// grid, a mesh index past the mesh count, an element past a mesh array, a
// kind or shader byte without a routine, a shader that needs more planes than
// the buffer has, a function shader without the coordinate record its mode
// selects, a target without the family's buffer, a frame buffer or stripe
// buffer that cannot hold the tile, a scratch whose side is not the job's
// (T + 2h) S). Such checks run before anything of the entry is drawn.
// Nothing allocates or locks; only the instances with statistics read the
// clock (the tile's times).
#pragma once

#include <cstdint>

#include "core/enums.h"
#include "core/error.h"
#include "core/ndarray.h"
#include "raster/raster_buffers.h"
#include "raster/raster_job.h"
#include "scene/scene.h"

namespace pexal {

// Points the TileBuffer's value block and global fields at the stripe buffer,
// with the tile's origin at its rendered sub-pixel box (what the global
// family does before it draws a tile).
inline void placeGlobalTile(TileBuffer& tb, const GlobalSubpxBuffer& g,
                            const TileRecord& tile) noexcept {
    tb.values = g.planes;
    tb.globalRowStride = g.rowStride;
    tb.bufferOriginX = g.originX;
    tb.bufferOriginY = g.originY;
    tb.tileOriginX = tile.renderedSubpxX0;
    tb.tileOriginY = tile.renderedSubpxY0;
}

// The instance of one statistics level and buffer family. Built only for the
// entries of the instance list (raster/raster_instances.h); each is compiled
// in a translation unit of its own.
template <StatsLevel S, BufferFamily B>
struct RasterTile {
    static ErrorCode run(const RasterJob& job, RasterStatsSink* stats, const TileRecord& tile,
                         const ElemTileEntry* entries, TileBuffer& tileBuffer,
                         const TileTarget& target) noexcept;
};

// The instance for a statistics level and buffer family, null when the list
// has none (a value outside the enumerations).
RasterTileFn rasterTileFor(StatsLevel level, BufferFamily family) noexcept;

}  // namespace pexal
