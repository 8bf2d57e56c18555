/*
 * Checks how views over arena memory and over caller memory get their shape, strides and element
 * count, and which error a refused shape gives. Strides count elements, not bytes: each one is the
 * product of the extents after it. External builders are tried mostly with a null pointer or with
 * kNeverRead, so huge shapes can be described without owning the memory. Where several things are
 * wrong at once, the expected code fixes the order of the checks.
 */
#include "core/ndarray.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace pexal {
namespace {

// Both lists must have the same length. The ASSERT ends only this helper, before a wrong ndim
// could lead to reads past the lists.
void expectShape(const NdArray& a, std::vector<std::uint32_t> shape,
                 std::vector<std::uint32_t> strides) {
    ASSERT_EQ(a.ndim, shape.size());
    for (std::size_t i = 0; i < shape.size(); ++i) {
        EXPECT_EQ(a.shape[i], shape[i]) << "dimension " << i;
        EXPECT_EQ(a.strides[i], strides[i]) << "dimension " << i;
    }
}

// Not a real array: the builders must refuse the extents before any read.
void* const kNeverRead = reinterpret_cast<void*>(std::uintptr_t{64});

TEST(AllocNdArray, ContiguousStridesAndCount) {
    Arena arena;
    const Result<NdArray> a = allocNdArray(arena, {2, 3, 4});
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.value.count, 24u);
    expectShape(a.value, {2, 3, 4}, {12, 4, 1});

    const Result<NdArray> empty = allocNdArray(arena, {0, 3});
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty.value.count, 0u);
    // Even without elements an arena array has a data pointer, unlike an empty external view,
    // which keeps its null.
    EXPECT_NE(empty.value.data, nullptr);
    expectShape(empty.value, {0, 3}, {3, 1});
}

TEST(AllocNdArray, RefusesTwoToThe29Elements) {
    Arena arena;
    // 2^14 * 2^15 is exactly 2^29. The next shape holds 2^33 elements, which would wrap to 0 in 32
    // bits.
    EXPECT_EQ(allocNdArray(arena, {1u << 14, 1u << 15}).code, ErrorCode::OutOfMemory);
    EXPECT_EQ(allocNdArray(arena, {0x10000, 0x10000, 2}).code, ErrorCode::OutOfMemory);
}

TEST(SubView, TakesThePrefixWithFreshStrides) {
    std::vector<double> storage(2 * 4 * 3 * 10 * 20);
    const NdArray parent = makeContiguousView(storage.data(), {2, 4, 3, 10, 20});
    const NdArray v = subView(parent, {1, 2});
    // The fixed indices skip 1 * 4 + 2 = 6 blocks of 3 * 10 * 20 = 600 values, so the view starts
    // at 3600.
    EXPECT_EQ(static_cast<double*>(v.data) - storage.data(), (1 * 4 + 2) * 600);
    EXPECT_EQ(v.count, 600u);
    expectShape(v, {3, 10, 20}, {200, 20, 1});
}

TEST(FromExternal2D, ChecksShapeThenNullThenSize) {
    const Result<NdArray> empty = fromExternal2D(nullptr, 0, 2);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty.value.data, nullptr);
    EXPECT_EQ(empty.value.count, 0u);
    expectShape(empty.value, {0, 2}, {2, 1});

    double uv[10] = {};
    EXPECT_EQ(fromExternal2D(uv, 5, 3).code, ErrorCode::InvalidArray2DShape);
    // Null and misshapen at once: the shape error wins.
    EXPECT_EQ(fromExternal2D(nullptr, 5, 3).code, ErrorCode::InvalidArray2DShape);
    EXPECT_EQ(fromExternal2D(nullptr, 5, 2).code, ErrorCode::NullPointer);
    // 2^31 rows of 2 values: a count beyond 32 bits.
    EXPECT_EQ(fromExternal2D(kNeverRead, 0x80000000u, 2).code, ErrorCode::OutOfMemory);

    const Result<NdArray> v = fromExternal2D(uv, 5, 2);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v.value.data, uv);
    EXPECT_EQ(v.value.count, 10u);
}

TEST(FromExternalTexture, ChecksShapeThenNullThenTexelCount) {
    EXPECT_EQ(fromExternalTexture(nullptr, 1, 0, 64, 1, 1).code, ErrorCode::InvalidTexShape);
    EXPECT_EQ(fromExternalTexture(nullptr, 1, 64, 64, 1, 1).code, ErrorCode::NullPointer);
    // The first extent must match the channel count given after the columns: 3 against 1 fails.
    EXPECT_EQ(fromExternalTexture(kNeverRead, 3, 480, 640, 1, 1).code, ErrorCode::InvalidTexShape);
    EXPECT_EQ(fromExternalTexture(kNeverRead, 1, 64, 0, 1, 2).code, ErrorCode::InvalidTexShape);

    const Result<NdArray> rgb = fromExternalTexture(kNeverRead, 3, 480, 640, 3, 8);
    ASSERT_TRUE(rgb.ok());
    EXPECT_EQ(rgb.value.count, 3u * 480 * 640);
    expectShape(rgb.value, {3, 480, 640}, {480 * 640, 640, 1});

    // Samplers index texels with 32-bit signed offsets.
    EXPECT_TRUE(fromExternalTexture(kNeverRead, 1, 32768, 65535, 1, 1).ok());
    // 32768 * 65536 is 2^31, one past the signed maximum; with 65535 columns it is 2147450880 and
    // fits.
    EXPECT_EQ(fromExternalTexture(kNeverRead, 1, 32768, 65536, 1, 1).code,
              ErrorCode::InvalidTextureDimensions);
    EXPECT_EQ(fromExternalTexture(kNeverRead, 3, 0xFFFFFFFFu, 0xFFFFFFFFu, 3, 1).code,
              ErrorCode::InvalidTextureDimensions);
}

TEST(ViewExternal, FormsEveryProductIn64Bits) {
    // The count wraps to 0 in 32 bits: still a null pointer with elements.
    EXPECT_EQ(viewExternal(nullptr, {0x10000, 0x10000}, 8).code, ErrorCode::NullPointer);
    EXPECT_EQ(viewExternal(kNeverRead, {0x10000, 0x10000}, 8).code, ErrorCode::OutOfMemory);
    // No elements, but the stride of the first dimension does not fit 32 bits.
    EXPECT_EQ(viewExternal(nullptr, {0, 0x10000, 0x10000, 2}, 8).code, ErrorCode::OutOfMemory);

    const Result<NdArray> empty = viewExternal(nullptr, {0, 4, 3}, 8);
    ASSERT_TRUE(empty.ok());
    expectShape(empty.value, {0, 4, 3}, {12, 3, 1});

    // 2^32 - 1 is the largest count that 32 bits hold.
    const Result<NdArray> big = viewExternal(kNeverRead, {0xFFFFFFFFu}, 1);
    ASSERT_TRUE(big.ok());
    EXPECT_EQ(big.value.count, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace pexal
