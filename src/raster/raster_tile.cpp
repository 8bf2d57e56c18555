#include "raster/raster_tile.h"

namespace pexal {

RasterTileInstance selectRasterTile(ReportMode report, BufferMode buffer) noexcept {
    RasterTileInstance r;
    if (report != ReportMode::None) return r;  // statistics instances: not built yet
    switch (buffer) {
        case BufferMode::TileLocal:
            r.local = &rasterTileNoStatsLocal;
            break;
        case BufferMode::GlobalSubpxFull:
        case BufferMode::GlobalSubpxStripe:
            r.global = &rasterTileNoStatsGlobal;
            break;
    }
    return r;
}

}  // namespace pexal
