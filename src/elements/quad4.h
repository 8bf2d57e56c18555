// The 4-node bilinear quadrilateral (Quad4): shape functions, node order, domain and hull layout.
#pragma once

#include "elements/shape.h"

namespace pexal {

// 4-node bilinear quadrilateral: corners 0 (-1,-1), 1 (1,-1), 2 (1,1),
// 3 (-1,1), with mx = (1 - xi) 0.25, px = (1 + xi) 0.25, me = 1 - eta,
// pe = 1 + eta. Its rasteriser inverts it with the same Newton passes as the
// curved kinds (same tests, same fused sums).
template <>
struct ElementShape<ElementKind::Quad4> : ShapeArrays<ElementShape<ElementKind::Quad4>, 4>,
                                          SquareDomain {
    static constexpr const NodePos (&kNodePos)[9] = kQuadNodePos;
    // The hull is the four corners.
    static constexpr int kHullPoints = 4;
    static constexpr int kHullCorners = 4;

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

}  // namespace pexal
