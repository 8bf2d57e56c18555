// Visibility tests of single elements: near plane, facing, image overlap,
// pixel boxes with and without margin, and the hull polygons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <type_traits>
#include <vector>

#include "geometry/element_ops.h"
#include "scene_fixture.h"
#include "support/element_kinds.h"

namespace pexal {
namespace {

using test::TestCamera;

struct Px {
    double x, y, d;
};

// cullTestTri3 on three nodes given as (pixel x, pixel y, depth).
CullResult tri3(const CullCamera& cam, std::vector<Px> p) {
    std::vector<double> coords;
    for (const Px& q : p) coords.insert(coords.end(), {q.x, q.y, q.d});
    const std::uint32_t conn[3] = {0, 1, 2};
    return cullTestTri3(cam, coords.data(), conn, 0);
}

// The test of a higher-order element whose nodes are given by their pixel
// position and depth (stored as pixel-scaled camera coordinates).
template <ElementKind K>
CullResult element(const CullCamera& cam, const std::vector<Px>& p, std::uint8_t hullMode) {
    std::vector<double> coords;
    std::vector<std::uint32_t> conn;
    for (const Px& q : p) {
        coords.insert(coords.end(), {(q.x - cam.halfW) * q.d, (q.y - cam.halfH) * q.d, q.d});
        conn.push_back(static_cast<std::uint32_t>(conn.size()));
    }
    return cullTestElement<K>(cam, coords.data(), conn.data(), 0, static_cast<HullMode>(hullMode));
}

struct BoxCase {
    const char* name;
    std::vector<Px> nodes;
    bool visible;
    std::int32_t x0, x1, y0, y1;
};

void expectBox(const CullResult& r, const BoxCase& c) {
    ASSERT_EQ(r.visible != 0, c.visible) << c.name;
    if (!c.visible) {
        EXPECT_EQ(r.bounds.x0 | r.bounds.x1 | r.bounds.y0 | r.bounds.y1, 0) << c.name;
        return;
    }
    EXPECT_EQ(r.bounds.x0, c.x0) << c.name;
    EXPECT_EQ(r.bounds.x1, c.x1) << c.name;
    EXPECT_EQ(r.bounds.y0, c.y0) << c.name;
    EXPECT_EQ(r.bounds.y1, c.y1) << c.name;
}

TEST(CullTri3, DepthWindingAndImageRules) {
    TestCamera camera(100, 100);
    const CullCamera cam = makeCullCamera(camera.rec, 2);
    const BoxCase cases[] = {
        {"clockwise on the image (s = -100)", {{0, 0, 1}, {10, 0, 1}, {0, 10, 1}}, false},
        {"counter-clockwise (s = 100)", {{0, 0, 1}, {0, 10, 1}, {10, 0, 1}}, true, 0, 10, 0, 10},
        {"twice-area exactly 1e-6", {{0, 0, 1}, {0, 1, 1}, {1e-6, 0, 1}}, false},
        {"twice-area 2e-6", {{0, 0, 1}, {0, 1, 1}, {2e-6, 0, 1}}, true, 0, 1, 0, 1},
        {"all depths 0.001", {{0, 0, 0.001}, {0, 10, 0.001}, {10, 0, 0.001}}, false},
        {"depths 0.002, 0.0005, 0.0005",
         {{0, 0, 0.002}, {0, 10, 0.0005}, {10, 0, 0.0005}},
         true,
         0,
         10,
         0,
         10},
        {"one depth 0", {{0, 0, 1}, {0, 10, 0}, {10, 0, 1}}, false},
        {"behind the camera", {{0, 0, -1}, {0, 10, -1}, {10, 0, -1}}, false},
        {"NaN depths never pass the near rule",
         {{0, 0, std::nan("")}, {0, 10, std::nan("")}, {10, 0, std::nan("")}},
         false},
        {"inside the right halo",
         {{101.5, 10, 1}, {101.5, 20, 1}, {101.9, 10, 1}},
         true,
         101,
         102,
         10,
         20},
        {"starts exactly at W + h", {{102, 10, 1}, {102, 20, 1}, {103, 10, 1}}, false},
        {"ends exactly at -h", {{-3, 10, 1}, {-3, 20, 1}, {-2, 10, 1}}, true, -2, -2, 10, 20},
        {"far beyond the 32-bit range",
         {{50, 10, 1}, {50, 20, 1}, {1e11, 10, 1}},
         true,
         50,
         102,
         10,
         20},
        {"rows below the halo", {{0, 102, 1}, {0, 110, 1}, {10, 102, 1}}, false},
    };
    for (const BoxCase& c : cases) expectBox(tri3(cam, c.nodes), c);
}

TEST(CullTri3, NaNWindingDoesNotCull) {
    TestCamera camera(100, 100);
    const CullCamera cam = makeCullCamera(camera.rec, 0);
    // A NaN coordinate makes the winding NaN; the box skips the NaN value.
    const CullResult r = tri3(cam, {{std::nan(""), 5, 1}, {0, 10, 1}, {10, 0, 1}});
    EXPECT_TRUE(r.visible);
    EXPECT_EQ(r.bounds.x0, 0);
    EXPECT_EQ(r.bounds.x1, 10);
}

TEST(CullTri3, FourAtATimeDecidesAndBoxesAsOneAtATime) {
    // Triangles at every rule's edge, NaN and infinite nodes, a negative zero,
    // boxes past the 32-bit range; each case is tried in every lane, next to
    // every other case.
    TestCamera camera(100, 80);
    const CullCamera cam = makeCullCamera(camera.rec, 2);
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    const std::vector<std::vector<Px>> cases = {
        {{0, 0, 1}, {0, 10, 1}, {10, 0, 1}},
        {{0, 0, 1}, {10, 0, 1}, {0, 10, 1}},
        {{0, 0, 1}, {0, 1, 1}, {1e-6, 0, 1}},
        {{0, 0, 1}, {0, 1, 1}, {2e-6, 0, 1}},
        {{0, 0, 0.001}, {0, 10, 0.001}, {10, 0, 0.001}},
        {{0, 0, 0.002}, {0, 10, 0.0005}, {10, 0, 0.0005}},
        {{0, 0, 1}, {0, 10, 1e-12}, {10, 0, 1}},
        {{0, 0, -1}, {0, 10, -1}, {10, 0, -1}},
        {{0, 0, nan}, {0, 10, nan}, {10, 0, nan}},
        {{0, 0, nan}, {0, 10, 1}, {10, 0, 1}},
        {{nan, 5, 1}, {0, 10, 1}, {10, 0, 1}},
        {{5, nan, 1}, {0, 10, 1}, {10, nan, 1}},
        {{nan, nan, 1}, {nan, nan, 1}, {nan, nan, 1}},
        {{-0.0, -0.0, 1}, {-0.0, 10, 1}, {10, -0.0, 1}},
        {{101.5, 10, 1}, {101.5, 20, 1}, {101.9, 10, 1}},
        {{102, 10, 1}, {102, 20, 1}, {103, 10, 1}},
        {{-3, 10, 1}, {-3, 20, 1}, {-2, 10, 1}},
        {{-2.5, 10, 1}, {-2.5, 20, 1}, {-2.1, 10, 1}},
        {{50, 10, 1}, {50, 20, 1}, {1e11, 10, 1}},
        {{-1e11, 10, 1}, {50, 20, 1}, {50, 10, 1}},
        {{0, 82, 1}, {0, 90, 1}, {10, 82, 1}},
        {{0, 81.5, 1}, {0, 90, 1}, {10, 81.5, 1}},
        {{10, -inf, 1}, {10, inf, 1}, {inf, 10, 1}},
        {{-inf, 10, 1}, {20, 30, 1}, {20, 10, 1}},
        {{12.25, 7.75, 3}, {40.5, 60.125, 0.5}, {90.75, 3.5, 2}},
    };
    const auto n = static_cast<std::uint32_t>(cases.size());
    for (std::uint32_t shift = 0; shift < n; ++shift) {
        // Element i is case (i + shift) mod n, its nodes 3i .. 3i + 2.
        std::vector<double> coords;
        std::vector<std::uint32_t> conn;
        for (std::uint32_t i = 0; i < n; ++i) {
            for (const Px& q : cases[(i + shift) % n]) {
                conn.push_back(static_cast<std::uint32_t>(conn.size()));
                coords.insert(coords.end(), {q.x, q.y, q.d});
            }
        }
        for (std::uint32_t e = 0; e + 4 <= n; e += 4) {
            Tri3Lanes nodes;
            ElementBounds boxes[4];
            const unsigned visible = cullTri3x4(cam, coords.data(), conn.data(), e, nodes, boxes);
            for (std::uint32_t l = 0; l < 4; ++l) {
                SCOPED_TRACE(testing::Message() << "case " << (e + l + shift) % n);
                const CullResult one = cullTestTri3(cam, coords.data(), conn.data(), e + l);
                ASSERT_EQ((visible >> l) & 1, one.visible);
                for (std::uint32_t k = 0; k < 3; ++k) {
                    const double* p = coords.data() + (std::size_t{e + l} * 3 + k) * 3;
                    // Lanes copied out first: a vector lane has no address.
                    const double lane[3] = {nodes.x[k][l], nodes.y[k][l], nodes.d[k][l]};
                    EXPECT_EQ(std::memcmp(lane, p, sizeof lane), 0);
                }
                if (!one.visible) continue;
                EXPECT_EQ(boxes[l].element, e + l);
                EXPECT_EQ(boxes[l].x0, one.bounds.x0);
                EXPECT_EQ(boxes[l].x1, one.bounds.x1);
                EXPECT_EQ(boxes[l].y0, one.bounds.y0);
                EXPECT_EQ(boxes[l].y1, one.bounds.y1);
            }
        }
    }
}

// A square in pixels, counter-clockwise as seen by the camera (pixel y down:
// the rows run upwards from node 0), at one depth.
std::vector<Px> square(double x0, double x1, double y0, double y1, double d = 1.0) {
    return {{x0, y1, d}, {x1, y1, d}, {x1, y0, d}, {x0, y0, d}};
}

TEST(CullQuad4, NodeTestMarginAndHullTestBoxes) {
    TestCamera camera(400, 400);
    const CullCamera cam = makeCullCamera(camera.rec, 0);
    const auto sq = square(64, 128, 176, 240);
    // Margin 0.15 x 64 = 9.6 pixels for the node test, none for the hull test.
    expectBox(element<ElementKind::Quad4>(cam, sq, 0), {"node", {}, true, 54, 138, 166, 250});
    expectBox(element<ElementKind::Quad4>(cam, sq, 1), {"hull", {}, true, 64, 128, 176, 240});
    expectBox(element<ElementKind::Quad4>(cam, sq, 2), {"hull 2", {}, true, 64, 128, 176, 240});
    // x from 10 to 20, y from 0 to 40: m = 6.
    expectBox(element<ElementKind::Quad4>(cam, square(10, 20, 100, 140), 0),
              {"margin", {}, true, 4, 26, 94, 146});
}

TEST(CullQuad4, NearPlaneFacingAndImageRules) {
    TestCamera camera(100, 100);
    const CullCamera cam = makeCullCamera(camera.rec, 2);
    auto at = [](std::vector<Px> p, std::vector<double> d) {
        for (std::size_t i = 0; i < p.size(); ++i) p[i].d = d[i];
        return p;
    };
    const auto sq = square(20, 40, 20, 40);
    struct Case {
        const char* name;
        std::vector<Px> nodes;
        std::uint8_t hullMode;
        bool visible;
    } cases[] = {
        {"facing", sq, 0, true},
        {"node order reversed", {sq[3], sq[2], sq[1], sq[0]}, 0, false},
        {"edge-on (all on one line)",
         {{20, 20, 1}, {30, 20, 1}, {40, 20, 1}, {25, 20, 1}},
         0,
         false},
        {"one node at depth 1e-12", at(sq, {1e-12, 1, 1, 1}), 0, false},
        {"one node at 2e-12, one at 1", at(sq, {2e-12, 1, 1, 1}), 0, true},
        {"all depths in (1e-12, 0.001]", at(sq, {0.001, 0.0005, 0.001, 1e-9}), 0, false},
        {"one depth 0.0011", at(sq, {0.0011, 0.0005, 0.001, 1e-9}), 0, true},
        // A NaN depth passes both near-plane rules, but its NaN position makes
        // every Jacobian sample NaN (zero coefficients included): not facing.
        {"NaN depth", at(sq, {std::nan(""), 1, 1, 1}), 0, false},
        {"all NaN depths", at(sq, {std::nan(""), std::nan(""), std::nan(""), std::nan("")}), 0,
         false},
        // Hull test (no margin): ending exactly at -h is visible, starting
        // exactly at W + h is not.
        {"ends at -h", square(-10, -2, 20, 40), 1, true},
        {"starts at W + h", square(102, 110, 20, 40), 1, false},
        // The node test's margin reaches from beyond the halo into it.
        {"margin reaches the halo", square(-12, -3, 20, 40), 0, true},
        {"margin falls short of the halo", square(-30, -10, 20, 40), 0, false},
        {"left of the halo, no margin", square(-12, -3, 20, 40), 1, false},
    };
    for (const Case& c : cases) {
        const CullResult r = element<ElementKind::Quad4>(cam, c.nodes, c.hullMode);
        EXPECT_EQ(r.visible != 0, c.visible) << c.name;
    }
    const CullResult r = element<ElementKind::Quad4>(cam, square(-10, -2, 20, 40), 1);
    EXPECT_EQ(r.bounds.x0, -2);
    EXPECT_EQ(r.bounds.x1, -2);
}

TEST(CullQuad4, FacingIfAnyNodeFacesTheCamera) {
    TestCamera camera(100, 100);
    const CullCamera cam = makeCullCamera(camera.rec, 0);
    // A bow-tie: the Jacobian is negative at nodes 0 and 1, positive at 2 and 3.
    const std::vector<Px> bowTie = {{20, 40, 1}, {40, 40, 1}, {20, 20, 1}, {40, 20, 1}};
    EXPECT_TRUE(element<ElementKind::Quad4>(cam, bowTie, 0).visible);
}

// Node positions of a straight-sided element of kind K on its corners: every
// node where its parametric position puts it on the straight-sided element
// (mid nodes on the chords), at the depth of corner 0. A triangle's corners
// are taken as nodes 0, 1, 2; a quadrilateral's as nodes 0 to 3.
template <ElementKind K>
std::vector<Px> straight(const std::vector<Px>& corners) {
    using Shape = ElementShape<K>;
    std::vector<Px> p;
    for (int i = 0; i < Shape::kNodes; ++i) {
        const NodePos n = Shape::kNodePos[i];
        double x = 0, y = 0;
        if constexpr (Shape::kDomain == ParamDomain::Triangle) {
            const double w[3] = {(1.0 - n.xi) - n.eta, n.xi, n.eta};
            for (int c = 0; c < 3; ++c) {
                x += w[c] * corners[c].x;
                y += w[c] * corners[c].y;
            }
        } else {
            const double u = 0.5 * (n.xi + 1.0), v = 0.5 * (n.eta + 1.0);
            const double w[4] = {(1 - u) * (1 - v), u * (1 - v), u * v, (1 - u) * v};
            for (int c = 0; c < 4; ++c) {
                x += w[c] * corners[c].x;
                y += w[c] * corners[c].y;
            }
        }
        p.push_back({x, y, corners[0].d});
    }
    return p;
}

TEST(CullHigherOrder, EveryKindCullsByFacingAndBoxes) {
    TestCamera camera(200, 200);
    const CullCamera cam = makeCullCamera(camera.rec, 0);
    const std::vector<Px> tri = {{40, 80, 2}, {80, 80, 2}, {40, 40, 2}};
    const std::vector<Px> triReversed = {tri[0], tri[2], tri[1]};
    const auto sq = square(40, 80, 40, 80, 2);
    const std::vector<Px> sqReversed = {sq[3], sq[2], sq[1], sq[0]};
    for (std::uint8_t mode : {0, 1, 2}) {
        // Node test: margin 0.15 x 40 = 6 pixels; hull tests: none.
        const std::int32_t m = mode == 0 ? 6 : 0;
        const BoxCase expected{"", {}, true, 40 - m, 80 + m, 40 - m, 80 + m};
        testkinds::forEachCurvedKind([&](auto kind) {
            constexpr ElementKind K = decltype(kind)::value;
            SCOPED_TRACE(testing::Message() << elementKindName(K) << " mode " << int{mode});
            const bool t = ElementShape<K>::kDomain == ParamDomain::Triangle;
            expectBox(element<K>(cam, straight<K>(t ? tri : sq), mode), expected);
            EXPECT_FALSE(element<K>(cam, straight<K>(t ? triReversed : sqReversed), mode).visible);
        });
    }
}

TEST(CullHigherOrder, HullBoxFollowsTheCurvedEdge) {
    TestCamera camera(200, 200);
    const CullCamera cam = makeCullCamera(camera.rec, 0);
    // The bottom edge's mid node bulges 4 pixels below the chord (row 80):
    // the control point lies 8 below, and the hull box reaches row 88.
    std::vector<Px> q = straight<ElementKind::Quad9>(square(40, 80, 40, 80));
    q[4].y = 84;
    const CullResult r = element<ElementKind::Quad9>(cam, q, 1);
    ASSERT_TRUE(r.visible);
    EXPECT_EQ(r.bounds.y1, 88);
    // The node test boxes the nodes with a margin instead.
    const CullResult n = element<ElementKind::Quad9>(cam, q, 0);
    EXPECT_EQ(n.bounds.y1, static_cast<std::int32_t>(std::ceil(84 + 0.15 * 44)));
}

TEST(CullDistortion, OnlyTheBoxSeesTheLens) {
    DistortionParams barrel;
    barrel.model = DistortionModel::BrownConrady;
    barrel.k1 = 0.5;
    TestCamera plain(200, 200);
    TestCamera lens(200, 200, 10.0, 0.01, 1e-5, 1e-5, barrel);
    DistortionParams polyNoMap;
    polyNoMap.model = DistortionModel::Polynomial;
    TestCamera identity(200, 200, 10.0, 0.01, 1e-5, 1e-5, polyNoMap);
    const CullCamera a = makeCullCamera(plain.rec, 0);
    const CullCamera b = makeCullCamera(lens.rec, 0);
    const CullCamera c = makeCullCamera(identity.rec, 0);
    EXPECT_TRUE(a.identityLens);
    EXPECT_FALSE(b.identityLens);
    EXPECT_TRUE(c.identityLens);
    // A triangle far off-centre: the barrel lens (k1 > 0 pushes points
    // outwards) moves its box, the model without maps does not.
    const std::vector<Px> t = {{150, 190, 1}, {190, 190, 1}, {190, 150, 1}};
    const CullResult ra = tri3(a, t), rb = tri3(b, t), rc = tri3(c, t);
    ASSERT_TRUE(ra.visible && rb.visible && rc.visible);
    EXPECT_EQ(ra.bounds.x1, 190);
    EXPECT_EQ(rc.bounds.x1, 190);
    EXPECT_GT(rb.bounds.x1, 190);
    // Expected box corner from the lens formula: r^2 = 2 * (90/1000)^2.
    const double n = 90.0 / 1000.0;
    const double scale = 1.0 + 0.5 * (2 * n * n);
    EXPECT_EQ(rb.bounds.x1, static_cast<std::int32_t>(std::ceil(100 + 1000 * n * scale)));
}

TEST(Hull, ControlPointsAndRepair) {
    // Quad8 corners of a 40-pixel square, counter-clockwise on the image (y down).
    double px[8] = {40, 80, 80, 40, 60, 80, 60, 40};
    double py[8] = {80, 80, 40, 40, 80, 60, 40, 60};
    double hx[8], hy[8];
    geom::buildHull<ElementKind::Quad8>(px, py, false, hx, hy);
    // Mid nodes on the chords are their own control points: corner, mid, ...
    const double ex[8] = {40, 60, 80, 80, 80, 60, 40, 40};
    const double ey[8] = {80, 80, 80, 60, 40, 40, 40, 60};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(hx[i], ex[i]) << i;
        EXPECT_EQ(hy[i], ey[i]) << i;
    }
    // A mid node t = 3 pixels outside its chord gives a control point 2t out.
    py[4] = 83;
    geom::buildHull<ElementKind::Quad8>(px, py, false, hx, hy);
    EXPECT_EQ(hy[1], 86.0);
    // Inside the chord the mid node itself is used.
    py[4] = 77;
    geom::buildHull<ElementKind::Quad8>(px, py, false, hx, hy);
    EXPECT_EQ(hy[1], 77.0);
}

TEST(Hull, CornerTestThreshold) {
    // cos 20 degrees exactly: the test is >=.
    const double c = 0.9396926207859084;
    const double s = std::sqrt(1.0 - c * c);
    ASSERT_EQ(std::sqrt(c * c + s * s), 1.0);
    EXPECT_TRUE(geom::cornerFlags(1, 0, c, s));
    const double a21 = 21.0 * std::numbers::pi / 180.0;
    EXPECT_FALSE(geom::cornerFlags(1, 0, std::cos(a21), std::sin(a21)));
    EXPECT_TRUE(geom::cornerFlags(1, 0, 0, 0));   // zero length
    EXPECT_TRUE(geom::cornerFlags(1, 0, -2, 0));  // opposite directions
    EXPECT_FALSE(geom::cornerFlags(1, 0, 0, 1));  // 90 degrees
    EXPECT_FALSE(geom::cornerFlags(1, 0, std::nan(""), 1));
}

TEST(Hull, RepairOnlyWhenAskedAndFlagged) {
    // Tri6 with its corner 0 squeezed: the directions to mid nodes 5 and 3
    // are 10 degrees apart, and mid node 3 lies inside its chord.
    const double a = 10.0 * std::numbers::pi / 180.0;
    double px[6], py[6];
    px[0] = 0, py[0] = 0;
    px[1] = 100, py[1] = 0;
    px[2] = 100 * std::cos(a), py[2] = -100 * std::sin(a);
    px[3] = 50, py[3] = -4;  // inside the chord 0-1 (towards corner 2)
    px[4] = (px[1] + px[2]) / 2, py[4] = (py[1] + py[2]) / 2;
    px[5] = px[2] / 2, py[5] = py[2] / 2;
    double plain[2][6], asked[2][6], kept[2][6];
    geom::buildHull<ElementKind::Tri6>(px, py, false, plain[0], plain[1]);
    geom::buildHull<ElementKind::Tri6>(px, py, true, asked[0], asked[1]);
    bool changed = false;
    for (int i = 0; i < 6; ++i) changed |= plain[0][i] != asked[0][i] || plain[1][i] != asked[1][i];
    EXPECT_TRUE(changed);
    // Without the repair flag the hull stays as built, at any angle.
    geom::buildHull<ElementKind::Tri6>(px, py, false, kept[0], kept[1]);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(kept[0][i], plain[0][i]);
    // The repaired hull has no point inside the chord of its neighbours.
    for (int i = 0; i < 6; ++i) {
        const int p = (i + 5) % 6, n = (i + 1) % 6;
        const double cross = (asked[0][i] - asked[0][p]) * (asked[1][n] - asked[1][p]) -
                             (asked[0][n] - asked[0][p]) * (asked[1][i] - asked[1][p]);
        EXPECT_LE(cross, 1e-9) << i;
    }
}

TEST(Hull, ConvexifyStopsAfterTenPasses) {
    // An octagon run the other way round: every pass moves every point, so
    // the repair ends after its tenth pass.
    double x[8], y[8], ref[2][8];
    for (int i = 0; i < 8; ++i) {
        x[i] = ref[0][i] = 100 * std::cos(i * std::numbers::pi / 4);
        y[i] = ref[1][i] = 100 * std::sin(i * std::numbers::pi / 4);
    }
    geom::convexifyHull(x, y, 8);
    auto pass = [&ref] {
        bool moved = false;
        for (int i = 0; i < 8; ++i) {
            const int p = (i + 7) % 8, n = (i + 1) % 8;
            if ((ref[0][i] - ref[0][p]) * (ref[1][n] - ref[1][p]) >
                (ref[0][n] - ref[0][p]) * (ref[1][i] - ref[1][p])) {
                ref[0][i] = (ref[0][p] + ref[0][n]) * 0.5;
                ref[1][i] = (ref[1][p] + ref[1][n]) * 0.5;
                moved = true;
            }
        }
        return moved;
    };
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(pass());
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(x[i], ref[0][i]);
        EXPECT_EQ(y[i], ref[1][i]);
    }
    EXPECT_TRUE(pass());  // an eleventh pass would still move points
}

