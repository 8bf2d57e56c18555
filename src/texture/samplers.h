// The filtered texture samplers: one family of templates over texel type
// (uint8_t, uint16_t, double), channel count (1 grey, 3 RGB), filter
// (TexSample 2..7) and weight mode (TexSampleMode Exact, TableNearest,
// TableLinear). The texel type changes only the texel load, so textures of
// equal values sample to bit-identical results whatever their storage.
//
// Two forms:
// - per lane (`sampleLane`): one position, C channels sharing the weights.
//   When the whole footprint lies inside the texture the sum is separable
//   (row sums, then the column sum) and multiplied by the reciprocal of the
//   product of the axis weight sums; otherwise every tap is clamped to the
//   edge, the tap weights and weighted texels are summed together and the
//   value sum is divided by the weight sum. Either normalisation is skipped
//   when the sum's magnitude is at most 1e-9 (or NaN).
// - eight lanes, single channel, exact weights (`sampleExactOctetGray`):
//   every tap of every lane clamped, the running sum S of the tap weights,
//   result V * (1/S), or V when |S| < 1e-9.
//
// Texture shading reaches these through the octet entry of filtered_octet.h,
// which gives every lane the bits of its member here.
//
// Tap indices are formed in 64 bits and then clamped, so any base (including
// the extremes of the 32-bit range) reads only texels inside the texture.
// Table modes clamp the fraction into [0, 1] before indexing the tables.
#pragma once

#include <cstdint>

#include "core/enums.h"
#include "texture/filters.h"
#include "texture/texture_view.h"

namespace pexal {

template <class T, int C, TexSample F, TexSampleMode M>
void sampleLane(const TextureView& view, const TexelPos& pos, double (&out)[C]) noexcept;

template <class T, TexSample F>
void sampleExactOctetGray(const TextureView& view, const OctetTexelPos& pos,
                          double (&out)[8]) noexcept;

// The named members of the family, for example sampleMitchellLutLerpRgbF64
// (TexSample 3, TableLinear, three channels, double texels) or
// sampleLanczos3ExactOctetGrayU16.
#define PEXAL_TEX_LANE_MEMBER(NAME, T, C, F, M)                                       \
    inline void NAME(const TextureView& view, const TexelPos& pos, double(&out)[C]) { \
        sampleLane<T, C, TexSample::F, TexSampleMode::M>(view, pos, out);             \
    }
#define PEXAL_TEX_OCTET_MEMBER(NAME, T, F)                                                 \
    inline void NAME(const TextureView& view, const OctetTexelPos& pos, double(&out)[8]) { \
        sampleExactOctetGray<T, TexSample::F>(view, pos, out);                             \
    }
#define PEXAL_TEX_FILTER_MEMBERS(FNAME, F, SUFFIX, T)                               \
    PEXAL_TEX_LANE_MEMBER(sample##FNAME##ExactRgb##SUFFIX, T, 3, F, Exact)          \
    PEXAL_TEX_LANE_MEMBER(sample##FNAME##LutRgb##SUFFIX, T, 3, F, TableNearest)     \
    PEXAL_TEX_LANE_MEMBER(sample##FNAME##LutLerpRgb##SUFFIX, T, 3, F, TableLinear)  \
    PEXAL_TEX_LANE_MEMBER(sample##FNAME##LutGray##SUFFIX, T, 1, F, TableNearest)    \
    PEXAL_TEX_LANE_MEMBER(sample##FNAME##LutLerpGray##SUFFIX, T, 1, F, TableLinear) \
    PEXAL_TEX_OCTET_MEMBER(sample##FNAME##ExactOctetGray##SUFFIX, T, F)
#define PEXAL_TEX_STORAGE_MEMBERS(SUFFIX, T)                            \
    PEXAL_TEX_FILTER_MEMBERS(CatmullRom, CatmullRom, SUFFIX, T)         \
    PEXAL_TEX_FILTER_MEMBERS(Mitchell, MitchellNetravali, SUFFIX, T)    \
    PEXAL_TEX_FILTER_MEMBERS(Lanczos3, Lanczos3, SUFFIX, T)             \
    PEXAL_TEX_FILTER_MEMBERS(CubicBspline, CubicBSpline, SUFFIX, T)     \
    PEXAL_TEX_FILTER_MEMBERS(QuinticBspline, QuinticBSpline, SUFFIX, T) \
    PEXAL_TEX_FILTER_MEMBERS(Lanczos2, Lanczos2, SUFFIX, T)
PEXAL_TEX_STORAGE_MEMBERS(U8, std::uint8_t)
PEXAL_TEX_STORAGE_MEMBERS(U16, std::uint16_t)
PEXAL_TEX_STORAGE_MEMBERS(F64, double)
#undef PEXAL_TEX_STORAGE_MEMBERS
#undef PEXAL_TEX_FILTER_MEMBERS
#undef PEXAL_TEX_OCTET_MEMBER
#undef PEXAL_TEX_LANE_MEMBER

}  // namespace pexal
