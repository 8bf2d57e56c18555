// Small host-side textures for the texture tests.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "texture/texture_view.h"

namespace pexal::testing {

// A planar texture (channels, height, width) in its own storage, with an
// optional row padding (texels past the width that must never be read).
template <class T>
struct HostTexture {
    std::vector<T> texels;
    std::uint32_t channels = 1;
    std::uint32_t height = 1;
    std::uint32_t width = 1;
    std::uint32_t rowStride = 1;

    std::uint32_t planeStride() const { return height * rowStride; }
    T& at(std::uint32_t c, std::uint32_t r, std::uint32_t x) {
        return texels[c * planeStride() + r * rowStride + x];
    }
    TextureView view() const {
        TextureView v;
        v.texels.data = const_cast<T*>(texels.data());
        v.texels.count = static_cast<std::uint32_t>(texels.size());
        v.texels.ndim = 3;
        v.texels.shape[0] = channels;
        v.texels.shape[1] = height;
        v.texels.shape[2] = width;
        v.texels.strides[0] = planeStride();
        v.texels.strides[1] = rowStride;
        v.texels.strides[2] = 1;
        v.height = height;
        v.width = width;
        return v;
    }
};

// value(c, r, x) gives each texel; padding texels hold `padValue`.
template <class T>
HostTexture<T> makeTexture(
    std::uint32_t channels, std::uint32_t height, std::uint32_t width,
    const std::function<double(std::uint32_t, std::uint32_t, std::uint32_t)>& value,
    std::uint32_t pad = 0, T padValue = T{}) {
    HostTexture<T> t;
    t.channels = channels;
    t.height = height;
    t.width = width;
    t.rowStride = width + pad;
    t.texels.assign(std::size_t{channels} * height * t.rowStride, padValue);
    for (std::uint32_t c = 0; c < channels; ++c)
        for (std::uint32_t r = 0; r < height; ++r)
            for (std::uint32_t x = 0; x < width; ++x)
                t.at(c, r, x) = static_cast<T>(value(c, r, x));
    return t;
}

}  // namespace pexal::testing
