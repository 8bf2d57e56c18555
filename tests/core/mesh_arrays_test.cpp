// The mesh-array rules in both forms: what validation's exact shapes refuse
// that the safe minimum lets through (spare rows and columns), and what only
// the safe minimum refuses (a missing data address, which validation never
// sees since the import refuses it first).
#include "core/mesh_arrays.h"

#include <gtest/gtest.h>

#include <vector>

namespace pexal {
namespace {

// One Quad4 of 4 nodes with 2 frames of displacements, a 2-component nodal
// field and per-node UVs, every array well formed.
struct Mesh {
    std::vector<double> coords = std::vector<double>(12, 0.0);
    std::vector<std::uint32_t> conn = {0, 1, 2, 3};
    // Displacements, field and UVs all point into this one block and overlap; the cases tell them
    // apart by shape and address, not by content.
    std::vector<double> values = std::vector<double>(2 * 5 * 3, 0.0);
    MeshView view;
    NdArray uvs;

    // The views hold raw addresses of this object's own vectors. A copied Mesh would still point
    // at the source's data, so the tests build each one in place.
    Mesh() {
        view.elementKind = ElementKind::Quad4;
        // Read as 12 values in 4 rows of 3, one row per node. The connectivity below is 4 values
        // in 1 row of 4, one row per element and as many columns as a Quad4 has nodes.
        view.coords = {coords.data(), 12, 4, 3};
        view.connectivity = {conn.data(), 4, 1, 4};
        view.displacements = array3(2, 4, 3);
        view.hasDisplacements = true;
        view.fieldShader.field = array3(2, 4, 2);
        // Filled in by hand because array3 makes three-dimensional arrays only: 4 nodes by 2
        // components, with a step of 2 values from one node to the next.
        uvs.data = values.data();
        uvs.ndim = 2;
        uvs.count = 8;
        uvs.shape[0] = 4;
        uvs.shape[1] = 2;
        uvs.strides[0] = 2;
        uvs.strides[1] = 1;
    }
    // Describes a dense array over values with the last index running fastest. Strides count
    // values, not bytes: array3(2, 4, 3) has count 24 and strides 12, 3 and 1. An extent of 0
    // gives count 0 but keeps the data address, so such a case fails for its shape alone.
    NdArray array3(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        NdArray n;
        n.data = values.data();
        n.ndim = 3;
        n.count = a * b * c;
        n.shape[0] = a;
        n.shape[1] = b;
        n.shape[2] = c;
        n.strides[0] = b * c;
        n.strides[1] = c;
        n.strides[2] = 1;
        return n;
    }
};

using Spoil = void (*)(Mesh&);

TEST(MeshArrays, ExactShapesAndTheSafeMinimum) {
    // Each row damages one array of a well-formed mesh and names the result expected under either
    // rule. Keeping to one array matters, since the checks run in sequence and the first error
    // would hide a second.
    struct Case {
        const char* name;
        Spoil spoil;
        ErrorCode exact, safe;
    } cases[] = {
        {"well formed", [](Mesh&) {}, ErrorCode::Ok, ErrorCode::Ok},
        {"coordinates of two columns", [](Mesh& m) { m.view.coords.cols = 2; },
         ErrorCode::InvalidCoordinateDimensions, ErrorCode::InvalidCoordinateDimensions},
        {"coordinates without data", [](Mesh& m) { m.view.coords.data = nullptr; }, ErrorCode::Ok,
         ErrorCode::InvalidCoordinateDimensions},
        {"connectivity of another kind", [](Mesh& m) { m.view.connectivity.cols = 3; },
         ErrorCode::InvalidConnectivityDimensions, ErrorCode::InvalidConnectivityDimensions},
        {"empty connectivity of another kind",
         [](Mesh& m) {
             // With no elements there is nothing to index, so the safe minimum accepts the null
             // address and the 3 columns. The exact rule still wants the column count of the
             // element kind, which is 4.
             m.view.connectivity = {nullptr, 0, 0, 3};
         },
         ErrorCode::InvalidConnectivityDimensions, ErrorCode::Ok},
        {"connectivity without data", [](Mesh& m) { m.view.connectivity.data = nullptr; },
         ErrorCode::Ok, ErrorCode::InvalidConnectivityDimensions},
        {"displacements with a spare row",
         [](Mesh& m) { m.view.displacements = m.array3(2, 5, 3); },
         ErrorCode::InvalidDisplacementDimensions, ErrorCode::Ok},
        {"displacements with a spare column",
         [](Mesh& m) { m.view.displacements = m.array3(2, 4, 4); },
         ErrorCode::InvalidDisplacementDimensions, ErrorCode::Ok},
        {"displacements of two columns", [](Mesh& m) { m.view.displacements = m.array3(2, 4, 2); },
         ErrorCode::InvalidDisplacementDimensions, ErrorCode::InvalidDisplacementDimensions},
        {"displacements without frames", [](Mesh& m) { m.view.displacements = m.array3(0, 4, 3); },
         ErrorCode::InvalidDisplacementDimensions, ErrorCode::InvalidDisplacementDimensions},
        {"field with a spare row", [](Mesh& m) { m.view.fieldShader.field = m.array3(2, 5, 2); },
         ErrorCode::InvalidNodalFieldDimensions, ErrorCode::Ok},
        {"field rows missing", [](Mesh& m) { m.view.fieldShader.field = m.array3(2, 3, 2); },
         ErrorCode::InvalidNodalFieldDimensions, ErrorCode::InvalidNodalFieldDimensions},
        {"field without components", [](Mesh& m) { m.view.fieldShader.field = m.array3(2, 4, 0); },
         ErrorCode::InvalidNodalFieldDimensions, ErrorCode::InvalidNodalFieldDimensions},
        {"nine field components", [](Mesh& m) { m.view.fieldShader.field = m.array3(1, 4, 9); },
         ErrorCode::InvalidNodalFieldDimensions, ErrorCode::InvalidNodalFieldDimensions},
        {"field without data", [](Mesh& m) { m.view.fieldShader.field.data = nullptr; },
         ErrorCode::Ok, ErrorCode::InvalidNodalFieldDimensions},
        {"UVs with a spare column", [](Mesh& m) { m.uvs.shape[1] = 3; },
         ErrorCode::InvalidUvDimensions, ErrorCode::Ok},
        {"UVs with a row missing", [](Mesh& m) { m.uvs.shape[0] = 3; },
         ErrorCode::InvalidUvDimensions, ErrorCode::InvalidUvDimensions},
        {"UVs without data", [](Mesh& m) { m.uvs.data = nullptr; }, ErrorCode::Ok,
         ErrorCode::InvalidUvDimensions},
    };
    for (const Case& c : cases) {
        for (ArrayRule rule : {ArrayRule::Exact, ArrayRule::Safe}) {
            // Built anew for each rule because spoil changes the mesh; a shared one would carry
            // the damage into the next pass.
            Mesh m;
            c.spoil(m);
            // The first error is kept and the remaining checks are skipped. An Ok therefore means
            // that all five checks passed, including those of the arrays the case left alone.
            ErrorCode got = checkCoordinateArray(m.view, rule);
            if (got == ErrorCode::Ok) got = checkConnectivityArray(m.view, rule);
            if (got == ErrorCode::Ok) got = checkDisplacementArray(m.view, rule);
            if (got == ErrorCode::Ok) got = checkNodalFieldArray(m.view, rule);
            // The UVs are held to the node count of the view, so 3 rows for 4 nodes fail under
            // both rules while a third column fails only the exact one.
            if (got == ErrorCode::Ok) got = checkNodeUvArray(m.uvs, m.view.nodeCount(), rule);
            EXPECT_EQ(got, rule == ArrayRule::Exact ? c.exact : c.safe)
                << c.name << (rule == ArrayRule::Exact ? " (exact)" : " (safe)");
        }
    }
}

TEST(MeshArrays, AbsentDisplacementsAreNotLookedAt) {
    Mesh m;
    // The flag alone decides: the array is replaced by a default one without the mesh's shape, and
    // both rules must still answer Ok.
    m.view.hasDisplacements = false;
    m.view.displacements = NdArray{};
    EXPECT_EQ(checkDisplacementArray(m.view, ArrayRule::Exact), ErrorCode::Ok);
    EXPECT_EQ(checkDisplacementArray(m.view, ArrayRule::Safe), ErrorCode::Ok);
}

}  // namespace
}  // namespace pexal
