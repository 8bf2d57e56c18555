/*
 * Checks the memory layout of two sample buffers: the per-tile scratch taken from an arena, and
 * the padded buffer that holds one horizontal stripe of an image at a time. The expected sizes are
 * worked out by hand, so a change to padding, rounding or limits shows up as a wrong number. The
 * stripe buffer is followed through its life: shaped or allocated, filled, moved to a later
 * stripe, then freed if it owns its memory. The last test ties the two together by mapping a
 * sample of a tile to its element in the stripe buffer.
 */
#include "raster/raster_buffers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace pexal {
namespace {

// The remainder of the address by a is zero exactly when p is a multiple of a, so a must not be 0.
// A null pointer would normally pass as well; the writes further down are what show that the
// arrays exist.
bool aligned(const void* p, std::uintptr_t a) {
    return reinterpret_cast<std::uintptr_t>(p) % a == 0;
}

TEST(TileScratch, SizesAndAlignment) {
    struct Case {
        std::uint32_t W;
        std::uint8_t C;
        std::uint32_t N;
    };
    // N is W x W rounded up to a multiple of 8, plus 8 more. For W = 5, 25 rounds up to 32 and
    // gives 40; for W = 8, 64 is already a multiple and gives 72. Even W = 0 keeps the extra 8, so
    // its sample arrays are not empty.
    for (const Case& c :
         {Case{8, 3, 72}, Case{16, 1, 264}, Case{72, 2, 5192}, Case{5, 1, 40}, Case{0, 1, 8}}) {
        SCOPED_TRACE(c.W);
        Arena arena;
        const Result<TileBuffer> r = allocTileScratch(arena, c.C, c.W);
        ASSERT_TRUE(r.ok());
        const TileBuffer& t = r.value;
        EXPECT_EQ(tileSampleCount(c.W), c.N);
        EXPECT_EQ(t.width, c.W);
        EXPECT_EQ(t.sampleCount, c.N);
        EXPECT_EQ(t.values.count, c.N * c.C);
        EXPECT_EQ(t.values.channels, c.C);
        EXPECT_EQ(t.values.planeSize, c.N);
        EXPECT_EQ(t.resolveScratch.count, c.N * c.C);
        EXPECT_EQ(t.resolveScratch.planeSize, c.N);
        // One batch covers eight samples, and N is a multiple of 8, so the division is exact: 72
        // samples give 9 batches.
        EXPECT_EQ(t.newtonBatchCount, c.N / 8);
        for (const void* p : {static_cast<const void*>(t.depth), static_cast<const void*>(t.solved),
                              static_cast<const void*>(t.xi), static_cast<const void*>(t.eta),
                              static_cast<const void*>(t.values.data),
                              static_cast<const void*>(t.resolveScratch.data),
                              static_cast<const void*>(t.sampleGrid)})
            EXPECT_TRUE(aligned(p, 64));
        EXPECT_TRUE(aligned(t.newtonBatches, 8));
        // Every array can be written over its full length.
        std::memset(t.depth, 0, c.N * sizeof(double));
        std::memset(t.solved, 0, c.N);
        std::memset(t.xi, 0, c.N * sizeof(double));
        std::memset(t.eta, 0, c.N * sizeof(double));
        std::memset(t.values.data, 0, t.values.count * sizeof(double));
        std::memset(t.resolveScratch.data, 0, t.resolveScratch.count * sizeof(double));
        std::memset(static_cast<void*>(t.newtonBatches), 0,
                    t.newtonBatchCount * sizeof(NewtonBatch));
        // The grid holds two doubles per sample, hence twice the length of the depth array.
        std::memset(t.sampleGrid, 0, 2 * c.N * sizeof(double));
        // The row arrays have W entries, not N. With W = 0 they have none and their pointers may
        // be null, which memset must not be given even for a length of zero.
        if (c.W) {
            std::memset(t.rowMin, 0, c.W * sizeof(std::uint32_t));
            std::memset(t.rowMax, 0, c.W * sizeof(std::uint32_t));
        }
    }
}

// Zero channels empty the value and resolve arrays, but the plane size stays at the sample count,
// 72 for W = 8, and depth is still allocated because it does not depend on the channels.
TEST(TileScratch, NoPlanesWithZeroChannels) {
    Arena arena;
    const Result<TileBuffer> r = allocTileScratch(arena, 0, 8);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value.values.count, 0u);
    EXPECT_EQ(r.value.values.planeSize, 72u);
    EXPECT_EQ(r.value.resolveScratch.count, 0u);
    EXPECT_NE(r.value.depth, nullptr);
}

