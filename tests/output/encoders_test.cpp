/*
 * Compares what the encoders produce in memory with output known in advance, so no file is
 * involved. Small images, given channel by channel, are encoded to a string and checked whole:
 * text formats against literals, binary ones against bytes put together by the header and
 * directory helpers below. A second group of tests sends the encoders' output through an OutBuffer
 * into a sink that counts calls and can refuse them. Those pin down that output stops at the first
 * refused block and that bad options are rejected before a byte is passed on.
 */
#include "output/image_encoders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "test_image.h"

namespace pexal {
namespace {

using test::Bytes;
using test::hexBytes;
using test::saveEntry;
using test::TestImage;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The argument first is the index of the channel where the group to encode starts. A failure is
// recorded without ending the test, so the caller still compares whatever value came back and
// reports that mismatch as well.
std::string encode(const TestImage& img, const ImageSaveOptions& e, std::uint32_t first = 0) {
    Result<std::string> r = encodeImageToString(img.view, first, e);
    EXPECT_EQ(r.code, ErrorCode::Ok);
    return r.value;
}

TEST(CsvFile, TextLayout) {
    struct Case {
        const char* what;
        std::uint32_t c, h, w;
        std::vector<double> values;
        ImageSaveOptions entry;
        std::uint32_t first;
        std::string expected;
    };
    const ImageSaveOptions csv = saveEntry(ImageFormat::Csv);
    // Negation flips the sign bit of the NaN. The text keeps that bit, so nan and -nan are
    // separate expectations, just as -0 keeps its sign.
    const double negNaN = -kNaN;
    // Pixels are separated by commas, the channels of one pixel by colons. In the rgb case the
    // planes are {0.25, 1}, {0.5, 2} and {1, 3}, so pixel 0 takes the first value of each plane
    // and reads 0.25:0.5:1. Each row ends in a newline even when it has no pixels, hence two bare
    // newlines for width 0 and height 2, but an empty text for height 0. Scaling to 16 bits does
    // not round: (2 - 1) / (3 - 1) * 65535 stays 32767.5.
    const Case cases[] = {
        {"3x2 grey", 1, 2, 3, {0, 1, 2, 3, 4, 5}, csv, 0, "0,1,2\n3,4,5\n"},
        {"1x1", 1, 1, 1, {0.1}, csv, 0, "0.1\n"},
        {"2x1 rgb group",
         3,
         1,
         2,
         {0.25, 1, 0.5, 2, 1, 3},
         saveEntry(ImageFormat::Csv, ScaleStrategy::AsIs, -1, 3),
         0,
         "0.25:0.5:1,1:2:3\n"},
        {"second group", 2, 1, 1, {7, 8}, csv, 1, "8\n"},
        {"width 0", 1, 2, 0, {}, csv, 0, "\n\n"},
        {"height 0", 1, 0, 3, {}, csv, 0, ""},
        {"number texts",
         1,
         1,
         9,
         {kNaN, negNaN, -0.0, kInf, -kInf, 1e21, 1e-6, 0.1 + 0.2, -2.5},
         csv,
         0,
         "nan,-nan,-0,inf,-inf,1000000000000000000000,0.000001,0.30000000000000004,-2.5\n"},
        {"own range with 16 bits",
         1,
         1,
         3,
         {1, 2, 3},
         saveEntry(ImageFormat::Csv, ScaleStrategy::OwnMinMax, 16),
         0,
         "0,32767.5,65535\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestImage img(c.c, c.h, c.w, c.values);
        EXPECT_EQ(encode(img, c.entry, c.first), c.expected);
    }
    // 0/0 computed at run time carries the sign the hardware gives it.
    volatile double zero = 0;
    // The volatile operand keeps the compiler from folding the division. x86 sets the sign bit of
    // this NaN and ARM does not, so the expected text is derived from the computed value instead
    // of being fixed.
    const double computed = zero / zero;
    TestImage img(1, 1, 1, {computed});
    EXPECT_EQ(encode(img, csv), std::signbit(computed) ? "-nan\n" : "nan\n");
}

// The header is a text line with the magic, then width, height and channel count in that order,
// the reverse of the TestImage arguments. The samples follow as raw 8-byte doubles; 1.0 appears as
// 00 .. f0 3f, low byte first.
TEST(FimgFile, RawDoublesChannelMajor) {
    TestImage one(1, 1, 1, {1.0});
    EXPECT_EQ(hexBytes(encode(one, saveEntry(ImageFormat::Fimg))),
              "46 49 4d 47 0a 31 20 31 20 31 0a 00 00 00 00 00 00 f0 3f");

    TestImage img(1, 3, 4);
    const std::string bytes = encode(img, saveEntry(ImageFormat::Fimg));
    // The header "FIMG\n4 3 1\n" takes 11 bytes and the 12 samples take 96, which makes 107.
    EXPECT_EQ(bytes.size(), 107u);
    EXPECT_EQ(bytes.substr(0, 11), "FIMG\n4 3 1\n");

    TestImage flat(1, 0, 4);
    EXPECT_EQ(encode(flat, saveEntry(ImageFormat::Fimg)), "FIMG\n4 0 1\n");

    // Channel by channel, bits kept exactly (NaN payload, -0), at most 8 channels,
    // no scaling whatever the strategy.
    std::vector<double> values(10 * 2);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i) + 0.5;
    std::uint64_t payloadBits = 0x7ff800000000beefULL;
    // The bits are copied in so that the payload is set exactly. The comparison below is by memory
    // for the same reason: NaN is unequal to itself, and -0.0 equals 0.0, so comparing doubles
    // would misjudge both.
    std::memcpy(&values[1], &payloadBits, 8);
    values[2] = -0.0;
    TestImage ten(10, 1, 2, values);
    const std::string all =
        encode(ten, saveEntry(ImageFormat::Fimg, ScaleStrategy::OwnMinMax, 16, 10));
    // Ten channels are asked for and eight are written: 11 header bytes plus 8 channels of 2
    // samples of 8 bytes, 139 in all. The size must hold before memcmp reads 128 bytes past the
    // header, so this one is an ASSERT.
    ASSERT_EQ(all.size(), 11u + 8 * 8 * 2);
    EXPECT_EQ(all.substr(0, 11), "FIMG\n2 1 8\n");
    EXPECT_EQ(std::memcmp(all.data() + 11, values.data(), 8 * 16), 0);
}

TEST(PpmFile, TextLayout) {
    struct Case {
        const char* what;
        std::uint32_t c, h, w;
        std::vector<double> values;
        ImageSaveOptions entry;
        std::string expected;
    };
    // Every pixel is written as three numbers, each followed by a space, so a row ends in a space
    // and a newline. Grey repeats its value three times; with two channels the first also fills
    // the third place, giving 10 20 10. In the fractions case 1 becomes 255, while the cases with
    // an explicit depth keep their sample values as they are.
    const Case cases[] = {
        {"2x1 grey fractions",
         1,
         1,
         2,
         {0, 1},
         saveEntry(ImageFormat::Ppm),
         "P3\n2 1\n255\n0 0 0 255 255 255 \n"},
        {"1x1 rgb 16 bit",
         3,
         1,
         1,
         {65535, 256, 1},
         saveEntry(ImageFormat::Ppm, ScaleStrategy::AsIs, 16, 3),
         "P3\n1 1\n65535\n65535 256 1 \n"},
        {"3x2 grey 8 bit",
         1,
         2,
         3,
         {0, 1, 2, 3, 4, 255},
         saveEntry(ImageFormat::Ppm, ScaleStrategy::AsIs, 8),
         "P3\n3 2\n255\n0 0 0 1 1 1 2 2 2 \n3 3 3 4 4 4 255 255 255 \n"},
        {"two channels repeat the first",
         2,
         1,
         1,
         {10, 20},
         saveEntry(ImageFormat::Ppm, ScaleStrategy::AsIs, 8, 2),
         "P3\n1 1\n255\n10 20 10 \n"},
        {"height 0", 1, 0, 2, {}, saveEntry(ImageFormat::Ppm), "P3\n2 0\n255\n"},
        {"width 0", 1, 2, 0, {}, saveEntry(ImageFormat::Ppm), "P3\n0 2\n255\n\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestImage img(c.c, c.h, c.w, c.values);
        EXPECT_EQ(encode(img, c.entry), c.expected);
    }
}

// Builds the 54 bytes in front of the pixels: a 14-byte file header and a 40-byte info header.
// rowBytes is the row length after padding to a multiple of 4, which the caller must work out: 3
// pixels of 6 bytes are 18, so the wide 3x2 case passes 20. The total size and the image size both
// depend on it.
std::string bmpHeader(std::uint32_t w, std::uint32_t h, std::uint32_t rowBytes, bool wide) {
    return Bytes()
        .str("BM")
        .u32(54 + rowBytes * h)
        .u16(0)
        .u16(0)
        .u32(54)
        .u32(40)
        .u32(w)
        .u32(h)
        .u16(1)
        .u16(wide ? 48 : 24)
        .u32(0)
        .u32(rowBytes * h)
        .u32(2835)
        .u32(2835)
        .u32(0)
        .u32(0)
        .s;
}

TEST(BmpFile, BinaryLayout) {
    struct Case {
        const char* what;
        std::uint32_t c, h, w;
        std::vector<double> values;
        ImageSaveOptions entry;
        std::string expected;
    };
    const ImageSaveOptions rgb8 = saveEntry(ImageFormat::Bmp, ScaleStrategy::AsIs, 8, 3);
    const ImageSaveOptions grey16 = saveEntry(ImageFormat::Bmp, ScaleStrategy::AsIs, 16);
    // Pixels are stored blue, green, red, so the rgb value 255, 128, 0 comes out as 0, 128, 255.
    // Rows run from the bottom up: in the 2x2 case 3 and 4 precede 1 and 2. The trailing zeros in
    // each expected row are its padding, for example two bytes after the six of a 2-pixel 24-bit
    // row.
    const Case cases[] = {
        {"1x1 rgb 8 bit",
         3,
         1,
         1,
         {255, 128, 0},
         rgb8,
         bmpHeader(1, 1, 4, false) + Bytes().u8(0).u8(128).u8(255).u8(0).s},
        {"1x1 grey 16 bit",
         1,
         1,
         1,
         {513},
         grey16,
         bmpHeader(1, 1, 8, true) + Bytes().u16(513).u16(513).u16(513).u16(0).s},
        {"2x1 grey default depth",
         1,
         1,
         2,
         {1, 2},
         saveEntry(ImageFormat::Bmp),
         bmpHeader(2, 1, 8, false) + Bytes().u8(1).u8(1).u8(1).u8(2).u8(2).u8(2).u16(0).s},
        {"2x2 bottom row first",
         1,
         2,
         2,
         {1, 2, 3, 4},
         saveEntry(ImageFormat::Bmp),
         bmpHeader(2, 2, 8, false) + Bytes().u8(3).u8(3).u8(3).u8(4).u8(4).u8(4).u16(0).s +
             Bytes().u8(1).u8(1).u8(1).u8(2).u8(2).u8(2).u16(0).s},
        {"3x2 rgb 16 bit",
         3,
         2,
         3,
         {0, 1, 2, 3, 4, 5, 100, 101, 102, 103, 104, 105, 1000, 1001, 1002, 1003, 1004, 1005},
         saveEntry(ImageFormat::Bmp, ScaleStrategy::AsIs, 16, 3),
         bmpHeader(3, 2, 20, true) +
             Bytes()
                 .u16(1003)
                 .u16(103)
                 .u16(3)
                 .u16(1004)
                 .u16(104)
                 .u16(4)
                 .u16(1005)
                 .u16(105)
                 .u16(5)
                 .u16(0)
                 .s +
             Bytes()
                 .u16(1000)
                 .u16(100)
                 .u16(0)
                 .u16(1001)
                 .u16(101)
                 .u16(1)
                 .u16(1002)
                 .u16(102)
                 .u16(2)
                 .u16(0)
                 .s},
        {"two channels: blue and red show the first",
         2,
         1,
         1,
         {10, 20},
         saveEntry(ImageFormat::Bmp, ScaleStrategy::AsIs, 8, 2),
         bmpHeader(1, 1, 4, false) + Bytes().u8(10).u8(20).u8(10).u8(0).s},
        {"height 0", 1, 0, 3, {}, saveEntry(ImageFormat::Bmp), bmpHeader(3, 0, 12, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestImage img(c.c, c.h, c.w, c.values);
        EXPECT_EQ(hexBytes(encode(img, c.entry)), hexBytes(c.expected));
    }
    // The documented 1x1 file, byte for byte.
    TestImage px(3, 1, 1, {255, 128, 0});
    EXPECT_EQ(hexBytes(encode(px, rgb8)),
              "42 4d 3a 00 00 00 00 00 00 00 36 00 00 00 28 00 00 00 01 00 00 00 01 00 00 00 01 "
              "00 18 00 00 00 00 00 04 00 00 00 13 0b 00 00 13 0b 00 00 00 00 00 00 00 00 00 00 "
              "00 80 ff 00");
}

// Lays out an 8-byte header, the samples, then a directory of ten 12-byte entries between its
// 2-byte count and a 4-byte zero that ends the chain. The directory offset is therefore 8 plus the
// data length, and the whole file is 134 bytes plus the data.
std::string tiffFile(std::uint32_t w, std::uint32_t h, std::uint32_t bits,
                     const std::string& data) {
    const auto d = static_cast<std::uint32_t>(data.size());
    Bytes b;
    b.str("II").u16(42).u32(8 + d).str(data).u16(10);
    // Each row holds tag, field type, count and value, in ascending tag order as TIFF requires.
    // Type 3 is a 16-bit value, yet it can be written as 32 bits here because in little-endian
    // order its low half comes first and the rest is zero.
    const std::uint32_t entries[10][4] = {
        {256, 3, 1, w}, {257, 3, 1, h}, {258, 3, 1, bits}, {259, 3, 1, 1}, {262, 3, 1, 1},
        {273, 4, 1, 8}, {277, 3, 1, 1}, {278, 3, 1, h},    {279, 4, 1, d}, {296, 3, 1, 2}};
    for (const auto& e : entries) b.u16(e[0]).u16(e[1]).u32(e[2]).u32(e[3]);
    return b.u32(0).s;
}

TEST(TiffFile, BinaryLayout) {
    struct Case {
        const char* what;
        std::uint32_t c, h, w;
        std::vector<double> values;
        ImageSaveOptions entry;
        std::string expected;
    };
    // The 3x3 data needs an explicit length, since it starts with a zero byte and a plain literal
    // would end there. The rgb case gives the other two planes the values 50 and 90, so a sample
    // taken from the wrong channel would show up at once.
    const Case cases[] = {
        {"1x1 8 bit", 1, 1, 1, {7}, saveEntry(ImageFormat::Tiff), tiffFile(1, 1, 8, "\x07")},
        {"3x3 8 bit",
         1,
         3,
         3,
         {0, 1, 2, 3, 4, 5, 6, 7, 8},
         saveEntry(ImageFormat::Tiff),
         tiffFile(3, 3, 8, std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08", 9))},
        {"2x2 16 bit",
         1,
         2,
         2,
         {1, 256, 65535, 4660},
         saveEntry(ImageFormat::Tiff, ScaleStrategy::AsIs, 16),
         tiffFile(2, 2, 16, Bytes().u16(1).u16(256).u16(65535).u16(4660).s)},
        {"3x2 rgb shows red only",
         3,
         2,
         3,
         {1, 2, 3, 4, 5, 6, 50, 50, 50, 50, 50, 50, 90, 90, 90, 90, 90, 90},
         saveEntry(ImageFormat::Tiff, ScaleStrategy::AsIs, 8, 3),
         tiffFile(3, 2, 8, "\x01\x02\x03\x04\x05\x06")},
        {"height 0", 1, 0, 4, {}, saveEntry(ImageFormat::Tiff), tiffFile(4, 0, 8, "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestImage img(c.c, c.h, c.w, c.values);
        EXPECT_EQ(hexBytes(encode(img, c.entry)), hexBytes(c.expected));
    }
    // The documented 2x1 file, byte for byte; its directory starts at the odd offset 10.
    TestImage two(1, 1, 2, {0, 255});
    const std::string bytes = encode(two, saveEntry(ImageFormat::Tiff));
    EXPECT_EQ(bytes.size(), 136u);
    EXPECT_EQ(hexBytes(bytes),
              "49 49 2a 00 0a 00 00 00 00 ff 0a 00 "
              "00 01 03 00 01 00 00 00 02 00 00 00 01 01 03 00 01 00 00 00 01 00 00 00 "
              "02 01 03 00 01 00 00 00 08 00 00 00 03 01 03 00 01 00 00 00 01 00 00 00 "
              "06 01 03 00 01 00 00 00 01 00 00 00 11 01 04 00 01 00 00 00 08 00 00 00 "
              "15 01 03 00 01 00 00 00 01 00 00 00 16 01 03 00 01 00 00 00 01 00 00 00 "
              "17 01 04 00 01 00 00 00 02 00 00 00 28 01 03 00 01 00 00 00 02 00 00 00 "
              "00 00 00 00");
    TestImage nine(1, 3, 3);
    EXPECT_EQ(encode(nine, saveEntry(ImageFormat::Tiff)).size(), 143u);
}

// Takes bytes until a limit, then fails every call and counts what it was offered.
class FailingSink final : public ByteSink {
  public:
    explicit FailingSink(std::size_t limit) : limit_(limit) {}
    ErrorCode write(const void* data, std::size_t size) noexcept override {
        ++calls;
        // A block that does not fit is refused whole, so taken holds complete blocks only. The
        // flag makes the failure permanent: a smaller block that would still fit is refused too,
        // and calls counts it, which exposes a caller that carries on after an error.
        if (failed || taken.size() + size > limit_) {
            failed = true;
            return ErrorCode::NoSpaceLeft;
        }
        taken.append(static_cast<const char*>(data), size);
        return ErrorCode::Ok;
    }
    std::string taken;
    int calls = 0;
    bool failed = false;

  private:
    std::size_t limit_;
};

TEST(Encoders, StopAtTheFirstFailingWrite) {
    // Large enough that every format hands several blocks to the sink.
    std::vector<double> values(3 * 100 * 100);
    // The remainder keeps samples within 0 to 250, so they fit in 8 bits.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i % 251);
    TestImage img(3, 100, 100, values);
    for (const ImageFormat f : {ImageFormat::Csv, ImageFormat::Fimg, ImageFormat::Ppm,
                                ImageFormat::Bmp, ImageFormat::Tiff}) {
        SCOPED_TRACE(static_cast<int>(f));
        const ImageSaveOptions e = saveEntry(f, ScaleStrategy::AsIs, -1, 3);
        const std::string whole = encode(img, e);
        // Tiff stores one channel of the three; at one byte a sample that is 10000 + 134 bytes,
        // the shortest of these outputs. More than two full buffers are needed so that the larger
        // limit below is really exceeded.
        ASSERT_GT(whole.size(), 2 * OutBuffer::kCapacity);
        // Limit 0 refuses the first block. A limit of one byte more than the capacity accepts one
        // full block and refuses the second, so the expected call counts are 1 and 2.
        for (const std::size_t limit : {std::size_t{0}, OutBuffer::kCapacity + 1}) {
            FailingSink sink(limit);
            OutBuffer out(sink);
            EXPECT_EQ(encodeImage(out, img.view, 0, e), ErrorCode::NoSpaceLeft);
            // The flush has to report the earlier error again without offering the remaining bytes
            // to the sink, which the call count then confirms.
            EXPECT_EQ(out.flush(), ErrorCode::NoSpaceLeft);
            // One refused block, nothing offered after it.
            EXPECT_EQ(sink.calls, static_cast<int>(limit / OutBuffer::kCapacity) + 1);
            EXPECT_EQ(sink.taken, whole.substr(0, sink.taken.size()));
        }
    }
}

TEST(Encoders, RefuseBadEntriesBeforeWriting) {
    TestImage img(1, 1, 1, {1});
    // The limit is far above what these images need, so a stray write would succeed and be counted
    // instead of being hidden by a refusal.
    FailingSink sink(1 << 20);
    OutBuffer out(sink);
    EXPECT_EQ(encodeImage(out, img.view, 0, saveEntry(ImageFormat::Tiff, ScaleStrategy::AsIs, 12)),
              ErrorCode::InvalidBits);
    // Channel 1 does not exist in a one-channel image, so the group starting there is refused.
    EXPECT_EQ(encodeImage(out, img.view, 1, saveEntry(ImageFormat::Csv)),
              ErrorCode::InvalidImageSaveOpts);
    // The flush matters: bytes left in the buffer by a refused call would reach the sink only now.
    // Its Ok also shows that a refusal does not put the buffer into a failed state.
    EXPECT_EQ(out.flush(), ErrorCode::Ok);
    EXPECT_EQ(sink.calls, 0);
}

}  // namespace
}  // namespace pexal
