/*
 * Tests the check of one inverse-map candidate, which reports how far the parametric point lies
 * outside its domain, the squared residual to the target, the absolute Jacobian determinant and an
 * accept flag. Most elements here are sampled from a known affine map or a straight line, so the
 * expected numbers follow from simple arithmetic. Generic lambdas run the same cases over the
 * kinds that forEachNewtonKind supplies. The last test expects no fixed numbers and compares the
 * named functions with the template instead.
 */
#include "raster/inverse_map_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "elements/kinds.h"
#include "support/element_kinds.h"

namespace pexal {
namespace {

// Unit-weight elements that image (xi, eta) at (8 xi + 2 eta + 30, -xi + 6 eta + 40),
// their nodes at the kind's parametric positions.
struct Nodes {
    std::vector<double> X, Y, W;
};
// Samples the affine map at the nodes. Shape functions that reproduce linear fields then return
// the map at any (xi, eta), not just at a node, and equal weights cancel out.
template <ElementKind K>
Nodes affine() {
    Nodes n;
    for (int i = 0; i < ElementShape<K>::kNodes; ++i) {
        const NodePos p = ElementShape<K>::kNodePos[i];
        n.X.push_back(8 * p.xi + 2 * p.eta + 30);
        n.Y.push_back(-p.xi + 6 * p.eta + 40);
        n.W.push_back(1.0);
    }
    return n;
}

// Adapts the argument order: the checked function takes tx and ty between the X and Y arrays.
template <ElementKind K>
std::uint8_t check(InverseMapCheck& r, const Nodes& n, double tx, double ty, double xi,
                   double eta) {
    return checkInverseMapPoint<K>(r, n.X.data(), tx, ty, n.Y.data(), n.W.data(), xi, eta);
}

struct Case {
    double xi, eta;
    double offX;  // target offset from the image of (xi, eta), pixels
    std::uint8_t ok;
    double dom;
    // Equals offX squared, since the target is shifted in x alone: 0.005 gives 2.5e-5 and is
    // accepted, 0.5 gives 0.25 and is refused.
    double residualSq;  // expected, within 1e-9 relative
};

// With unit weights the residual is the pixel misfit. Points inside either
// domain, then the cases of each domain's bounds.
const Case kInsideBoth[] = {
    {0.25, 0.25, 0.0, 1, 0.0, 0.0},
    {0.1, 0.2, 0.005, 1, 0.0, 2.5e-5},
    {0.1, 0.2, 0.5, 0, 0.0, 0.25},
};
// The violation is the excess over xi >= 0, eta >= 0 or xi + eta <= 1. No row breaks more than one
// of them: the last has 0.7 + 0.7 - 1 = 0.4.
const Case kTriangle[] = {
    {-0.1, 0.3, 0.0, 0, 0.1, 0.0},
    {0.0, -1e-5, 0.0, 1, 1e-5, 0.0},  // bound is inclusive
    {0.7, 0.7, 0.0, 0, 0.4, 0.0},
};
// Excesses of the two axes add up: (1.5, -1.25) lies 0.5 and 0.25 outside, together 0.75.
const Case kSquare[] = {
    {0.5, -0.5, 0.0, 1, 0.0, 0.0},
    {-0.25, 0.75, 0.0, 1, 0.0, 0.0},
    {1.0, 1.0, 0.0, 1, 0.0, 0.0},  // a corner lies inside
    {1.5, -1.25, 0.0, 0, 0.75, 0.0},
};

template <ElementKind K>
void expectCase(const Nodes& n, const Case& c) {
    SCOPED_TRACE(::testing::Message() << elementKindName(K) << " " << c.xi << " " << c.eta);
    const double tx = 8 * c.xi + 2 * c.eta + 30 + c.offX;
    const double ty = -c.xi + 6 * c.eta + 40;
    InverseMapCheck r;
    EXPECT_EQ(check<K>(r, n, tx, ty, c.xi, c.eta), c.ok);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_NEAR(r.domViolation, c.dom, 1e-15);
    // The absolute part of the tolerance serves the rows that expect 0, where the relative part
    // vanishes.
    EXPECT_NEAR(r.residualSq, c.residualSq, 1e-9 * c.residualSq + 1e-20);
    // The map has the determinant 8 * 6 - 2 * (-1) = 50 at every point, so one value serves all
    // cases.
    EXPECT_NEAR(r.absDet, 8.0 * 6.0 + 2.0, 1e-9 * 50) << "Jacobian of the affine map";
}

// Every kind of the single-point check, on the cases of its domain.
TEST(InverseMapCheck, AcceptanceTable) {
    testkinds::forEachNewtonKind([](auto kind) {
        constexpr ElementKind K = decltype(kind)::value;
        const Nodes n = affine<K>();
        for (const Case& c : kInsideBoth) expectCase<K>(n, c);
        if constexpr (ElementShape<K>::kDomain == ParamDomain::Triangle) {
            for (const Case& c : kTriangle) expectCase<K>(n, c);
        } else {
            // A kind with another domain stops the build here instead of passing without bound
            // cases.
            static_assert(ElementShape<K>::kDomain == ParamDomain::Square,
                          "write the domain's bound cases here");
            for (const Case& c : kSquare) expectCase<K>(n, c);
        }
    });
}

TEST(InverseMapCheck, NonFiniteCandidateGivesFixedRecord) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    testkinds::forEachNewtonKind([&](auto kind) {
        constexpr ElementKind K = decltype(kind)::value;
        SCOPED_TRACE(elementKindName(K));
        const Nodes n = affine<K>();
        for (auto [xi, eta] : {std::pair{nan, 0.0}, std::pair{0.0, inf}, std::pair{-inf, nan}}) {
            // Starts with ones in all fields, so a field left unwritten would be noticed.
            InverseMapCheck r{1, 1, 1, 1};
            EXPECT_EQ(check<K>(r, n, 30, 40, xi, eta), 0);
            EXPECT_EQ(r.domViolation, inf);
            EXPECT_EQ(r.residualSq, inf);
            EXPECT_EQ(r.absDet, 0.0);
            EXPECT_EQ(r.ok, 0);
        }
        // A NaN target still writes the computed (NaN) values and fails.
        InverseMapCheck r;
        // The candidate itself is finite and inside the domain, so the violation is 0 and the NaN
        // reaches the residual. NaN compares false against any limit, and the point must come out
        // as refused.
        EXPECT_EQ(check<K>(r, n, nan, 40, ElementShape<K>::kCentreXi, ElementShape<K>::kCentreEta),
                  0);
        EXPECT_TRUE(std::isnan(r.residualSq));
        EXPECT_EQ(r.domViolation, 0.0);
    });
}

TEST(InverseMapCheck, CollinearNodesFailTheDeterminant) {
    testkinds::forEachNewtonKind([](auto kind) {
        constexpr ElementKind K = decltype(kind)::value;
        using Shape = ElementShape<K>;
        SCOPED_TRACE(elementKindName(K));
        Nodes n;
        for (int i = 0; i < Shape::kNodes; ++i) {
            // X depends on xi alone and Y is twice X, so the element collapses onto the line y =
            // 2x. The derivatives with respect to eta vanish, and the determinant with them.
            n.X.push_back(5 * Shape::kNodePos[i].xi + 3);
            n.Y.push_back(2 * n.X.back());
            n.W.push_back(1.0);
        }
        // The target is the image of the centre seed.
        const double tx = 5 * Shape::kCentreXi + 3;
        InverseMapCheck r;
        EXPECT_EQ(check<K>(r, n, tx, 2 * tx, Shape::kCentreXi, Shape::kCentreEta), 0);
        EXPECT_LT(r.absDet, 1e-10);
        // The point is inside the domain and meets the target, which leaves the determinant as the
        // reason for the refusal.
        EXPECT_EQ(r.domViolation, 0.0);
        EXPECT_LE(r.residualSq, 1e-4);
    });
}

// Compares the bits of the doubles, so equal NaN patterns match while 0.0 and -0.0 differ. Going
// field by field keeps padding bytes out of the comparison.
bool sameRecord(const InverseMapCheck& a, const InverseMapCheck& b) {
    return std::memcmp(&a.domViolation, &b.domViolation, sizeof(double)) == 0 &&
           std::memcmp(&a.residualSq, &b.residualSq, sizeof(double)) == 0 &&
           std::memcmp(&a.absDet, &b.absDet, sizeof(double)) == 0 && a.ok == b.ok;
}

// The check's named entry points are the kind checks of their kinds.
TEST(InverseMapCheck, NamedChecksAreThoseOfTheirKinds) {
    using Named = std::uint8_t (*)(InverseMapCheck&, const double*, double, double, const double*,
                                   const double*, double, double) noexcept;
    // Both members share one pointer type, so a changed signature or a lost noexcept in either
    // function fails to compile.
    struct Entry {
        ElementKind kind;
        Named named;
        Named templated;
    };
    const Entry entries[] = {
        {ElementKind::Tri6, checkInverseMapPointTri6, checkInverseMapPoint<ElementKind::Tri6>},
        {ElementKind::Quad8, checkInverseMapPointQuad8, checkInverseMapPoint<ElementKind::Quad8>},
        {ElementKind::Quad9, checkInverseMapPointQuad9, checkInverseMapPoint<ElementKind::Quad9>},
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Covers inside, outside and NaN candidates. Some, such as (-0.6, 0.9), lie inside the square
    // but outside the triangle.
    const double points[][2] = {{0.25, 0.25}, {0.1, 0.2}, {-0.1, 0.3}, {0.7, 0.7},
                                {1.5, -1.25}, {nan, 0.0}, {-0.6, 0.9}};
    for (const Entry& e : entries) {
        SCOPED_TRACE(elementKindName(e.kind));
        // A bent element of the kind, so that the kinds' maps differ.
        std::vector<double> X, Y, W;
        for (int i = 0; i < static_cast<int>(nodesPerElement(e.kind)); ++i) {
            const NodePos p = testkinds::nodePos(e.kind, i);
            X.push_back(8 * p.xi + 2 * p.eta + 30 + 0.3 * i);
            Y.push_back(-p.xi + 6 * p.eta + 40 - 0.2 * i * i);
            W.push_back(1.0 + 0.05 * i);
        }
        for (const auto& p : points) {
            InverseMapCheck a, b;
            // The target is fixed and not the image of the candidates, so residuals need not be
            // small. What counts is that both calls agree.
            EXPECT_EQ(e.named(a, X.data(), 31.0, 41.5, Y.data(), W.data(), p[0], p[1]),
                      e.templated(b, X.data(), 31.0, 41.5, Y.data(), W.data(), p[0], p[1]));
            EXPECT_TRUE(sameRecord(a, b)) << p[0] << ", " << p[1];
        }
    }
}

}  // namespace
}  // namespace pexal
