#include "camera/undistort8.h"

#include <cmath>

#include "camera/lens.h"
#include "camera/lens_steps.h"

namespace pexal {

using lens_detail::BrownConradyExtStep;
using lens_detail::BrownConradyStep;
using lens_detail::StepEval;

namespace {

// Every iteration evaluates all eight lanes with the same per-point
// arithmetic as the single-point solvers; the active set only decides which
// lanes take the update and count in the tests.
template <class Step>
ErrorCode newtonOctet(const Step& step, const PointOctet& targets, std::uint8_t mask,
                      PointOctet& out) noexcept {
    alignas(64) double tx[8], ty[8], x[8], y[8];
    for (int l = 0; l < 8; ++l) {
        tx[l] = targets.x[l];
        ty[l] = targets.y[l];
        x[l] = tx[l];
        y[l] = ty[l];
    }
    unsigned active = mask;
    for (int it = 0; it < lens_detail::kMaxNewtonUpdates && active != 0; ++it) {
        alignas(64) double rx[8], ry[8], det[8], dx[8], dy[8];
        for (int l = 0; l < 8; ++l) {
            StepEval e;
            step.eval(x[l], y[l], e);
            rx[l] = e.dx - tx[l];
            ry[l] = e.dy - ty[l];
            det[l] = e.j00 * e.j11 - e.j01 * e.j10;
            dx[l] = (e.j01 * ry[l] - e.j11 * rx[l]) / det[l];
            dy[l] = (e.j10 * rx[l] - e.j00 * ry[l]) / det[l];
        }
        unsigned residualPass = 0;
        unsigned singular = 0;
        for (int l = 0; l < 8; ++l) {
            const bool pass = std::fabs(rx[l]) < lens_detail::kConvergenceTol &&
                              std::fabs(ry[l]) < lens_detail::kConvergenceTol;
            residualPass |= static_cast<unsigned>(pass) << l;
            singular |= static_cast<unsigned>(std::fabs(det[l]) < lens_detail::kSingularDet) << l;
        }
        active &= ~residualPass;
        if (active == 0) break;
        if ((singular & active) != 0) return ErrorCode::SingularJac;
        unsigned stepPass = 0;
        for (int l = 0; l < 8; ++l) {
            const bool on = ((active >> l) & 1u) != 0;
            x[l] = on ? x[l] + dx[l] : x[l];
            y[l] = on ? y[l] + dy[l] : y[l];
            const bool pass = std::fabs(dx[l]) < lens_detail::kConvergenceTol &&
                              std::fabs(dy[l]) < lens_detail::kConvergenceTol;
            stepPass |= static_cast<unsigned>(pass) << l;
        }
        active &= ~stepPass;
    }
    if (active != 0) return ErrorCode::DistortionInvFailed;
    for (int l = 0; l < 8; ++l) {
        out.x[l] = x[l];
        out.y[l] = y[l];
    }
    return ErrorCode::Ok;
}

}  // namespace

ErrorCode invertBrownConrady8(const DistortionParams& lens, const PointOctet& targets,
                              std::uint8_t mask, PointOctet& out) noexcept {
    return newtonOctet(BrownConradyStep::from(lens), targets, mask, out);
}

ErrorCode invertBrownConradyExt8(const DistortionParams& lens, const PointOctet& targets,
                                 std::uint8_t mask, PointOctet& out) noexcept {
    return newtonOctet(BrownConradyExtStep::from(lens), targets, mask, out);
}

ErrorCode undistortPolynomial8(const DistortionParams& lens, const PointOctet& targets,
                               std::uint8_t mask, PointOctet& out) noexcept {
    if (lens.inversePresent) {
        lens_detail::withPolyStep(lens.inverse, [&](const auto& step) {
            for (int l = 0; l < 8; ++l) {
                double px, py;
                step.value(targets.x[l], targets.y[l], px, py);
                out.x[l] = px;
                out.y[l] = py;
            }
        });
        return ErrorCode::Ok;
    }
    if (lens.forwardPresent) {
        return lens_detail::withPolyStep(
            lens.forward, [&](const auto& step) { return newtonOctet(step, targets, mask, out); });
    }
    return ErrorCode::MissingPolynomialMap;
}

LensInverter::LensInverter(const CameraWorkRecord& cam) noexcept
    : lens_(&cam.lens),
      fx_(cam.focalLength / cam.pixelSizeX),
      fy_(cam.focalLength / cam.pixelSizeY),
      cx_(0.5 * static_cast<double>(cam.width)),
      cy_(0.5 * static_cast<double>(cam.height)),
      identity_(cam.lensIdentity) {}

ErrorCode LensInverter::run(const PointOctet& in, std::uint8_t mask,
                            PointOctet& out) const noexcept {
    if (identity_) {
        out = in;
        return ErrorCode::Ok;
    }
    PointOctet n;
    for (int l = 0; l < 8; ++l) {
        n.x[l] = (in.x[l] - cx_) / fx_;
        n.y[l] = (in.y[l] - cy_) / fy_;
    }
    const DistortionParams& lens = *lens_;
    ErrorCode err = ErrorCode::Ok;
    switch (lens.model) {
        case DistortionModel::BrownConrady:
            err = invertBrownConrady8(lens, n, mask, n);
            break;
        case DistortionModel::BrownConradyExt:
            err = invertBrownConradyExt8(lens, n, mask, n);
            break;
        case DistortionModel::Polynomial:
            err = undistortPolynomial8(lens, n, mask, n);
            break;
        case DistortionModel::BrownConradyPolynomial:
            err = undistortPolynomial8(lens, n, mask, n);
            if (err == ErrorCode::Ok) err = invertBrownConrady8(lens, n, mask, n);
            break;
        case DistortionModel::BrownConradyExtPolynomial:
            err = undistortPolynomial8(lens, n, mask, n);
            if (err == ErrorCode::Ok) err = invertBrownConradyExt8(lens, n, mask, n);
            break;
        default:
            err = ErrorCode::InvalidDistortionModel;
            break;
    }
    if (err != ErrorCode::Ok) return err;
    // Lanes with a clear mask bit are not the caller's business; they come
    // back as they went in.
    PointOctet result;
    for (int l = 0; l < 8; ++l) {
        const bool on = ((mask >> l) & 1u) != 0;
        result.x[l] = on ? n.x[l] * fx_ + cx_ : in.x[l];
        result.y[l] = on ? n.y[l] * fy_ + cy_ : in.y[l];
    }
    out = result;
    return ErrorCode::Ok;
}

ErrorCode undistortPoints8(const CameraWorkRecord& camera, const PointOctet& in, std::uint8_t mask,
                           PointOctet& out) noexcept {
    return LensInverter(camera).run(in, mask, out);
}

}  // namespace pexal
