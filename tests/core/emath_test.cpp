// The library's elementary functions against long double references (64-bit
// significand, so their own error is about 1/2000 ulp of a double), over a
// million arguments per function and range; their special values; and a
// table of exact results that every platform must reproduce bit for bit.
#include "core/emath.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace pexal::emath {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();
// The smallest positive double, 2^-1074, which is also the spacing of all subnormals.
constexpr double kMinSub = std::numeric_limits<double>::denorm_min();

// Arguments per function and range: 10^5 in the default run, or the value of
// PEXAL_EMATH_ARGS_PER_RANGE (the sweep labelled "slow" sets 10^6).
int argsPerRange() {
    static const int n = [] {
        const char* env = std::getenv("PEXAL_EMATH_ARGS_PER_RANGE");
        // strtol gives 0 for text that is not a number, so such a value, like zero, a negative or
        // one above 10^8, falls back to 100000. The static initializer reads the environment once,
        // and later calls return the same count.
        const long v = env ? std::strtol(env, nullptr, 10) : 0;
        return v > 0 && v <= 100000000 ? static_cast<int>(v) : 100000;
    }();
    return n;
}

// The error of got in ulps of the double spacing at ref. A result that
// overflowed to infinity counts as 2^1024, the next step after DBL_MAX.
double ulpError(double got, long double ref) {
    // An infinite error stands for a wrong kind of result: it exceeds any finite limit, so the
    // caller's comparison with 1.0 fails.
    if (std::isnan(ref)) return std::isnan(got) ? 0.0 : kInf;
    if (std::isinf(ref)) return got == ref ? 0.0 : kInf;
    if (std::isnan(got)) return kInf;
    // At or beyond DBL_MAX plus half its ulp the rounded result is infinite.
    if (std::fabs(ref) >= static_cast<long double>(kMax) + std::ldexp(1.0L, 970))
        return got == std::copysign(kInf, static_cast<double>(ref)) ? 0.0 : kInf;
    long double g = got;
    // Reached only when ref still rounds to a finite double. With ref equal to DBL_MAX, an
    // infinite got is then off by exactly 1 ulp instead of infinitely many.
    if (std::isinf(got)) g = std::copysign(std::ldexp(1.0L, 1024), static_cast<long double>(got));
    const long double aref = std::fabs(ref);
    // ilogb has no useful exponent for zero, so zero is handled apart. The clamp to -1022 then
    // gives zero and every subnormal the same ulp, 2^(-1022 - 52) = 2^-1074. For ref = 1.5 the
    // exponent is 0 and the ulp 2^-52.
    int e = aref == 0.0L ? -1074 : std::ilogb(aref);
    if (e < -1022) e = -1022;
    const long double ulp = std::ldexp(1.0L, e - 52);
    return static_cast<double>(std::fabs(g - ref) / ulp);
}

// Source of the random arguments. The mt19937_64 sequence is fixed by the C++ standard, but the
// distributions built on it are not, so one seed can give different arguments with different
// standard libraries.
struct Rng {
    std::mt19937_64 gen;
    explicit Rng(std::uint64_t seed) : gen(seed) {}
    double uniform(double a, double b) {
        return a + (b - a) * std::uniform_real_distribution<double>(0.0, 1.0)(gen);
    }
    // A random double of binary exponent in [e0, e1] (below -1022: subnormal),
    // with a random significand and sign.
    double logUniform(int e0, int e1, bool signs = true) {
        const int e = std::uniform_int_distribution<int>(e0, e1)(gen);
        // 52 random bits, the width of a double's stored significand.
        const std::uint64_t mant = gen() & ((std::uint64_t{1} << 52) - 1);
        double v;
        if (e < -1022) {
            // The value of a subnormal is its bit pattern times 2^-1074, so exponent e needs bit e
            // + 1074 set and random bits below it. For e = -1074 that is bit 0 with nothing below,
            // the smallest subnormal; for e = -1023 it is bit 51. An e under -1074 would make the
            // shift counts invalid.
            const int bits = e + 1074;  // the subnormal's leading bit
            v = std::bit_cast<double>((mant >> (52 - bits)) | (std::uint64_t{1} << bits));
        } else {
            // The exponent field is biased by 1023: e = 0 stores 1023 and gives a value in [1, 2).
            v = std::bit_cast<double>((static_cast<std::uint64_t>(e + 1023) << 52) | mant);
        }
        return signs && (gen() & 1) ? -v : v;
    }
    bool coin() { return (gen() & 1) != 0; }
};

// The largest error seen in one case and the arguments that produced it; y stays 0 for functions
// of one argument.
struct Worst {
    double ulps = 0.0;
    double x = 0.0;
    double y = 0.0;
};

using Unary = double (*)(double);
using Binary = double (*)(double, double);

