// The rules a mesh's arrays must meet, each written once with its two forms:
//
//   ArrayRule::Exact  the shapes the request validation asks for (validate
//                     modes 1 and 2): exactly the node count of rows, exactly
//                     the columns the array has by its meaning.
//   ArrayRule::Safe   the minimum every later read relies on, checked by the
//                     render's mesh snapshot and by the geometry pass at
//                     every validate mode: at least as many rows and columns
//                     as are read through node indices, and a data address
//                     wherever one is read. A request that passes Exact
//                     passes Safe.
//
// Each rule returns its one error name; the callers keep their own order of
// rules (and the checks between them, such as the zero counts of validation
// or the index range of the snapshot), which decides which error wins.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "core/model.h"

namespace pexal {

enum class ArrayRule : std::uint8_t { Exact, Safe };

// Node coordinates: nodes x 3, the entry count nodes x 3.
// "InvalidCoordinateDimensions".
ErrorCode checkCoordinateArray(const MeshView& mesh, ArrayRule rule) noexcept;

// Connectivity: elements x nodes per element of the mesh's kind (Exact
// holds an empty array to the kind's columns too). Node indices are checked
// apart. "InvalidConnectivityDimensions".
ErrorCode checkConnectivityArray(const MeshView& mesh, ArrayRule rule) noexcept;

// Displacements, when the mesh has them: (frames, nodes, 3) with at least one
// frame; Safe takes at least nodes rows and 3 columns.
// "InvalidDisplacementDimensions".
ErrorCode checkDisplacementArray(const MeshView& mesh, ArrayRule rule) noexcept;

// The nodal field of a nodal-field mesh: (frames, nodes, components) with at
// least one frame and 1 to 8 components; Safe takes at least nodes rows.
// "InvalidNodalFieldDimensions".
ErrorCode checkNodalFieldArray(const MeshView& mesh, ArrayRule rule) noexcept;

// Per-node UVs (a texture mesh's, or a function mesh's when it has them):
// nodes x 2; Safe takes at least nodes rows and 2 columns.
// "InvalidUvDimensions".
ErrorCode checkNodeUvArray(const NdArray& uvs, std::uint32_t nodes, ArrayRule rule) noexcept;

}  // namespace pexal
