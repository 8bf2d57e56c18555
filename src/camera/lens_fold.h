// Where the forward lens map can be trusted to keep points in order.
//
// A lens with strong barrel distortion (or a pincushion lens whose higher
// terms turn it back) folds over: beyond some radius the forward map
// r -> r F(r^2) stops increasing, and a point further out lands nearer the
// centre or on the other side. A box drawn around forward-distorted
// vertices is then meaningless. The radius computed here is the largest one
// inside which the symmetric part of the forward map's Jacobian stays
// positive definite; on that disc the map is one-to-one and moves every pair
// of points apart along their difference, and for a purely radial lens the
// radius is exactly the first zero of d(r F(r^2))/dr.
#pragma once

#include <cstdint>

#include "camera/work_record.h"
#include "core/camera_model.h"

namespace pexal {

// The trusted radius of the lens in normalised undistorted coordinates
// (units of the focal length from the principal point); +inf when the lens
// never folds, 0 when its coefficients are not finite.
//
// Radial-tangential lenses (models 1 and 2, and 4 and 5 without maps) are
// solved exactly: the radial eigenvalues F and F + 2 r^2 F' of the Jacobian
// (and the denominator of the rational factor) must stay above the largest
// possible tangential contribution 6 sqrt(p1^2 + p2^2) r, which is 0 for
// a purely radial lens. A lens with a polynomial map is scanned numerically
// out to scanRadius over a polar grid of finite-difference Jacobians and
// trusted up to the last radius at which every sample passed; beyond
// scanRadius it is not trusted.
double lensMonotonicRadius(const DistortionParams& lens, double scanRadius) noexcept;

// Box, in normalised undistorted coordinates, of the undistorted positions
// of every sample of the image and a halo of haloPx pixels around it.
struct LensFootprint {
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool valid = false;
};

// The footprint of a distorting camera: the outermost sample centres (a
// rectangle) are undistorted one by one along its border with the
// single-point solvers. On the disc of the monotonic radius the forward map
// is one-to-one, so when every border point comes back inside that disc the
// undistorted samples lie inside the curve through them; the box of the
// border points, widened by the largest step between neighbouring ones,
// holds them all. Not valid when a border point fails to invert or lands
// at or beyond the radius (the inversion is not well defined there), for an
// identity lens and for an empty image. Reads the lens, the sizes, S and
// lensTrustRadius of the record.
LensFootprint undistortedFootprint(const CameraWorkRecord& camera, std::uint16_t haloPx) noexcept;

}  // namespace pexal
