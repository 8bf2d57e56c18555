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
#include "core/stripe_plan.h"
#include "platform/large_block.h"
#include "platform/worker_pool.h"
#include "raster/raster_buffers.h"
#include "report/frame_stats.h"
#include "scene/scene.h"

namespace pexal {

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
