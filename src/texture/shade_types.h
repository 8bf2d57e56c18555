// The records a tile rasteriser hands to the texture shading kernels for one
// octet (eight consecutive sub-pixel columns of one row).
#pragma once

#include <cstdint>

#include "core/enums.h"
#include "texture/texture_view.h"

namespace pexal {

// The texture fields of a prepared mesh that the kernels read: every filtered
// channel value v is stored as v * valueScale + valueOffset (a multiplication,
// then an addition). TexSample: low three bits; TexSampleMode: low two bits.
struct TextureShader {
    double valueScale = 1;
    double valueOffset = 0;
    TextureView texture;
    TexSample texSample = TexSample::Nearest;
    TexSampleMode texSampleMode = TexSampleMode::Exact;
};

// Shape-function values of the eight lanes, node-major: w[i][k] is node i's
// shape function at lane k. Sized for the largest kind; a kind of n nodes
// uses rows 0..n-1. Inactive lanes may hold any value, NaN included.
struct ShapeWeightsOctet {
    alignas(64) double w[9][8];
};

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

// The lanes of an octet to shade: bit k set when lane k is active. Held as
// one byte (the rasterisers' own mask form) so that it travels in a register;
// fromFlags takes the eight 16-bit lane flags form (bit 0 of flag k).
struct LaneMaskOctet {
    std::uint8_t bits = 0;

    static constexpr LaneMaskOctet fromBits(std::uint8_t b) noexcept { return LaneMaskOctet{b}; }
    static LaneMaskOctet fromFlags(const std::uint16_t (&flags)[8]) noexcept {
        unsigned b = 0;
        for (unsigned k = 0; k < 8; ++k) b |= (flags[k] & 1u) << k;
        return LaneMaskOctet{static_cast<std::uint8_t>(b)};
    }
};

// The octet descriptor every rasteriser instance builds for a kernel call.
// The kernels read baseIndex (lane k's slot in every value plane is
// baseIndex + k) and bit 0 of perLaneStore; the normal-output kernels also x
// and y.
struct OctetPos {
    std::uint32_t reserved0 = 0;
    std::uint32_t reserved1 = 0;
    std::uint32_t baseIndex = 0;
    std::uint32_t x = 0;  // sub-pixel column of lane 0
    std::uint32_t y = 0;  // sub-pixel row
    std::uint8_t reserved2 = 0;
    std::uint8_t reserved3 = 0;
    std::uint8_t laneMask = 0;  // bit k: lane k active (the kernels use LaneMaskOctet)
    std::uint8_t one = 1;
    // Bit 0 set: store active lanes one by one, touching nothing else (for
    // buffers other threads write too). Clear: read the eight slots of each
    // plane, merge, write all eight back (only for the worker's own planes,
    // which must have eight slots from every base index).
    std::uint8_t perLaneStore = 0;
};

// The value planes a kernel writes: plane c begins at data + c * planeStride.
struct FieldOutView {
    double* data = nullptr;
    std::uint32_t count = 0;
    std::uint32_t channels = 0;
    std::uint32_t planeStride = 0;
};

}  // namespace pexal
