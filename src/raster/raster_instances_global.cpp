// The global sub-pixel buffer instances of the tile rasteriser template.
#include "raster/raster_frame.h"
#include "raster/raster_tile.h"

namespace pexal {

// Fixes statistics level None and the full global buffer mode at compile time, passes the
// arguments through unchanged and returns the error code of rasterTileImpl as it is.
ErrorCode rasterTileNoStatsGlobal(const RasterParams& params, RasterStatsSink* stats,
                                  const TileRecord& tile, const ElemTileEntry* entries,
                                  const PreparedMesh* meshes, const MeshAux* aux,
                                  std::uint32_t meshCount, TileBuffer& tileBuffer,
                                  std::uint32_t W) noexcept {
    // Empty, because this buffer policy needs no frame buffer or channel count per call; it only
    // fills the parameter both buffer policies share.
    const rasterize::GlobalBuffer::Args args{};
    return rasterize::rasterTileImpl<StatsLevel::None, BufferMode::GlobalSubpxFull>(
        params, stats, tile, entries, meshes, aux, meshCount, tileBuffer, W, args);
}

}  // namespace pexal
