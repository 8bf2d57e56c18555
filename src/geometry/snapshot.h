// The render call's snapshot of its meshes, made once by the render driver
// before any job runs, and the whole-run value ranges of nodal fields.
#pragma once

#include <cstdint>

#include "core/arena.h"
#include "core/model.h"
#include "core/result.h"
#include "geometry/records.h"
#include "platform/parallel_for.h"

namespace pexal {

// Copies the mesh views into the arena. Each copy gets:
// - a private copy of the node coordinates (nodes x 3, contiguous);
// - for texture meshes, and function meshes with UVs, the UVs as a
//   per-element corner array [elements][2][nodes per element] (u row, then v
//   row, in the element's node order) in place of the per-node UVs;
// - for meshes with smoothed normals, the node incidence lists.
// Connectivity, displacements, nodal fields and textures stay views of the
// imported arrays.
//
// Whatever the validation depth, every array the geometry reads through node
// indices is checked first, so that no job can read outside it:
// "InvalidCoordinateDimensions", "InvalidConnectivityDimensions",
// "InvalidConnectivityIndex" (an index at or beyond the node count),
// "InvalidDisplacementDimensions" (fewer than node count rows or 3 columns),
// "InvalidNodalFieldDimensions" (fewer than node count rows, or a component
// count outside 1..8), "InvalidUvDimensions" (fewer than node count rows or
// 2 columns). "OutOfMemory" from 178,956,971 nodes on, for a corner array of
// 2^29 values or more, or when the arena fails. On an error the partial
// snapshot stays in the arena. Large meshes have their index checks and
// corner arrays split over `workers`; the result does not depend on them.
Result<MeshView*> snapshotMeshes(const MeshView* meshes, std::uint32_t count, Arena& arena,
                                 const WorkerGroup& workers = {}) noexcept;

// One range per mesh, valid only for nodal-field meshes whose scale-over flag
// is set: by ScaleStrategy 0 (0, 1), 2 (lower bound, upper - lower or 1) or
// 1 and 3 the smallest and largest value of every frame, node and component
// (a NaN skipped unless every value is NaN; range 1 when min >= max). Other
// entries are all zero.
void precomputeFieldRanges(const MeshView* meshes, std::uint32_t count, FieldRange* out) noexcept;

}  // namespace pexal
