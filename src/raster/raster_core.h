// The shared pieces of the tile rasteriser template (internal to the raster
// folder): the statistics and buffer policies, the per-tile context, the
// octet stages every element routine runs after its own coverage (depth
// test, row spans, stores), the interpolation weights the kinds hand to the
// shading, and the shader policies (nodal field, texture, function).
//
// An element routine is rasterElement<S, B, K, H> (raster_frame.h): the
// shader policy of H prepares its per-element inputs, the pipeline of kind K
// covers the entry's sub-pixel box and, for every octet with a lane that
// passed the depth test, calls the shader's shade() with the kind's weights.
// Buffer-family differences live in BufferPolicy<B> only; statistics hooks in
// StatsPolicy<S> only (empty at StatsLevel::None).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "camera/work_record.h"
#include "core/enums.h"
#include "core/error.h"
#include "core/inline.h"
#include "core/model.h"
#include "core/ndarray.h"
#include "raster/func_shader.h"
#include "raster/newton.h"
#include "raster/octet.h"
#include "raster/raster_buffers.h"
#include "raster/raster_params.h"
#include "raster/scene.h"
#include "raster/tile_resolve.h"
#include "texture/shade_kernel.h"
#include "texture/shade_octet.h"
#include "texture/texture_view.h"

namespace pexal::rasterize {

// A sample passes the depth test when stored <= new + this (larger is
// nearer), so the later entry wins ties.
inline constexpr double kDepthTieTolerance = 1e-12;
constexpr bool isRgbTexture(ShaderKind h) noexcept {
    return h == ShaderKind::TexRgbU8 || h == ShaderKind::TexRgbU16 || h == ShaderKind::TexRgbF64;
}

// Barycentric inside tolerance of the 3-node triangle kinds.
inline constexpr double kTriInside = -1e-9;
// Edge tolerance of the Newton kinds' hull tests (unnormalised, squared pixels).
inline constexpr double kHullInside = -1e-6;

// ---------------------------------------------------------------------------
// Statistics policy. Only the level without statistics exists yet; its hooks
// are empty and vanish after inlining. The levels with statistics add
// specialisations with the same hook names (see the hook list below); the
// element routines and the frame already call every hook at its place.
//
//   frame:   onTileBegin (F1), onClearDone (F2), onGridBegin / onGridEnd (F3),
//            onLoopEnd (F4), onResolveBegin / onResolveEnd (F5), finishTile (F6)
//   element: onElementBegin (E0), onOctetVisited (E1, Tri3/Tri3Opt before any
//            test), onTriLanes (E2, Tri3/Tri3Opt after coverage, before the
//            depth test), onTessOctet (E3, Newton seed pass with a hull),
//            onBatchSolved (E4), onBatchLanes (E5), row spans (E7, buffer
//            policy), onOctetWritten (E8), onNormalsOctet (E9, nodal and
//            function shading), kWriteNormals (E10, texture kernel choice),
//            onElementEnd (E11)
template <StatsLevel S>
struct StatsPolicy;

template <>
struct StatsPolicy<StatsLevel::None> {
    struct TileState {
        void bind(RasterStatsSink*) noexcept {}
    };
    static constexpr bool kWriteNormals = false;

    static void onTileBegin(TileState&) noexcept {}
    static void onClearDone(TileState&) noexcept {}
    static void onGridBegin(TileState&) noexcept {}
    static void onGridEnd(TileState&) noexcept {}
    static void onLoopEnd(TileState&) noexcept {}
    static void onResolveBegin(TileState&) noexcept {}
    static void onResolveEnd(TileState&) noexcept {}
    static void finishTile(TileState&, const TileRecord&) noexcept {}

