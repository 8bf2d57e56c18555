// Texture shading of one octet from weights held in memory, for the texture
// tests and benchmarks: the same steps, in the same order, that the tile
// rasteriser's texture shader runs on the weights it holds in registers
// (raster/shader_policy.h): interpolation of the nodes' (u, v), texel
// coordinates, the filter, the value mapping and the store.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/enums.h"
#include "texture/shade_octet.h"
#include "texture/shade_types.h"

// Without AVX the compiler notes that 32-byte vectors passed by value have
// another calling convention; the vector helpers are all inline, so it is moot.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace pexal {

// The perspective-correct weights of a 3-node triangle octet: the barycentric
// weights lambda[j][k] of the lanes' sample positions in the projected
// triangle, the reciprocal camera depths recipDepth[j][k] = 1/z_j of the nodes
// (repeated in every lane), and per lane the normaliser 1/d_k, d_k being the
// interpolated reciprocal depth the depth test used. Views of the caller's
// arrays; inactive lanes may hold any value.
struct PerspectiveWeightsOctet {
    const double (*lambda)[8] = nullptr;      // [3][8]
    const double (*recipDepth)[8] = nullptr;  // [3][8]
    const double* normaliser = nullptr;       // [8]
};

// The lanes of an octet to shade: bit k set when lane k is active.
struct LaneMaskOctet {
    std::uint8_t bits = 0;

    static constexpr LaneMaskOctet fromBits(std::uint8_t b) noexcept { return LaneMaskOctet{b}; }
    // From eight 16-bit lane flags (bit 0 of flag k).
    static LaneMaskOctet fromFlags(const std::uint16_t (&flags)[8]) noexcept {
        unsigned b = 0;
        for (unsigned k = 0; k < 8; ++k) b |= (flags[k] & 1u) << k;
        return LaneMaskOctet{static_cast<std::uint8_t>(b)};
    }
};

// Where the octet goes: lane k's slot in every value plane is baseIndex + k.
// Bit 0 of perLaneStore set: store active lanes one by one, touching nothing
// else. Clear: read the eight slots of each plane, merge, write all eight
// back (the planes need eight slots from every base index).
struct OctetPos {
    std::uint32_t baseIndex = 0;
    std::uint8_t perLaneStore = 0;
};

// The value planes written: plane c begins at data + c * planeStride.
struct FieldOutView {
    double* data = nullptr;
    std::uint32_t count = 0;
    std::uint32_t channels = 0;
    std::uint32_t planeStride = 0;
};

// The interpolation input of a kind: shape weights (the kinds solved by
// Newton's method), or the perspective-correct weights of the 3-node
// triangles the edge-function routines draw (plain and optimised).
template <ElementKind K>
inline constexpr bool kTriangleWeights = elementCoverage(K) != ElementCoverage::Newton;
template <ElementKind K>
using KernelWeights =
    std::conditional_t<kTriangleWeights<K>, PerspectiveWeightsOctet, ShapeWeightsOctet>;

// Shades the lanes of `mask` of an element of kind K with a texture of texel
// type T and C channels (1 grey, 3 RGB). nodalUv: the element's u of nodes
// 0..N-1 followed by its v of nodes 0..N-1.
template <ElementKind K, class T, int C>
inline void shadeTextureOctet(const OctetPos& octet, const KernelWeights<K>& weights,
                              LaneMaskOctet mask, const double* nodalUv,
                              const TextureShader& shader, const FieldOutView& planes) noexcept {
    using texvec::load;
    using texvec::V4d;
    constexpr int N = static_cast<int>(nodesPerElement(K));
    const texshade::NodalUv<N> nodal(nodalUv);
    auto interp = [&](int h, V4d& u, V4d& v, [[maybe_unused]] auto zeroSignFree) noexcept {
        if constexpr (kTriangleWeights<K>) {
            V4d lambda[3];
            V4d recipDepth[3];
            for (int j = 0; j < 3; ++j) {
                lambda[j] = load(&weights.lambda[j][4 * h]);
                recipDepth[j] = load(&weights.recipDepth[j][4 * h]);
            }
            texshade::interpolateUvPerspective<decltype(zeroSignFree)::value>(
                lambda, recipDepth, load(&weights.normaliser[4 * h]), nodal, u, v);
        } else {
            V4d w[N];
            for (int i = 0; i < N; ++i) w[i] = load(&weights.w[i][4 * h]);
            texshade::interpolateUv<N>(w, nodal, u, v);
        }
    };
    const texshade::OctetTexture<T> tex(shader);
    double* slot = planes.data + octet.baseIndex;
    if (octet.perLaneStore & 1u) {
        texshade::shadeOctet<T, C, true>(tex, mask.bits, slot, planes.planeStride, interp);
    } else {
        texshade::shadeOctet<T, C, false>(tex, mask.bits, slot, planes.planeStride, interp);
    }
}

}  // namespace pexal

#pragma GCC diagnostic pop
