// Shape functions, derivatives and parametric domains of the element kinds
// whose projection is inverted by Newton's method (Tri6, Quad8, Quad9 and the
// bilinear Quad4).
//
// Every value is formed as the product of the factors in the order written
// below, left to right; nothing is fused here. The value type T is double for
// one point, or a lane type with element-wise operators (the same operations
// in the same order, lane by lane). The inverse mapping then sums them
// against node terms with fused multiply-add chains (newton.h).
//
// Each kind gives its values node by node: Point holds the factors that
// several nodes share, value<I>, dXi<I> and dEta<I> form node I's shape
// function and derivatives from them. The octet solver evaluates node by
// node, right where its sums take the value; values() and derivatives() fill
// whole arrays from the same functions, so both give the same bits. They
// are constexpr, so that the solver can tell at compile time which values
// and derivatives vanish at a kind's centre seed.
#pragma once

#include <cmath>
#include <utility>

#include "core/enums.h"

namespace pexal {

// Tolerances of the octet solver's domain test on the final point.
inline constexpr double kNewtonDomainUpper = 1.0000001;
inline constexpr double kNewtonTri6Lower = -1e-7;

template <ElementKind K>
struct NewtonShape;

// The array forms, shared by every kind S.
template <class S, int N>
struct NewtonShapeArrays {
    static constexpr int kNodes = N;

    template <class T>
    static constexpr void values(const T& xi, const T& eta, T* n) noexcept {
        const typename S::template Point<T> p(xi, eta);
        [&]<int... I>(std::integer_sequence<int, I...>) {
            ((n[I] = S::template value<I>(p)), ...);
        }
        (std::make_integer_sequence<int, N>{});
    }
    template <class T>
    static constexpr void derivatives(const T& xi, const T& eta, T* dxi, T* deta) noexcept {
        const typename S::template Point<T> p(xi, eta);
        [&]<int... I>(std::integer_sequence<int, I...>) {
            ((dxi[I] = S::template dXi<I>(p), deta[I] = S::template dEta<I>(p)), ...);
        }
        (std::make_integer_sequence<int, N>{});
    }
};

// |xi| and |eta| at most 1.0000001 (the quadrilaterals), and the summed
// excess beyond 1 of the single-point check.
struct SquareDomain {
    static inline bool inDomain(double xi, double eta) noexcept {
        return std::fabs(xi) <= kNewtonDomainUpper && std::fabs(eta) <= kNewtonDomainUpper;
    }
    static inline double domainViolation(double xi, double eta) noexcept {
        const double ex = std::fabs(xi) - 1.0;
        const double ee = std::fabs(eta) - 1.0;
        return (ee > 0.0 ? ee : 0.0) + (ex > 0.0 ? ex : 0.0);
    }
    static constexpr double kCentreXi = 0.0;
    static constexpr double kCentreEta = 0.0;
};

// 6-node triangle: corners 0 (0,0), 1 (1,0), 2 (0,1); mid-edge nodes 3 (0-1),
// 4 (1-2), 5 (2-0). L = (1 - xi) - eta.
template <>
struct NewtonShape<ElementKind::Tri6> : NewtonShapeArrays<NewtonShape<ElementKind::Tri6>, 6> {
    template <class T>
    struct Point {
        T xi, eta, L;
        Point() = default;
        constexpr Point(const T& x, const T& e) noexcept : xi(x), eta(e), L((1.0 - x) - e) {}
    };
    template <int I, class T>
    static constexpr T value(const Point<T>& p) noexcept {
        if constexpr (I == 0) return ((2.0 * p.L) - 1.0) * p.L;
        if constexpr (I == 1) return ((2.0 * p.xi) - 1.0) * p.xi;
        if constexpr (I == 2) return ((2.0 * p.eta) - 1.0) * p.eta;
        if constexpr (I == 3) return (4.0 * p.L) * p.xi;
        if constexpr (I == 4) return (4.0 * p.xi) * p.eta;
        if constexpr (I == 5) return (4.0 * p.eta) * p.L;
    }
    // The derivatives that are identically zero stay as 0.0, so the sums
    // still take a term of every node (a non-finite node term then turns the
    // Jacobian entry into NaN).
    template <int I, class T>
    static constexpr T dXi(const Point<T>& p) noexcept {
        if constexpr (I == 0) return -((4.0 * p.L) - 1.0);
        if constexpr (I == 1) return (4.0 * p.xi) - 1.0;
        if constexpr (I == 2) return T(0.0);
        if constexpr (I == 3) return 4.0 * (p.L - p.xi);
        if constexpr (I == 4) return 4.0 * p.eta;
        if constexpr (I == 5) return -4.0 * p.eta;
    }
    template <int I, class T>
    static constexpr T dEta(const Point<T>& p) noexcept {
        if constexpr (I == 0) return -((4.0 * p.L) - 1.0);
        if constexpr (I == 1) return T(0.0);
        if constexpr (I == 2) return (4.0 * p.eta) - 1.0;
        if constexpr (I == 3) return -4.0 * p.xi;
        if constexpr (I == 4) return 4.0 * p.xi;
        if constexpr (I == 5) return 4.0 * (p.L - p.eta);
    }

