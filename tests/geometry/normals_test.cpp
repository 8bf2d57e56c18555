// Node normals: sign on a plate facing the camera, smoothed normals of a
// curved patch against the analytic surface normal, and independence of the
// worker count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "elements/kinds.h"
#include "geometry/pipeline.h"
#include "scene_fixture.h"
#include "support/element_kinds.h"

namespace pexal {
namespace {

using test::kAllKinds;
using test::makePlate;
using test::TestCamera;
using test::TestMesh;
using test::TestPool;

Result<MeshGeometry> prepare(Arena& arena, const WorkerGroup& g, const CameraWorkRecord& cam,
                             const MeshView& mesh) {
    GeometryTimings t;
    return geometryPipeline(arena, g, cam, 0, HullMode::NodeTest, mesh, 0, FieldRange{}, t);
}

void normalAt(const ElementNormals& n, std::uint32_t k, std::uint32_t j, double out[3]) {
    const std::uint32_t npe = n.values.shape[2];
    const double* v = n.values.as<const double>() + std::size_t{k} * 3 * npe;
    for (int c = 0; c < 3; ++c) out[c] = v[c * npe + j];
}

TEST(Normals, FlatPlateFacingTheCameraPointsAgainstTheDepth) {
    // The normal frame is (x right, y down, depth): a surface facing the
    // camera has the normal (0, 0, -1), for both normal types.
    TestCamera camera(200, 100);
    TestPool pool;
    for (ElementKind kind : kAllKinds) {
        for (NormalType type : {NormalType::Element, NormalType::Smoothed}) {
            TestMesh m = makePlate(kind, 3, 2, -0.6, 0.6, -0.3, 0.3);
            m.view.common.normalType = type;
            Arena arena;
            Result<MeshGeometry> g = prepare(arena, pool.group(3), camera.rec, m.view);
            ASSERT_TRUE(g.ok());
            const ElementNormals& n = g.value.preparedMesh.field.normals;
            ASSERT_EQ(n.present, 1);
            ASSERT_EQ(n.values.shape[0], g.value.visibleCount);
            ASSERT_EQ(n.elementIndexCount, g.value.visibleCount);
            for (std::uint32_t k = 0; k < g.value.visibleCount; ++k) {
                EXPECT_EQ(n.elementIndex[k], k);
                for (std::uint32_t j = 0; j < nodesPerElement(kind); ++j) {
                    double v[3];
                    normalAt(n, k, j, v);
                    EXPECT_NEAR(v[0], 0.0, 1e-12);
                    EXPECT_NEAR(v[1], 0.0, 1e-12);
                    EXPECT_NEAR(v[2], -1.0, 1e-12) << static_cast<int>(kind);
                }
            }
        }
    }
}

TEST(Normals, NoneAllocatesNothing) {
    TestCamera camera(200, 100);
    TestPool pool;
    TestMesh m = makePlate(ElementKind::Quad4, 2, 2, -0.5, 0.5, -0.3, 0.3);
    Arena arena;
    Result<MeshGeometry> g = prepare(arena, pool.group(2), camera.rec, m.view);
    ASSERT_TRUE(g.ok());
    const ElementNormals& n = g.value.preparedMesh.field.normals;
    EXPECT_EQ(n.present, 0);
    EXPECT_EQ(n.values.data, nullptr);
    EXPECT_EQ(n.elementIndex, nullptr);
}

// The paraboloid z = a (x^2 + y^2) is represented exactly by the curved
// (quadratic) kinds, so their smoothed node normals equal the analytic
// normal.
TEST(Normals, SmoothedNormalsOfACurvedPatchMatchTheSurface) {
    const double a = 0.15;
    auto surface = [a](double x, double y) { return a * (x * x + y * y); };
    TestCamera camera(400, 300, 10.0, 0.01, 1e-5, 2e-5);  // fx = 1000, fy = 500
    TestPool pool;
    for (ElementKind kind : testkinds::curvedKinds()) {
        TestMesh m = makePlate(kind, 4, 3, -1.0, 1.0, -0.9, 0.6, surface);
        m.view.common.normalType = NormalType::Smoothed;
        Arena arena;
        Result<MeshGeometry> g = prepare(arena, pool.group(5), camera.rec, m.view);
        ASSERT_TRUE(g.ok());
        ASSERT_EQ(g.value.visibleCount, g.value.totalElements);
        const ElementNormals& n = g.value.preparedMesh.field.normals;
        const std::uint32_t npe = nodesPerElement(kind);
        for (std::uint32_t k = 0; k < g.value.visibleCount; ++k) {
            const std::uint32_t e = g.value.nodeBuffers.visibleElements.data[k];
            for (std::uint32_t j = 0; j < npe; ++j) {
                const double* w = &m.coords[std::size_t{m.conn[e * npe + j]} * 3];
                // World normal (-2 a x, -2 a y, 1); the frame (x', y', depth) =
                // (fx Xc, -fy Yc, -Zc) turns it into (nx / fx, -ny / fy, -nz).
                double ex[3] = {-2 * a * w[0] / 1000.0, 2 * a * w[1] / 500.0, -1.0};
                const double l = std::sqrt(ex[0] * ex[0] + ex[1] * ex[1] + ex[2] * ex[2]);
                double v[3];
                normalAt(n, k, j, v);
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(v[c], ex[c] / l, 1e-6) << elementKindName(kind) << " " << c;
            }
        }
    }
}

TEST(Normals, PerElementAndSmoothedDifferAtAFold) {
    // Two Quad4 sharing an edge at an angle: per element each keeps its own
    // normal at the shared nodes; smoothed both get the normalised sum.
    TestCamera camera(400, 300);
    TestPool pool;
    TestMesh m = makePlate(ElementKind::Quad4, 2, 1, -1.0, 1.0, -0.5, 0.5,
                           [](double x, double) { return x > 0 ? 0.5 * x : 0.0; });
    Arena arena;
    m.view.common.normalType = NormalType::Element;
    Result<MeshGeometry> e = prepare(arena, pool.group(2), camera.rec, m.view);
    m.view.common.normalType = NormalType::Smoothed;
    Result<MeshGeometry> s = prepare(arena, pool.group(2), camera.rec, m.view);
    ASSERT_TRUE(e.ok() && s.ok());
    double left[3], right[3], sl[3], sr[3];
    // Node 1 of element 0 and node 0 of element 1 are the same node.
    normalAt(e.value.preparedMesh.field.normals, 0, 1, left);
    normalAt(e.value.preparedMesh.field.normals, 1, 0, right);
    normalAt(s.value.preparedMesh.field.normals, 0, 1, sl);
    normalAt(s.value.preparedMesh.field.normals, 1, 0, sr);
    EXPECT_GT(std::fabs(left[0] - right[0]), 1e-4);  // x' is in pixels, depth in metres
    for (int c = 0; c < 3; ++c) EXPECT_EQ(sl[c], sr[c]);
    EXPECT_GT(sl[0], std::min(left[0], right[0]));
    EXPECT_LT(sl[0], std::max(left[0], right[0]));
    // Unshared node 0 of element 0 keeps its element's direction.
    double own[3];
    normalAt(s.value.preparedMesh.field.normals, 0, 0, own);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(own[c], left[c], 1e-12);
}

TEST(Normals, DegenerateElementKeepsAZeroNormal) {
    TestCamera camera(200, 100);
    TestPool pool;
    TestMesh m = makePlate(ElementKind::Quad4, 1, 1, -0.2, 0.2, -0.2, 0.2);
    Arena arena;
    Result<MeshGeometry> g = prepare(arena, pool.group(1), camera.rec, m.view);
    ASSERT_TRUE(g.ok());
    // The per-element routine on an element whose nodes coincide.
    GeometryPassContext ctx;
    const WorkerGroup group = pool.group(1);
    ctx.arena = &arena;
    ctx.mesh = &m.view;
    ctx.workers = &group;
    ctx.nodeCount = m.nodes();
    ctx.elementCount = 1;
    ctx.nodeBuffers = g.value.nodeBuffers;
    for (std::uint32_t q = 0; q < m.nodes(); ++q)
        for (int c = 0; c < 3; ++c) ctx.nodeBuffers.currentCoords.data[q * 3 + c] = 1.0;
    Result<ElementNormals> n = computeNormals<ElementKind::Quad4>(ctx, NormalType::Element);
    ASSERT_TRUE(n.ok());
    for (std::uint32_t i = 0; i < 12; ++i) EXPECT_EQ(n.value.values.as<const double>()[i], 0.0);
}

TEST(Normals, CulledTrianglesDoNotPoisonSmoothedNormals) {
    // Two triangles sharing an edge; the second has a node in the camera
    // plane (depth 0), so its projection is infinite and it is culled. The
    // visible triangle's smoothed normals are its own.
    TestCamera camera(200, 100);
    TestPool pool;
    TestMesh m;
    m.coords = {-0.2, -0.2, 0, 0.2, -0.2, 0, 0.0, 0.2, 0, 0.2, 0.2, 10.0};
    m.conn = {0, 1, 2, 1, 3, 2};
    m.bind(ElementKind::Tri3);
    m.setField(1, 1, {0, 0, 0, 0});
    m.view.common.normalType = NormalType::Smoothed;
    Arena arena;
    Result<MeshGeometry> g = prepare(arena, pool.group(2), camera.rec, m.view);
    ASSERT_TRUE(g.ok());
    ASSERT_EQ(g.value.visibleCount, 1u);
    for (std::uint32_t j = 0; j < 3; ++j) {
        double v[3];
        normalAt(g.value.preparedMesh.field.normals, 0, j, v);
        EXPECT_EQ(v[0], 0.0);
        EXPECT_EQ(v[1], 0.0);
        EXPECT_EQ(v[2], -1.0);
    }
}

TEST(Normals, SmoothedNormalsDoNotDependOnTheWorkerCount) {
    TestCamera camera(400, 300);
    TestPool pool;
    for (ElementKind kind : kAllKinds) {
        TestMesh m = makePlate(kind, 9, 7, -1.5, 1.5, -1.2, 1.2, [](double x, double y) {
            return 0.2 * std::sin(3 * x) * std::cos(2 * y);
        });
        m.view.common.normalType = NormalType::Smoothed;
        Arena a1, a2;
        Result<MeshGeometry> g1 = prepare(a1, pool.group(1), camera.rec, m.view);
        Result<MeshGeometry> g2 = prepare(a2, pool.group(13), camera.rec, m.view);
        ASSERT_TRUE(g1.ok() && g2.ok());
        const NdArray& n1 = g1.value.preparedMesh.field.normals.values;
        const NdArray& n2 = g2.value.preparedMesh.field.normals.values;
        ASSERT_EQ(n1.count, n2.count);
        EXPECT_EQ(std::memcmp(n1.data, n2.data, n1.count * sizeof(double)), 0)
            << static_cast<int>(kind);
    }
}

}  // namespace
}  // namespace pexal
