// Writing image files into the output directory: one file per channel group
// and save entry, named from the output name format. A file appears whole
// under its final name or not at all (written under a temporary name, then
// renamed over the final one).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/enums.h"
#include "core/error.h"
#include "core/model.h"
#include "core/ndarray.h"

namespace pexal {

class Directory;

// Writes the channel group [first, first + entry.channelsPerFile) of image
// [C][H][W] as baseName + the format's extension, directly inside dir.
// Errors: "NoSpaceLeft" when name and extension exceed 1024 bytes; the
// checks of checkImageForFormat and the platform's path check ("BadPathName")
// before anything is created; the file system's own error when the file
// cannot be created; "WriteFailed" when a write fails, and when the final
// flush, close or rename fails for fimg, ppm, bmp and tiff (csv reports the
// file system's error of that last step). On any error no file of that name
// is created or changed.
ErrorCode writeImageFile(const Directory& dir, std::string_view baseName, const NdArray& image,
                         std::uint32_t first, const ImageSaveOptions& entry) noexcept;

// One plane of width x height doubles (row-major, contiguous) as a file with
// one channel: the diagnostic maps of the statistics report.
ErrorCode writePlaneFile(const Directory& dir, std::string_view baseName, const double* plane,
                         std::uint32_t width, std::uint32_t height,
                         const ImageSaveOptions& entry) noexcept;

// All files of one job. image is the frame after convertImageMode; imageMode
// decides the channels per file (grey 1, rgb 3, fields: each entry's own).
// Nothing is written and Ok returned when outputDir is null or there are no
// entries. Entries are written in order, each channel group
// [first, first + k) while first + k <= C, named by nameFormat with the
// camera, frame and first channel. Stops at the first error and returns it;
// files already written stay.
ErrorCode saveFrame(const Directory* outputDir, std::uint32_t camera, std::uint32_t frame,
                    const NdArray& image, ImageMode imageMode, const ImageSaveOptions* entries,
                    std::uint32_t entryCount, std::string_view nameFormat) noexcept;

}  // namespace pexal
