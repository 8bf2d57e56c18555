// The tile-local instances of the tile rasteriser template.
#include "raster/raster_frame.h"
#include "raster/raster_tile.h"

namespace pexal {

// Binds the template to statistics level None and tile-local drawing; unlike the global routine it
// also takes the frame buffer and its channel count, which travel in the policy's Args.
ErrorCode rasterTileNoStatsLocal(const RasterParams& params, RasterStatsSink* stats,
                                 const TileRecord& tile, const ElemTileEntry* entries,
                                 const PreparedMesh* meshes, const MeshAux* aux,
                                 std::uint32_t meshCount, const NdArray& frameBuffer,
                                 TileBuffer& tileBuffer, std::uint8_t channels,
                                 std::uint32_t W) noexcept {
    // Holds the address of the caller's frameBuffer, not a copy, so that descriptor must stay
    // alive until the call below returns.
    const rasterize::TileLocalBuffer::Args args{&frameBuffer, channels};
    return rasterize::rasterTileImpl<StatsLevel::None, BufferMode::TileLocal>(
        params, stats, tile, entries, meshes, aux, meshCount, tileBuffer, W, args);
}

}  // namespace pexal