// Node positions of an element of kind K in pixels at depth 1: the kind's
// parametric nodes scaled by s, turned by angle a and moved to (cx, cy), xi
// along +x and eta along -y (rows run down), so that the element faces the
// camera. Mid-edge nodes move by `bulge` pixels along +x and +y.
template <ElementKind K>
std::vector<Px> placed(double cx, double cy, double s, double a, double bulge) {
    using Shape = ElementShape<K>;
    // The triangle's parametric centre at (cx, cy).
    const bool tri = Shape::kDomain == ParamDomain::Triangle;
    std::vector<Px> p;
    for (int k = 0; k < Shape::kNodes; ++k) {
        const double xi = tri ? Shape::kNodePos[k].xi - 1.0 / 3 : Shape::kNodePos[k].xi;
        const double eta = tri ? Shape::kNodePos[k].eta - 1.0 / 3 : Shape::kNodePos[k].eta;
        const double b = testkinds::nodeRoleOf<K>(k) == testkinds::NodeRole::Edge ? bulge : 0.0;
        p.push_back({cx + s * (xi * std::cos(a) + eta * std::sin(a)) + b,
                     cy + s * (xi * std::sin(a) - eta * std::cos(a)) + b, 1.0});
    }
    return p;
}

template <ElementKind K>
CullResult cullAny(const CullCamera& cam, const std::vector<Px>& p, std::uint8_t hullMode) {
    if constexpr (isTri3Kind(K))
        return tri3(cam, p);
    else
        return element<K>(cam, p, hullMode);
}

