// Bringing a rendered frame [F][H][W] to the image mode of the options.
#pragma once

#include "core/arena.h"
#include "core/enums.h"
#include "core/ndarray.h"
#include "core/result.h"

namespace pexal {

// grey with one field, rgb with three and fields as they are: the input view
// itself (nothing copied or allocated). grey with three fields: a new
// [1][H][W] array of luma (R * 0.299 + G * 0.587) + B * 0.114. rgb with one
// field: a new [3][H][W] array with three copies of it. grey or rgb with any
// other field count: "UnsuppedImageModeFieldCount", nothing allocated. A new
// array comes from arena; its failure is "OutOfMemory". The input is read
// through its strides and never changed.
Result<NdArray> convertImageMode(Arena& arena, ImageMode mode, const NdArray& frame) noexcept;

}  // namespace pexal
