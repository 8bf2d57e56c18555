/*
 * Accepts or rejects a texture's layout by arithmetic on its sizes and strides alone, reading no
 * texel.
 */
#include "texture/texture_view.h"

namespace pexal {

ErrorCode checkTextureView(const TextureView& view, std::uint32_t channels) noexcept {
    const NdArray& a = view.texels;
    if (a.data == nullptr || channels == 0 || view.height == 0 || view.width == 0)
        return ErrorCode::InvalidTexShape;
    if (a.count > kMaxTextureTexels) return ErrorCode::InvalidTexShape;
    const std::uint64_t rowStride = view.rowStride();
    const std::uint64_t planeStride = view.planeStride();
    if (rowStride < view.width) return ErrorCode::InvalidTexShape;
    // The last texel of a plane lies at (height - 1) * rowStride + width - 1.
    const std::uint64_t planeSpan = (view.height - 1) * rowStride + view.width;
    // A single plane's stride is never used, so it may hold anything, even 0.
    if (channels > 1 && planeStride < planeSpan) return ErrorCode::InvalidTexShape;
    // Cannot wrap in 64 bits, since planeSpan <= planeStride when channels > 1. Height 4, width 5,
    // strides 32 and 8, three channels: planeSpan 29, last 93.
    const std::uint64_t last = (channels - 1) * planeStride + planeSpan;  // one past
    if (last > a.count) return ErrorCode::InvalidTexShape;
    return ErrorCode::Ok;
}

}  // namespace pexal
