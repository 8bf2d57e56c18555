/*
 * Turns the inline weight functions of the header into filled tables and run-time calls. A table
 * lookup goes through weightTables(), which fills the shared gTables on the first call and
 * afterwards hands out the same object. The run-time functions switch on the filter, and for tap
 * weights also on the mode, to reach the matching template; exact weights never touch the tables.
 */
#include "texture/filters.h"

namespace pexal {

// Each lane goes through the scalar function, so a lane's weight is bit for bit that of a single
// call.
void lanczos2WeightsOctet(const double (&d)[8], double (&w)[8]) noexcept {
    for (int k = 0; k < 8; ++k) w[k] = lanczos2Weight(d[k]);
}

void lanczos3WeightsOctet(const double (&d)[8], double (&w)[8]) noexcept {
    for (int k = 0; k < 8; ++k) w[k] = lanczos3Weight(d[k]);
}

namespace {

// Row k holds the weights at k/1024, which a double represents exactly. For CatmullRom, k = 512
// gives f = 0.5, distances 1.5, 0.5, -0.5, -1.5 and weights -0.0625, 0.5625, 0.5625, -0.0625. The
// last row is 1023/1024; fraction 1 has no row.
template <TexSample F>
void fillTable(double (*table)[FilterTraits<F>::kTaps]) noexcept {
    using Tr = FilterTraits<F>;
    for (int k = 0; k < kWeightTableSize; ++k) {
        const double f = static_cast<double>(k) / 1024.0;
        for (int i = 0; i < Tr::kTaps; ++i)
            table[k][i] = Tr::weight(tapDistance(f, Tr::kFirstOffset + i));
    }
}

WeightTables gTables;

// Writes gTables directly: going through FilterTraits::table() here would re-enter weightTables()
// while its static is still being initialised.
bool buildTables() noexcept {
    fillTable<TexSample::CatmullRom>(gTables.catmullRomWeightTable);
    fillTable<TexSample::MitchellNetravali>(gTables.mitchellWeightTable);
    fillTable<TexSample::Lanczos3>(gTables.lanczos3WeightTable);
    fillTable<TexSample::CubicBSpline>(gTables.cubicBsplineWeightTable);
    fillTable<TexSample::QuinticBSpline>(gTables.quinticBsplineWeightTable);
    fillTable<TexSample::Lanczos2>(gTables.lanczos2WeightTable);
    return true;
}

}  // namespace

const WeightTables& weightTables() noexcept {
    // A function-local static is initialised exactly once, and every other
    // thread waits for that initialisation to finish.
    static const bool built = buildTables();
    (void)built;
    return gTables;
}

double filterWeight(TexSample filter, double d) noexcept {
    switch (filter) {
        case TexSample::CatmullRom:
            return FilterTraits<TexSample::CatmullRom>::weight(d);
        case TexSample::MitchellNetravali:
            return FilterTraits<TexSample::MitchellNetravali>::weight(d);
        case TexSample::Lanczos3:
            return FilterTraits<TexSample::Lanczos3>::weight(d);
        case TexSample::CubicBSpline:
            return FilterTraits<TexSample::CubicBSpline>::weight(d);
        case TexSample::QuinticBSpline:
            return FilterTraits<TexSample::QuinticBSpline>::weight(d);
        case TexSample::Lanczos2:
            return FilterTraits<TexSample::Lanczos2>::weight(d);
        // Nearest and Bilinear land here too.
        default:
            return 0.0;
    }
}

namespace {
template <TexSample F>
int tapWeightsOf(TexSampleMode mode, double f, double* w) noexcept {
    constexpr int n = FilterTraits<F>::kTaps;
    // The template takes an array of exactly n doubles, which the caller's pointer cannot bind to,
    // hence the copy.
    double tmp[n];
    switch (mode) {
        case TexSampleMode::Exact:
            tapWeights<F, TexSampleMode::Exact>(f, tmp);
            break;
        case TexSampleMode::TableNearest:
            tapWeights<F, TexSampleMode::TableNearest>(f, tmp);
            break;
        default:
            tapWeights<F, TexSampleMode::TableLinear>(f, tmp);
            break;
    }
    for (int i = 0; i < n; ++i) w[i] = tmp[i];
    return n;
}
}  // namespace

// The caller provides room for the filter's taps, up to 6; when 0 is returned, w is left
// unwritten.
int tapWeights(TexSample filter, TexSampleMode mode, double f, double* w) noexcept {
    mode = effectiveSampleMode(mode);
    switch (filter) {
        case TexSample::CatmullRom:
            return tapWeightsOf<TexSample::CatmullRom>(mode, f, w);
        case TexSample::MitchellNetravali:
            return tapWeightsOf<TexSample::MitchellNetravali>(mode, f, w);
        case TexSample::Lanczos3:
            return tapWeightsOf<TexSample::Lanczos3>(mode, f, w);
        case TexSample::CubicBSpline:
            return tapWeightsOf<TexSample::CubicBSpline>(mode, f, w);
        case TexSample::QuinticBSpline:
            return tapWeightsOf<TexSample::QuinticBSpline>(mode, f, w);
        case TexSample::Lanczos2:
            return tapWeightsOf<TexSample::Lanczos2>(mode, f, w);
        default:
            return 0;
    }
}

}  // namespace pexal