TEST(TileScratch, SizeLimitsFailBeforeAllocating) {
    // 23171^2 + 7 >= 2^29 - 8; 70000^2 needs more than 32 bits.
    for (std::uint32_t W : {23171u, 70000u, 0xFFFFFFFFu}) {
        Arena arena;
        const Result<TileBuffer> r = allocTileScratch(arena, 1, W);
        EXPECT_EQ(r.code, ErrorCode::OutOfMemory) << W;
        EXPECT_EQ(arena.bytesReserved(), 0u) << W;
    }
}

TEST(GlobalSubpxBuffer, AllocationAndFill) {
    // A halo of 2 on each side turns the 100 x 10 core into 104 x 14, which is 1456 elements. The
    // origin is the image position of the buffer's first element, so it starts at -2 on both axes.
    const Result<GlobalSubpxBuffer> r = allocGlobalSubpxBuffer(2.5, 1, 100, 10, 2, 2);
    ASSERT_TRUE(r.ok());
    GlobalSubpxBuffer g = r.value;
    EXPECT_EQ(g.coreWidth, 100u);
    EXPECT_EQ(g.coreHeight, 10u);
    EXPECT_EQ(g.rowStride, 104u);
    EXPECT_EQ(g.paddedHeight, 14u);
    EXPECT_EQ(g.channelCount, 1);
    EXPECT_EQ(g.planes.count, 1456u);
    EXPECT_EQ(g.planes.planeSize, 1456u);
    EXPECT_EQ(g.originX, -2);
    EXPECT_EQ(g.originY, -2);
    EXPECT_EQ(g.coreRowBegin, 0u);
    EXPECT_EQ(g.coreRowEnd, 10u);
    for (std::uint32_t i = 0; i < g.planes.count; ++i) ASSERT_EQ(g.planes.data[i], 2.5);

    // A later stripe: refilled, shifted origin, same sizes.
    g.planes.data[7] = 9.0;
    // The origin row becomes 10 - 2 = 8. The stripe has only 6 core rows, yet the padded height
    // stays 14 and the whole plane is refilled, which also clears the 9.0 written above.
    beginGlobalStripe(g, -1.0, 10, 16);
    EXPECT_EQ(g.originY, 8);
    EXPECT_EQ(g.coreRowBegin, 10u);
    EXPECT_EQ(g.coreRowEnd, 16u);
    EXPECT_EQ(g.paddedHeight, 14u);
    for (std::uint32_t i = 0; i < g.planes.count; ++i) ASSERT_EQ(g.planes.data[i], -1.0);
    freeGlobalSubpxBuffer(g);
    EXPECT_EQ(g.planes.data, nullptr);
}

TEST(GlobalSubpxBuffer, RefusedSizes) {
    struct Case {
        std::uint8_t C;
        std::uint32_t Wc, Hc;
        std::int32_t hx, hy;
        ErrorCode want;
    };
    // Overflow stands for a negative halo or a count that does not fit in 32 bits; OutOfMemory for
    // a count that fits but reaches 2^29. In the last row the halo brings the width back to 2^14,
    // so each plane has 2^28 elements and two channels hit the limit exactly.
    const Case cases[] = {
        {1, 100, 10, -1, 2, ErrorCode::Overflow},
        {1, 100, 10, 2, -1, ErrorCode::Overflow},
        {1, 0xFFFFFFFFu, 1, 1, 0, ErrorCode::Overflow},               // stride beyond 32 bits
        {1, 1u << 17, 1u << 16, 0, 0, ErrorCode::Overflow},           // plane beyond 32 bits
        {4, 1u << 16, 1u << 14, 0, 0, ErrorCode::Overflow},           // plane x C beyond 32 bits
        {1, 1u << 15, 1u << 14, 0, 0, ErrorCode::OutOfMemory},        // exactly 2^29 elements
        {2, (1u << 14) - 2, 1u << 14, 1, 0, ErrorCode::OutOfMemory},  // 2 x 2^28
    };
    for (const Case& c : cases) {
        const Result<GlobalSubpxBuffer> r =
            allocGlobalSubpxBuffer(0.0, c.C, c.Wc, c.Hc, c.hx, c.hy);
        EXPECT_EQ(r.code, c.want) << c.Wc << " " << c.Hc;
        // The storage-less form refuses the same sizes with the same errors.
        EXPECT_EQ(shapeGlobalSubpxBuffer(c.C, c.Wc, c.Hc, c.hx, c.hy).code, c.want);
    }
    // No planes: no memory, still a valid record.
    Result<GlobalSubpxBuffer> empty = allocGlobalSubpxBuffer(0.0, 0, 10, 10, 1, 1);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty.value.planes.data, nullptr);
    EXPECT_EQ(empty.value.planes.count, 0u);
    freeGlobalSubpxBuffer(empty.value);
}

