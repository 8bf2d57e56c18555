// The tile-local family's job: the frame filled tile by tile as the tiles
// render, the tiles dealt out to the raster workers.
#include <algorithm>

#include "raster/raster_job.h"
#include "raster/tile_dispatch.h"

namespace pexal {
namespace {

using rasterize::FrameFill;

// The tiles fill the frame as they render when there are tiles to draw.
bool tilesFillTheFrame(const RasterJob& job) noexcept {
    return rasterize::drawable(job) == ErrorCode::Ok && job.binning != nullptr &&
           job.binning->tileCount != 0;
}

}  // namespace

void TileLocalJob::setUpFrame(const RasterJob& job) noexcept {
    if (!tilesFillTheFrame(job)) rasterize::fillFrame(job);
}

ErrorCode TileLocalJob::draw(const RasterJob& job) noexcept {
    PEXAL_TRY(rasterize::drawable(job));
    const TileBinning empty;
    const TileBinning& binning = job.binning != nullptr ? *job.binning : empty;
    FrameFill fill;
    const FrameFill* filling = nullptr;
    if (tilesFillTheFrame(job)) {
        const NdArray& f = job.frame;
        fill.frame = &f;
        fill.value = job.options.backgroundValue;
        fill.T = std::max<std::uint32_t>(job.tileSize, 1);
        fill.height = f.shape[1];
        fill.width = f.shape[2];
        fill.tilesX = (fill.width + fill.T - 1) / fill.T;
        fill.cells = std::uint64_t{fill.tilesX} * ((fill.height + fill.T - 1) / fill.T);
        fill.tiles = binning.tiles;
        fill.count = binning.tileCount;
        std::vector<std::uint8_t>& done = job.workspace->tileFilled;
        try {
            done.assign(binning.tileCount, 0);
        } catch (...) {
            rasterize::fillFrame(job);
            return ErrorCode::OutOfMemory;
        }
        fill.done = done.data();
        filling = &fill;
    }
    TileTarget target;
    target.frameBuffer = &job.frame;
    target.channels = static_cast<std::uint8_t>(job.frame.shape[0]);
    const rasterize::DispatchResult r = rasterize::dispatchTiles(job, binning, target, filling);
    if (r.code != ErrorCode::Ok) return r.code;
    rasterize::addDispatchTimes(*job.run, r.times);
    job.run->scratchResolveNs = job.stats->tileResolveNs;
    return ErrorCode::Ok;
}

}  // namespace pexal
