// The six higher-order texture filters: their one-dimensional weight
// functions, tap windows and weight tables, and the per-axis tap weights in
// the three weight modes (exact, table entry, interpolated table entries).
//
// Every weight function is written operation by operation: each step rounds
// to double, in the order written, with no fused multiply-add. Both pieces of
// a polynomial are evaluated and one is selected by comparisons, so the
// eight-lane samplers vectorise without branches. The tables are built from
// these same functions, so the table entries and the exact weights agree bit
// for bit at the table's fractions.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/emath.h"
#include "core/enums.h"

namespace pexal {

inline constexpr double kTexPi = 3.141592653589793;

// Catmull-Rom (Keys cubic convolution, a = -0.5) at a distance d >= 0.
inline double catmullRomWeight(double d) noexcept {
    double q = d * 1.5;
    q = q - 2.5;
    q = q * d;
    q = q * d;
    const double nearW = q + 1.0;
    double r = d * 0.5;
    r = 2.5 - r;
    r = r * d;
    r = r - 4.0;
    r = r * d;
    const double farW = r + 2.0;
    return d <= 1.0 ? nearW : (d < 2.0 ? farW : 0.0);
}

// Mitchell-Netravali with B = C = 1/3 at a distance d >= 0.
inline double mitchellWeight(double d) noexcept {
    double a = d * 7.0;
    a = a * d;
    a = a * d;
    double b = d * 12.0;
    b = b * d;
    double q = a - b;
    q = q + 16.0 / 3.0;
    const double nearW = q / 6.0;
    double a2 = d * 12.0;
    a2 = a2 * d;
    double b2 = d * (7.0 / 3.0);
    b2 = b2 * d;
    b2 = b2 * d;
    const double c2 = d * 20.0;
    double q2 = a2 - b2;
    q2 = q2 - c2;
    q2 = q2 + 32.0 / 3.0;
    const double farW = q2 / 6.0;
    return d < 1.0 ? nearW : (d < 2.0 ? farW : 0.0);
}

// Uniform cubic B-spline at a distance d >= 0.
inline double cubicBsplineWeight(double d) noexcept {
    double t = d * 3.0;
    t = t * d;
    t = t * d;
    double u = d * 6.0;
    u = u * d;
    double q = t - u;
    q = q + 4.0;
    const double inner = q / 6.0;
    const double a = 2.0 - d;
    double r = a * a;
    r = r * a;
    const double outer = r / 6.0;
    return d < 1.0 ? inner : (d < 2.0 ? outer : 0.0);
}

// Uniform quintic B-spline at a distance d >= 0: three Horner pieces, each
// coefficient applied as the stored double.
inline double quinticBsplineWeight(double d) noexcept {
    double r = d * (-1.0 / 12.0) + 0.25;
    r = r * d + 0.0;
    r = r * d + (-0.5);
    r = r * d + 0.0;
    const double inner = r * d + 0.55;

    const double u = d + (-1.0);
    double m = u * (1.0 / 24.0) + (-1.0 / 6.0);
    m = m * u + (1.0 / 6.0);
    m = m * u + (1.0 / 6.0);
    m = m * u + (-5.0 / 12.0);
    const double middle = m * u + (13.0 / 60.0);

    const double t = d + (-2.0);
    double o = t * (-1.0 / 120.0) + (1.0 / 24.0);
    o = o * t + (-1.0 / 12.0);
    o = o * t + (1.0 / 12.0);
    o = o * t + (-1.0 / 24.0);
    const double outer = o * t + (1.0 / 120.0);

    return d <= 1.0 ? inner : ((d > 2.0 && d < 3.0) ? outer : (d <= 2.0 ? middle : 0.0));
}

// Lanczos-2 at a signed distance d: 1 below 1e-6, 0 from 2 on, otherwise
// (sin p / p)(sin q / q) with p = pi d (sign kept) and q = p / 2. A NaN
// distance gives NaN, an infinite one 0.
inline double lanczos2Weight(double d) noexcept {
    const double ad = std::fabs(d);
    if (ad < 1e-6) return 1.0;
    if (ad >= 2.0) return 0.0;
    const double p = d * kTexPi;
    const double q = 0.5 * p;
    return (emath::sin(q) / q) * (emath::sin(p) / p);
}

// Lanczos-3 at a signed distance d: as Lanczos-2 with radius 3, p = pi |d|
// and q = p / 3 (a true division).
inline double lanczos3Weight(double d) noexcept {
    const double ad = std::fabs(d);
    if (ad < 1e-6) return 1.0;
    if (ad >= 3.0) return 0.0;
    const double p = ad * kTexPi;
    const double q = p / 3.0;
    return (emath::sin(q) / q) * (emath::sin(p) / p);
}

// The Lanczos weights of one tap offset for the eight lanes of an octet.
void lanczos2WeightsOctet(const double (&d)[8], double (&w)[8]) noexcept;
void lanczos3WeightsOctet(const double (&d)[8], double (&w)[8]) noexcept;

// The weight tables: entry k holds the tap weights at the fraction k/1024,
// lowest tap offset first. Built once, on first use, from the functions above.
inline constexpr int kWeightTableSize = 1024;
struct WeightTables {
    alignas(64) double catmullRomWeightTable[kWeightTableSize][4];
    alignas(64) double mitchellWeightTable[kWeightTableSize][4];
    alignas(64) double lanczos3WeightTable[kWeightTableSize][6];
    alignas(64) double cubicBsplineWeightTable[kWeightTableSize][4];
    alignas(64) double quinticBsplineWeightTable[kWeightTableSize][6];
    alignas(64) double lanczos2WeightTable[kWeightTableSize][4];
};
// The tables; the first call builds them (thread-safe), later calls only read.
const WeightTables& weightTables() noexcept;

// Compile-time description of a filter (TexSample 2 to 7).
template <TexSample F>
struct FilterTraits;

#define PEXAL_TEX_FILTER(F, TAPS, FIRST, TABLE, ...)                                   \
    template <>                                                                        \
    struct FilterTraits<TexSample::F> {                                                \
        static constexpr int kTaps = TAPS;                                             \
        static constexpr int kFirstOffset = FIRST;                                     \
        /* weight of the tap at signed distance d = fraction - offset */               \
        static double weight(double d) noexcept { return __VA_ARGS__; }                \
        static const double (*table() noexcept)[TAPS] { return weightTables().TABLE; } \
    };
PEXAL_TEX_FILTER(CatmullRom, 4, -1, catmullRomWeightTable, catmullRomWeight(std::fabs(d)))
PEXAL_TEX_FILTER(MitchellNetravali, 4, -1, mitchellWeightTable, mitchellWeight(std::fabs(d)))
PEXAL_TEX_FILTER(Lanczos3, 6, -2, lanczos3WeightTable, lanczos3Weight(d))
PEXAL_TEX_FILTER(CubicBSpline, 4, -1, cubicBsplineWeightTable, cubicBsplineWeight(std::fabs(d)))
PEXAL_TEX_FILTER(QuinticBSpline, 6, -2, quinticBsplineWeightTable,
                 quinticBsplineWeight(std::fabs(d)))
PEXAL_TEX_FILTER(Lanczos2, 4, -1, lanczos2WeightTable, lanczos2Weight(d))
#undef PEXAL_TEX_FILTER

// The distance of the tap at offset o from a sample at fraction f, formed as
// f + (-o); the tap at offset 0 takes f itself.
inline double tapDistance(double f, int o) noexcept {
    return o == 0 ? f : f + static_cast<double>(-o);
}

// A fraction brought into [0, 1] before it indexes a table (NaN gives 0).
// Fractions texture shading produces are already in range and pass unchanged.
inline double clampUnitFraction(double f) noexcept {
    return f >= 0.0 ? (f <= 1.0 ? f : 1.0) : 0.0;
}

// The weights of the n taps of one axis at fraction f, lowest offset first.
template <TexSample F, TexSampleMode M>
inline void tapWeights(double f, double (&w)[FilterTraits<F>::kTaps]) noexcept {
    using Tr = FilterTraits<F>;
    constexpr int n = Tr::kTaps;
    if constexpr (M == TexSampleMode::Exact) {
        for (int i = 0; i < n; ++i) w[i] = Tr::weight(tapDistance(f, Tr::kFirstOffset + i));
    } else if constexpr (M == TexSampleMode::TableNearest) {
        // Entry trunc(1023 f): the table is spaced 1/1024, read scaled by 1023.
        const double s = clampUnitFraction(f) * 1023.0;
        const auto k = static_cast<std::uint32_t>(s);
        const double* e = Tr::table()[k];
        for (int i = 0; i < n; ++i) w[i] = e[i];
    } else {
        const double s = clampUnitFraction(f) * 1023.0;
        const double mf = std::floor(s);
        const double t = s - mf;
        const auto m = static_cast<std::uint32_t>(mf);
        const std::uint32_t m2 = (m < 1022u ? m : 1022u) + 1u;
        const double omt = 1.0 - t;
        const double* a = Tr::table()[m];
        const double* b = Tr::table()[m2];
        for (int i = 0; i < n; ++i) w[i] = b[i] * t + a[i] * omt;
    }
}

// Run-time forms of the above, for any TexSample 2..7 and TexSampleMode. `w`
// receives 4 or 6 weights; the return value is the tap count (0 for
// TexSample 0 and 1, which have no taps here).
double filterWeight(TexSample filter, double d) noexcept;
int tapWeights(TexSample filter, TexSampleMode mode, double f, double* w) noexcept;

// The weight evaluation a TexSampleMode selects: a value past the table
// modes interpolates in the table, as TableLinear does.
constexpr TexSampleMode effectiveSampleMode(TexSampleMode mode) noexcept {
    return mode == TexSampleMode::Exact
               ? TexSampleMode::Exact
               : (mode == TexSampleMode::TableNearest ? TexSampleMode::TableNearest
                                                      : TexSampleMode::TableLinear);
}

}  // namespace pexal
