// The instance table: every entry of the declared list has its routine, the
// report and buffer modes pick the entry of their level and family, and what
// the list does not have (or values outside the enumerations) gives none.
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

TEST(RasterInstances, ReportAndBufferModesSelectTheirEntry) {
    for (ReportMode report : {ReportMode::None, ReportMode::PerFrame, ReportMode::Full}) {
        for (BufferMode buffer :
             {BufferMode::TileLocal, BufferMode::GlobalSubpxFull, BufferMode::GlobalSubpxStripe}) {
            const StatsLevel level = statsLevelFor(report);
            const BufferFamily family = bufferFamilyOf(buffer);
            const RasterTileFn fn = selectRasterTile(report, buffer);
            EXPECT_EQ(fn, rasterTileFor(level, family));
            EXPECT_EQ(fn != nullptr, listed(level, family));
        }
    }
    EXPECT_EQ(selectRasterTile(static_cast<ReportMode>(3), BufferMode::TileLocal), nullptr);
    EXPECT_EQ(selectRasterTile(ReportMode::None, static_cast<BufferMode>(3)), nullptr);
}

}  // namespace
}  // namespace pexal
