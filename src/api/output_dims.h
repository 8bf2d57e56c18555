// The shape of the memory-output array a render of given records fills, for
// the host to allocate before it calls pexalRaster.
#pragma once

#include <span>

#include "core/camera_model.h"
#include "core/enums.h"
#include "core/model.h"
#include "core/result.h"
#include "pexal/pexal.h"

namespace pexal {

// "UnsuppedImageModeFieldCount" when grey or RGB output meets a field count
// other than 1 or 3. Expects at least one camera.
Result<OutputDims> calcOutputDims(std::span<const CameraModel> cameras,
                                  std::span<const MeshView> meshes, ImageMode imageMode) noexcept;

}  // namespace pexal