// The lenses of the fold tests: barrel, pincushion turned back by k2,
// rational with tangential terms, and a polynomial map that folds.
std::vector<DistortionParams> foldingLenses() {
    DistortionParams barrel;
    barrel.model = DistortionModel::BrownConrady;
    barrel.k1 = -0.25;
    DistortionParams pincushion = barrel;
    pincushion.k1 = 0.2;
    pincushion.k2 = -0.05;
    DistortionParams rational;
    rational.model = DistortionModel::BrownConradyExt;
    rational.k1 = -0.3;
    rational.k2 = 0.02;
    rational.k4 = 0.1;
    rational.p1 = 0.005;
    rational.p2 = 0.01;
    DistortionParams cubic;
    cubic.model = DistortionModel::Polynomial;
    cubic.forwardPresent = true;
    cubic.forward.order = 3;
    cubic.forward.u[6] = -0.1;  // x^3
    cubic.forward.v[9] = -0.1;  // y^3
    return {barrel, pincushion, rational, cubic};
}

// Runs f(kind tag) for every element kind of the list.
template <class F>
void forEveryKind(F&& f) {
    forEachElementKind(f);
}

bool sameResult(const CullResult& a, const CullResult& b) {
    return a.visible == b.visible && a.bounds.element == b.bounds.element &&
           a.bounds.x0 == b.bounds.x0 && a.bounds.x1 == b.bounds.x1 && a.bounds.y0 == b.bounds.y0 &&
           a.bounds.y1 == b.bounds.y1;
}

