#include "core/emath.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace pexal::emath {
namespace {

using detail::Dd;
using detail::twoSum;

constexpr double kInf = std::numeric_limits<double>::infinity();

// a + b as s + err when |a| >= |b| or a == 0.
Dd fastTwoSum(double a, double b) noexcept {
    const double s = a + b;
    return {s, b - (s - a)};
}

// Dekker's split of a (|a| < 2^995) into two halves of 26 bits each.
Dd split(double a) noexcept {
    const double t = 134217729.0 * a;  // 2^27 + 1
    const double hi = t - (t - a);
    return {hi, a - hi};
}

// a * b exactly as p + err, without a fused multiply-add: the product of the
// halves is exact. Valid while no partial product overflows or underflows.
Dd twoProd(double a, double b) noexcept {
    const double p = a * b;
    const Dd as = split(a);
    const Dd bs = split(b);
    return {p, ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo};
}

// (a.hi + a.lo) / (b.hi + b.lo) to about 100 bits, b normalised.
Dd ddDiv(Dd a, Dd b) noexcept {
    const double q = a.hi / b.hi;
    const Dd p = twoProd(q, b.hi);
    // a.hi - p.hi is exact: the two are within a factor of two of each other.
    const double rem = (((a.hi - p.hi) - p.lo) + a.lo) - q * b.lo;
    return fastTwoSum(q, rem / b.hi);
}

// 2^e for -1022 <= e <= 1023.
double pow2(int e) noexcept {
    return std::bit_cast<double>(static_cast<std::uint64_t>(e + 1023) << 52);
}

// v * 2^n with one rounding at most (when the result is subnormal), for v
// within a few binades of 1 or scaled exactly.
double scalePow2(double v, int n) noexcept {
    for (int i = 0; i < 2 && n > 1023; ++i) {
        v *= 0x1p1023;
        n -= 1023;
    }
    for (int i = 0; i < 2 && n < -1022; ++i) {
        v *= 0x1p-969;  // 2^-1022 * 2^53: stays normal for v near 1
        n += 969;
    }
    if (n > 1023) n = 1023;
    if (n < -1022) n = -1022;
    return v * pow2(n);
}

// The binary exponent of a finite nonzero x: 2^e <= |x| < 2^(e+1).
int exponentOf(double x) noexcept {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    const int biased = static_cast<int>((bits >> 52) & 0x7ffu);
    if (biased != 0) return biased - 1023;
    const std::uint64_t mant = bits & ((std::uint64_t{1} << 52) - 1);
    return (63 - std::countl_zero(mant)) - 1074;
}

// ---------------------------------------------------------------- reduction

// The bits of 2/pi after the binary point, 64 to a word, preceded by a word
// of zeros so that windows may start before the point.
constexpr std::uint64_t kTwoOverPiBits[20] = {
    0,
    0xA2F9836E4E441529ull,
    0xFC2757D1F534DDC0ull,
    0xDB6295993C439041ull,
    0xFE5163ABDEBBC561ull,
    0xB7246E3A424DD2E0ull,
    0x06492EEA09D1921Cull,
    0xFE1DEB1CB129A73Eull,
    0xE88235F52EBB4484ull,
    0xE99C7026B45F7E41ull,
    0x3991D639835339F4ull,
    0x9C845F8BBDF9283Bull,
    0x1FF897FFDE05980Full,
    0xEF2F118B5A0A6D1Full,
    0x6D367ECF27CB09B7ull,
    0x4F463F669E5FEA2Dull,
    0x7527BAC7EBE5F17Bull,
    0x3D0739F78A5292EAull,
    0x6BFB5FB11F8D5D08ull,
    0x56033046FC7B6BABull,
};

struct U128 {
    std::uint64_t hi;
    std::uint64_t lo;
};

// The full product of two 64-bit words, in 32-bit halves so that every
// target computes it the same way.
U128 mul64(std::uint64_t a, std::uint64_t b) noexcept {
    const std::uint64_t a0 = a & 0xffffffffu, a1 = a >> 32;
    const std::uint64_t b0 = b & 0xffffffffu, b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const std::uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
    return {p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (p00 & 0xffffffffu)};
}

// The 64 bits of the table starting at bit g (0 = the first zero bit).
std::uint64_t twoOverPiWord(int g) noexcept {
    const int w = g >> 6, s = g & 63;
    if (s == 0) return kTwoOverPiBits[w];
    return (kTwoOverPiBits[w] << s) | (kTwoOverPiBits[w + 1] >> (64 - s));
}

}  // namespace

