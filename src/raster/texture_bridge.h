// The call of a texture shading kernel from an element routine, as plain
// values. The element routines build one TextureOctetCall per octet with a
// passing lane; textureOctet<K, H> hands it to the kernel of the element's
// family and the shader's texel layout.
//
// This header deliberately includes no raster record header: the texture
// kernels' records are only seen in texture_bridge.cpp.
#pragma once

#include <cstdint>

#include "core/enums.h"
#include "core/error.h"
#include "texture/texture_view.h"

namespace pexal::rasterize {

struct TextureOctetCall {
    // Octet position (OctetPos): frame index, element index, output index of
    // lane 0, image sub-pixel column and row of lane 0 (0 when negative), the
    // low byte of the plane count, the passing lanes and the store form.
    std::uint32_t frameIndex = 0;
    std::uint32_t element = 0;
    std::uint32_t baseIndex = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint8_t planeCountByte = 0;
    std::uint8_t laneMask = 0;
    std::uint8_t perLaneStore = 0;
    // Weights: shape-function rows [n][8] (node-major), or for the 3-node
    // triangles the barycentric rows [3][8], the reciprocal node depths
    // [3][8] and the per-lane normaliser [8].
    const double* weights = nullptr;
    const double* recipDepth = nullptr;
    const double* normaliser = nullptr;
    // The nodes' u, then their v.
    const double* nodalUv = nullptr;
    // The mesh's texture fields.
    double valueScale = 1;
    double valueOffset = 0;
    const TextureView* texture = nullptr;
    TexSample texSample = TexSample::Nearest;
    TexSampleMode texSampleMode = TexSampleMode::Exact;
    // The value planes (tile-local planes or the stripe buffer).
    double* planes = nullptr;
    std::uint32_t planeElements = 0;
    std::uint32_t planeCount = 0;
    std::uint32_t planeStride = 0;
    // The kernels' shader record, built once per element by textureBegin
    // from the texture fields above.
    alignas(16) unsigned char shaderRecord[128];
};

// Builds the kernels' shader record of the call; once per element, after
// the texture fields are set.
void textureBegin(TextureOctetCall& call) noexcept;

// K: the element kind; H: ShaderKind 1 to 6. Instantiated for every pair.
template <ElementKind K, ShaderKind H>
void textureOctet(const TextureOctetCall& call) noexcept;

// "InvalidTexShape" unless the view can be sampled with the channels of H.
ErrorCode checkTextureFor(const TextureView& view, ShaderKind h) noexcept;

}  // namespace pexal::rasterize
