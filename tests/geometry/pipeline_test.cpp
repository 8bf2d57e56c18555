// The per-mesh geometry pass: projection, compaction in element order,
// gathered per-element arrays, shader preparation and its errors.
#include "geometry/pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "elements/kinds.h"
#include "geometry/element_ops.h"
#include "geometry/snapshot.h"
#include "scene_fixture.h"

namespace pexal {
namespace {

using test::kAllKinds;
using test::makePlate;
using test::TestCamera;
using test::TestMesh;
using test::TestPool;

// Runs the geometry pass for one mesh on small plates whose projection can be worked out by hand,
// and checks the MeshGeometry it returns. In it nodeBuffers.visibleElements turns a visible slot k
// into an element of the mesh, while bounds, projected coordinates, fields and UVs are indexed by
// k, so a comparison with mesh data goes through that map first. Most tests call run and hand it
// an arena that has to outlive the result. Texture and function meshes pass through SnapshotMesh
// first, which gives the pass UVs per element corner and not per node.
std::string_view kindName(ElementKind k) {
    return elementKindName(k);
}

// Shortens the call for the common case. The order of the trailing arguments differs from
// geometryPipeline's, with the halo last, and the timings are dropped.
Result<MeshGeometry> run(Arena& arena, const WorkerGroup& g, const CameraWorkRecord& cam,
                         const MeshView& mesh, std::uint8_t hullMode = 0, std::uint32_t frame = 0,
                         FieldRange range = {}, std::uint16_t halo = 0) {
    GeometryTimings t;
    return geometryPipeline(arena, g, cam, halo, static_cast<HullMode>(hullMode), mesh, frame,
                            range, t);
}

// Value (k, row, node) of a (k, rows, nodes) array, by its strides.
double blockValue(const NdArray& a, std::uint32_t k, std::uint32_t row, std::uint32_t node) {
    // Strides count doubles, not bytes, since they index a double pointer. The indices are widened
    // to size_t before the multiplication so that the product is not formed in 32 bits.
    return a.as<const double>()[std::size_t{k} * a.strides[0] + std::size_t{row} * a.strides[1] +
                                std::size_t{node} * a.strides[2]];
}

// Undistorted pixel position of node j of visible element k.
void pixelOf(const MeshGeometry& g, const CameraWorkRecord& cam, std::uint32_t k, std::uint32_t j,
             double& x, double& y) {
    const NdArray& p = g.preparedMesh.projectedCoords;
    const std::uint32_t n = p.shape[2];
    const double* e = p.as<const double>() + std::size_t{k} * p.strides[0];
    // Tri3 kinds store finished pixel positions. The others store x', y' and depth in three rows
    // of n, so the division by depth and the shift to the image centre happen here: x' = -495 at
    // depth 10 in a 200 pixel image gives -49.5 + 100 = 50.5. The rows are read as tightly packed,
    // one after another.
    if (isTri3Kind(g.preparedMesh.elementKind)) {
        x = e[j];
        y = e[n + j];
    } else {
        x = e[j] / e[2 * n + j] + cam.width * 0.5;
        y = e[n + j] / e[2 * n + j] + cam.height * 0.5;
    }
}

TEST(GeometryPipeline, FlatPlateProjectsToTheCameraGeometry) {
    // 200 x 100 pixels, focal length 1000 pixels, plate at distance 10: a
    // world point (x, y, 0) lands at pixel (100 + 100 x, 50 - 100 y), the
    // principal point at the image centre and pixel y pointing down.
    TestCamera camera(200, 100);
    TestPool pool;
    for (ElementKind kind : kAllKinds) {
        // These bounds put the plate's edges on half pixels, so rounding a box outwards gives
        // clear integers and does not hinge on a last-bit error.
        TestMesh m = makePlate(kind, 2, 1, -0.495, 0.485, -0.195, 0.205);
        Arena arena;
        Result<MeshGeometry> g = run(arena, pool.group(4), camera.rec, m.view);
        ASSERT_TRUE(g.ok()) << kindName(kind) << errorName(g.code);
        ASSERT_EQ(g.value.visibleCount, g.value.totalElements) << kindName(kind);
        EXPECT_EQ(g.value.preparedMesh.elementKind, kind);
        // Node 0 of element 0 is the plate corner (-0.495, -0.195).
        double x, y;
        pixelOf(g.value, camera.rec, 0, 0, x, y);
        EXPECT_NEAR(x, 50.5, 1e-9) << kindName(kind);
        EXPECT_NEAR(y, 69.5, 1e-9) << kindName(kind);
        const std::uint32_t npe = nodesPerElement(kind);
        for (std::uint32_t k = 0; k < g.value.visibleCount; ++k) {
            const std::uint32_t e = g.value.nodeBuffers.visibleElements.data[k];
            for (std::uint32_t j = 0; j < npe; ++j) {
                const double* w = &m.coords[std::size_t{m.conn[e * npe + j]} * 3];
                pixelOf(g.value, camera.rec, k, j, x, y);
                EXPECT_NEAR(x, 100 + 100 * w[0], 1e-9) << kindName(kind);
                EXPECT_NEAR(y, 50 - 100 * w[1], 1e-9) << kindName(kind);
            }
        }
        // The union of the boxes: pixels 50.5 .. 148.5 by 29.5 .. 69.5; the
        // node tests add 0.15 x 49 = 7.35 pixels around each element.
        std::int32_t x0 = 1000, x1 = -1000, y0 = 1000, y1 = -1000;
        // The union starts inverted, with minimum above maximum, so the first box replaces all
        // four values.
        for (std::uint32_t k = 0; k < g.value.visibleCount; ++k) {
            const ElementBounds& b = g.value.bounds.data[k];
            EXPECT_EQ(b.element, k);
            x0 = std::min(x0, b.x0);
            x1 = std::max(x1, b.x1);
            y0 = std::min(y0, b.y0);
            y1 = std::max(y1, b.y1);
        }
        const bool tri3 = isTri3Kind(kind);
        // Boxes are rounded outwards. Tri3 boxes hug the corners: 50.5 to 148.5 becomes 50 to 149.
        // For the other kinds the margin of 7.35, taken from the longer element side (98 / 2 = 49
        // pixels), gives 43.15 to 155.85 and so 43 to 156; in y, 22.15 to 76.85 becomes 22 to 77.
        EXPECT_EQ(x0, tri3 ? 50 : 43) << kindName(kind);
        EXPECT_EQ(x1, tri3 ? 149 : 156) << kindName(kind);
        EXPECT_EQ(y0, tri3 ? 29 : 22) << kindName(kind);
        EXPECT_EQ(y1, tri3 ? 70 : 77) << kindName(kind);
    }
}

TEST(GeometryPipeline, DepthIsDistanceAlongTheViewAndCameraScaling) {
    TestCamera camera(200, 100, 10.0, 0.01, 1e-5, 2e-5);  // fy = 500 pixels
    TestMesh m = makePlate(ElementKind::Quad4, 1, 1, 0.0, 0.4, 0.0, 0.2);
    Arena arena;
    TestPool pool;
    Result<MeshGeometry> g = run(arena, pool.group(2), camera.rec, m.view);
    ASSERT_TRUE(g.ok());
    // Quad4 rows are four doubles long, so node 2 has x' at index 2, y' at 4 + 2 and depth at 8 +
    // 2.
    const double* p = g.value.preparedMesh.projectedCoords.as<const double>();
    // Node 2 of the element is the corner (0.4, 0.2, 0): x' = 1000 * 0.4,
    // y' = -500 * 0.2, depth 10.
    EXPECT_NEAR(p[2], 400.0, 1e-9);
    EXPECT_NEAR(p[4 + 2], -100.0, 1e-9);
    EXPECT_NEAR(p[8 + 2], 10.0, 1e-12);
}

TEST(GeometryPipeline, CompactionKeepsElementOrderForAnyWorkerCount) {
    // Five Tri3 in a row; the first and the last face the camera, the others
    // are reversed. Counts and offsets per range as for 1, 3 and 7 workers.
    TestMesh m = makePlate(ElementKind::Tri3, 5, 1, -0.5, 0.5, -0.1, 0.1);
    // The plate has ten triangles; fifteen indices keep the first five.
    m.conn.resize(15);
    // Swapping two corners reverses the winding, which turns elements 1 to 3 away from the camera.
    for (int e = 1; e < 4; ++e) std::swap(m.conn[e * 3 + 1], m.conn[e * 3 + 2]);
    m.bind(ElementKind::Tri3);
    TestCamera camera(200, 100);
    TestPool pool;
    struct Case {
        std::uint32_t workers;
        // Worker w of n takes the elements from 5w / n up to 5(w + 1) / n, rounded down. With
        // three workers that is 0, then 1 and 2, then 3 and 4, which hold 1, 0 and 1 visible
        // elements; with seven the first and fourth ranges are empty. An offset is the sum of the
        // counts before it, the slot where that range's first visible element goes.
        std::vector<std::uint32_t> counts, offsets;
    } cases[] = {{1, {2}, {0}},
                 {3, {1, 0, 1}, {0, 1, 1}},
                 {7, {0, 1, 0, 0, 0, 0, 1}, {0, 0, 1, 1, 1, 1, 1}}};
    for (const Case& c : cases) {
        Arena arena;
        Result<MeshGeometry> g = run(arena, pool.group(c.workers), camera.rec, m.view);
        ASSERT_TRUE(g.ok());
        const NodeBuffers& nb = g.value.nodeBuffers;
        ASSERT_EQ(nb.rangeCounts.count, c.workers);
        EXPECT_EQ(std::vector<std::uint32_t>(nb.rangeCounts.data, nb.rangeCounts.data + c.workers),
                  c.counts);
        EXPECT_EQ(
            std::vector<std::uint32_t>(nb.rangeOffsets.data, nb.rangeOffsets.data + c.workers),
            c.offsets);
        ASSERT_EQ(nb.visibleCount, 2u);
        EXPECT_EQ(nb.visibleElements.data[0], 0u);
        EXPECT_EQ(nb.visibleElements.data[1], 4u);
        EXPECT_EQ(g.value.bounds.data[1].element, 1u);  // renumbered to the visible index
    }
}

TEST(GeometryPipeline, SameResultsForOneAndManyWorkers) {
    TestCamera camera(300, 200);
    TestPool pool;
    for (ElementKind kind : kAllKinds) {
        // A bent surface partly outside the image.
        TestMesh m = makePlate(kind, 7, 5, -3.0, 3.0, -1.5, 1.5,
                               [](double x, double y) { return 0.3 * x * x - 0.2 * y; });
        // Smoothed normals add up contributions of several elements at a node, which is where a
        // dependence on how the work is split would show.
        m.view.common.normalType = NormalType::Smoothed;
        Arena a1, a2;
        Result<MeshGeometry> g1 = run(a1, pool.group(1), camera.rec, m.view, 1);
        Result<MeshGeometry> g2 = run(a2, pool.group(15), camera.rec, m.view, 1);
        ASSERT_TRUE(g1.ok() && g2.ok());
        ASSERT_EQ(g1.value.visibleCount, g2.value.visibleCount);
        // Some elements must be kept and some culled; otherwise the compaction would not be put to
        // the test.
        ASSERT_GT(g1.value.visibleCount, 0u);
        ASSERT_LT(g1.value.visibleCount, g1.value.totalElements) << kindName(kind);
        // Compares bytes and not values, so 0.0 against -0.0 counts as a difference and equal NaN
        // bits do not.
        auto same = [](const NdArray& a, const NdArray& b) {
            return a.count == b.count &&
                   std::memcmp(a.data, b.data, std::size_t{a.count} * sizeof(double)) == 0;
        };
        EXPECT_EQ(std::memcmp(g1.value.bounds.data, g2.value.bounds.data,
                              g1.value.visibleCount * sizeof(ElementBounds)),
                  0);
        EXPECT_TRUE(
            same(g1.value.preparedMesh.projectedCoords, g2.value.preparedMesh.projectedCoords));
        EXPECT_TRUE(same(g1.value.preparedMesh.field.elementField,
                         g2.value.preparedMesh.field.elementField));
        EXPECT_TRUE(same(g1.value.preparedMesh.field.normals.values,
                         g2.value.preparedMesh.field.normals.values))
            << kindName(kind);
        EXPECT_EQ(g1.value.meshAux.present, isTri3Kind(kind) ? 0 : 1);
        if (!isTri3Kind(kind)) EXPECT_TRUE(same(g1.value.meshAux.values, g2.value.meshAux.values));
    }
}

TEST(GeometryPipeline, EmptyMeshesAndNoVisibleElement) {
    TestCamera camera(200, 100);
    TestPool pool;
    // No elements: nothing to cull, arrays of first extent 0.
    TestMesh empty = makePlate(ElementKind::Quad9, 1, 1, 0, 1, 0, 1);
    empty.conn.clear();
    empty.bind(ElementKind::Quad9);
    Arena arena;
    Result<MeshGeometry> g = run(arena, pool.group(4), camera.rec, empty.view, 1);
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(g.value.visibleCount, 0u);
    // Without elements there are no ranges at all, while with elements the count equals the worker
    // count even where ranges are empty.
    EXPECT_EQ(g.value.nodeBuffers.rangeCounts.count, 0u);
    // The first extent is 0, but the others keep their usual size, so code that reads the nodes
    // per element from the shape still finds 9.
    EXPECT_EQ(g.value.preparedMesh.projectedCoords.shape[0], 0u);
    EXPECT_EQ(g.value.preparedMesh.projectedCoords.shape[2], 9u);
    EXPECT_EQ(g.value.meshAux.present, 1);
    EXPECT_EQ(g.value.meshAux.values.shape[2], 8u);
    // A plate behind the camera: every element culled.
    TestMesh behind =
        makePlate(ElementKind::Tri3, 2, 2, 0, 1, 0, 1, [](double, double) { return 20.0; });
    // At z = 20 the plate is behind the camera, which stands at distance 10 from z = 0, so its
    // depth is negative.
    g = run(arena, pool.group(4), camera.rec, behind.view);
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(g.value.visibleCount, 0u);
    EXPECT_EQ(g.value.totalElements, 8u);
    EXPECT_EQ(g.value.preparedMesh.field.elementField.shape[0], 0u);
}

TEST(GeometryPipeline, DisplacementsAndFieldFramesClampToTheLast) {
    TestCamera camera(200, 100);
    TestPool pool;
    TestMesh m = makePlate(ElementKind::Tri3, 1, 1, 0, 0.2, 0, 0.2);
    const std::uint32_t n = m.nodes();
    std::vector<double> disp(3 * n * 3, 0.0), field(3 * n, 0.0);
    for (std::uint32_t f = 0; f < 3; ++f)
        for (std::uint32_t i = 0; i < n; ++i) {
            disp[(f * n + i) * 3 + 0] = 0.1 * f;  // shifts x by 0.1 per frame
            // Ten times the frame plus the node index: a wrong frame or a wrong node changes the
            // value read back.
            field[f * n + i] = 10.0 * f + i;
        }
    m.setDisplacements(3, disp);
    m.setField(3, 1, field);
    Arena arena;
    Result<MeshGeometry> g = run(arena, pool.group(3), camera.rec, m.view, 0, 7);
    ASSERT_TRUE(g.ok());
    // Frame 7 shows frame 2: x shifted by 0.2 (20 pixels); node 0 at x = 0.
    const double* p = g.value.preparedMesh.projectedCoords.as<const double>();
    EXPECT_NEAR(p[0], 100 + 20, 1e-9);
    const double* v = g.value.preparedMesh.field.elementField.as<const double>();
    EXPECT_EQ(v[0], 20.0 + m.conn[0]);
    EXPECT_EQ(v[1], 20.0 + m.conn[1]);
    // Without displacements every frame shows the reference coordinates.
    m.view.hasDisplacements = false;
    g = run(arena, pool.group(3), camera.rec, m.view, 0, 7);
    ASSERT_TRUE(g.ok());
    EXPECT_NEAR(g.value.preparedMesh.projectedCoords.as<const double>()[0], 100, 1e-9);
}

TEST(ValueScaling, StrategiesAndBitDepth) {
    // One call of valueScaling, whose result is meant as value * scale + offset. m is the minimum
    // and r the range of the values, lo and hi the target bounds.
    struct Case {
        ScaleStrategy s;
        double m, r, lo, hi;
        // A setting of 256 + b multiplies by 2^b - 1 (255 for b = 8), and 0 adds no factor. For b
        // = 64 the factor is 2^64, because a double cannot hold 2^64 - 1.
        std::uint16_t bits;
        double scale, offset;
    } cases[] = {
        {ScaleStrategy::AsIs, 5, 2, 0, 0, 256 + 8, 1, 0},  // no bit-depth factor
        {ScaleStrategy::OwnMinMax, 5, 2, 0, 0, 0, 0.5, -2.5},
        {ScaleStrategy::GivenBounds, 5, 2, 0, 0, 256 + 8, 127.5, -637.5},
        {ScaleStrategy::RangeIntoBounds, 5, 2, 0.25, 0.75, 0, 0.25, 0.25 - 5 * 0.5 / 2},
        // Function shaders: m = 0, r = 1 gives offset -0.0 under strategies 1, 2.
        {ScaleStrategy::OwnMinMax, 0, 1, 0, 0, 0, 1, -0.0},
        {ScaleStrategy::RangeIntoBounds, 0, 1, 0.2, 0.9, 0, 0.9 - 0.2, 0.2},
        // Depths beyond 31 bits stay defined.
        {ScaleStrategy::OwnMinMax, 0, 1, 0, 0, 256 + 64, std::ldexp(1.0, 64), -0.0},
    };
    // Values 5 to 7 (m 5, r 2) map to 0 to 1 with scale 1 / 2 and offset -5 / 2; eight bits turn
    // that into 127.5 and -637.5. Mapped into 0.25 to 0.75, the scale is 0.5 / 2 = 0.25 and the
    // offset 0.25 - 1.25 = -1.
    for (const Case& c : cases) {
        const ValueScaling v = valueScaling(c.s, c.m, c.r, c.lo, c.hi, c.bits);
        EXPECT_EQ(v.scale, c.scale);
        EXPECT_EQ(v.offset, c.offset);
        // EXPECT_EQ takes 0.0 and -0.0 as equal, so the sign of a zero offset needs its own check.
        EXPECT_EQ(std::signbit(v.offset), std::signbit(c.offset));
    }
}

TEST(GeometryPipeline, NodalFieldScalingUsesTheFieldRange) {
    TestCamera camera(200, 100);
    TestPool pool;
    TestMesh m = makePlate(ElementKind::Quad4, 1, 1, 0, 0.2, 0, 0.2);
    m.view.common.scaleStrategy = ScaleStrategy::OwnMinMax;
    m.view.common.bitDepth = 256 + 8;
    Arena arena;
    Result<MeshGeometry> g = run(arena, pool.group(2), camera.rec, m.view, 0, 0, {2.0, 4.0, 1});
    ASSERT_TRUE(g.ok());
    // A minimum of 2 and a range of 4 at eight bits: scale 255 / 4 and offset -2 / 4 of 255, which
    // is -127.5.
    EXPECT_EQ(g.value.preparedMesh.field.valueScale, 255.0 / 4.0);
    EXPECT_EQ(g.value.preparedMesh.field.valueOffset, -0.5 * 255.0);
    // An invalid range leaves the values as they are.
    g = run(arena, pool.group(2), camera.rec, m.view, 0, 0, {2.0, 4.0, 0});
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(g.value.preparedMesh.field.valueScale, 1.0);
    EXPECT_EQ(g.value.preparedMesh.field.valueOffset, 0.0);
}

// A texture or function mesh as the render call's snapshot holds it.
struct SnapshotMesh {
    TestMesh mesh;
    Arena arena;
    MeshView* view = nullptr;
    explicit SnapshotMesh(TestMesh m) : mesh(std::move(m)) { take(); }
    // Kept apart from the constructor because ASSERT_TRUE needs a function that returns void. When
    // the snapshot fails, the return comes before the assignment and view stays null.
    void take() {
        Result<MeshView*> s = snapshotMeshes(&mesh.view, 1, arena);
        ASSERT_TRUE(s.ok()) << errorName(s.code);
        view = s.value;
    }
};

TEST(GeometryPipeline, TextureShaderGathersCornerUvsAndScansTexels) {
    TestCamera camera(200, 100);
    TestPool pool;
    TestMesh m = makePlate(ElementKind::Tri6, 2, 1, -0.5, 0.5, -0.2, 0.2);
    std::vector<double> uv;
    for (std::uint32_t i = 0; i < m.nodes(); ++i) uv.insert(uv.end(), {i * 0.01, 1 - i * 0.01});
    m.setNodeUvs(uv);
    m.texture = {3, 9, std::nan(""), 1, 5, 7};
    m.view.shaderKind = ShaderKind::TexGrayF64;
    m.view.textureShader.texture = makeContiguousView(m.texture.data(), {1, 2, 3});
    m.view.textureShader.texHeight = 2;
    m.view.textureShader.texWidth = 3;
    m.view.common.scaleStrategy = ScaleStrategy::OwnMinMax;
    SnapshotMesh s(m);
    Arena arena;
    Result<MeshGeometry> g = run(arena, pool.group(3), camera.rec, *s.view);
    ASSERT_TRUE(g.ok()) << errorName(g.code);
    const PreparedTextureShader& t = g.value.preparedMesh.texture;
    EXPECT_EQ(g.value.preparedMesh.shaderKind, ShaderKind::TexGrayF64);
    // Texels 1..9, the NaN ignored.
    EXPECT_EQ(t.sampling.valueScale, 1.0 / 8.0);
    EXPECT_EQ(t.sampling.valueOffset, -1.0 / 8.0);
    EXPECT_EQ(t.sampling.texture.height, 2u);
    EXPECT_EQ(t.sampling.texture.width, 3u);
    ASSERT_EQ(t.uvs.shape[0], g.value.visibleCount);
    for (std::uint32_t k = 0; k < g.value.visibleCount; ++k) {
        const std::uint32_t e = g.value.nodeBuffers.visibleElements.data[k];
        for (std::uint32_t j = 0; j < 6; ++j) {
            const std::uint32_t node = m.conn[e * 6 + j];
            EXPECT_EQ(t.uvs.as<const double>()[k * 12 + j], node * 0.01);
            EXPECT_EQ(t.uvs.as<const double>()[k * 12 + 6 + j], 1 - node * 0.01);
        }
    }
    // All texels equal: range 1.
    m.texture = {4, 4, 4, 4, 4, 4};
    // Assigning the vector may move its storage, so the texture view is built again before a new
    // snapshot is taken.
    m.view.textureShader.texture = makeContiguousView(m.texture.data(), {1, 2, 3});
    SnapshotMesh flat(m);
    g = run(arena, pool.group(3), camera.rec, *flat.view);
    ASSERT_TRUE(g.ok());
    // The range of equal texels is 0; 1 replaces it in the division, and the offset is minus the
    // common value.
    EXPECT_EQ(g.value.preparedMesh.texture.sampling.valueScale, 1.0);
    EXPECT_EQ(g.value.preparedMesh.texture.sampling.valueOffset, -4.0);
}

TEST(GeometryPipeline, VisibleArraysFollowTheVisibleElementsWhetherAllOrSomeAreCulled) {
    // Every visible slot k holds element visible[k]: its box renumbered to k,
    // its corner coordinates as the coordinate stage left them and its corner
    // UV rows, with every element visible (the arrays of the count pass are
    // used as they are) and with some culled (they are compacted), the
    // corners written by the count pass or gathered after it.
    TestCamera camera(300, 200);
    TestPool pool;
    struct Case {
        const char* name;
        double x0, x1;  // plate extent in x; the image spans about -1.5 .. 1.5
        bool allVisible;
    } cases[] = {{"inside", -1.0, 1.0, true}, {"partly outside", -1.0, 4.0, false}};
    for (ElementKind kind : kAllKinds) {
        for (const Case& c : cases) {
            TestMesh m = makePlate(kind, 6, 3, c.x0, c.x1, -0.5, 0.5);
            std::vector<double> uv;
            for (std::uint32_t i = 0; i < m.nodes(); ++i)
                uv.insert(uv.end(), {i * 0.5, 100.0 - i * 0.25});
            m.setNodeUvs(uv);
            m.texture = {1, 2, 3, 4};
            m.view.shaderKind = ShaderKind::TexGrayF64;
            m.view.textureShader.texture = makeContiguousView(m.texture.data(), {1, 2, 2});
            m.view.textureShader.texHeight = 2;
            m.view.textureShader.texWidth = 2;
            SnapshotMesh s(m);
            const std::uint32_t npe = nodesPerElement(kind);
            // The default staging limit, and none: the visible corners
            // gathered after the count pass.
            for (const std::uint64_t limit : {kGeometryStagedBytes, std::uint64_t{0}}) {
                for (std::uint32_t workers : {1u, 4u}) {
                    SCOPED_TRACE(std::string(kindName(kind)) + ", " + c.name + ", " +
                                 std::to_string(workers) + " workers, limit " +
                                 std::to_string(limit));
                    Arena arena;
                    GeometryTimings t;
                    // Called directly because run does not pass a staging limit.
                    Result<MeshGeometry> g =
                        geometryPipeline(arena, pool.group(workers), camera.rec, 0,
                                         HullMode::NodeTest, *s.view, 0, FieldRange{}, t, limit);
                    ASSERT_TRUE(g.ok()) << errorName(g.code);
                    const MeshGeometry& r = g.value;
                    const std::uint32_t v = r.visibleCount;
                    ASSERT_GT(v, 0u);
                    EXPECT_EQ(v == r.totalElements, c.allVisible);
                    const NdArray& proj = r.preparedMesh.projectedCoords;
                    const NdArray& uvs = r.preparedMesh.texture.uvs;
                    ASSERT_EQ(proj.shape[0], v);
                    ASSERT_EQ(uvs.shape[0], v);
                    // The nodes after the coordinate stage are in the projected form already, so
                    // the corners are plain copies and can be compared exactly.
                    const double* coords = r.nodeBuffers.currentCoords.data;
                    const double* cornerUvs = s.view->textureShader.uvs.as<const double>();
                    for (std::uint32_t k = 0; k < v; ++k) {
                        const std::uint32_t e = r.nodeBuffers.visibleElements.data[k];
                        if (k > 0) {
                            // Strictly rising indices mean mesh order without duplicates.
                            ASSERT_LT(r.nodeBuffers.visibleElements.data[k - 1], e);
                        }
                        ASSERT_EQ(r.bounds.data[k].element, k);
                        // The cull test is repeated for this element with the halo of 0 that the
                        // run used. Its verdict and box are compared for the Tri3 kinds alone.
                        const CullResult test =
                            cullTestTri3(makeCullCamera(camera.rec, 0), coords, m.conn.data(), e);
                        if (isTri3Kind(kind)) {
                            ASSERT_TRUE(test.visible);
                            EXPECT_EQ(r.bounds.data[k].x0, test.bounds.x0);
                            EXPECT_EQ(r.bounds.data[k].y1, test.bounds.y1);
                        }
                        for (std::uint32_t j = 0; j < npe; ++j) {
                            const double* node = coords + std::size_t{m.conn[e * npe + j]} * 3;
                            for (std::uint32_t row = 0; row < 3; ++row)
                                ASSERT_EQ(blockValue(proj, k, row, j), node[row]);
                            // The source is indexed by mesh element e, with npe u values followed
                            // by npe v values, and the result by slot k.
                            for (std::uint32_t row = 0; row < 2; ++row)
                                ASSERT_EQ(blockValue(uvs, k, row, j),
                                          cornerUvs[std::size_t{e} * 2 * npe + row * npe + j]);
                        }
                    }
                }
            }
        }
    }
}

TEST(GeometryPipeline, FunctionShaderCoordinateModes) {
    TestCamera camera(200, 100);
    TestPool pool;
    TestMesh base = makePlate(ElementKind::Quad4, 2, 1, -0.5, 0.5, -0.2, 0.2);
    std::vector<double> disp(base.nodes() * 3, 0.0);
    for (std::uint32_t i = 0; i < base.nodes(); ++i) disp[i * 3 + 2] = 0.5;  // towards the camera
    base.setDisplacements(1, disp);
    base.view.shaderKind = ShaderKind::FuncGray;
    base.view.funcShader.params.builtin = FuncBuiltin::Linear;
    base.view.funcShader.builtin = FuncBuiltin::Linear;

    struct Case {
        FuncCoordMode mode;
        bool withUvs;
        ErrorCode code;
        int present;  // 0 uv, 2 world, 3 deformed, -1 none
    } cases[] = {
        {FuncCoordMode::Uv, false, ErrorCode::MissingUVsForFuncShader, -1},
        {FuncCoordMode::Uv, true, ErrorCode::Ok, 0},
        {FuncCoordMode::ElementLocal, false, ErrorCode::Ok, -1},
        {FuncCoordMode::World, false, ErrorCode::Ok, 2},
        {FuncCoordMode::WorldDeformed, false, ErrorCode::Ok, 3},
    };
    for (const Case& c : cases) {
        TestMesh m = base;
        // The copy needs a bind of its own so that its view points at its own arrays and not at
        // those of base.
        m.bind(ElementKind::Quad4);
        m.setDisplacements(1, disp);
        m.view.funcShader.coordMode = c.mode;
        if (c.withUvs) {
            std::vector<double> uv(m.nodes() * 2, 0.25);
            m.setNodeUvs(uv);
            m.view.funcShader.hasUvs = true;
        }
        SnapshotMesh s(m);
        Arena arena;
        Result<MeshGeometry> g = run(arena, pool.group(2), camera.rec, *s.view);
        ASSERT_EQ(g.code, c.code);
        if (!g.ok()) continue;
        const FuncShader& f = g.value.preparedMesh.func;
        // Just the array the mode asks for is present. ElementLocal needs none, so its case is -1
        // like the failing one.
        EXPECT_EQ(f.uvCoords.present, c.present == 0);
        EXPECT_EQ(f.worldCoords.present, c.present == 2);
        EXPECT_EQ(f.deformedWorldCoords.present, c.present == 3);
        EXPECT_EQ(f.builtin, FuncBuiltin::Linear);
        EXPECT_EQ(f.outputScale, 1.0);
        if (c.present == 2 || c.present == 3) {
            const NdArray& a = c.present == 2 ? f.worldCoords.values : f.deformedWorldCoords.values;
            // z row of element 0: reference 0, deformed 0.5.
            EXPECT_EQ(a.as<const double>()[8], c.present == 2 ? 0.0 : 0.5);
            const std::uint32_t e = g.value.nodeBuffers.visibleElements.data[0];
            // The displacement is along z alone, so x equals the reference coordinate in both
            // modes.
            EXPECT_EQ(a.as<const double>()[0], m.coords[m.conn[e * 4] * 3]);
        }
    }
}

// Each block spoils one property of a fresh copy of a good mesh and binds it again, so an error
// code can be traced to that property.
TEST(GeometryPipeline, RejectsIndicesAndArraysOutsideTheMesh) {
    TestCamera camera(200, 100);
    TestPool pool;
    TestMesh m = makePlate(ElementKind::Quad4, 2, 1, -0.5, 0.5, -0.2, 0.2);
    Arena arena;
    TestMesh bad = m;
    // Node indices run from 0 to nodes() - 1, so nodes() is the smallest invalid one. Entry 5
    // belongs to the second element.
    bad.conn[5] = bad.nodes();
    bad.bind(ElementKind::Quad4);
    EXPECT_EQ(run(arena, pool.group(3), camera.rec, bad.view).code,
              ErrorCode::InvalidConnectivityIndex);
    TestMesh shortField = m;
    shortField.bind(ElementKind::Quad4);
    shortField.field.resize(m.nodes() - 1);
    // The view is built by hand with the short extent, so that the pass sees one node fewer in the
    // field than in the mesh.
    shortField.view.fieldShader.field =
        makeContiguousView(shortField.field.data(), {1, m.nodes() - 1, 1});
    EXPECT_EQ(run(arena, pool.group(3), camera.rec, shortField.view).code,
              ErrorCode::InvalidNodalFieldDimensions);
    TestMesh shortDisp = m;
    shortDisp.bind(ElementKind::Quad4);
    shortDisp.setDisplacements(1, std::vector<double>(m.nodes() * 3, 0.0));
    // The array keeps its full length and just the extent is lowered, so it is the declared shape
    // that is checked.
    shortDisp.view.displacements.shape[1] = m.nodes() - 1;
    EXPECT_EQ(run(arena, pool.group(3), camera.rec, shortDisp.view).code,
              ErrorCode::InvalidDisplacementDimensions);
    // A texture mesh that did not go through the snapshot has per-node UVs.
    TestMesh tex = m;
    tex.bind(ElementKind::Quad4);
    // Without the snapshot's conversion to element corners the extents do not fit what the shader
    // gathers.
    tex.setNodeUvs(std::vector<double>(m.nodes() * 2, 0.5));
    tex.texture = {1, 2, 3, 4};
    tex.view.shaderKind = ShaderKind::TexGrayF64;
    tex.view.textureShader.texture = makeContiguousView(tex.texture.data(), {1, 2, 2});
    tex.view.textureShader.texHeight = 2;
    tex.view.textureShader.texWidth = 2;
    EXPECT_EQ(run(arena, pool.group(3), camera.rec, tex.view).code, ErrorCode::InvalidUvDimensions);
}

}  // namespace
}  // namespace pexal
