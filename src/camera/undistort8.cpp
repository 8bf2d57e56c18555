#include "camera/undistort8.h"

#include <cmath>

#include "camera/lens.h"
#include "camera/lens_steps.h"
#include "core/lanes.h"

namespace pexal {

using lens_detail::BrownConradyExtStep;
using lens_detail::BrownConradyStep;

namespace {

using lanes::L4;

// |a| < tol and |b| < tol per lane; a NaN lane never passes.
[[gnu::always_inline]] inline unsigned bothBelow(const L4& a, const L4& b, double tol) noexcept {
    return lanes::bits(lanes::lessThan(lanes::absLanes(a), L4(tol)) &
                       lanes::lessThan(lanes::absLanes(b), L4(tol)));
}

// The octets of one batch as chains of four lanes: chain 2i is lanes 0..3 of
// octet i, chain 2i + 1 lanes 4..7.
constexpr std::uint32_t kMaxChains = 2 * kInvertBatch;

enum class ChainState : std::uint8_t { Running, Converged, Singular };

// Newton on the chains of n octets, with the same per-point arithmetic as
// the single-point solvers (one IEEE operation per lane and operator); the
// active set only decides which lanes take the update and count in the
// tests. A lane's steps depend on its own target alone, so chains run
// apart: each leaves when its own lanes are done, and the chains of a batch
// take their steps side by side, so that the long dependent chain of one
// Newton step (evaluation, division, update) overlaps with the others'.
//
// An octet's result is what one loop over its eight lanes would give: that
// loop stops at the first singular Jacobian of an active lane, which one of
// its chains meets whenever it does, and otherwise runs out of updates when
// a lane of either chain is still active. On success `out` gets the points;
// a failing octet's `out` is left alone. `out` may alias `targets`.
template <class Step>
void newtonOctets(const Step& lensStep, const PointOctet* targets, const std::uint8_t* masks,
                  std::uint32_t n, PointOctet* out, ErrorCode* codes) noexcept {
    // A copy the stores of the loop cannot alias: its coefficients stay in
    // registers.
    const Step step = lensStep;
    const std::uint32_t chains = 2 * n;
    L4 tx[kMaxChains], ty[kMaxChains], x[kMaxChains], y[kMaxChains];
    unsigned active[kMaxChains];
    ChainState state[kMaxChains];
    std::uint32_t running = 0;
    for (std::uint32_t c = 0; c < chains; ++c) {
        const std::uint32_t o = c / 2, h = 4 * (c % 2);
        tx[c] = x[c] = L4::load(targets[o].x + h);
        ty[c] = y[c] = L4::load(targets[o].y + h);
        active[c] = (masks[o] >> h) & 0xFu;
        state[c] = active[c] != 0 ? ChainState::Running : ChainState::Converged;
        running += active[c] != 0 ? 1u : 0u;
    }
    for (int it = 0; it < lens_detail::kMaxNewtonUpdates && running != 0; ++it) {
        for (std::uint32_t c = 0; c < chains; ++c) {
            if (state[c] != ChainState::Running) continue;
            // The Jacobian is formed only when a lane is still active after
            // the residual test: the last evaluation of a converging point
            // needs the value alone.
            const auto p = step.at(x[c], y[c]);
            L4 vx, vy;
            step.valueAt(p, vx, vy);
            const L4 rx = vx - tx[c];
            const L4 ry = vy - ty[c];
            unsigned on = active[c] & ~bothBelow(rx, ry, lens_detail::kConvergenceTol);
            if (on == 0) {
                active[c] = 0;
                state[c] = ChainState::Converged;
                --running;
                continue;
            }
            lens_detail::StepEvalOf<L4> e;
            step.jacobianAt(p, e);
            const L4 det = e.j00 * e.j11 - e.j01 * e.j10;
            const unsigned singular =
                lanes::bits(lanes::lessThan(lanes::absLanes(det), L4(lens_detail::kSingularDet)));
            if ((singular & on) != 0) {
                active[c] = on;
                state[c] = ChainState::Singular;
                --running;
                continue;
            }
            const L4 dx = (e.j01 * ry - e.j11 * rx) / det;
            const L4 dy = (e.j10 * rx - e.j00 * ry) / det;
            const lanes::K4 update = lanes::laneMask4(on);
            x[c] = lanes::select(update, x[c] + dx, x[c]);
            y[c] = lanes::select(update, y[c] + dy, y[c]);
            on &= ~bothBelow(dx, dy, lens_detail::kConvergenceTol);
            active[c] = on;
            if (on == 0) {
                state[c] = ChainState::Converged;
                --running;
            }
        }
    }
    for (std::uint32_t o = 0; o < n; ++o) {
        const ChainState a = state[2 * o], b = state[2 * o + 1];
        if (a == ChainState::Singular || b == ChainState::Singular) {
            codes[o] = ErrorCode::SingularJac;
        } else if (a != ChainState::Converged || b != ChainState::Converged) {
            codes[o] = ErrorCode::DistortionInvFailed;
        } else {
            codes[o] = ErrorCode::Ok;
            for (std::uint32_t h = 0; h < 2; ++h) {
                x[2 * o + h].store(out[o].x + 4 * h);
                y[2 * o + h].store(out[o].y + 4 * h);
            }
        }
    }
}

// The octets of a batch that are still to be solved, gathered so that the
// solvers see them side by side.
struct Pending {
    PointOctet points[kInvertBatch];
    std::uint8_t masks[kInvertBatch];
    std::uint32_t index[kInvertBatch];  // the octet in the batch
    std::uint32_t count = 0;
};

// Runs `solve` (targets, masks, n, out, codes) over the octets of the batch
// whose code is still Ok, in place.
template <class Solve>
void solvePending(PointOctet* points, const std::uint8_t* masks, std::uint32_t n, ErrorCode* codes,
                  Solve&& solve) noexcept {
    Pending p;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (codes[i] != ErrorCode::Ok) continue;
        p.points[p.count] = points[i];
        p.masks[p.count] = masks[i];
        p.index[p.count++] = i;
    }
    if (p.count == 0) return;
    ErrorCode got[kInvertBatch];
    solve(p.points, p.masks, p.count, p.points, got);
    for (std::uint32_t k = 0; k < p.count; ++k) {
        codes[p.index[k]] = got[k];
        if (got[k] == ErrorCode::Ok) points[p.index[k]] = p.points[k];
    }
}

void invertBrownConradyOctets(const DistortionParams& lens, const PointOctet* targets,
                              const std::uint8_t* masks, std::uint32_t n, PointOctet* out,
                              ErrorCode* codes) noexcept {
    newtonOctets(BrownConradyStep::from(lens), targets, masks, n, out, codes);
}

void invertBrownConradyExtOctets(const DistortionParams& lens, const PointOctet* targets,
                                 const std::uint8_t* masks, std::uint32_t n, PointOctet* out,
                                 ErrorCode* codes) noexcept {
    newtonOctets(BrownConradyExtStep::from(lens), targets, masks, n, out, codes);
}

void undistortPolynomialOctets(const DistortionParams& lens, const PointOctet* targets,
                               const std::uint8_t* masks, std::uint32_t n, PointOctet* out,
                               ErrorCode* codes) noexcept {
    if (lens.inversePresent) {
        lens_detail::withPolyStep(lens.inverse, [&](const auto& step) {
            for (std::uint32_t o = 0; o < n; ++o) {
                L4 px[2], py[2];
                for (std::uint32_t h = 0; h < 2; ++h)
                    step.value(L4::load(targets[o].x + 4 * h), L4::load(targets[o].y + 4 * h),
                               px[h], py[h]);
                for (std::uint32_t h = 0; h < 2; ++h) {
                    px[h].store(out[o].x + 4 * h);
                    py[h].store(out[o].y + 4 * h);
                }
                codes[o] = ErrorCode::Ok;
            }
        });
        return;
    }
    if (lens.forwardPresent) {
        lens_detail::withPolyStep(lens.forward, [&](const auto& step) {
            newtonOctets(step, targets, masks, n, out, codes);
        });
        return;
    }
    for (std::uint32_t o = 0; o < n; ++o) codes[o] = ErrorCode::MissingPolynomialMap;
}

}  // namespace

