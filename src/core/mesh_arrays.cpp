/*
 * Checks the shape of a mesh's arrays against its node count or element kind, answering Ok or the
 * error code that belongs to the array. The functions are independent of one another and read only
 * dimensions, counts and pointers, never the values. Exact wants equal dimensions and ignores the
 * data pointer; the other rule also wants usable data and, for displacements, nodal fields and
 * UVs, accepts larger arrays.
 */
#include "core/mesh_arrays.h"

namespace pexal {

ErrorCode checkCoordinateArray(const MeshView& mesh, ArrayRule rule) noexcept {
    const MatrixView<const double>& x = mesh.coords;
    const std::uint32_t nodes = mesh.nodeCount();
    // Widened before multiplying: in 32 bits, 1431655766 nodes * 3 would wrap to 2 and match a
    // count of 2.
    bool ok = x.cols == 3 && std::uint64_t{x.count} == std::uint64_t{nodes} * 3;
    if (rule == ArrayRule::Safe) ok = ok && (nodes == 0 || x.data != nullptr);
    return ok ? ErrorCode::Ok : ErrorCode::InvalidCoordinateDimensions;
}

ErrorCode checkConnectivityArray(const MeshView& mesh, ArrayRule rule) noexcept {
    const MatrixView<const std::uint32_t>& c = mesh.connectivity;
    const std::uint32_t npe = nodesPerElement(mesh.elementKind);
    const bool shape = c.cols == npe && std::uint64_t{c.count} == std::uint64_t{c.rows} * npe;
    // Without Exact, zero rows pass whatever the column count or pointer; Exact still wants npe
    // columns and a count of 0.
    const bool ok =
        rule == ArrayRule::Exact ? shape : (c.rows == 0 || (shape && c.data != nullptr));
    return ok ? ErrorCode::Ok : ErrorCode::InvalidConnectivityDimensions;
}

ErrorCode checkDisplacementArray(const MeshView& mesh, ArrayRule rule) noexcept {
    if (!mesh.hasDisplacements) return ErrorCode::Ok;
    const NdArray& d = mesh.displacements;
    const std::uint32_t nodes = mesh.nodeCount();
    bool ok = d.ndim == 3 && d.shape[0] != 0;
    // Under Exact, shape {2, 100, 3} needs 100 nodes and a count of 600.
    if (rule == ArrayRule::Exact)
        ok = ok && d.shape[1] == nodes && d.shape[2] == 3 &&
             d.count == std::uint64_t{d.shape[0]} * nodes * 3;
    else
        ok = ok && d.shape[1] >= nodes && d.shape[2] >= 3 && d.data != nullptr;
    return ok ? ErrorCode::Ok : ErrorCode::InvalidDisplacementDimensions;
}

ErrorCode checkNodalFieldArray(const MeshView& mesh, ArrayRule rule) noexcept {
    const NdArray& f = mesh.fieldShader.field;
    const std::uint32_t nodes = mesh.nodeCount();
    bool ok = f.ndim == 3 && f.shape[0] != 0 && f.shape[2] >= 1 && f.shape[2] <= 8;
    if (rule == ArrayRule::Exact)
        ok = ok && f.shape[1] == nodes;
    else
        ok = ok && f.shape[1] >= nodes && f.data != nullptr;
    return ok ? ErrorCode::Ok : ErrorCode::InvalidNodalFieldDimensions;
}

ErrorCode checkNodeUvArray(const NdArray& uvs, std::uint32_t nodes, ArrayRule rule) noexcept {
    bool ok = uvs.ndim == 2;
    // With zero nodes, null data passes under either rule.
    if (rule == ArrayRule::Exact)
        ok = ok && uvs.shape[0] == nodes && uvs.shape[1] == 2;
    else
        ok = ok && uvs.shape[0] >= nodes && uvs.shape[1] >= 2 && (nodes == 0 || uvs.data);
    return ok ? ErrorCode::Ok : ErrorCode::InvalidUvDimensions;
}

}  // namespace pexal
