// The sample buffers of the raster stage: the per-worker tile scratch that a
// tile rasteriser renders one tile at a time into, and the sub-pixel buffer of
// one stripe of the image used by the global buffer modes.
//
// Both are allocated once, before the tile loop (per worker and raster
// dispatch, or per job); the tile loop and the resolves never allocate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/arena.h"
#include "core/result.h"
#include "raster/newton.h"

namespace pexal {

// A view of sample planes: element (c, k) is at data[c * planeSize + k].
struct PlaneBlock {
    double* data = nullptr;
    std::uint32_t count = 0;  // elements, channels * planeSize
    std::uint32_t channels = 0;
    std::uint32_t planeSize = 0;

    double* plane(std::uint32_t c) const noexcept {
        return data + static_cast<std::size_t>(c) * planeSize;
    }
};

// Scratch of one raster worker. Sample (r, c) of the W x W grid (row 0,
// column 0 the top-left sub-pixel of the tile's rendered box) has index
// k = r * W + c. Every per-sample array holds N = roundUp8(W * W) + 8
// elements, so an octet starting at any sample index stays inside.
struct TileBuffer {
    std::uint32_t width = 0;        // W
    std::uint32_t sampleCount = 0;  // N, the length of every per-sample array
    double* depth = nullptr;        // interpolated 1/z; -infinity is empty
    PlaneBlock values;              // shaded values, plane size N
    PlaneBlock resolveScratch;      // point-spread intermediate planes, plane size N
    NewtonBatch* newtonBatches = nullptr;
    std::uint32_t newtonBatchCount = 0;  // N / 8
    std::uint8_t* solved = nullptr;      // 1 where the current element's solve converged
    double* xi = nullptr;
    double* eta = nullptr;
    std::uint32_t* rowMin = nullptr;  // W entries: smallest stored column per row
    std::uint32_t* rowMax = nullptr;  // W entries: largest stored column per row
    double* sampleGrid = nullptr;     // 2N: x of sample k at k, y at N + k (pixels)

    // Set per tile by the global dispatch callbacks (global buffer modes only).
    std::uint32_t globalRowStride = 0;
    std::int32_t bufferOriginX = 0;
    std::int32_t bufferOriginY = 0;
    std::int32_t tileOriginX = 0;
    std::int32_t tileOriginY = 0;
};

// Sub-pixel sample buffer of one stripe with a halo on every side. Global
// sub-pixel column X and row Y of plane c is element
// c * planeSize + (Y - originY) * rowStride + (X - originX).
struct GlobalSubpxBuffer {
    std::uint32_t coreWidth = 0;     // Wc, the image width in sub-pixels
    std::uint32_t coreHeight = 0;    // Hc, the rows of one stripe
    std::uint32_t rowStride = 0;     // Wc + 2 hx
    std::uint32_t paddedHeight = 0;  // Hc + 2 hy
    std::uint8_t channelCount = 0;
    PlaneBlock planes;
    std::int32_t originX = 0;  // -hx
    std::int32_t originY = 0;  // first stripe row - hy
    std::uint32_t coreRowBegin = 0;
    std::uint32_t coreRowEnd = 0;
};

// N for a grid side W: the smallest multiple of 8 not below W * W, plus 8
// (W = 8 gives 72, W = 72 gives 5192). W * W must not wrap (W < 2^32 gives a
// 64-bit result).
constexpr std::uint64_t tileSampleCount(std::uint32_t W) noexcept {
    const std::uint64_t ww = static_cast<std::uint64_t>(W) * W;
    return ((ww + 7) & ~std::uint64_t{7}) + 8;
}

// The arrays of one worker's TileBuffer for grid side W and C planes, from the
// worker's arena (64-byte aligned sample arrays). Contents are uninitialised.
// "OutOfMemory" when a size limit is reached or the arena fails; arrays
// obtained before a failure stay in the arena.
Result<TileBuffer> allocTileScratch(Arena& arena, std::uint8_t channels, std::uint32_t W) noexcept;

// Writes value into data[0 .. count). A value of all-zero bits (+0.0) goes in
// through the C library's block fill, which writes large blocks without
// reading them first.
void fillSamples(double* data, std::size_t count, double value) noexcept;

// A stripe buffer of C planes, core Wc x Hc sub-pixels, halo hx and hy, every
// element set to the background value. "Overflow" for a negative halo or a
// size beyond 32 bits, "OutOfMemory" from 2^29 elements on or when the heap
// fails; nothing is allocated then. Release with freeGlobalSubpxBuffer.
Result<GlobalSubpxBuffer> allocGlobalSubpxBuffer(double background, std::uint8_t channels,
                                                 std::uint32_t coreWidth, std::uint32_t coreHeight,
                                                 std::int32_t hx, std::int32_t hy) noexcept;
void freeGlobalSubpxBuffer(GlobalSubpxBuffer& buffer) noexcept;

// The record allocGlobalSubpxBuffer would return, with the same checks and
// errors, but without storage (planes.data null, planes.count the elements
// the storage must hold): for a caller that keeps the storage of its buffers
// across jobs and fills them itself.
Result<GlobalSubpxBuffer> shapeGlobalSubpxBuffer(std::uint8_t channels, std::uint32_t coreWidth,
                                                 std::uint32_t coreHeight, std::int32_t hx,
                                                 std::int32_t hy) noexcept;

// Writes value into the padded rows [rowBegin, rowEnd) of every plane (rows
// past paddedHeight are ignored): one share of a fill split over workers.
void fillGlobalSubpxRows(const GlobalSubpxBuffer& buffer, double value, std::uint32_t rowBegin,
                         std::uint32_t rowEnd) noexcept;

// Sets the buffer up for the stripe of global sub-pixel rows [y0, y1):
// originY = y0 - hy and the core row range; the contents stay as they are.
void placeGlobalStripe(GlobalSubpxBuffer& buffer, std::uint32_t y0, std::uint32_t y1) noexcept;

// Prepares the buffer for the stripe of global sub-pixel rows [y0, y1): every
// element back to the background value, originY = y0 - hy and the core row
// range set. coreHeight and paddedHeight stay those of the allocation. The
// caller keeps y1 - y0 <= coreHeight.
void beginGlobalStripe(GlobalSubpxBuffer& buffer, double background, std::uint32_t y0,
                       std::uint32_t y1) noexcept;

// Index in each plane of the global buffer of tile sample k, from the global
// fields of the TileBuffer (signed 64-bit: the origins may be negative).
inline std::int64_t globalSampleIndex(const TileBuffer& t, std::uint32_t k) noexcept {
    const std::int64_t r = k / t.width, c = k % t.width;
    return (r + t.tileOriginY - t.bufferOriginY) * static_cast<std::int64_t>(t.globalRowStride) +
           (c + t.tileOriginX - t.bufferOriginX);
}

}  // namespace pexal
