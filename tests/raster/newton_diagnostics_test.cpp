// The per-lane solver diagnostics of the Newton kinds and the 4-node
// quadrilateral's solve through the shared octet solver.
//
// The 4-node solve and its diagnostics are checked against a scalar
// reference written out step by step (node terms once per lane, one
// evaluation per pass, convergence before the determinant, ten updates at
// most, the step multiplied by the reciprocal): iteration counts, final
// points and outcome masks bit for bit, the lanes that did not converge
// included, over elements from plain squares to folded ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "diag_maps_fixture.h"
#include "raster/newton.h"
#include "raster/newton_diagnostics.h"
#include "raster/stats_policy.h"
#include "report/frame_stats.h"
#include "support/element_kinds.h"

namespace pexal {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// ---------------------------------------------------------------------------
// Scalar reference of the 4-node solve of one lane.
struct Quad4Node {
    double X[4], Y[4], W[4];
};

struct Quad4Eval {
    double rx, ry, w, j11, j12, j21, j22;
};

// N_i and the derivatives with a = 1 - xi, b = xi + 1, c = 1 - eta,
// d = eta + 1; every sum from +0 in node order, one fma per node.
Quad4Eval evalQuad4(const double (&ax)[4], const double (&ay)[4], const double (&W)[4], double xi,
                    double eta) {
    const double a = 1.0 - xi, b = xi + 1.0, c = 1.0 - eta, d = eta + 1.0;
    const double n[4] = {(a * 0.25) * c, (b * 0.25) * c, (b * 0.25) * d, (a * 0.25) * d};
    const double nx[4] = {c * -0.25, c * 0.25, d * 0.25, d * -0.25};
    const double ne[4] = {a * -0.25, b * -0.25, b * 0.25, a * 0.25};
    Quad4Eval e{0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        e.rx = std::fma(n[i], ax[i], e.rx);
        e.ry = std::fma(n[i], ay[i], e.ry);
        e.w = std::fma(n[i], W[i], e.w);
        e.j11 = std::fma(nx[i], ax[i], e.j11);
        e.j12 = std::fma(ne[i], ax[i], e.j12);
        e.j21 = std::fma(nx[i], ay[i], e.j21);
        e.j22 = std::fma(ne[i], ay[i], e.j22);
    }
    return e;
}

struct Quad4Lane {
    double xi, eta, rx, ry;
    int iterations;
    bool converged, singular;
};

Quad4Lane solveQuad4Lane(const Quad4Node& nd, double px, double py, double xi, double eta) {
    double ax[4], ay[4];
    for (int i = 0; i < 4; ++i) {
        ax[i] = std::fma(px, nd.W[i], -nd.X[i]);
        ay[i] = std::fma(py, nd.W[i], -nd.Y[i]);
    }
    Quad4Lane r{xi, eta, 0, 0, 0, false, false};
    for (int k = 1; k <= 10; ++k) {
        r.iterations = k;
        const Quad4Eval e = evalQuad4(ax, ay, nd.W, r.xi, r.eta);
        r.rx = e.rx;
        r.ry = e.ry;
        const double tol = 3e-11 * std::fabs(e.w);
        if (!std::isnan(e.w) && e.w != 0.0 && std::fabs(e.rx) <= tol && std::fabs(e.ry) <= tol) {
            r.converged = true;
            return r;
        }
        const double det = std::fma(e.j11, e.j22, -(e.j21 * e.j12));
        if (std::fabs(det) <= 1e-12) {
            r.singular = true;
            return r;
        }
        const double inv = 1.0 / det;
        const double dxi = std::fma(e.j22, e.rx, -(e.j12 * e.ry)) * inv;
        const double deta = std::fma(e.j11, e.ry, -(e.j21 * e.rx)) * inv;
        r.xi = r.xi - dxi;
        r.eta = r.eta - deta;
    }
    return r;
}

// The diagnostics of the 4-node lane, written out from the same steps.
rasterize::NewtonLaneDiagnostics quad4Diagnostics(const Quad4Node& nd, double px, double py,
                                                  double xi, double eta) {
    const double a = 1.0 - xi, b = xi + 1.0, c = 1.0 - eta, d = eta + 1.0;
    const double n[4] = {(a * 0.25) * c, (b * 0.25) * c, (b * 0.25) * d, (a * 0.25) * d};
    const double nx[4] = {c * -0.25, c * 0.25, d * 0.25, d * -0.25};
    const double ne[4] = {a * -0.25, b * -0.25, b * 0.25, a * 0.25};
    rasterize::NewtonLaneDiagnostics r;
    double xXi = 0, xEta = 0, yXi = 0, yEta = 0;
    for (int i = 0; i < 4; ++i) {
        const double ax = std::fma(px, nd.W[i], -nd.X[i]);
        const double ay = std::fma(py, nd.W[i], -nd.Y[i]);
        r.residualX = std::fma(n[i], ax, r.residualX);
        r.residualY = std::fma(n[i], ay, r.residualY);
        r.w = std::fma(n[i], nd.W[i], r.w);
        xXi = std::fma(nx[i], nd.X[i], xXi);
        xEta = std::fma(ne[i], nd.X[i], xEta);
        yXi = std::fma(nx[i], nd.Y[i], yXi);
        yEta = std::fma(ne[i], nd.Y[i], yEta);
    }
    r.jdet = std::fma(xXi, yEta, -(yXi * xEta));
    const double dx = std::fabs(xi) + (-1.0), de = std::fabs(eta) + (-1.0);
    r.domViolation = (de > 0.0 ? de : 0.0) + (dx > 0.0 ? dx : 0.0);
    return r;
}

// A small deterministic generator.
struct Lcg {
    std::uint64_t s;
    double uniform(double lo, double hi) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return lo + (hi - lo) * static_cast<double>(s >> 11) * 0x1.0p-53;
    }
};

