// Node normals of the visible elements (per element or smoothed).
#include <cstring>

#include "core/checked.h"
#include "geometry/element_ops.h"
#include "geometry/pipeline.h"

namespace pexal {

// Counting sort of the corners by node: the corners at node q end up in list[offsets[q]] up to,
// not including, list[offsets[q + 1]], in ascending order. With connectivity 0 1 2, 2 1 3 and four
// nodes, offsets become 0 1 3 5 6 and the list 0, 1 4, 2 3, 5. A node that no element uses gets an
// empty span.
Result<NodeIncidence> buildNodeIncidence(Arena& arena, const MeshView& mesh) noexcept {
    const std::uint32_t nodes = mesh.nodeCount();
    const std::uint32_t corners = mesh.connectivity.count;
    const std::uint32_t* conn = mesh.connectivity.data;
    auto* offsets = arena.allocArray<std::uint32_t>(std::size_t{nodes} + 1);
    auto* cursor = arena.allocArray<std::uint32_t>(nodes);
    auto* list = arena.allocArray<std::uint32_t>(corners);
    if (!offsets || !cursor || !list) return ErrorCode::OutOfMemory;
    std::memset(offsets, 0, (std::size_t{nodes} + 1) * sizeof(std::uint32_t));
    for (std::uint32_t c = 0; c < corners; ++c) {
        const std::uint32_t q = conn[c];
        // Checked before the count, because q + 1 indexes offsets; the last loop reads the same
        // indices again without a check.
        if (q >= nodes) return ErrorCode::InvalidConnectivityIndex;
        ++offsets[q + 1];
    }
    // The counts sit one slot up, so the running sum turns them into start positions in place.
    // offsets[q] is already final when step q copies it into cursor, which then moves while
    // offsets stay.
    for (std::uint32_t q = 0; q < nodes; ++q) {
        offsets[q + 1] += offsets[q];
        cursor[q] = offsets[q];
    }
    for (std::uint32_t c = 0; c < corners; ++c) list[cursor[conn[c]]++] = c;
    return NodeIncidence{offsets, list};
}

// Normals of the visible elements as (visible, 3, N) rows x, y, z; row k belongs to visible slot
// k. It reads the node buffers, so the coordinate and cull steps must have run on the same
// context.
template <ElementKind K>
Result<ElementNormals> computeNormals(GeometryPassContext& ctx, NormalType type) {
    constexpr std::uint32_t N = nodesPerElement(K);
    if (type == NormalType::None) return ElementNormals{};

    Arena& arena = *ctx.arena;
    const MeshView& mesh = *ctx.mesh;
    const WorkerGroup& workers = *ctx.workers;
    const std::uint32_t v = ctx.nodeBuffers.visibleCount;
    const std::uint32_t* visible = ctx.nodeBuffers.visibleElements.data;
    const std::uint32_t* conn = mesh.connectivity.data;
    const double* coords = ctx.nodeBuffers.currentCoords.data;

    ElementNormals out;
    Result<NdArray> values = allocNdArray(arena, {v, 3, N});
    if (!values) return values.code;
    out.values = values.value;
    // Below 2^30 entries, the 4-byte index array takes less than 2^32 bytes.
    if (v >= (std::uint32_t{1} << 30)) return ErrorCode::OutOfMemory;
    auto* index = arena.allocArray<std::uint32_t>(v);
    if (!index) return ErrorCode::OutOfMemory;
    for (std::uint32_t k = 0; k < v; ++k) index[k] = k;
    out.elementIndex = index;
    out.elementIndexCount = v;
    double* dst = out.values.as<double>();

    if (type == NormalType::Smoothed) {
        // The raw normals of every contributing element at each of its nodes,
        // then per node their sum in ascending corner (= element) order: the
        // result does not depend on how the work is split.
        NodeIncidence inc{mesh.nodeCornerOffsets, mesh.nodeCorners};
        if (inc.offsets == nullptr || inc.corners == nullptr) {
            Result<NodeIncidence> built = buildNodeIncidence(arena, mesh);
            if (!built) return built.code;
            inc = built.value;
        }
        const std::uint32_t nodes = ctx.nodeCount;
        const std::uint32_t elements = ctx.elementCount;
        // The products are formed in 64 bits: 500 million triangles need 4.5 billion doubles, a
        // count that would wrap in 32 bits and pass the test.
        if (std::uint64_t{nodes} * 3 >= kMaxNdArrayElements ||
            std::uint64_t{elements} * N * 3 >= kMaxNdArrayElements)
            return ErrorCode::OutOfMemory;
        auto* sums = arena.allocArray<double>(std::size_t{nodes} * 3);
        auto* raw = arena.allocArray<double>(std::size_t{elements} * N * 3);
        if (!sums || !raw) return ErrorCode::OutOfMemory;
        // Triangles contribute only when visible (see the header).
        std::uint8_t* contributes = nullptr;
        if constexpr (isTri3Kind(K)) {
            contributes = arena.allocArray<std::uint8_t>(elements);
            if (!contributes) return ErrorCode::OutOfMemory;
            std::memset(contributes, 0, elements);
            for (std::uint32_t k = 0; k < v; ++k) contributes[visible[k]] = 1;
        }
        // Each element writes only its own 3 x N rows, so the ranges need no locking. The rows of
        // a skipped triangle stay unwritten; the node pass has to skip the same triangles.
        auto elementRange = [&](std::uint32_t, std::uint32_t first, std::uint32_t end) {
            for (std::uint32_t e = first; e < end; ++e) {
                if constexpr (isTri3Kind(K)) {
                    if (!contributes[e]) continue;
                }
                elementRawNormals<K>(coords, conn, e,
                                     reinterpret_cast<double(*)[N]>(raw + std::size_t{e} * 3 * N));
            }
        };
        PEXAL_TRY(parallelForEven(workers, elements, elementRange));
        // Runs after the element pass has ended, as a node sums rows of several elements. A node
        // without contributing corners gets a zero sum.
        auto nodeRange = [&](std::uint32_t, std::uint32_t first, std::uint32_t end) {
            for (std::uint32_t q = first; q < end; ++q) {
                double s[3] = {0.0, 0.0, 0.0};
                for (std::uint32_t i = inc.offsets[q]; i < inc.offsets[q + 1]; ++i) {
                    // A corner number is e * N + j. For N = 3, corner 7 is element 2, local corner
                    // 1: n points at raw[19], and the y and z parts follow at raw[22] and raw[25].
                    const std::uint32_t c = inc.corners[i];
                    const std::uint32_t e = c / N;
                    if constexpr (isTri3Kind(K)) {
                        if (!contributes[e]) continue;
                    }
                    const double* n = raw + std::size_t{e} * 3 * N + (c - e * N);
                    s[0] = s[0] + n[0];
                    s[1] = s[1] + n[N];
                    s[2] = s[2] + n[2 * N];
                }
                double* o = sums + std::size_t{q} * 3;
                o[0] = s[0];
                o[1] = s[1];
                o[2] = s[2];
            }
        };
        PEXAL_TRY(parallelForEven(workers, nodes, nodeRange));
        auto scatterRange = [&](std::uint32_t, std::uint32_t first, std::uint32_t end) {
            for (std::uint32_t k = first; k < end; ++k) {
                // A node shared by several elements is normalised once per corner here; sums is
                // only read in this pass.
                const std::uint32_t* row = conn + std::size_t{visible[k]} * N;
                double* o = dst + std::size_t{k} * 3 * N;
                for (std::uint32_t j = 0; j < N; ++j) {
                    double n[3];
                    normaliseSmall(sums + std::size_t{row[j]} * 3, n);
                    o[j] = n[0];
                    o[N + j] = n[1];
                    o[2 * N + j] = n[2];
                }
            }
        };
        PEXAL_TRY(parallelForEven(workers, v, scatterRange));
    } else {
        // Each element stands alone, so no incidence or shared sums are needed and only visible
        // elements are computed.
        auto elementRange = [&](std::uint32_t, std::uint32_t first, std::uint32_t end) {
            for (std::uint32_t k = first; k < end; ++k) {
                double r[3][N];
                elementRawNormals<K>(coords, conn, visible[k], r);
                double* o = dst + std::size_t{k} * 3 * N;
                for (std::uint32_t j = 0; j < N; ++j) {
                    const double v[3] = {r[0][j], r[1][j], r[2][j]};
                    double n[3];
                    normaliseSmall(v, n);
                    o[j] = n[0];
                    o[N + j] = n[1];
                    o[2 * N + j] = n[2];
                }
            }
        };
        PEXAL_TRY(parallelForEven(workers, v, elementRange));
    }
    out.present = 1;
    return out;
}

// The template body lives in this source file, so each element kind must be instantiated here for
// callers elsewhere to link.
#define PEXAL_NORMALS_INSTANTIATE(name, ...)                                                \
    template Result<ElementNormals> computeNormals<ElementKind::name>(GeometryPassContext&, \
                                                                      NormalType);
PEXAL_ELEMENT_KINDS(PEXAL_NORMALS_INSTANTIATE)
#undef PEXAL_NORMALS_INSTANTIATE

}  // namespace pexal