namespace detail {

// x = m 2^e with a 53-bit integer m. The bits of 2/pi whose product with x is
// a multiple of 4 do not change the quadrant or the remainder, so only a
// window of 192 bits starting two places above the units of m 2^e enters: the
// product m * window, modulo 2^192, holds the quadrant in its top two bits and
// the fraction of a quadrant in the rest, to 2^-137 at worst, while doubles
// come no closer than about 2^-62 quadrants to a multiple of pi/2.
Reduced reduceLarge(double x) noexcept {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    const bool negative = (bits >> 63) != 0;
    const int e = static_cast<int>((bits >> 52) & 0x7ffu) - 1075;
    const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const int g = (e - 1) + 63;  // table bit holding 2^-(e-1)
    const U128 a = mul64(m, twoOverPiWord(g + 128));
    const U128 b = mul64(m, twoOverPiWord(g + 64));
    const U128 c = mul64(m, twoOverPiWord(g));
    const std::uint64_t p0 = a.lo;
    const std::uint64_t p1 = b.lo + a.hi;
    const std::uint64_t p2 = c.lo + b.hi + (p1 < a.hi ? 1u : 0u);
    int quadrant = static_cast<int>(p2 >> 62);
    std::uint64_t fhi = (p2 << 2) | (p1 >> 62);
    std::uint64_t flo = (p1 << 2) | (p0 >> 62);
    bool fracNegative = false;
    if ((fhi >> 63) != 0) {  // half a quadrant or more: round the quadrant up
        ++quadrant;
        fracNegative = true;
        flo = ~flo + 1;
        fhi = ~fhi + (flo == 0 ? 1u : 0u);
    }
    // Normalise the 128-bit fraction and take two 53-bit pieces of it.
    Dd f{0.0, 0.0};
    if ((fhi | flo) != 0) {
        int lz = 0;
        if (fhi == 0) {
            fhi = flo;
            flo = 0;
            lz = 64;
        }
        const int z = std::countl_zero(fhi);
        if (z != 0) {
            fhi = (fhi << z) | (flo >> (64 - z));
            flo <<= z;
        }
        lz += z;
        const std::uint64_t top = fhi >> 11;
        const std::uint64_t next = ((fhi & 0x7ffu) << 42) | (flo >> 22);
        f.hi = static_cast<double>(static_cast<std::int64_t>(top)) * pow2(-53 - lz);
        f.lo = static_cast<double>(static_cast<std::int64_t>(next)) * pow2(-106 - lz);
    }
    // Quadrants to radians.
    constexpr double kPio2Hi = 0x1.921fb54442d18p+0;
    constexpr double kPio2Lo = 0x1.1a62633145c07p-54;
    const Dd p = twoProd(f.hi, kPio2Hi);
    Dd r = fastTwoSum(p.hi, p.lo + (f.hi * kPio2Lo + f.lo * kPio2Hi));
    if (fracNegative != negative) r = {-r.hi, -r.lo};
    if (negative) quadrant = -quadrant;
    return {r, quadrant & 3};
}

}  // namespace detail

// ---------------------------------------------------------------- tan

namespace {

// sin(x + y) and cos(x + y) as the kernels in the header, but with x^2 and
// the x^3/6 and x^2/2 terms carried exactly as two doubles: tan divides the
// two, and the plain kernels' errors of up to a third of an ulp each would
// add to the division's half ulp.
Dd sinPrecise(double x, double y) noexcept {
    constexpr double s1 = -0x1.5555555555555p-3;  // -1/6 = s1 + s1lo
    constexpr double s1lo = -0x1.5555555555555p-57;
    const Dd z = twoProd(x, x);
    const Dd v0 = twoProd(x, z.hi);
    const Dd v = {v0.hi, v0.lo + x * z.lo};  // x^3
    const Dd a0 = twoProd(v.hi, s1);
    const double aLo = a0.lo + (v.lo * s1 + v.hi * s1lo);  // x^3 s1 = a0.hi + aLo
    const double r = detail::sinPoly(z.hi);
    const Dd s = twoSum(x, a0.hi);
    return fastTwoSum(s.hi, s.lo + (aLo + ((v.hi * z.hi) * r + (y - 0.5 * z.hi * y))));
}

Dd cosPrecise(double x, double y) noexcept {
    const Dd z = twoProd(x, x);
    const double r = z.hi * detail::cosPoly(z.hi);
    const double hz = 0.5 * z.hi;
    const double w = 1.0 - hz;
    return fastTwoSum(w, (((1.0 - w) - hz) - 0.5 * z.lo) + (z.hi * r - x * y));
}

}  // namespace