TEST(CullLensFold, ElementsInsideTheMonotonicRadiusKeepTheForwardBox) {
    for (const DistortionParams& lens : foldingLenses()) {
        TestCamera camera(200, 160, 10.0, 0.002, 1e-5, 1e-5, lens);
        const CullCamera cam = makeCullCamera(camera.rec, 2);
        // The box as it always was: every point distorted and boxed.
        CullCamera forward = cam;
        forward.trustRadius2 = std::numeric_limits<double>::infinity();
        const double rPx = camera.rec.lensTrustRadius * camera.fx();
        ASSERT_TRUE(std::isfinite(rPx) && rPx > 150.0) << rPx;
        int compared = 0, boxed = 0;
        // Centres up to 0.6 R, corners up to 0.2 R sqrt(2) further out, mid
        // nodes (and hull control points) within 0.01 R of their chords: every
        // point that is distorted lies inside R.
        for (const double frac : {0.0, 0.15, 0.3, 0.45, 0.6}) {
            for (int dir = 0; dir < 8; ++dir) {
                const double cx = 100 + frac * rPx * std::cos(dir * 0.785);
                const double cy = 80 + frac * rPx * std::sin(dir * 0.785);
                for (const double size : {0.05, 0.2}) {
                    for (const double turn : {0.0, 0.7}) {
                        for (const double bulge : {0.0, 0.005}) {
                            forEveryKind([&](auto kind) {
                                constexpr ElementKind K = decltype(kind)::value;
                                const auto p = placed<K>(cx, cy, size * rPx, turn, bulge * rPx);
                                for (std::uint8_t mode : {0, 1, 2}) {
                                    const CullResult r = cullAny<K>(cam, p, mode);
                                    EXPECT_TRUE(sameResult(r, cullAny<K>(forward, p, mode)))
                                        << static_cast<int>(K) << " mode " << int{mode} << " at "
                                        << cx << ", " << cy;
                                    ++compared;
                                    boxed += r.visible && r.bounds.x1 - r.bounds.x0 < 204;
                                }
                            });
                        }
                    }
                }
            }
        }
        EXPECT_EQ(compared, 5 * 8 * 2 * 2 * 2 * static_cast<int>(kElementKindCount) * 3);
        EXPECT_GT(boxed, compared / 4);  // most are visible with a box of their own
    }
}

