/*
 * Finds the tile rasteriser instance for a statistics level and buffer family. A table of function
 * pointers is built at compile time from kRasterInstances in list order, so one index serves both
 * arrays.
 */
#include "raster/raster_tile.h"

#include <array>
#include <cstddef>
#include <utility>

#include "raster/raster_instances.h"

namespace pexal {
namespace {

constexpr std::size_t kInstanceCount = std::size(kRasterInstances);

// The listed instances' routines, in list order.
template <std::size_t... I>
constexpr std::array<RasterTileFn, kInstanceCount> tableOf(std::index_sequence<I...>) noexcept {
    return {{&RasterTile<kRasterInstances[I].level, kRasterInstances[I].family>::run...}};
}
constexpr std::array<RasterTileFn, kInstanceCount> kTable =
    tableOf(std::make_index_sequence<kInstanceCount>{});

}  // namespace

RasterTileFn rasterTileFor(StatsLevel level, BufferFamily family) noexcept {
    // For example, Summary with Global matches at i = 3, so kTable[3] is returned.
    for (std::size_t i = 0; i < kInstanceCount; ++i) {
        if (kRasterInstances[i].level == level && kRasterInstances[i].family == family)
            return kTable[i];
    }
    return nullptr;
}

}  // namespace pexal