double tan(double x) noexcept {
    const double ax = x < 0.0 ? -x : x;
    if (ax < 0x1p-27) return x;  // tan x rounds to x
    if (!(ax <= 0x1.fffffffffffffp1023)) return x - x;
    const detail::Reduced red = detail::reduce(x);
    const Dd s = sinPrecise(red.r.hi, red.r.lo);
    const Dd c = cosPrecise(red.r.hi, red.r.lo);
    if ((red.quadrant & 1) == 0) return detail::sum(ddDiv(s, c));
    const Dd q = ddDiv(c, s);
    return -(q.hi + q.lo);
}

// ---------------------------------------------------------------- exp

namespace {

// 2^(j/128) for j = 0..127 as hi + lo.
constexpr double kExp2Table[128][2] = {
    {0x1.0000000000000p+0, 0x0.0p+0},
    {0x1.0163da9fb3335p+0, 0x1.b61299ab8cdb7p-54},
    {0x1.02c9a3e778061p+0, -0x1.19083535b085dp-56},
    {0x1.04315e86e7f85p+0, -0x1.0a31c1977c96ep-54},
    {0x1.059b0d3158574p+0, 0x1.d73e2a475b465p-55},
    {0x1.0706b29ddf6dep+0, -0x1.c91dfe2b13c27p-55},
    {0x1.0874518759bc8p+0, 0x1.186be4bb284ffp-57},
    {0x1.09e3ecac6f383p+0, 0x1.1487818316136p-54},
    {0x1.0b5586cf9890fp+0, 0x1.8a62e4adc610bp-54},
    {0x1.0cc922b7247f7p+0, 0x1.01edc16e24f71p-54},
    {0x1.0e3ec32d3d1a2p+0, 0x1.03a1727c57b53p-59},
    {0x1.0fb66affed31bp+0, -0x1.b9bedc44ebd7bp-57},
    {0x1.11301d0125b51p+0, -0x1.6c51039449b3ap-54},
    {0x1.12abdc06c31ccp+0, -0x1.1b514b36ca5c7p-58},
    {0x1.1429aaea92de0p+0, -0x1.32fbf9af1369ep-54},
    {0x1.15a98c8a58e51p+0, 0x1.2406ab9eeab0ap-55},
    {0x1.172b83c7d517bp+0, -0x1.19041b9d78a76p-55},
    {0x1.18af9388c8deap+0, -0x1.11023d1970f6cp-54},
    {0x1.1a35beb6fcb75p+0, 0x1.e5b4c7b4968e4p-55},
    {0x1.1bbe084045cd4p+0, -0x1.95386352ef607p-54},
    {0x1.1d4873168b9aap+0, 0x1.e016e00a2643cp-54},
    {0x1.1ed5022fcd91dp+0, -0x1.1df98027bb78cp-54},
    {0x1.2063b88628cd6p+0, 0x1.dc775814a8495p-55},
    {0x1.21f49917ddc96p+0, 0x1.2a97e9494a5eep-55},
    {0x1.2387a6e756238p+0, 0x1.9b07eb6c70573p-54},
    {0x1.251ce4fb2a63fp+0, 0x1.ac155bef4f4a4p-55},
    {0x1.26b4565e27cddp+0, 0x1.2bd339940e9d9p-55},
    {0x1.284dfe1f56381p+0, -0x1.a4c3a8c3f0d7ep-54},
    {0x1.29e9df51fdee1p+0, 0x1.612e8afad1255p-55},
    {0x1.2b87fd0dad990p+0, -0x1.10adcd6381aa4p-59},
    {0x1.2d285a6e4030bp+0, 0x1.0024754db41d5p-54},
    {0x1.2ecafa93e2f56p+0, 0x1.1ca0f45d52383p-56},
    {0x1.306fe0a31b715p+0, 0x1.6f46ad23182e4p-55},
    {0x1.32170fc4cd831p+0, 0x1.a9ce78e18047cp-55},
    {0x1.33c08b26416ffp+0, 0x1.32721843659a6p-54},
    {0x1.356c55f929ff1p+0, -0x1.b5cee5c4e4628p-55},
    {0x1.371a7373aa9cbp+0, -0x1.63aeabf42eae2p-54},
    {0x1.38cae6d05d866p+0, -0x1.e958d3c9904bdp-54},
    {0x1.3a7db34e59ff7p+0, -0x1.5e436d661f5e3p-56},
    {0x1.3c32dc313a8e5p+0, -0x1.efff8375d29c3p-54},
    {0x1.3dea64c123422p+0, 0x1.ada0911f09ebcp-55},
    {0x1.3fa4504ac801cp+0, -0x1.7d023f956f9f3p-54},
    {0x1.4160a21f72e2ap+0, -0x1.ef3691c309278p-58},
    {0x1.431f5d950a897p+0, -0x1.1c7dde35f7999p-55},
    {0x1.44e086061892dp+0, 0x1.89b7a04ef80d0p-59},
    {0x1.46a41ed1d0057p+0, 0x1.c944bd1648a76p-54},
    {0x1.486a2b5c13cd0p+0, 0x1.3c1a3b69062f0p-56},
    {0x1.4a32af0d7d3dep+0, 0x1.9cb62f3d1be56p-54},
    {0x1.4bfdad5362a27p+0, 0x1.d4397afec42e2p-56},
    {0x1.4dcb299fddd0dp+0, 0x1.8ecdbbc6a7833p-54},
    {0x1.4f9b2769d2ca7p+0, -0x1.4b309d25957e3p-54},
    {0x1.516daa2cf6642p+0, -0x1.f768569bd93efp-55},
    {0x1.5342b569d4f82p+0, -0x1.07abe1db13cadp-55},
    {0x1.551a4ca5d920fp+0, -0x1.d689cefede59bp-55},
    {0x1.56f4736b527dap+0, 0x1.9bb2c011d93adp-54},
    {0x1.58d12d497c7fdp+0, 0x1.295e15b9a1de8p-55},
    {0x1.5ab07dd485429p+0, 0x1.6324c054647adp-54},
    {0x1.5c9268a5946b7p+0, 0x1.c4b1b816986a2p-60},
    {0x1.5e76f15ad2148p+0, 0x1.ba6f93080e65ep-54},
    {0x1.605e1b976dc09p+0, -0x1.3e2429b56de47p-54},
    {0x1.6247eb03a5585p+0, -0x1.383c17e40b497p-54},
    {0x1.6434634ccc320p+0, -0x1.c483c759d8933p-55},
    {0x1.6623882552225p+0, -0x1.bb60987591c34p-54},
    {0x1.68155d44ca973p+0, 0x1.038ae44f73e65p-57},
    {0x1.6a09e667f3bcdp+0, -0x1.bdd3413b26456p-54},
    {0x1.6c012750bdabfp+0, -0x1.2895667ff0b0dp-56},
    {0x1.6dfb23c651a2fp+0, -0x1.bbe3a683c88abp-57},
    {0x1.6ff7df9519484p+0, -0x1.83c0f25860ef6p-55},
    {0x1.71f75e8ec5f74p+0, -0x1.16e4786887a99p-55},
    {0x1.73f9a48a58174p+0, -0x1.0a8d96c65d53cp-54},
    {0x1.75feb564267c9p+0, -0x1.0245957316dd3p-54},
    {0x1.780694fde5d3fp+0, 0x1.866b80a02162dp-54},
    {0x1.7a11473eb0187p+0, -0x1.41577ee04992fp-55},
    {0x1.7c1ed0130c132p+0, 0x1.f124cd1164dd6p-54},
    {0x1.7e2f336cf4e62p+0, 0x1.05d02ba15797ep-56},
    {0x1.80427543e1a12p+0, -0x1.27c86626d972bp-54},
    {0x1.82589994cce13p+0, -0x1.d4c1dd41532d8p-54},
    {0x1.8471a4623c7adp+0, -0x1.8d684a341cdfbp-55},
    {0x1.868d99b4492edp+0, -0x1.fc6f89bd4f6bap-54},
    {0x1.88ac7d98a6699p+0, 0x1.994c2f37cb53ap-54},
    {0x1.8ace5422aa0dbp+0, 0x1.6e9f156864b27p-54},
    {0x1.8cf3216b5448cp+0, -0x1.0d55e32e9e3aap-56},
    {0x1.8f1ae99157736p+0, 0x1.5cc13a2e3976cp-55},
    {0x1.9145b0b91ffc6p+0, -0x1.dd6792e582524p-54},
    {0x1.93737b0cdc5e5p+0, -0x1.75fc781b57ebcp-57},
    {0x1.95a44cbc8520fp+0, -0x1.64b7c96a5f039p-56},
    {0x1.97d829fde4e50p+0, -0x1.d185b7c1b85d1p-54},
    {0x1.9a0f170ca07bap+0, -0x1.173bd91cee632p-54},
    {0x1.9c49182a3f090p+0, 0x1.c7c46b071f2bep-56},
    {0x1.9e86319e32323p+0, 0x1.824ca78e64c6ep-56},
    {0x1.a0c667b5de565p+0, -0x1.359495d1cd533p-54},
    {0x1.a309bec4a2d33p+0, 0x1.6305c7ddc36abp-54},
    {0x1.a5503b23e255dp+0, -0x1.d2f6edb8d41e1p-54},
    {0x1.a799e1330b358p+0, 0x1.bcb7ecac563c7p-54},
    {0x1.a9e6b5579fdbfp+0, 0x1.0fac90ef7fd31p-54},
    {0x1.ac36bbfd3f37ap+0, -0x1.f9234cae76cd0p-55},
    {0x1.ae89f995ad3adp+0, 0x1.7a1cd345dcc81p-54},
    {0x1.b0e07298db666p+0, -0x1.bdef54c80e425p-54},
    {0x1.b33a2b84f15fbp+0, -0x1.2805e3084d708p-57},
    {0x1.b59728de5593ap+0, -0x1.c71dfbbba6de3p-54},
    {0x1.b7f76f2fb5e47p+0, -0x1.5584f7e54ac3bp-56},
    {0x1.ba5b030a1064ap+0, -0x1.efcd30e54292ep-54},
    {0x1.bcc1e904bc1d2p+0, 0x1.23dd07a2d9e84p-55},
    {0x1.bf2c25bd71e09p+0, -0x1.efdca3f6b9c73p-54},
    {0x1.c199bdd85529cp+0, 0x1.11065895048ddp-55},
    {0x1.c40ab5fffd07ap+0, 0x1.b4537e083c60ap-54},
    {0x1.c67f12e57d14bp+0, 0x1.2884dff483cadp-54},
    {0x1.c8f6d9406e7b5p+0, 0x1.1acbc48805c44p-56},
    {0x1.cb720dcef9069p+0, 0x1.503cbd1e949dbp-56},
    {0x1.cdf0b555dc3fap+0, -0x1.dd83b53829d72p-55},
    {0x1.d072d4a07897cp+0, -0x1.cbc3743797a9cp-54},
    {0x1.d2f87080d89f2p+0, -0x1.d487b719d8578p-54},
    {0x1.d5818dcfba487p+0, 0x1.2ed02d75b3707p-55},
    {0x1.d80e316c98398p+0, -0x1.11ec18beddfe8p-54},
    {0x1.da9e603db3285p+0, 0x1.c2300696db532p-54},
    {0x1.dd321f301b460p+0, 0x1.2da5778f018c3p-54},
    {0x1.dfc97337b9b5fp+0, -0x1.1a5cd4f184b5cp-54},
    {0x1.e264614f5a129p+0, -0x1.7b627817a1496p-54},
    {0x1.e502ee78b3ff6p+0, 0x1.39e8980a9cc8fp-55},
    {0x1.e7a51fbc74c83p+0, 0x1.2d522ca0c8de2p-54},
    {0x1.ea4afa2a490dap+0, -0x1.e9c23179c2893p-54},
    {0x1.ecf482d8e67f1p+0, -0x1.c93f3b411ad8cp-54},
    {0x1.efa1bee615a27p+0, 0x1.dc7f486a4b6b0p-54},
    {0x1.f252b376bba97p+0, 0x1.3a1a5bf0d8e43p-54},
    {0x1.f50765b6e4540p+0, 0x1.9d3e12dd8a18bp-54},
    {0x1.f7bfdad9cbe14p+0, -0x1.dbb12d006350ap-54},
    {0x1.fa7c1819e90d8p+0, 0x1.74853f3a5931ep-55},
    {0x1.fd3c22b8f71f1p+0, 0x1.2eb74966579e7p-57},
};

}  // namespace

