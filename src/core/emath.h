// The elementary functions the library's output depends on, computed by its
// own code so that one request gives the same bits with every C runtime
// (C runtimes differ from each other by up to tens of ulps in sin alone).
//
// Only IEEE double +, -, *, / and sqrt are used, never a fused multiply-add
// nor long double, so x86-64 and 32-bit x86 with SSE2 give identical results.
// Extra precision where it is needed comes from exact two-sum and Dekker
// products. Every function is faithful: within 1 ulp of the true value (the
// tests measure it against long double over millions of arguments), with
// the special values of C99 Annex F (signed zeros, infinities, NaNs).
#pragma once

#include <bit>
#include <cstdint>

namespace pexal::emath {

inline double sin(double x) noexcept;  // defined below, inline
inline double cos(double x) noexcept;
double tan(double x) noexcept;
double exp(double x) noexcept;
double atan(double x) noexcept;
double atan2(double y, double x) noexcept;
double hypot(double x, double y) noexcept;

namespace detail {

// A value hi + lo with |lo| well below ulp(hi).
struct Dd {
    double hi;
    double lo;
};

// x reduced by the nearest multiple n of pi/2: x - n pi/2 = r.hi + r.lo with
// |r| <= pi/4 (a hair more where n was rounded from a product), quadrant n mod 4.
struct Reduced {
    Dd r;
    int quadrant;
};

// Three parts of pi/2: the first two hold 33 significant bits each, so that
// n times either is exact for |n| < 2^20; the third is the rest, rounded.
inline constexpr double kPio2Part1 = 0x1.921fb544p+0;
inline constexpr double kPio2Part2 = 0x1.0b4611a6p-34;
inline constexpr double kPio2Part3 = 0x1.3198a2e037073p-69;
inline constexpr double kPio2Part1Tail = 0x1.0b4611a626331p-34;  // pi/2 - part1, rounded
inline constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
// Adding and subtracting 1.5 * 2^52 rounds a double below 2^51 to an integer.
inline constexpr double kRoundShifter = 0x1.8p52;
// Below this magnitude the three-part reduction is used, above it the exact
// one with the bits of 2/pi.
inline constexpr double kMediumLimit = 0x1p20;

// (sin x - x + x^3/6) / x^5 and (cos x - 1 + x^2/2) / x^4 as near-minimax
// polynomials in z = x^2 on [0, (pi/4)^2] (Chebyshev fits, errors below
// 2^-62 and 2^-59 of the result).
inline double sinPoly(double z) noexcept {
    constexpr double s2 = 0x1.1111111111110p-7;
    constexpr double s3 = -0x1.a01a01a01990bp-13;
    constexpr double s4 = 0x1.71de3a545b165p-19;
    constexpr double s5 = -0x1.ae6454093f4c8p-26;
    constexpr double s6 = 0x1.6121778432972p-33;
    constexpr double s7 = -0x1.ab1366cceba95p-41;
    return s2 + z * (s3 + z * (s4 + z * (s5 + z * (s6 + z * s7))));
}

inline double cosPoly(double z) noexcept {
    constexpr double c1 = 0x1.5555555555555p-5;
    constexpr double c2 = -0x1.6c16c16c16955p-10;
    constexpr double c3 = 0x1.a01a019f4a83dp-16;
    constexpr double c4 = -0x1.27e4fa1274437p-22;
    constexpr double c5 = 0x1.1eeb634cf7698p-29;
    constexpr double c6 = -0x1.90799b41a45ccp-37;
    return c1 + z * (c2 + z * (c3 + z * (c4 + z * (c5 + z * c6))));
}

// sin(x + y) for |x| <= pi/4 + a little and |y| far below ulp(x): x plus a
// correction (x^3 / 6, x^5 times sinPoly, plus y cos x); returned unrounded so that tan can divide
// exact parts.
inline Dd sinKernel(double x, double y) noexcept {
    constexpr double s1 = -0x1.5555555555555p-3;
    const double z = x * x;
    const double v = z * x;
    const double r = sinPoly(z);
    // x^3 s1 + x^5 r + y (1 - x^2 / 2), grouped so the small parts add first.
    return {x, -((z * (0.5 * y - v * r) - y) - v * s1)};
}

// cos(x + y) under the same conditions: 1 - x^2/2 with its rounding error
// recovered exactly, plus x^4 times a polynomial in x^2, minus x y.
inline Dd cosKernel(double x, double y) noexcept {
    const double z = x * x;
    const double r = z * cosPoly(z);
    const double hz = 0.5 * z;
    const double w = 1.0 - hz;
    return {w, ((1.0 - w) - hz) + (z * r - x * y)};
}

inline double sum(Dd d) noexcept {
    return d.hi + d.lo;
}

// a + b exactly as s + err (Knuth's two-sum; no condition on the magnitudes).
inline Dd twoSum(double a, double b) noexcept {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// The reduction for |x| >= kMediumLimit (and infinities/NaN excluded):
// exact, with 2/pi to 1216 bits.
Reduced reduceLarge(double x) noexcept;

// The reduction for finite x: three parts of pi/2 below kMediumLimit, the
// exact one above.
inline Reduced reduce(double x) noexcept {
    // Below pi/4 this gives n = 0 and r = x exactly, without a branch.
    const double ax = x < 0.0 ? -x : x;
    if (ax >= kMediumLimit) return reduceLarge(x);
    const double shifted = x * kTwoOverPi + kRoundShifter;
    const double n = shifted - kRoundShifter;
    const auto q = static_cast<int>(std::bit_cast<std::uint64_t>(shifted) & 3u);
    // n has at most 20 bits, so n * part1 and n * part2 are exact, and
    // x - n * part1 is exact because both are within a factor of two.
    const double r1 = x - n * kPio2Part1;
    // Usually one more step suffices: pi/2 - part1 in one double is off by
    // 2^-87, n times that is below 2^-67, far below an ulp of r when |r| is
    // at least 2^-7.
    const double w = n * kPio2Part1Tail;
    const double hi = r1 - w;
    if (hi > 0x1p-7 || hi < -0x1p-7) return {{hi, (r1 - hi) - w}, q};
    // Near a multiple of pi/2: the third part too, with exact sums.
    const Dd r2 = twoSum(r1, -(n * kPio2Part2));
    const double tail = r2.lo - n * kPio2Part3;
    const Dd r = twoSum(r2.hi, tail);
    return {r, q};
}

// sin of the reduced argument turned by quadrant quarter turns. The sign is
// applied by a bit operation: one branch less to mispredict for the
// arguments of a texture filter, whose quadrants come in no order.
inline double quarterTurnSin(Reduced red, int quadrant) noexcept {
    const double v = (quadrant & 1) != 0 ? sum(cosKernel(red.r.hi, red.r.lo))
                                         : sum(sinKernel(red.r.hi, red.r.lo));
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) ^
                                 (static_cast<std::uint64_t>(quadrant & 2) << 62));
}

}  // namespace detail

// sin and cos inline: the texture filters and the function shaders call them
// per sample.
inline double sin(double x) noexcept {
    const double ax = x < 0.0 ? -x : x;
    if (ax < 0x1p-26) return x;                         // sin x rounds to x (and keeps -0)
    if (!(ax <= 0x1.fffffffffffffp1023)) return x - x;  // NaN for inf and NaN
    const detail::Reduced red = detail::reduce(x);
    return detail::quarterTurnSin(red, red.quadrant);
}

// cos x = sin(x + pi/2): one quadrant further.
inline double cos(double x) noexcept {
    const double ax = x < 0.0 ? -x : x;
    if (ax < 0x1p-27) return 1.0;
    if (!(ax <= 0x1.fffffffffffffp1023)) return x - x;
    const detail::Reduced red = detail::reduce(x);
    return detail::quarterTurnSin(red, red.quadrant + 1);
}

}  // namespace pexal::emath
