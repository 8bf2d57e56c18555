// The sizes the options fix for a job: override when given, else minimum
// (or, for the halo, the camera's point-spread halo); and the stripe plan
// read from them.
#include "core/model.h"

#include <gtest/gtest.h>

#include "core/stripe_plan.h"

namespace pexal {
namespace {

TEST(OptionSizes, OverrideElseMinimum) {
    RenderOptions o;
    o.globalSubpxTileSizeMin = 64;
    o.globalSubpxStripeSizeMin = 256;
    EXPECT_EQ(globalTileSubpx(o), 64);
    EXPECT_EQ(stripeRowsSubpx(o), 256);
    EXPECT_EQ(rasterHaloPx(o, 3), 3);
    o.globalSubpxTileSizeOverride = {96, true};
    o.globalSubpxStripeSizeOverride = {12, true};
    o.rasterHaloPxOverride = {0, true};  // an override of 0 is a halo of 0
    EXPECT_EQ(globalTileSubpx(o), 96);
    EXPECT_EQ(stripeRowsSubpx(o), 12);
    EXPECT_EQ(rasterHaloPx(o, 3), 0);
    // An absent override's value is never read.
    EXPECT_EQ(overrideOrMinimum(OptionalU16{500, false}, 7), 7);
}

// The full-height binning is drawn from unless the stripe mode cuts the
// image into more than one stripe; a sub-sampling of 0 counts as 1, and an
// image too tall for 32-bit rows keeps its binning (it fails later).
TEST(StripePlan, WhenTheJobBinningIsDrawn) {
    RenderOptions o;
    o.globalSubpxStripeSizeMin = 100;
    const struct {
        BufferMode mode;
        std::uint32_t height, subSample;
        bool drawn;
    } cases[] = {
        {BufferMode::TileLocal, 1000, 2, true},
        {BufferMode::GlobalSubpxFull, 1000, 2, true},
        {BufferMode::GlobalSubpxStripe, 50, 2, true},    // 100 rows: one stripe
        {BufferMode::GlobalSubpxStripe, 51, 2, false},   // 102 rows: two
        {BufferMode::GlobalSubpxStripe, 100, 0, true},   // S 0 as 1: 100 rows
        {BufferMode::GlobalSubpxStripe, 101, 0, false},  // 101 rows
        {BufferMode::GlobalSubpxStripe, 0xFFFFFFFFu, 2, true},
    };
    for (const auto& c : cases) {
        o.bufferMode = c.mode;
        EXPECT_EQ(jobBinningDrawn(o, c.height, c.subSample), c.drawn)
            << static_cast<int>(c.mode) << " " << c.height << " " << c.subSample;
    }
    // The stripe height comes from the override when there is one.
    o.bufferMode = BufferMode::GlobalSubpxStripe;
    o.globalSubpxStripeSizeOverride = {1000, true};
    EXPECT_TRUE(jobBinningDrawn(o, 51, 2));
    EXPECT_EQ(jobStripePlan(o, 2500).count, 3u);
}

}  // namespace
}  // namespace pexal