    static void onElementBegin(TileState&) noexcept {}
    static void onOctetVisited(TileState&) noexcept {}
    template <class Weights>
    static void onTriLanes(TileState&, std::uint8_t /*inBox*/, std::uint8_t /*inside*/,
                           const Weights&, std::uint32_t /*row*/, std::uint32_t /*col0*/) noexcept {
    }
    static void onTessOctet(TileState&, std::uint8_t /*inBox*/, std::uint8_t /*hull*/) noexcept {}
    static void onBatchSolved(TileState&, const NewtonBatch&, const NewtonOctetResult&,
                              std::uint8_t /*solved*/) noexcept {}
    template <class KindTag>
    static void onBatchLanes(TileState&, KindTag, const NewtonBatch&,
                             const NewtonOctetResult&) noexcept {}
    static void onOctetWritten(TileState&, std::uint8_t /*pass*/) noexcept {}
    template <class Weights>
    static void onNormalsOctet(TileState&, const Weights&, std::uint8_t /*pass*/,
                               const double* /*nodeNormals*/, std::uint32_t /*row*/,
                               std::uint32_t /*col0*/) noexcept {}
    static void onElementEnd(TileState&) noexcept {}
};

// ---------------------------------------------------------------------------
// The position of one octet: its tile row and first column, the tile-local
// index of lane 0, and the output index of lane 0 in the plane the stores
// address (k0 in the tile-local family, the stripe buffer index g in the
// global family).
struct OctetAt {
    std::uint32_t row;
    std::uint32_t col0;
    std::uint32_t k0;
    std::uint32_t out;
};

// ---------------------------------------------------------------------------
// Buffer policies: every difference between the tile-local family and the
// global sub-pixel buffer family is stated here and nowhere else.
template <BufferMode B>
struct BufferPolicy;

// Tile-local: draw into the TileBuffer's own planes, resolve the core into
// the frame buffer afterwards.
struct TileLocalBuffer {
    // Texture kernels blend all eight lanes (the planes have spare elements).
    static constexpr bool kPerLaneStore = false;
    // Tri3Opt function shading, element-local coordinates, flat depth: the
    // barycentric weights of nodes 1 and 2 are used as they are.
    static constexpr bool kTri3OptFlatElemLocalShortcut = true;
    // A tile without entries still goes through the (empty) resolve.
    static constexpr bool kResolveEmptyTile = true;

    struct TileState {
        double* planes = nullptr;
        std::uint32_t planeStride = 0;
        std::uint32_t planeCount = 0;
    };

    // The output index of an octet's lane 0.
    static std::uint32_t outIndex(const TileState&, std::uint32_t /*row*/, std::uint32_t /*col0*/,
                                  std::uint32_t k0) noexcept {
        return k0;
    }
    // Plane c of the passing lanes: an eight-wide blend that may run past the
    // row's end (into the next row or the plane's spare elements) and gives
    // every other lane its own value back.
    static void store(const TileState& s, std::uint32_t c, std::uint32_t out, std::uint8_t pass,
                      const Oct8& v) noexcept {
        blendStore(s.planes + static_cast<std::size_t>(c) * s.planeStride + out, pass, v);
    }
    // Planes a nodal field writes: those of the TileBuffer, at most 8.
    static std::uint32_t nodalPlanes(const TileState& s) noexcept {
        return std::min<std::uint32_t>(s.planeCount, 8);
    }
    static std::uint32_t planeCount(const TileState& s) noexcept { return s.planeCount; }

    // What the frame receives besides the common arguments.
    struct Args {
        const NdArray* frameBuffer;
        std::uint8_t channels;  // C, the job's planes
    };

    // The frame buffer holds the tile's core and the C planes the resolve
    // writes; the TileBuffer has those planes. False when it cannot.
    static bool begin(TileState& out, const TileRecord& tile, const TileBuffer& tb,
                      std::uint32_t /*S*/, const Args& a) noexcept {
        const NdArray& fb = *a.frameBuffer;
        if (a.channels != 0 && fb.data == nullptr) return false;
        if (fb.ndim != 3 || fb.shape[0] < a.channels || tile.coreX1 > fb.shape[2] ||
            tile.coreY1 > fb.shape[1] || tile.coreX0 > tile.coreX1 || tile.coreY0 > tile.coreY1)
            return false;
        if (tile.coreX0 < tile.renderedX0 || tile.coreX1 > tile.renderedX1 ||
            tile.coreY0 < tile.renderedY0 || tile.coreY1 > tile.renderedY1)
            return false;
        const PlaneBlock& v = tb.values;
        const PlaneBlock& r = tb.resolveScratch;
        if (v.channels < a.channels || v.planeSize != tb.sampleCount || r.channels < v.channels ||
            r.planeSize != tb.sampleCount)
            return false;
        if (v.channels != 0 && (v.data == nullptr || r.data == nullptr)) return false;
        out.planes = v.data;
        out.planeStride = v.planeSize;
        out.planeCount = v.channels;
        return true;
    }

