/*
 * Tests the arithmetic between image values and file samples, and the checks made on a save entry
 * and an image. computeChannelRange reduces a plane to a low and a span; mapSample turns a value
 * into an integer sample and mapCsvValue into a number for text, both using that range and the
 * entry. The mapping tests pass ranges by hand, so a failure there does not depend on how the
 * range was measured. The last two tests cover bit depths per format, size limits and channel
 * groups.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "output/image_encoders.h"
#include "test_image.h"

namespace pexal {
namespace {

using test::saveEntry;
using test::TestImage;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ValueScaling, ChannelRangesByStrategy) {
    struct Case {
        const char* what;
        std::vector<double> plane;
        ImageSaveOptions entry;
        double low, span;
    };
    // The span is high minus low, but becomes 1 when that would be zero or negative, as for a
    // constant plane or reversed bounds, so that (value - low) / span never divides by zero. Given
    // bounds of -2 and 6 yield low -2 and span 8 whatever the plane holds. RangeIntoBounds
    // measures the plane instead; its bounds play no part until the mapping.
    const Case cases[] = {
        {"as is", {2, 3, 4}, saveEntry(ImageFormat::Csv), 0, 1},
        {"own min max", {3, 2, 4}, saveEntry(ImageFormat::Csv, ScaleStrategy::OwnMinMax), 2, 2},
        {"constant", {7, 7, 7}, saveEntry(ImageFormat::Csv, ScaleStrategy::OwnMinMax), 7, 1},
        {"NaN first is ignored",
         {kNaN, 5, kNaN, -1},
         saveEntry(ImageFormat::Csv, ScaleStrategy::OwnMinMax),
         -1,
         6},
        {"infinities",
         {-kInf, 0, kInf},
         saveEntry(ImageFormat::Csv, ScaleStrategy::RangeIntoBounds, -1, 1, 0, 1),
         -kInf,
         kInf},
        {"given bounds",
         {0},
         saveEntry(ImageFormat::Csv, ScaleStrategy::GivenBounds, -1, 1, -2, 6),
         -2,
         8},
        {"equal bounds",
         {0},
         saveEntry(ImageFormat::Csv, ScaleStrategy::GivenBounds, -1, 1, 5, 5),
         5,
         1},
        {"reversed bounds",
         {0},
         saveEntry(ImageFormat::Csv, ScaleStrategy::GivenBounds, -1, 1, 6, -2),
         6,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestImage img(1, 1, static_cast<std::uint32_t>(c.plane.size()), c.plane);
        const ChannelRange r = computeChannelRange(img.view, 0, c.entry);
        EXPECT_EQ(r.low, c.low);
        EXPECT_EQ(r.span, c.span);
    }
    // All NaN: low NaN, span 1.
    TestImage allNaN(1, 2, 1, {kNaN, kNaN});
    const ChannelRange r =
        computeChannelRange(allNaN.view, 0, saveEntry(ImageFormat::Csv, ScaleStrategy::OwnMinMax));
    // With no number to measure, low stays NaN, so each value mapped with this range becomes NaN
    // too.
    EXPECT_TRUE(std::isnan(r.low));
    // EXPECT_EQ(NaN, NaN) would fail, which is why this plane is checked apart from the table.
    EXPECT_EQ(r.span, 1);
    // An empty plane is not read at all (its data pointer is null here).
    for (const auto [h, w] : {std::pair{0u, 3u}, std::pair{3u, 0u}}) {
        // A zero height or width leaves no values, and TestImage then passes a null pointer to its
        // view.
        TestImage empty(1, h, w);
        ASSERT_EQ(empty.view.data, nullptr);
        const ChannelRange e = computeChannelRange(
            empty.view, 0, saveEntry(ImageFormat::Bmp, ScaleStrategy::OwnMinMax));
        EXPECT_EQ(e.low, 0);
        EXPECT_EQ(e.span, 1);
    }
}

TEST(ValueScaling, IntegerSamples) {
    struct Case {
        const char* what;
        ImageSaveOptions entry;
        ChannelRange range;
        double value;
        std::uint32_t sample;
    };
    const ChannelRange unit{0, 1};
    const ImageSaveOptions bmp = saveEntry(ImageFormat::Bmp);
    // Under AsIs a ppm entry without a bit depth takes its values as fractions of 255, so 0.5
    // becomes 128. Once a depth is given the values are samples already, and 0.5 rounds to 1.
    const ImageSaveOptions ppm = saveEntry(ImageFormat::Ppm);
    const ImageSaveOptions own8 = saveEntry(ImageFormat::Tiff, ScaleStrategy::OwnMinMax, 8);
    // Scaled values become (value - low) / span times the largest sample, rounded with halves
    // going up and then clamped. With range {2, 2}, 3 gives 0.5 * 255 = 127.5 and so 128; at 16
    // bits, 1 in {0, 4} gives 0.25 * 65535 = 16383.75 and so 16384. RangeIntoBounds first moves
    // the fraction between the entry's bounds: 12.5 in {10, 10} is 0.25, which bounds 1 and 0 turn
    // into 0.75, or 191.25 and so 191. NaN becomes the largest sample.
    const Case cases[] = {
        {"bmp as is 0.5 rounds away from zero", bmp, unit, 0.5, 1},
        {"bmp as is 200.4", bmp, unit, 200.4, 200},
        {"bmp as is clamps high", bmp, unit, 300, 255},
        {"bmp as is clamps low", bmp, unit, -7, 0},
        {"bmp NaN", bmp, unit, kNaN, 255},
        {"bmp +inf", bmp, unit, kInf, 255},
        {"bmp -inf", bmp, unit, -kInf, 0},
        {"bmp -0", bmp, unit, -0.0, 0},
        {"ppm without depth takes fractions", ppm, unit, 0.5, 128},
        {"ppm fraction clamps", ppm, unit, 2, 255},
        {"ppm with depth takes samples", saveEntry(ImageFormat::Ppm, ScaleStrategy::AsIs, 8), unit,
         0.5, 1},
        {"ppm 16 bit", saveEntry(ImageFormat::Ppm, ScaleStrategy::AsIs, 16), unit, 70000, 65535},
        {"ppm 12 bit", saveEntry(ImageFormat::Ppm, ScaleStrategy::AsIs, 12), unit, 5000, 4095},
        {"own range low", own8, {2, 2}, 2, 0},
        {"own range half rounds up", own8, {2, 2}, 3, 128},
        {"own range high", own8, {2, 2}, 4, 255},
        {"own range all NaN", own8, {kNaN, 1}, 4, 255},
        {"16 bit", saveEntry(ImageFormat::Tiff, ScaleStrategy::OwnMinMax, 16), {0, 4}, 1, 16384},
        {"given bounds",
         saveEntry(ImageFormat::Bmp, ScaleStrategy::GivenBounds, -1, 1, 5, 5),
         {5, 1},
         5.5,
         128},
        {"range into bounds",
         saveEntry(ImageFormat::Bmp, ScaleStrategy::RangeIntoBounds, -1, 1, 0.25, 0.75),
         {10, 10},
         15,
         128},
        {"range into reversed bounds",
         saveEntry(ImageFormat::Bmp, ScaleStrategy::RangeIntoBounds, -1, 1, 1, 0),
         {10, 10},
         12.5,
         191},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mapSample(c.value, c.range, c.entry), c.sample);
    }
}

TEST(ValueScaling, CsvValues) {
    struct Case {
        const char* what;
        ImageSaveOptions entry;
        ChannelRange range;
        double value;
        double expected;
    };
    const ChannelRange unit{0, 1};
    const ImageSaveOptions depth8 = saveEntry(ImageFormat::Csv, ScaleStrategy::AsIs, 8);
    // Under AsIs a bit depth rounds and clamps, while without one the value passes unchanged.
    // Under OwnMinMax the depth only multiplies: 1 in {0, 2} at 16 bits is 0.5 * 65535 = 32767.5,
    // kept with its fraction. Scaled values are not clamped either, so 7 with range {5, 1} gives
    // 2. That entry's own bounds are both 0, which shows that low and span come from the range
    // argument.
    const Case cases[] = {
        {"raw", saveEntry(ImageFormat::Csv), unit, 300.25, 300.25},
        {"depth 8 rounds", depth8, unit, 3.7, 4},
        {"depth 8 clamps high", depth8, unit, 300, 255},
        {"depth 8 clamps low", depth8, unit, -1, 0},
        {"depth 8 NaN", depth8, unit, kNaN, 255},
        {"own range", saveEntry(ImageFormat::Csv, ScaleStrategy::OwnMinMax), {2, 4}, 3, 0.25},
        {"own range with depth is not rounded",
         saveEntry(ImageFormat::Csv, ScaleStrategy::OwnMinMax, 16),
         {0, 2},
         1,
         32767.5},
        {"range into bounds",
         saveEntry(ImageFormat::Csv, ScaleStrategy::RangeIntoBounds, -1, 1, 0.25, 0.75),
         {10, 10},
         15,
         0.5},
        {"given bounds", saveEntry(ImageFormat::Csv, ScaleStrategy::GivenBounds), {5, 1}, 7, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mapCsvValue(c.value, c.range, c.entry), c.expected);
    }
    // NaN stays NaN in csv files except under strategy 0 with a bit depth.
    EXPECT_TRUE(std::isnan(
        mapCsvValue(kNaN, {0, 1}, saveEntry(ImageFormat::Csv, ScaleStrategy::OwnMinMax, 8))));
}

TEST(ValueScaling, EntryChecksBitDepthPerFormat) {
    struct Case {
        ImageFormat format;
        int depth;
        ErrorCode expected;
    };
    // A depth of -1 leaves the field absent, and the formats tried that way accept it. The rows
    // sit on both sides of each limit: 1 to 31 for csv, 1 to 16 for ppm, and just 8 or 16 for bmp
    // and tiff. Fimg accepts even 0 and 255.
    const Case cases[] = {
        {ImageFormat::Csv, -1, ErrorCode::Ok},
        {ImageFormat::Csv, 1, ErrorCode::Ok},
        {ImageFormat::Csv, 31, ErrorCode::Ok},
        {ImageFormat::Csv, 0, ErrorCode::InvalidBits},
        {ImageFormat::Csv, 32, ErrorCode::InvalidBits},
        {ImageFormat::Fimg, 0, ErrorCode::Ok},
        {ImageFormat::Fimg, 255, ErrorCode::Ok},
        {ImageFormat::Ppm, 1, ErrorCode::Ok},
        {ImageFormat::Ppm, 16, ErrorCode::Ok},
        {ImageFormat::Ppm, 0, ErrorCode::InvalidBits},
        {ImageFormat::Ppm, 17, ErrorCode::InvalidBits},
        {ImageFormat::Bmp, 8, ErrorCode::Ok},
        {ImageFormat::Bmp, 16, ErrorCode::Ok},
        {ImageFormat::Bmp, 12, ErrorCode::InvalidBits},
        {ImageFormat::Bmp, 0, ErrorCode::InvalidBits},
        {ImageFormat::Tiff, -1, ErrorCode::Ok},
        {ImageFormat::Tiff, 16, ErrorCode::Ok},
        {ImageFormat::Tiff, 1, ErrorCode::InvalidBits},
        {ImageFormat::Tiff, 32, ErrorCode::InvalidBits},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.format) << " depth " << c.depth);
        EXPECT_EQ(checkImageSaveOptions(saveEntry(c.format, ScaleStrategy::AsIs, c.depth)),
                  c.expected);
    }
    // The casts make values outside the enumerations, and each kind of bad option has its own
    // error code. The last check asks for zero channels per file.
    EXPECT_EQ(checkImageSaveOptions(saveEntry(static_cast<ImageFormat>(5))),
              ErrorCode::InvalidImageFormat);
    EXPECT_EQ(checkImageSaveOptions(saveEntry(ImageFormat::Csv, static_cast<ScaleStrategy>(4))),
              ErrorCode::InvalidScaleStrategy);
    EXPECT_EQ(checkImageSaveOptions(saveEntry(ImageFormat::Csv, ScaleStrategy::AsIs, -1, 0)),
              ErrorCode::InvalidImageSaveOpts);
}

TEST(ValueScaling, HeaderLimitsAreRefusedNotWrapped) {
    double pixel = 0;
    auto image = [&](std::uint32_t c, std::uint32_t h, std::uint32_t w) {
        NdArray a = makeContiguousView(&pixel, {c, h, w});
        return a;  // never read: only the checks run
    };
    struct Case {
        const char* what;
        ImageFormat format;
        int depth;
        std::uint32_t height, width;
        ErrorCode expected;
    };
    // Some rows use a zero height or width so that no pixel bytes add up and just the dimension
    // limit is tested. For the bmp size limit, a row one pixel wide takes 4 bytes with padding and
    // 54 bytes of headers come first: 1073741810 rows make 4294967294 bytes, which still fits in
    // 32 bits, and one more row makes 4294967298. At 8 bits, 65535 * 65535 tiff samples are
    // 4294836225 bytes, which leaves room for the headers below 4 GiB; 16 bits double that.
    const Case cases[] = {
        {"tiff widest", ImageFormat::Tiff, 8, 1, 65535, ErrorCode::Ok},
        {"tiff too wide", ImageFormat::Tiff, 8, 1, 65536, ErrorCode::FileTooBig},
        {"tiff too high", ImageFormat::Tiff, 8, 65536, 1, ErrorCode::FileTooBig},
        {"tiff largest 8 bit", ImageFormat::Tiff, 8, 65535, 65535, ErrorCode::Ok},
        {"tiff 16 bit past 4 GiB", ImageFormat::Tiff, 16, 65535, 65535, ErrorCode::FileTooBig},
        {"bmp widest", ImageFormat::Bmp, 8, 0, 0x7fffffff, ErrorCode::Ok},
        {"bmp too wide", ImageFormat::Bmp, 8, 1, 0x80000000u, ErrorCode::FileTooBig},
        {"bmp too high", ImageFormat::Bmp, 8, 0x80000000u, 0, ErrorCode::FileTooBig},
        {"bmp past 4 GiB", ImageFormat::Bmp, 16, 1u << 29, 1, ErrorCode::FileTooBig},
        {"bmp of 2^32 - 2 bytes", ImageFormat::Bmp, 8, 1073741810, 1, ErrorCode::Ok},
        {"bmp of 2^32 + 2 bytes", ImageFormat::Bmp, 8, 1073741811, 1, ErrorCode::FileTooBig},
        {"csv has no header limit", ImageFormat::Csv, -1, 0xffffffffu, 0xffffffffu, ErrorCode::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(checkImageForFormat(image(1, c.height, c.width), 0,
                                      saveEntry(c.format, ScaleStrategy::AsIs, c.depth)),
                  c.expected);
    }
    // Channel groups must lie inside the image.
    const ImageSaveOptions three = saveEntry(ImageFormat::Csv, ScaleStrategy::AsIs, -1, 3);
    EXPECT_EQ(checkImageForFormat(image(3, 1, 1), 0, three), ErrorCode::Ok);
    // Three channels starting at channel 1 would need channel 3, but the image ends at channel 2.
    EXPECT_EQ(checkImageForFormat(image(3, 1, 1), 1, three), ErrorCode::InvalidImageSaveOpts);
    // A fimg entry is not held to the group rule: 12 channels per file pass for an image of 8.
    EXPECT_EQ(checkImageForFormat(image(8, 1, 1), 0,
                                  saveEntry(ImageFormat::Fimg, ScaleStrategy::AsIs, -1, 12)),
              ErrorCode::Ok);
    // The view must have three dimensions; a plain [H][W] array is refused with the same code as a
    // bad group.
    EXPECT_EQ(checkImageForFormat(makeContiguousView(&pixel, {1, 1}), 0, three),
              ErrorCode::InvalidImageSaveOpts);
}

}  // namespace
}  // namespace pexal