// Elements from squares to folded quadrilaterals, seen with perspective
// (node depths 0.5 to 3) and, for some, depths of both signs.
Quad4Node randomQuad4(Lcg& g, int variant) {
    const double cx[4] = {-10, 10, 10, -10}, cy[4] = {-10, -10, 10, 10};
    const double jitter = variant % 3 == 0 ? 1.0 : (variant % 3 == 1 ? 6.0 : 14.0);
    Quad4Node nd;
    for (int i = 0; i < 4; ++i) {
        const double x = cx[i] + g.uniform(-jitter, jitter);
        const double y = cy[i] + g.uniform(-jitter, jitter);
        const double w = variant % 5 == 4 ? g.uniform(-1.0, 2.0) : g.uniform(0.5, 3.0);
        nd.X[i] = x * w;
        nd.Y[i] = y * w;
        nd.W[i] = w;
    }
    return nd;
}

TEST(Quad4Solve, SharedSolverFollowsTheLaneByLaneSolve) {
    Lcg g{12345};
    int byStatus[4] = {0, 0, 0, 0};  // converged in, converged out, limit, singular
    int longRuns = 0;
    for (int t = 0; t < 3000; ++t) {
        Quad4Node nd = randomQuad4(g, t);
        // Every seventh element collapsed onto the line y = 0: lanes with
        // a target on it see a zero determinant (near-singular).
        const bool flat = t % 7 == 6;
        if (flat)
            for (int i = 0; i < 4; ++i) nd.Y[i] = 0.0;
        NewtonNodeLanes<ElementKind::Quad4> lanes;
        lanes.set(nd.X, nd.Y, nd.W);
        alignas(32) double tx[8], ty[8], sx[8], sy[8];
        const bool centre = t % 4 == 0;  // the solver's first pass at the centre seed
        for (int l = 0; l < 8; ++l) {
            tx[l] = g.uniform(-25, 25);
            ty[l] = flat && l % 2 == 0 ? 0.0 : g.uniform(-25, 25);
            sx[l] = centre ? 0.0 : g.uniform(-1.5, 1.5);
            sy[l] = centre ? 0.0 : g.uniform(-1.5, 1.5);
        }
        NewtonOctetResult res;
        const std::uint8_t conv = solveNewtonBatch<ElementKind::Quad4>(res, lanes, tx, ty, sx, sy);
        EXPECT_EQ(conv, res.convMask);
        for (int l = 0; l < 8; ++l) {
            SCOPED_TRACE(testing::Message() << "element " << t << " lane " << l);
            const Quad4Lane want = solveQuad4Lane(nd, tx[l], ty[l], sx[l], sy[l]);
            const unsigned bit = 1u << l;
            ASSERT_EQ(res.iterations[l], want.iterations);
            ASSERT_TRUE(sameBits(res.xi[l], want.xi)) << res.xi[l] << " " << want.xi;
            ASSERT_TRUE(sameBits(res.eta[l], want.eta)) << res.eta[l] << " " << want.eta;
            const bool inDomain =
                std::fabs(want.xi) <= 1.0000001 && std::fabs(want.eta) <= 1.0000001;
            ASSERT_EQ((res.preDomConvMask & bit) != 0, want.converged);
            ASSERT_EQ((res.convMask & bit) != 0, want.converged && inDomain);
            ASSERT_EQ((res.hitIterLimMask & bit) != 0, !want.converged && !want.singular);
            if (want.converged) {
                // The residual the seed reuse compares is the one at the final point.
                ASSERT_TRUE(sameBits(res.residualX[l], want.rx));
                ASSERT_TRUE(sameBits(res.residualY[l], want.ry));
            }
            const int status = want.converged ? (inDomain ? 0 : 1) : (want.singular ? 3 : 2);
            ++byStatus[status];
            if (want.iterations > 3) ++longRuns;
            // The diagnostics at the final point, as the steps give them.
            const rasterize::NewtonLaneDiagnostics d =
                rasterize::newtonLaneDiagnostics<ElementKind::Quad4>(nd.X, nd.Y, nd.W, tx[l], ty[l],
                                                                     res.xi[l], res.eta[l]);
            const rasterize::NewtonLaneDiagnostics r =
                quad4Diagnostics(nd, tx[l], ty[l], want.xi, want.eta);
            ASSERT_TRUE(sameBits(d.residualX, r.residualX));
            ASSERT_TRUE(sameBits(d.residualY, r.residualY));
            ASSERT_TRUE(sameBits(d.w, r.w));
            ASSERT_TRUE(sameBits(d.jdet, r.jdet));
            ASSERT_TRUE(sameBits(d.domViolation, r.domViolation));
            if (want.converged) {
                // Converged lanes: the diagnostics repeat the solver's last evaluation.
                ASSERT_TRUE(sameBits(d.residualX, res.residualX[l]));
                ASSERT_TRUE(sameBits(d.residualY, res.residualY[l]));
            }
        }
    }
    // Every outcome occurs, and not just in one pass.
    for (int s = 0; s < 4; ++s) EXPECT_GT(byStatus[s], 20) << s;
    EXPECT_GT(longRuns, 100);
}

