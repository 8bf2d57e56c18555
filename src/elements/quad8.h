// The 8-node serendipity quadrilateral (Quad8): shape functions, node order, domain and hull
// layout.
#pragma once

#include "elements/shape.h"

namespace pexal {

// 8-node serendipity quadrilateral: corners 0 (-1,-1), 1 (1,-1), 2 (1,1),
// 3 (-1,1); mid-edge nodes 4 (0,-1), 5 (1,0), 6 (0,1), 7 (-1,0).
// xm = 1 - xi, xp = 1 + xi, em = 1 - eta, ep = 1 + eta, xx = 1 - xi^2,
// ee = 1 - eta^2.
template <>
struct ElementShape<ElementKind::Quad8> : ShapeArrays<ElementShape<ElementKind::Quad8>, 8>,
                                          SquareDomain {
    // The nine-entry table is shared with Quad4 and Quad9; nodes here run from 0 to 7, so the last
    // entry, Quad9's centre, is not a node of this kind.
    static constexpr const NodePos (&kNodePos)[9] = kQuadNodePos;
    // All eight nodes lie on the boundary, four of them corners.
    static constexpr int kHullPoints = 8;
    static constexpr int kHullCorners = 4;
    static constexpr const int (&kHullEdges)[4][3] = kQuadHullEdges;

    template <class T>
    struct Point {
        // The factors are computed once per point and shared by the values and both derivatives.
        // They must stay in step with xi and eta, so build a new Point rather than changing a
        // coordinate.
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
    // Each function is 1 at its own node and 0 at the other seven, and together they sum to 1. At
    // the centre the corners give -0.25 each and the mid-edge nodes 0.5 each: -1 + 2 = 1.
    template <int I, class T>
    static constexpr T value(const Point<T>& p) noexcept {
        // The last factor is 1 + xi + eta, which vanishes at the neighbouring mid-edge nodes 4 and
        // 7. At node 0 itself the product is -0.25 * 2 * 2 * (0 - 1) = 1.
        if constexpr (I == 0) return ((-0.25 * p.xm) * p.em) * (p.xp + p.eta);
        if constexpr (I == 1) return ((-0.25 * p.xp) * p.em) * (p.xm + p.eta);
        if constexpr (I == 2) return ((-0.25 * p.xp) * p.ep) * (p.xm - p.eta);
        if constexpr (I == 3) return ((-0.25 * p.xm) * p.ep) * (p.xp - p.eta);
        if constexpr (I == 4) return (0.5 * p.xx) * p.em;
        if constexpr (I == 5) return (0.5 * p.xp) * p.ee;
        if constexpr (I == 6) return (0.5 * p.xx) * p.ep;
        if constexpr (I == 7) return (0.5 * p.xm) * p.ee;
    }
    // Derivatives of the value formulas with eta held fixed; a change to one set must be carried
    // into the other. They sum to 0 at every point.
    template <int I, class T>
    static constexpr T dXi(const Point<T>& p) noexcept {
        // The product rule on (1 - xi)(1 + xi + eta) leaves -(2 xi + eta), and the minus cancels
        // the one in -0.25.
        if constexpr (I == 0) return (0.25 * p.em) * ((2.0 * p.xi) + p.eta);
        if constexpr (I == 1) return (0.25 * p.em) * ((2.0 * p.xi) - p.eta);
        if constexpr (I == 2) return (0.25 * p.ep) * ((2.0 * p.xi) + p.eta);
        if constexpr (I == 3) return (0.25 * p.ep) * ((2.0 * p.xi) - p.eta);
        if constexpr (I == 4) return (-p.xi) * p.em;
        if constexpr (I == 5) return 0.5 * p.ee;
        if constexpr (I == 6) return (-p.xi) * p.ep;
        if constexpr (I == 7) return -0.5 * p.ee;
    }
    // The same with xi held fixed, so the roles swap: nodes 4 and 6 are now linear in the variable
    // and 5 and 7 quadratic.
    template <int I, class T>
    static constexpr T dEta(const Point<T>& p) noexcept {
        if constexpr (I == 0) return (0.25 * p.xm) * (p.xi + (2.0 * p.eta));
        if constexpr (I == 1) return (0.25 * p.xp) * ((2.0 * p.eta) - p.xi);
        if constexpr (I == 2) return (0.25 * p.xp) * (p.xi + (2.0 * p.eta));
        if constexpr (I == 3) return (0.25 * p.xm) * ((2.0 * p.eta) - p.xi);
        if constexpr (I == 4) return -0.5 * p.xx;
        // Differentiating 1 - eta^2 gives -2 eta, and the 0.5 of the value formula absorbs the 2.
        if constexpr (I == 5) return (-p.eta) * p.xp;
        if constexpr (I == 6) return 0.5 * p.xx;
        if constexpr (I == 7) return (-p.eta) * p.xm;
    }
};

}  // namespace pexal
