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

// Value D(p) of a step and its Jacobian dD/dp, for one point (T = double)
// or for eight lanes at once (T = lanes::Oct8). Every expression is written
// once for both: an Oct8 operation is the double operation in every lane,
// so a lane computes exactly the bits of the single point.
template <class T>
struct StepEvalOf {
    T dx, dy;
    T j00, j01, j10, j11;
};
using StepEval = StepEvalOf<double>;

// The tangential coefficients and the products of them the step uses. The
// products are rounded once here, exactly as each evaluation would round
// them (2 p1 x y is (2 p1) x y), so that an evaluation does not form them
// again.
struct Tangential {
    double p1, p2, twoP1, twoP2, sixP1, sixP2;

    static Tangential of(double p1, double p2) noexcept {
        return {p1, p2, 2.0 * p1, 2.0 * p2, 6.0 * p1, 6.0 * p2};
    }
};

// Radial-tangential step with radial factor F and F' = dF/d(r2): the value,
// and the Jacobian alone (the Newton solvers need it only for the points
// their residual test keeps).
template <class T>
[[gnu::always_inline]] inline void radialTangentialValue(const T& x, const T& y, const T& r2,
                                                         const T& f, const Tangential& t, T& outX,
                                                         T& outY) noexcept {
    outX = x * f + t.twoP1 * x * y + t.p2 * (r2 + 2.0 * x * x);
    outY = y * f + t.p1 * (r2 + 2.0 * y * y) + t.twoP2 * x * y;
}

template <class T>
[[gnu::always_inline]] inline void radialTangentialJacobian(const T& x, const T& y, const T& f,
                                                            const T& fp, const Tangential& t,
                                                            StepEvalOf<T>& e) noexcept {
    e.j00 = f + 2.0 * x * x * fp + t.twoP1 * y + t.sixP2 * x;
    e.j01 = 2.0 * x * y * fp + t.twoP1 * x + t.twoP2 * y;
    e.j10 = e.j01;
    e.j11 = f + 2.0 * y * y * fp + t.sixP1 * y + t.twoP2 * x;
}

// Every step has three operations: at (what the value and the Jacobian
// share at a point), valueAt and jacobianAt (j00..j11 only); StepForms adds
// value and eval (value and Jacobian together) built from them.
template <class Step>
struct StepForms {
    template <class T>
    [[gnu::always_inline]] void value(const T& x, const T& y, T& outX, T& outY) const noexcept {
        const Step& s = static_cast<const Step&>(*this);
        s.valueAt(s.at(x, y), outX, outY);
    }
    template <class T>
    [[gnu::always_inline]] void eval(const T& x, const T& y, StepEvalOf<T>& e) const noexcept {
        const Step& s = static_cast<const Step&>(*this);
        const auto p = s.at(x, y);
        s.valueAt(p, e.dx, e.dy);
        s.jacobianAt(p, e);
    }
};

// Models 1 and 4: F = 1 + k1 r2 + k2 r4 + k3 r6, summed from k1 r2 + 1.
struct BrownConradyStep : StepForms<BrownConradyStep> {
    double k1, k2, k3;
    double twoK2, threeK3;  // 2 k2 and 3 k3, rounded as F' rounds them
    Tangential t;

    template <class T>
    struct Point {
        T x, y, r2, r4, f;
    };

    static BrownConradyStep from(const DistortionParams& d) noexcept {
        return {{}, d.k1, d.k2, d.k3, 2.0 * d.k2, 3.0 * d.k3, Tangential::of(d.p1, d.p2)};
    }
    template <class T>
    [[gnu::always_inline]] T factor(const T& r2, const T& r4, const T& r6) const noexcept {
        return k1 * r2 + 1.0 + k2 * r4 + k3 * r6;
    }
    template <class T>
    [[gnu::always_inline]] Point<T> at(const T& x, const T& y) const noexcept {
        const T r2 = x * x + y * y;
        const T r4 = r2 * r2;
        const T r6 = r2 * r4;
        return {x, y, r2, r4, factor(r2, r4, r6)};
    }
    template <class T>
    [[gnu::always_inline]] void valueAt(const Point<T>& p, T& outX, T& outY) const noexcept {
        radialTangentialValue<T>(p.x, p.y, p.r2, p.f, t, outX, outY);
    }
    template <class T>
    [[gnu::always_inline]] void jacobianAt(const Point<T>& p, StepEvalOf<T>& e) const noexcept {
        const T fp = k1 + twoK2 * p.r2 + threeK3 * p.r4;
        radialTangentialJacobian<T>(p.x, p.y, p.f, fp, t, e);
    }
};