TEST(CullLensFold, ElementsReachingBeyondTheRadiusGetTheWholeImageOrMissTheFootprint) {
    for (const DistortionParams& lens : foldingLenses()) {
        // 300 pixels per unit: the view spans +-0.33 x +-0.27 (distorted).
        TestCamera camera(200, 160, 10.0, 0.003, 1e-5, 1e-5, lens);
        ASSERT_TRUE(camera.rec.lensFootprintValid) << static_cast<int>(lens.model);
        ASSERT_EQ(camera.rec.lensFootprintHaloPx, 0);
        // With a halo of 2 the camera's footprint (for a halo of 0) does not
        // hold every sample the job renders: nothing is culled for missing it.
        const CullCamera halo2 = makeCullCamera(camera.rec, 2);
        const CullCamera halo0 = makeCullCamera(camera.rec, 0);
        EXPECT_FALSE(halo2.footprint);
        EXPECT_TRUE(halo0.footprint);
        const double r = camera.rec.lensTrustRadius;
        const double rPx = r * camera.fx();
        int beyond = 0, missed = 0;
        for (int dir = 0; dir < 8; ++dir) {
            for (const double frac : {0.0, 1.5, 3.0}) {
                const double cx = 100 + frac * rPx * std::cos(dir * 0.785);
                const double cy = 80 + frac * rPx * std::sin(dir * 0.785);
                // Centred on the image: reaching beyond R (2 R from the centre to a
                // quadrilateral's side). Far off:
                // 0.3 R, wholly outside the image's undistorted footprint
                // (within 0.5 of the centre for every lens here).
                const double size = frac == 0.0 ? 2.0 * rPx : 0.3 * rPx;
                forEveryKind([&](auto kind) {
                    constexpr ElementKind K = decltype(kind)::value;
                    // Straight sides: the hull points are the nodes.
                    const auto p = placed<K>(cx, cy, size, 0.3, 0.0);
                    double far = 0;
                    for (const Px& q : p)
                        far = std::max(
                            far, std::hypot((q.x - 100) / camera.fx(), (q.y - 80) / camera.fy()));
                    ASSERT_GE(far, r);
                    for (std::uint8_t mode : {0, 1, 2}) {
                        const CullResult res = cullAny<K>(halo2, p, mode);
                        ASSERT_TRUE(res.visible) << static_cast<int>(K);
                        expectBox(res, {"beyond the radius", {}, true, -2, 202, -2, 162});
                        ++beyond;
                        const CullResult own = cullAny<K>(halo0, p, mode);
                        if (frac == 0.0) {
                            expectBox(own, {"over the image", {}, true, 0, 200, 0, 160});
                        } else {
                            EXPECT_FALSE(own.visible) << static_cast<int>(K) << " " << frac;
                            ++missed;
                        }
                    }
                });
            }
        }
        const int kinds = static_cast<int>(kElementKindCount);
        EXPECT_EQ(beyond, 8 * 3 * kinds * 3);
        EXPECT_EQ(missed, 8 * 2 * kinds * 3);
    }
}

