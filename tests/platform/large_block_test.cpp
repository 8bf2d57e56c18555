#include "platform/large_block.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pexal {
namespace {

bool aligned64(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p) % 64 == 0;
}

// Small blocks come from the heap, large ones are mapped: both are aligned
// and writable from the first to the last byte.
TEST(LargeBlock, BlocksOfEverySizeAreAlignedAndWritable) {
    EXPECT_EQ(allocLargeBlock(0), nullptr);
    for (std::size_t bytes : {std::size_t{1}, std::size_t{4096}, (std::size_t{4} << 20) - 8,
                              std::size_t{4} << 20, (std::size_t{9} << 20) + 24}) {
        void* p = allocLargeBlock(bytes);
        ASSERT_NE(p, nullptr) << bytes;
        EXPECT_TRUE(aligned64(p)) << bytes;
        auto* b = static_cast<unsigned char*>(p);
        std::memset(b, 0xA5, bytes);
        EXPECT_EQ(b[0], 0xA5);
        EXPECT_EQ(b[bytes - 1], 0xA5);
        freeLargeBlock(p, bytes);
    }
    freeLargeBlock(nullptr, 123);  // nothing to do
}

// A reusable block keeps its storage (and contents) while requests fit, and
// is replaced by a larger one when they do not.
TEST(LargeBlock, ReserveKeepsWhatFitsAndGrows) {
    LargeBlock block;
    EXPECT_EQ(block.data(), nullptr);
    EXPECT_EQ(block.reserve(0), nullptr);
    auto* first = static_cast<double*>(block.reserve(std::size_t{5} << 20));
    ASSERT_NE(first, nullptr);
    first[0] = 1.5;
    EXPECT_EQ(block.reserve(1000), first);
    EXPECT_EQ(block.reserve(std::size_t{5} << 20), first);
    EXPECT_EQ(block.reserve(0), first);
    EXPECT_EQ(first[0], 1.5);
    auto* grown = static_cast<double*>(block.reserve(std::size_t{12} << 20));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(block.size(), std::size_t{12} << 20);
    grown[(std::size_t{12} << 17) - 1] = 2.0;
    block.release();
    EXPECT_EQ(block.data(), nullptr);
    EXPECT_EQ(block.size(), 0u);
}

}  // namespace
}  // namespace pexal