// x = (128 m + j) ln2/128 + r with |r| <= ln2/256: exp x = 2^m 2^(j/128) e^r,
// e^r - 1 by its Taylor series to r^6 (the rest is below 2^-70).
double exp(double x) noexcept {
    if (x != x) return x + x;
    if (x > 0x1.62e42fefa39efp+9) return kInf;  // above ln(DBL_MAX)
    if (x < -0x1.74910d52d3051p+9) return 0.0;  // below ln(2^-1075)
    const double ax = x < 0.0 ? -x : x;
    if (ax < 0x1p-54) return 1.0 + x;
    constexpr double kInvL = 0x1.71547652b82fep+7;  // 128 / ln2
    constexpr double kL1 = 0x1.62e42fefp-8;         // ln2/128, 33 bits
    constexpr double kL2 = 0x1.473de6af278edp-41;   // the rest
    const double kf = (x * kInvL + detail::kRoundShifter) - detail::kRoundShifter;
    const int k = static_cast<int>(kf);
    // kf has at most 18 bits, so kf * kL1 is exact and so is x - kf * kL1.
    const Dd r = twoSum(x - kf * kL1, -(kf * kL2));
    const double rh = r.hi;
    const double poly =
        rh * rh *
        (0.5 + rh * (0x1.5555555555555p-3 +
                     rh * (0x1.5555555555555p-5 +
                           rh * (0x1.1111111111111p-7 + rh * 0x1.6c16c16c16c17p-10))));
    const double expm1r = rh + (r.lo + poly);
    const int j = k & 127;
    const int m = k >> 7;  // floor division
    const double th = kExp2Table[j][0];
    const double tl = kExp2Table[j][1];
    const double y = th + (tl + th * expm1r);
    return scalePow2(y, m);
}

