// Lens distortion on single points: the forward model of the six lens
// models, the single-point Newton inversions, and pixel-space helpers.
//
// Lens formulas act on normalised image coordinates: measured from the
// principal point (W/2, H/2) in units of the focal length, x to the right and
// y downwards like the pixel grid: ((px - W/2) / (f / psx), (py - H/2) / (f / psy)).
#pragma once

#include "camera/work_record.h"
#include "core/camera_model.h"
#include "core/error.h"
#include "core/result.h"

namespace pexal {

struct LensPoint {
    double x = 0;
    double y = 0;
};

// True when the lens record leaves every point where it is: model 0; model 3
// without a map; models 4 and 5 without a map and with all of their
// coefficients equal to 0 (a NaN is not 0). Models 1 and 2 never are, even
// with all coefficients 0. Stages test this before any lens work.
bool distortionIsIdentity(const DistortionParams& lens) noexcept;

// Gives a camera work record its lens and the lens's identity fact.
void setWorkRecordLens(CameraWorkRecord& camera, const DistortionParams& lens) noexcept;

// Where the lens puts the ideal normalised point (x, y). Models 4 and 5 apply
// the radial-tangential step first and the polynomial map to its result. The
// polynomial step uses the forward map when present, else inverts the
// inverse map; when that inversion fails, the point before the polynomial
// step is returned and *error (when given) receives the solver's code, which
// is otherwise set to Ok. Allocates nothing; re-entrant.
LensPoint applyLensDistortion(const DistortionParams& lens, double x, double y,
                              ErrorCode* error = nullptr) noexcept;

// The same for a pixel position of the camera: the identity shortcut, else
// normalise, distort and convert back ((xd * (f / psx) + W/2, ...)). The
// inversion code of an inverse-only map is dropped, as the cull and hull
// callers bound elements with whatever point comes back.
LensPoint distortPixel(const CameraWorkRecord& camera, double px, double py) noexcept;

// Single-point Newton inversions from the target: at most 15 updates;
// residual test, Jacobian, "SingularJac" when |det J| < 1e-12, update, step
// test; "DistortionInvFailed" after the 15th update. A test passes when the
// larger of the two component magnitudes is below 1e-10, a NaN component
// leaving the decision to the other one. On failure the point is (0, 0).
//
// The radial-tangential step with the polynomial radial factor (models 1, 4;
// reads k1, k2, k3, p1, p2).
Result<LensPoint> invertBrownConrady(const DistortionParams& lens, double tx, double ty) noexcept;
// The radial-tangential step with the rational radial factor (models 2, 5;
// reads k1..k6, p1, p2).
Result<LensPoint> invertBrownConradyExt(const DistortionParams& lens, double tx,
                                        double ty) noexcept;
// The point q with q + map(q) = t; the map's presence flag is not looked at.
Result<LensPoint> invertPolynomialMap(const PolyMap& map, double tx, double ty) noexcept;

// The ideal normalised point that the lens puts at the normalised point
// (x, y), one point at a time, as the camera setup's per-sub-pixel table
// does it: the polynomial part first (the inverse map evaluated directly when
// present, else the forward map inverted), then the radial-tangential step
// inverted. Model 0 returns the point unchanged.
Result<LensPoint> undistortPoint(const DistortionParams& lens, double x, double y) noexcept;

}  // namespace pexal
