/*
 * Sizes, allocates, fills and frees the raster stage's two kinds of sample storage. Tile scratch
 * is carved from a caller's arena and has no release here, while a stripe buffer is one aligned
 * heap block that the caller must hand back. For stripes, one function does all size checks and
 * geometry, and the allocating function adds storage to its result. The stripe is then moved down
 * the image by changing its origin and core rows, with or without a refill, so the same block
 * serves each stripe.
 */
#include "raster/raster_buffers.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace pexal {
namespace {

// Limits are in elements: 2^29 doubles are 2^32 bytes, so a smaller count keeps the byte size
// within 32 bits. The 2^28 limit is for the grid that holds two doubles per sample.
constexpr std::uint64_t kLimit28 = std::uint64_t{1} << 28;
constexpr std::uint64_t kLimit29 = std::uint64_t{1} << 29;
// Stripe storage must be deleted with this same alignment, as the aligned forms of new and delete
// have to match.
constexpr std::size_t kSampleAlign = 64;

// n elements of T from the arena; an empty array for n = 0. False when the
// arena fails.
template <class T>
bool arenaArray(Arena& arena, std::uint64_t n, std::size_t align, T*& out) noexcept {
    out = nullptr;
    if (n == 0) return true;
    out = static_cast<T*>(arena.allocate(static_cast<std::size_t>(n) * sizeof(T), align));
    return out != nullptr;
}

}  // namespace

void fillSamples(double* data, std::size_t count, double value) noexcept {
    if (count == 0) return;
    // The bits are compared because -0.0 == 0.0 is true; -0.0 has its sign bit set and must take
    // the loop to keep it.
    if (std::bit_cast<std::uint64_t>(value) == 0) {
        std::memset(data, 0, count * sizeof(double));
        return;
    }
    for (std::size_t i = 0; i < count; ++i) data[i] = value;
}

Result<TileBuffer> allocTileScratch(Arena& arena, std::uint8_t channels, std::uint32_t W) noexcept {
    // Every limit is tested before the allocation it guards.
    const std::uint64_t ww = static_cast<std::uint64_t>(W) * W;  // cannot wrap in 64 bits
    // N is at most W * W + 15, so passing this test keeps N below 2^29 and its later narrowing to
    // 32 bits exact.
    if (ww + 7 >= kLimit29 - 8) return ErrorCode::OutOfMemory;
    const std::uint64_t N = tileSampleCount(W);
    const std::uint64_t C = channels;

    TileBuffer t;
    t.width = W;
    t.sampleCount = static_cast<std::uint32_t>(N);
    if (!arenaArray(arena, N, kSampleAlign, t.depth)) return ErrorCode::OutOfMemory;
    if (!arenaArray(arena, N, kSampleAlign, t.solved)) return ErrorCode::OutOfMemory;
    if (!arenaArray(arena, N, kSampleAlign, t.xi)) return ErrorCode::OutOfMemory;
    if (!arenaArray(arena, N, kSampleAlign, t.eta)) return ErrorCode::OutOfMemory;

    // With N below 2^29 and at most 255 channels the product cannot wrap; zero channels leave both
    // plane pointers null and still succeed.
    const std::uint64_t planeCount = N * C;
    if (planeCount >= kLimit29) return ErrorCode::OutOfMemory;
    double* values = nullptr;
    double* scratch = nullptr;
    if (!arenaArray(arena, planeCount, kSampleAlign, values)) return ErrorCode::OutOfMemory;
    if (!arenaArray(arena, planeCount, kSampleAlign, scratch)) return ErrorCode::OutOfMemory;

    // N is a multiple of 8, so the division is exact: W = 8 gives N = 72 and 9 batches.
    const std::uint64_t batches = N / 8;
    if (batches * sizeof(NewtonBatch) > UINT32_MAX) return ErrorCode::OutOfMemory;
    if (!arenaArray(arena, batches, alignof(NewtonBatch), t.newtonBatches))
        return ErrorCode::OutOfMemory;

    // Keeps 2 * N below 2^29. This is tighter than the first test and limits W to 16383, since
    // 16384 squared is already 2^28.
    if (ww + 7 >= kLimit28 - 8) return ErrorCode::OutOfMemory;
    if (!arenaArray(arena, 2 * N, kSampleAlign, t.sampleGrid)) return ErrorCode::OutOfMemory;

    if (W >= (std::uint32_t{1} << 30)) return ErrorCode::OutOfMemory;
    if (!arenaArray(arena, W, alignof(std::uint32_t), t.rowMin)) return ErrorCode::OutOfMemory;
    if (!arenaArray(arena, W, alignof(std::uint32_t), t.rowMax)) return ErrorCode::OutOfMemory;

    t.values = PlaneBlock{values, static_cast<std::uint32_t>(planeCount), channels,
                          static_cast<std::uint32_t>(N)};
    t.resolveScratch = PlaneBlock{scratch, static_cast<std::uint32_t>(planeCount), channels,
                                  static_cast<std::uint32_t>(N)};
    t.newtonBatchCount = static_cast<std::uint32_t>(batches);
    return t;
}

