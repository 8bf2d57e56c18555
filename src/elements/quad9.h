// The 9-node Lagrange quadrilateral (Quad9): shape functions, node order, domain and hull layout.
#pragma once

#include "elements/shape.h"

namespace pexal {

// 9-node Lagrange quadrilateral: the Quad8 nodes plus the centre node 8
// (0,0), built from m(s) = (s - 1)(s/2), c(s) = 1 - s^2, p(s) = (s/2)(s + 1)
// and their derivatives m'(s) = s - 1/2, c'(s) = -2 s, p'(s) = s + 1/2.
template <>
struct ElementShape<ElementKind::Quad9> : ShapeArrays<ElementShape<ElementKind::Quad9>, 9>,
                                          SquareDomain {
    static constexpr const NodePos (&kNodePos)[9] = kQuadNodePos;
    // The hull is Quad8's: the centre node is not on it.
    static constexpr int kHullPoints = 8;
    static constexpr int kHullCorners = 4;
    static constexpr const int (&kHullEdges)[4][3] = kQuadHullEdges;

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