// One accuracy test: a function, its long double reference, and a generator that draws arguments
// from the range named in the text. The text also feeds the test name and the seed, so rewording
// it changes which arguments are drawn.
struct UnaryCase {
    const char* name;
    Unary f;
    long double (*ref)(long double);
    const char* range;
    std::function<double(Rng&)> arg;
};

// The two-argument counterpart of UnaryCase. The pair is passed on in the order drawn, so for
// atan2 the first value is y.
struct BinaryCase {
    const char* name;
    Binary f;
    long double (*ref)(long double, long double);
    const char* range;
    std::function<std::pair<double, double>(Rng&)> args;
};

// These wrappers give the references one plain function type that the case tables can store, and
// addresses that isTrigReference can compare.
long double refSin(long double x) {
    return sinl(x);
}
long double refCos(long double x) {
    return cosl(x);
}
long double refTan(long double x) {
    return tanl(x);
}
long double refExp(long double x) {
    return expl(x);
}
long double refAtan(long double x) {
    return atanl(x);
}
long double refAtan2(long double y, long double x) {
    return atan2l(y, x);
}
long double refHypot(long double x, long double y) {
    return hypotl(x, y);
}

// Arguments within a few thousand ulps of k pi/2, k up to 2^22, on both sides
// of the switch from the three-part to the exact reduction.
double nearHalfPiMultiple(Rng& r) {
    // k runs from 1 to 2^22, so x is at least about pi/2 and the steps below can't carry it across
    // zero.
    const auto k = static_cast<long double>(r.gen() % (std::uint64_t{1} << 22) + 1);
    double x = static_cast<double>(k * 1.57079632679489661923132169163975144L);
    const int steps = static_cast<int>(r.gen() % 4000) - 2000;
    // Neighbouring doubles of one sign have neighbouring bit patterns, so adding to the pattern
    // moves x by that many ulps, here -2000 to 1999. A negative step wraps around in the unsigned
    // sum and so subtracts.
    x = std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) + static_cast<std::int64_t>(steps));
    return r.coin() ? -x : x;
}

std::vector<UnaryCase> trigCases() {
    std::vector<UnaryCase> cases;
    // Inside this namespace the unqualified names sin, cos and tan mean the library's functions,
    // not those of the C runtime, which only the ref wrappers call.
    const struct {
        const char* name;
        Unary f;
        long double (*ref)(long double);
    } fns[] = {{"sin", sin, refSin}, {"cos", cos, refCos}, {"tan", tan, refTan}};
    for (const auto& fn : fns) {
        cases.push_back({fn.name, fn.f, fn.ref, "tiny and subnormal",
                         [](Rng& r) { return r.logUniform(-1074, -20); }});
        cases.push_back({fn.name, fn.f, fn.ref, "|x| <= pi/4",
                         [](Rng& r) { return r.uniform(-0.785398163397448, 0.785398163397448); }});
        cases.push_back(
            {fn.name, fn.f, fn.ref, "|x| <= 100", [](Rng& r) { return r.uniform(-100.0, 100.0); }});
        // logUniform includes both exponents, so 20 as the upper one reaches just under 2^21. The
        // next range starts at exponent 20 too, so values from 2^20 to 2^21 come from both.
        cases.push_back({fn.name, fn.f, fn.ref, "2^6 <= |x| < 2^21",
                         [](Rng& r) { return r.logUniform(6, 20); }});
        cases.push_back({fn.name, fn.f, fn.ref, "2^20 <= |x| <= DBL_MAX",
                         [](Rng& r) { return r.logUniform(20, 1023); }});
        cases.push_back({fn.name, fn.f, fn.ref, "near multiples of pi/2", nearHalfPiMultiple});
    }
    return cases;
}

std::vector<UnaryCase> expAtanCases() {
    // The bounds of exp sit at the edges of the double range: above 709.782712893384 the result
    // overflows, below -745.1332191019411 it rounds to zero, and below -708.3964185322641, the
    // logarithm of 2^-1022, it is subnormal. Overflow and underflow themselves are left to the
    // special value table.
    return {
        {"exp", exp, refExp, "tiny and subnormal", [](Rng& r) { return r.logUniform(-1074, -20); }},
        {"exp", exp, refExp, "|x| <= 20", [](Rng& r) { return r.uniform(-20.0, 20.0); }},
        {"exp", exp, refExp, "whole finite range",
         [](Rng& r) { return r.uniform(-745.1332191019411, 709.782712893384); }},
        {"exp", exp, refExp, "near overflow",
         [](Rng& r) { return r.uniform(700.0, 709.782712893384); }},
        {"exp", exp, refExp, "subnormal results",
         [](Rng& r) { return r.uniform(-745.1332191019411, -708.3964185322641); }},
        {"atan", atan, refAtan, "tiny and subnormal",
         [](Rng& r) { return r.logUniform(-1074, -20); }},
        {"atan", atan, refAtan, "|x| <= 7/16", [](Rng& r) { return r.uniform(-0.4375, 0.4375); }},
        {"atan", atan, refAtan, "|x| <= 39/16", [](Rng& r) { return r.uniform(-2.4375, 2.4375); }},
        {"atan", atan, refAtan, "2^1 <= |x| < 2^70", [](Rng& r) { return r.logUniform(1, 69); }},
        {"atan", atan, refAtan, "2^60 <= |x| <= DBL_MAX",
         [](Rng& r) { return r.logUniform(60, 1023); }},
    };
}

