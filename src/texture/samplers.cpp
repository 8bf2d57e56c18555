// Every member of the sampler family, instantiated once here so that
// texture shading calls them out of line.
#include "texture/sampler_impl.h"

namespace pexal {

#define PEXAL_TEX_INST_LANE(T, C, F)                                           \
    template void sampleLane<T, C, TexSample::F, TexSampleMode::Exact>(        \
        const TextureView&, const TexelPos&, double(&)[C]) noexcept;           \
    template void sampleLane<T, C, TexSample::F, TexSampleMode::TableNearest>( \
        const TextureView&, const TexelPos&, double(&)[C]) noexcept;           \
    template void sampleLane<T, C, TexSample::F, TexSampleMode::TableLinear>(  \
        const TextureView&, const TexelPos&, double(&)[C]) noexcept;
#define PEXAL_TEX_INST_FILTER(T, F)                                                               \
    PEXAL_TEX_INST_LANE(T, 1, F)                                                                  \
    PEXAL_TEX_INST_LANE(T, 3, F)                                                                  \
    template void sampleExactOctetGray<T, TexSample::F>(const TextureView&, const OctetTexelPos&, \
                                                        double(&)[8]) noexcept;
#define PEXAL_TEX_INST_TYPE(T)                  \
    PEXAL_TEX_INST_FILTER(T, CatmullRom)        \
    PEXAL_TEX_INST_FILTER(T, MitchellNetravali) \
    PEXAL_TEX_INST_FILTER(T, Lanczos3)          \
    PEXAL_TEX_INST_FILTER(T, CubicBSpline)      \
    PEXAL_TEX_INST_FILTER(T, QuinticBSpline)    \
    PEXAL_TEX_INST_FILTER(T, Lanczos2)

PEXAL_TEX_INST_TYPE(std::uint8_t)
PEXAL_TEX_INST_TYPE(std::uint16_t)
PEXAL_TEX_INST_TYPE(double)

}  // namespace pexal