ErrorCode invertBrownConrady8(const DistortionParams& lens, const PointOctet& targets,
                              std::uint8_t mask, PointOctet& out) noexcept {
    ErrorCode code;
    invertBrownConradyOctets(lens, &targets, &mask, 1, &out, &code);
    return code;
}

ErrorCode invertBrownConradyExt8(const DistortionParams& lens, const PointOctet& targets,
                                 std::uint8_t mask, PointOctet& out) noexcept {
    ErrorCode code;
    invertBrownConradyExtOctets(lens, &targets, &mask, 1, &out, &code);
    return code;
}

ErrorCode undistortPolynomial8(const DistortionParams& lens, const PointOctet& targets,
                               std::uint8_t mask, PointOctet& out) noexcept {
    ErrorCode code;
    undistortPolynomialOctets(lens, &targets, &mask, 1, &out, &code);
    return code;
}

LensInverter::LensInverter(const CameraWorkRecord& cam) noexcept
    : lens_(&cam.lens),
      fx_(cam.focalLength / cam.pixelSizeX),
      fy_(cam.focalLength / cam.pixelSizeY),
      cx_(0.5 * static_cast<double>(cam.width)),
      cy_(0.5 * static_cast<double>(cam.height)),
      identity_(cam.lensIdentity) {}

