// Kept apart from the raster record headers: the texture kernels' records are
// declared here only.
#include "raster/texture_bridge.h"

#include <cstring>
#include <new>

#include "texture/shade_kernel.h"
#include "texture/shade_types.h"

namespace pexal::rasterize {
namespace {

// One row of eight lane weights per node, so the row count is the node count.
constexpr int weightRows(ElementKind k) noexcept {
    return static_cast<int>(nodesPerElement(k));
}

}  // namespace

// textureBegin constructs the record inside the call's raw bytes, so growth of TextureShader past
// that array must stop the build.
static_assert(sizeof(TextureShader) <= sizeof(TextureOctetCall::shaderRecord));
// Matches the alignas(16) of shaderRecord; a stricter record would be misaligned there.
static_assert(alignof(TextureShader) <= 16);

// Dereferences c.texture, which must therefore be set. textureOctet takes the texture fields from
// this record alone, so changing them in the call afterwards has no effect until this runs again.
void textureBegin(TextureOctetCall& c) noexcept {
    TextureShader* shader = new (c.shaderRecord) TextureShader;
    shader->valueScale = c.valueScale;
    shader->valueOffset = c.valueOffset;
    shader->texture = *c.texture;
    shader->texSample = c.texSample;
    shader->texSampleMode = c.texSampleMode;
}

template <ElementKind K, ShaderKind H>
void textureOctet(const TextureOctetCall& c) noexcept {
    OctetPos pos;
    pos.reserved0 = c.frameIndex;
    pos.reserved1 = c.element;
    pos.baseIndex = c.baseIndex;
    pos.x = c.x;
    pos.y = c.y;
    pos.reserved2 = c.planeCountByte;
    pos.reserved3 = c.planeCountByte;
    pos.laneMask = c.laneMask;
    pos.one = 1;
    pos.perLaneStore = c.perLaneStore;

    // The bytes hold a TextureShader only after textureBegin has run on this call. The launder is
    // needed because a pointer to the byte array is not a pointer to the object created in it.
    const TextureShader& shader =
        *std::launder(reinterpret_cast<const TextureShader*>(c.shaderRecord));

    // Carries the full plane count, whereas pos holds only its low byte.
    const FieldOutView out{c.planes, c.planeElements, c.planeCount, c.planeStride};
    const LaneMaskOctet mask = LaneMaskOctet::fromBits(c.laneMask);
    using Traits = TextureKindTraits<H>;
    // The 3-node kinds pass pointers without copying, so the caller's arrays must outlive the
    // call. Only this branch reads recipDepth and normaliser; other kinds may leave them null.
    if constexpr (K == ElementKind::Tri3 || K == ElementKind::Tri3Opt) {
        PerspectiveWeightsOctet w;
        // Views the flat array as rows of eight lanes: lambda[2][3] is weights[19].
        w.lambda = reinterpret_cast<const double(*)[8]>(c.weights);
        w.recipDepth = reinterpret_cast<const double(*)[8]>(c.recipDepth);
        w.normaliser = c.normaliser;
        shadeTextureOctet<K, typename Traits::Texel, Traits::kChannels>(pos, w, mask, c.nodalUv,
                                                                        shader, out);
    } else {
        ShapeWeightsOctet w;
        // Copies only the rows the kind has: four nodes give 4 * 8 doubles, 256 bytes.
        std::memcpy(w.w, c.weights, sizeof(double) * 8 * weightRows(K));
        shadeTextureOctet<K, typename Traits::Texel, Traits::kChannels>(pos, w, mask, c.nodalUv,
                                                                        shader, out);
    }
}

// Any shader kind other than the three RGB ones, textured or not, is checked for one channel.
ErrorCode checkTextureFor(const TextureView& view, ShaderKind h) noexcept {
    const bool rgb =
        h == ShaderKind::TexRgbU8 || h == ShaderKind::TexRgbU16 || h == ShaderKind::TexRgbF64;
    return checkTextureView(view, rgb ? 3 : 1);
}

// The template's body is visible only in this unit, so callers link against these explicit
// instantiations: six element kinds by six shaders, 36 in all. A new element kind needs its own
// line below.
#define PEXAL_BRIDGE_KIND(K)                                            \
    template void textureOctet<ElementKind::K, ShaderKind::TexGrayU8>(  \
        const TextureOctetCall&) noexcept;                              \
    template void textureOctet<ElementKind::K, ShaderKind::TexGrayU16>( \
        const TextureOctetCall&) noexcept;                              \
    template void textureOctet<ElementKind::K, ShaderKind::TexGrayF64>( \
        const TextureOctetCall&) noexcept;                              \
    template void textureOctet<ElementKind::K, ShaderKind::TexRgbU8>(   \
        const TextureOctetCall&) noexcept;                              \
    template void textureOctet<ElementKind::K, ShaderKind::TexRgbU16>(  \
        const TextureOctetCall&) noexcept;                              \
    template void textureOctet<ElementKind::K, ShaderKind::TexRgbF64>(  \
        const TextureOctetCall&) noexcept;
PEXAL_BRIDGE_KIND(Tri3)
PEXAL_BRIDGE_KIND(Tri3Opt)
PEXAL_BRIDGE_KIND(Tri6)
PEXAL_BRIDGE_KIND(Quad4)
PEXAL_BRIDGE_KIND(Quad8)
PEXAL_BRIDGE_KIND(Quad9)
#undef PEXAL_BRIDGE_KIND

}  // namespace pexal::rasterize
