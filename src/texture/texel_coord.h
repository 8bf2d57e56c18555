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

#include "core/lanes.h"

// Without AVX the compiler notes that 32-byte vectors passed by value have
// another calling convention; the vector helpers are all inline, so it is moot.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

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

// The same operations on four lanes at once, as GCC/Clang vector types, for
// the octet filters. Written with vector operations because the compiler
// does not turn the scalar forms into vector code under the default
// floating-point exception rules. Every lane performs exactly the scalar
// operations above.
namespace texvec {

using V4d = lanes::V4d;
using V4l = std::int64_t __attribute__((vector_size(32)));
using V4i = std::int32_t __attribute__((vector_size(16)));

[[gnu::always_inline]] inline V4d load(const double* p) noexcept {
    V4d v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
[[gnu::always_inline]] inline void store(double* p, V4d v) noexcept {
    std::memcpy(p, &v, sizeof v);
}
[[gnu::always_inline]] inline void store(std::int32_t* p, V4i v) noexcept {
    std::memcpy(p, &v, sizeof v);
}
[[gnu::always_inline]] inline V4d splat(double a) noexcept {
    return V4d{a, a, a, a};
}

[[gnu::always_inline]] inline V4d truncClamped(V4d xc) noexcept {
    return __builtin_convertvector(__builtin_convertvector(xc, V4i), V4d);
}

[[gnu::always_inline]] inline V4d floorClamped(V4d xc) noexcept {
#if defined(__AVX__)
    return reinterpret_cast<V4d>(
        _mm256_round_pd(reinterpret_cast<__m256d>(xc), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
#else
    const V4d t = truncClamped(xc);
    return t > xc ? t - splat(1.0) : t;
#endif
}

// x clamped into [lo, hi] (lo <= hi); NaN gives lo.
[[gnu::always_inline]] inline V4d clampRange(V4d x, V4d lo, V4d hi) noexcept {
#if defined(__AVX__)
    // max_pd(a, b) is a > b ? a : b and min_pd(a, b) is a < b ? a : b, lane by lane.
    const __m256d m = _mm256_max_pd(reinterpret_cast<__m256d>(x), reinterpret_cast<__m256d>(lo));
    return reinterpret_cast<V4d>(_mm256_min_pd(m, reinterpret_cast<__m256d>(hi)));
#else
    x = x > lo ? x : lo;
    return x < hi ? x : hi;
#endif
}

[[gnu::always_inline]] inline V4d maxOf(V4d a, V4d b) noexcept {
#if defined(__AVX__)
    return reinterpret_cast<V4d>(
        _mm256_max_pd(reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(b)));
#else
    return a > b ? a : b;
#endif
}

[[gnu::always_inline]] inline V4d minOf(V4d a, V4d b) noexcept {
#if defined(__AVX__)
    return reinterpret_cast<V4d>(
        _mm256_min_pd(reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(b)));
#else
    return a < b ? a : b;
#endif
}

// The nearest-texel index along one axis: round(x) with halves away from
// zero, clamped into [0, last]; NaN gives 0. Clamping first and rounding the
// non-negative result gives the same index and needs no sign handling.
[[gnu::always_inline]] inline V4d nearestIndex(V4d x, double last) noexcept {
    const V4d xc = clampRange(x, splat(0.0), splat(last));
    const V4d t = floorClamped(xc);
    return (xc - t) >= splat(0.5) ? t + splat(1.0) : t;
}

// The two bilinear taps along one axis and the fraction. The coordinate is
// clamped into [-1, last] first (NaN gives -1): beyond that range both taps
// read the same edge texel, so the fraction has no effect on the value and
// the result is the one the unclamped coordinate gives.
struct BilinearAxis {
    V4d first;  // tap index floor(x), clamped
    V4d step;   // second tap index minus the first: 0 or 1
    V4d frac;   // x - floor(x)
};
// low: -1 in every lane.
[[gnu::always_inline]] inline BilinearAxis bilinearAxis(V4d x, V4d low, V4d last) noexcept {
    const V4d xc = clampRange(x, low, last);
    const V4d b = floorClamped(xc);
    const V4d first = maxOf(b, splat(0.0));
    const V4d second = minOf(b + splat(1.0), last);
    return {first, second - first, xc - b};
}
[[gnu::always_inline]] inline BilinearAxis bilinearAxis(V4d x, V4d last) noexcept {
    return bilinearAxis(x, splat(-1.0), last);
}
[[gnu::always_inline]] inline BilinearAxis bilinearAxis(V4d x, double last) noexcept {
    return bilinearAxis(x, splat(last));
}

// The row axis of the AVX2 bilinear form: first and frac as bilinearAxis
// gives them, and `next` all ones in the lanes whose step is 1 (the second
// tap one row further) and zero where it is 0. The step min(b + 1, last) -
// first is 1 exactly when the clamped coordinate is >= 0 (then b >= 0; a
// -0.0 has first +0.0) and first < last.
struct RowAxis {
    V4d first;
    V4d frac;
    V4l next;
};
[[gnu::always_inline]] inline RowAxis bilinearRowAxis(V4d y, V4d low, V4d last) noexcept {
    const V4d yc = clampRange(y, low, last);
    const V4d b = floorClamped(yc);
    const V4d first = maxOf(b, splat(0.0));
    return {first, yc - b, (yc >= splat(0.0)) & (first < last)};
}

// Lane k is a where lane k of the mask is all ones, b where it is zero.
[[gnu::always_inline]] inline V4d blend(V4l mask, V4d a, V4d b) noexcept {
#if defined(__AVX__)
    return reinterpret_cast<V4d>(_mm256_blendv_pd(reinterpret_cast<__m256d>(b),
                                                  reinterpret_cast<__m256d>(a),
                                                  reinterpret_cast<__m256d>(mask)));
#else
    return mask != 0 ? a : b;
#endif
}

// A whole number in [0, 2^31) to int32.
[[gnu::always_inline]] inline V4i toIndex(V4d v) noexcept {
    return __builtin_convertvector(v, V4i);
}

}  // namespace texvec

}  // namespace pexal

#pragma GCC diagnostic pop
