/*
 * Turns a group of consecutive image channels into the bytes of a csv, fimg, ppm, bmp or tiff
 * file. encodeImage runs the checks and then picks the encoder; the encoders rely on those checks
 * for channel bounds, bit depths and 32-bit size fields and do not repeat them. Except for fimg,
 * which stores raw doubles, an encoder builds one Mapper, fills its ranges from the image and then
 * converts value by value. Results of single writes are mostly dropped, because the buffer keeps
 * its first error and the encoders test it at row ends.
 */
#include "output/image_encoders.h"

#include <bit>
#include <cmath>

#include "core/format.h"

namespace pexal {
namespace {

constexpr std::uint64_t kU32Max = 0xffffffffu;
constexpr std::uint32_t kBmpHeaderBytes = 54;
constexpr std::uint32_t kTiffFixedBytes = 134;  // 8-byte header + directory of 10 entries

bool validFormat(ImageFormat f) noexcept {
    return static_cast<std::uint8_t>(f) <= static_cast<std::uint8_t>(ImageFormat::Tiff);
}

std::uint32_t bitDepthOf(const ImageSaveOptions& e) noexcept {
    return e.bitDepth.present ? e.bitDepth.value : 8u;
}

// 2^b - 1 for a depth that passed the entry check (1 to 31).
double maxSampleOf(const ImageSaveOptions& e) noexcept {
    // The shift works on an unsigned 32-bit one, so depth 31 is defined but 32 would not be. Depth
    // 8 gives 255. fimg accepts any depth, but its encoder builds no Mapper and so never gets
    // here.
    return static_cast<double>((std::uint32_t{1} << bitDepthOf(e)) - 1u);
}

std::uint32_t sampleBytesOf(const ImageSaveOptions& e) noexcept {
    return bitDepthOf(e) == 16 ? 2u : 1u;
}

std::uint32_t minU32(std::uint32_t a, std::uint32_t b) noexcept {
    return a < b ? a : b;
}

struct Dims {
    std::uint32_t channels, height, width;
};

// Reads three shape entries, so ndim must already be known to be 3.
Dims dimsOf(const NdArray& image) noexcept {
    return {image.shape[0], image.shape[1], image.shape[2]};
}

// Reading an image through its strides.
struct Reader {
    // The strides index a double pointer, so they count elements, not bytes. A contiguous
    // [3][4][5] image has strides 20, 5 and 1, and at(1, 2, 3) reads element 20 + 10 + 3 = 33.
    const double* data;
    std::size_t cs, ys, xs;

    explicit Reader(const NdArray& a) noexcept
        : data(a.as<const double>()), cs(a.strides[0]), ys(a.strides[1]), xs(a.strides[2]) {}
    double at(std::uint32_t c, std::uint32_t y, std::uint32_t x) const noexcept {
        return data[c * cs + y * ys + x * xs];
    }
};

// Everything the value mapping of one file needs, fixed before the first sample.
struct Mapper {
    // Indexed by the position within the group, not by the image channel; computeRanges must run
    // before an encoder reads it.
    ChannelRange ranges[kMaxFileChannels];
    ScaleStrategy strategy;
    double scaleMin, boundsDiff;
    double maxSample;  // m of the integer formats and of csv with a bit depth
    bool depthGiven;
    bool ppmFraction;  // ppm without bit depth: strategy-0 values are fractions of 255

    explicit Mapper(const ImageSaveOptions& e) noexcept
        : strategy(e.scaleStrategy),
          scaleMin(e.rangeMin),
          boundsDiff(e.rangeMax - e.rangeMin),
          maxSample(maxSampleOf(e)),
          depthGiven(e.bitDepth.present),
          ppmFraction(e.imageFormat == ImageFormat::Ppm && !e.bitDepth.present) {}

    void computeRanges(const NdArray& image, std::uint32_t first, std::uint32_t count,
                       const ImageSaveOptions& e) noexcept {
        for (std::uint32_t i = 0; i < count; ++i)
            ranges[i] = computeChannelRange(image, first + i, e);
    }

    // n, or t under strategy 3 (strategies 1 to 3 only).
    double scaled(double v, const ChannelRange& r) const noexcept {
        // computeChannelRange never returns a zero span, so a flat channel does not divide by
        // zero. With range 2 to 6, v = 3 gives n = 0.25; strategy 3 with bounds 10 to 20 turns
        // that into 12.5. Reversed bounds keep a negative boundsDiff and so invert the values.
        const double n = (v - r.low) / r.span;
        if (strategy == ScaleStrategy::RangeIntoBounds) return n * boundsDiff + scaleMin;
        return n;
    }