// ---------------------------------------------------------------- atan

namespace {

// (atan t - t) / t^3 as a near-minimax polynomial in t^2 on |t| <= 7/16.
double atanPoly(double z) noexcept {
    constexpr double a[12] = {-0x1.5555555555555p-2, 0x1.99999999998c5p-3,  -0x1.2492492485503p-3,
                              0x1.c71c71bd2b8bcp-4,  -0x1.745d154c84f7ap-4, 0x1.3b1375ce5bdc6p-4,
                              -0x1.110c9ce7b0572p-4, 0x1.e170800a46210p-5,  -0x1.ab59b417b2d3fp-5,
                              0x1.7001816fd063fp-5,  -0x1.0f62bba6a2558p-5, 0x1.e4167464d3de8p-7};
    double p = a[11];
    for (int i = 10; i >= 0; --i) p = a[i] + z * p;
    return p;
}

constexpr double kPio2Hi = 0x1.921fb54442d18p+0;
constexpr double kPio2Lo = 0x1.1a62633145c07p-54;
constexpr double kPiHi = 0x1.921fb54442d18p+1;
constexpr double kPiLo = 0x1.1a62633145c07p-53;

// atan(v) for v = v.hi + v.lo >= 0, unrounded: atan(c) + atan(t) with
// t = (v - c) / (1 + c v) and c in {0, 1/2, 1, 3/2, inf}, so |t| <= 7/16.
// t is formed to about 100 bits, so the result's only sizeable error is the
// caller's final rounding.
Dd atanDd(Dd v) noexcept {
    const double x = v.hi;
    if (x > 0x1p66) return {kPio2Hi, kPio2Lo};
    Dd t;
    double ch = 0.0, cl = 0.0;
    if (x < 0.4375) {
        t = v;
    } else if (x < 0.6875) {  // c = 1/2: (2v - 1) / (2 + v); 2x - 1 is exact
        ch = 0x1.dac670561bb4fp-2;
        cl = 0x1.a2b7f222f65e2p-56;
        const Dd den = twoSum(2.0, x);
        t = ddDiv(fastTwoSum(2.0 * x - 1.0, 2.0 * v.lo), fastTwoSum(den.hi, den.lo + v.lo));
    } else if (x < 1.1875) {  // c = 1: (v - 1) / (v + 1); x - 1 is exact
        ch = 0x1.921fb54442d18p-1;
        cl = 0x1.1a62633145c07p-55;
        const Dd den = twoSum(x, 1.0);
        t = ddDiv(fastTwoSum(x - 1.0, v.lo), fastTwoSum(den.hi, den.lo + v.lo));
    } else if (x < 2.4375) {  // c = 3/2: (2v - 3) / (2 + 3v); 2x - 3 is exact
        ch = 0x1.f730bd281f69bp-1;
        cl = 0x1.007887af0cbbdp-56;
        const Dd p = twoProd(3.0, x);
        const Dd s = twoSum(2.0, p.hi);
        t = ddDiv(fastTwoSum(2.0 * x - 3.0, 2.0 * v.lo),
                  fastTwoSum(s.hi, s.lo + (p.lo + 3.0 * v.lo)));
    } else {  // c = inf: -1 / v
        ch = kPio2Hi;
        cl = kPio2Lo;
        t = ddDiv({-1.0, 0.0}, v);
    }
    const double z = t.hi * t.hi;
    // atan(t.hi + t.lo) = atan(t.hi) + t.lo / (1 + z) + ..., t.lo tiny.
    const double tail = (t.lo - t.lo * z) + t.hi * (z * atanPoly(z));
    const Dd s = twoSum(ch, t.hi);
    return {s.hi, s.lo + (cl + tail)};
}

}  // namespace

