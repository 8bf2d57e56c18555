// The undistorted sub-pixel sample centres of a pixel rectangle, as the tile
// rasterisers read them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/work_record.h"
#include "core/error.h"

namespace pexal {

// Writes, for the pixel rectangle of columns x0..x1-1 and rows y0..y1-1
// (x0, y0 may be negative: the halo left of and above the image), the
// undistorted position in pixels of every sub-pixel centre. With S the
// camera's sub-sampling, sub-pixel row r and column c of the rectangle have
// the distorted centre ((x0 S + c) (1/S) + 0.5/S, (y0 S + r) (1/S) + 0.5/S).
//
// Output: one buffer of `gridLength` doubles; the x plane starts at element
// 0 and the y plane at element gridLength / 2; (r, c) goes to element
// r * rowStride + c of each plane.
//
// An identity lens writes the centres directly (the x row computed once and
// copied). Otherwise the centres go through the camera's eight-lane
// undistortion row by row in batches of eight columns (the last batch of a
// row masked); the first failing batch returns its error at once
// ("SingularJac", "DistortionInvFailed"), leaving the earlier batches
// written and the failing batch and everything after it untouched.
//
// A rectangle without sub-pixel rows or columns writes nothing and succeeds.
// "BufferTooSmall" (before anything is written) when rowStride is below the
// row's sub-pixel count or a plane of gridLength / 2 elements cannot hold
// (rows - 1) * rowStride + columns elements; "NullPointer" for a null
// buffer. Allocates nothing; re-entrant.
ErrorCode fillSubpixelCentres(const CameraWorkRecord& camera, std::int32_t x0, std::int32_t x1,
                              std::int32_t y0, std::int32_t y1, std::uint32_t rowStride,
                              double* grid, std::size_t gridLength) noexcept;

// fillSubpixelCentres into two planes of the caller's: (r, c) goes to
// element r * rowStride + c of xs and of ys. The caller sees to it that each
// plane holds (rows - 1) * rowStride + columns elements and that the planes
// do not overlap; nothing is checked. The same results and errors, in the
// same order.
ErrorCode fillSubpixelCentrePlanes(const CameraWorkRecord& camera, std::int32_t x0, std::int32_t x1,
                                   std::int32_t y0, std::int32_t y1, std::uint32_t rowStride,
                                   double* xs, double* ys) noexcept;

}  // namespace pexal