    // Depth to minus infinity, every value and resolve-scratch element to the
    // background, row spans to (W, 0). The scratch planes are read by the
    // point-spread resolve only, so without a kernel they are left alone.
    static void clear(TileBuffer& tb, double background, std::uint32_t W,
                      const CameraWorkRecord& cam) noexcept {
        const double ninf = -std::numeric_limits<double>::infinity();
        for (std::uint32_t i = 0; i < tb.sampleCount; ++i) tb.depth[i] = ninf;
        const std::size_t n = static_cast<std::size_t>(tb.values.channels) * tb.sampleCount;
        for (std::size_t i = 0; i < n; ++i) tb.values.data[i] = background;
        if ((static_cast<unsigned>(cam.psfKernel.mode) & 3u) != 0) {
            for (std::size_t i = 0; i < n; ++i) tb.resolveScratch.data[i] = background;
        }
        for (std::uint32_t r = 0; r < W; ++r) {
            tb.rowMin[r] = W;
            tb.rowMax[r] = 0;
        }
    }

    // The tile resolve of the core into the frame buffer: point-spread
    // kernel, box mean (S >= 2) or copy (S = 1).
    static void epilogue(const TileRecord& tile, const TileBuffer& tb, const CameraWorkRecord& cam,
                         double background, const Args& a) noexcept {
        const std::uint32_t S = cam.subSample;
        TileExtent ex;
        ex.coreWidth = static_cast<std::uint32_t>(tile.coreX1 - tile.coreX0);
        ex.coreHeight = static_cast<std::uint32_t>(tile.coreY1 - tile.coreY0);
        ex.renderedWidth = static_cast<std::uint32_t>(tile.renderedX1 - tile.renderedX0);
        ex.renderedHeight = static_cast<std::uint32_t>(tile.renderedY1 - tile.renderedY0);
        ex.renderedWidthSubpx = ex.renderedWidth * S;
        ex.renderedHeightSubpx = ex.renderedHeight * S;
        ex.coreOffsetX = static_cast<std::uint32_t>(tile.coreX0 - tile.renderedX0) * S;
        ex.coreOffsetY = static_cast<std::uint32_t>(tile.coreY0 - tile.renderedY0) * S;
        TileBuffer view = tb;  // the resolve works on the job's C planes
        view.values.channels = a.channels;
        view.resolveScratch.channels = a.channels;
        resolveTileBuffer(view, S, tile.coreY0, tile.coreX0, background, cam.psfKernel, ex,
                          *a.frameBuffer);
    }
};

// Global: store straight into the stripe's sub-pixel buffer, which all
// workers share; each tile writes only inside its own rendered box.
struct GlobalBuffer {
    // Texture kernels store lane by lane.
    static constexpr bool kPerLaneStore = true;
    // Tri3Opt element-local coordinates are always the perspective-correct
    // weights (q1 / d, q2 / d), also at flat depth.
    static constexpr bool kTri3OptFlatElemLocalShortcut = false;
    // A tile without entries returns at once (no resolve here).
    static constexpr bool kResolveEmptyTile = false;

    struct TileState {
        double* planes = nullptr;
        std::uint32_t planeStride = 0;  // the stripe buffer's plane size
        std::uint32_t planeCount = 0;
        std::uint32_t rowStride = 0;
        std::uint32_t dx = 0;  // tile origin - buffer origin, columns (wrapping u32)
        std::uint32_t dy = 0;  // tile origin - buffer origin, rows
    };

    // g = (row + dy) * rowStride + (col0 + dx), unsigned 32-bit arithmetic
    // (k0 div W = row and k0 mod W = col0 for a lane-0 column inside the tile).
    static std::uint32_t outIndex(const TileState& s, std::uint32_t row, std::uint32_t col0,
                                  std::uint32_t /*k0*/) noexcept {
        return (row + s.dy) * s.rowStride + (col0 + s.dx);
    }
    // One scalar store per passing lane; no other element is read or written,
    // as the neighbouring elements may belong to another worker's tile.
    static void store(const TileState& s, std::uint32_t c, std::uint32_t out, std::uint8_t pass,
                      const Oct8& v) noexcept {
        double* p = s.planes + static_cast<std::size_t>(c) * s.planeStride + out;
        forEachLane(pass, [&](int l) { p[l] = v[l]; });
    }
    // Planes a nodal field writes: the stripe buffer's channels, at most 8.
    static std::uint32_t nodalPlanes(const TileState& s) noexcept {
        return std::min<std::uint32_t>(s.planeCount, 8);
    }
    static std::uint32_t planeCount(const TileState& s) noexcept { return s.planeCount; }

    struct Args {};