double atan(double x) noexcept {
    if (x != x) return x + x;
    const double ax = x < 0.0 ? -x : x;
    if (ax < 0x1p-27) return x;  // atan x rounds to x (and keeps -0)
    const double r = detail::sum(atanDd({ax, 0.0}));
    return x < 0.0 ? -r : r;
}

double atan2(double y, double x) noexcept {
    if (x != x || y != y) return x + y;
    const bool yNeg = std::signbit(y);
    const bool xNeg = std::signbit(x);
    const double ay = yNeg ? -y : y;
    const double ax = xNeg ? -x : x;
    auto withSign = [yNeg](double v) { return yNeg ? -v : v; };
    if (ay == 0.0) return xNeg ? withSign(kPiHi) : y;  // +-0 or +-pi, by the sign of x
    if (ax == 0.0) return withSign(kPio2Hi);
    if (ay == kInf) {
        if (ax == kInf) return withSign(xNeg ? 0x1.2d97c7f3321d2p+1 : 0x1.921fb54442d18p-1);
        return withSign(kPio2Hi);
    }
    if (ax == kInf) return xNeg ? withSign(kPiHi) : withSign(0.0);
    const int ey = exponentOf(ay);
    const int ex = exponentOf(ax);
    // Far apart, atan2 is pi/2, y/x or pi up to far less than an ulp.
    if (ey - ex > 62) return withSign(kPio2Hi);
    if (ex - ey > 62) return xNeg ? withSign(kPiHi) : y / x;
    // Scale both into [2^-63, 2) so that the quotient's exact residual fits.
    const int e = ey > ex ? ey : ex;
    const double sy = scalePow2(ay, -e);
    const double sx = scalePow2(ax, -e);
    const Dd a = atanDd(ddDiv({sy, 0.0}, {sx, 0.0}));
    if (!xNeg) return withSign(a.hi + a.lo);
    const Dd s = twoSum(kPiHi, -a.hi);
    return withSign(s.hi + (s.lo + (kPiLo - a.lo)));
}

