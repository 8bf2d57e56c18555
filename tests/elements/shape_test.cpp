// The shape functions of every element kind: interpolation at the nodes,
// partition of unity, derivatives against central differences, the node
// positions, the derivative tables at the nodes and the domain edges.
#include "elements/kinds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/element_kinds.h"

namespace pexal {
namespace {

// Reference positions of the nodes of each kind, in node order.
struct RefNode {
    double xi, eta;
};
// Written out here, not taken from the headers: a kind of the list without
// its entry fails checkShape, naming it.
std::vector<RefNode> refNodes(ElementKind k) {
    switch (k) {
        case ElementKind::Tri3:
        case ElementKind::Tri3Opt:
            return {{0, 0}, {1, 0}, {0, 1}};
        case ElementKind::Tri6:
            return {{0, 0}, {1, 0}, {0, 1}, {0.5, 0}, {0.5, 0.5}, {0, 0.5}};
        case ElementKind::Quad4:
            return {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        case ElementKind::Quad8:
            return {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {0, -1}, {1, 0}, {0, 1}, {-1, 0}};
        case ElementKind::Quad9:
            return {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {0, -1}, {1, 0}, {0, 1}, {-1, 0}, {0, 0}};
    }
    return {};
}

// A wrong factor or sign in any shape function, or a node out of place,
// fails one of these.
template <ElementKind K>
void checkShape() {
    using Shape = ElementShape<K>;
    constexpr int n = Shape::kNodes;
    SCOPED_TRACE(elementKindName(K));
    const std::vector<RefNode> nodes = refNodes(K);
    ASSERT_EQ(static_cast<int>(nodes.size()), n)
        << "refNodes has no reference nodes for " << elementKindName(K);
    for (int j = 0; j < n; ++j) {
        EXPECT_EQ(Shape::kNodePos[j].xi, nodes[j].xi) << j;
        EXPECT_EQ(Shape::kNodePos[j].eta, nodes[j].eta) << j;
        double v[n], dx[n], de[n];
        Shape::values(nodes[j].xi, nodes[j].eta, v);
        Shape::derivatives(nodes[j].xi, nodes[j].eta, dx, de);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(v[i], i == j ? 1.0 : 0.0) << i << " at node " << j;
            // The geometry's tables at the nodes are these derivatives.
            EXPECT_EQ(ShapeAtNodes<K>::dXi[j][i], dx[i]) << i << " at node " << j;
            EXPECT_EQ(ShapeAtNodes<K>::dEta[j][i], de[i]) << i << " at node " << j;
        }
    }
    const double pts[][2] = {{0.13, 0.27}, {-0.6, 0.4}, {0.31, -0.77}, {0.05, 0.9}};
    const double h = 1e-6;
    for (const auto& p : pts) {
        double v[n], dx[n], de[n], vp[n], vm[n];
        Shape::values(p[0], p[1], v);
        double sum = 0;
        for (int i = 0; i < n; ++i) sum += v[i];
        EXPECT_NEAR(sum, 1.0, 1e-14);
        Shape::derivatives(p[0], p[1], dx, de);
        Shape::values(p[0] + h, p[1], vp);
        Shape::values(p[0] - h, p[1], vm);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(dx[i], (vp[i] - vm[i]) / (2 * h), 1e-8) << i;
        Shape::values(p[0], p[1] + h, vp);
        Shape::values(p[0], p[1] - h, vm);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(de[i], (vp[i] - vm[i]) / (2 * h), 1e-8) << i;
    }
}

TEST(ElementShape, EveryKindInterpolatesAndDifferentiates) {
    forEachElementKind([](auto kind) { checkShape<decltype(kind)::value>(); });
}

// The domain test of every kind that has one (the kinds solved by Newton's
// method), at the bounds of its domain: 1.0000001 for the square, -1e-7 and
// xi + eta <= 1.0000001 for the triangle; NaN is outside.
TEST(ElementShape, DomainEdges) {
    const double up = 1.0000001, lowT = -1e-7;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    testkinds::forEachNewtonKind([&](auto kind) {
        using S = ElementShape<decltype(kind)::value>;
        SCOPED_TRACE(elementKindName(decltype(kind)::value));
        if constexpr (S::kDomain == ParamDomain::Square) {
            EXPECT_TRUE(S::inDomain(up, -up));
            EXPECT_TRUE(S::inDomain(-up, up));
            EXPECT_FALSE(S::inDomain(std::nextafter(up, 2.0), 0.0));
            EXPECT_FALSE(S::inDomain(0.0, -std::nextafter(up, 2.0)));
        } else {
            static_assert(S::kDomain == ParamDomain::Triangle, "write the domain's edges here");
            EXPECT_TRUE(S::inDomain(lowT, 0.5));
            EXPECT_TRUE(S::inDomain(0.5, lowT));
            EXPECT_FALSE(S::inDomain(std::nextafter(lowT, -1.0), 0.5));
            EXPECT_TRUE(S::inDomain(0.5, up - 0.5));
            EXPECT_FALSE(S::inDomain(0.5, std::nextafter(up - 0.5, 1.0)));
        }
        EXPECT_FALSE(S::inDomain(nan, 0.0));
        EXPECT_FALSE(S::inDomain(0.0, nan));
    });
}

// Every kind lists its corners first, counter-clockwise in its parametric
// coordinates (the tests and the cull take corners 0, 1, 2 as the element's
// facing), then the nodes on its edges, then those inside.
TEST(ElementShape, CornersFirstThenEdgeNodes) {
    forEachElementKind([](auto kind) {
        constexpr ElementKind K = decltype(kind)::value;
        using Shape = ElementShape<K>;
        SCOPED_TRACE(elementKindName(K));
        const int corners = testkinds::kCornerNodes<K>;
        EXPECT_EQ(corners, Shape::kDomain == ParamDomain::Triangle ? 3 : 4);
        for (int i = 1; i < Shape::kNodes; ++i)
            EXPECT_LE(testkinds::nodeRoleOf<K>(i - 1), testkinds::nodeRoleOf<K>(i)) << "node " << i;
        const NodePos a = Shape::kNodePos[0], b = Shape::kNodePos[1], c = Shape::kNodePos[2];
        EXPECT_GT((b.xi - a.xi) * (c.eta - a.eta) - (c.xi - a.xi) * (b.eta - a.eta), 0.0);
        if (Shape::kHullCorners > 0) EXPECT_EQ(Shape::kHullCorners, corners);
    });
}

// The hull of a curved kind runs corner, mid node, corner, ... around the
// element: each edge's mid node lies halfway between its corners.
TEST(ElementShape, HullEdgesJoinCornersThroughTheirMidNodes) {
    testkinds::forEachCurvedKind([](auto kind) {
        using Shape = ElementShape<decltype(kind)::value>;
        SCOPED_TRACE(elementKindName(decltype(kind)::value));
        for (int i = 0; i < Shape::kHullCorners; ++i) {
            const auto& e = Shape::kHullEdges[i];
            EXPECT_EQ(e[0], i);
            EXPECT_EQ(e[2], (i + 1) % Shape::kHullCorners);
            const NodePos a = Shape::kNodePos[e[0]], m = Shape::kNodePos[e[1]],
                          b = Shape::kNodePos[e[2]];
            EXPECT_EQ(m.xi, 0.5 * (a.xi + b.xi)) << i;
            EXPECT_EQ(m.eta, 0.5 * (a.eta + b.eta)) << i;
        }
        EXPECT_EQ(Shape::kHullPoints, 2 * Shape::kHullCorners);
    });
}

}  // namespace
}  // namespace pexal
