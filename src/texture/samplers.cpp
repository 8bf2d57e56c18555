// Every member of the sampler family, instantiated once here so that
// texture shading calls them out of line.
#include "texture/octet_sampling.h"
#include "texture/sampler_impl.h"

namespace pexal {

// Instantiates one texel type, channel count and filter in all three weight modes. F is the bare
// enumerator name, since the macro puts TexSample:: in front. The expansion ends in its own
// semicolon, so uses take none.
#define PEXAL_TEX_INST_LANE(T, C, F)                                           \
    template void sampleLane<T, C, TexSample::F, TexSampleMode::Exact>(        \
        const TextureView&, const TexelPos&, double(&)[C]) noexcept;           \
    template void sampleLane<T, C, TexSample::F, TexSampleMode::TableNearest>( \
        const TextureView&, const TexelPos&, double(&)[C]) noexcept;           \
    template void sampleLane<T, C, TexSample::F, TexSampleMode::TableLinear>(  \
        const TextureView&, const TexelPos&, double(&)[C]) noexcept;
// The octet form has no channel or mode argument because it exists for grey with exact weights
// only, hence one instance beside the six lane instances.
#define PEXAL_TEX_INST_FILTER(T, F)                                                               \
    PEXAL_TEX_INST_LANE(T, 1, F)                                                                  \
    PEXAL_TEX_INST_LANE(T, 3, F)                                                                  \
    template void sampleExactOctetGray<T, TexSample::F>(const TextureView&, const OctetTexelPos&, \
                                                        double(&)[8]) noexcept;
// A filter missing from this list has no sampler definition that other source files could link to,
// because the template bodies are included only here.
#define PEXAL_TEX_INST_TYPE(T)                  \
    PEXAL_TEX_INST_FILTER(T, CatmullRom)        \
    PEXAL_TEX_INST_FILTER(T, MitchellNetravali) \
    PEXAL_TEX_INST_FILTER(T, Lanczos3)          \
    PEXAL_TEX_INST_FILTER(T, CubicBSpline)      \
    PEXAL_TEX_INST_FILTER(T, QuinticBSpline)    \
    PEXAL_TEX_INST_FILTER(T, Lanczos2)

// Each line yields six filters times seven functions, 42 instances, so the three texel types give
// 126.
PEXAL_TEX_INST_TYPE(std::uint8_t)
PEXAL_TEX_INST_TYPE(std::uint16_t)
PEXAL_TEX_INST_TYPE(double)

template <class T, int C, TexSample F, TexSampleMode M>
void sampleFilteredOctet(const TextureView& view, const double (&x)[8], const double (&y)[8],
                         std::uint8_t mask, double (&out)[C][8]) noexcept {
    // Grey with exact weights samples all eight lanes together and ignores the mask, so lanes that
    // are off receive computed values here, not zeros. Callers must therefore use the mask
    // themselves when they read out.
    if constexpr (C == 1 && M == TexSampleMode::Exact) {
        OctetTexelPos pos;
        for (int k = 0; k < 8; ++k) {
            splitTexCoord(x[k], pos.ix[k], pos.fx[k]);
            splitTexCoord(y[k], pos.iy[k], pos.fy[k]);
        }
        sampleExactOctetGray<T, F>(view, pos, out[0]);
    } else {
        for (int k = 0; k < 8; ++k) {
            // Every other combination works lane by lane, and lanes that are off skip the
            // coordinate split and the texel reads.
            if ((mask >> k) & 1u) {
                TexelPos pos;
                splitTexCoord(x[k], pos.ix, pos.fx);
                splitTexCoord(y[k], pos.iy, pos.fy);
                double v[C];
                sampleLane<T, C, F, M>(view, pos, v);
                // Turns the lane's C channel values into the layout of out, which is channel first
                // and lane second.
                for (int c = 0; c < C; ++c) out[c][k] = v[c];
            } else {
                // Keeps out fully written on this path, so no element is left uninitialised.
                for (int c = 0; c < C; ++c) out[c][k] = 0.0;
            }
        }
    }
}

namespace {
// Turns the run-time mode into a template argument, so the weight mode is fixed at compile time
// inside the sampling loops.
template <class T, int C, TexSample F>
void filteredByMode(const TextureView& view, TexSampleMode mode, const double (&x)[8],
                    const double (&y)[8], std::uint8_t mask, double (&out)[C][8]) noexcept {
    switch (mode) {
        case TexSampleMode::Exact:
            sampleFilteredOctet<T, C, F, TexSampleMode::Exact>(view, x, y, mask, out);
            return;
        case TexSampleMode::TableNearest:
            sampleFilteredOctet<T, C, F, TexSampleMode::TableNearest>(view, x, y, mask, out);
            return;
        // Takes TableLinear and also any value that matches neither case above.
        default:
            sampleFilteredOctet<T, C, F, TexSampleMode::TableLinear>(view, x, y, mask, out);
            return;
    }
}
}  // namespace

// The run-time entry: it picks the filter here and the mode in filteredByMode, then reaches the
// overload above, which takes both as template arguments.
template <class T, int C>
void sampleFilteredOctet(const TextureView& view, TexSample filter, TexSampleMode mode,
                         const double (&x)[8], const double (&y)[8], std::uint8_t mask,
                         double (&out)[C][8]) noexcept {
    // Has to come before the dispatch, because the mode passed on selects the instance that runs.
    mode = effectiveSampleMode(mode);
    switch (filter) {
        case TexSample::CatmullRom:
            return filteredByMode<T, C, TexSample::CatmullRom>(view, mode, x, y, mask, out);
        case TexSample::MitchellNetravali:
            return filteredByMode<T, C, TexSample::MitchellNetravali>(view, mode, x, y, mask, out);
        case TexSample::Lanczos3:
            return filteredByMode<T, C, TexSample::Lanczos3>(view, mode, x, y, mask, out);
        case TexSample::CubicBSpline:
            return filteredByMode<T, C, TexSample::CubicBSpline>(view, mode, x, y, mask, out);
        case TexSample::QuinticBSpline:
            return filteredByMode<T, C, TexSample::QuinticBSpline>(view, mode, x, y, mask, out);
        case TexSample::Lanczos2:
            return filteredByMode<T, C, TexSample::Lanczos2>(view, mode, x, y, mask, out);
        // Bilinear and nearest have no weight mode and are not given the mask, so they receive the
        // coordinates of all eight lanes, on or off.
        case TexSample::Bilinear:
            return filterBilinearOctet<T, C>(view, x, y, out);
        // Any filter value not listed above is sampled as nearest.
        default:
            return filterNearestOctet<T, C>(view, x, y, out);
    }
}

#define PEXAL_TEX_INST_OCTET(T, C)                                                                \
    template void sampleFilteredOctet<T, C>(const TextureView&, TexSample, TexSampleMode,         \
                                            const double(&)[8], const double(&)[8], std::uint8_t, \
                                            double(&)[C][8]) noexcept;
// Each of these instances contains the dispatch over six filters and three modes for its texel
// type and channel count.
PEXAL_TEX_INST_OCTET(std::uint8_t, 1)
PEXAL_TEX_INST_OCTET(std::uint8_t, 3)
PEXAL_TEX_INST_OCTET(std::uint16_t, 1)
PEXAL_TEX_INST_OCTET(std::uint16_t, 3)
PEXAL_TEX_INST_OCTET(double, 1)
PEXAL_TEX_INST_OCTET(double, 3)

}  // namespace pexal
