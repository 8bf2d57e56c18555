// The texture a shader reads, and how a texel position is handed to the
// samplers. Texels are 8-bit, 16-bit or double; they enter every filter as
// plain numbers (0..255, 0..65535, or as stored), never scaled to [0, 1].
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/error.h"
#include "core/ndarray.h"

namespace pexal {

// A planar texel array (channels, height, width) with plane and row strides
// counted in texels; the column stride is 1. Texel (plane c, row r, column x)
// is element c * planeStride + r * rowStride + x from the data pointer.
// Samplers and texture shading rely on height, width >= 1, on three planes for an RGB
// texture, and on every texel index fitting the view (see checkTextureView).
struct TextureView {
    NdArray texels;  // shape (channels, height, width), strides {plane, row, 1}
    std::uint32_t height = 0;
    std::uint32_t width = 0;

    std::uint32_t planeStride() const noexcept { return texels.strides[0]; }
    std::uint32_t rowStride() const noexcept { return texels.strides[1]; }
    template <class T>
    const T* data() const noexcept {
        return static_cast<const T*>(texels.data);
    }
};

// The largest texel count a texture may have: every texel index, formed from
// a clamped row and column, stays below 2^31.
inline constexpr std::uint64_t kMaxTextureTexels = (std::uint64_t{1} << 31) - 1;

// Checks that a view can be sampled with `channels` planes: non-null data,
// height and width >= 1, a row stride >= width, a plane stride large enough
// for the rows, every texel of every plane inside the element count, and an
// element count within kMaxTextureTexels. "InvalidTexShape" otherwise.
ErrorCode checkTextureView(const TextureView& view, std::uint32_t channels) noexcept;

// The position of one sample in texel units, split per axis into a base
// (floor of the position) and a fraction (position minus base, in [0, 1] for
// the positions texture shading produces). A struct, so that base and fraction can
// never be swapped in a call.
struct TexelPos {
    double fx = 0;
    double fy = 0;
    std::int32_t ix = 0;
    std::int32_t iy = 0;
};

// The same for the eight lanes of an octet.
struct OctetTexelPos {
    alignas(32) double fx[8];
    alignas(32) double fy[8];
    alignas(32) std::int32_t ix[8];
    alignas(32) std::int32_t iy[8];
};

// Texel storage types the samplers are instantiated for.
template <class T>
inline constexpr bool kIsTexelType = std::is_same_v<T, std::uint8_t> ||
                                     std::is_same_v<T, std::uint16_t> || std::is_same_v<T, double>;

}  // namespace pexal
