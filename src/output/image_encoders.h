// Encoders of the five image file formats (csv, fimg, ppm, bmp, tiff) and the
// value scaling they share. They read one channel group of an image
// [C][H][W] of doubles through its strides and write bytes into an
// OutBuffer; they never touch the file system (see image_file.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/model.h"
#include "core/ndarray.h"
#include "core/result.h"
#include "output/byte_sink.h"

namespace pexal {

// csv and fimg files hold at most this many channels of a group.
inline constexpr std::uint32_t kMaxFileChannels = 8;

// ".csv", ".fimg", ".ppm", ".bmp" or ".tiff"; empty for an unknown format.
std::string_view imageFormatExtension(ImageFormat format) noexcept;

// The entry alone: "InvalidImageFormat", "InvalidScaleStrategy",
// "InvalidImageSaveOpts" (0 channels per file) or "InvalidBits" for a bit
// depth the format cannot store: csv 1 to 31, ppm 1 to 16, bmp and tiff 8
// and 16 only; fimg ignores the bit depth.
ErrorCode checkImageSaveOptions(const ImageSaveOptions& entry) noexcept;

// The entry together with the image and the group's first channel: the entry
// check, then "InvalidImageSaveOpts" when the image is not [C][H][W] or the
// group's channels lie outside it, then "FileTooBig" when the format's header
// cannot hold the dimensions (bmp: width or height above 2^31 - 1 or a file
// of 2^32 bytes or more; tiff: width or height above 65535 or a file of 2^32
// bytes or more).
ErrorCode checkImageForFormat(const NdArray& image, std::uint32_t first,
                              const ImageSaveOptions& entry) noexcept;

// The per-channel offset and divisor of the scaled formats.
struct ChannelRange {
    double low = 0;
    double span = 1;
};

// The range of one image channel under the entry's scale strategy. The
// minimum and maximum ignore NaN; an empty plane is read not at all and gets
// {0, 1}.
ChannelRange computeChannelRange(const NdArray& image, std::uint32_t channel,
                                 const ImageSaveOptions& entry) noexcept;

// The value a csv file writes for v (not clamped or rounded except under
// strategy 0 with a bit depth).
double mapCsvValue(double v, const ChannelRange& range, const ImageSaveOptions& entry) noexcept;

// The integer sample (0 to 2^b - 1; b = 8 without a bit depth) that a ppm,
// bmp or tiff file stores for v. entry must have passed the entry check.
std::uint32_t mapSample(double v, const ChannelRange& range,
                        const ImageSaveOptions& entry) noexcept;

// Writes the whole file for the channel group [first, first + k) of image
// (k = entry.channelsPerFile) into out, after checkImageForFormat. Returns
// the check's error before any byte is written, else the buffer's first write
// error or Ok. The last bytes may still sit in out: the caller flushes.
ErrorCode encodeImage(OutBuffer& out, const NdArray& image, std::uint32_t first,
                      const ImageSaveOptions& entry) noexcept;

// The same into a string (tests, in-memory use).
Result<std::string> encodeImageToString(const NdArray& image, std::uint32_t first,
                                        const ImageSaveOptions& entry) noexcept;

// One 12-byte tiff directory entry: tag, type, count, value (little-endian;
// a SHORT value is written as a 4-byte number).
struct TiffIfdEntry {
    std::uint32_t count = 0;
    std::uint32_t value = 0;
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
};
ErrorCode writeTiffIfdEntry(const TiffIfdEntry& entry, OutBuffer& out) noexcept;

}  // namespace pexal