    // The TileBuffer's value block describes the stripe buffer and the tile's
    // rendered box, placed by the tile origin, lies inside it: every store of
    // the tile lands in the buffer, in the tile's own region. False when not.
    static bool begin(TileState& out, const TileRecord& tile, const TileBuffer& tb, std::uint32_t S,
                      const Args&) noexcept {
        const PlaneBlock& v = tb.values;
        if (v.channels != 0 && v.data == nullptr) return false;
        if (static_cast<std::uint64_t>(v.channels) * v.planeSize > v.count) return false;
        if (tb.globalRowStride == 0) return false;
        const std::int64_t dx = static_cast<std::int64_t>(tb.tileOriginX) - tb.bufferOriginX;
        const std::int64_t dy = static_cast<std::int64_t>(tb.tileOriginY) - tb.bufferOriginY;
        const std::int64_t w = static_cast<std::int64_t>(tile.renderedX1 - tile.renderedX0) * S;
        const std::int64_t h = static_cast<std::int64_t>(tile.renderedY1 - tile.renderedY0) * S;
        const std::int64_t rows = v.planeSize / tb.globalRowStride;
        if (dx < 0 || dy < 0 || dx + w > tb.globalRowStride || dy + h > rows) return false;
        out.planes = v.data;
        out.planeStride = v.planeSize;
        out.planeCount = v.channels;
        out.rowStride = tb.globalRowStride;
        out.dx = static_cast<std::uint32_t>(dx);
        out.dy = static_cast<std::uint32_t>(dy);
        return true;
    }

    // Depth to minus infinity and row spans to (W, 0); the values belong to
    // the stripe, filled with the background before its dispatch.
    static void clear(TileBuffer& tb, double /*background*/, std::uint32_t W,
                      const CameraWorkRecord& /*cam*/) noexcept {
        const double ninf = -std::numeric_limits<double>::infinity();
        for (std::uint32_t i = 0; i < tb.sampleCount; ++i) tb.depth[i] = ninf;
        for (std::uint32_t r = 0; r < W; ++r) {
            tb.rowMin[r] = W;
            tb.rowMax[r] = 0;
        }
    }

    // No tile resolve: the stripe is resolved as a whole after its dispatch.
    static void epilogue(const TileRecord&, const TileBuffer&, const CameraWorkRecord&, double,
                         const Args&) noexcept {}
};

template <>
struct BufferPolicy<BufferMode::TileLocal> : TileLocalBuffer {};
template <>
struct BufferPolicy<BufferMode::GlobalSubpxFull> : GlobalBuffer {};

// ---------------------------------------------------------------------------
// The per-tile context the element routines receive.
template <StatsLevel L, BufferMode B>
struct TileCtx {
    using Buf = BufferPolicy<B>;
    using Stats = StatsPolicy<L>;
    static constexpr BufferMode kBuffer = B;

