// Point-spread kernels: the sampled, normalised kernels a camera's resolve
// uses, built once per camera and render call on the general-purpose heap.
#pragma once

#include <cstdint>

#include "camera/work_record.h"
#include "core/camera_model.h"
#include "core/result.h"

namespace pexal {

// Kernels of this many taps or more are refused with "OutOfMemory".
inline constexpr std::uint64_t kMaxKernelTaps = std::uint64_t{1} << 29;
// Separable half widths from this value on are refused with "OutOfMemory".
inline constexpr std::uint64_t kMaxSeparableHalfWidth = std::uint64_t{1} << 28;

// The (2a + 1) x (2b + 1) kernel of a point-spread function sampled on the
// sub-pixel grid, row-major: tap (i, j) sits at x = (j - a) / S,
// y = (i - b) / S pixels. Inside the square support (both offsets within
// support + 1e-12; for the box, half width + 1e-12): gaussian
// exp(-0.5 (x^2 + y^2) / sigma^2); anisotropic gaussian with
// u = c x + s y, v = c y - s x: exp(-0.5 (u^2 / sx^2 + v^2 / sy^2)); box 1.
// Taps outside are 0. The taps are divided by their in-order sum unless it
// is exactly 0. "OutOfMemory" when the tap count reaches 2^29 or the
// allocation fails. Release with freeKernelArray.
Result<KernelArray> buildPsfKernel(const PsfParams& psf, std::uint32_t a, std::uint32_t b,
                                   std::uint32_t subSample) noexcept;

// The point-spread block of a camera for sub-sampling S >= 1:
//   pixel_box: PsfMode 0 (S x S box mean), no kernels, halos 0;
//   gaussian, separable: PsfMode 1, kernel x = kernel y (sigma);
//   anisotropic, separable and |sin(angle)| < 1e-12: PsfMode 1, kernel x with
//     sigma_x, kernel y with sigma_y;
//   otherwise PsfMode 2, a (2h + 1)^2 kernel from buildPsfKernel.
// halo px = ceil(support), halo sub-pixels = halo px * S, h = ceil(support * S).
// "OutOfMemory" when support * S is not below 2^28 (NaN and infinities
// included), a halo does not fit its field, a kernel is too large or an
// allocation fails; nothing stays allocated then. A negative support gives
// h = 0 and halos 0 (its kernels are all zero).
Result<PsfKernel> setupPsfKernel(const PsfParams& psf, std::uint32_t subSample) noexcept;

// Frees a kernel's taps (when its length is not 0) and empties it.
void freeKernelArray(KernelArray& kernel) noexcept;

}  // namespace pexal