// The iteration limit: a lane still active after its tenth update ends
// there, unevaluated; its diagnostics are the first evaluation at that
// point, not the solver's last residual.
TEST(Quad4Solve, IterationLimitedLanesKeepThePointAfterTheTenthUpdate) {
    Lcg g{99};
    int found = 0;
    for (int t = 0; t < 20000 && found < 10; ++t) {
        const Quad4Node nd = randomQuad4(g, 2);
        NewtonNodeLanes<ElementKind::Quad4> lanes;
        lanes.set(nd.X, nd.Y, nd.W);
        alignas(32) double tx[8], ty[8], sx[8], sy[8];
        for (int l = 0; l < 8; ++l) {
            tx[l] = g.uniform(-30, 30);
            ty[l] = g.uniform(-30, 30);
            sx[l] = g.uniform(-1, 1);
            sy[l] = g.uniform(-1, 1);
        }
        NewtonOctetResult res;
        solveNewtonBatch<ElementKind::Quad4>(res, lanes, tx, ty, sx, sy);
        for (int l = 0; l < 8; ++l) {
            if ((res.hitIterLimMask >> l & 1u) == 0 || !std::isfinite(res.xi[l])) continue;
            ++found;
            EXPECT_EQ(res.iterations[l], 10);
            EXPECT_EQ(laneSolverStatus(res, static_cast<unsigned>(l)), SolverStatus::FailIterLim);
            const rasterize::NewtonLaneDiagnostics d =
                rasterize::newtonLaneDiagnostics<ElementKind::Quad4>(nd.X, nd.Y, nd.W, tx[l], ty[l],
                                                                     res.xi[l], res.eta[l]);
            // The solver's residual belongs to the point before the last update.
            EXPECT_FALSE(sameBits(d.residualX, res.residualX[l]) &&
                         sameBits(d.residualY, res.residualY[l]));
        }
    }
    EXPECT_EQ(found, 10);
}

