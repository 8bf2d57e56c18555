// The render entry behind pexalRaster: converts a request, takes the render
// groups (kept between calls, group_cache.h), validates at the options' depth
// and hands everything to the render driver; everything else the call built
// is released on every exit path.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/error.h"
#include "core/ndarray.h"
#include "core/result.h"
#include "pexal/pexal.h"
#include "render/driver.h"
#include "render/group_cache.h"

namespace pexal {

// How the call's threads are split into render groups.
struct RenderGroupPlan {
    std::uint32_t groupCount = 1;
    std::uint16_t workersPerGroup = 1;  // each group's own thread included
};

// T threads (0 taken as 1) over C cameras: one group of one worker per thread
// when C > T, otherwise as many groups as the largest divisor of T not above C
// (1 for C = 0), of T / groups workers each.
RenderGroupPlan planRenderGroups(std::uint16_t totalThreads, std::uint32_t cameraCount) noexcept;

// The caller's output descriptor as a 5-D view over its memory
// [cameras][frames][planes][height][width]; nullopt for a null descriptor.
// "NullPointer" for null data with a non-zero element count; "OutOfMemory"
// when the element count or a stride does not fit 32 bits or the array
// exceeds the address space.
Result<std::optional<NdArray>> buildOutputArray(const OutputArrayDesc* desc) noexcept;

// The whole road of one pexalRaster call, ending with a call of driver.
// Returns Ok or the first error; the last-error text is left to the caller.
// May throw std::bad_alloc from the platform's allocations.
ErrorCode runRasterRequest(const MeshDesc* meshes, std::uint32_t meshCount,
                           const CameraDesc* cameras, std::uint32_t cameraCount,
                           const RenderOptionsDesc* options, const char* outputDir,
                           const OutputArrayDesc* output, RenderDriverFn driver);

}  // namespace pexal
