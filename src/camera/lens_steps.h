// The lens steps as per-point value-and-Jacobian evaluations, shared by the
// single-point solvers, the eight-lane solvers and the forward distortion so
// that all of them compute bit-identical values for the same point. Internal
// to the camera folder.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "core/camera_model.h"

namespace pexal::lens_detail {

// Newton limits shared by every lens inversion.
inline constexpr int kMaxNewtonUpdates = 15;
inline constexpr double kConvergenceTol = 1e-10;
inline constexpr double kSingularDet = 1e-12;

// Monomial exponents of the polynomial map terms 1, x, y, x^2, xy, y^2,
// x^3, x^2y, xy^2, y^3.
inline constexpr int kTermPowX[10] = {0, 1, 0, 2, 1, 0, 3, 2, 1, 0};
inline constexpr int kTermPowY[10] = {0, 0, 1, 0, 1, 2, 0, 1, 2, 3};

// Terms of a map of the given order; an order outside 1..3 has none.
constexpr int polyTermCount(std::uint8_t order) noexcept {
    return order == 1 ? 3 : order == 2 ? 6 : order == 3 ? 10 : 0;
}

// Value D(p) of a step and its Jacobian dD/dp.
struct StepEval {
    double dx, dy;
    double j00, j01, j10, j11;
};

// Radial-tangential step with radial factor F and F' = dF/d(r2).
inline void radialTangential(double x, double y, double r2, double f, double fp, double p1,
                             double p2, StepEval& e) noexcept {
    e.dx = x * f + 2.0 * p1 * x * y + p2 * (r2 + 2.0 * x * x);
    e.dy = y * f + p1 * (r2 + 2.0 * y * y) + 2.0 * p2 * x * y;
    e.j00 = f + 2.0 * x * x * fp + 2.0 * p1 * y + 6.0 * p2 * x;
    e.j01 = 2.0 * x * y * fp + 2.0 * p1 * x + 2.0 * p2 * y;
    e.j10 = e.j01;
    e.j11 = f + 2.0 * y * y * fp + 6.0 * p1 * y + 2.0 * p2 * x;
}

inline void radialTangentialValue(double x, double y, double r2, double f, double p1, double p2,
                                  double& outX, double& outY) noexcept {
    outX = x * f + 2.0 * p1 * x * y + p2 * (r2 + 2.0 * x * x);
    outY = y * f + p1 * (r2 + 2.0 * y * y) + 2.0 * p2 * x * y;
}

// Models 1 and 4: F = 1 + k1 r2 + k2 r4 + k3 r6, summed from k1 r2 + 1.
struct BrownConradyStep {
    double k1, k2, k3, p1, p2;

    static BrownConradyStep from(const DistortionParams& d) noexcept {
        return {d.k1, d.k2, d.k3, d.p1, d.p2};
    }
    double factor(double r2, double r4, double r6) const noexcept {
        return k1 * r2 + 1.0 + k2 * r4 + k3 * r6;
    }
    void value(double x, double y, double& outX, double& outY) const noexcept {
        const double r2 = x * x + y * y;
        const double r4 = r2 * r2;
        const double r6 = r2 * r4;
        radialTangentialValue(x, y, r2, factor(r2, r4, r6), p1, p2, outX, outY);
    }
    void eval(double x, double y, StepEval& e) const noexcept {
        const double r2 = x * x + y * y;
        const double r4 = r2 * r2;
        const double r6 = r2 * r4;
        const double fp = k1 + 2.0 * k2 * r2 + 3.0 * k3 * r4;
        radialTangential(x, y, r2, factor(r2, r4, r6), fp, p1, p2, e);
    }
};

// Models 2 and 5: F = N / M, both summed from the r2 term plus 1.
struct BrownConradyExtStep {
    double k1, k2, k3, k4, k5, k6, p1, p2;