// Draws two values whose binary exponents differ by gap0 to gap1, with random signs and
// significands, in random order so that either argument may be the larger. The caller has to keep
// e0 - gap1 at or above -1074, the lowest exponent logUniform can build.
std::pair<double, double> apart(Rng& r, int e0, int e1, int gap0, int gap1) {
    const int e = std::uniform_int_distribution<int>(e0, e1)(r.gen);
    const int gap = std::uniform_int_distribution<int>(gap0, gap1)(r.gen);
    // Equal bounds fix the exponent and leave only the significand and sign random.
    const double big = r.logUniform(e, e);
    const double small = r.logUniform(e - gap, e - gap);
    return r.coin() ? std::pair{big, small} : std::pair{small, big};
}

std::vector<BinaryCase> binaryCases() {
    std::vector<BinaryCase> cases;
    const struct {
        const char* name;
        Binary f;
        long double (*ref)(long double, long double);
    } fns[] = {{"atan2", atan2, refAtan2}, {"hypot", hypot, refHypot}};
    for (const auto& fn : fns) {
        cases.push_back({fn.name, fn.f, fn.ref, "|x|, |y| <= 10", [](Rng& r) {
                             // Braces make the two draws happen left to right; in a call with
                             // parentheses the order would be unspecified, and one seed could give
                             // different pairs.
                             return std::pair{r.uniform(-10.0, 10.0), r.uniform(-10.0, 10.0)};
                         }});
        // The lowest exponent, -1044, less the largest gap of 30 is exactly -1074, so the smaller
        // value can just reach the last subnormal.
        cases.push_back({fn.name, fn.f, fn.ref, "whole range, exponents within 30",
                         [](Rng& r) { return apart(r, -1044, 1023, 0, 30); }});
        cases.push_back({fn.name, fn.f, fn.ref, "whole range, any exponents", [](Rng& r) {
                             return std::pair{r.logUniform(-1074, 1023), r.logUniform(-1074, 1023)};
                         }});
        // The gaps span the point where the smaller argument stops mattering to hypot. It adds
        // about ratio^2 / 2 relative to the larger: near 2^-41 at a gap of 20, which a 53-bit
        // result shows, and near 2^-141 at 70, which it does not.
        cases.push_back({fn.name, fn.f, fn.ref, "exponents 20 to 70 apart",
                         [](Rng& r) { return apart(r, -900, 900, 20, 70); }});
        // Some of these hypot results pass DBL_MAX, for instance with both arguments above 1.5 *
        // 2^1023, and then ulpError accepts only infinity.
        cases.push_back({fn.name, fn.f, fn.ref, "near overflow",
                         [](Rng& r) { return apart(r, 1020, 1023, 0, 3); }});
        cases.push_back(
            {fn.name, fn.f, fn.ref, "subnormal", [](Rng& r) {
                 return std::pair{r.logUniform(-1074, -1020), r.logUniform(-1074, -1020)};
             }});
        cases.push_back({fn.name, fn.f, fn.ref, "nearly equal magnitudes", [](Rng& r) {
                             const double a = r.logUniform(-30, 30);
                             // b lies within 0.1% of a and has its sign until the coin flips it,
                             // which puts the angles of atan2 close to the odd multiples of pi/4.
                             const double b = a * r.uniform(0.999, 1.001);
                             return std::pair{a, r.coin() ? -b : b};
                         }});
    }
    return cases;
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, so anything else
// becomes an underscore: "exp" with "|x| <= 20" gives exp__x_____20. Names must be unique within a
// suite, so two ranges of one function may not differ in punctuation alone.
std::string caseName(const char* fn, const char* range) {
    std::string s = std::string(fn) + "_";
    for (const char* p = range; *p; ++p)
        s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return s;
}

// mingw-w64's sinl, cosl and tanl use the x87 instructions, which reduce the
// argument with a 66-bit pi: far off for large arguments and near multiples
// of pi/2, so no reference there. The functions under test give the same bits
// on every system (EmathDeterminism), so the runs elsewhere check them.
constexpr bool kLongDoubleTrigIsAReference =
#ifdef __MINGW32__
    false;
#else
    true;
#endif

// Compares addresses, so only the sin, cos and tan cases are skipped; the exp and atan references
// stay in use everywhere.
bool isTrigReference(long double (*ref)(long double)) {
    return ref == refSin || ref == refCos || ref == refTan;
}

// Two fixtures are needed because a TestWithParam is tied to one parameter type. They hold no
// state of their own.
class UnaryAccuracy : public ::testing::TestWithParam<UnaryCase> {};
class BinaryAccuracy : public ::testing::TestWithParam<BinaryCase> {};

TEST_P(UnaryAccuracy, WithinOneUlpOfLongDouble) {
    const UnaryCase& c = GetParam();
    if (!kLongDoubleTrigIsAReference && isTrigReference(c.ref))
        GTEST_SKIP() << "this C runtime's long double trigonometry is no reference";
    // The seed comes from the case name, so a case draws the same arguments whichever other tests
    // run before it. Setting the low bit keeps the seed from being zero.
    Rng rng(std::hash<std::string>{}(caseName(c.name, c.range)) | 1);
    Worst worst;
    for (int i = 0; i < argsPerRange(); ++i) {
        const double x = c.arg(rng);
        const double err = ulpError(c.f(x), c.ref(x));
        // Strictly larger errors replace the record, so among equal ones the first argument stays.
        // If no result has an error, the record keeps its zeros.
        if (!(err <= worst.ulps)) worst = {err, x, 0.0};
    }
    // %a prints the argument in hexadecimal without rounding, so it can be copied into a test as
    // it stands. The line appears on success too, and shows how much of the 1 ulp limit is used.
    std::printf("%s over %s: %d arguments, max %.3f ulp at %a\n", c.name, c.range, argsPerRange(),
                worst.ulps, worst.x);
    // Checked once after the loop, so a bad range gives one failure with its worst argument
    // instead of one for each argument.
    EXPECT_LE(worst.ulps, 1.0) << c.name << "(" << worst.x << ")";
}

TEST_P(BinaryAccuracy, WithinOneUlpOfLongDouble) {
    const BinaryCase& c = GetParam();
    Rng rng(std::hash<std::string>{}(caseName(c.name, c.range)) | 1);
    Worst worst;
    for (int i = 0; i < argsPerRange(); ++i) {
        // a and b keep their order for both functions: (y, x) for atan2 and atan2l, (x, y) for
        // hypot and hypotl.
        const auto [a, b] = c.args(rng);
        const double err = ulpError(c.f(a, b), c.ref(a, b));
        if (!(err <= worst.ulps)) worst = {err, a, b};
    }
    std::printf("%s over %s: %d arguments, max %.3f ulp at (%a, %a)\n", c.name, c.range,
                argsPerRange(), worst.ulps, worst.x, worst.y);
    EXPECT_LE(worst.ulps, 1.0) << c.name << "(" << worst.x << ", " << worst.y << ")";
}

// Three functions over six ranges make 18 tests. The lambda replaces GoogleTest's default
// numbering with readable names, which can be used to filter a single case.
INSTANTIATE_TEST_SUITE_P(Trig, UnaryAccuracy, ::testing::ValuesIn(trigCases()),
                         [](const auto& info) {
                             return caseName(info.param.name, info.param.range);
                         });
INSTANTIATE_TEST_SUITE_P(ExpAtan, UnaryAccuracy, ::testing::ValuesIn(expAtanCases()),
                         [](const auto& info) {
                             return caseName(info.param.name, info.param.range);
                         });
// Seven ranges each for atan2 and hypot, 14 tests in all. They run on every platform, since
// neither reference is among those isTrigReference rules out.
INSTANTIATE_TEST_SUITE_P(Binary, BinaryAccuracy, ::testing::ValuesIn(binaryCases()),
                         [](const auto& info) {
                             return caseName(info.param.name, info.param.range);
                         });

// Arguments whose reduction is hardest: the double closest to a multiple of
// pi/2 (its cosine is about 4.7e-19), and doubles near small multiples.
TEST(EmathHardCases, TrigNearMultiplesOfHalfPiWithinOneUlp) {
    if (!kLongDoubleTrigIsAReference)
        GTEST_SKIP() << "this C runtime's long double trigonometry is no reference";
    // 0x1.921fb54442d18 is the significand of pi rounded to a double, so those entries are pi/2
    // times 1, 2, 4 and 2^20. The integers come from close fractions for pi: 355 is 113 pi plus
    // about 3.0e-5, and 103993 is 33102 pi less about 1.9e-5. Most leading digits cancel in the
    // reduction, so an error in the pi used there would show up enlarged in the small result.
    const double xs[] = {0x1.6ac5b262ca1ffp+849,
                         0x1.921fb54442d18p+0,
                         0x1.921fb54442d18p+1,
                         0x1.921fb54442d18p+2,
                         0x1.921fb54442d18p+20,
                         0x1.2d97c7f3321d2p+1,
                         355.0,
                         103993.0,
                         0x1.3b9f6b4a82fb3p+65};
    for (double x : xs) {
        // Both signs are run, so a reduction that rounds differently for negative arguments is
        // caught too.
        for (double s : {1.0, -1.0}) {
            const double a = s * x;
            EXPECT_LE(ulpError(sin(a), sinl(a)), 1.0) << "sin " << a;
            EXPECT_LE(ulpError(cos(a), cosl(a)), 1.0) << "cos " << a;
            EXPECT_LE(ulpError(tan(a), tanl(a)), 1.0) << "tan " << a;
        }
    }
}

// Stricter than ==, which calls 0.0 and -0.0 equal; their sign bits differ, so here they do not
// match. NaNs match each other whatever their sign or payload.
bool sameBits(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// These adapters ignore their second argument and give the one-argument functions the Binary type,
// so a single table can hold them beside atan2 and hypot.
double sinF(double x, double) {
    return sin(x);
}
double cosF(double x, double) {
    return cos(x);
}
double tanF(double x, double) {
    return tan(x);
}
double expF(double x, double) {
    return exp(x);
}
double atanF(double x, double) {
    return atan(x);
}

// One row of the table: f(a, b) has to equal expected under sameBits. Rows for one-argument
// functions put 0 in b.
struct Exact {
    const char* name;
    Binary f;
    double a;
    double b;
    double expected;
};

// Signed zeros, infinities and NaNs as C99 Annex F gives them (a NaN result
// is checked as any NaN), and exact results.
TEST(EmathSpecialValues, FollowAnnexF) {
    // Halving a double only lowers its exponent, so pi, pio2 and pio4 share one significand. Three
    // quarters of pi needs rounding of its own and has different digits.
    const double pi = 0x1.921fb54442d18p+1, pio2 = 0x1.921fb54442d18p+0;
    const double pio4 = 0x1.921fb54442d18p-1, tpio4 = 0x1.2d97c7f3321d2p+1;
    // Some rows depend on rounding at the ends of the range. hypot(kMinSub, kMinSub) is about 1.41
    // * 2^-1074 and rounds to one step, kMinSub. atan2(kMinSub, kMax) has a true value near
    // 2^-2098, far below the smallest double, and becomes 0. An infinite argument to hypot wins
    // even over a NaN.
    const Exact cases[] = {
        {"sin", sinF, 0.0, 0, 0.0},
        {"sin", sinF, -0.0, 0, -0.0},
        {"sin", sinF, kMinSub, 0, kMinSub},
        {"sin", sinF, -kMinSub, 0, -kMinSub},
        {"sin", sinF, kInf, 0, kNaN},
        {"sin", sinF, -kInf, 0, kNaN},
        {"sin", sinF, kNaN, 0, kNaN},
        {"cos", cosF, 0.0, 0, 1.0},
        {"cos", cosF, -0.0, 0, 1.0},
        {"cos", cosF, kMinSub, 0, 1.0},
        {"cos", cosF, kInf, 0, kNaN},
        {"cos", cosF, -kInf, 0, kNaN},
        {"cos", cosF, kNaN, 0, kNaN},
        {"tan", tanF, 0.0, 0, 0.0},
        {"tan", tanF, -0.0, 0, -0.0},
        {"tan", tanF, -kMinSub, 0, -kMinSub},
        {"tan", tanF, kInf, 0, kNaN},
        {"tan", tanF, -kInf, 0, kNaN},
        {"tan", tanF, kNaN, 0, kNaN},
        {"exp", expF, 0.0, 0, 1.0},
        {"exp", expF, -0.0, 0, 1.0},
        {"exp", expF, kMinSub, 0, 1.0},
        {"exp", expF, kInf, 0, kInf},
        {"exp", expF, -kInf, 0, 0.0},
        {"exp", expF, kNaN, 0, kNaN},
        {"exp", expF, 0x1.62e42fefa39fp+9, 0, kInf},  // just above ln(DBL_MAX)
        {"exp", expF, 0x1.62e42fefa39efp+9, 0, 0x1.fffffffffff2ap+1023},
        {"exp", expF, kMax, 0, kInf},
        {"exp", expF, -kMax, 0, 0.0},
        {"exp", expF, -0x1.74910d52d3051p+9, 0, kMinSub},  // just above ln(2^-1075)
        {"exp", expF, -0x1.74910d52d3052p+9, 0, 0.0},
        {"exp", expF, 1.0, 0, 0x1.5bf0a8b145769p+1},
        {"atan", atanF, 0.0, 0, 0.0},
        {"atan", atanF, -0.0, 0, -0.0},
        {"atan", atanF, kMinSub, 0, kMinSub},
        {"atan", atanF, kInf, 0, pio2},
        {"atan", atanF, -kInf, 0, -pio2},
        {"atan", atanF, 1.0, 0, pio4},
        {"atan", atanF, kNaN, 0, kNaN},
        {"atan2", atan2, 0.0, 0.0, 0.0},
        {"atan2", atan2, -0.0, 0.0, -0.0},
        {"atan2", atan2, 0.0, -0.0, pi},
        {"atan2", atan2, -0.0, -0.0, -pi},
        {"atan2", atan2, 0.0, -3.0, pi},
        {"atan2", atan2, -0.0, -3.0, -pi},
        {"atan2", atan2, 0.0, 3.0, 0.0},
        {"atan2", atan2, -0.0, 3.0, -0.0},
        {"atan2", atan2, -2.0, 0.0, -pio2},
        {"atan2", atan2, -2.0, -0.0, -pio2},
        {"atan2", atan2, 2.0, -0.0, pio2},
        {"atan2", atan2, kInf, 0.0, pio2},
        {"atan2", atan2, 2.0, -kInf, pi},
        {"atan2", atan2, -2.0, -kInf, -pi},
        {"atan2", atan2, 2.0, kInf, 0.0},
        {"atan2", atan2, -2.0, kInf, -0.0},
        {"atan2", atan2, kInf, 5.0, pio2},
        {"atan2", atan2, -kInf, -5.0, -pio2},
        {"atan2", atan2, kInf, -kInf, tpio4},
        {"atan2", atan2, -kInf, -kInf, -tpio4},
        {"atan2", atan2, kInf, kInf, pio4},
        {"atan2", atan2, -kInf, kInf, -pio4},
        {"atan2", atan2, 1.0, 1.0, pio4},
        {"atan2", atan2, -1.0, -1.0, -tpio4},
        {"atan2", atan2, kNaN, 1.0, kNaN},
        {"atan2", atan2, 1.0, kNaN, kNaN},
        {"atan2", atan2, kNaN, kInf, kNaN},
        {"atan2", atan2, kMinSub, kMax, 0.0},
        {"atan2", atan2, kMinSub, -kMax, pi},
        {"atan2", atan2, kMax, kMinSub, pio2},
        {"hypot", hypot, kInf, kNaN, kInf},
        {"hypot", hypot, kNaN, -kInf, kInf},
        {"hypot", hypot, -kInf, 1.0, kInf},
        {"hypot", hypot, kNaN, 1.0, kNaN},
        {"hypot", hypot, 1.0, kNaN, kNaN},
        {"hypot", hypot, 0.0, -0.0, 0.0},
        {"hypot", hypot, -0.0, -0.0, 0.0},
        {"hypot", hypot, -7.5, 0.0, 7.5},
        {"hypot", hypot, -0.0, -7.5, 7.5},
        {"hypot", hypot, 3.0, -4.0, 5.0},
        {"hypot", hypot, -5.0, 12.0, 13.0},
        {"hypot", hypot, kMax, kMax, kInf},
        {"hypot", hypot, kMax, 1.0, kMax},
        // 3-4-5 scaled up and down: no spurious overflow or underflow
        {"hypot", hypot, 0x1.8p+1021, 0x1p+1022, 0x1.4p+1022},
        {"hypot", hypot, 0x1.8p-1071, 0x1p-1070, 0x1.4p-1070},
        {"hypot", hypot, kMinSub, kMinSub, kMinSub},
    };
    for (const Exact& c : cases) {
        const double got = c.f(c.a, c.b);
        // EXPECT_EQ on the doubles would accept a zero of the wrong sign and reject each expected
        // NaN, so the comparison goes through sameBits.
        EXPECT_TRUE(sameBits(got, c.expected))
            << c.name << "(" << c.a << ", " << c.b << ") = " << got << ", expected " << c.expected;
    }
}

// The exact results of fixed arguments, recorded from this implementation and
// checked to be identical on x86-64, i686 with SSE2 and i686 Windows: a change
// here means the library's images change on some platform.
TEST(EmathDeterminism, FixedArgumentsGiveRecordedBits) {
    // The result is stored as an integer bit pattern, so the check allows no tolerance, not even
    // one ulp.
    struct Rec {
        Binary f;
        double a;
        double b;
        std::uint64_t bits;
    };
    // These locals hide the one-argument functions within the test, so the rows below can use the
    // plain names and still store a Binary. atan2 and hypot already have that type and need no
    // alias.
    const auto sin = sinF;
    const auto cos = cosF;
    const auto tan = tanF;
    const auto exp = expF;
    const auto atan = atanF;
    // Several rows show the rounding at work. tan of the double nearest pi/4 is one step below 1,
    // since that double lies slightly under pi/4. The atan2 row ending in 2D19 is one step beyond
    // -pi/2: its small negative x adds about 1.0e-16 to the angle, and pi/2 itself exceeds its
    // double by 6.1e-17, together more than the half ulp of 1.1e-16.
    const Rec recs[] = {
        {sin, 0x1p-30, 0.0, 0x3E10000000000000ull},
        {sin, 0x1p-1, 0.0, 0x3FDEAEE8744B05F0ull},
        {sin, 0x1.921fb54442d18p-1, 0.0, 0x3FE6A09E667F3BCCull},
        {sin, 0x1p+0, 0.0, 0x3FEAED548F090CEEull},
        {sin, 0x1.4p+1, 0.0, 0x3FE326AF0DCFCAB0ull},
        {sin, -0x1.8p+1, 0.0, 0xBFC210386DB6D55Bull},
        {sin, 0x1.4p+3, 0.0, 0xBFE1689EF5F34F52ull},
        {sin, 0x1.9p+6, 0.0, 0xBFE03425B78C4DB8ull},
        {sin, 0x1.e848p+19, 0.0, 0xBFD6664B2568D867ull},
        {sin, 0x1.8p+20, 0.0, 0x3FDEFA20E26F443Full},
        {sin, 0x1.0f0cf064dd592p+73, 0.0, 0xBFEB453AB76BF397ull},
        {sin, 0x1.6ac5b262ca1ffp+849, 0.0, 0x3FF0000000000000ull},
        {sin, 0x1.fffffffffffffp+1023, 0.0, 0x3F7452FC98B34E97ull},
        {sin, -0x1.db22d0e560419p-8, 0.0, 0xBF7DB21C01C412E1ull},
        {cos, 0x1p-30, 0.0, 0x3FF0000000000000ull},
        {cos, 0x1p-1, 0.0, 0x3FEC1528065B7D50ull},
        {cos, 0x1.921fb54442d18p-1, 0.0, 0x3FE6A09E667F3BCDull},
        {cos, 0x1p+0, 0.0, 0x3FE14A280FB5068Cull},
        {cos, 0x1.4p+1, 0.0, 0xBFE9A2F7EF858B7Dull},
        {cos, -0x1.8p+1, 0.0, 0xBFEFAE04BE85E5D2ull},
        {cos, 0x1.4p+3, 0.0, 0xBFEAD9AC890C6B1Full},
        {cos, 0x1.9p+6, 0.0, 0x3FEB981DBF665FDFull},
        {cos, 0x1.e848p+19, 0.0, 0x3FEDF9DF9906D32Cull},
        {cos, 0x1.8p+20, 0.0, 0x3FEC007B4FB8F9B0ull},
        {cos, 0x1.0f0cf064dd592p+73, 0.0, 0x3FE0BE2CEF01C8F4ull},
        {cos, 0x1.6ac5b262ca1ffp+849, 0.0, 0xBC214AE72E6BA22Full},
        {cos, 0x1.fffffffffffffp+1023, 0.0, 0xBFEFFFE62ECFAB75ull},
        {cos, -0x1.db22d0e560419p-8, 0.0, 0x3FEFFFC8E26C535Dull},
        {tan, 0x1p-30, 0.0, 0x3E10000000000000ull},
        {tan, 0x1p-1, 0.0, 0x3FE17B4F5BF3474Aull},
        {tan, 0x1.921fb54442d18p-1, 0.0, 0x3FEFFFFFFFFFFFFFull},
        {tan, 0x1p+0, 0.0, 0x3FF8EB245CBEE3A6ull},
        {tan, 0x1.4p+1, 0.0, 0xBFE7E79B4E00BB15ull},
        {tan, -0x1.8p+1, 0.0, 0x3FC23EF71254B86Full},
        {tan, 0x1.4p+3, 0.0, 0x3FE4BF5F34BE3782ull},
        {tan, 0x1.9p+6, 0.0, 0xBFE2CA74D62B5D38ull},
        {tan, 0x1.e848p+19, 0.0, 0xBFD7E9768AB734C0ull},
        {tan, 0x1.8p+20, 0.0, 0x3FE1B3328E178C2Eull},
        {tan, 0x1.0f0cf064dd592p+73, 0.0, 0xBFFA0F79C1B6B257ull},
        {tan, 0x1.6ac5b262ca1ffp+849, 0.0, 0xC3BD9BA9A7975636ull},
        {tan, 0x1.fffffffffffffp+1023, 0.0, 0xBF74530CFE729484ull},
        {tan, -0x1.db22d0e560419p-8, 0.0, 0xBF7DB24F27AEC223ull},
        {exp, 0x1p-30, 0.0, 0x3FF0000000400000ull},
        {exp, 0x1p-1, 0.0, 0x3FFA61298E1E069Cull},
        {exp, 0x1.921fb54442d18p-1, 0.0, 0x40018BD669471CAAull},
        {exp, 0x1p+0, 0.0, 0x4005BF0A8B145769ull},
        {exp, 0x1.4p+1, 0.0, 0x40285D6FD931E0BBull},
        {exp, -0x1.8p+1, 0.0, 0x3FA97DB0CCCEB0AFull},
        {exp, 0x1.4p+3, 0.0, 0x40D5829DCF950560ull},
        {exp, 0x1.9p+6, 0.0, 0x48F3494A9B171BF5ull},
        {exp, 0x1.535c28f5c28f6p+5, 0.0, 0x43C25E36137CF9C7ull},
        {exp, -0x1.42p+4, 0.0, 0x3E1F3FE0CB68B20Cull},
        {exp, -0x1.748p+9, 0.0, 0x0000000000000001ull},
        {exp, -0x1.5e4p+9, 0.0, 0x00C4FF475C68CA02ull},
        {exp, -0x1.5e4p+9, 0.0, 0x00C4FF475C68CA02ull},
        {exp, -0x1.db22d0e560419p-8, 0.0, 0x3FEFC4D2A17D75A3ull},
        {atan, 0x1p-30, 0.0, 0x3E10000000000000ull},
        {atan, 0x1p-1, 0.0, 0x3FDDAC670561BB4Full},
        {atan, 0x1.921fb54442d18p-1, 0.0, 0x3FE54E04C05D06A0ull},
        {atan, 0x1p+0, 0.0, 0x3FE921FB54442D18ull},
        {atan, 0x1.4p+1, 0.0, 0x3FF30B6D796A4DA8ull},
        {atan, -0x1.8p+1, 0.0, 0xBFF3FC176B7A8560ull},
        {atan, 0x1.4p+3, 0.0, 0x3FF789BD2C160054ull},
        {atan, 0x1.9p+6, 0.0, 0x3FF8F905EB2DEF22ull},
        {atan, 0x1.e848p+19, 0.0, 0x3FF921FA47D4B30Dull},
        {atan, 0x1.8p+20, 0.0, 0x3FF921FAA999826Eull},
        {atan, 0x1.0f0cf064dd592p+73, 0.0, 0x3FF921FB54442D18ull},
        {atan, 0x1.6ac5b262ca1ffp+849, 0.0, 0x3FF921FB54442D18ull},
        {atan, 0x1.fffffffffffffp+1023, 0.0, 0x3FF921FB54442D18ull},
        {atan, -0x1.db22d0e560419p-8, 0.0, 0xBF7DB20AF572BB4Dull},
        {atan2, 0x1p+0, 0x1p+0, 0x3FE921FB54442D18ull},
        {atan2, 0x1p+0, -0x1p+0, 0x4002D97C7F3321D2ull},
        {atan2, -0x1.4p+1, 0x1.8p-1, 0xBFF4782CBABC8157ull},
        {atan2, 0x1.01297d23ab683p-995, -0x1.e0092ddc2ee49p-998, 0x3FFCCCEA6ECE2727ull},
        {atan2, 0x1.7e43c8800759cp+996, 0x1.cab7bd666f388p+994, 0x3FF4782CBABC8157ull},
        {atan2, -0x1.999999999999ap-4, -0x1.70ef54646d497p-57, 0xBFF921FB54442D19ull},
        {atan2, 0x0.0000000000001p-1022, 0x0.012688b70e62bp-1022, 0x3D2BD03C81406992ull},
        {atan2, 0x1.fffffffffffffp+1023, 0x1.8p+1023, 0x3FEDAC670561BB4Full},
        {atan2, 0x1.8p+1, 0x1p+2, 0x3FE4978FA3269EE1ull},
        {atan2, 0x1.87e92154ef7acp-665, 0x1.00d7b2e28c65cp-681, 0x3FF921F0D7E968A8ull},
        {hypot, 0x1p+0, 0x1p+0, 0x3FF6A09E667F3BCDull},
        {hypot, 0x1p+0, -0x1p+0, 0x3FF6A09E667F3BCDull},
        {hypot, -0x1.4p+1, 0x1.8p-1, 0x4004E16FDACFF937ull},
        {hypot, 0x1.01297d23ab683p-995, -0x1.e0092ddc2ee49p-998, 0x01C0811DF3C7C095ull},
        {hypot, 0x1.7e43c8800759cp+996, 0x1.cab7bd666f388p+994, 0x7E38F189CF7AA555ull},
        {hypot, -0x1.999999999999ap-4, -0x1.70ef54646d497p-57, 0x3FB999999999999Aull},
        {hypot, 0x0.0000000000001p-1022, 0x0.012688b70e62bp-1022, 0x000012688B70E62Bull},
        {hypot, 0x1.fffffffffffffp+1023, 0x1.8p+1023, 0x7FF0000000000000ull},
        {hypot, 0x1.8p+1, 0x1p+2, 0x4014000000000000ull},
        {hypot, 0x1.87e92154ef7acp-665, 0x1.00d7b2e28c65cp-681, 0x16687E9215543A44ull},
    };
    for (const Rec& r : recs) {
        const double got = r.f(r.a, r.b);
        // Comparing integers also separates the two zeros. The arguments are printed as hexfloat
        // so that a failing row can be found by its exact value in the table.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got), r.bits) << std::hexfloat << r.a << ", " << r.b;
    }
}

}  // namespace
}  // namespace pexal::emath
