/*
 * Evaluates the procedural colour formulas of a function shader, for one lane or for eight, with
 * one or three output channels. The builtin's low four bits choose a formula, which reads its
 * coefficients from the parameter record by fixed index; the meaning of an index changes from case
 * to case and between the gray and colour forms. The octet forms give the results of the
 * single-lane ones, partly by calling them. No state is kept, so calls may come in any order and
 * from several threads.
 */
#include "raster/func_shader.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/emath.h"

namespace pexal {
namespace {

// The quadrant of the reduction: n (an integral double, or NaN / infinite)
// as a signed 64-bit integer; NaN, infinities and magnitudes from 2^63 on
// give -2^63, whose quadrant is 0.
inline std::int64_t quadrantOf(double n) noexcept {
    // Written as a negated range test so that a NaN, which fails both comparisons, also takes the
    // early return; casting it or an out-of-range value would be undefined behaviour. The upper
    // bound is strict because 2^63 itself does not fit.
    if (!(n >= -9223372036854775808.0 && n < 9223372036854775808.0)) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(n);
}

struct SinCos {
    double s;  // sine polynomial at the reduced argument
    double c;  // cosine polynomial at the reduced argument
    // Only the two lowest bits matter to the callers; for negative values two's complement makes
    // -1 act as quadrant 3.
    std::int64_t q;
};

inline SinCos reduceAndEvaluate(double x) noexcept {
    // Nearest multiple of pi/2, so that r ends up within about pi/4 of zero. For x = 2, x * 2/pi
    // is 1.273, n is 1 and r is about 0.4292.
    const double n = std::round(x * 0.6366197723675814);
    const std::int64_t q = quadrantOf(n);
    double r = std::fma(-n, 1.5707963267341256, x);
    r = std::fma(-n, 6.077100506506192e-11, r);
    r = std::fma(-n, 2.0222662487959506e-21, r);
    const double z = r * r;

    // Horner evaluation in z = r^2, from the highest power down.
    double s = -7.647163731819816e-13;
    s = std::fma(z, s, 1.6059043836821613e-10);
    s = std::fma(z, s, -2.505210838544172e-08);
    s = std::fma(z, s, 2.7557319223985893e-06);
    s = std::fma(z, s, -0.0001984126984126984);
    s = std::fma(z, s, 0.008333333333333333);
    s = std::fma(z, s, -0.16666666666666666);
    // r is added last, so the large term takes part in one rounding only.
    const double sinR = std::fma(r * z, s, r);

    double t = 4.779477332387385e-14;
    t = std::fma(z, t, -1.1470745597729725e-11);
    t = std::fma(z, t, 2.08767569878681e-09);
    t = std::fma(z, t, -2.7557319223985894e-07);
    t = std::fma(z, t, 2.48015873015873e-05);
    t = std::fma(z, t, -0.001388888888888889);
    t = std::fma(z, t, 0.041666666666666664);
    t = std::fma(z, t, -0.5);
    const double cosR = std::fma(z, t, 1.0);
    return SinCos{sinR, cosR, q};
}

// The smoothstep of the dots builtin on a value clamped to [0, 1]; the
// clamp's comparisons send a NaN to 1.0.
inline double clampedSmoothstep(double t) noexcept {
    t = (t < 1.0 ? t : 1.0);
    t = (t > 0.0 ? t : 0.0);
    // 3t^2 - 2t^3; t = 0.25 gives 2.5 * 0.0625 = 0.15625.
    return (3.0 - (t + t)) * (t * t);
}

// Each sine is moved from [-1, 1] to [0, 1] before the product. At a = b = 0 the product is 0.5 *
// 0.5 = 0.25, which the smoothstep turns into 0.15625.
inline double dotsValue(double lead, double a, double b) noexcept {
    const double kk = lead * kFuncPi;
    const double sa = emath::sin(a * kk) * 0.5 + 0.5;
    const double sb = emath::sin(b * kk) * 0.5 + 0.5;
    return clampedSmoothstep(sb * sa);
}

// q[1] and q[2] are the periods along a and b, q[3] and q[4] the shifts. The product of the two
// raised cosines runs from 0 to 4, so the result spans lead - q[0] to lead + q[0].
inline double cosGridValue(const FuncShaderParams& p, double a, double b) noexcept {
    const double* q = p.builtinParams;
    return ((1.0 + emath::cos(((b + q[4]) * kFuncTwoPi) / q[2])) *
                ((1.0 + emath::cos(((a + q[3]) * kFuncTwoPi) / q[1])) * (q[0] * 0.5)) +
            p.lead) -
           q[0];
}

// Q(c0..c5) = c0 + c1 a + c2 b + c3 a^2 + c4 ab + c5 b^2 in the fixed grouping.
inline double quadratic(const double* c, double a, double b) noexcept {
    return ((a * c[3] + c[1]) * a + c[0]) + (b * c[5] + (a * c[4] + c[2])) * b;
}

}  // namespace

double polySin(double x) noexcept {
    const SinCos v = reduceAndEvaluate(x);
    // Odd quadrants swap sine and cosine, and bit 1 flips the sign. For x = 2, q is 1, so the
    // result is cos(0.4292), about 0.909.
    const double r = (v.q & 1) == 0 ? v.s : v.c;
    return (v.q & 2) != 0 ? -r : r;
}

double polyCos(double x) noexcept {
    const SinCos v = reduceAndEvaluate(x);
    const double r = (v.q & 1) == 0 ? v.c : v.s;
    const std::int64_t q3 = v.q & 3;
    // Cosine is negative in quadrants 1 and 2; x = 2 gives -sin(0.4292), about -0.416.
    return (q3 == 1 || q3 == 2) ? -r : r;
}

std::int32_t floorToInt32Sat(double v) noexcept {
    const double f = std::floor(v);
    // Tested after the floor, so 2147483647.5 is still accepted. Both bounds are exact as doubles.
    if (!(f >= -2147483648.0 && f <= 2147483647.0)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(f);
}

bool checkerEven(double a, double b) noexcept {
    // Unsigned addition wraps where signed addition would overflow, and wrapping keeps the lowest
    // bit. Floor rather than truncation keeps cells equal across zero: -0.5 lies in cell -1, which
    // is odd.
    const std::uint32_t sum = static_cast<std::uint32_t>(floorToInt32Sat(a)) +
                              static_cast<std::uint32_t>(floorToInt32Sat(b));
    return (sum & 1u) == 0;
}

double evalFuncBuiltinGray(std::uint8_t builtin, const FuncShaderParams& p, double a, double b,
                           double w) noexcept {
    const double L = p.lead;
    const double* q = p.builtinParams;
    switch (builtin & 15) {
        case 0:
            return L;
        case 1:
            return (a * q[0] + L) + b * q[1];
        case 2:
            // Same grouping as quadratic(), with L as the constant term and q[0] to q[4] as c1 to
            // c5.
            return ((a * q[2] + q[0]) * a + L) + (b * q[4] + (a * q[3] + q[1])) * b;
        case 3:
            // L is the frequency along a here, not an offset; q[4] is the offset.
            return (emath::sin(a * L) * q[5] + q[4]) + emath::cos(b * q[0]) * q[6];
        case 4:
            return (polySin(a * L) * q[5] + q[4]) + polyCos(b * q[0]) * q[6];
        case 5:
            return checkerEven(a, b) ? L : q[0];
        case 6:
            return dotsValue(L, a, b);
        case 7:
            return w * q[0] + L;
        case 8:
            return cosGridValue(p, a, b);
        default:
            return std::numeric_limits<double>::quiet_NaN();
    }
}

void evalFuncBuiltinRgb(std::uint8_t builtin, const FuncShaderParams& p, double a, double b,
                        double w, double (&f)[3]) noexcept {
    const double* q = p.builtinParams;
    switch (builtin & 15) {
        case 0:
            f[0] = q[0];
            f[1] = q[1];
            f[2] = q[2];
            return;
        case 1:
            f[0] = (a * q[3] + q[2]) + b * q[4];
            f[1] = (a * q[6] + q[5]) + b * q[7];
            f[2] = (a * q[9] + q[8]) + b * q[10];
            return;
        case 2:
            // Three blocks of six coefficients, constant term first; the last block ends at q[22],
            // so the parameter array must reach that far.
            f[0] = quadratic(q + 5, a, b);
            f[1] = quadratic(q + 11, a, b);
            f[2] = quadratic(q + 17, a, b);
            return;
        case 3:
            f[0] = emath::sin(a * q[1]) * q[10] + q[7];
            f[1] = emath::cos(b * q[2]) * q[11] + q[8];
            // The third channel varies along the diagonal a + b.
            f[2] = emath::sin((a + b) * q[3]) * q[12] + q[9];
            return;
        case 4:
            f[0] = polySin(a * q[1]) * q[10] + q[7];
            f[1] = polyCos(b * q[2]) * q[11] + q[8];
            f[2] = polySin((a + b) * q[3]) * q[12] + q[9];
            return;
        case 5: {
            const bool even = checkerEven(a, b);
            f[0] = even ? q[1] : q[4];
            f[1] = even ? q[2] : q[5];
            f[2] = even ? q[3] : q[6];
            return;
        }
        case 6: {
            // The other two channels derive from s: a second smoothstep of its complement, and one
            // full sine cycle over s from 0 to 1.
            const double s = dotsValue(p.lead, a, b);
            f[0] = s;
            f[1] = clampedSmoothstep(1.0 - s);
            f[2] = emath::sin(s * kFuncTwoPi) * 0.5 + 0.5;
            return;
        }
        case 7:
            // Each channel has an offset followed by its slope in w.
            f[0] = w * q[2] + q[1];
            f[1] = w * q[4] + q[3];
            f[2] = w * q[6] + q[5];
            return;
        case 8: {
            const double v = cosGridValue(p, a, b);
            f[0] = v;
            f[1] = v;
            f[2] = v;
            return;
        }
        default:
            f[0] = f[1] = f[2] = std::numeric_limits<double>::quiet_NaN();
            return;
    }
}

void evalFuncBuiltinGrayOctet(std::uint8_t builtin, const FuncShaderParams& p, const double (&a)[8],
                              const double (&b)[8], const double (&w)[8], double (&f)[8]) noexcept {
    const double L = p.lead;
    const double* q = p.builtinParams;
    // One switch per octet; each case runs the lane loop of its formula.
    switch (builtin & 15) {
        case 0:
            for (int l = 0; l < 8; ++l) f[l] = L;
            return;
        case 1:
            // The formulas written out here must keep the grouping of evalFuncBuiltinGray, since
            // regrouping can change the rounding and make a lane differ from the single-lane
            // result.
            for (int l = 0; l < 8; ++l) f[l] = (a[l] * q[0] + L) + b[l] * q[1];
            return;
        case 2:
            for (int l = 0; l < 8; ++l) {
                f[l] =
                    ((a[l] * q[2] + q[0]) * a[l] + L) + (b[l] * q[4] + (a[l] * q[3] + q[1])) * b[l];
            }
            return;
        case 7:
            for (int l = 0; l < 8; ++l) f[l] = w[l] * q[0] + L;
            return;
        default:
            // The remaining builtins, including the NaN of values 9 to 15, go through the
            // single-lane function.
            for (int l = 0; l < 8; ++l) f[l] = evalFuncBuiltinGray(builtin, p, a[l], b[l], w[l]);
            return;
    }
}

void evalFuncBuiltinRgbOctet(std::uint8_t builtin, const FuncShaderParams& p, const double (&a)[8],
                             const double (&b)[8], const double (&w)[8],
                             double (&f)[3][8]) noexcept {
    for (int l = 0; l < 8; ++l) {
        // Gathers one lane's three channels, because f is laid out by channel first and lane
        // second.
        double v[3];
        evalFuncBuiltinRgb(builtin, p, a[l], b[l], w[l], v);
        f[0][l] = v[0];
        f[1][l] = v[1];
        f[2][l] = v[2];
    }
}

}  // namespace pexal