    TileBuffer* tb = nullptr;
    const CameraWorkRecord* camera = nullptr;
    std::uint32_t W = 0;
    std::uint32_t S = 1;
    std::int32_t renderedX0 = 0;
    std::int32_t renderedY0 = 0;
    std::uint32_t frameIndex = 0;
    double hw = 0;  // image width / 2
    double hh = 0;  // image height / 2
    bool seedFromHull = false;
    bool seedReuse = false;
    typename Buf::TileState out;
    typename Stats::TileState stats;
};

// The entry's box in tile sub-pixels: columns [c0, c1), rows [r0, r1). The
// frame has checked that it lies inside the W x W grid.
struct SubpxBox {
    std::uint32_t c0, c1, r0, r1;
};

template <class Ctx>
inline SubpxBox entryBox(const Ctx& ctx, const ElemTileEntry& e) noexcept {
    const std::uint32_t S = ctx.S;
    return SubpxBox{S * static_cast<std::uint32_t>(e.x0 - ctx.renderedX0),
                    S * static_cast<std::uint32_t>(e.x1 - ctx.renderedX0),
                    S * static_cast<std::uint32_t>(e.y0 - ctx.renderedY0),
                    S * static_cast<std::uint32_t>(e.y1 - ctx.renderedY0)};
}

// Lanes of the octet starting at col0 that lie before the box end c1.
[[gnu::always_inline]] inline std::uint8_t columnMask(std::uint32_t col0,
                                                      std::uint32_t c1) noexcept {
    return firstLanes(c1 - col0);
}

// The depth test of an octet: lanes of `cover` whose stored depth is at most
// d + 1e-12 pass (a NaN d never does) and take d; the others keep theirs.
[[gnu::always_inline]] inline std::uint8_t testDepthOctet(double* depth, std::uint8_t cover,
                                                          const Oct8& d) noexcept {
    const Oct8 stored = Oct8::load(depth);
    const std::uint8_t pass =
        static_cast<std::uint8_t>(cover & bits(stored <= d + kDepthTieTolerance));
    if (pass != 0) select(pass, d, stored).store(depth);
    return pass;
}

// Widens the row's touched-column range by the passing lanes (the smallest
// and the largest passing column, which is what visiting them in lane order
// gives).
[[gnu::always_inline]] inline void trackRowSpan(std::uint32_t* rowMin, std::uint32_t* rowMax,
                                                std::uint32_t row, std::uint32_t col0,
                                                std::uint8_t pass) noexcept {
    const std::uint32_t lo = col0 + static_cast<std::uint32_t>(std::countr_zero(pass));
    const std::uint32_t hi = col0 + static_cast<std::uint32_t>(std::bit_width(pass)) - 1;
    if (lo < rowMin[row]) rowMin[row] = lo;
    if (hi > rowMax[row]) rowMax[row] = hi;
}

// ---------------------------------------------------------------------------
// Interpolation weights handed from the kinds to the shading.

// 3-node triangles (Tri3 and Tri3Opt): screen-space barycentric weights,
// per-node reciprocal depths and the interpolated reciprocal depth d.
struct TriWeights {
    Oct8 lambda[3];
    double r[3];
    V4d rv[3];  // r in every lane of a half
    Oct8 d;
    // Tri3Opt at flat depth in the tile-local family: element-local
    // coordinates are lambda1, lambda2 as they are.
    bool flatShortcut = false;
    // Formed by prepare(): q_i = lambda_i r_i and 1 / d.
    Oct8 q[3];
    Oct8 invD;

    [[gnu::always_inline]] void prepare() noexcept {
        q[0] = lambda[0] * r[0];
        q[1] = lambda[1] * r[1];
        q[2] = lambda[2] * r[2];
        invD = 1.0 / d;
    }
    // Perspective-correct interpolation of node values v[0..2]:
    // (((0 + q0 v0) + q1 v1) + q2 v2) (1 / d).
    Oct8 nodal(const double* v) const noexcept {
        return (((Oct8(0.0) + q[0] * v[0]) + q[1] * v[1]) + q[2] * v[2]) * invD;
    }
    // The function shader's coordinate pair: element-local (the
    // perspective-correct weights of nodes 1 and 2), or the perspective-correct
    // interpolation of the rows c[0..2] and c[3..5].
    void funcPair(const double* c, bool elementLocal, Oct8& A, Oct8& B) const noexcept {
        if (elementLocal) {
            if (flatShortcut) {
                A = lambda[1];
                B = lambda[2];
            } else {
                A = q[1] / d;
                B = q[2] / d;
            }
            return;
        }
        Oct8 sa = (c[0] * lambda[0]) * r[0];
        sa = (c[1] * lambda[1]) * r[1] + sa;
        sa = (c[2] * lambda[2]) * r[2] + sa;
        Oct8 sb = (c[3] * lambda[0]) * r[0];
        sb = (c[4] * lambda[1]) * r[1] + sb;
        sb = (c[5] * lambda[2]) * r[2] + sb;
        A = sa * invD;
        B = sb * invD;
    }
    // Normal z with the screen-space weights.
    Oct8 normalZ(const double* nz) const noexcept {
        Oct8 s = lambda[0] * nz[0];
        s = lambda[1] * nz[1] + s;
        s = lambda[2] * nz[2] + s;
        return s;
    }
};

// Kinds with shape functions (Tri6, Quad4, Quad8, Quad9): N_i at the lanes'
// solved parametric coordinates.
template <int N>
struct ShapeWeights {
    Oct8 n[N];
    Oct8 xi, eta;