// ---------------------------------------------------------------------------
// Every kind on an affine element: node (xi_i, eta_i) at image point
// (ox + 3 xi + eta, oy - xi + 2 eta) relative to the image centre, depth z.
// At a parametric point the target of its own image gives residuals within
// the solver's tolerance, w = z, Jdet = z^2 det[[3, 1], [-1, 2]] = 7 z^2.
struct ParamNode {
    double xi, eta;
};

struct AffineNodes {
    std::vector<double> X, Y, W;
};

template <ElementKind K>
AffineNodes affineNodes(double z) {
    AffineNodes a;
    for (int i = 0; i < ElementShape<K>::kNodes; ++i) {
        const NodePos p = ElementShape<K>::kNodePos[i];
        a.X.push_back((4.0 + 3.0 * p.xi + p.eta) * z);
        a.Y.push_back((-2.0 - p.xi + 2.0 * p.eta) * z);
        a.W.push_back(z);
    }
    return a;
}

template <ElementKind K>
rasterize::NewtonLaneDiagnostics diagnosticsOf(const AffineNodes& a, double px, double py,
                                               double xi, double eta) {
    return rasterize::newtonLaneDiagnostics<K>(a.X.data(), a.Y.data(), a.W.data(), px, py, xi, eta);
}

TEST(NewtonLaneDiagnostics, AffineElementsOfEveryKind) {
    const double z = 2.5;
    testkinds::forEachNewtonKind([&](auto kind) {
        constexpr ElementKind K = decltype(kind)::value;
        const AffineNodes a = affineNodes<K>(z);
        const bool tri = ElementShape<K>::kDomain == ParamDomain::Triangle;
        const ParamNode points[] = {{0.25, 0.5}, {0.1, 0.1}, {tri ? 0.7 : -0.6, tri ? 0.2 : 0.9}};
        for (const ParamNode& p : points) {
            SCOPED_TRACE(testing::Message()
                         << elementKindName(K) << " at " << p.xi << ", " << p.eta);
            const double px = 4.0 + 3.0 * p.xi + p.eta, py = -2.0 - p.xi + 2.0 * p.eta;
            const rasterize::NewtonLaneDiagnostics d = diagnosticsOf<K>(a, px, py, p.xi, p.eta);
            EXPECT_LE(std::fabs(d.residualX), 3e-11 * z);
            EXPECT_LE(std::fabs(d.residualY), 3e-11 * z);
            EXPECT_NEAR(d.w, z, 1e-14);
            EXPECT_NEAR(d.jdet, 7.0 * z * z, 1e-12);
            EXPECT_EQ(d.domViolation, 0.0);
            EXPECT_LE(d.residualMagnitude(), 5e-11 * z);
            EXPECT_LE(d.normalisedResidualMagnitude(), 5e-11);
        }
        // A target one pixel to the right of the point: residual (w, 0)
        // whatever the kind, and the norm relative to w is 1.
        const rasterize::NewtonLaneDiagnostics off =
            diagnosticsOf<K>(a, 4.0 + 3.0 * 0.25 + 0.25 + 1.0, -2.0 - 0.25 + 0.5, 0.25, 0.25);
        EXPECT_NEAR(off.residualX, z, 1e-12);
        EXPECT_NEAR(off.residualY, 0.0, 1e-12);
        EXPECT_NEAR(off.residualMagnitude(), z, 1e-12);
        EXPECT_NEAR(off.normalisedResidualMagnitude(), 1.0, 1e-12);
    });
}