// A buffer over storage of the caller's: the record of the allocating form
// without data, rows filled plane by plane as asked, the stripe placed
// without touching the contents.
TEST(GlobalSubpxBuffer, ShapeRowFillAndPlacementOverOwnStorage) {
    const Result<GlobalSubpxBuffer> shaped = shapeGlobalSubpxBuffer(2, 6, 4, 1, 2);
    const Result<GlobalSubpxBuffer> alloc = allocGlobalSubpxBuffer(0.0, 2, 6, 4, 1, 2);
    ASSERT_TRUE(shaped.ok());
    ASSERT_TRUE(alloc.ok());
    GlobalSubpxBuffer g = shaped.value;
    EXPECT_EQ(g.planes.data, nullptr);
    GlobalSubpxBuffer a = alloc.value;
    EXPECT_EQ(g.rowStride, a.rowStride);
    EXPECT_EQ(g.paddedHeight, a.paddedHeight);
    EXPECT_EQ(g.planes.count, a.planes.count);
    EXPECT_EQ(g.planes.planeSize, a.planes.planeSize);
    EXPECT_EQ(g.originX, a.originX);
    EXPECT_EQ(g.originY, a.originY);
    freeGlobalSubpxBuffer(a);

    // 8 x 8 per plane; rows [2, 5) and a range past the end clipped to 8.
    std::vector<double> storage(g.planes.count, 0.0);
    // The vector keeps ownership and must outlive g. For that reason g is never passed to
    // freeGlobalSubpxBuffer, unlike the allocated copy above.
    g.planes.data = storage.data();
    // Row numbers count from the top of the padded buffer, halo included, and the end row is
    // exclusive.
    fillGlobalSubpxRows(g, 4.0, 2, 5);
    fillGlobalSubpxRows(g, 6.0, 7, 100);
    fillGlobalSubpxRows(g, 9.0, 3, 3);  // empty
    for (std::uint32_t c = 0; c < 2; ++c) {
        for (std::uint32_t r = 0; r < g.paddedHeight; ++r) {
            const double want = r >= 2 && r < 5 ? 4.0 : r == 7 ? 6.0 : 0.0;
            for (std::uint32_t x = 0; x < g.rowStride; ++x)
                ASSERT_EQ(storage[c * g.planes.planeSize + r * g.rowStride + x], want)
                    << c << " " << r << " " << x;
        }
    }
    // The origin row is 4 - 2 = 2. Element 16, the start of buffer row 2, must still hold its 4.0,
    // since placing a stripe does not fill.
    placeGlobalStripe(g, 4, 8);
    EXPECT_EQ(g.originY, 2);
    EXPECT_EQ(g.coreRowBegin, 4u);
    EXPECT_EQ(g.coreRowEnd, 8u);
    EXPECT_EQ(storage[2 * g.rowStride], 4.0);
}

// The block fill of +0.0 and the loop of every other value write exactly the
// asked elements, signs of zero included.
TEST(GlobalSubpxBuffer, FillSamplesKeepsTheValueBitForBit) {
    for (double v : {0.0, -0.0, 1.25, std::numeric_limits<double>::quiet_NaN()}) {
        std::vector<double> d(37, 7.0);
        // Writes elements 1 to 35 and leaves 0 and 36 as guards, so a fill that runs one element
        // over at either end is caught.
        fillSamples(d.data() + 1, 35, v);
        EXPECT_EQ(d.front(), 7.0);
        EXPECT_EQ(d.back(), 7.0);
        for (std::size_t i = 1; i < 36; ++i) {
            // The bits are compared because == would take -0.0 for 0.0 and would reject a NaN even
            // when it was stored correctly.
            std::uint64_t got, want;
            std::memcpy(&got, &d[i], 8);
            std::memcpy(&want, &v, 8);
            ASSERT_EQ(got, want) << v << " at " << i;
        }
    }
}

TEST(TileBuffer, GlobalSampleIndex) {
    TileBuffer t;
    t.width = 10;
    t.globalRowStride = 104;
    t.bufferOriginX = -2;
    t.bufferOriginY = 8;
    t.tileOriginX = -2;  // the tile's sample column 0 is buffer column 0
    t.tileOriginY = 6;   // two rows above the buffer's first row
    // Sample 0 lies two rows above the buffer, so the index is -208. The result has to be signed,
    // and a negative one must not be used to access the buffer.
    EXPECT_EQ(globalSampleIndex(t, 0), -2 * 104);
    // With a tile width of 10, sample 23 is row 2, column 3. Tile row 2 falls on buffer row 0,
    // leaving index 3.
    EXPECT_EQ(globalSampleIndex(t, 23), (2 - 2) * 104 + 3);
    t.tileOriginX = 40;
    // Sample 35 is row 3, column 5, which lands on buffer row 1, column 47: index 151.
    EXPECT_EQ(globalSampleIndex(t, 35), (3 + 6 - 8) * 104 + (5 + 40 + 2));
}

}  // namespace
}  // namespace pexal
