// The rows of the element dispatch table (raster/tile_body.h): kind K's
// routine for every shader value. Included by the translation units the
// build generates for the rows, one per instance and element kind, each of
// which instantiates its KindRow; the tile body's unit only refers to them.
#pragma once

#include <array>

#include "raster/tile_body.h"

namespace pexal::rasterize {

template <StatsLevel S, BufferFamily B, ElementKind K>
constinit const std::array<ElementFn<S, B>, kShaderKindSlots> KindRow<S, B, K>::kRoutines =
    DispatchTable<S, B>::template row<K>();

}  // namespace pexal::rasterize