    void prepare() noexcept {}
    Oct8 nodal(const double* v) const noexcept {
        Oct8 s(0.0);
        for (int i = 0; i < N; ++i) s = s + n[i] * v[i];
        return s;
    }
    void funcPair(const double* c, bool elementLocal, Oct8& A, Oct8& B) const noexcept {
        if (elementLocal) {
            A = xi;
            B = eta;
            return;
        }
        Oct8 sa = c[0] * n[0];
        Oct8 sb = c[N] * n[0];
        for (int i = 1; i < N; ++i) {
            sa = c[i] * n[i] + sa;
            sb = c[N + i] * n[i] + sb;
        }
        A = sa;
        B = sb;
    }
    Oct8 normalZ(const double* nz) const noexcept {
        Oct8 s = n[0] * nz[0];
        for (int i = 1; i < N; ++i) s = n[i] * nz[i] + s;
        return s;
    }
    void toShapeWeightsOctet(ShapeWeightsOctet& out) const noexcept {
        for (int i = 0; i < N; ++i) n[i].store(out.w[i]);
    }
};

// ---------------------------------------------------------------------------
// Reading per-element blocks of the prepared arrays: (V, rows, n) views with
// the node index fastest. A block is usable when the view has three
// dimensions, holds the element, at least `rows` rows and exactly n nodes.
inline bool blockUsable(const NdArray& a, std::uint32_t element, std::uint32_t rows,
                        std::uint32_t n) noexcept {
    return a.data != nullptr && a.ndim == 3 && element < a.shape[0] && a.shape[1] >= rows &&
           a.shape[2] == n;
}

// Value (element, row, node) of such a view.
inline double blockAt(const NdArray& a, std::uint32_t element, std::uint32_t row,
                      std::uint32_t node) noexcept {
    return a.as<const double>()[static_cast<std::size_t>(element) * a.strides[0] +
                                static_cast<std::size_t>(row) * a.strides[1] +
                                static_cast<std::size_t>(node) * a.strides[2]];
}

// The element's row of a normals record, as 3 x n values (x, y, z rows).
// False when the record has no usable row for the element.
template <int N>
inline bool readNormals(const ElementNormals& nr, std::uint32_t element,
                        double (&out)[3][N]) noexcept {
    if (nr.elementIndex == nullptr || element >= nr.elementIndexCount) return false;
    const std::uint32_t row = nr.elementIndex[element];
    if (!blockUsable(nr.values, row, 3, N)) return false;
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < N; ++i) out[c][i] = blockAt(nr.values, row, c, i);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Shader policies. prepare() runs once per element before the kind's
// coverage and reads everything the octets need; shade() runs per octet with
// a passing lane, after the depth test and the row spans.

// The per-element scratch of the nodal shader.
template <int N>
struct ShadeContext {
    double values[8][N];   // channel c of node i
    double normals[3][N];  // node normals (x, y, z rows), zero without normals
    std::uint8_t channels;
};

// Nodal field: every plane of the buffer up to the eighth.
template <int N>
struct NodalShader {
    ShadeContext<N> sc;
    double scale = 1;
    double offset = 0;
    std::uint32_t planes = 0;
    bool hasNormals = false;

    static constexpr std::uint32_t kPlanesNeeded = 0;
    // Triangle lanes that did not pass are shaded from node 0's values.
    static constexpr bool kPlainInactiveLanes = true;

    template <class Ctx>
    ErrorCode prepare(const Ctx& ctx, const PreparedMesh& mesh, std::uint32_t element) noexcept {
        std::memset(&sc, 0, sizeof(sc));
        const FieldShader& f = mesh.field;
        scale = f.valueScale;
        offset = f.valueOffset;
        planes = Ctx::Buf::nodalPlanes(ctx.out);
        const NdArray& a = f.elementField;
        // (V, C, n) or (frames, V, C, n); a field with fewer frames shows its
        // last one, a field without frames or channels reads as zero.
        std::size_t base = 0;
        std::uint32_t channels = 0, cStride = 0, nStride = 0, nodes = 0;
        if (a.ndim == 3) {
            if (element >= a.shape[0]) return ErrorCode::Unexpected;
            base = static_cast<std::size_t>(element) * a.strides[0];
            channels = a.shape[1];
            nodes = a.shape[2];
            cStride = a.strides[1];
            nStride = a.strides[2];
        } else if (a.ndim == 4) {
            if (a.shape[0] != 0) {
                if (element >= a.shape[1]) return ErrorCode::Unexpected;
                const std::uint32_t frame = std::min(ctx.frameIndex, a.shape[0] - 1);
                base = static_cast<std::size_t>(frame) * a.strides[0] +
                       static_cast<std::size_t>(element) * a.strides[1];
                channels = a.shape[2];
            }
            nodes = a.shape[3];
            cStride = a.strides[2];
            nStride = a.strides[3];
        } else {
            return ErrorCode::Unexpected;
        }
        if (channels != 0 && (a.data == nullptr || nodes != static_cast<std::uint32_t>(N)))
            return ErrorCode::Unexpected;
        channels = std::min<std::uint32_t>(channels, 8);
        const double* src = a.as<const double>();
        for (std::uint32_t c = 0; c < channels; ++c) {
            for (int i = 0; i < N; ++i) {
                sc.values[c][i] = src[base + static_cast<std::size_t>(c) * cStride +
                                      static_cast<std::size_t>(i) * nStride];
            }
        }
        if (f.normals.present) hasNormals = readNormals<N>(f.normals, element, sc.normals);
        sc.channels = static_cast<std::uint8_t>(channels);
        return ErrorCode::Ok;
    }

