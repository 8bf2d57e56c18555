// The texture fields a prepared mesh hands to texture shading, and the shape
// weights of an octet (eight consecutive sub-pixel columns of one row).
#pragma once

#include <cstdint>

#include "core/enums.h"
#include "texture/texture_view.h"

namespace pexal {

// The texture fields of a prepared mesh that shading reads: every filtered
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

}  // namespace pexal
