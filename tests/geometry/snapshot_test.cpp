// The render call's mesh snapshot and the whole-run field ranges.
#include "geometry/snapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "scene_fixture.h"

namespace pexal {
namespace {

using test::makePlate;
using test::TestMesh;

// The expected corner UV array has shape (elements, 2, nodes per element): 2 x 1 cells split into
// triangles give 4 elements, so Tri6 yields (4, 2, 6).
TEST(MeshSnapshot, CopiesCoordinatesAndBuildsCornerUvs) {
    // The view holds raw pointers into the mesh's vectors. Moving a TestMesh keeps those buffers,
    // but a copy's view would still point at the original's arrays.
    TestMesh m = makePlate(ElementKind::Tri6, 2, 1, 0, 1, 0, 1);
    std::vector<double> uv;
    // u and v differ in sign and scale, so swapped components or a wrong node show up as a wrong
    // value; node 3 gets (1.5, -3).
    for (std::uint32_t i = 0; i < m.nodes(); ++i) uv.insert(uv.end(), {0.5 * i, -1.0 * i});
    m.setNodeUvs(uv);
    // makePlate leaves the shader kind at Nodal and setNodeUvs does not change it, so the texture
    // kind has to be set by hand.
    m.view.shaderKind = ShaderKind::TexRgbU8;
    Arena arena;
    Result<MeshView*> s = snapshotMeshes(&m.view, 1, arena);
    ASSERT_TRUE(s.ok());
    const MeshView& v = s.value[0];
    EXPECT_NE(v.coords.data, m.coords.data());
    EXPECT_EQ(std::vector<double>(v.coords.data, v.coords.data + v.coords.count), m.coords);
    EXPECT_EQ(v.connectivity.data, m.conn.data());  // not copied
    const NdArray& c = v.textureShader.uvs;
    ASSERT_EQ(c.ndim, 3u);
    EXPECT_EQ(c.shape[0], 4u);
    EXPECT_EQ(c.shape[1], 2u);
    EXPECT_EQ(c.shape[2], 6u);
    // Each element takes 12 values, its six u first and then its six v. Node 2 of element 1 thus
    // has u at 12 + 2 = 14 and v at 12 + 6 + 2 = 20.
    for (std::uint32_t e = 0; e < 4; ++e)
        for (std::uint32_t j = 0; j < 6; ++j) {
            const std::uint32_t node = m.conn[e * 6 + j];
            EXPECT_EQ(c.as<const double>()[e * 12 + j], 0.5 * node);
            EXPECT_EQ(c.as<const double>()[e * 12 + 6 + j], -1.0 * node);
        }
    EXPECT_EQ(v.nodeCornerOffsets, nullptr);  // no smoothed normals
}

// A mesh large enough for the passes to be split over workers: the same
// corner array as one thread builds, and a bad index found wherever it is.
TEST(MeshSnapshot, LargeMeshesGiveTheSameSnapshotOnEveryWorkerCount) {
    TestMesh m = makePlate(ElementKind::Tri3, 200, 180, 0, 1, 0, 1);  // 72,000 triangles
    std::vector<double> uv;
    // The index is converted to double before the subtraction, so 3.0 - i goes negative past node
    // 3 instead of wrapping.
    for (std::uint32_t i = 0; i < m.nodes(); ++i) uv.insert(uv.end(), {0.25 * i, 3.0 - i});
    m.setNodeUvs(uv);
    m.view.shaderKind = ShaderKind::TexGrayU8;
    test::TestPool pool;
    // Each snapshot gets its own arena, so both results exist side by side for the comparison
    // below.
    Arena one, many;
    Result<MeshView*> a = snapshotMeshes(&m.view, 1, one);
    // The pool's 14 threads and the calling thread make up the 15 workers.
    Result<MeshView*> b = snapshotMeshes(&m.view, 1, many, pool.group(15));
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    // The node coordinates (over 65,536 values: copied in ranges) are copied whole.
    for (const MeshView* v : {a.value, b.value}) {
        ASSERT_EQ(v->coords.count, m.coords.size());
        EXPECT_EQ(std::vector<double>(v->coords.data, v->coords.data + v->coords.count), m.coords);
    }
    const NdArray& ca = a.value->textureShader.uvs;
    const NdArray& cb = b.value->textureShader.uvs;
    ASSERT_EQ(ca.count, cb.count);
    EXPECT_EQ(std::vector<double>(ca.as<const double>(), ca.as<const double>() + ca.count),
              std::vector<double>(cb.as<const double>(), cb.as<const double>() + cb.count));
    // The first, middle and last of the 216,000 indices put the bad entry at both ends and inside
    // the range that the workers share.
    for (std::size_t at : {std::size_t{0}, m.conn.size() / 2, m.conn.size() - 1}) {
        const std::uint32_t saved = m.conn[at];
        // The node count is the smallest index out of range. Writing in place does not reallocate
        // the vector, so the view sees the change without another bind.
        m.conn[at] = m.nodes();
        Arena arena;
        EXPECT_EQ(snapshotMeshes(&m.view, 1, arena, pool.group(15)).code,
                  ErrorCode::InvalidConnectivityIndex)
            << at;
        // Restored so that the next round has exactly one bad index, at its own position.
        m.conn[at] = saved;
    }
}

TEST(MeshSnapshot, FunctionMeshesAndNodeIncidence) {
    TestMesh m = makePlate(ElementKind::Quad4, 2, 1, 0, 1, 0, 1);
    m.view.shaderKind = ShaderKind::FuncRgb;
    // Smoothed normals are what make the snapshot build the node incidence; the Tri6 test above
    // expects a null pointer without them.
    m.view.common.normalType = NormalType::Smoothed;
    Arena arena;
    Result<MeshView*> s = snapshotMeshes(&m.view, 1, arena);
    ASSERT_TRUE(s.ok());
    EXPECT_FALSE(s.value->funcShader.hasUvs);
    EXPECT_EQ(s.value->funcShader.uvs.data, nullptr);
    // Node incidence: each node's corners in ascending order, every corner once.
    const MeshView& v = *s.value;
    ASSERT_NE(v.nodeCornerOffsets, nullptr);
    // The offsets have one entry more than there are nodes, and the last one is the total: 2
    // elements x 4 corners = 8.
    EXPECT_EQ(v.nodeCornerOffsets[m.nodes()], 8u);
    // The grid has 5 x 3 = 15 nodes but only 8 corners exist, so some nodes have none; their two
    // offsets are equal and the inner loop does not run.
    for (std::uint32_t q = 0; q < m.nodes(); ++q) {
        for (std::uint32_t i = v.nodeCornerOffsets[q]; i < v.nodeCornerOffsets[q + 1]; ++i) {
            EXPECT_EQ(m.conn[v.nodeCorners[i]], q);
            // Strict ascent also rules out a corner listed twice under one node.
            if (i > v.nodeCornerOffsets[q]) EXPECT_LT(v.nodeCorners[i - 1], v.nodeCorners[i]);
        }
    }
    // The shared edge's nodes belong to both elements: corners 1 (element 0,
    // node 1) and 4 (element 1, node 0).
    const std::uint32_t shared = m.conn[1];
    EXPECT_EQ(v.nodeCornerOffsets[shared + 1] - v.nodeCornerOffsets[shared], 2u);
}

TEST(MeshSnapshot, RefusesArraysThatIndicesWouldOverrun) {
    struct Case {
        const char* name;
        // Captureless lambdas convert to this plain function pointer. Each one breaks a single
        // property of a plate that is otherwise valid.
        void (*spoil)(TestMesh&);
        ErrorCode code;
    } cases[] = {
        {"index at the node count", [](TestMesh& m) { m.conn[3] = m.nodes(); },
         ErrorCode::InvalidConnectivityIndex},
        {"huge index", [](TestMesh& m) { m.conn[0] = 0xFFFFFFFFu; },
         ErrorCode::InvalidConnectivityIndex},
        {"UVs with a row missing",
         [](TestMesh& m) {
             m.view.shaderKind = ShaderKind::TexGrayU8;
             m.setNodeUvs(std::vector<double>(m.nodes() * 2, 0.0));
             // Only the declared shape shrinks, to 14 rows for 15 nodes, while the buffer stays
             // full size; the refusal must come from the shape. This has to follow setNodeUvs,
             // which writes the whole array descriptor.
             m.view.textureShader.uvs.shape[0] = m.nodes() - 1;
         },
         ErrorCode::InvalidUvDimensions},
        {"nine field components",
         [](TestMesh& m) { m.setField(1, 9, std::vector<double>(m.nodes() * 9, 0.0)); },
         ErrorCode::InvalidNodalFieldDimensions},
        {"field rows missing",
         [](TestMesh& m) { m.view.fieldShader.field.shape[1] = m.nodes() - 1; },
         ErrorCode::InvalidNodalFieldDimensions},
        {"displacements of two columns",
         [](TestMesh& m) {
             // Starts from a well-formed (1, 15, 3) array, which also sets hasDisplacements, so
             // that the column count is the only thing wrong.
             m.setDisplacements(1, std::vector<double>(m.nodes() * 3, 0.0));
             m.view.displacements.shape[2] = 2;
         },
         ErrorCode::InvalidDisplacementDimensions},
        {"connectivity of another kind", [](TestMesh& m) { m.view.connectivity.cols = 3; },
         ErrorCode::InvalidConnectivityDimensions},
    };
    for (const Case& c : cases) {
        // A fresh plate for each case keeps one case's damage out of the next.
        TestMesh m = makePlate(ElementKind::Quad4, 2, 1, 0, 1, 0, 1);
        c.spoil(m);
        Arena arena;
        EXPECT_EQ(snapshotMeshes(&m.view, 1, arena).code, c.code) << c.name;
    }
}

TEST(MeshSnapshot, EmptyMeshGetsAnEmptyCornerArray) {
    TestMesh m = makePlate(ElementKind::Quad9, 1, 1, 0, 1, 0, 1);
    m.conn.clear();
    // The view stores the element count taken at bind time, so without this call it would still
    // describe one element.
    m.bind(ElementKind::Quad9);
    m.setNodeUvs(std::vector<double>(m.nodes() * 2, 0.0));
    m.view.shaderKind = ShaderKind::TexGrayF64;
    Arena arena;
    Result<MeshView*> s = snapshotMeshes(&m.view, 1, arena);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.value->textureShader.uvs.shape[0], 0u);
    // The nodes-per-element dimension stays 9 even with no elements, giving a shape of (0, 2, 9).
    EXPECT_EQ(s.value->textureShader.uvs.shape[2], 9u);
}

TEST(FieldRanges, WholeRunRanges) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<double> values;  // two frames of two nodes
        ScaleStrategy strategy;
        double lo, hi;
        // 1 asks for one range over the whole run; with 0 the expected result is all zeros, marked
        // not valid.
        std::uint8_t scaleOver;
        ShaderKind shader;
        // Minimum, range and valid flag, where range is a width and not a maximum: values from 1
        // to 7 give {1, 6, 1}. Equal values, all NaN and reversed bounds expect a width of 1, not
        // 0, NaN or a negative number.
        FieldRange expected;
    } cases[] = {
        {"min and max over all frames",
         {3, 1, 7, 2},
         ScaleStrategy::OwnMinMax,
         0,
         0,
         1,
         ShaderKind::Nodal,
         {1, 6, 1}},
        {"NaN values skipped",
         {nan, 4, nan, -2},
         ScaleStrategy::RangeIntoBounds,
         0,
         1,
         1,
         ShaderKind::Nodal,
         {-2, 6, 1}},
        {"all equal",
         {5, 5, 5, 5},
         ScaleStrategy::OwnMinMax,
         0,
         0,
         1,
         ShaderKind::Nodal,
         {5, 1, 1}},
        {"all NaN",
         {nan, nan, nan, nan},
         ScaleStrategy::OwnMinMax,
         0,
         0,
         1,
         ShaderKind::Nodal,
         {nan, 1, 1}},
        {"bounds", {0, 0, 0, 0}, ScaleStrategy::GivenBounds, 2, 6, 1, ShaderKind::Nodal, {2, 4, 1}},
        {"bounds reversed",
         {0, 0, 0, 0},
         ScaleStrategy::GivenBounds,
         6,
         2,
         1,
         ShaderKind::Nodal,
         {6, 1, 1}},
        {"as is", {3, 1, 7, 2}, ScaleStrategy::AsIs, 0, 0, 1, ShaderKind::Nodal, {0, 1, 1}},
        {"per-frame scaling",
         {3, 1, 7, 2},
         ScaleStrategy::OwnMinMax,
         0,
         0,
         0,
         ShaderKind::Nodal,
         {0, 0, 0}},
        {"not a nodal field",
         {3, 1, 7, 2},
         ScaleStrategy::OwnMinMax,
         0,
         0,
         1,
         ShaderKind::FuncGray,
         {0, 0, 0}},
    };
    for (const Case& c : cases) {
        TestMesh m;
        // Two nodes and no elements are enough here. The coordinates must come before setField,
        // which takes the node count from them to shape the field as (2, 2, 1).
        m.coords = {0, 0, 0, 1, 0, 0};
        m.bind(ElementKind::Tri3);
        m.setField(2, 1, c.values);
        // Must follow setField, which resets the shader kind to Nodal and would undo the FuncGray
        // case.
        m.view.shaderKind = c.shader;
        m.view.common.scaleStrategy = c.strategy;
        m.view.common.rangeMin = c.lo;
        m.view.common.rangeMax = c.hi;
        m.view.fieldShader.scaleOver = c.scaleOver;
        // No case expects a 9, so a member that the call leaves unwritten fails its check,
        // including in the cases that expect zeros.
        FieldRange r{9, 9, 9};
        precomputeFieldRanges(&m.view, 1, &r);
        EXPECT_EQ(r.valid, c.expected.valid) << c.name;
        // NaN compares unequal to itself, so EXPECT_EQ could not pass for the all-NaN case.
        if (std::isnan(c.expected.minimum))
            EXPECT_TRUE(std::isnan(r.minimum)) << c.name;
        else
            EXPECT_EQ(r.minimum, c.expected.minimum) << c.name;
        EXPECT_EQ(r.range, c.expected.range) << c.name;
    }
}

}  // namespace
}  // namespace pexal
