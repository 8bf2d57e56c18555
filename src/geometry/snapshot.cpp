/*
 * Builds the arena-backed mesh views that a render call works from, and separately computes the
 * value range for nodal-field shaders. snapshotMeshes takes the meshes one at a time: it checks
 * their arrays, copies the view, then points that copy at new coordinates, corner UVs and node
 * incidence in the arena. The checks must come first, because the later steps index by
 * connectivity without testing bounds again. Large loops are split over the worker group, with
 * each range writing its own rows or slot. precomputeFieldRanges shares no state with the snapshot
 * and runs on the calling thread.
 */
#include "geometry/snapshot.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/mesh_arrays.h"
#include "geometry/pipeline.h"

namespace pexal {
namespace {

// At 24 bytes per node, 178,956,970 nodes take 4,294,967,280 bytes, just under 2^32, and one more
// node passes it. The limit also keeps nodes * 3 well inside 32 bits.
constexpr std::uint32_t kMaxNodes = 178956971;
// Below this many items a pass runs on the calling thread alone.
constexpr std::uint32_t kParallelItems = 1u << 16;

// The workers a pass over `items` items uses: one for small passes, at most
// kMaxRanges (the slots of per-range results).
constexpr std::uint32_t kMaxRanges = 64;
WorkerGroup passGroup(const WorkerGroup& workers, std::uint32_t items) noexcept {
    if (items < kParallelItems) return WorkerGroup{workers.pool, 1};
    // A worker count of 0 becomes 1 and 100 becomes 64, so a range index stays inside an array of
    // kMaxRanges slots.
    return WorkerGroup{workers.pool,
                       std::min(std::max<std::uint32_t>(workers.workerCount, 1), kMaxRanges)};
}

// Every entry of data[0 .. count) is below `limit`.
bool allBelow(const WorkerGroup& workers, const std::uint32_t* data, std::uint32_t count,
              std::uint32_t limit) noexcept {
    const WorkerGroup g = passGroup(workers, count);
    // One slot per range, so the workers need no atomics. Slots start at 0, and a range that gets
    // no items leaves its slot unset.
    std::uint8_t bad[kMaxRanges] = {};
    (void)parallelForEven(g, count,
                          [&](std::uint32_t r, std::uint32_t a, std::uint32_t b) noexcept {
                              // The flag gathers in a local and is stored once, which keeps
                              // workers from repeatedly writing neighbouring bytes of one cache
                              // line.
                              std::uint8_t f = 0;
                              for (std::uint32_t i = a; i < b; ++i) f |= data[i] >= limit;
                              bad[r] = f;
                          });
    for (std::uint32_t r = 0; r < g.workerCount; ++r)
        if (bad[r]) return false;
    return true;
}

// dst[0 .. n) = src[0 .. n), split over the workers for large arrays (a
// call's node coordinates are megabytes for large meshes, copied before any
// frame can start).
void copyDoubles(const WorkerGroup& workers, double* dst, const double* src,
                 std::size_t n) noexcept {
    constexpr std::size_t kBlock = 8192;  // doubles per range unit: 64 KiB
    // Rounds up so a partial last block counts: 70,000 doubles give 9 blocks, whose nominal end of
    // 73,728 is cut back to 70,000 by the min below.
    const std::size_t blocks = (n + kBlock - 1) / kBlock;
    if (blocks >= 0xFFFFFFFFu) {
        std::memcpy(dst, src, n * sizeof(double));
        return;
    }
    const auto units = static_cast<std::uint32_t>(blocks);
    // The group is sized by doubles, not blocks, to match the threshold in passGroup. Clamping n
    // to 32 bits cannot change the choice, since the clamped value is still far above that
    // threshold.
    const WorkerGroup g =
        passGroup(workers, static_cast<std::uint32_t>(std::min<std::size_t>(n, 0xFFFFFFFFu)));
    (void)parallelForEven(g, units, [&](std::uint32_t, std::uint32_t a, std::uint32_t b) noexcept {
        const std::size_t first = std::size_t{a} * kBlock;
        const std::size_t end = std::min(std::size_t{b} * kBlock, n);
        std::memcpy(dst + first, src + first, (end - first) * sizeof(double));
    });
}

// The safe minimum of every array the geometry reads through node indices
// (core/mesh_arrays.h), and the node indices themselves.
ErrorCode checkMesh(const MeshView& mesh, const WorkerGroup& workers) noexcept {
    const std::uint32_t nodes = mesh.nodeCount();
    PEXAL_TRY(checkCoordinateArray(mesh, ArrayRule::Safe));
    // An element kind without nodes is rejected before the connectivity check and before cornerUvs
    // uses the count as its row width.
    if (nodesPerElement(mesh.elementKind) == 0) return ErrorCode::InvalidMeshType;
    PEXAL_TRY(checkConnectivityArray(mesh, ArrayRule::Safe));
    const auto& conn = mesh.connectivity;
    // This bound is what lets cornerUvs read UVs through the indices unchecked. It runs after the
    // connectivity array's own check and is skipped when there are no indices.
    if (conn.count != 0 && !allBelow(workers, conn.data, conn.count, nodes))
        return ErrorCode::InvalidConnectivityIndex;
    PEXAL_TRY(checkDisplacementArray(mesh, ArrayRule::Safe));
    if (mesh.shaderKind == ShaderKind::Nodal) {
        PEXAL_TRY(checkNodalFieldArray(mesh, ArrayRule::Safe));
    } else if (isTextureShader(mesh.shaderKind)) {
        // UVs are checked per node here because the input is indexed by node. The snapshot's UVs
        // are per corner, so a view made by snapshotMeshes does not fit this check.
        PEXAL_TRY(checkNodeUvArray(mesh.textureShader.uvs, nodes, ArrayRule::Safe));
    } else if (isFunctionShader(mesh.shaderKind) && mesh.funcShader.hasUvs) {
        PEXAL_TRY(checkNodeUvArray(mesh.funcShader.uvs, nodes, ArrayRule::Safe));
    }
    return ErrorCode::Ok;
}

// [e][0][j] = u and [e][1][j] = v of node connectivity[e][j].
Result<NdArray> cornerUvs(Arena& arena, const MeshView& mesh, const NdArray& uvs,
                          const WorkerGroup& workers) noexcept {
    const std::uint32_t elements = mesh.elementCount();
    const std::uint32_t npe = nodesPerElement(mesh.elementKind);
    Result<NdArray> a = allocNdArray(arena, {elements, 2, npe});
    if (!a) return a;
    double* dst = a.value.as<double>();
    const double* src = uvs.as<const double>();
    const std::uint32_t* conn = mesh.connectivity.data;
    // Strides count doubles, not bytes, as they are added to double pointers. Reading through them
    // accepts UV input that is not contiguous.
    const std::size_t us = uvs.strides[0], vs = uvs.strides[1];
    (void)parallelForEven(passGroup(workers, elements), elements,
                          [=](std::uint32_t, std::uint32_t first, std::uint32_t end) noexcept {
                              for (std::uint32_t e = first; e < end; ++e) {
                                  // Each element owns 2 * npe doubles, first all u and then all v.
                                  // With 3 nodes per element, element 1 starts at 6, with u at 6
                                  // to 8 and v at 9 to 11.
                                  double* row = dst + std::size_t{e} * 2 * npe;
                                  for (std::uint32_t j = 0; j < npe; ++j) {
                                      const double* uv =
                                          src + std::size_t{conn[std::size_t{e} * npe + j]} * us;
                                      row[j] = uv[0];
                                      row[npe + j] = uv[vs];
                                  }
                              }
                          });
    return a;
}

}  // namespace

Result<MeshView*> snapshotMeshes(const MeshView* meshes, std::uint32_t count, Arena& arena,
                                 const WorkerGroup& workers) noexcept {
    auto* out = arena.allocArray<MeshView>(count);
    if (!out) return ErrorCode::OutOfMemory;
    for (std::uint32_t m = 0; m < count; ++m) {
        const MeshView& in = meshes[m];
        PEXAL_TRY(checkMesh(in, workers));
        // The copy starts with the input's members, and only coordinates, UVs and incidence are
        // replaced below. Arrays reached through the other members are not duplicated by this
        // function.
        MeshView* view = new (&out[m]) MeshView(in);
        const std::uint32_t nodes = in.nodeCount();
        if (nodes >= kMaxNodes) return ErrorCode::OutOfMemory;
        auto* coords = arena.allocArray<double>(std::size_t{nodes} * 3);
        if (!coords) return ErrorCode::OutOfMemory;
        if (nodes > 0) copyDoubles(workers, coords, in.coords.data, std::size_t{nodes} * 3);
        view->coords = MatrixView<const double>{coords, nodes * 3, nodes, 3};
        if (isTextureShader(in.shaderKind)) {
            // Reads from the input mesh, whose UVs are still per node; the view receives the
            // per-corner result.
            Result<NdArray> uv = cornerUvs(arena, in, in.textureShader.uvs, workers);
            if (!uv) return uv.code;
            view->textureShader.uvs = uv.value;
        } else if (isFunctionShader(in.shaderKind) && in.funcShader.hasUvs) {
            Result<NdArray> uv = cornerUvs(arena, in, in.funcShader.uvs, workers);
            if (!uv) return uv.code;
            view->funcShader.uvs = uv.value;
        }
        // Cleared first so that incidence pointers carried over from the input cannot survive.
        // After this they are set only for smoothed normals, from the view's own data.
        view->nodeCornerOffsets = nullptr;
        view->nodeCorners = nullptr;
        if (in.common.normalType == NormalType::Smoothed) {
            Result<NodeIncidence> inc = buildNodeIncidence(arena, *view);
            if (!inc) return inc.code;
            view->nodeCornerOffsets = inc.value.offsets;
            view->nodeCorners = inc.value.corners;
        }
    }
    return out;
}

// Writes one record per mesh, so out needs count slots. Records of meshes that are not nodal, or
// whose scaleOver has bit 0 clear, stay zero with valid at 0.
void precomputeFieldRanges(const MeshView* meshes, std::uint32_t count, FieldRange* out) noexcept {
    for (std::uint32_t i = 0; i < count; ++i) {
        FieldRange& r = out[i];
        r = FieldRange{};
        const MeshView& mesh = meshes[i];
        if (mesh.shaderKind != ShaderKind::Nodal || !(mesh.fieldShader.scaleOver & 1)) continue;
        const ShaderCommon& c = mesh.common;
        switch (c.scaleStrategy) {
            case ScaleStrategy::AsIs:
                r.minimum = 0.0;
                r.range = 1.0;
                break;
            case ScaleStrategy::GivenBounds:
                r.minimum = c.rangeMin;
                // Equal or reversed bounds, such as 2 and 2, give a range of 1.0, so a valid range
                // is never zero.
                r.range = c.rangeMin < c.rangeMax ? c.rangeMax - c.rangeMin : 1.0;
                break;
            default: {
                const NdArray& f = mesh.fieldShader.field;
                bool any = false;
                double lo = 0.0, hi = 0.0;
                // A field without data or with another number of dimensions is not scanned, which
                // leaves minimum 0 and range 1.0.
                if (f.ndim == 3 && f.data) {
                    const double* d = f.as<const double>();
                    for (std::uint32_t a = 0; a < f.shape[0]; ++a)
                        for (std::uint32_t b = 0; b < f.shape[1]; ++b)
                            for (std::uint32_t k = 0; k < f.shape[2]; ++k) {
                                const double v = d[std::size_t{a} * f.strides[0] +
                                                   std::size_t{b} * f.strides[1] +
                                                   std::size_t{k} * f.strides[2]];
                                if (!any) {
                                    lo = hi = v;
                                    any = true;
                                    continue;
                                }
                                // The self-comparison is true only for NaN, so a NaN taken as the
                                // first value is replaced by the next one, while a later NaN fails
                                // both comparisons and is ignored. The values NaN, 4, 2 give lo 2
                                // and hi 4.
                                if (lo != lo || v < lo) lo = v;
                                if (hi != hi || v > hi) hi = v;
                            }
                }
                r.minimum = lo;
                // A constant field of 5 gives minimum 5 and range 1.0. If every value is NaN, the
                // comparison is false too: the range is 1.0 but the minimum stays NaN.
                r.range = lo < hi ? hi - lo : 1.0;
                break;
            }
        }
        r.valid = 1;
    }
}

}  // namespace pexal
