/*
 * Exercises Arena through allocate, allocArray, reset and release, and the checked arithmetic
 * helpers at the edges of their types. The arena tests rely on reset keeping the reserved memory
 * for reuse and release giving it up, so the reserved byte count is the evidence for both.
 */
#include "core/arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/checked.h"

namespace pexal {
namespace {

TEST(Arena, AlignmentAndReuseAfterReset) {
    Arena arena(256);
    for (std::size_t align : {1u, 2u, 8u, 16u, 64u, 128u, 4096u}) {
        // The odd size of 3 bytes leaves the next free position misaligned, so the following
        // request has to pad.
        void* p = arena.allocate(3, align);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % align, 0u) << align;
    }
    // A block larger than a chunk gets a chunk of its own.
    auto* big = arena.allocArray<double>(10000);
    ASSERT_NE(big, nullptr);
    std::memset(big, 0, 10000 * sizeof(double));
    // Taken after the large block, so it covers the whole allocation pattern that the rounds below
    // repeat.
    const std::size_t reserved = arena.bytesReserved();
    arena.reset();
    // After a reset the same pattern fits in the kept chunks.
    for (int round = 0; round < 3; ++round) {
        for (std::size_t align : {1u, 2u, 8u, 16u, 64u, 128u, 4096u})
            ASSERT_NE(arena.allocate(3, align), nullptr);
        ASSERT_NE(arena.allocArray<double>(10000), nullptr);
        arena.reset();
    }
    EXPECT_EQ(arena.bytesReserved(), reserved);
    arena.release();
    EXPECT_EQ(arena.bytesReserved(), 0u);
}

TEST(Arena, RefusesImpossibleSizes) {
    Arena arena;
    // At 8 bytes per double this is about twice SIZE_MAX, so the byte count itself would wrap.
    EXPECT_EQ(arena.allocArray<double>(SIZE_MAX / 4), nullptr);
    EXPECT_EQ(arena.allocate(SIZE_MAX - 8, 8), nullptr);
    EXPECT_EQ(arena.allocate(8, 3), nullptr);  // not a power of two
    EXPECT_NE(arena.allocate(0, 8), nullptr);
}

TEST(Checked, OverflowAndNarrowing) {
    // 65536 * 65536 is 2^32, one more than a uint32_t holds; the next product, 4294901760, still
    // fits.
    EXPECT_EQ(checkedMul<std::uint32_t>(65536u, 65536u), std::nullopt);
    EXPECT_EQ(checkedMul<std::uint32_t>(65535u, 65536u), 65535u * 65536u);
    EXPECT_EQ(checkedProduct({1u << 20, 1u << 20, 1u << 20}), std::uint64_t{1} << 60);
    EXPECT_EQ(checkedProduct({1u << 31, 1u << 31, 1u << 31}), std::nullopt);
    EXPECT_EQ(checkedNarrow<std::uint16_t>(70000), std::nullopt);
    EXPECT_EQ(checkedNarrow<std::uint16_t>(-1), std::nullopt);
    EXPECT_EQ(checkedNarrow<std::uint16_t>(65535), 65535);
    // NaN has no order, and the test pins it to the lower bound.
    EXPECT_EQ(clampToInt<std::int32_t>(std::numeric_limits<double>::quiet_NaN(), -5, 5), -5);
    EXPECT_EQ(clampToInt<std::int32_t>(1e300, -5, 5), 5);
    EXPECT_EQ(clampToInt<std::int32_t>(-1e300, -5, 5), -5);
    EXPECT_EQ(clampToInt<std::int32_t>(3.7, -5, 5), 3);
}

}  // namespace
}  // namespace pexal
