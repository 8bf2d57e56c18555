// Texture shading kernels: one octet of sub-pixels of one element is shaded
// from its interpolated texture coordinates and the mesh's texture.
//
// One template over the element kind (node count and interpolation), the
// texel type (uint8_t, uint16_t, double) and the channel count (1 grey, 3
// RGB). For every lane, active or not:
//   u = sum_i N_i u_i (from +0.0, node order, each product rounded), v alike;
//   3-node triangles interpolate perspective-correct instead:
//   u = ((0 + (l_0 u_0) r_0) + (l_1 u_1) r_1 + (l_2 u_2) r_2) * n;
//   x = u (W - 1), y = v (H - 1) in texel units;
// then the filter of TexSample (low three bits) with the weight mode of
// TexSampleMode (low two bits), and every channel value v is stored as
// v * valueScale + valueOffset into value plane c at baseIndex + lane.
//
// Stores: with bit 0 of OctetPos::perLaneStore set only the active lanes'
// slots are written; otherwise each plane's eight slots are read, merged with
// the active lanes and written back (the planes need eight slots from every
// base index, and no other thread may write them meanwhile).
//
// WriteNormals is reserved for the kernels that also write the interpolated
// normal (full statistics); only false is built so far.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/enums.h"
#include "texture/shade_types.h"

namespace pexal {

// The interpolation input of a kind: shape weights, or the perspective-correct
// weights of a 3-node triangle (plain and optimised).
template <ElementKind K>
using KernelWeights = std::conditional_t<K == ElementKind::Tri3 || K == ElementKind::Tri3Opt,
                                         PerspectiveWeightsOctet, ShapeWeightsOctet>;

// nodalUv: the element's u of nodes 0..N-1 followed by its v of nodes 0..N-1
// (the first two slots of the element's shading context).
template <ElementKind K, class T, int C, bool WriteNormals = false>
void shadeTextureOctet(const OctetPos& octet, const KernelWeights<K>& weights, LaneMaskOctet mask,
                       const double* nodalUv, const TextureShader& shader,
                       const FieldOutView& planes) noexcept;

// The named kernels, for example shadeTextureOctetQuad9RgbF64 or
// shadeTextureOctetTri3GrayU8 (the 3-node kernels serve Tri3 and Tri3Opt).
#define PEXAL_TEX_KERNEL(NAME, K, T, C)                                                         \
    inline void NAME(const OctetPos& octet, const KernelWeights<ElementKind::K>& weights,       \
                     LaneMaskOctet mask, const double* nodalUv, const TextureShader& shader,    \
                     const FieldOutView& planes) noexcept {                                     \
        shadeTextureOctet<ElementKind::K, T, C>(octet, weights, mask, nodalUv, shader, planes); \
    }
#define PEXAL_TEX_KERNELS_OF_KIND(KNAME, K)                                  \
    PEXAL_TEX_KERNEL(shadeTextureOctet##KNAME##RgbF64, K, double, 3)         \
    PEXAL_TEX_KERNEL(shadeTextureOctet##KNAME##RgbU16, K, std::uint16_t, 3)  \
    PEXAL_TEX_KERNEL(shadeTextureOctet##KNAME##RgbU8, K, std::uint8_t, 3)    \
    PEXAL_TEX_KERNEL(shadeTextureOctet##KNAME##GrayF64, K, double, 1)        \
    PEXAL_TEX_KERNEL(shadeTextureOctet##KNAME##GrayU16, K, std::uint16_t, 1) \
    PEXAL_TEX_KERNEL(shadeTextureOctet##KNAME##GrayU8, K, std::uint8_t, 1)
PEXAL_TEX_KERNELS_OF_KIND(Quad9, Quad9)
PEXAL_TEX_KERNELS_OF_KIND(Quad8, Quad8)
PEXAL_TEX_KERNELS_OF_KIND(Quad4, Quad4)
PEXAL_TEX_KERNELS_OF_KIND(Tri6, Tri6)
PEXAL_TEX_KERNELS_OF_KIND(Tri3, Tri3)
#undef PEXAL_TEX_KERNELS_OF_KIND
#undef PEXAL_TEX_KERNEL

// Texel type and channel count of a texture shader kind (1..6), for callers
// that instantiate the kernel from a ShaderKind template parameter:
// shadeTextureOctet<K, TextureKindTraits<H>::Texel, TextureKindTraits<H>::kChannels>.
template <ShaderKind H>
struct TextureKindTraits;
template <>
struct TextureKindTraits<ShaderKind::TexGrayU8> {
    using Texel = std::uint8_t;
    static constexpr int kChannels = 1;
};
template <>
struct TextureKindTraits<ShaderKind::TexGrayU16> {
    using Texel = std::uint16_t;
    static constexpr int kChannels = 1;
};
template <>
struct TextureKindTraits<ShaderKind::TexGrayF64> {
    using Texel = double;
    static constexpr int kChannels = 1;
};
template <>
struct TextureKindTraits<ShaderKind::TexRgbU8> {
    using Texel = std::uint8_t;
    static constexpr int kChannels = 3;
};
template <>
struct TextureKindTraits<ShaderKind::TexRgbU16> {
    using Texel = std::uint16_t;
    static constexpr int kChannels = 3;
};
template <>
struct TextureKindTraits<ShaderKind::TexRgbF64> {
    using Texel = double;
    static constexpr int kChannels = 3;
};

}  // namespace pexal
