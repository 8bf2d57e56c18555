/*
 * Moves single points through a lens in both directions. The forward direction evaluates the
 * radial-tangential step and then the polynomial map; the reverse undoes them in the opposite
 * order, with Newton iteration wherever no direct formula is at hand. One shared solver serves all
 * the lens steps, because each step offers the same value-and-Jacobian evaluation. Pixel positions
 * are normalised, distorted and scaled back, unless the identity flag stored with the camera's
 * lens lets that work be skipped.
 */
#include "camera/lens.h"

#include <cmath>

#include "camera/lens_steps.h"

namespace pexal {

using lens_detail::BrownConradyExtStep;
using lens_detail::BrownConradyStep;
using lens_detail::StepEval;

namespace {

// A NaN magnitude leaves the decision to the other one; two NaNs never pass.
bool bothBelow(double a, double b, double tol) noexcept {
    return std::fmax(std::fabs(a), std::fabs(b)) < tol;
}

// Solves step(p) = t for p by Newton's method, starting at the target itself, which is close to
// the answer when the distortion is small.
template <class Step>
Result<LensPoint> newtonSingle(const Step& step, double tx, double ty) noexcept {
    double x = tx;
    double y = ty;
    for (int it = 0; it < lens_detail::kMaxNewtonUpdates; ++it) {
        StepEval e;
        step.eval(x, y, e);
        const double rx = e.dx - tx;
        const double ry = e.dy - ty;
        // Tested before the determinant, so a point that already fits is accepted even where the
        // Jacobian is singular.
        if (bothBelow(rx, ry, lens_detail::kConvergenceTol)) return LensPoint{x, y};
        const double det = e.j00 * e.j11 - e.j01 * e.j10;
        // A NaN determinant passes this check, but it makes both dx and dy NaN, so the step test
        // below cannot accept the point.
        if (std::fabs(det) < lens_detail::kSingularDet) return ErrorCode::SingularJac;
        // Cramer's rule for J (dx, dy) = -(rx, ry). With j00 = 2, j11 = 4, zero off-diagonals and
        // residual (1, 2), det is 8 and both updates are -0.5.
        const double dx = (e.j01 * ry - e.j11 * rx) / det;
        const double dy = (e.j10 * rx - e.j00 * ry) / det;
        x = x + dx;
        y = y + dy;
        // Returns the updated point without evaluating its residual again, so the last permitted
        // update can still succeed.
        if (bothBelow(dx, dy, lens_detail::kConvergenceTol)) return LensPoint{x, y};
    }
    return ErrorCode::DistortionInvFailed;
}

bool hasAnyMap(const DistortionParams& d) noexcept {
    return d.forwardPresent || d.inversePresent;
}

// The polynomial part of a forward distortion.
LensPoint forwardPolynomial(const DistortionParams& d, LensPoint p, ErrorCode* error) noexcept {
    if (d.forwardPresent) {
        LensPoint out;
        lens_detail::withPolyStep(d.forward,
                                  [&](const auto& step) { step.value(p.x, p.y, out.x, out.y); });
        return out;
    }
    const Result<LensPoint> r = invertPolynomialMap(d.inverse, p.x, p.y);
    if (!r.ok()) {
        if (error) *error = r.code;
        return p;
    }
    return r.value;
}

// The polynomial part of an undistortion, point by point.
Result<LensPoint> inversePolynomial(const DistortionParams& d, double x, double y) noexcept {
    // With both maps present, each direction evaluates its own map, so a round trip is only as
    // exact as the two maps agree.
    if (d.inversePresent) {
        LensPoint out;
        lens_detail::withPolyStep(d.inverse,
                                  [&](const auto& step) { step.value(x, y, out.x, out.y); });
        return out;
    }
    return invertPolynomialMap(d.forward, x, y);
}

}  // namespace

bool distortionIsIdentity(const DistortionParams& d) noexcept {
    switch (d.model) {
        case DistortionModel::None:
            return true;
        case DistortionModel::BrownConrady:
        case DistortionModel::BrownConradyExt:
            return false;
        case DistortionModel::Polynomial:
            return !hasAnyMap(d);
        case DistortionModel::BrownConradyPolynomial:
            // k4 to k6 are not tested, since this model's step never reads them.
            return !hasAnyMap(d) && d.k1 == 0 && d.k2 == 0 && d.k3 == 0 && d.p1 == 0 && d.p2 == 0;
        case DistortionModel::BrownConradyExtPolynomial:
            return !hasAnyMap(d) && d.k1 == 0 && d.k2 == 0 && d.k3 == 0 && d.k4 == 0 && d.k5 == 0 &&
                   d.k6 == 0 && d.p1 == 0 && d.p2 == 0;
    }
    // A model value outside the enumeration counts as distorting, though the forward and reverse
    // functions then return the point unchanged.
    return false;
}

LensPoint applyLensDistortion(const DistortionParams& d, double x, double y,
                              ErrorCode* error) noexcept {
    // Set up front because forwardPolynomial writes the code only on failure.
    if (error) *error = ErrorCode::Ok;
    LensPoint p{x, y};
    switch (d.model) {
        case DistortionModel::None:
            return p;
        case DistortionModel::BrownConrady:
            BrownConradyStep::from(d).value(x, y, p.x, p.y);
            return p;
        case DistortionModel::BrownConradyExt:
            BrownConradyExtStep::from(d).value(x, y, p.x, p.y);
            return p;
        case DistortionModel::Polynomial:
            return forwardPolynomial(d, p, error);
        case DistortionModel::BrownConradyPolynomial:
            BrownConradyStep::from(d).value(x, y, p.x, p.y);
            return forwardPolynomial(d, p, error);
        case DistortionModel::BrownConradyExtPolynomial:
            BrownConradyExtStep::from(d).value(x, y, p.x, p.y);
            return forwardPolynomial(d, p, error);
    }
    return p;
}

// Lens and flag must change together: distortPixel trusts the stored flag and does not look at the
// lens again.
void setWorkRecordLens(CameraWorkRecord& camera, const DistortionParams& lens) noexcept {
    camera.lens = lens;
    camera.lensIdentity = distortionIsIdentity(lens);
}

LensPoint distortPixel(const CameraWorkRecord& cam, double px, double py) noexcept {
    if (cam.lensIdentity) return LensPoint{px, py};
    const double fx = cam.focalLength / cam.pixelSizeX;
    const double fy = cam.focalLength / cam.pixelSizeY;
    const double cx = static_cast<double>(cam.width) * 0.5;
    const double cy = static_cast<double>(cam.height) * 0.5;
    // With fx = 5000 and cx = 2000, px = 2500 normalises to 0.1; a distorted 0.11 comes back as
    // pixel 2550.
    const LensPoint d = applyLensDistortion(cam.lens, (px - cx) / fx, (py - cy) / fy);
    return LensPoint{d.x * fx + cx, d.y * fy + cy};
}

Result<LensPoint> invertBrownConrady(const DistortionParams& d, double tx, double ty) noexcept {
    Result<LensPoint> r = newtonSingle(BrownConradyStep::from(d), tx, ty);
    if (!r.ok()) r.value = LensPoint{};
    return r;
}

Result<LensPoint> invertBrownConradyExt(const DistortionParams& d, double tx, double ty) noexcept {
    Result<LensPoint> r = newtonSingle(BrownConradyExtStep::from(d), tx, ty);
    if (!r.ok()) r.value = LensPoint{};
    return r;
}

// A map whose order is outside 1..3 has no terms, so a finite target meets the residual test at
// once and is returned unchanged.
Result<LensPoint> invertPolynomialMap(const PolyMap& map, double tx, double ty) noexcept {
    Result<LensPoint> r = lens_detail::withPolyStep(
        map, [&](const auto& step) { return newtonSingle(step, tx, ty); });
    if (!r.ok()) r.value = LensPoint{};
    return r;
}

Result<LensPoint> undistortPoint(const DistortionParams& d, double x, double y) noexcept {
    switch (d.model) {
        case DistortionModel::None:
            return LensPoint{x, y};
        case DistortionModel::BrownConrady:
            return invertBrownConrady(d, x, y);
        case DistortionModel::BrownConradyExt:
            return invertBrownConradyExt(d, x, y);
        case DistortionModel::Polynomial:
            return inversePolynomial(d, x, y);
        case DistortionModel::BrownConradyPolynomial: {
            const Result<LensPoint> q = inversePolynomial(d, x, y);
            // The first stage's error code is passed on as it is, and its point is already (0, 0).
            if (!q.ok()) return q;
            return invertBrownConrady(d, q.value.x, q.value.y);
        }
        case DistortionModel::BrownConradyExtPolynomial: {
            const Result<LensPoint> q = inversePolynomial(d, x, y);
            if (!q.ok()) return q;
            return invertBrownConradyExt(d, q.value.x, q.value.y);
        }
    }
    return LensPoint{x, y};
}

}  // namespace pexal