TEST(CullLensFold, PointsInDoubtGetTheWholeImageOnlyUnderALens) {
    DistortionParams barrel;
    barrel.model = DistortionModel::BrownConrady;
    barrel.k1 = -0.25;
    TestCamera lens(100, 100, 10.0, 0.01, 1e-5, 1e-5, barrel);
    TestCamera plain(100, 100);
    const CullCamera withLens = makeCullCamera(lens.rec, 0);
    EXPECT_NEAR(withLens.trustRadius2, 1.0 / 0.75, 1e-12);
    const std::vector<Px> nanNode = {{std::nan(""), 5, 1}, {0, 10, 1}, {10, 0, 1}};
    // A NaN winding does not cull; without a lens the NaN is skipped by the
    // box, under a lens the point cannot be trusted.
    expectBox(tri3(withLens, nanNode), {"NaN under a lens", {}, true, 0, 100, 0, 100});
    expectBox(tri3(makeCullCamera(plain.rec, 0), nanNode), {"NaN", {}, true, 0, 10, 0, 10});
    // A hand-built record keeps the forward boxes everywhere.
    CameraWorkRecord byHand = lens.rec;
    byHand.lensTrustRadius = std::numeric_limits<double>::infinity();
    EXPECT_EQ(makeCullCamera(byHand, 0).trustRadius2, std::numeric_limits<double>::infinity());
    byHand.lensTrustRadius = std::nan("");
    EXPECT_EQ(makeCullCamera(byHand, 0).trustRadius2, 0.0);
}

}  // namespace
}  // namespace pexal