    static BrownConradyExtStep from(const DistortionParams& d) noexcept {
        return {d.k1, d.k2, d.k3, d.k4, d.k5, d.k6, d.p1, d.p2};
    }
    void value(double x, double y, double& outX, double& outY) const noexcept {
        const double r2 = x * x + y * y;
        const double r4 = r2 * r2;
        const double r6 = r2 * r4;
        const double n = k1 * r2 + 1.0 + k2 * r4 + k3 * r6;
        const double m = k4 * r2 + 1.0 + k5 * r4 + k6 * r6;
        radialTangentialValue(x, y, r2, n / m, p1, p2, outX, outY);
    }
    void eval(double x, double y, StepEval& e) const noexcept {
        const double r2 = x * x + y * y;
        const double r4 = r2 * r2;
        const double r6 = r2 * r4;
        const double n = k1 * r2 + 1.0 + k2 * r4 + k3 * r6;
        const double m = k4 * r2 + 1.0 + k5 * r4 + k6 * r6;
        const double np = k1 + 2.0 * k2 * r2 + 3.0 * k3 * r4;
        const double mp = k4 + 2.0 * k5 * r2 + 3.0 * k6 * r4;
        const double fp = (np * m - n * mp) / (m * m);
        radialTangential(x, y, r2, n / m, fp, p1, p2, e);
    }
};

// Polynomial map step D(p) = p + map(p) with T terms (3, 6 or 10). T is a
// template argument so that the eight-lane loops unroll completely.
template <int T>
struct PolyStep {
    const PolyMap* map;

    static void powers(double x, double (&p)[4]) noexcept {
        p[0] = 1.0;
        p[1] = p[0] * x;
        p[2] = p[1] * x;
        p[3] = p[2] * x;
    }
    // Runs f(std::integral_constant<int, i>) for i = 0..T-1 in order, unrolled,
    // so that the exponents are compile-time constants and the lane loops
    // that call the step have no branches.
    template <class F>
    static void forEachTerm(F&& f) noexcept {
        [&]<int... I>(std::integer_sequence<int, I...>) {
            (f(std::integral_constant<int, I>{}), ...);
        }
        (std::make_integer_sequence<int, T>{});
    }
    void correction(double x, double y, double& cu, double& cv) const noexcept {
        double px[4], py[4];
        powers(x, px);
        powers(y, py);
        cu = 0.0;
        cv = 0.0;
        forEachTerm([&](auto i) {
            const double term = px[kTermPowX[i]] * py[kTermPowY[i]];
            cu = cu + map->u[i] * term;
            cv = cv + map->v[i] * term;
        });
    }
    void value(double x, double y, double& outX, double& outY) const noexcept {
        double cu, cv;
        correction(x, y, cu, cv);
        outX = x + cu;
        outY = y + cv;
    }
    void eval(double x, double y, StepEval& e) const noexcept {
        double px[4], py[4];
        powers(x, px);
        powers(y, py);
        double cu = 0.0, cv = 0.0;
        double sux = 0.0, svx = 0.0, suy = 0.0, svy = 0.0;
        forEachTerm([&](auto i) {
            constexpr int a = kTermPowX[i];
            constexpr int b = kTermPowY[i];
            const double term = px[a] * py[b];
            cu = cu + map->u[i] * term;
            cv = cv + map->v[i] * term;
            if constexpr (a > 0) {
                sux = sux + map->u[i] * double{a} * px[a - 1] * py[b];
                svx = svx + map->v[i] * double{a} * px[a - 1] * py[b];
            }
            if constexpr (b > 0) {
                suy = suy + map->u[i] * double{b} * px[a] * py[b - 1];
                svy = svy + map->v[i] * double{b} * px[a] * py[b - 1];
            }
        });
        e.dx = x + cu;
        e.dy = y + cv;
        e.j00 = 1.0 + sux;
        e.j01 = suy;
        e.j10 = svx;
        e.j11 = 1.0 + svy;
    }
};

// Calls fn(PolyStep<T>{&map}) for the map's term count (a map of an order
// outside 1..3 has no terms and leaves every point where it is).
template <class Fn>
decltype(auto) withPolyStep(const PolyMap& map, Fn&& fn) {
    switch (polyTermCount(map.order)) {
        case 3:
            return fn(PolyStep<3>{&map});
        case 6:
            return fn(PolyStep<6>{&map});
        case 10:
            return fn(PolyStep<10>{&map});
        default:
            return fn(PolyStep<0>{&map});
    }
}

}  // namespace pexal::lens_detail