Result<GlobalSubpxBuffer> shapeGlobalSubpxBuffer(std::uint8_t channels, std::uint32_t coreWidth,
                                                 std::uint32_t coreHeight, std::int32_t hx,
                                                 std::int32_t hy) noexcept {
    // Must come before the casts below, which would turn a negative halo into a huge unsigned
    // value.
    if (hx < 0 || hy < 0) return ErrorCode::Overflow;
    const std::uint64_t stride = coreWidth + 2 * static_cast<std::uint64_t>(hx);
    const std::uint64_t padded = coreHeight + 2 * static_cast<std::uint64_t>(hy);
    if (stride > UINT32_MAX || padded > UINT32_MAX) return ErrorCode::Overflow;
    const std::uint64_t plane = stride * padded;  // both below 2^32: no wrap
    // The order matters: once plane is known to fit 32 bits, multiplying by at most 255 channels
    // cannot wrap. A 640 x 64 core with halos of 8 gives 656 * 80 = 52480 per plane, or 157440 for
    // 3 channels.
    if (plane > UINT32_MAX || plane * channels > UINT32_MAX) return ErrorCode::Overflow;
    const std::uint64_t count = plane * channels;
    if (count >= kLimit29) return ErrorCode::OutOfMemory;

    GlobalSubpxBuffer g;
    g.coreWidth = coreWidth;
    g.coreHeight = coreHeight;
    g.rowStride = static_cast<std::uint32_t>(stride);
    g.paddedHeight = static_cast<std::uint32_t>(padded);
    g.channelCount = channels;
    g.planes = PlaneBlock{nullptr, static_cast<std::uint32_t>(count), channels,
                          static_cast<std::uint32_t>(plane)};
    g.originX = -hx;
    g.originY = -hy;
    g.coreRowBegin = 0;
    g.coreRowEnd = coreHeight;
    return g;
}

Result<GlobalSubpxBuffer> allocGlobalSubpxBuffer(double background, std::uint8_t channels,
                                                 std::uint32_t coreWidth, std::uint32_t coreHeight,
                                                 std::int32_t hx, std::int32_t hy) noexcept {
    Result<GlobalSubpxBuffer> g = shapeGlobalSubpxBuffer(channels, coreWidth, coreHeight, hx, hy);
    if (!g) return g;
    const std::uint32_t count = g.value.planes.count;
    // A zero count is a success with null data, which the fill and free functions accept.
    if (count != 0) {
        auto* data =
            static_cast<double*>(::operator new (static_cast<std::size_t>(count) * sizeof(double),
                                                 std::align_val_t{kSampleAlign}, std::nothrow));
        if (!data) return ErrorCode::OutOfMemory;
        fillSamples(data, count, background);
        g.value.planes.data = data;
    }
    return g;
}

void freeGlobalSubpxBuffer(GlobalSubpxBuffer& buffer) noexcept {
    if (buffer.planes.data) {
        ::operator delete (buffer.planes.data, std::align_val_t{kSampleAlign});
    }
    // The reset clears the pointer, so freeing the same object again does nothing; copies of the
    // record share the storage and are left dangling.
    buffer = GlobalSubpxBuffer{};
}

void fillGlobalSubpxRows(const GlobalSubpxBuffer& buffer, double value, std::uint32_t rowBegin,
                         std::uint32_t rowEnd) noexcept {
    const PlaneBlock& p = buffer.planes;
    if (p.data == nullptr) return;
    // Rows count from the top of the padded buffer, halo included, not from the image. Rows are
    // contiguous within a plane, so each plane needs a single run, and disjoint row ranges touch
    // disjoint elements.
    const std::uint32_t end = std::min(rowEnd, buffer.paddedHeight);
    if (rowBegin >= end) return;
    const std::size_t first = static_cast<std::size_t>(rowBegin) * buffer.rowStride;
    const std::size_t n = static_cast<std::size_t>(end - rowBegin) * buffer.rowStride;
    for (std::uint32_t c = 0; c < p.channels; ++c) fillSamples(p.plane(c) + first, n, value);
}

void placeGlobalStripe(GlobalSubpxBuffer& buffer, std::uint32_t y0, std::uint32_t y1) noexcept {
    // The halo is recovered from the allocated heights, not from y1 - y0, so a shorter stripe
    // keeps the same origin offset. With heights 80 and 64, hy is 8 and y0 = 128 gives originY
    // 120; y0 = 0 gives -8, hence the signed arithmetic.
    const std::int64_t hy =
        (static_cast<std::int64_t>(buffer.paddedHeight) - buffer.coreHeight) / 2;
    buffer.originY = static_cast<std::int32_t>(static_cast<std::int64_t>(y0) - hy);
    buffer.coreRowBegin = y0;
    buffer.coreRowEnd = y1;
}

void beginGlobalStripe(GlobalSubpxBuffer& buffer, double background, std::uint32_t y0,
                       std::uint32_t y1) noexcept {
    // The count spans all planes and halo rows, so nothing accumulated for the previous stripe
    // survives.
    if (buffer.planes.data) fillSamples(buffer.planes.data, buffer.planes.count, background);
    placeGlobalStripe(buffer, y0, y1);
}

}  // namespace pexal
