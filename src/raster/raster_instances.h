// The tile rasteriser instances the library is built with: one (statistics
// level, buffer family) pair per line. The build compiles each entry in a
// translation unit of its own (CMakeLists.txt reads these lines), and the
// dispatch table of rasterTileFor is built from the same list, so an
// instance is added by one line here (and its statistics policy).
#pragma once

#include "core/enums.h"

namespace pexal {

struct RasterInstanceKey {
    StatsLevel level;
    BufferFamily family;
};

// clang-format off
inline constexpr RasterInstanceKey kRasterInstances[] = {
    {StatsLevel::None, BufferFamily::TileLocal},
    {StatsLevel::None, BufferFamily::Global},
    {StatsLevel::Summary, BufferFamily::TileLocal},
    {StatsLevel::Summary, BufferFamily::Global},
    {StatsLevel::Full, BufferFamily::TileLocal},
    {StatsLevel::Full, BufferFamily::Global},
};
// clang-format on

}  // namespace pexal
