/*
 * Turns a buffer family known only at run time into the setUpFrame and draw functions of that
 * family's JobPolicy.
 */
#include "raster/raster_job.h"

namespace pexal {
namespace {

template <BufferFamily B>
constexpr RasterJobPolicy policyOf() noexcept {
    return RasterJobPolicy{&JobPolicy<B>::setUpFrame, &JobPolicy<B>::draw};
}

}  // namespace

RasterJobPolicy rasterJobPolicy(BufferFamily family) noexcept {
    // Every value other than TileLocal gets the global policy.
    return family == BufferFamily::TileLocal ? policyOf<BufferFamily::TileLocal>()
                                             : policyOf<BufferFamily::Global>();
}

}  // namespace pexal