// Models 2 and 5: F = N / M, both summed from the r2 term plus 1.
struct BrownConradyExtStep : StepForms<BrownConradyExtStep> {
    double k1, k2, k3, k4, k5, k6;
    double twoK2, threeK3, twoK5, threeK6;  // rounded as N' and M' round them
    Tangential t;

    template <class T>
    struct Point {
        T x, y, r2, r4, n, m, f;
    };

    static BrownConradyExtStep from(const DistortionParams& d) noexcept {
        return {{},   d.k1,       d.k2,       d.k3,       d.k4,       d.k5,
                d.k6, 2.0 * d.k2, 3.0 * d.k3, 2.0 * d.k5, 3.0 * d.k6, Tangential::of(d.p1, d.p2)};
    }
    template <class T>
    [[gnu::always_inline]] Point<T> at(const T& x, const T& y) const noexcept {
        const T r2 = x * x + y * y;
        const T r4 = r2 * r2;
        const T r6 = r2 * r4;
        const T n = k1 * r2 + 1.0 + k2 * r4 + k3 * r6;
        const T m = k4 * r2 + 1.0 + k5 * r4 + k6 * r6;
        return {x, y, r2, r4, n, m, n / m};
    }
    template <class T>
    [[gnu::always_inline]] void valueAt(const Point<T>& p, T& outX, T& outY) const noexcept {
        radialTangentialValue<T>(p.x, p.y, p.r2, p.f, t, outX, outY);
    }
    template <class T>
    [[gnu::always_inline]] void jacobianAt(const Point<T>& p, StepEvalOf<T>& e) const noexcept {
        const T np = k1 + twoK2 * p.r2 + threeK3 * p.r4;
        const T mp = k4 + twoK5 * p.r2 + threeK6 * p.r4;
        const T fp = (np * p.m - p.n * mp) / (p.m * p.m);
        radialTangentialJacobian<T>(p.x, p.y, p.f, fp, t, e);
    }
};

// Polynomial map step D(p) = p + map(p) with T terms (3, 6 or 10). T is a
// template argument so that the eight-lane loops unroll completely.
template <int T>
struct PolyStep : StepForms<PolyStep<T>> {
    const PolyMap* map;

    template <class V>
    struct Point {
        V x, y;
        V px[4], py[4];  // x^0..x^3, y^0..y^3
    };

    template <class V>
    [[gnu::always_inline]] static void powers(const V& x, V (&p)[4]) noexcept {
        p[0] = V(1.0);
        p[1] = p[0] * x;
        p[2] = p[1] * x;
        p[3] = p[2] * x;
    }
    // Runs f(std::integral_constant<int, i>) for i = 0..T-1 in order, unrolled,
    // so that the exponents are compile-time constants and the lane loops
    // that call the step have no branches.
    template <class F>
    [[gnu::always_inline]] static void forEachTerm(F&& f) noexcept {
        [&]<int... I>(std::integer_sequence<int, I...>) {
            (f(std::integral_constant<int, I>{}), ...);
        }
        (std::make_integer_sequence<int, T>{});
    }
    template <class V>
    [[gnu::always_inline]] Point<V> at(const V& x, const V& y) const noexcept {
        Point<V> p;
        p.x = x;
        p.y = y;
        powers(x, p.px);
        powers(y, p.py);
        return p;
    }
    template <class V>
    [[gnu::always_inline]] void valueAt(const Point<V>& p, V& outX, V& outY) const noexcept {
        V cu(0.0), cv(0.0);
        forEachTerm([&](auto i) {
            const V term = p.px[kTermPowX[i]] * p.py[kTermPowY[i]];
            cu = cu + map->u[i] * term;
            cv = cv + map->v[i] * term;
        });
        outX = p.x + cu;
        outY = p.y + cv;
    }
    template <class V>
    [[gnu::always_inline]] void jacobianAt(const Point<V>& p, StepEvalOf<V>& e) const noexcept {
        V sux(0.0), svx(0.0), suy(0.0), svy(0.0);
        forEachTerm([&](auto i) {
            constexpr int a = kTermPowX[i];
            constexpr int b = kTermPowY[i];
            if constexpr (a > 0) {
                sux = sux + map->u[i] * double{a} * p.px[a - 1] * p.py[b];
                svx = svx + map->v[i] * double{a} * p.px[a - 1] * p.py[b];
            }
            if constexpr (b > 0) {
                suy = suy + map->u[i] * double{b} * p.px[a] * p.py[b - 1];
                svy = svy + map->v[i] * double{b} * p.px[a] * p.py[b - 1];
            }
        });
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
            return fn(PolyStep<3>{{}, &map});
        case 6:
            return fn(PolyStep<6>{{}, &map});
        case 10:
            return fn(PolyStep<10>{{}, &map});
        default:
            return fn(PolyStep<0>{{}, &map});
    }
}

}  // namespace pexal::lens_detail
