#include "raster/newton.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "elements/kinds.h"
#include "support/element_kinds.h"

namespace pexal {
namespace {

// The centre rows are formed while compiling; the solver's later passes form
// the same values at run time. Both must give the same bits, lane by lane.
template <ElementKind K>
void checkCentreRowsMatchRunTime() {
    using Shape = ElementShape<K>;
    constexpr int n = Shape::kNodes;
    // Read through volatile so that nothing here is formed at compile time.
    volatile double xiIn = Shape::kCentreXi, etaIn = Shape::kCentreEta;
    const double xi = xiIn, eta = etaIn;
    double v[n], dx[n], de[n];
    Shape::values(xi, eta, v);
    Shape::derivatives(xi, eta, dx, de);
    const NewtonCentreRows<K>& rows = kNewtonCentreRows<K>;
    for (int i = 0; i < n; ++i) {
        for (int l = 0; l < 4; ++l) {
            EXPECT_EQ(std::memcmp(&rows.n[i][l], &v[i], sizeof(double)), 0) << i;
            EXPECT_EQ(std::memcmp(&rows.dXi[i][l], &dx[i], sizeof(double)), 0) << i;
            EXPECT_EQ(std::memcmp(&rows.dEta[i][l], &de[i], sizeof(double)), 0) << i;
        }
    }
}

TEST(NewtonCentreRows, FormedWhileCompilingMatchTheRunTimeValues) {
    testkinds::forEachNewtonKind([](auto kind) {
        SCOPED_TRACE(elementKindName(decltype(kind)::value));
        checkCentreRowsMatchRunTime<decltype(kind)::value>();
    });
}

// An element whose nodes are an image of their reference positions under
// (xi, eta) -> (ax xi + bx eta + cx, ay xi + by eta + cy) with homogeneous
// weights w(xi, eta) = w0 + wx xi (affine map when wx = 0).
struct Element {
    std::vector<double> X, Y, W;
};
Element makeElement(ElementKind k, double ax, double bx, double cx, double ay, double by, double cy,
                    double w0 = 1.0, double wx = 0.0) {
    Element e;
    for (int i = 0; i < static_cast<int>(nodesPerElement(k)); ++i) {
        const NodePos p = testkinds::nodePos(k, i);
        const double w = w0 + wx * p.xi;
        e.X.push_back((ax * p.xi + bx * p.eta + cx) * w);
        e.Y.push_back((ay * p.xi + by * p.eta + cy) * w);
        e.W.push_back(w);
    }
    return e;
}

// The solver as the rasterisers call it: the element's node rows prepared
// once, then a batch solved, keeping the shape values of each lane's last
// point.
template <ElementKind K>
std::uint8_t solveOctet(NewtonOctetResult& r, const double* X, const LaneDoubles& tx,
                        const LaneDoubles& ty, const double* Y, const double* W,
                        const LaneDoubles& sx, const LaneDoubles& se, ShapeWeightsOctet& shape) {
    NewtonNodeLanes<K> nodes;
    nodes.set(X, Y, W);
    return solveNewtonBatchShape<K>(r, nodes, tx, ty, sx, se, shape);
}

std::uint8_t solve(ElementKind k, NewtonOctetResult& r, const Element& e, const LaneDoubles& tx,
                   const LaneDoubles& ty, const LaneDoubles& sx, const LaneDoubles& se,
                   ShapeWeightsOctet& shape) {
    return visitElementKind(
        k,
        [&](auto kind) -> std::uint8_t {
            constexpr ElementKind K = decltype(kind)::value;
            if constexpr (elementCoverage(K) == ElementCoverage::Newton) {
                return solveOctet<K>(r, e.X.data(), tx, ty, e.Y.data(), e.W.data(), sx, se, shape);
            } else {
                ADD_FAILURE() << elementKindName(K) << " has no Newton solver";
                return 0;
            }
        },
        std::uint8_t{0});
}

std::vector<double> shapeAt(ElementKind k, double xi, double eta) {
    std::vector<double> n(nodesPerElement(k));
    visitElementKind(
        k,
        [&](auto kind) {
            ElementShape<decltype(kind)::value>::values(xi, eta, n.data());
            return 0;
        },
        0);
    return n;
}

// On an affine element every lane inside converges after one update: exact
// solutions (the map has dyadic coefficients), iterations 2, and the shape
// scratch holds the shape functions at the final point.
TEST(NewtonSolver, AffineElementConvergesAfterOneUpdate) {
    struct Case {
        double seedXi, seedEta;
        double pts[8][2];
    };
    // The points of each domain, from a seed of it.
    const Case square = {0.0,
                         0.0,
                         {{0.5, -0.5},
                          {0.25, 0.75},
                          {-1, -1},
                          {1, 1},
                          {-0.125, 0.5},
                          {0.75, 0},
                          {0, -0.875},
                          {0.5, 0.5}}};
    const Case triangle = {0.25,
                           0.25,
                           {{0.5, 0.25},
                            {0.25, 0.5},
                            {0, 0},
                            {1, 0},
                            {0, 1},
                            {0.125, 0.75},
                            {0.5, 0.5},
                            {0.375, 0.125}}};
    for (ElementKind kind : testkinds::kNewtonKinds) {
        SCOPED_TRACE(elementKindName(kind));
        const Case& c = paramDomainOf(kind) == ParamDomain::Triangle ? triangle : square;
        const Element e = makeElement(kind, 16, 4, 100, -2, 8, 50);
        LaneDoubles tx, ty, sx, se;
        for (int l = 0; l < 8; ++l) {
            tx[l] = 16 * c.pts[l][0] + 4 * c.pts[l][1] + 100;
            ty[l] = -2 * c.pts[l][0] + 8 * c.pts[l][1] + 50;
            sx[l] = c.seedXi;
            se[l] = c.seedEta;
        }
        NewtonOctetResult r;
        ShapeWeightsOctet shape;
        const std::uint8_t ret = solve(kind, r, e, tx, ty, sx, se, shape);
        EXPECT_EQ(ret, 0xFF);
        EXPECT_EQ(r.convMask, 0xFF);
        EXPECT_EQ(r.preDomConvMask, 0xFF);
        EXPECT_EQ(r.hitIterLimMask, 0);
        for (int l = 0; l < 8; ++l) {
            EXPECT_EQ(r.xi[l], c.pts[l][0]) << l;
            EXPECT_EQ(r.eta[l], c.pts[l][1]) << l;
            EXPECT_EQ(r.iterations[l], 2) << l;
            EXPECT_EQ(r.residualX[l], 0.0) << l;
            EXPECT_EQ(r.residualY[l], 0.0) << l;
            EXPECT_EQ(laneSolverStatus(r, static_cast<unsigned>(l)), SolverStatus::ConvResid);
            const std::vector<double> n = shapeAt(kind, r.xi[l], r.eta[l]);
            for (std::size_t i = 0; i < n.size(); ++i)
                EXPECT_EQ(shape.w[i][l], n[i]) << i << " lane " << l;
        }
    }
}

// A curved, perspective element: random interior points are mapped forward
// and recovered by the solver from the centre seed.
TEST(NewtonSolver, CurvedPerspectiveElementRecoversPoints) {
    for (ElementKind kind : testkinds::kNewtonKinds) {
        SCOPED_TRACE(elementKindName(kind));
        Element e = makeElement(kind, 30, 6, 10, 3, 25, -20, 2.0, 0.3);
        // Move the nodes other than the corners so the map is not affine
        // (a kind of corners alone keeps the perspective weights).
        const int n = static_cast<int>(nodesPerElement(kind));
        for (int i = testkinds::cornerNodes(kind); i < n; ++i) {
            e.X[i] += (i % 2 ? 1.5 : -1.0) * e.W[i];
            e.Y[i] -= (i % 3 ? 1.0 : -0.5) * e.W[i];
        }
        const bool tri = paramDomainOf(kind) == ParamDomain::Triangle;
        LaneDoubles tx, ty, sx, se;
        double want[8][2];
        unsigned seed = 12345;
        auto rnd = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return static_cast<double>((seed >> 8) & 0xFFFF) / 65536.0;
        };
        for (int l = 0; l < 8; ++l) {
            double xi = tri ? 0.05 + 0.6 * rnd() : -0.9 + 1.8 * rnd();
            double eta = tri ? 0.05 + (0.9 - xi) * rnd() : -0.9 + 1.8 * rnd();
            want[l][0] = xi;
            want[l][1] = eta;
            const std::vector<double> N = shapeAt(kind, xi, eta);
            double X = 0, Y = 0, W = 0;
            for (int i = 0; i < n; ++i) {
                X += N[i] * e.X[i];
                Y += N[i] * e.Y[i];
                W += N[i] * e.W[i];
            }
            tx[l] = X / W;
            ty[l] = Y / W;
            const NodePos centre = testkinds::centreSeed(kind);
            sx[l] = centre.xi;
            se[l] = centre.eta;
        }
        NewtonOctetResult r;
        ShapeWeightsOctet shape;
        EXPECT_EQ(solve(kind, r, e, tx, ty, sx, se, shape), 0xFF);
        for (int l = 0; l < 8; ++l) {
            EXPECT_NEAR(r.xi[l], want[l][0], 1e-9) << l;
            EXPECT_NEAR(r.eta[l], want[l][1], 1e-9) << l;
            EXPECT_GE(r.iterations[l], 2);
            EXPECT_LE(r.iterations[l], 10);
        }
    }
}

// One call with a lane of every outcome. The element images (xi, eta) at
// (10 xi, 10 eta) with depth w = 1 + xi / 2; for the target x = 20 the
// residual's Jacobian is exactly singular at the seed (0, 0).
TEST(NewtonSolver, LaneOutcomesAndMasks) {
    const Element e = makeElement(ElementKind::Quad9, 10, 0, 0, 0, 10, 0, 1.0, 0.5);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto imageX = [](double xi) { return 10 * xi; };
    auto imageY = [](double, double eta) { return 10 * eta; };
    // lane: 0 inside, 1 inside, 2 outside the domain (xi = 1.5), 3 singular,
    // 4 NaN target, 5 exact seed, 6 inside, 7 outside (eta = -1.25).
    LaneDoubles tx = {imageX(0.3), imageX(-0.6), imageX(1.5), 20.0,
                      nan,         0.0,          imageX(0.9), imageX(0.1)};
    LaneDoubles ty = {imageY(0.3, 0.2),  imageY(-0.6, -0.7), imageY(1.5, 0.1), 0.0, 0.0, 0.0,
                      imageY(0.9, 0.95), imageY(0.1, -1.25)};
    LaneDoubles sx = {}, se = {};
    NewtonOctetResult r;
    ShapeWeightsOctet shape;
    const std::uint8_t ret = solveOctet<ElementKind::Quad9>(r, e.X.data(), tx, ty, e.Y.data(),
                                                            e.W.data(), sx, se, shape);
    EXPECT_EQ(ret, r.convMask);
    EXPECT_EQ(r.convMask, 0b01100011);
    EXPECT_EQ(r.preDomConvMask, 0b11100111);
    EXPECT_EQ(r.hitIterLimMask, 0b00010000);
    const SolverStatus want[8] = {SolverStatus::ConvResid,   SolverStatus::ConvResid,
                                  SolverStatus::FailDom,     SolverStatus::FailNearSingular,
                                  SolverStatus::FailIterLim, SolverStatus::ConvResid,
                                  SolverStatus::ConvResid,   SolverStatus::FailDom};
    for (unsigned l = 0; l < 8; ++l) EXPECT_EQ(laneSolverStatus(r, l), want[l]) << l;
    EXPECT_EQ(r.iterations[3], 1);   // dropped before any update
    EXPECT_EQ(r.iterations[4], 10);  // NaN never converges nor becomes singular
    EXPECT_EQ(r.iterations[5], 1);   // the seed already solves it
    EXPECT_EQ(r.xi[5], 0.0);
    EXPECT_EQ(r.eta[5], 0.0);
    EXPECT_EQ(r.xi[3], 0.0);  // a singular lane keeps its point
    EXPECT_NEAR(r.xi[2], 1.5, 1e-12);
    EXPECT_NEAR(r.eta[7], -1.25, 1e-12);

    // Replacing the NaN lane by a valid target leaves every other lane's
    // result bit for bit as it was.
    LaneDoubles tx2;
    for (int l = 0; l < 8; ++l) tx2[l] = tx[l];
    tx2[4] = imageX(0.2);
    NewtonOctetResult r2;
    ShapeWeightsOctet shape2;
    solveOctet<ElementKind::Quad9>(r2, e.X.data(), tx2, ty, e.Y.data(), e.W.data(), sx, se, shape2);
    for (int l = 0; l < 8; ++l) {
        if (l == 4) continue;
        EXPECT_EQ(r2.xi[l], r.xi[l]) << l;
        EXPECT_EQ(r2.eta[l], r.eta[l]) << l;
        EXPECT_EQ(r2.residualX[l], r.residualX[l]) << l;
        EXPECT_EQ(r2.iterations[l], r.iterations[l]) << l;
        for (int i = 0; i < 9; ++i) EXPECT_EQ(shape2.w[i][l], shape.w[i][l]);
    }
    EXPECT_EQ(r2.convMask & ~0x10, r.convMask);
}

// Degenerate elements: all nodes at one point (zero Jacobian) and all
// weights zero (w never valid).
TEST(NewtonSolver, DegenerateElements) {
    const LaneDoubles tx = {1, 2, 3, 4, 5, 6, 7, 8}, ty = {0, 1, 0, 1, 0, 1, 0, 1};
    const LaneDoubles sx = {}, se = {};
    for (ElementKind kind : testkinds::kNewtonKinds) {
        SCOPED_TRACE(elementKindName(kind));
        const std::size_t n = nodesPerElement(kind);
        NewtonOctetResult r;
        ShapeWeightsOctet shape;
        {
            Element e;
            e.X.assign(n, 50.0);
            e.Y.assign(n, 50.0);
            e.W.assign(n, 1.0);
            solve(kind, r, e, tx, ty, sx, se, shape);
            EXPECT_EQ(r.convMask | r.preDomConvMask | r.hitIterLimMask, 0);
            for (unsigned l = 0; l < 8; ++l) {
                EXPECT_EQ(r.iterations[l], 1);
                EXPECT_EQ(laneSolverStatus(r, l), SolverStatus::FailNearSingular);
            }
        }
        {
            Element e = makeElement(kind, 16, 4, 100, -2, 8, 50);
            e.W.assign(n, 0.0);
            const LaneDoubles s3 = {0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3};
            solve(kind, r, e, tx, ty, s3, s3, shape);
            EXPECT_EQ(r.convMask | r.preDomConvMask, 0);
            EXPECT_EQ(r.hitIterLimMask, 0xFF);
            for (int l = 0; l < 8; ++l) EXPECT_EQ(r.iterations[l], 10);
        }
    }
}

// Converged lanes exactly on the domain bounds pass, one ulp beyond fails:
// the bounds of each kind's domain, on the map (xi, eta) -> (xi, eta).
TEST(NewtonSolver, DomainBoundsOfConvergedLanes) {
    struct Lanes {
        LaneDoubles xi, eta;
        std::uint8_t inside;
    };
    const double up = 1.0000001, beyond = std::nextafter(up, 2.0);
    const double low = -1e-7, below = std::nextafter(low, -1.0);
    const Lanes square = {
        {up, -up, beyond, 0, 0.5, 0, 0, 0}, {0, 0, 0, -up, 0.5, -beyond, 0, 0}, 0b11011011};
    const Lanes triangle = {{low, below, 0.5, 0.5, 0, 0, up, 0.25},
                            {0.5, 0.5, low, below, up, beyond, 0, 0.25},
                            0b11010101};
    for (ElementKind kind : testkinds::kNewtonKinds) {
        SCOPED_TRACE(elementKindName(kind));
        const Lanes& c = paramDomainOf(kind) == ParamDomain::Triangle ? triangle : square;
        const Element e = makeElement(kind, 1, 0, 0, 0, 1, 0);
        NewtonOctetResult r;
        ShapeWeightsOctet shape;
        solve(kind, r, e, c.xi, c.eta, c.xi, c.eta, shape);
        EXPECT_EQ(r.preDomConvMask, 0xFF);
        EXPECT_EQ(r.convMask, c.inside);
        for (int l = 0; l < 8; ++l) EXPECT_EQ(r.iterations[l], 1);
    }
}

// ---------------------------------------------------------------------------
// The octet solver against a scalar solve of one lane written out with every
// sum over all nodes, bit for bit: pass counts, final points, residuals,
// masks and the shape values of the last evaluation. The table covers the
// first pass at the centre seed (whose sums leave out the terms that vanish
// there when the inputs allow it) and the inputs for which it must take the
// full sums: zero and negative-zero coordinates and targets, subnormal,
// huge and non-finite values, and octets not all at the centre.

struct LaneSolve {
    double rx = 0, ry = 0, xi = 0, eta = 0;
    int passes = 0;
    bool converged = false, singular = false, inside = false;
    std::vector<double> shape;
};

template <ElementKind K>
LaneSolve referenceLane(const double* X, const double* Y, const double* W, double px, double py,
                        double xi, double eta) {
    using Shape = ElementShape<K>;
    constexpr int n = Shape::kNodes;
    double a[n], b[n];
    for (int i = 0; i < n; ++i) {
        a[i] = std::fma(px, W[i], -X[i]);
        b[i] = std::fma(py, W[i], -Y[i]);
    }
    LaneSolve s;
    s.shape.assign(n, 0.0);
    for (int pass = 1; pass <= kNewtonMaxPasses; ++pass) {
        s.passes = pass;
        double N[n], dx[n], de[n];
        Shape::values(xi, eta, N);
        double w = 0.0, rx = 0.0, ry = 0.0;
        for (int i = 0; i < n; ++i) {
            w = std::fma(N[i], W[i], w);
            rx = std::fma(N[i], a[i], rx);
            ry = std::fma(N[i], b[i], ry);
            s.shape[i] = N[i];
        }
        s.rx = rx;
        s.ry = ry;
        const double bound = std::fabs(w) * kNewtonConvergenceFactor;
        if (w == w && w != 0.0 && std::fabs(ry) <= bound && std::fabs(rx) <= bound) {
            s.converged = true;
            break;
        }
        Shape::derivatives(xi, eta, dx, de);
        double jxx = 0.0, jxy = 0.0, jyx = 0.0, jyy = 0.0;
        for (int i = 0; i < n; ++i) {
            jxx = std::fma(dx[i], a[i], jxx);
            jxy = std::fma(de[i], a[i], jxy);
            jyx = std::fma(dx[i], b[i], jyx);
            jyy = std::fma(de[i], b[i], jyy);
        }
        const double det = std::fma(jxx, jyy, (-jyx) * jxy);
        if (std::fabs(det) <= kNewtonSingularDet) {
            s.singular = true;
            break;
        }
        const double r = 1.0 / det;
        const double nxi = xi - std::fma(jyy, rx, jxy * (-ry)) * r;
        const double neta = eta - std::fma(jxx, ry, jyx * (-rx)) * r;
        xi = nxi;
        eta = neta;
    }
    s.xi = xi;
    s.eta = eta;
    s.inside = Shape::inDomain(xi, eta);
    return s;
}

// The same bits, or both NaN: which NaN an operation passes on depends on
// the order of its operands in the instruction the compiler picks.
bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

struct SolverCase {
    const char* name;
    std::vector<double> X, Y, W;  // node rows of the kind (its node count)
    LaneDoubles tx, ty, sx, se;
};

template <ElementKind K>
void expectReferenceSolve(const SolverCase& c) {
    constexpr int n = ElementShape<K>::kNodes;
    SCOPED_TRACE(c.name);
    ASSERT_EQ(static_cast<int>(c.X.size()), n);
    NewtonNodeLanes<K> nodes;
    nodes.set(c.X.data(), c.Y.data(), c.W.data());
    NewtonOctetResult plain, withShape;
    ShapeWeightsOctet shape;
    const std::uint8_t m1 = solveNewtonBatch<K>(plain, nodes, c.tx, c.ty, c.sx, c.se);
    const std::uint8_t m2 =
        solveNewtonBatchShape<K>(withShape, nodes, c.tx, c.ty, c.sx, c.se, shape);
    unsigned conv = 0, pre = 0, lim = 0;
    for (int l = 0; l < 8; ++l) {
        SCOPED_TRACE(l);
        const LaneSolve s = referenceLane<K>(c.X.data(), c.Y.data(), c.W.data(), c.tx[l], c.ty[l],
                                             c.sx[l], c.se[l]);
        for (const NewtonOctetResult* r : {&plain, &withShape}) {
            EXPECT_TRUE(sameBits(r->xi[l], s.xi)) << r->xi[l] << " " << s.xi;
            EXPECT_TRUE(sameBits(r->eta[l], s.eta)) << r->eta[l] << " " << s.eta;
            EXPECT_TRUE(sameBits(r->residualX[l], s.rx)) << r->residualX[l] << " " << s.rx;
            EXPECT_TRUE(sameBits(r->residualY[l], s.ry)) << r->residualY[l] << " " << s.ry;
            EXPECT_EQ(r->iterations[l], s.passes);
        }
        for (int i = 0; i < n; ++i)
            EXPECT_TRUE(sameBits(shape.w[i][l], s.shape[i])) << "node " << i;
        conv |= (s.converged && s.inside ? 1u : 0u) << l;
        pre |= (s.converged ? 1u : 0u) << l;
        lim |= (!s.converged && !s.singular ? 1u : 0u) << l;
    }
    for (const NewtonOctetResult* r : {&plain, &withShape}) {
        EXPECT_EQ(r->convMask, conv);
        EXPECT_EQ(r->preDomConvMask, pre);
        EXPECT_EQ(r->hitIterLimMask, lim);
    }
    EXPECT_EQ(m1, conv);
    EXPECT_EQ(m2, conv);
}

template <ElementKind K>
std::vector<SolverCase> solverCases() {
    using Shape = ElementShape<K>;
    const double cxi = Shape::kCentreXi, ceta = Shape::kCentreEta;
    std::vector<NodePos> ref;
    for (int i = 0; i < Shape::kNodes; ++i) ref.push_back(Shape::kNodePos[i]);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Node rows of the map (xi, eta) -> centre + (sx xi + bend eta^2, sy eta
    // + bend xi^2) pixels at depths w0 + wx xi (node coordinates times depth).
    const auto rows = [&](double cx, double cy, double sx, double sy, double bend, double w0,
                          double wx, SolverCase& c) {
        for (const NodePos& p : ref) {
            const double w = w0 + wx * p.xi;
            c.X.push_back((cx + sx * p.xi + bend * p.eta * p.eta) * w);
            c.Y.push_back((cy + sy * p.eta + bend * p.xi * p.xi) * w);
            c.W.push_back(w);
        }
    };
    const auto centreSeeds = [&](SolverCase& c) {
        for (int l = 0; l < 8; ++l) {
            c.sx[l] = cxi;
            c.se[l] = ceta;
        }
    };
    // Targets: an octet of sub-pixel centres along a row from (x0, y),
    // spaced by dx.
    const auto row = [](double x0, double y, double dx, SolverCase& c) {
        for (int l = 0; l < 8; ++l) {
            c.tx[l] = x0 + dx * l;
            c.ty[l] = y;
        }
    };
    std::vector<SolverCase> cases;
    {
        // The plate of the scene benchmarks: a straight-on element 19.6
        // pixels wide at depth 0.3, an octet across its left edge.
        SolverCase c{"plate element, centre seeds"};
        rows(753.984, -460.224, 9.792, -9.792, 0.0, 0.3, 0.0, c);
        row(741.25, -455.75, 0.5, c);
        centreSeeds(c);
        cases.push_back(c);
    }
    {
        SolverCase c{"curved perspective element, centre seeds"};
        rows(12.5, -7.25, 20.0, 17.0, 1.5, 3.0, 0.4, c);
        row(-9.0, -3.0, 2.75, c);
        c.ty[3] = 9.5;
        c.ty[6] = -30.0;
        centreSeeds(c);
        cases.push_back(c);
    }
    {
        SolverCase c{"curved perspective element, seeds away from the centre"};
        rows(12.5, -7.25, 20.0, 17.0, 1.5, 3.0, 0.4, c);
        row(-9.0, -3.0, 2.75, c);
        centreSeeds(c);
        c.sx[5] = 0.25;
        cases.push_back(c);
    }
    {
        // Zero coordinates and targets (the terms px W - X are zero or the
        // negated coordinates) and negative zeros.
        SolverCase c{"element around the image centre, zero and -0 targets"};
        rows(0.0, 0.0, 8.0, 8.0, 0.0, 1.0, 0.0, c);
        for (double& v : c.X) v = v == 0.0 ? -0.0 : v;
        row(-1.0, 0.0, 0.5, c);
        c.tx[2] = 0.0;
        c.tx[3] = -0.0;
        c.ty[4] = -0.0;
        centreSeeds(c);
        cases.push_back(c);
    }
    {
        // Subnormal targets and coordinates: node terms whose products with
        // the centre entries underflow.
        SolverCase c{"subnormal targets and node coordinates"};
        rows(0.0, 0.0, 8.0, 8.0, 0.0, 1.0, 0.0, c);
        c.X[1] = 0x1p-1074;
        c.Y[2] = -0x1p-1074;
        row(0.0, 0.0, 0.0, c);
        c.tx[1] = 0x1p-1074;
        c.tx[2] = -0x1p-1074;
        c.ty[3] = 0x1p-1070;
        c.tx[4] = 0x1p-399;
        centreSeeds(c);
        cases.push_back(c);
    }
    {
        SolverCase c{"huge coordinates"};
        rows(1e300, -1e300, 1e299, 1e299, 0.0, 1.0, 0.0, c);
        row(1e300, -1e300, 1e298, c);
        centreSeeds(c);
        cases.push_back(c);
    }
    {
        SolverCase c{"non-finite node coordinates"};
        rows(3.0, 4.0, 8.0, 8.0, 0.5, 1.0, 0.0, c);
        c.X[0] = nan;
        c.Y[ref.size() - 1] = inf;
        row(0.0, 2.0, 1.0, c);
        centreSeeds(c);
        cases.push_back(c);
    }
    {
        // Node 0's derivatives vanish at the centre of the quadrilaterals:
        // left out of the sums, its NaN would leave the collapsed element's
        // zero Jacobian and drop the lanes as singular in the first pass.
        SolverCase c{"collapsed element with a NaN corner"};
        rows(5.0, 5.0, 0.0, 0.0, 0.0, 1.0, 0.0, c);
        c.X[0] = nan;
        row(0.0, 2.0, 1.0, c);
        centreSeeds(c);
        cases.push_back(c);
    }
    {
        SolverCase c{"non-finite targets"};
        rows(3.0, 4.0, 8.0, 8.0, 0.5, 1.0, 0.0, c);
        row(0.0, 2.0, 1.0, c);
        c.tx[0] = nan;
        c.ty[7] = -inf;
        centreSeeds(c);
        cases.push_back(c);
    }
    return cases;
}

template <ElementKind K>
void expectReferenceSolves() {
    for (const SolverCase& c : solverCases<K>()) expectReferenceSolve<K>(c);
}

TEST(NewtonSolver, OctetsFollowTheScalarSolveBitForBit) {
    testkinds::forEachNewtonKind([](auto kind) {
        SCOPED_TRACE(elementKindName(decltype(kind)::value));
        expectReferenceSolves<decltype(kind)::value>();
    });
}

}  // namespace
}  // namespace pexal
