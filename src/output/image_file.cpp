#include "output/image_file.h"

#include <new>

#include "output/byte_sink.h"
#include "output/image_encoders.h"
#include "output/name_format.h"
#include "platform/file_names.h"
#include "platform/fs.h"

namespace pexal {
namespace {

// Channels per file of one entry under the job's image mode; 0 when the
// entry's own value is 0 (refused by the entry check).
std::uint32_t channelsPerFileFor(ImageMode mode, const ImageSaveOptions& e) noexcept {
    switch (mode) {
        case ImageMode::Grey:
            return 1;
        case ImageMode::Rgb:
            return 3;
        default:
            return e.channelsPerFile;
    }
}

ErrorCode streamFile(const Directory& dir, std::string_view name, const NdArray& image,
                     std::uint32_t first, const ImageSaveOptions& e) {
    Result<FileWriter> created = FileWriter::create(dir, name);
    if (!created) return created.code;
    FileWriter& file = created.value;
    FileWriterSink sink(file);
    OutBuffer out(sink);
    // Any failure from here on leaves the final name untouched: the writer
    // removes its temporary file unless it was committed.
    if (encodeImage(out, image, first, e) != ErrorCode::Ok) return ErrorCode::WriteFailed;
    ErrorCode last = out.flush();
    if (last == ErrorCode::Ok) last = file.commit();
    if (last == ErrorCode::Ok) return ErrorCode::Ok;
    // The last step keeps the file system's reason for text tables only.
    return e.imageFormat == ImageFormat::Csv ? last : ErrorCode::WriteFailed;
}

}  // namespace

ErrorCode writeImageFile(const Directory& dir, std::string_view baseName, const NdArray& image,
                         std::uint32_t first, const ImageSaveOptions& entry) noexcept {
    const std::string_view ext = imageFormatExtension(entry.imageFormat);
    if (ext.empty()) return ErrorCode::InvalidImageFormat;
    NameBuffer name;
    PEXAL_TRY(name.append(baseName));
    PEXAL_TRY(name.append(ext));
    PEXAL_TRY(checkImageForFormat(image, first, entry));
    // Exactly one name directly inside the output directory, whoever built it.
    PEXAL_TRY(checkRelativePath(name.view(), false));
    if (!isPortableNameComponent(name.view())) return ErrorCode::BadPathName;
    try {
        return streamFile(dir, name.view(), image, first, entry);
    } catch (const std::bad_alloc&) {
        return ErrorCode::OutOfMemory;
    } catch (...) {
        return ErrorCode::Unexpected;
    }
}

ErrorCode writePlaneFile(const Directory& dir, std::string_view baseName, const double* plane,
                         std::uint32_t width, std::uint32_t height,
                         const ImageSaveOptions& entry) noexcept {
    const NdArray image = makeContiguousView(const_cast<double*>(plane), {1u, height, width});
    ImageSaveOptions one = entry;
    one.channelsPerFile = 1;
    return writeImageFile(dir, baseName, image, 0, one);
}

ErrorCode saveFrame(const Directory* outputDir, std::uint32_t camera, std::uint32_t frame,
                    const NdArray& image, ImageMode imageMode, const ImageSaveOptions* entries,
                    std::uint32_t entryCount, std::string_view nameFormat) noexcept {
    if (outputDir == nullptr || !outputDir->isOpen() || entries == nullptr || entryCount == 0)
        return ErrorCode::Ok;
    if (static_cast<std::uint8_t>(imageMode) > static_cast<std::uint8_t>(ImageMode::Fields))
        return ErrorCode::InvalidImageMode;
    if (image.ndim != 3) return ErrorCode::InvalidImageSaveOpts;
    const std::uint64_t channels = image.shape[0];
    // Every entry is checked before the first file, so a refused entry never
    // leaves the job half saved.
    for (std::uint32_t i = 0; i < entryCount; ++i) {
        ImageSaveOptions e = entries[i];
        e.channelsPerFile = channelsPerFileFor(imageMode, entries[i]);
        PEXAL_TRY(checkImageSaveOptions(e));
    }
    if (nameFormat.empty()) {
        for (std::uint32_t i = 0; i < entryCount; ++i) {
            if (channelsPerFileFor(imageMode, entries[i]) <= channels)
                return ErrorCode::InvalidOutputNameFormat;
        }
        return ErrorCode::Ok;
    }
    for (std::uint32_t i = 0; i < entryCount; ++i) {
        ImageSaveOptions e = entries[i];
        const std::uint32_t k = channelsPerFileFor(imageMode, entries[i]);
        e.channelsPerFile = k;
        for (std::uint64_t first = 0; first + k <= channels; first += k) {
            const auto f = static_cast<std::uint32_t>(first);
            NameBuffer name;
            PEXAL_TRY(expandNameFormat(nameFormat, camera, frame, f, name));
            PEXAL_TRY(writeImageFile(*outputDir, name.view(), image, f, e));
        }
    }
    return ErrorCode::Ok;
}

}  // namespace pexal