// ---------------------------------------------------------------- hypot

double hypot(double x, double y) noexcept {
    double ax = std::fabs(x);
    double ay = std::fabs(y);
    if (ax == kInf || ay == kInf) return kInf;  // even when the other is NaN
    if (ax != ax || ay != ay) return x + y;
    if (ax < ay) {
        const double t = ax;
        ax = ay;
        ay = t;
    }
    if (ay == 0.0) return ax;
    const int e = exponentOf(ax);
    if (e - exponentOf(ay) > 60) return ax;  // ay^2 is far below half an ulp of ax^2
    // Scale into [1, 2) so the squares are exact as two doubles and nothing
    // overflows or underflows; the square root is corrected once by Newton.
    const double sx = scalePow2(ax, -e);
    const double sy = scalePow2(ay, -e);
    const Dd px = twoProd(sx, sx);
    const Dd py = twoProd(sy, sy);
    const Dd s = twoSum(px.hi, py.hi);
    const double lo = s.lo + (px.lo + py.lo);
    const double root = std::sqrt(s.hi);
    const Dd rr = twoProd(root, root);
    const double corrected = root + (((s.hi - rr.hi) - rr.lo) + lo) / (2.0 * root);
    return scalePow2(corrected, e);
}

}  // namespace pexal::emath