    static inline bool inDomain(double xi, double eta) noexcept {
        return xi >= kNewtonTri6Lower && eta >= kNewtonTri6Lower && xi + eta <= kNewtonDomainUpper;
    }
    // How far a finite point lies outside the reference triangle (0 inside).
    static inline double domainViolation(double xi, double eta) noexcept {
        const double over = (xi + eta) - 1.0;
        const double negEta = -eta;
        const double negXi = -xi;
        return (over > 0.0 ? over : 0.0) +
               ((negEta > 0.0 ? negEta : 0.0) + (negXi > 0.0 ? negXi : 0.0));
    }
    static constexpr double kCentreXi = 1.0 / 3.0;
    static constexpr double kCentreEta = 1.0 / 3.0;
};

// 8-node serendipity quadrilateral: corners 0 (-1,-1), 1 (1,-1), 2 (1,1),
// 3 (-1,1); mid-edge nodes 4 (0,-1), 5 (1,0), 6 (0,1), 7 (-1,0).
// xm = 1 - xi, xp = 1 + xi, em = 1 - eta, ep = 1 + eta, xx = 1 - xi^2,
// ee = 1 - eta^2.
template <>
struct NewtonShape<ElementKind::Quad8> : NewtonShapeArrays<NewtonShape<ElementKind::Quad8>, 8>,
                                         SquareDomain {
    template <class T>
    struct Point {
        T xi, eta, xm, xp, em, ep, xx, ee;
        Point() = default;
        constexpr Point(const T& x, const T& e) noexcept
            : xi(x),
              eta(e),
              xm(1.0 - x),
              xp(1.0 + x),
              em(1.0 - e),
              ep(1.0 + e),
              xx(1.0 - x * x),
              ee(1.0 - e * e) {}
    };
    template <int I, class T>
    static constexpr T value(const Point<T>& p) noexcept {
        if constexpr (I == 0) return ((-0.25 * p.xm) * p.em) * (p.xp + p.eta);
        if constexpr (I == 1) return ((-0.25 * p.xp) * p.em) * (p.xm + p.eta);
        if constexpr (I == 2) return ((-0.25 * p.xp) * p.ep) * (p.xm - p.eta);
        if constexpr (I == 3) return ((-0.25 * p.xm) * p.ep) * (p.xp - p.eta);
        if constexpr (I == 4) return (0.5 * p.xx) * p.em;
        if constexpr (I == 5) return (0.5 * p.xp) * p.ee;
        if constexpr (I == 6) return (0.5 * p.xx) * p.ep;
        if constexpr (I == 7) return (0.5 * p.xm) * p.ee;
    }
    template <int I, class T>
    static constexpr T dXi(const Point<T>& p) noexcept {
        if constexpr (I == 0) return (0.25 * p.em) * ((2.0 * p.xi) + p.eta);
        if constexpr (I == 1) return (0.25 * p.em) * ((2.0 * p.xi) - p.eta);
        if constexpr (I == 2) return (0.25 * p.ep) * ((2.0 * p.xi) + p.eta);
        if constexpr (I == 3) return (0.25 * p.ep) * ((2.0 * p.xi) - p.eta);
        if constexpr (I == 4) return (-p.xi) * p.em;
        if constexpr (I == 5) return 0.5 * p.ee;
        if constexpr (I == 6) return (-p.xi) * p.ep;
        if constexpr (I == 7) return -0.5 * p.ee;
    }
    template <int I, class T>
    static constexpr T dEta(const Point<T>& p) noexcept {
        if constexpr (I == 0) return (0.25 * p.xm) * (p.xi + (2.0 * p.eta));
        if constexpr (I == 1) return (0.25 * p.xp) * ((2.0 * p.eta) - p.xi);
        if constexpr (I == 2) return (0.25 * p.xp) * (p.xi + (2.0 * p.eta));
        if constexpr (I == 3) return (0.25 * p.xm) * ((2.0 * p.eta) - p.xi);
        if constexpr (I == 4) return -0.5 * p.xx;
        if constexpr (I == 5) return (-p.eta) * p.xp;
        if constexpr (I == 6) return 0.5 * p.xx;
        if constexpr (I == 7) return (-p.eta) * p.xm;
    }
};

// 4-node bilinear quadrilateral: corners 0 (-1,-1), 1 (1,-1), 2 (1,1),
// 3 (-1,1), with mx = (1 - xi) 0.25, px = (1 + xi) 0.25, me = 1 - eta,
// pe = 1 + eta. Its rasteriser inverts it with the same Newton passes as the
// curved kinds (same tests, same fused sums).
template <>
struct NewtonShape<ElementKind::Quad4> : NewtonShapeArrays<NewtonShape<ElementKind::Quad4>, 4>,
                                         SquareDomain {
    template <class T>
    struct Point {
        T xi, eta, mx, px, me, pe;
        Point() = default;
        constexpr Point(const T& x, const T& e) noexcept
            : xi(x), eta(e), mx((1.0 - x) * 0.25), px((1.0 + x) * 0.25), me(1.0 - e), pe(1.0 + e) {}
    };
    template <int I, class T>
    static constexpr T value(const Point<T>& p) noexcept {
        if constexpr (I == 0) return p.me * p.mx;
        if constexpr (I == 1) return p.me * p.px;
        if constexpr (I == 2) return p.pe * p.px;
        if constexpr (I == 3) return p.pe * p.mx;
    }
    template <int I, class T>
    static constexpr T dXi(const Point<T>& p) noexcept {
        if constexpr (I == 0) return p.me * -0.25;
        if constexpr (I == 1) return p.me * 0.25;
        if constexpr (I == 2) return p.pe * 0.25;
        if constexpr (I == 3) return p.pe * -0.25;
    }
    template <int I, class T>
    static constexpr T dEta(const Point<T>& p) noexcept {
        if constexpr (I == 0) return (1.0 - p.xi) * -0.25;
        if constexpr (I == 1) return (1.0 + p.xi) * -0.25;
        if constexpr (I == 2) return p.px;
        if constexpr (I == 3) return p.mx;
    }
};

// 9-node Lagrange quadrilateral: the Quad8 nodes plus the centre node 8
// (0,0), built from m(s) = (s - 1)(s/2), c(s) = 1 - s^2, p(s) = (s/2)(s + 1)
// and their derivatives m'(s) = s - 1/2, c'(s) = -2 s, p'(s) = s + 1/2.
template <>
struct NewtonShape<ElementKind::Quad9> : NewtonShapeArrays<NewtonShape<ElementKind::Quad9>, 9>,
                                         SquareDomain {
    template <class T>
    static constexpr T m(const T& s) noexcept {
        return (s - 1.0) * (s / 2.0);
    }
    template <class T>
    static constexpr T c(const T& s) noexcept {
        return 1.0 - s * s;
    }
    template <class T>
    static constexpr T p(const T& s) noexcept {
        return (s / 2.0) * (s + 1.0);
    }

    template <class T>
    struct Point {
        T xi, eta, mx, cx, px, me, ce, pe;
        Point() = default;
        constexpr Point(const T& x, const T& e) noexcept
            : xi(x), eta(e), mx(m(x)), cx(c(x)), px(p(x)), me(m(e)), ce(c(e)), pe(p(e)) {}
    };
    // The one-dimensional factor of node I along xi (0: m, 1: c, 2: p) and
    // along eta, with their derivatives.
    static constexpr int kXiFactor[9] = {0, 2, 2, 0, 1, 2, 1, 0, 1};
    static constexpr int kEtaFactor[9] = {0, 0, 2, 2, 0, 1, 2, 1, 1};
    template <int F, class T>
    static constexpr T along(const T& m, const T& c, const T& p) noexcept {
        if constexpr (F == 0) return m;
        if constexpr (F == 1) return c;
        if constexpr (F == 2) return p;
    }
    template <int F, class T>
    static constexpr T derivative(const T& s) noexcept {
        if constexpr (F == 0) return s - 0.5;
        if constexpr (F == 1) return -2.0 * s;
        if constexpr (F == 2) return s + 0.5;
    }

    template <int I, class T>
    static constexpr T value(const Point<T>& q) noexcept {
        return along<kXiFactor[I]>(q.mx, q.cx, q.px) * along<kEtaFactor[I]>(q.me, q.ce, q.pe);
    }
    template <int I, class T>
    static constexpr T dXi(const Point<T>& q) noexcept {
        return derivative<kXiFactor[I]>(q.xi) * along<kEtaFactor[I]>(q.me, q.ce, q.pe);
    }
    template <int I, class T>
    static constexpr T dEta(const Point<T>& q) noexcept {
        return along<kXiFactor[I]>(q.mx, q.cx, q.px) * derivative<kEtaFactor[I]>(q.eta);
    }
};

}  // namespace pexal
