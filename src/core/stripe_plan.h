// The stripes of the global sub-pixel buffer: which sub-pixel rows each
// stripe of a job covers. The geometry stage bins by them and the global
// raster family draws and resolves by them, so both read the plan from here.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/model.h"

namespace pexal {

// Rows [0, totalRows) of the image in sub-pixels cut into stripes of
// `stripeRows` (the last one shorter); the buffer holds
// min(stripeRows, totalRows) core rows. Every stripe is re-binned when there
// is more than one.
struct StripePlan {
    std::uint32_t stripeRows = 0;  // s, the configured height
    std::uint32_t totalRows = 0;   // H x S
    std::uint32_t bufferRows = 0;  // min(s, H x S)
    std::uint32_t count = 0;       // stripes, 0 when H x S is 0
};
struct Stripe {
    std::uint32_t y0 = 0;  // first sub-pixel row
    std::uint32_t y1 = 0;  // end sub-pixel row
    bool rebin = false;    // the job's own binning does not serve
};

// A stripeRows of 0 counts as 1.
constexpr StripePlan planStripes(std::uint32_t stripeRows, std::uint32_t totalRows) noexcept {
    StripePlan p;
    p.stripeRows = std::max<std::uint32_t>(stripeRows, 1);
    p.totalRows = totalRows;
    p.bufferRows = std::min(p.stripeRows, totalRows);
    p.count = totalRows == 0 ? 0 : (totalRows - 1) / p.stripeRows + 1;
    return p;
}

constexpr Stripe stripeAt(const StripePlan& plan, std::uint32_t index) noexcept {
    Stripe s;
    const std::uint64_t y0 = std::uint64_t{index} * plan.stripeRows;
    s.y0 = static_cast<std::uint32_t>(std::min<std::uint64_t>(y0, plan.totalRows));
    s.y1 =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(y0 + plan.stripeRows, plan.totalRows));
    s.rebin = plan.count > 1;
    return s;
}

// The stripe plan of a job with heightSubpx = H x S image rows:
// "global_subpx_stripe" cuts them into stripes of stripeRows rows (the
// configured height), the other modes make one stripe of the whole height.
constexpr StripePlan jobStripePlan(BufferMode mode, std::uint16_t stripeRows,
                                   std::uint32_t heightSubpx) noexcept {
    if (mode != BufferMode::GlobalSubpxStripe)
        return StripePlan{heightSubpx, heightSubpx, heightSubpx, 1};
    return planStripes(stripeRows, heightSubpx);
}
constexpr StripePlan jobStripePlan(const RenderOptions& o, std::uint32_t heightSubpx) noexcept {
    return jobStripePlan(o.bufferMode, stripeRowsSubpx(o), heightSubpx);
}

// The job's own (full-height) binning is drawn from: a global job of one
// stripe. With several stripes every stripe is binned on its own, so the
// geometry stage does not bin the job as a whole. heightPx and subSample are
// the camera's (a sub-sampling of 0 counts as 1).
constexpr bool jobBinningDrawn(const RenderOptions& o, std::uint32_t heightPx,
                               std::uint32_t subSample) noexcept {
    if (o.bufferMode != BufferMode::GlobalSubpxStripe) return true;
    const std::uint64_t hs = std::uint64_t{heightPx} * std::max<std::uint32_t>(subSample, 1);
    // An image too tall for the buffer fails in the raster stage; its
    // binning is made as before so the failure stays where it was.
    if (hs > UINT32_MAX) return true;
    return jobStripePlan(o, static_cast<std::uint32_t>(hs)).count <= 1;
}

}  // namespace pexal
