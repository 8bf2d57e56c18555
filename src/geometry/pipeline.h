// The geometry pass of one mesh in one job: the mesh's nodes are placed at the
// job's frame, carried into the camera, the elements culled and compacted in
// ascending element order, and their node coordinates, shader inputs, hulls
// and normals copied into one contiguous block per visible element.
//
// Four stages, each timed on its own: "Coord Ops", "Cull Ops",
// "Prep Hulls Shaders", "Remap Inds". All per-node and per-element work fans
// out over the job's worker group through parallelForEven; each range writes
// only its own rows or slots, without locks or atomics, and every result is
// the same for any worker count.
#pragma once

#include <cstdint>

#include "camera/work_record.h"
#include "core/arena.h"
#include "core/model.h"
#include "core/result.h"
#include "geometry/records.h"
#include "platform/parallel_for.h"

namespace pexal {

// What every stage of one pass reads.
struct GeometryPassContext {
    FieldRange fieldRange;
    Arena* arena = nullptr;  // the job's arena: every array of the pass
    const CameraWorkRecord* camera = nullptr;
    const MeshView* mesh = nullptr;
    std::uint32_t frame = 0;
    const WorkerGroup* workers = nullptr;
    std::uint32_t nodeCount = 0;
    std::uint32_t elementCount = 0;
    std::uint32_t cullRangeCount = 0;  // the group's worker count, 0 without elements
    NodeBuffers nodeBuffers;
    std::uint16_t haloPx = 0;
    HullMode hullMode = HullMode::NodeTest;
    std::uint64_t stagedBytesLimit = 0;  // see geometryPipeline
};

// The working record of a mesh: currentCoords (nodes x 3, uninitialised) and,
// for function shaders in world-deformed coordinate mode, deformedCoords.
// "OutOfMemory" from 178,956,971 nodes on or when the arena fails.
Result<NodeBuffers> allocNodeTriples(Arena& arena, const MeshView& mesh) noexcept;

// Prepares one mesh for one job. The mesh must be a view of the render call's
// snapshot (snapshotMeshes): its UVs, for texture meshes and for function
// meshes with UVs, are the per-element corner array [elements][2][nodes per
// element]. Node indices are checked against the node count (a bad index
// fails with "InvalidConnectivityIndex") before any coordinate is read
// through them.
//
// Errors: "OutOfMemory" (array limits or the arena), "MissingUVsForFuncShader",
// "MissingWorldDeformedCoords", the shape errors of inconsistent mesh arrays
// ("InvalidConnectivityDimensions", "InvalidDisplacementDimensions",
// "InvalidNodalFieldDimensions", "InvalidUvDimensions", "InvalidTexShape"),
// and "Canceled" when the calling thread belongs to a cancelled task group.
// Timings are added only for stages that complete.
//
// Meshes whose corner coordinates (elements x nodes per element x 3 doubles)
// take at most stagedBytesLimit bytes are culled in one pass over the
// elements when every element is visible (their rows are written in place);
// larger ones gather the visible elements in a second pass. The results are
// the same either way; tests lower the limit to reach the second form.
inline constexpr std::uint64_t kGeometryStagedBytes = std::uint64_t{64} << 20;
Result<MeshGeometry> geometryPipeline(Arena& arena, const WorkerGroup& workers,
                                      const CameraWorkRecord& camera, std::uint16_t haloPx,
                                      HullMode hullMode, const MeshView& mesh, std::uint32_t frame,
                                      const FieldRange& fieldRange, GeometryTimings& timings,
                                      std::uint64_t stagedBytesLimit = kGeometryStagedBytes);

// The node normals of the visible elements of a pass whose "Cull Ops" stage
// has run, by NormalType (bits 0-1 of normalType): 0 an all-zero record, 1
// each element's own normal at its nodes, 2 at each node the normalised sum
// of the raw normals t_xi x t_eta of the elements that use it (summed in
// ascending element order, so the result is the same for any worker count).
// For Tri3 and Tri3Opt only visible triangles contribute to the sums: a culled
// triangle may have a node on or behind the camera plane, whose perspective
// division would poison its visible neighbours.
template <ElementKind K>
Result<ElementNormals> computeNormals(GeometryPassContext& ctx, NormalType type);

// Node incidence of a mesh (see MeshView::nodeCornerOffsets) built in the
// arena. "InvalidConnectivityIndex" for a node index at or beyond the node
// count, "OutOfMemory" when the arena fails.
struct NodeIncidence {
    const std::uint32_t* offsets = nullptr;
    const std::uint32_t* corners = nullptr;
};
Result<NodeIncidence> buildNodeIncidence(Arena& arena, const MeshView& mesh) noexcept;

// The value scaling pair (v -> v * scale + offset) of a shader, given the
// minimum m and the range r of its values, its bounds, strategy and bit depth
// (bit 8 set: a depth b in the low 8 bits multiplies both by 2^b - 1).
struct ValueScaling {
    double scale = 1;
    double offset = 0;
};
ValueScaling valueScaling(ScaleStrategy strategy, double m, double r, double rangeMin,
                          double rangeMax, std::uint16_t bitDepth) noexcept;

}  // namespace pexal
