#include "raster/element_newton.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "elements/kinds.h"
#include "raster/newton.h"
#include "support/element_kinds.h"

namespace pexal::rasterize {
namespace {

// A rotated, curved element under perspective: node i at a bent affine image
// of its reference position, with depth weights that vary over the element.
template <ElementKind K>
NodeRecord<ElementShape<K>::kNodes> makeNodes(std::mt19937& rng, double hw, double hh) {
    constexpr int n = ElementShape<K>::kNodes;
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const double angle = 3.0 * u(rng), scale = 12.0 + 4.0 * u(rng);
    const double c = std::cos(angle) * scale, s = std::sin(angle) * scale;
    const double ox = 0.3 * hw * u(rng), oy = 0.3 * hh * u(rng);
    NodeRecord<n> nr{};
    for (int i = 0; i < n; ++i) {
        const double xi = ElementShape<K>::kNodePos[i].xi, eta = ElementShape<K>::kNodePos[i].eta;
        // Mid-side and centre nodes pushed off the straight edges.
        const double bend =
            testkinds::nodeRoleOf<K>(i) != testkinds::NodeRole::Corner ? 0.15 * u(rng) : 0.0;
        const double px = ox + c * (xi + bend) - s * (eta - bend);
        const double py = oy + s * (xi + bend) + c * (eta - bend);
        const double w = 2.0 + 0.3 * xi - 0.2 * eta + 0.05 * u(rng);
        nr.X[i] = px * w;
        nr.Y[i] = py * w;
        nr.W[i] = w;
    }
    return nr;
}

// The image box is the ground for leaving samples out of the solver: every
// target the solver covers, from any seed, must lie inside it, and it must
// still be tight enough to leave out most of a loose box.
template <ElementKind K>
void checkImageBoxHoldsEveryCoveredTarget() {
    constexpr int n = ElementShape<K>::kNodes;
    const double hw = 612.0, hh = 512.0;
    constexpr bool kTri = ElementShape<K>::kDomain == ParamDomain::Triangle;
    std::mt19937 rng(11 + static_cast<int>(K));
    std::uniform_real_distribution<double> seed(-1.0, 1.0), seedTri(0.0, 1.0);
    for (int element = 0; element < 12; ++element) {
        SCOPED_TRACE(element);
        const NodeRecord<n> nr = makeNodes<K>(rng, hw, hh);
        ImageBox box{};
        ASSERT_TRUE((elementImageBox<K, n>(nr, hw, hh, box)));
        NewtonNodeLanes<K> lanes;
        lanes.set(nr.X, nr.Y, nr.W);
        // A grid of targets over the box widened by four pixels, with a
        // spacing that is no multiple of anything in the element.
        double coverX0 = box.x1, coverX1 = box.x0, coverY0 = box.y1, coverY1 = box.y0;
        std::uint32_t covered = 0;
        const double step = 0.173;
        for (double gy = box.y0 - 4.0; gy <= box.y1 + 4.0; gy += step) {
            for (double gx0 = box.x0 - 4.0; gx0 <= box.x1 + 4.0; gx0 += 8 * step) {
                LaneDoubles tx, ty, sx, se;
                for (int l = 0; l < 8; ++l) {
                    tx[l] = (gx0 + step * l) - hw;
                    ty[l] = gy - hh;
                    sx[l] = kTri ? seedTri(rng) * 0.5 : seed(rng);
                    se[l] = kTri ? seedTri(rng) * 0.5 : seed(rng);
                }
                NewtonOctetResult r;
                const std::uint8_t conv = solveNewtonBatch<K>(r, lanes, tx, ty, sx, se);
                for (int l = 0; l < 8; ++l) {
                    if (!((conv >> l) & 1)) continue;
                    const double x = tx[l] + hw, y = ty[l] + hh;
                    ASSERT_GE(x, box.x0);
                    ASSERT_LE(x, box.x1);
                    ASSERT_GE(y, box.y0);
                    ASSERT_LE(y, box.y1);
                    coverX0 = std::min(coverX0, x);
                    coverX1 = std::max(coverX1, x);
                    coverY0 = std::min(coverY0, y);
                    coverY1 = std::max(coverY1, y);
                    ++covered;
                }
            }
        }
        ASSERT_GT(covered, 100u);
        // The control points of a bent patch reach beyond the patch a little:
        // a few pixels on an element some 25 pixels across.
        EXPECT_LT(coverX0 - box.x0, 4.0);
        EXPECT_LT(box.x1 - coverX1, 4.0);
        EXPECT_LT(coverY0 - box.y0, 4.0);
        EXPECT_LT(box.y1 - coverY1, 4.0);
    }
}

TEST(ElementImageBox, HoldsEveryTargetTheSolverCovers) {
    testkinds::forEachNewtonKind([](auto kind) {
        SCOPED_TRACE(elementKindName(decltype(kind)::value));
        checkImageBoxHoldsEveryCoveredTarget<decltype(kind)::value>();
    });
}

// Without positive, finite weights over the element there is no box: the
// rasteriser then solves every sample as before.
TEST(ElementImageBox, RefusedWithoutPositiveFiniteWeights) {
    constexpr int n = ElementShape<ElementKind::Quad8>::kNodes;
    std::mt19937 rng(5);
    const NodeRecord<n> good = makeNodes<ElementKind::Quad8>(rng, 100.0, 100.0);
    ImageBox box{};
    ASSERT_TRUE((elementImageBox<ElementKind::Quad8, n>(good, 100.0, 100.0, box)));
    struct Case {
        const char* what;
        int node;
        int row;  // 0 X, 1 Y, 2 W
        double value;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"negative weight", 2, 2, -0.5}, {"zero weights", -1, 2, 0.0},
        {"NaN coordinate", 5, 0, nan},   {"infinite coordinate", 1, 1, inf},
        {"NaN weight", 0, 2, nan},       {"weights far apart", 3, 2, 1e9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NodeRecord<n> nr = good;
        for (int i = 0; i < n; ++i) {
            if (c.node >= 0 && i != c.node) continue;
            double* row = c.row == 0 ? nr.X : (c.row == 1 ? nr.Y : nr.W);
            row[i] = c.value;
        }
        EXPECT_FALSE((elementImageBox<ElementKind::Quad8, n>(nr, 100.0, 100.0, box)));
    }
}

// Lanes that all start at the kind's centre take a first pass from values
// prepared with the node rows; a batch with one other seed takes the general
// pass. Every lane at the centre must come out with the same bits either way.
template <ElementKind K>
void checkCentrePassMatchesGeneralPass() {
    constexpr int n = ElementShape<K>::kNodes;
    const double hw = 300.0, hh = 200.0;
    std::mt19937 rng(29 + static_cast<int>(K));
    std::uniform_real_distribution<double> u(-1.2, 1.2);
    for (int element = 0; element < 8; ++element) {
        const NodeRecord<n> nr = makeNodes<K>(rng, hw, hh);
        NewtonNodeLanes<K> lanes;
        lanes.set(nr.X, nr.Y, nr.W);
        // Targets from inside and around the element: converged, outside
        // the domain and not converged lanes all occur.
        for (int octet = 0; octet < 16; ++octet) {
            SCOPED_TRACE(testing::Message() << "element " << element << " octet " << octet);
            LaneDoubles tx, ty, sx, se;
            for (int l = 0; l < 8; ++l) {
                const double x0 = (lanes.negX[0][0] + lanes.negX[2][0]) / -2.0;
                const double y0 = (lanes.negY[0][0] + lanes.negY[2][0]) / -2.0;
                tx[l] = x0 / nr.W[0] + 20.0 * u(rng);
                ty[l] = y0 / nr.W[0] + 20.0 * u(rng);
                sx[l] = ElementShape<K>::kCentreXi;
                se[l] = ElementShape<K>::kCentreEta;
            }
            NewtonOctetResult centre;
            solveNewtonBatch<K>(centre, lanes, tx, ty, sx, se);
            for (int other = 0; other < 8; ++other) {
                LaneDoubles sx2, se2;
                for (int l = 0; l < 8; ++l) {
                    sx2[l] = sx[l];
                    se2[l] = se[l];
                }
                sx2[other] = 0.25;
                se2[other] = 0.125;
                NewtonOctetResult general;
                solveNewtonBatch<K>(general, lanes, tx, ty, sx2, se2);
                const unsigned keep = 0xFFu & ~(1u << other);
                EXPECT_EQ(general.convMask & keep, centre.convMask & keep);
                EXPECT_EQ(general.preDomConvMask & keep, centre.preDomConvMask & keep);
                EXPECT_EQ(general.hitIterLimMask & keep, centre.hitIterLimMask & keep);
                for (int l = 0; l < 8; ++l) {
                    if (l == other) continue;
                    EXPECT_EQ(std::memcmp(&general.xi[l], &centre.xi[l], 8), 0) << l;
                    EXPECT_EQ(std::memcmp(&general.eta[l], &centre.eta[l], 8), 0) << l;
                    EXPECT_EQ(std::memcmp(&general.residualX[l], &centre.residualX[l], 8), 0);
                    EXPECT_EQ(std::memcmp(&general.residualY[l], &centre.residualY[l], 8), 0);
                    EXPECT_EQ(general.iterations[l], centre.iterations[l]) << l;
                }
            }
        }
    }
}

TEST(NewtonSolver, CentreSeedPassGivesTheSameBitsAsTheGeneralPass) {
    testkinds::forEachNewtonKind([](auto kind) {
        SCOPED_TRACE(elementKindName(decltype(kind)::value));
        checkCentrePassMatchesGeneralPass<decltype(kind)::value>();
    });
}

// The rasteriser shades fully covered octets from the shape values of the
// solver's last evaluation: for every converged lane they must be the values
// at its final point, bit for bit, and the rest of the result must not change.
template <ElementKind K>
void checkLastShapeValuesAreThoseAtTheFinalPoint() {
    constexpr int n = ElementShape<K>::kNodes;
    std::mt19937 rng(41 + static_cast<int>(K));
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    int converged = 0;
    for (int element = 0; element < 8; ++element) {
        const NodeRecord<n> nr = makeNodes<K>(rng, 300.0, 200.0);
        NewtonNodeLanes<K> lanes;
        lanes.set(nr.X, nr.Y, nr.W);
        for (int octet = 0; octet < 16; ++octet) {
            SCOPED_TRACE(testing::Message() << "element " << element << " octet " << octet);
            LaneDoubles tx, ty, sx, se;
            for (int l = 0; l < 8; ++l) {
                // Points of the element (and a little beyond) mapped forward.
                double xi = 1.1 * u(rng), eta = 1.1 * u(rng);
                if constexpr (ElementShape<K>::kDomain == ParamDomain::Triangle) {
                    xi = 0.5 + 0.55 * u(rng);
                    eta = 0.55 * (1.0 - xi) * (1.0 + u(rng)) - 0.02;
                }
                const HomPoint p = homogeneousAt<K>(nr, xi, eta);
                tx[l] = p.x / p.w;
                ty[l] = p.y / p.w;
                // Octets from the centre seed and octets from other seeds.
                sx[l] = octet % 2 == 0 ? ElementShape<K>::kCentreXi : 0.2 * u(rng) + 0.3;
                se[l] = octet % 2 == 0 ? ElementShape<K>::kCentreEta : 0.2 * u(rng) + 0.2;
            }
            NewtonOctetResult plain, with;
            ShapeWeightsOctet last;
            const std::uint8_t a = solveNewtonBatch<K>(plain, lanes, tx, ty, sx, se);
            const std::uint8_t b = solveNewtonBatchShape<K>(with, lanes, tx, ty, sx, se, last);
            ASSERT_EQ(a, b);
            EXPECT_EQ(std::memcmp(plain.xi, with.xi, sizeof plain.xi), 0);
            EXPECT_EQ(std::memcmp(plain.eta, with.eta, sizeof plain.eta), 0);
            for (int l = 0; l < 8; ++l) {
                if (!((with.preDomConvMask >> l) & 1)) continue;
                ++converged;
                double v[n];
                ElementShape<K>::values(with.xi[l], with.eta[l], v);
                for (int i = 0; i < n; ++i)
                    EXPECT_EQ(std::memcmp(&last.w[i][l], &v[i], 8), 0)
                        << "node " << i << " lane " << l;
            }
        }
    }
    EXPECT_GT(converged, 500);
}

TEST(NewtonSolver, LastShapeValuesAreThoseAtTheFinalPoint) {
    testkinds::forEachNewtonKind([](auto kind) {
        SCOPED_TRACE(elementKindName(decltype(kind)::value));
        checkLastShapeValuesAreThoseAtTheFinalPoint<decltype(kind)::value>();
    });
}

}  // namespace
}  // namespace pexal::rasterize