    template <class Ctx, class Weights>
    void shade(Ctx& ctx, const Weights& wt, std::uint8_t pass, const OctetAt& at) noexcept {
        Ctx::Stats::onNormalsOctet(ctx.stats, wt, pass, hasNormals ? &sc.normals[0][0] : nullptr,
                                   at.row, at.col0);
        for (std::uint32_t c = 0; c < planes; ++c) {
            const Oct8 v = wt.nodal(sc.values[c]) * scale + offset;
            Ctx::Buf::store(ctx.out, c, at.out, pass, v);
        }
    }
};

// Function shader, one channel (plane 0) or three (planes 0 to 2).
template <int N, bool Rgb>
struct FuncShaderPolicy {
    double c[2 * N];  // the two interpolated coordinate rows (none element-local)
    double nz[N];     // normal z of the nodes
    double normals[3][N];
    const FuncShaderParams* p = nullptr;
    double outScale = 1;
    double outOffset = 0;
    std::uint8_t builtin = 0;
    bool elementLocal = false;
    bool hasNormals = false;

    static constexpr std::uint32_t kPlanesNeeded = Rgb ? 3 : 1;
    static constexpr bool kPlainInactiveLanes = true;

    template <class Ctx>
    ErrorCode prepare(const Ctx&, const PreparedMesh& mesh, std::uint32_t element) noexcept {
        const FuncShader& f = mesh.func;
        p = &f.params;
        outScale = f.outputScale;
        outOffset = f.outputOffset;
        builtin = static_cast<std::uint8_t>(static_cast<std::uint8_t>(f.builtin) & 15);
        const std::uint8_t mode = static_cast<std::uint8_t>(f.coordMode) & 3;
        elementLocal = mode == 1;
        if (!elementLocal) {
            const OptionalNdArray& rec =
                mode == 0 ? f.uvCoords : (mode == 2 ? f.worldCoords : f.deformedWorldCoords);
            if (!rec.present || !blockUsable(rec.values, element, 2, N))
                return ErrorCode::Unexpected;
            for (int i = 0; i < N; ++i) {
                c[i] = blockAt(rec.values, element, 0, i);
                c[N + i] = blockAt(rec.values, element, 1, i);
            }
        }
        hasNormals = false;
        if (f.normals.present && readNormals<N>(f.normals, element, normals)) {
            hasNormals = true;
            for (int i = 0; i < N; ++i) nz[i] = normals[2][i];
        }
        return ErrorCode::Ok;
    }

