// Turning a texel-space coordinate into texel indices without ever converting
// a NaN, an infinity or an out-of-range double to an integer.
//
// A coordinate is clamped in double before any conversion: everything below
// -2^31 (and NaN) becomes -2^31, everything at or above 2^31 becomes the
// largest double below 2^31. Coordinates whose floor fits a signed 32-bit
// integer pass unchanged, so their base and fraction are exact; the rest read
// the edge texel the tap clamping gives (a huge positive coordinate the last
// column or row, a huge negative one or NaN the first).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__AVX__)
#include <immintrin.h>
#endif

namespace pexal {

inline constexpr double kTexCoordLow = -2147483648.0;
inline constexpr double kTexCoordHigh = 2147483648.0 - 0x1p-22;  // largest double below 2^31

// Comparisons here and below are the quiet forms (no FP exception on NaN), so
// the compiler may evaluate both sides of a selection and vectorise the lanes.
inline double clampTexCoord(double x) noexcept {
    const double hi = std::isgreater(x, kTexCoordHigh) ? kTexCoordHigh : x;
    return std::isgreaterequal(x, kTexCoordLow) ? hi : kTexCoordLow;
}

// Floor of a clamped coordinate (within [kTexCoordLow, kTexCoordHigh]) as a
// double, through the truncating int32 conversion, which vectorises (a
// library floor does not, under the default floating-point exception rules).
inline double floorClamped(double xc) noexcept {
    const double t = static_cast<double>(static_cast<std::int32_t>(xc));
    return t - static_cast<double>(t > xc);
}

// Base (floor) and fraction (coordinate minus base, in [0, 1]; 1 only when the
// subtraction rounds up for a coordinate a hair below a whole number).
inline void splitTexCoord(double x, std::int32_t& base, double& frac) noexcept {
    const double xc = clampTexCoord(x);
    const double fl = floorClamped(xc);
    base = static_cast<std::int32_t>(fl);
    frac = xc - fl;
}

// C `round` (halves away from zero) of a clamped coordinate, for the nearest
// filter: x - trunc(x) is exact, and so is adding one to a whole number below
// 2^32. Only the sign of a zero result can differ from std::round.
inline double roundHalfAwayClamped(double xc) noexcept {
    const double t = static_cast<double>(static_cast<std::int32_t>(xc));
    const double d = xc - t;
    return t + (std::isgreaterequal(std::fabs(d), 0.5) ? std::copysign(1.0, xc) : 0.0);
}

// An index coordinate (whole number, possibly NaN or huge) clamped into
// [0, last] (last >= 0), still as a double; NaN gives 0.
inline double clampTexIndex(double v, double last) noexcept {
    const double c = std::isgreater(v, 0.0) ? v : 0.0;
    return std::isless(c, last) ? c : last;
}

// The same operations on four lanes at once, as GCC/Clang vector types, for
// the octet filters. Written with vector operations because the compiler
// does not turn the scalar forms into vector code under the default
// floating-point exception rules. Every lane performs exactly the scalar
// operations above.
namespace texvec {

using V4d = double __attribute__((vector_size(32)));
using V4l = std::int64_t __attribute__((vector_size(32)));
using V4i = std::int32_t __attribute__((vector_size(16)));

inline V4d load(const double* p) noexcept {
    V4d v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store(double* p, V4d v) noexcept {
    std::memcpy(p, &v, sizeof v);
}
inline void store(std::int32_t* p, V4i v) noexcept {
    std::memcpy(p, &v, sizeof v);
}
inline V4d splat(double a) noexcept {
    return V4d{a, a, a, a};
}

inline V4d clampTexCoord(V4d x) noexcept {
    const V4d hi = splat(kTexCoordHigh);
    const V4d lo = splat(kTexCoordLow);
    x = hi < x ? hi : x;     // NaN stays NaN here
    return x > lo ? x : lo;  // and becomes lo here
}

inline V4d truncClamped(V4d xc) noexcept {
    return __builtin_convertvector(__builtin_convertvector(xc, V4i), V4d);
}

inline V4d floorClamped(V4d xc) noexcept {
#if defined(__AVX__)
    return reinterpret_cast<V4d>(
        _mm256_round_pd(reinterpret_cast<__m256d>(xc), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
#else
    const V4d t = truncClamped(xc);
    return t > xc ? t - splat(1.0) : t;
#endif
}

inline V4d roundHalfAwayClamped(V4d xc) noexcept {
    const V4d t = truncClamped(xc);
    const V4d d = xc - t;  // exact, with the sign of xc
    const V4d adj = d >= splat(0.5) ? splat(1.0) : (d <= splat(-0.5) ? splat(-1.0) : splat(0.0));
    return t + adj;
}

inline V4d clampTexIndex(V4d v, double last) noexcept {
    const V4d zero = splat(0.0);
    const V4d l = splat(last);
    v = v > zero ? v : zero;  // NaN becomes 0
    return v < l ? v : l;
}

// A whole number in [0, 2^31) to int32.
inline V4i toIndex(V4d v) noexcept {
    return __builtin_convertvector(v, V4i);
}

}  // namespace texvec

}  // namespace pexal