    // NaN and +inf give m, negative values and -0 give 0.
    static double clampRound(double x, double m) noexcept {
        // The operand order matters: a comparison with NaN is false, so NaN selects m here, and
        // the result is finite before anyone casts it to an integer. Swapping the operands would
        // let NaN through this line.
        const double y = x < m ? x : m;
        const double z = y > 0 ? y : 0.0;
        return std::round(z);
    }

    // With depth 8, strategy 0 turns 300.4 into 255, while a scaled n of 0.5 is written as 127.5,
    // neither rounded nor clamped.
    double csv(double v, const ChannelRange& r) const noexcept {
        if (strategy == ScaleStrategy::AsIs) return depthGiven ? clampRound(v, maxSample) : v;
        const double s = scaled(v, r);
        return depthGiven ? s * maxSample : s;
    }

    // Without a bit depth, a strategy-0 ppm value of 0.5 becomes 127.5 and is stored as 128; with
    // depth 8 given, the same 0.5 is taken as a sample and rounds to 1. Strategy 3 also multiplies
    // by the largest sample, so bounds 0 to 0.5 at depth 8 use samples 0 to 128.
    std::uint32_t sample(double v, const ChannelRange& r) const noexcept {
        double x;
        if (strategy == ScaleStrategy::AsIs)
            x = ppmFraction ? v * 255.0 : v;
        else
            x = scaled(v, r) * maxSample;
        // The clamp keeps the value within 0 to 2^31 - 1, so the conversion to an unsigned integer
        // is defined.
        return static_cast<std::uint32_t>(clampRound(x, maxSample));
    }
};

// Writes one text line per image row, with commas between pixels and colons between the channels
// of a pixel: two pixels of two channels read 1:2,3:4. Channels of the group past the eighth are
// left out.
ErrorCode encodeCsv(OutBuffer& out, const NdArray& image, std::uint32_t first,
                    const ImageSaveOptions& e) noexcept {
    const Dims d = dimsOf(image);
    const std::uint32_t c = minU32(e.channelsPerFile, kMaxFileChannels);
    Mapper map(e);
    map.computeRanges(image, first, c, e);
    const Reader in(image);
    char text[kNumberTextMax];
    for (std::uint32_t y = 0; y < d.height; ++y) {
        for (std::uint32_t x = 0; x < d.width; ++x) {
            if (x > 0) out.put(',');
            for (std::uint32_t i = 0; i < c; ++i) {
                if (i > 0) out.put(':');
                const double v = map.csv(in.at(first + i, y, x), map.ranges[i]);
                out.append(text, formatShortest(text, v));
            }
        }
        PEXAL_TRY(out.put('\n'));
    }
    return out.error();
}

// Stores whole channel planes one after another behind a text header, unlike the other encoders,
// which finish a pixel before moving on. The bit pattern of each double is copied, so NaN and -0
// survive.
ErrorCode encodeFimg(OutBuffer& out, const NdArray& image, std::uint32_t first,
                     const ImageSaveOptions& e) noexcept {
    const Dims d = dimsOf(image);
    const std::uint32_t c = minU32(e.channelsPerFile, kMaxFileChannels);
    out.append("FIMG\n");
    out.appendUint(d.width);
    out.put(' ');
    out.appendUint(d.height);
    out.put(' ');
    out.appendUint(c);
    PEXAL_TRY(out.put('\n'));
    const Reader in(image);
    for (std::uint32_t i = 0; i < c; ++i) {
        for (std::uint32_t y = 0; y < d.height; ++y) {
            for (std::uint32_t x = 0; x < d.width; ++x)
                out.appendU64le(std::bit_cast<std::uint64_t>(in.at(first + i, y, x)));
            PEXAL_TRY(out.error());
        }
    }
    return out.error();
}

ErrorCode encodePpm(OutBuffer& out, const NdArray& image, std::uint32_t first,
                    const ImageSaveOptions& e) noexcept {
    const Dims d = dimsOf(image);
    const std::uint32_t k = e.channelsPerFile;
    Mapper map(e);
    // Only the first three channels are shown; their ranges are all that is needed.
    map.computeRanges(image, first, minU32(k, 3), e);
    out.append("P3\n");
    out.appendUint(d.width);
    out.put(' ');
    out.appendUint(d.height);
    out.put('\n');
    // The declared maximum is 255 without a bit depth and 2^b - 1 with one, the same limit that
    // sample clamps to.
    out.appendUint(static_cast<std::uint32_t>(map.maxSample));
    PEXAL_TRY(out.put('\n'));
    const Reader in(image);
    for (std::uint32_t y = 0; y < d.height; ++y) {
        for (std::uint32_t x = 0; x < d.width; ++x) {
            for (std::uint32_t i = 0; i < 3; ++i) {
                // Missing colours repeat channel 0: one channel gives grey, and two give channels
                // 0, 1, 0. This also keeps g within the ranges computed above.
                const std::uint32_t g = i < k ? i : 0;
                out.appendUint(map.sample(in.at(first + g, y, x), map.ranges[g]));
                out.put(' ');
            }
        }
        PEXAL_TRY(out.put('\n'));
    }
    return out.error();
}

std::uint64_t bmpRowBytes(std::uint32_t width, std::uint32_t sampleBytes) noexcept {
    // Widened to 64 bits first, because checkImageForFormat calls this with widths whose row size
    // does not fit 32 bits. Rows are padded to a multiple of 4: five pixels at one byte per sample
    // take 15 bytes and become 16.
    const std::uint64_t raw = std::uint64_t{3} * sampleBytes * width;
    return (raw + 3) / 4 * 4;
}

ErrorCode encodeBmp(OutBuffer& out, const NdArray& image, std::uint32_t first,
                    const ImageSaveOptions& e) noexcept {
    const Dims d = dimsOf(image);
    const std::uint32_t k = minU32(e.channelsPerFile, kMaxFileChannels);
    const std::uint32_t s = sampleBytesOf(e);
    Mapper map(e);
    map.computeRanges(image, first, minU32(k, 3), e);
    // checkImageForFormat guarantees these fit their fields.
    const auto rowBytes = static_cast<std::uint32_t>(bmpRowBytes(d.width, s));
    const std::uint32_t imageBytes = rowBytes * d.height;
    out.append("BM");
    out.appendU32le(kBmpHeaderBytes + imageBytes);
    out.appendU16le(0);
    out.appendU16le(0);
    out.appendU32le(kBmpHeaderBytes);
    out.appendU32le(40);
    out.appendU32le(d.width);
    // A positive height tells bmp readers that the bottom row comes first, which the descending
    // row loop below matches.
    out.appendU32le(d.height);
    out.appendU16le(1);
    out.appendU16le(s == 2 ? 48 : 24);
    out.appendU32le(0);
    out.appendU32le(imageBytes);
    out.appendU32le(2835);
    out.appendU32le(2835);
    out.appendU32le(0);
    PEXAL_TRY(out.appendU32le(0));
    // Between 0 and 3, so the four zero bytes suffice: two 8-bit pixels take 6 of 8 row bytes and
    // need 2 more.
    const std::uint32_t pad = rowBytes - 3 * s * d.width;
    const char zeros[4] = {0, 0, 0, 0};
    const Reader in(image);
    // Blue, green, red from group channels 2, 1, 0; missing ones show channel 0.
    const std::uint32_t order[3] = {2u < k ? 2u : 0u, 1u < k ? 1u : 0u, 0u};
    // The test comes before the decrement, so the unsigned counter still visits row 0, and a
    // height of 0 runs no iteration.
    for (std::uint32_t row = d.height; row-- > 0;) {
        for (std::uint32_t x = 0; x < d.width; ++x) {
            for (std::uint32_t g : order) {
                const std::uint32_t v = map.sample(in.at(first + g, row, x), map.ranges[g]);
                if (s == 2)
                    out.appendU16le(static_cast<std::uint16_t>(v));
                else
                    out.put(static_cast<char>(v & 0xffu));
            }
        }
        PEXAL_TRY(out.append(zeros, pad));
    }
    return out.error();
}

// Writes only the first channel of the group. The pixels come before the directory, whose offset
// is computed from the dimensions up front, so the output is one forward pass without seeking: a 3
// x 2 image at 8 bits has 6 data bytes and its directory at offset 14.
ErrorCode encodeTiff(OutBuffer& out, const NdArray& image, std::uint32_t first,
                     const ImageSaveOptions& e) noexcept {
    const Dims d = dimsOf(image);
    const std::uint32_t s = sampleBytesOf(e);
    Mapper map(e);
    map.computeRanges(image, first, 1, e);
    // checkImageForFormat guarantees 134 + D < 2^32.
    const std::uint32_t dataBytes = d.height * d.width * s;
    out.append("II");
    out.appendU16le(42);
    PEXAL_TRY(out.appendU32le(8 + dataBytes));
    const Reader in(image);
    for (std::uint32_t y = 0; y < d.height; ++y) {
        for (std::uint32_t x = 0; x < d.width; ++x) {
            const std::uint32_t v = map.sample(in.at(first, y, x), map.ranges[0]);
            if (s == 2)
                out.appendU16le(static_cast<std::uint16_t>(v));
            else
                out.put(static_cast<char>(v & 0xffu));
        }
        PEXAL_TRY(out.error());
    }
    constexpr std::uint16_t kShort = 3, kLong = 4;
    // Tiff requires the entries in ascending tag order. The strip offset of 8 is the end of the
    // header, where the single strip starts.
    const TiffIfdEntry entries[10] = {
        {1, d.width, 256, kShort},        // ImageWidth
        {1, d.height, 257, kShort},       // ImageLength
        {1, bitDepthOf(e), 258, kShort},  // BitsPerSample
        {1, 1, 259, kShort},              // Compression: none
        {1, 1, 262, kShort},              // PhotometricInterpretation: black is zero
        {1, 8, 273, kLong},               // StripOffsets
        {1, 1, 277, kShort},              // SamplesPerPixel
        {1, d.height, 278, kShort},       // RowsPerStrip
        {1, dataBytes, 279, kLong},       // StripByteCounts
        {1, 2, 296, kShort},              // ResolutionUnit: inch
    };
    out.appendU16le(10);
    for (const TiffIfdEntry& entry : entries) PEXAL_TRY(writeTiffIfdEntry(entry, out));
    // A next-directory offset of 0 ends the chain; these 4 bytes are counted in kTiffFixedBytes.
    return out.appendU32le(0);
}

}  // namespace

std::string_view imageFormatExtension(ImageFormat format) noexcept {
    switch (format) {
        case ImageFormat::Csv:
            return ".csv";
        case ImageFormat::Fimg:
            return ".fimg";
        case ImageFormat::Ppm:
            return ".ppm";
        case ImageFormat::Bmp:
            return ".bmp";
        case ImageFormat::Tiff:
            return ".tiff";
    }
    return {};
}

ErrorCode checkImageSaveOptions(const ImageSaveOptions& e) noexcept {
    if (!validFormat(e.imageFormat)) return ErrorCode::InvalidImageFormat;
    if (static_cast<std::uint8_t>(e.scaleStrategy) >
        static_cast<std::uint8_t>(ScaleStrategy::RangeIntoBounds))
        return ErrorCode::InvalidScaleStrategy;
    if (e.channelsPerFile == 0) return ErrorCode::InvalidImageSaveOpts;
    if (!e.bitDepth.present) return ErrorCode::Ok;
    const std::uint32_t b = e.bitDepth.value;
    // Stays false unless the format's case accepts the depth.
    bool ok = false;
    switch (e.imageFormat) {
        case ImageFormat::Csv:
            ok = b >= 1 && b <= 31;
            break;
        case ImageFormat::Fimg:
            ok = true;
            break;  // stores raw doubles
        case ImageFormat::Ppm:
            ok = b >= 1 && b <= 16;
            break;
        case ImageFormat::Bmp:
        case ImageFormat::Tiff:
            ok = b == 8 || b == 16;
            break;
    }
    return ok ? ErrorCode::Ok : ErrorCode::InvalidBits;
}

ErrorCode checkImageForFormat(const NdArray& image, std::uint32_t first,
                              const ImageSaveOptions& e) noexcept {
    PEXAL_TRY(checkImageSaveOptions(e));
    // Must precede dimsOf, which reads three shape entries.
    if (image.ndim != 3) return ErrorCode::InvalidImageSaveOpts;
    const Dims d = dimsOf(image);
    const std::uint64_t used = minU32(e.channelsPerFile, kMaxFileChannels);
    // Summed in 64 bits so that a large first cannot wrap around. The whole group must exist, up
    // to eight channels, even for formats that store fewer: first 8 with 4 channels per file fails
    // on a 10-channel image.
    if (std::uint64_t{first} + used > d.channels) return ErrorCode::InvalidImageSaveOpts;
    // A null pointer is accepted for an empty plane, since no sample is read then.
    if (image.data == nullptr && std::uint64_t{d.height} * d.width != 0)
        return ErrorCode::NullPointer;
    const std::uint64_t s = sampleBytesOf(e);
    if (e.imageFormat == ImageFormat::Bmp) {
        if (d.width > 0x7fffffffu || d.height > 0x7fffffffu) return ErrorCode::FileTooBig;
        const std::uint64_t row = bmpRowBytes(d.width, static_cast<std::uint32_t>(s));
        // row <= 6 * 2^31, so the product cannot overflow 64 bits.
        if (kBmpHeaderBytes + row * d.height > kU32Max) return ErrorCode::FileTooBig;
    } else if (e.imageFormat == ImageFormat::Tiff) {
        if (d.width > 0xffffu || d.height > 0xffffu) return ErrorCode::FileTooBig;
        if (kTiffFixedBytes + std::uint64_t{d.width} * d.height * s > kU32Max)
            return ErrorCode::FileTooBig;
    }
    return ErrorCode::Ok;
}

ChannelRange computeChannelRange(const NdArray& image, std::uint32_t channel,
                                 const ImageSaveOptions& e) noexcept {
    switch (e.scaleStrategy) {
        case ScaleStrategy::GivenBounds:
            // Bounds 2 and 10 give {2, 8}; equal, reversed or NaN bounds fall back to a span of 1.
            return {e.rangeMin, e.rangeMin < e.rangeMax ? e.rangeMax - e.rangeMin : 1.0};
        case ScaleStrategy::OwnMinMax:
        case ScaleStrategy::RangeIntoBounds:
            break;
        default:
            return {0.0, 1.0};
    }
    const Dims d = dimsOf(image);
    // Must come before the first sample is read below, which an empty plane does not have.
    if (d.height == 0 || d.width == 0) return {0.0, 1.0};
    const Reader in(image);
    double lo = in.at(channel, 0, 0);
    double hi = lo;
    for (std::uint32_t y = 0; y < d.height; ++y) {
        for (std::uint32_t x = 0; x < d.width; ++x) {
            const double v = in.at(channel, y, x);
            // NaN never wins over a number: a NaN extreme is replaced by anything.
            if (std::isnan(lo) || v < lo) lo = v;
            if (std::isnan(hi) || v > hi) hi = v;
        }
    }
    // A constant channel gets span 1 and so maps to 0 before any bounds are applied. If every
    // value is NaN, low stays NaN, and integer samples then come out at their maximum.
    return {lo, lo < hi ? hi - lo : 1.0};
}

// Uses the caller's range; the ranges inside the temporary Mapper play no part.
double mapCsvValue(double v, const ChannelRange& range, const ImageSaveOptions& e) noexcept {
    return Mapper(e).csv(v, range);
}

std::uint32_t mapSample(double v, const ChannelRange& range, const ImageSaveOptions& e) noexcept {
    return Mapper(e).sample(v, range);
}

// The fields go out in file order, which differs from the struct's order. The last append returns
// any earlier error too, since the buffer keeps it.
ErrorCode writeTiffIfdEntry(const TiffIfdEntry& entry, OutBuffer& out) noexcept {
    out.appendU16le(entry.tag);
    out.appendU16le(entry.type);
    out.appendU32le(entry.count);
    return out.appendU32le(entry.value);
}

ErrorCode encodeImage(OutBuffer& out, const NdArray& image, std::uint32_t first,
                      const ImageSaveOptions& e) noexcept {
    // Has to pass before an encoder runs: their size fields are computed in 32 bits, and the
    // sample reads have no bounds check.
    PEXAL_TRY(checkImageForFormat(image, first, e));
    switch (e.imageFormat) {
        case ImageFormat::Csv:
            return encodeCsv(out, image, first, e);
        case ImageFormat::Fimg:
            return encodeFimg(out, image, first, e);
        case ImageFormat::Ppm:
            return encodePpm(out, image, first, e);
        case ImageFormat::Bmp:
            return encodeBmp(out, image, first, e);
        case ImageFormat::Tiff:
            return encodeTiff(out, image, first, e);
    }
    return ErrorCode::InvalidImageFormat;
}

Result<std::string> encodeImageToString(const NdArray& image, std::uint32_t first,
                                        const ImageSaveOptions& e) noexcept {
    std::string bytes;
    StringSink sink(bytes);
    OutBuffer out(sink);
    PEXAL_TRY(encodeImage(out, image, first, e));
    // Without this flush, up to 4096 trailing bytes would be missing from the string, and a small
    // image would come back empty.
    PEXAL_TRY(out.flush());
    return Result<std::string>(std::move(bytes));
}

}  // namespace pexal
