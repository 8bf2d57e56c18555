// The stripe plan of the global buffer modes.
#include "core/stripe_plan.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace pexal {
namespace {

TEST(StripePlan, CutsTheImageRowsIntoStripes) {
    struct Row {
        std::uint32_t stripe, total;
        std::uint32_t count, bufferRows;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> stripes;
        bool rebin;
    };
    const Row rows[] = {
        {8, 20, 3, 8, {{0, 8}, {8, 16}, {16, 20}}, true},  // H x S = 10 S, s = 4 S with S = 2
        {20, 20, 1, 20, {{0, 20}}, false},                 // exactly one stripe
        {64, 20, 1, 20, {{0, 20}}, false},                 // taller than the image
        {6, 24, 4, 6, {{0, 6}, {6, 12}, {12, 18}, {18, 24}}, true},
        {8, 0, 0, 0, {}, false},  // no rows: no stripe
    };
    for (const Row& r : rows) {
        const StripePlan p = planStripes(r.stripe, r.total);
        EXPECT_EQ(p.count, r.count) << r.stripe << "/" << r.total;
        EXPECT_EQ(p.bufferRows, r.bufferRows);
        EXPECT_EQ(p.stripeRows, r.stripe);
        for (std::uint32_t i = 0; i < p.count; ++i) {
            const Stripe s = stripeAt(p, i);
            EXPECT_EQ(std::make_pair(s.y0, s.y1), r.stripes[i]);
            EXPECT_EQ(s.rebin, r.rebin);
        }
    }
}

// The plan of a job: one stripe of the whole height outside stripe mode; in
// stripe mode the override's height, else the minimum's, never below 1.
TEST(StripePlan, OfAJobFollowsTheModeAndTheStripeHeight) {
    const struct {
        BufferMode mode;
        std::uint16_t minimum;
        OptionalU16 override_;
        std::uint32_t rows, stripeRows, count;
    } cases[] = {
        {BufferMode::GlobalSubpxFull, 30, {}, 100, 100, 1},
        {BufferMode::GlobalSubpxFull, 30, {7, true}, 100, 100, 1},
        {BufferMode::GlobalSubpxStripe, 30, {}, 100, 30, 4},
        {BufferMode::GlobalSubpxStripe, 30, {50, true}, 100, 50, 2},
        {BufferMode::GlobalSubpxStripe, 0, {}, 3, 1, 3},
        {BufferMode::GlobalSubpxStripe, 30, {}, 0, 30, 0},
    };
    for (const auto& c : cases) {
        RenderOptions o;
        o.bufferMode = c.mode;
        o.globalSubpxStripeSizeMin = c.minimum;
        o.globalSubpxStripeSizeOverride = c.override_;
        const StripePlan p = jobStripePlan(o, c.rows);
        EXPECT_EQ(p.stripeRows, c.stripeRows) << static_cast<int>(c.mode) << " " << c.rows;
        EXPECT_EQ(p.count, c.count) << static_cast<int>(c.mode) << " " << c.rows;
        EXPECT_EQ(p.totalRows, c.rows);
    }
}

}  // namespace
}  // namespace pexal