// The domain excess of each kind, NaN terms counting 0: the rows of the
// kind's parametric domain.
struct DomainRow {
    double xi, eta, want;
};
const DomainRow kTriangleRows[] = {
    {0.25, 0.25, 0.0},
    {-5e-8, 0.5, 5e-8},  // covered (within 1e-7), excess shown
    {0.6, 0.7, (0.6 + 0.7) - 1.0},
    {-0.5, -0.25, 0.25 + 0.5},
    {2.0, -0.5, 0.5 + 0.5},
    {kNaN, -0.5, 0.5},
    {kNaN, kNaN, 0.0},
};
const DomainRow kSquareRows[] = {
    {1.5, -2.0, 1.5}, {0.3, -0.9, 0.0},   {1.0000002, 0.0, std::fabs(1.0000002) - 1.0},
    {kNaN, 2.0, 1.0}, {-kInf, 0.0, kInf},
};

TEST(NewtonLaneDiagnostics, DomainViolation) {
    testkinds::forEachNewtonKind([](auto kind) {
        constexpr ElementKind K = decltype(kind)::value;
        const AffineNodes a = affineNodes<K>(1.0);
        auto expectRows = [&](const auto& rows) {
            for (const DomainRow& r : rows) {
                SCOPED_TRACE(testing::Message()
                             << elementKindName(K) << " " << r.xi << ", " << r.eta);
                EXPECT_EQ(diagnosticsOf<K>(a, 0.0, 0.0, r.xi, r.eta).domViolation, r.want);
            }
        };
        if constexpr (ElementShape<K>::kDomain == ParamDomain::Triangle) {
            expectRows(kTriangleRows);
        } else {
            static_assert(ElementShape<K>::kDomain == ParamDomain::Square,
                          "write the domain's rows here");
            expectRows(kSquareRows);
        }
    });
}

// Terms whose derivative is identically 0 are accumulated all the same: a
// non-finite node makes the Jacobian NaN even where its derivatives vanish
// (node 2 of the 6-node triangle at eta = 1/4). w of 0 or NaN leaves the
// relative residual NaN.
TEST(NewtonLaneDiagnostics, NonFiniteNodesAndZeroWeights) {
    AffineNodes a = affineNodes<ElementKind::Tri6>(1.0);
    a.X[2] = kInf;
    const rasterize::NewtonLaneDiagnostics d =
        diagnosticsOf<ElementKind::Tri6>(a, 0.0, 0.0, 0.5, 0.25);
    EXPECT_TRUE(std::isnan(d.jdet));
    testkinds::forEachNewtonKind([](auto kind) {
        constexpr ElementKind K = decltype(kind)::value;
        SCOPED_TRACE(elementKindName(K));
        AffineNodes zero = affineNodes<K>(0.0);
        const rasterize::NewtonLaneDiagnostics z = diagnosticsOf<K>(zero, 1.0, 1.0, 0.2, 0.2);
        EXPECT_EQ(z.w, 0.0);
        EXPECT_TRUE(std::isnan(z.normalisedResidualMagnitude()));
        EXPECT_EQ(z.residualMagnitude(), 0.0);
        // A NaN with its sign set reaches w; the relative residual is the
        // plain quiet NaN all the same.
        const rasterize::NewtonLaneDiagnostics n =
            diagnosticsOf<K>(zero, 1.0, 1.0, std::copysign(kNaN, -1.0), 0.2);
        EXPECT_TRUE(std::isnan(n.w));
        EXPECT_TRUE(sameBits(n.normalisedResidualMagnitude(), kNaN));
    });
}

