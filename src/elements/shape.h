// What every element kind's shape header shares: the ElementShape template
// that each kind specialises in its own header (tri3.h, tri6.h, quad4.h,
// quad8.h, quad9.h; elements/kinds.h includes them all), the array forms of
// the shape functions, the square parametric domain and the derivative
// tables at a kind's own nodes.
//
// A kind's shape functions are written once, node by node, as templates over
// the value type T: double for one point, or a lane type with element-wise
// operators (the same operations in the same order, lane by lane). Every
// value is formed as the product of the factors in the order written, left
// to right; nothing is fused. Each kind gives:
//   - kNodes, and kNodePos, the parametric position of each node;
//   - Point<T>, the factors that several nodes share, and value<I>, dXi<I>
//     and dEta<I>, node I's shape function and its derivatives from them;
//   - the parametric domain (inDomain, domainViolation, the centre seed);
//   - the hull layout: kHullPoints points (0: no hull), kHullCorners corners
//     and, for the curved kinds, kHullEdges (corner a, mid node m, corner b).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/enums.h"

namespace pexal {

template <ElementKind K>
struct ElementShape;

// A node's parametric position.
struct NodePos {
    double xi;
    double eta;
};

// The parametric domain of a kind: the reference triangle xi, eta >= 0,
// xi + eta <= 1, or the square |xi|, |eta| <= 1.
enum class ParamDomain : std::uint8_t { Triangle, Square };

// Tolerances of the domain test on a solved point.
inline constexpr double kNewtonDomainUpper = 1.0000001;
inline constexpr double kNewtonTri6Lower = -1e-7;

// The array forms, shared by every kind S: values() and derivatives() fill
// whole arrays from the node-by-node functions, so both give the same bits.
// They are constexpr, so that callers can tell at compile time which values
// and derivatives vanish at a given point.
template <class S, int N>
struct ShapeArrays {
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
    static constexpr ParamDomain kDomain = ParamDomain::Square;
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

// The quadrilaterals' nodes: corners 0 (-1,-1), 1 (1,-1), 2 (1,1), 3 (-1,1);
// mid-edge nodes 4 (0,-1), 5 (1,0), 6 (0,1), 7 (-1,0); centre node 8 (0,0).
inline constexpr NodePos kQuadNodePos[9] = {{-1, -1}, {1, -1}, {1, 1},  {-1, 1}, {0, -1},
                                            {1, 0},   {0, 1},  {-1, 0}, {0, 0}};
// The edges (corner a, mid node m, corner b) of the curved quadrilaterals'
// hull, in hull order.
inline constexpr int kQuadHullEdges[4][3] = {{0, 4, 1}, {1, 5, 2}, {2, 6, 3}, {3, 7, 0}};

// The derivatives of a kind's shape functions at its own nodes:
// dXi[j][k] and dEta[j][k] of shape function k at node j.
template <ElementKind K>
struct ShapeAtNodes {
    using Shape = ElementShape<K>;
    static constexpr int N = Shape::kNodes;
    using Table = std::array<std::array<double, N>, N>;

    static constexpr Table table(bool xiDerivative) noexcept {
        Table t{};
        for (int j = 0; j < N; ++j) {
            double dx[N] = {}, de[N] = {};
            Shape::derivatives(Shape::kNodePos[j].xi, Shape::kNodePos[j].eta, dx, de);
            for (int k = 0; k < N; ++k) t[j][k] = xiDerivative ? dx[k] : de[k];
        }
        return t;
    }
    static constexpr Table dXi = table(true);
    static constexpr Table dEta = table(false);
};

// Whether a kind's hull is its corners alone (no control points between
// them).
template <ElementKind K>
inline constexpr bool kHullIsCorners =
    ElementShape<K>::kHullPoints == ElementShape<K>::kHullCorners;

// The parametric positions of a curved kind's hull points, in hull order:
// corner a of each edge, then the edge's mid node.
template <ElementKind K>
struct HullParams {
    using Shape = ElementShape<K>;
    static constexpr int kPoints = Shape::kHullPoints;
    struct Table {
        double xi[kPoints];
        double eta[kPoints];
    };
    static constexpr Table table = [] {
        Table t{};
        for (int i = 0; i < Shape::kHullCorners; ++i)
            for (int h = 0; h < 2; ++h) {
                const NodePos n = Shape::kNodePos[Shape::kHullEdges[i][h]];
                t.xi[2 * i + h] = n.xi;
                t.eta[2 * i + h] = n.eta;
            }
        return t;
    }();
};

}  // namespace pexal
