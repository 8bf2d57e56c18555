// The global buffer family's life over one job (the raster stage picks the
// family and calls it): the image is rendered in stripes of sub-pixel rows
// into one global sub-pixel buffer ("global_subpx_full": one stripe of the
// whole height), each stripe's tiles drawn by the caller's dispatch and the
// stripe then resolved into output rows through the point-spread function.
// The buffer's shape, its fill with the background, the stripe plan and the
// resolves are here; where each stripe's binning comes from and how the
// tiles are dealt out to workers is the caller's (GlobalTileSource).
#pragma once

#include <cstdint>

#include "camera/work_record.h"
#include "core/error.h"
#include "core/model.h"
#include "core/ndarray.h"
#include "core/result.h"
#include "platform/large_block.h"
#include "platform/worker_pool.h"
#include "raster/raster_buffers.h"
#include "report/frame_stats.h"
#include "scene/scene.h"

namespace pexal {

// The stripes of "global_subpx_stripe": rows [0, totalRows) of the image in
// sub-pixels cut into stripes of `stripeRows` (the last one shorter); the
// buffer holds min(stripeRows, totalRows) core rows. Every stripe is
// re-binned when there is more than one.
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
// stripeRows must be at least 1.
StripePlan planStripes(std::uint32_t stripeRows, std::uint32_t totalRows) noexcept;
Stripe stripeAt(const StripePlan& plan, std::uint32_t index) noexcept;
// The stripe plan of a job with heightSubpx = H x S image rows:
// "global_subpx_stripe" cuts them into stripes of the configured height (the
// override, else the minimum, at least 1), the other modes make one stripe
// of the whole height.
StripePlan jobStripePlan(const RenderOptions& o, std::uint32_t heightSubpx) noexcept;
// The job's own (full-height) binning is drawn from: a global job of one
// stripe. With several stripes every stripe is binned on its own, so the
// geometry stage does not bin the job as a whole.
bool jobBinningDrawn(const RenderOptions& o, const CameraWorkRecord& camera) noexcept;

// Storage of the global sub-pixel buffer, kept from job to job: a buffer of
// the same size needs no new pages.
struct GlobalBufferStore {
    LargeBlock block;
    // The first cleanCount elements at cleanData hold the background value of
    // bit pattern cleanBits (a buffer left that way by its resolve).
    const void* cleanData = nullptr;
    std::uint64_t cleanCount = 0;
    std::uint64_t cleanBits = 0;
};

// What the raster stage supplies for the stripes of one job.
class GlobalTileSource {
  public:
    // The binning of stripe i (its job binning when the stripe needs no
    // binning of its own); valid until the next call. Binning errors.
    virtual Result<const TileBinning*> binning(std::uint32_t index,
                                               const Stripe& stripe) noexcept = 0;
    // Draws the binning's tiles into the buffer; workersUsed receives the
    // workers that drew at least one tile. The first tile error.
    virtual ErrorCode draw(const TileBinning& binning, const GlobalSubpxBuffer& buffer,
                           std::uint32_t& workersUsed) noexcept = 0;

  protected:
    ~GlobalTileSource() = default;
};

// One job of the global family.
struct GlobalJob {
    const RenderOptions* options = nullptr;
    const CameraWorkRecord* camera = nullptr;
    std::uint16_t tileSize = 0;  // T, pixels
    std::uint32_t S = 1;
    std::uint16_t halo = 0;     // pixels
    std::uint8_t channels = 0;  // C
    NdArray* frameBuffer = nullptr;
    FrameRunInfo* run = nullptr;  // the global figures, timings and worker counts
    WorkerPool* pool = nullptr;
    std::uint16_t workers = 1;  // fill, binning and resolve workers
    GlobalBufferStore* store = nullptr;
};

// Renders the job. resolveSum receives the summed resolve time,
// resolvedRows the output rows [0, resolvedRows) that stripe resolves wrote
// (every pixel of each; a failed resolve writes nothing). Errors: "Overflow"
// (image or halo in sub-pixels past the buffer's fields), "DivisionByZero"
// (T = 0), "OutOfMemory", the source's and the resolve's errors.
ErrorCode rasterGlobalJob(const GlobalJob& job, GlobalTileSource& source, double& resolveSum,
                          std::uint32_t& resolvedRows) noexcept;

}  // namespace pexal
