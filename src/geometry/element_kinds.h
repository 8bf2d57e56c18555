// Per-kind constants of the element kinds: nodes per element, natural node
// positions, the shape-function derivatives at the element's own nodes, and
// the hull layout. Every geometry routine is written once as a template over
// these traits.
#pragma once

#include <array>
#include <cstdint>

#include "core/enums.h"

namespace pexal {
namespace kinds {

// A point in natural coordinates: triangles use 0..1 along xi and eta with xi + eta <= 1, quads
// use -1..1 along both.
struct NodePos {
    double xi;
    double eta;
};

// d/dxi and d/deta of shape function k at (xi, eta), per kind.
constexpr double dTri3(int k, bool dXi) {
    // The linear functions are 1 - xi - eta, xi and eta, so their derivatives are constants and no
    // sample position is needed.
    if (k == 0) return -1.0;
    if (k == 1) return dXi ? 1.0 : 0.0;
    return dXi ? 0.0 : 1.0;
}

constexpr double dTri6(int k, bool dXi, double xi, double eta) {
    // Third barycentric coordinate: 1 at node 0 and 0 on the edge between nodes 1 and 2.
    const double l0 = 1.0 - xi - eta;
    switch (k) {
        case 0:
            // The same value serves both directions, because l0 falls at rate 1 along xi and along
            // eta. At node 0, l0 = 1 gives 1 - 4 = -3.
            return 1.0 - 4.0 * l0;
        case 1:
            return dXi ? 4.0 * xi - 1.0 : 0.0;
        case 2:
            return dXi ? 0.0 : 4.0 * eta - 1.0;
        case 3:
            // Derivative of 4 * l0 * xi, the function of the mid node between corners 0 and 1. The
            // cases below follow in the same way from 4 * xi * eta and 4 * l0 * eta.
            return dXi ? 4.0 * l0 - 4.0 * xi : -4.0 * xi;
        case 4:
            return dXi ? 4.0 * eta : 4.0 * xi;
        default:
            return dXi ? -4.0 * eta : 4.0 * l0 - 4.0 * eta;
    }
}

// The order is shared by the quad kinds: corners 0-3, mid-edge nodes 4-7, centre 8. Quad4 and
// Quad8 read just the leading entries, so reordering would break them. The coordinates also act as
// the signs and zero tests in the formulas below, hence they must stay exactly -1, 0 or 1.
inline constexpr NodePos kQuadNodes[9] = {{-1, -1}, {1, -1}, {1, 1},  {-1, 1}, {0, -1},
                                          {1, 0},   {0, 1},  {-1, 0}, {0, 0}};
// Mid nodes 3, 4 and 5 lie on edges 0-1, 1-2 and 2-0, matching the formulas of dTri6 and the edge
// list of Tri6.
inline constexpr NodePos kTriNodes[6] = {{0, 0}, {1, 0}, {0, 1}, {0.5, 0}, {0.5, 0.5}, {0, 0.5}};

constexpr double dQuad4(int k, bool dXi, double xi, double eta) {
    const double xk = kQuadNodes[k].xi;
    const double ek = kQuadNodes[k].eta;
    // Derivative of (1 + xi xk)(1 + eta ek) / 4. For k = 0 along xi at its own node (-1, -1) this
    // is -1 * (1 + 1) / 4 = -0.5.
    return dXi ? xk * (1.0 + eta * ek) / 4.0 : ek * (1.0 + xi * xk) / 4.0;
}

constexpr double dQuad8(int k, bool dXi, double xi, double eta) {
    const double xk = kQuadNodes[k].xi;
    const double ek = kQuadNodes[k].eta;
    // Corner functions are (1 + xi xk)(1 + eta ek)(xi xk + eta ek - 1) / 4. For k = 0 along xi at
    // (-1, -1) the derivative is -1 * 2 * (2 + 1) / 4 = -1.5.
    if (k < 4) {
        return dXi ? xk * (1.0 + eta * ek) * (2.0 * xi * xk + eta * ek) / 4.0
                   : ek * (1.0 + xi * xk) * (xi * xk + 2.0 * eta * ek) / 4.0;
    }
    if (xk == 0.0) {  // nodes 4 and 6: (1 - xi^2)(1 + eta ek) / 2
        return dXi ? -xi * (1.0 + eta * ek) : ek * (1.0 - xi * xi) / 2.0;
    }
    // nodes 5 and 7: (1 + xi xk)(1 - eta^2) / 2
    return dXi ? xk * (1.0 - eta * eta) / 2.0 : -eta * (1.0 + xi * xk);
}

// One-dimensional quadratic Lagrange factors through -1, 0, 1.
constexpr double lag(double at, double t) {
    // The argument at names the node by its sign. The factor is 1 at that node and 0 at the other
    // two.
    if (at < 0) return t * (t - 1.0) / 2.0;
    if (at > 0) return t * (t + 1.0) / 2.0;
    return 1.0 - t * t;
}
constexpr double lagD(double at, double t) {
    // Derivatives of the three factors in lag. At t = -1 they are -1.5, 2 and -0.5, which sum to 0
    // as the factors themselves sum to 1.
    if (at < 0) return t - 0.5;
    if (at > 0) return t + 0.5;
    return -2.0 * t;
}
constexpr double dQuad9(int k, bool dXi, double xi, double eta) {
    const double xk = kQuadNodes[k].xi;
    const double ek = kQuadNodes[k].eta;
    // The 9-node functions are products of one factor per axis, so the derivative replaces just
    // the factor of the chosen axis. At a node, the other factor is 0 unless node k shares that
    // node's coordinate on the other axis.
    return dXi ? lagD(xk, xi) * lag(ek, eta) : lag(xk, xi) * lagD(ek, eta);
}

// Row j times the node coordinates gives the tangent at node j, so a consumer needs no
// shape-function evaluation at run time.
template <std::uint32_t N>
using Table = std::array<std::array<double, N>, N>;  // [sample node j][shape function k]

}  // namespace kinds

// Left undefined on purpose of the template: asking for the traits of a kind without a
// specialisation fails to compile.
template <ElementKind K>
struct KindTraits;

template <>
struct KindTraits<ElementKind::Tri3> {
    static constexpr std::uint32_t N = 3;
    // Zero means that no hull polygon is described for this kind, which therefore has no corners
    // or edges members.
    static constexpr std::uint32_t hullPoints = 0;
    // The lambda runs during compilation. All three rows come out equal, since dTri3 does not
    // depend on the sample node.
    static constexpr kinds::Table<3> dXi = [] {
        kinds::Table<3> t{};
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) t[j][k] = kinds::dTri3(k, true);
        return t;
    }();
    static constexpr kinds::Table<3> dEta = [] {
        kinds::Table<3> t{};
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) t[j][k] = kinds::dTri3(k, false);
        return t;
    }();
};
template <>
struct KindTraits<ElementKind::Tri3Opt> : KindTraits<ElementKind::Tri3> {};