    template <class Ctx, class Weights>
    void shade(Ctx& ctx, const Weights& wt, std::uint8_t pass, const OctetAt& at) noexcept {
        Ctx::Stats::onNormalsOctet(ctx.stats, wt, pass, hasNormals ? &normals[0][0] : nullptr,
                                   at.row, at.col0);
        Oct8 A, B;
        wt.funcPair(c, elementLocal, A, B);
        const Oct8 w = hasNormals ? wt.normalZ(nz) : Oct8(1.0);
        alignas(32) double a[8], b[8], wz[8];
        (A * p->scale0 + p->offset0).store(a);
        (B * p->scale1 + p->offset1).store(b);
        w.store(wz);
        if constexpr (Rgb) {
            alignas(32) double f[3][8];
            evalFuncBuiltinRgbOctet(builtin, *p, a, b, wz, f);
            for (std::uint32_t ch = 0; ch < 3; ++ch) {
                const Oct8 v = ((Oct8::load(f[ch]) * p->gain) + p->bias) * outScale + outOffset;
                Ctx::Buf::store(ctx.out, ch, at.out, pass, v);
            }
        } else {
            alignas(32) double f[8];
            evalFuncBuiltinGrayOctet(builtin, *p, a, b, wz, f);
            const Oct8 v = ((Oct8::load(f) * p->gain) + p->bias) * outScale + outOffset;
            Ctx::Buf::store(ctx.out, 0, at.out, pass, v);
        }
    }
};

// "InvalidTexShape" unless the view can be sampled with the channels of H.
inline ErrorCode checkTextureFor(const TextureView& view, ShaderKind h) noexcept {
    return checkTextureView(view, isRgbTexture(h) ? 3 : 1);
}

// Texture shaders: the nodes' (u, v) of the element; per octet the texture
// kernel's steps run inline on the kind's weights (interpolation, filter,
// mapping, store of the passing lanes).
template <ElementKind K, ShaderKind H>
struct TextureShaderPolicy {
    static constexpr int N = static_cast<int>(nodesPerElement(K));
    static constexpr bool kTri = K == ElementKind::Tri3 || K == ElementKind::Tri3Opt;
    static constexpr std::uint32_t kPlanesNeeded = isRgbTexture(H) ? 3 : 1;
    // Lanes that did not pass may hold anything: every texel read is
    // clamped into the texture, and only passing lanes are stored.
    static constexpr bool kPlainInactiveLanes = false;
    using Texel = typename TextureKindTraits<H>::Texel;
    static constexpr int kChannels = TextureKindTraits<H>::kChannels;

    texshade::NodalUv<N> uv;
    texshade::OctetTexture<Texel> tex;
    double* planes = nullptr;
    std::uint32_t planeStride = 0;

    template <class Ctx>
    ErrorCode prepare(const Ctx& ctx, const PreparedMesh& mesh, std::uint32_t element) noexcept {
        const PreparedTextureShader& t = mesh.texture;
        if (!blockUsable(t.uvs, element, 2, N)) return ErrorCode::Unexpected;
        const ErrorCode view = checkTextureFor(t.sampling.texture, H);
        if (view != ErrorCode::Ok) return view;
        double nodal[2 * N];  // the nodes' u, then their v
        for (int i = 0; i < N; ++i) {
            nodal[i] = blockAt(t.uvs, element, 0, i);
            nodal[N + i] = blockAt(t.uvs, element, 1, i);
        }
        uv = texshade::NodalUv<N>(nodal);
        tex = texshade::OctetTexture<Texel>(t.sampling);
        planes = ctx.out.planes;
        planeStride = ctx.out.planeStride;
        return ErrorCode::Ok;
    }

    template <class Ctx, class Weights>
    [[gnu::always_inline]] void shade(Ctx&, const Weights& wt, std::uint8_t pass,
                                      const OctetAt& at) noexcept {
        auto interp = [&](int h, V4d& u, V4d& v) noexcept PEXAL_LAMBDA_INLINE {
            if constexpr (kTri) {
                const V4d lambda[3] = {h ? wt.lambda[0].hi : wt.lambda[0].lo,
                                       h ? wt.lambda[1].hi : wt.lambda[1].lo,
                                       h ? wt.lambda[2].hi : wt.lambda[2].lo};
                const V4d recipDepth[3] = {wt.rv[0], wt.rv[1], wt.rv[2]};
                texshade::interpolateUvPerspective(lambda, recipDepth, h ? wt.invD.hi : wt.invD.lo,
                                                   uv, u, v);
            } else {
                V4d w[N];
                for (int i = 0; i < N; ++i) w[i] = h ? wt.n[i].hi : wt.n[i].lo;
                texshade::interpolateUv<N>(w, uv, u, v);
            }
        };
        texshade::shadeOctet<Texel, kChannels, Ctx::Buf::kPerLaneStore>(tex, pass, planes + at.out,
                                                                        planeStride, interp);
    }
};

template <ShaderKind H, ElementKind K>
struct ShaderFor {
    using type = TextureShaderPolicy<K, H>;
};
template <ElementKind K>
struct ShaderFor<ShaderKind::Nodal, K> {
    using type = NodalShader<static_cast<int>(nodesPerElement(K))>;
};
template <ElementKind K>
struct ShaderFor<ShaderKind::FuncGray, K> {
    using type = FuncShaderPolicy<static_cast<int>(nodesPerElement(K)), false>;
};
template <ElementKind K>
struct ShaderFor<ShaderKind::FuncRgb, K> {
    using type = FuncShaderPolicy<static_cast<int>(nodesPerElement(K)), true>;
};

}  // namespace pexal::rasterize
