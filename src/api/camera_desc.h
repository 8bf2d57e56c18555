// The caller's camera record of a native model: what a load gives back to
// the host, the way back of importCamera.
#pragma once

#include "core/camera_model.h"
#include "pexal/pexal.h"

namespace pexal {

// Padding bytes are zero. The coefficients a model does not use, absent maps
// and the PSF fields a type does not use are 0; a pixel box gives
// psf_separable 1.
CameraDesc cameraToDesc(const CameraModel& m) noexcept;

}  // namespace pexal
