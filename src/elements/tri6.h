// The 6-node triangle (Tri6): shape functions, node order, domain and hull layout.
#pragma once

#include "elements/shape.h"

namespace pexal {

// 6-node triangle: corners 0 (0,0), 1 (1,0), 2 (0,1); mid-edge nodes 3 (0-1),
// 4 (1-2), 5 (2-0). L = (1 - xi) - eta.
template <>
struct ElementShape<ElementKind::Tri6> : ShapeArrays<ElementShape<ElementKind::Tri6>, 6> {
    static constexpr NodePos kNodePos[6] = {{0, 0}, {1, 0}, {0, 1}, {0.5, 0}, {0.5, 0.5}, {0, 0.5}};
    // The hull: corner, control point of the edge to the next corner, ...
    static constexpr int kHullPoints = 6;
    static constexpr int kHullCorners = 3;
    // Edges (corner a, mid node m, corner b) in hull order.
    static constexpr int kHullEdges[3][3] = {{0, 3, 1}, {1, 4, 2}, {2, 5, 0}};
    static constexpr ParamDomain kDomain = ParamDomain::Triangle;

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

}  // namespace pexal
