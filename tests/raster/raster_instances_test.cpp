// The instance table: every entry of the declared list has its routine, each
// statistics level and buffer family picks its own entry, and what the list
// does not have (values outside the enumerations) gives none.
#include <gtest/gtest.h>

#include <set>

#include "raster/raster_instances.h"
#include "raster/raster_tile.h"

namespace pexal {
namespace {

bool listed(StatsLevel level, BufferFamily family) {
    for (const RasterInstanceKey& k : kRasterInstances)
        if (k.level == level && k.family == family) return true;
    return false;
}

TEST(RasterInstances, EveryListedInstanceHasItsOwnRoutine) {
    std::set<RasterTileFn> seen;
    for (const RasterInstanceKey& k : kRasterInstances) {
        const RasterTileFn fn = rasterTileFor(k.level, k.family);
        ASSERT_NE(fn, nullptr);
        EXPECT_TRUE(seen.insert(fn).second) << "two entries share a routine";
    }
    // Every statistics level has its instance in both families.
    for (StatsLevel level : {StatsLevel::None, StatsLevel::Summary, StatsLevel::Full}) {
        EXPECT_TRUE(listed(level, BufferFamily::TileLocal));
        EXPECT_TRUE(listed(level, BufferFamily::Global));
    }
}

TEST(RasterInstances, LevelsAndFamiliesSelectTheirEntry) {
    for (StatsLevel level : {StatsLevel::None, StatsLevel::Summary, StatsLevel::Full}) {
        for (BufferFamily family : {BufferFamily::TileLocal, BufferFamily::Global}) {
            const RasterTileFn fn = rasterTileFor(level, family);
            EXPECT_EQ(fn != nullptr, listed(level, family));
            for (const RasterInstanceKey& k : kRasterInstances)
                if (k.level != level || k.family != family)
                    EXPECT_NE(fn, rasterTileFor(k.level, k.family));
        }
    }
    EXPECT_EQ(rasterTileFor(static_cast<StatsLevel>(3), BufferFamily::TileLocal), nullptr);
    EXPECT_EQ(rasterTileFor(StatsLevel::None, static_cast<BufferFamily>(2)), nullptr);
}

}  // namespace
}  // namespace pexal
