/*
 * Settles in one switch whether a frame is returned as it is, refused or converted, so the arena
 * is touched only for a real conversion. A conversion is then one allocation and one pass over the
 * pixels.
 */
#include "output/image_mode.h"

#include <cstddef>

namespace pexal {

Result<NdArray> convertImageMode(Arena& arena, ImageMode mode, const NdArray& frame) noexcept {
    // Checked ahead of the switch, so even fields mode refuses a frame without exactly three
    // dimensions.
    if (frame.ndim != 3) return ErrorCode::UnsuppedImageModeFieldCount;
    const std::uint32_t fields = frame.shape[0];
    const std::uint32_t height = frame.shape[1];
    const std::uint32_t width = frame.shape[2];
    bool toGrey = false;
    switch (mode) {
        case ImageMode::Fields:
            return frame;
        case ImageMode::Grey:
            if (fields == 1) return frame;
            if (fields != 3) return ErrorCode::UnsuppedImageModeFieldCount;
            toGrey = true;
            break;
        case ImageMode::Rgb:
            if (fields == 3) return frame;
            if (fields != 1) return ErrorCode::UnsuppedImageModeFieldCount;
            break;
        default:
            return ErrorCode::InvalidImageMode;
    }
    Result<NdArray> made = allocNdArray(arena, {toGrey ? 1u : 3u, height, width});
    if (!made) return made.code;
    // A reference into made, so the pixels written below are in the array returned.
    const NdArray& out = made.value;
    if (out.count == 0) return made;

    const auto* in = frame.as<const double>();
    auto* dst = out.as<double>();
    // Strides index a double pointer, so they count elements, not bytes.
    const std::size_t fs = frame.strides[0], ys = frame.strides[1], xs = frame.strides[2];
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
    const std::size_t plane = std::size_t{height} * width;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t src = y * ys + x * xs;
            const std::size_t at = std::size_t{y} * width + x;
            if (toGrey) {
                const double r = in[src], g = in[fs + src], b = in[2 * fs + src];
                // Each product rounded on its own, red and green summed first.
                const double rg = r * 0.299 + g * 0.587;
                dst[at] = rg + b * 0.114;
            } else {
                const double v = in[src];
                dst[at] = v;
                // Output planes are contiguous: with height 2 and width 3, pixel (1, 2) lands at
                // 5, 11 and 17.
                dst[plane + at] = v;
                dst[2 * plane + at] = v;
            }
        }
    }
    return made;
}

}  // namespace pexal
