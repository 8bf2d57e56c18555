/*
 * Maps a run-time statistics level to the compile-time constants of its policy, one template
 * instantiation per level.
 */
#include "raster/stats_wiring.h"

#include "raster/stats_policy.h"

namespace pexal {
namespace {

template <StatsLevel L>
constexpr StatsWiring wiringOf() noexcept {
    using P = rasterize::StatsPolicy<L>;
    return StatsWiring{P::kSink, P::kMergesWorkerBlocks, P::kSingleWriter};
}

}  // namespace

StatsWiring statsWiring(StatsLevel level) noexcept {
    switch (level) {
        case StatsLevel::Summary:
            return wiringOf<StatsLevel::Summary>();
        case StatsLevel::Full:
            return wiringOf<StatsLevel::Full>();
        case StatsLevel::None:
            break;
    }
    // Reached by None and by values outside the enumeration, so an unknown level collects nothing.
    return wiringOf<StatsLevel::None>();
}

}  // namespace pexal