// ---------------------------------------------------------------------------
// The batch hook of the full statistics on its own: a batch of three lanes
// records those three, in their own cells, and nothing of its padding lanes.
TEST(NewtonLaneDiagnostics, BatchHookRecordsTheBatchLanesOnly) {
    using Policy = rasterize::StatsPolicy<StatsLevel::Full>;
    DiagFlags flags;
    flags.iters = flags.xi = flags.eta = flags.conv = flags.jdet = true;
    // The tile's box starts one sub-pixel left of the image.
    testing_raster::BoundTileStats tile(flags, {.originX = -1,
                                                .originY = 0,
                                                .S = 2,
                                                .imageWidthSubpx = 8,  // 4 x 2 pixels
                                                .imageHeightSubpx = 4,
                                                .tileSize = 8,
                                                .imageWidth = 4});
    ASSERT_EQ(tile.alloc, ErrorCode::Ok);
    const FrameStats& st = tile.st;
    Policy::TileState& s = tile.s;

    // A 4-node square over image pixels [0, 4) x [0, 2) at depth 2 (the
    // image centre at (2, 1)); targets relative to the centre.
    struct {
        double X[4], Y[4], W[4];
    } nodes;
    const double px[4] = {-2, 2, 2, -2}, py[4] = {-1, -1, 1, 1};
    for (int i = 0; i < 4; ++i) {
        nodes.X[i] = px[i] * 2.0;
        nodes.Y[i] = py[i] * 2.0;
        nodes.W[i] = 2.0;
    }
    NewtonBatch b{};
    b.laneCount = 3;
    NewtonOctetResult r{};
    // Lane 0: tile column 0 lies left of the image (dropped). Lanes 1, 2:
    // image sub-pixels (1, 2) and (2, 2). Padding lanes 3 .. 7 name other
    // cells of the image; none may be written.
    for (int l = 0; l < 8; ++l) {
        b.column[l] = static_cast<std::uint32_t>(l);
        b.row[l] = l < 3 ? 2u : 3u;
        b.targetX[l] = -1.0 + 0.25 * l;
        b.targetY[l] = 0.25;
        r.xi[l] = b.targetX[l] / 2.0;
        r.eta[l] = b.targetY[l];
        r.iterations[l] = static_cast<std::uint8_t>(l + 1);
    }
    r.convMask = 0b00000010;  // lane 1 converged inside
    r.preDomConvMask = 0b00000010;
    r.hitIterLimMask = 0b11111100;  // lane 2 stopped by the limit
    Policy::onBatchLanes(s, std::integral_constant<ElementKind, ElementKind::Quad4>{}, nodes, b, r);
    const double* iters = st.map(DiagMapIndex::Iters).values();
    const double* status = st.map(DiagMapIndex::SolverStatus).values();
    const double* xi = st.map(DiagMapIndex::Xi).values();
    const double* conv = st.map(DiagMapIndex::Conv).values();
    const double* hit = st.map(DiagMapIndex::HitIterLim).values();
    const double* resid = st.map(DiagMapIndex::ResidMag).values();
    const double* w = st.map(DiagMapIndex::W).values();
    const double* jdet = st.map(DiagMapIndex::Jdet).values();
    ASSERT_NE(status, nullptr);
    for (std::size_t k = 0; k < 32; ++k) {
        SCOPED_TRACE(k);
        if (k == 2 * 8 + 0 || k == 2 * 8 + 1) {
            const int l = static_cast<int>(k % 8) + 1;
            EXPECT_EQ(iters[k], l + 1.0);
            EXPECT_EQ(xi[k], r.xi[l]);
            EXPECT_EQ(conv[k], l == 1 ? 1.0 : 0.0);
            EXPECT_EQ(status[k], l == 1 ? 0.0 : 5.0);
            EXPECT_EQ(hit[k], l == 1 ? 0.0 : 1.0);
            // On the element's own point the residual vanishes, w is the
            // depth and the Jacobian determinant (2 x 2) x (1 x 2).
            EXPECT_EQ(resid[k], 0.0);
            EXPECT_EQ(w[k], 2.0);
            EXPECT_EQ(jdet[k], 8.0);
        } else {
            // As allocated: no lane of this cell was recorded.
            EXPECT_EQ(iters[k], 0.0);
            EXPECT_EQ(status[k], 5.0);
            EXPECT_TRUE(std::isnan(xi[k]));
            EXPECT_TRUE(std::isnan(w[k]));
        }
    }
}

}  // namespace
}  // namespace pexal
