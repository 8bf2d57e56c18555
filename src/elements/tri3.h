// The 3-node triangles (Tri3, and Tri3Opt, the same element on the regular
// sub-pixel lattice): corners 0 (0,0), 1 (1,0), 2 (0,1), L = (1 - xi) - eta.
// Their rasterisers cover them by edge functions, not by these functions;
// the geometry differentiates them.
#pragma once

#include "elements/shape.h"

namespace pexal {

template <>
struct ElementShape<ElementKind::Tri3> : ShapeArrays<ElementShape<ElementKind::Tri3>, 3> {
    static constexpr NodePos kNodePos[3] = {{0, 0}, {1, 0}, {0, 1}};
    static constexpr int kHullPoints = 0;
    static constexpr int kHullCorners = 0;
    static constexpr ParamDomain kDomain = ParamDomain::Triangle;

    template <class T>
    struct Point {
        T xi, eta, L;
        Point() = default;
        constexpr Point(const T& x, const T& e) noexcept : xi(x), eta(e), L((1.0 - x) - e) {}
    };
    template <int I, class T>
    static constexpr T value(const Point<T>& p) noexcept {
        if constexpr (I == 0) return p.L;
        if constexpr (I == 1) return p.xi;
        if constexpr (I == 2) return p.eta;
    }
    template <int I, class T>
    static constexpr T dXi(const Point<T>&) noexcept {
        if constexpr (I == 0) return T(-1.0);
        if constexpr (I == 1) return T(1.0);
        if constexpr (I == 2) return T(0.0);
    }
    template <int I, class T>
    static constexpr T dEta(const Point<T>&) noexcept {
        if constexpr (I == 0) return T(-1.0);
        if constexpr (I == 1) return T(0.0);
        if constexpr (I == 2) return T(1.0);
    }
};

template <>
struct ElementShape<ElementKind::Tri3Opt> : ElementShape<ElementKind::Tri3> {};

}  // namespace pexal