template <>
struct KindTraits<ElementKind::Tri6> {
    static constexpr std::uint32_t N = 6;
    // Two points per edge, a corner and a control point, over three edges.
    static constexpr std::uint32_t hullPoints = 6;
    static constexpr std::uint32_t corners = 3;
    // Edges (corner a, mid node m, corner b) in hull order.
    static constexpr std::array<std::array<std::uint32_t, 3>, 3> edges = {
        {{0, 3, 1}, {1, 4, 2}, {2, 5, 0}}};
    static constexpr kinds::Table<6> dXi = [] {
        kinds::Table<6> t{};
        for (int j = 0; j < 6; ++j)
            for (int k = 0; k < 6; ++k)
                t[j][k] = kinds::dTri6(k, true, kinds::kTriNodes[j].xi, kinds::kTriNodes[j].eta);
        return t;
    }();
    static constexpr kinds::Table<6> dEta = [] {
        kinds::Table<6> t{};
        for (int j = 0; j < 6; ++j)
            for (int k = 0; k < 6; ++k)
                t[j][k] = kinds::dTri6(k, false, kinds::kTriNodes[j].xi, kinds::kTriNodes[j].eta);
        return t;
    }();
};

template <>
struct KindTraits<ElementKind::Quad4> {
    static constexpr std::uint32_t N = 4;
    // The hull is the four corners themselves; without mid nodes there is no edge list.
    static constexpr std::uint32_t hullPoints = 4;
    static constexpr std::uint32_t corners = 4;
    static constexpr kinds::Table<4> dXi = [] {
        kinds::Table<4> t{};
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                t[j][k] = kinds::dQuad4(k, true, kinds::kQuadNodes[j].xi, kinds::kQuadNodes[j].eta);
        return t;
    }();
    static constexpr kinds::Table<4> dEta = [] {
        kinds::Table<4> t{};
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                t[j][k] =
                    kinds::dQuad4(k, false, kinds::kQuadNodes[j].xi, kinds::kQuadNodes[j].eta);
        return t;
    }();
};

template <>
struct KindTraits<ElementKind::Quad8> {
    static constexpr std::uint32_t N = 8;
    static constexpr std::uint32_t hullPoints = 8;
    static constexpr std::uint32_t corners = 4;
    static constexpr std::array<std::array<std::uint32_t, 3>, 4> edges = {
        {{0, 4, 1}, {1, 5, 2}, {2, 6, 3}, {3, 7, 0}}};
    static constexpr kinds::Table<8> dXi = [] {
        kinds::Table<8> t{};
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 8; ++k)
                t[j][k] = kinds::dQuad8(k, true, kinds::kQuadNodes[j].xi, kinds::kQuadNodes[j].eta);
        return t;
    }();
    static constexpr kinds::Table<8> dEta = [] {
        kinds::Table<8> t{};
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 8; ++k)
                t[j][k] =
                    kinds::dQuad8(k, false, kinds::kQuadNodes[j].xi, kinds::kQuadNodes[j].eta);
        return t;
    }();
};

template <>
struct KindTraits<ElementKind::Quad9> {
    static constexpr std::uint32_t N = 9;
    // One less than N: the centre node 8 lies on no edge and takes no part in the hull.
    static constexpr std::uint32_t hullPoints = 8;
    static constexpr std::uint32_t corners = 4;
    static constexpr std::array<std::array<std::uint32_t, 3>, 4> edges = {
        {{0, 4, 1}, {1, 5, 2}, {2, 6, 3}, {3, 7, 0}}};
    static constexpr kinds::Table<9> dXi = [] {
        kinds::Table<9> t{};
        for (int j = 0; j < 9; ++j)
            for (int k = 0; k < 9; ++k)
                t[j][k] = kinds::dQuad9(k, true, kinds::kQuadNodes[j].xi, kinds::kQuadNodes[j].eta);
        return t;
    }();
    static constexpr kinds::Table<9> dEta = [] {
        kinds::Table<9> t{};
        for (int j = 0; j < 9; ++j)
            for (int k = 0; k < 9; ++k)
                t[j][k] =
                    kinds::dQuad9(k, false, kinds::kQuadNodes[j].xi, kinds::kQuadNodes[j].eta);
        return t;
    }();
};

// Both kinds share one set of traits, so code that special-cases the flat triangle must accept
// either.
constexpr bool isTri3Kind(ElementKind k) {
    return k == ElementKind::Tri3 || k == ElementKind::Tri3Opt;
}

}  // namespace pexal
