// The working and result records of the per-mesh geometry pass.
#pragma once

#include <cstdint>

#include "core/ndarray.h"
#include "scene/scene.h"

namespace pexal {

// The nodal-field value range a pass scales by. Not valid (all zero) for
// meshes without a nodal-field shader.
struct FieldRange {
    double minimum = 0;
    double range = 0;  // max - min, or 1.0 when max <= min; never 0 when valid
    std::uint8_t valid = 0;
};

// Nanoseconds summed over a job's meshes, in this order: "Coord Ops",
// "Cull Ops", "Prep Hulls Shaders", "Remap Inds". Wrapping additions.
struct GeometryTimings {
    std::uint64_t coordOpsNs = 0;
    std::uint64_t cullOpsNs = 0;
    std::uint64_t prepHullsShadersNs = 0;
    std::uint64_t remapIndsNs = 0;
};

template <class T>
struct Slice {
    T* data = nullptr;
    std::uint32_t count = 0;
};

// The working record of one mesh in one job. Every array is in the job's arena.
struct NodeBuffers {
    // Deformed world coordinates after the deformation step; at the end of
    // "Coord Ops" the pixel-scaled camera coordinates (x', y', depth), or for
    // Tri3 and Tri3Opt the pixel column, pixel row and depth.
    MatrixView<double> currentCoords;
    // Deformed world coordinates, kept only for function shaders in
    // world-deformed coordinate mode.
    MatrixView<double> deformedCoords;
    std::uint8_t deformedPresent = 0;
    Slice<std::uint32_t> visibleElements;  // mesh element indices, ascending
    Slice<ElementBounds> bounds;           // one box per visible element
    std::uint32_t visibleCount = 0;
    MeshAux hull;
    Slice<std::uint32_t> rangeCounts;   // visible elements per cull range
    Slice<std::uint32_t> rangeOffsets;  // exclusive prefix sums of rangeCounts
};

// What one geometry pass returns for one mesh.
struct MeshGeometry {
    PreparedMesh preparedMesh;
    Slice<const ElementBounds> bounds;  // V boxes in visible order, element = k
    std::uint32_t visibleCount = 0;
    std::uint32_t totalElements = 0;
    MeshAux meshAux;
    NodeBuffers nodeBuffers;
};

}  // namespace pexal
