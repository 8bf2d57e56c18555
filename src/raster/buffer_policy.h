// The buffer policies of the tile rasteriser (internal to the raster
// folder): every difference between the tile-local family and the global
// sub-pixel buffer family in drawing one tile is stated here and nowhere
// else. What differs in a whole job (the frame's fill, the stripes, the
// resolves) is the family's job policy beside it, JobPolicy<B> in
// raster/raster_job.h.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "camera/work_record.h"
#include "core/enums.h"
#include "core/lanes.h"
#include "core/ndarray.h"
#include "raster/raster_buffers.h"
#include "raster/raster_tile.h"
#include "raster/tile_resolve.h"
#include "scene/scene.h"

namespace pexal::rasterize {

using namespace pexal::lanes;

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

template <BufferFamily B>
struct BufferPolicy;

// Tile-local: draw into the TileBuffer's own planes, resolve the core into
// the frame buffer afterwards.
struct TileLocalBuffer {
    // Texture shading blends all eight lanes (the planes have spare elements).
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

    // The frame buffer holds the tile's core and the C planes the resolve
    // writes; the TileBuffer has those planes. False when it cannot.
    static bool begin(TileState& out, const TileRecord& tile, TileBuffer& tb, std::uint32_t /*S*/,
                      const TileTarget& a) noexcept {
        if (a.frameBuffer == nullptr) return false;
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
        if (cam.psfKernel.mode != PsfMode::BoxMean) {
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
                         double background, const TileTarget& a) noexcept {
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
    // Texture shading stores lane by lane.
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

    // The TileBuffer's value block is pointed at the target's stripe buffer
    // and the tile's rendered box, placed by the tile origin, must lie inside
    // it: every store of the tile lands in the buffer, in the tile's own
    // region. False when not.
    static bool begin(TileState& out, const TileRecord& tile, TileBuffer& tb, std::uint32_t S,
                      const TileTarget& a) noexcept {
        if (a.global == nullptr) return false;
        placeGlobalTile(tb, *a.global, tile);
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
                         const TileTarget&) noexcept {}
};

template <>
struct BufferPolicy<BufferFamily::TileLocal> : TileLocalBuffer {};
template <>
struct BufferPolicy<BufferFamily::Global> : GlobalBuffer {};

}  // namespace pexal::rasterize