void LensInverter::runBatch(const PointOctet* in, const std::uint8_t* masks, std::uint32_t n,
                            PointOctet* out, ErrorCode* codes) const noexcept {
    n = n < kInvertBatch ? n : kInvertBatch;
    if (identity_) {
        for (std::uint32_t o = 0; o < n; ++o) {
            out[o] = in[o];
            codes[o] = ErrorCode::Ok;
        }
        return;
    }
    PointOctet norm[kInvertBatch];
    for (std::uint32_t o = 0; o < n; ++o) {
        for (std::uint32_t h = 0; h < 8; h += 4) {
            ((L4::load(in[o].x + h) - cx_) / fx_).store(norm[o].x + h);
            ((L4::load(in[o].y + h) - cy_) / fy_).store(norm[o].y + h);
        }
        codes[o] = ErrorCode::Ok;
    }
    const DistortionParams& lens = *lens_;
    switch (lens.model) {
        case DistortionModel::BrownConrady:
            solvePending(norm, masks, n, codes,
                         [&](auto... a) { invertBrownConradyOctets(lens, a...); });
            break;
        case DistortionModel::BrownConradyExt:
            solvePending(norm, masks, n, codes,
                         [&](auto... a) { invertBrownConradyExtOctets(lens, a...); });
            break;
        case DistortionModel::Polynomial:
            solvePending(norm, masks, n, codes,
                         [&](auto... a) { undistortPolynomialOctets(lens, a...); });
            break;
        case DistortionModel::BrownConradyPolynomial:
            solvePending(norm, masks, n, codes,
                         [&](auto... a) { undistortPolynomialOctets(lens, a...); });
            solvePending(norm, masks, n, codes,
                         [&](auto... a) { invertBrownConradyOctets(lens, a...); });
            break;
        case DistortionModel::BrownConradyExtPolynomial:
            solvePending(norm, masks, n, codes,
                         [&](auto... a) { undistortPolynomialOctets(lens, a...); });
            solvePending(norm, masks, n, codes,
                         [&](auto... a) { invertBrownConradyExtOctets(lens, a...); });
            break;
        default:
            for (std::uint32_t o = 0; o < n; ++o) codes[o] = ErrorCode::InvalidDistortionModel;
            break;
    }
    // Lanes with a clear mask bit are not the caller's business; they come
    // back as they went in.
    for (std::uint32_t o = 0; o < n; ++o) {
        if (codes[o] != ErrorCode::Ok) continue;
        const lanes::Cmp8 on = lanes::laneMask(masks[o]);
        const lanes::Oct8 inX = lanes::Oct8::load(in[o].x), inY = lanes::Oct8::load(in[o].y);
        lanes::select(on, lanes::Oct8::load(norm[o].x) * fx_ + cx_, inX).store(out[o].x);
        lanes::select(on, lanes::Oct8::load(norm[o].y) * fy_ + cy_, inY).store(out[o].y);
    }
}

ErrorCode LensInverter::run(const PointOctet& in, std::uint8_t mask,
                            PointOctet& out) const noexcept {
    ErrorCode code;
    runBatch(&in, &mask, 1, &out, &code);
    return code;
}

ErrorCode undistortPoints8(const CameraWorkRecord& camera, const PointOctet& in, std::uint8_t mask,
                           PointOctet& out) noexcept {
    return LensInverter(camera).run(in, mask, out);
}

}  // namespace pexal
