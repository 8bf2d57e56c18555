/*
 * Tests convertImageMode, which hands back the frame's own view when its field count already suits
 * the mode and otherwise writes a new contiguous array of doubles. The tests go from that shared
 * buffer through the luma arithmetic and strided input to empty frames and refused arguments.
 * Frames are planar, [field][row][column], so in a contiguous frame of n pixels, sample i of field
 * c is element c * n + i.
 */
#include "output/image_mode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_image.h"

namespace pexal {
namespace {

using test::TestImage;

TEST(ImageMode, MatchingModesReturnTheFrameItself) {
    struct Case {
        ImageMode mode;
        std::uint32_t fields;
    };
    // Grey keeps one field and Rgb three. Fields is tried with 8 and 2, counts that the other two
    // modes refuse.
    for (const Case c : {Case{ImageMode::Grey, 1}, Case{ImageMode::Rgb, 3},
                         Case{ImageMode::Fields, 8}, Case{ImageMode::Fields, 2}}) {
        TestImage frame(c.fields, 2, 3);
        Arena arena(256);
        const std::size_t before = arena.bytesReserved();
        const Result<NdArray> r = convertImageMode(arena, c.mode, frame.view);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value.data, frame.view.data);
        EXPECT_EQ(r.value.shape[0], c.fields);
        // A write through the result shows in the frame buffer.
        r.value.as<double>()[5] = 42;
        EXPECT_EQ(frame.values[5], 42);
        EXPECT_EQ(arena.bytesReserved(), before);
    }
}

TEST(ImageMode, GreyIsLumaInFixedOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Pixels: (1,1,1), (NaN,0,0), (inf,-inf,0), (0.5,0.25,2).
    TestImage frame(3, 1, 4, {1, nan, inf, 0.5, 1, 0, -inf, 0.25, 1, 0, 0, 2});
    Arena arena;
    const Result<NdArray> r = convertImageMode(arena, ImageMode::Grey, frame.view);
    ASSERT_TRUE(r.ok());
    ASSERT_NE(r.value.data, frame.view.data);
    EXPECT_EQ(r.value.shape[0], 1u);
    // Pixel 3 gathers elements 3, 7 and 11 of the planar values: red 0.5, green 0.25, blue 2.
    const double* g = r.value.as<double>();
    EXPECT_EQ(g[0], 0.9999999999999999);  // not 1: the rounding of the products and sums
    EXPECT_TRUE(std::isnan(g[1]));
    // Red gives inf and green -inf, and their sum is NaN.
    EXPECT_TRUE(std::isnan(g[2]));
    // The comparison is exact, so red and green must be added first; another grouping can change
    // the last bit.
    EXPECT_EQ(g[3], (0.5 * 0.299 + 0.25 * 0.587) + 2 * 0.114);
}

TEST(ImageMode, ReadsAnyStridedView) {
    // A [3][2][2] frame stored column-major inside a larger buffer.
    std::vector<double> store(40, -1.0);
    NdArray view;
    view.data = store.data();
    view.ndim = 3;
    view.shape[0] = 3, view.shape[1] = 2, view.shape[2] = 2;
    // Strides count elements, not bytes: field 2, row 1, column 1 is at 2 * 10 + 1 + 3 = 24 and
    // holds 211. Offset 2 of each plane is a gap left at -1, so reading without the strides gives
    // wrong values.
    view.strides[0] = 10, view.strides[1] = 1, view.strides[2] = 3;
    view.count = 12;
    for (std::uint32_t c = 0; c < 3; ++c)
        for (std::uint32_t y = 0; y < 2; ++y)
            for (std::uint32_t x = 0; x < 2; ++x) store[c * 10 + y + x * 3] = c * 100 + y * 10 + x;
    Arena arena;
    const Result<NdArray> grey = convertImageMode(arena, ImageMode::Grey, view);
    ASSERT_TRUE(grey.ok());
    for (std::uint32_t y = 0; y < 2; ++y) {
        for (std::uint32_t x = 0; x < 2; ++x) {
            const double r = y * 10 + x, g = 100 + r, b = 200 + r;
            EXPECT_EQ(grey.value.as<double>()[y * 2 + x], (r * 0.299 + g * 0.587) + b * 0.114);
        }
    }
    // Only field 0 remains, and Rgb repeats it in all three planes: row 1, column 1 gives 11 at
    // out[3], out[7] and out[11].
    view.shape[0] = 1;
    const Result<NdArray> rgb = convertImageMode(arena, ImageMode::Rgb, view);
    ASSERT_TRUE(rgb.ok());
    const double* out = rgb.value.as<double>();
    for (std::uint32_t c = 0; c < 3; ++c)
        for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(out[c * 4 + i], (i / 2) * 10 + i % 2);
}

TEST(ImageMode, EmptyFramesAndRefusedFieldCounts) {
    Arena arena;
    TestImage empty(3, 0, 5);
    const Result<NdArray> r = convertImageMode(arena, ImageMode::Grey, empty.view);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value.count, 0u);
    EXPECT_EQ(r.value.shape[1], 0u);
    EXPECT_EQ(r.value.shape[2], 5u);

    for (const ImageMode mode : {ImageMode::Grey, ImageMode::Rgb}) {
        for (const std::uint32_t fields : {0u, 2u, 4u, 8u}) {
            TestImage frame(fields, 1, 1);
            Arena fresh(256);
            EXPECT_EQ(convertImageMode(fresh, mode, frame.view).code,
                      ErrorCode::UnsuppedImageModeFieldCount);
            // The arena is new for each case, so zero shows that a refusal reserves nothing.
            EXPECT_EQ(fresh.bytesReserved(), 0u);
        }
    }
    // One field suits both Grey and Rgb, so this refusal comes from the mode value.
    TestImage one(1, 1, 1);
    EXPECT_EQ(convertImageMode(arena, static_cast<ImageMode>(3), one.view).code,
              ErrorCode::InvalidImageMode);
}

}  // namespace
}  // namespace pexal
