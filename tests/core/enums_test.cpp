// The mappings between the option enumerations and the rasteriser's instance
// axes: every report mode picks its statistics level and every buffer mode
// its family; values outside an enumeration fall back to the plain instance.
#include "core/enums.h"

#include <gtest/gtest.h>

namespace pexal {
namespace {

TEST(InstanceAxes, ReportModeGivesTheStatisticsLevel) {
    const struct {
        ReportMode mode;
        StatsLevel level;
    } cases[] = {{ReportMode::None, StatsLevel::None},
                 {ReportMode::PerFrame, StatsLevel::Summary},
                 {ReportMode::Full, StatsLevel::Full},
                 {static_cast<ReportMode>(3), StatsLevel::None},
                 {static_cast<ReportMode>(255), StatsLevel::None}};
    for (const auto& c : cases)
        EXPECT_EQ(statsLevelFor(c.mode), c.level) << static_cast<int>(c.mode);
}

TEST(InstanceAxes, BufferModeGivesTheFamily) {
    EXPECT_EQ(bufferFamilyOf(BufferMode::TileLocal), BufferFamily::TileLocal);
    EXPECT_EQ(bufferFamilyOf(BufferMode::GlobalSubpxFull), BufferFamily::Global);
    EXPECT_EQ(bufferFamilyOf(BufferMode::GlobalSubpxStripe), BufferFamily::Global);
}

}  // namespace
}  // namespace pexal
