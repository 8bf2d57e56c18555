#include "raster/inverse_map_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace pexal {
namespace {

// Unit-weight elements that image (xi, eta) at (8 xi + 2 eta + 30, -xi + 6 eta + 40).
struct Nodes {
    std::vector<double> X, Y, W;
};
Nodes affine(const std::vector<std::pair<double, double>>& ref) {
    Nodes n;
    for (auto [xi, eta] : ref) {
        n.X.push_back(8 * xi + 2 * eta + 30);
        n.Y.push_back(-xi + 6 * eta + 40);
        n.W.push_back(1.0);
    }
    return n;
}
const Nodes& tri6() {
    static const Nodes n = affine({{0, 0}, {1, 0}, {0, 1}, {0.5, 0}, {0.5, 0.5}, {0, 0.5}});
    return n;
}
const Nodes& quad8() {
    static const Nodes n =
        affine({{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {0, -1}, {1, 0}, {0, 1}, {-1, 0}});
    return n;
}
const Nodes& quad9() {
    static const Nodes n =
        affine({{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {0, -1}, {1, 0}, {0, 1}, {-1, 0}, {0, 0}});
    return n;
}

std::uint8_t check(ElementKind k, InverseMapCheck& r, const Nodes& n, double tx, double ty,
                   double xi, double eta) {
    switch (k) {
        case ElementKind::Tri6:
            return checkInverseMapPointTri6(r, n.X.data(), tx, ty, n.Y.data(), n.W.data(), xi, eta);
        case ElementKind::Quad8:
            return checkInverseMapPointQuad8(r, n.X.data(), tx, ty, n.Y.data(), n.W.data(), xi,
                                             eta);
        default:
            return checkInverseMapPointQuad9(r, n.X.data(), tx, ty, n.Y.data(), n.W.data(), xi,
                                             eta);
    }
}
const Nodes& nodesOf(ElementKind k) {
    return k == ElementKind::Tri6 ? tri6() : (k == ElementKind::Quad8 ? quad8() : quad9());
}

TEST(InverseMapCheck, AcceptanceTable) {
    struct Case {
        ElementKind kind;
        double xi, eta;
        double offX;  // target offset from the image of (xi, eta), pixels
        std::uint8_t ok;
        double dom;
        double residualSq;  // expected, within 1e-9 relative
    };
    // With unit weights the residual is the pixel misfit.
    const Case cases[] = {
        {ElementKind::Tri6, 0.25, 0.25, 0.0, 1, 0.0, 0.0},
        {ElementKind::Quad8, 0.5, -0.5, 0.0, 1, 0.0, 0.0},
        {ElementKind::Quad9, -0.25, 0.75, 0.0, 1, 0.0, 0.0},
        {ElementKind::Quad9, 0.1, 0.2, 0.005, 1, 0.0, 2.5e-5},
        {ElementKind::Quad8, 0.1, 0.2, 0.5, 0, 0.0, 0.25},
        {ElementKind::Tri6, -0.1, 0.3, 0.0, 0, 0.1, 0.0},
        {ElementKind::Tri6, 0.0, -1e-5, 0.0, 1, 1e-5, 0.0},  // bound is inclusive
        {ElementKind::Tri6, 0.7, 0.7, 0.0, 0, 0.4, 0.0},
        {ElementKind::Quad8, 1.0, 1.0, 0.0, 1, 0.0, 0.0},  // a corner lies inside
        {ElementKind::Quad9, 1.5, -1.25, 0.0, 0, 0.75, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << static_cast<int>(c.kind) << " " << c.xi << " " << c.eta);
        const double tx = 8 * c.xi + 2 * c.eta + 30 + c.offX;
        const double ty = -c.xi + 6 * c.eta + 40;
        InverseMapCheck r;
        EXPECT_EQ(check(c.kind, r, nodesOf(c.kind), tx, ty, c.xi, c.eta), c.ok);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_NEAR(r.domViolation, c.dom, 1e-15);
        EXPECT_NEAR(r.residualSq, c.residualSq, 1e-9 * c.residualSq + 1e-20);
        EXPECT_NEAR(r.absDet, 8.0 * 6.0 + 2.0, 1e-9 * 50) << "Jacobian of the affine map";
    }
}

TEST(InverseMapCheck, NonFiniteCandidateGivesFixedRecord) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (ElementKind k : {ElementKind::Tri6, ElementKind::Quad8, ElementKind::Quad9}) {
        for (auto [xi, eta] : {std::pair{nan, 0.0}, std::pair{0.0, inf}, std::pair{-inf, nan}}) {
            InverseMapCheck r{1, 1, 1, 1};
            EXPECT_EQ(check(k, r, nodesOf(k), 30, 40, xi, eta), 0);
            EXPECT_EQ(r.domViolation, inf);
            EXPECT_EQ(r.residualSq, inf);
            EXPECT_EQ(r.absDet, 0.0);
            EXPECT_EQ(r.ok, 0);
        }
    }
    // A NaN target still writes the computed (NaN) values and fails.
    InverseMapCheck r;
    EXPECT_EQ(check(ElementKind::Quad9, r, quad9(), nan, 40, 0.0, 0.0), 0);
    EXPECT_TRUE(std::isnan(r.residualSq));
    EXPECT_EQ(r.domViolation, 0.0);
}

TEST(InverseMapCheck, CollinearNodesFailTheDeterminant) {
    Nodes n;
    for (double xi : {-1.0, 1.0, 1.0, -1.0, 0.0, 1.0, 0.0, -1.0, 0.0}) {
        n.X.push_back(5 * xi + 3);
        n.Y.push_back(2 * n.X.back());
        n.W.push_back(1.0);
    }
    InverseMapCheck r;
    EXPECT_EQ(check(ElementKind::Quad9, r, n, 3.0, 6.0, 0.0, 0.0), 0);
    EXPECT_LT(r.absDet, 1e-10);
    EXPECT_EQ(r.domViolation, 0.0);
    EXPECT_LE(r.residualSq, 1e-4);
}

}  // namespace
}  // namespace pexal
