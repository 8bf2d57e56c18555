// The element kinds as the per-kind tests and benchmarks go over them: the
// sub-lists they run, formed from the kind list (PEXAL_ELEMENT_KINDS in
// core/enums.h), and the facts of a kind they need, taken from its shape
// header (elements/) and never from its name. A kind added to the list runs
// in every test that goes over these lists; per-kind data that only a person
// can give (worked values, reference nodes) stays in the tests, each table
// failing to compile or failing a test that names the kind when it has no
// entry for a kind of the list.
#pragma once

#include <array>
#include <vector>

#include "core/enums.h"
#include "elements/kinds.h"

namespace pexal::testkinds {

// ---------------------------------------------------------------------------
// Sub-lists.

// The kinds of the list whose inverse map is solved by Newton's method (the
// kinds of the solvers and of the single-point check), in list order: the
// library's own sub-list.
#define PEXAL_TEST_KIND_ITEM(kind) kind,
inline constexpr ElementKind kNewtonKinds[] = {PEXAL_NEWTON_ELEMENT_KINDS(PEXAL_TEST_KIND_ITEM)};
#undef PEXAL_TEST_KIND_ITEM

// A kind whose hull has a control point between its corners (a curved edge
// through a mid node), as Tri6, Quad8 and Quad9 have.
template <ElementKind K>
inline constexpr bool kCurvedKind = ElementShape<K>::kHullPoints > ElementShape<K>::kHullCorners;

// f(std::integral_constant<ElementKind, K>{}) for every Newton kind K, in
// list order.
template <class F>
constexpr void forEachNewtonKind(F&& f) {
    forEachElementKind([&](auto kind) {
        if constexpr (elementCoverage(decltype(kind)::value) == ElementCoverage::Newton) f(kind);
    });
}

// The same for every curved kind.
template <class F>
constexpr void forEachCurvedKind(F&& f) {
    forEachElementKind([&](auto kind) {
        if constexpr (kCurvedKind<decltype(kind)::value>) f(kind);
    });
}

// The curved kinds, in list order.
inline std::vector<ElementKind> curvedKinds() {
    std::vector<ElementKind> out;
    forEachCurvedKind([&](auto kind) { out.push_back(decltype(kind)::value); });
    return out;
}

// ---------------------------------------------------------------------------
// Facts of a kind from its shape header.

// The tests know the square and the triangle: where they branch on the
// domain, a kind of another domain needs its cases (and cellElements and
// nodeRole below their branch).
static_assert(
    [] {
        for (ElementKind k : kElementKinds)
            if (paramDomainOf(k) != ParamDomain::Square &&
                paramDomainOf(k) != ParamDomain::Triangle)
                return false;
        return true;
    }(),
    "a kind of a parametric domain the tests do not know: add its cases where they branch on "
    "the domain");

// Where a node lies on its kind's parametric domain: at a corner of it, on
// an edge between corners, or inside.
enum class NodeRole { Corner, Edge, Interior };

constexpr NodeRole nodeRole(ParamDomain d, NodePos p) noexcept {
    int on = 0;  // the domain edges the node lies on
    if (d == ParamDomain::Square) {
        on = (p.xi == -1.0 || p.xi == 1.0 ? 1 : 0) + (p.eta == -1.0 || p.eta == 1.0 ? 1 : 0);
    } else {
        on = (p.xi == 0.0 ? 1 : 0) + (p.eta == 0.0 ? 1 : 0) + (p.xi + p.eta == 1.0 ? 1 : 0);
    }
    return on >= 2 ? NodeRole::Corner : (on == 1 ? NodeRole::Edge : NodeRole::Interior);
}

template <ElementKind K>
constexpr NodeRole nodeRoleOf(int node) noexcept {
    return nodeRole(ElementShape<K>::kDomain, ElementShape<K>::kNodePos[node]);
}

// The corner nodes of a kind (every kind lists them first: the shape test
// holds each kind to it).
template <ElementKind K>
inline constexpr int kCornerNodes = [] {
    int n = 0;
    for (int i = 0; i < ElementShape<K>::kNodes; ++i) n += nodeRoleOf<K>(i) == NodeRole::Corner;
    return n;
}();

// The same for a kind named at run time (0 for a value that is not a kind).
inline int cornerNodes(ElementKind k) {
    return visitElementKind(
        k, [](auto kind) { return kCornerNodes<decltype(kind)::value>; }, 0);
}

inline NodeRole nodeRoleOf(ElementKind k, int node) {
    return visitElementKind(
        k, [node](auto kind) { return nodeRoleOf<decltype(kind)::value>(node); },
        NodeRole::Interior);
}

inline NodePos nodePos(ElementKind k, int node) {
    return visitElementKind(
        k, [node](auto kind) { return ElementShape<decltype(kind)::value>::kNodePos[node]; },
        NodePos{0.0, 0.0});
}

// The centre seed of a Newton kind ((0, 0) for the other kinds).
inline NodePos centreSeed(ElementKind k) {
    return visitElementKind(
        k,
        [](auto kind) {
            using Shape = ElementShape<decltype(kind)::value>;
            if constexpr (requires { Shape::kCentreXi; })
                return NodePos{Shape::kCentreXi, Shape::kCentreEta};
            else
                return NodePos{0.0, 0.0};
        },
        NodePos{0.0, 0.0});
}

// A parametric point of the kind's domain from two numbers in [0, 1): the
// square's [-1, 1]^2, or the triangle's (a, b (1 - a)).
inline NodePos pointInDomain(ParamDomain d, double a, double b) {
    if (d == ParamDomain::Square) return {2.0 * a - 1.0, 2.0 * b - 1.0};
    return {a, b * (1.0 - a)};
}

// The hull's node order, by the kind's hull layout: the corners alone, or
// corner, mid node, corner, ... along the hull edges (Tri6 c0, m01, c1, m12,
// c2, m20; Quad8/9 c0, m01, c1, m12, c2, m23, c3, m30); empty without a hull.
inline std::vector<int> hullNodeOrder(ElementKind k) {
    return visitElementKind(
        k,
        [](auto kind) {
            using Shape = ElementShape<decltype(kind)::value>;
            std::vector<int> order;
            if constexpr (kHullIsCorners<decltype(kind)::value>) {
                for (int i = 0; i < Shape::kHullPoints; ++i) order.push_back(i);
            } else {
                for (int i = 0; i < Shape::kHullCorners; ++i) {
                    order.push_back(Shape::kHullEdges[i][0]);
                    order.push_back(Shape::kHullEdges[i][1]);
                }
            }
            return order;
        },
        std::vector<int>{});
}

// ---------------------------------------------------------------------------
// Plates.

// A node's place on a cell of a plate: fractions (s, t) of the cell's width
// and height.
struct CellPoint {
    double s, t;
};

// The elements of a kind that fill one cell, each as the places of its nodes
// in node order, given the cell's corners (s, t in {0, 1}) in the order the
// plate wants its elements' corners. A kind of the square domain maps it onto
// the cell: corner node (-1, -1) at corner 0, xi towards corner 1 and eta
// towards corner 3. A kind of the triangle domain fills the cell with two
// elements, on corners (0, 1, 2) and (0, 2, 3), node (xi, eta) at
// c0 + xi (c1 - c0) + eta (c2 - c0). Nodes at parametric 0, 1/2 and 1 land
// exactly on the corners and the midpoints.
inline std::vector<std::vector<CellPoint>> cellElements(ElementKind k,
                                                        const CellPoint (&corners)[4]) {
    std::vector<std::vector<CellPoint>> out;
    const int n = static_cast<int>(nodesPerElement(k));
    const ParamDomain d = paramDomainOf(k);
    auto place = [&](int a, int b, int c, double u, double v) {
        const CellPoint& o = corners[a];
        return CellPoint{o.s + u * (corners[b].s - o.s) + v * (corners[c].s - o.s),
                         o.t + u * (corners[b].t - o.t) + v * (corners[c].t - o.t)};
    };
    if (d == ParamDomain::Square) {
        std::vector<CellPoint> e;
        for (int i = 0; i < n; ++i) {
            const NodePos p = nodePos(k, i);
            e.push_back(place(0, 1, 3, 0.5 * (p.xi + 1.0), 0.5 * (p.eta + 1.0)));
        }
        out.push_back(e);
    } else {
        for (const std::array<int, 3> t :
             {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}}) {
            std::vector<CellPoint> e;
            for (int i = 0; i < n; ++i) {
                const NodePos p = nodePos(k, i);
                e.push_back(place(t[0], t[1], t[2], p.xi, p.eta));
            }
            out.push_back(e);
        }
    }
    return out;
}

// a + w (b - a) as (1 - w) a + w b: a and b exactly at w = 0 and 1, and
// 0.5 (a + b), bit for bit, at w = 1/2.
constexpr double lerp(double a, double b, double w) noexcept {
    return (1.0 - w) * a + w * b;
}

}  // namespace pexal::testkinds
