/*
 * Checks the text made from doubles, integers and padded fields. The fixed and shortest helpers
 * start from an empty string, so what the append functions add is the whole result and can be
 * compared with a literal. Tables cover rounding, signs and special values, and a seeded random
 * test writes into a plain buffer with formatShortest and parses the text back. The expected texts
 * are positional throughout, even at the ends of the double range.
 */
#include "core/format.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace pexal {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();
// A NaN compares unequal to everything, so its sign shows only in the sign bit; copysign sets that
// bit, and the output is expected to be "-nan".
const double kNegNan = std::copysign(std::numeric_limits<double>::quiet_NaN(), -1.0);

std::string fixed(double v, int n, ZeroSign z = ZeroSign::Keep) {
    std::string s;
    appendFixed(s, v, n, z);
    return s;
}

std::string shortest(double v, ZeroSign z = ZeroSign::Keep) {
    std::string s;
    appendShortest(s, v, z);
    return s;
}

struct FixedCase {
    double v;
    int decimals;
    const char* expected;
};

TEST(Format, FixedDecimalsRoundTheShortestDigitsHalfUp) {
    // The double nearest 2.675 lies slightly below it, so rounding the binary value to two places
    // would give 2.67; rounding the digits "2.675" gives 2.68. Halves move away from zero, as -2.5
    // to -3 shows. Rounding happens once, from the full digits: 0.00049 at three places drops "49"
    // and gives 0.000, not 0.001 by way of 0.0005.
    const FixedCase cases[] = {
        // Rounding of the shortest digits, not of the binary value.
        {0.125, 2, "0.13"},
        {2.675, 2, "2.68"},
        {1234.5, 0, "1235"},
        {-2.5, 0, "-3"},
        {0.3000000000000000444, 2, "0.30"},
        {0.1 + 0.2, 17, "0.30000000000000004"},
        // Carries through nines, also into a new leading digit.
        {9.995, 2, "10.00"},
        {0.9996, 3, "1.000"},
        {999.5, 0, "1000"},
        {0.0005, 3, "0.001"},
        {0.00049, 3, "0.000"},
        {0.0000005, 3, "0.000"},
        // Padding, zero, sign of values that print as zero.
        {3.0, 0, "3"},
        {0.5, 3, "0.500"},
        {0.0015, 6, "0.001500"},
        {0.0, 2, "0.00"},
        {0.0, 0, "0"},
        {-0.0, 3, "-0.000"},
        {-0.0, 12, "-0.000000000000"},
        {1e-7, 3, "0.000"},
        {-1e-7, 3, "-0.000"},
        {1.5, 12, "1.500000000000"},
        // Tiny and huge values, never an exponent.
        {5e-324, 6, "0.000000"},
        {1e21, 2, "1000000000000000000000.00"},
        {1.2345678901234568e17, 0, "123456789012345680"},
        {-1.25e-5, 6, "-0.000013"},
        // Special values whatever the decimals.
        {kInf, 2, "inf"},
        {-kInf, 0, "-inf"},
        {kNan, 3, "nan"},
        {kNegNan, 6, "-nan"},
        // Out-of-range decimal counts are clamped.
        {1.5, -3, "2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fixed(c.v, c.decimals), c.expected) << c.v << " at " << c.decimals;
    }
}

TEST(Format, FixedHugeValuesPrintEveryIntegerDigit) {
    EXPECT_EQ(fixed(1e308, 0), "1" + std::string(308, '0'));
    // The largest double has 309 integer digits: 17 significant ones, then 292 zeros as filler in
    // place of the exact binary expansion.
    const std::string max = fixed(std::numeric_limits<double>::max(), 6);
    EXPECT_EQ(max, "17976931348623157" + std::string(292, '0') + ".000000");
    // A request for 100 decimals is cut to kMaxFixedDecimals; the 2 counts the "1" and the point.
    EXPECT_EQ(fixed(1.0, 100).size(), 2u + kMaxFixedDecimals);
}

TEST(Format, DroppedZeroSign) {
    EXPECT_EQ(fixed(-0.0, 3, ZeroSign::Drop), "0.000");
    EXPECT_EQ(fixed(-1e-7, 3, ZeroSign::Drop), "0.000");
    // Drop acts on the rounded text, not on the input: -0.0005 rounds to 0.001, which is not zero,
    // so the minus stays, while -1e-7 above loses it.
    EXPECT_EQ(fixed(-0.0005, 3, ZeroSign::Drop), "-0.001");
    EXPECT_EQ(fixed(-0.5, 0, ZeroSign::Drop), "-1");
    EXPECT_EQ(shortest(-0.0, ZeroSign::Drop), "0");
    EXPECT_EQ(fixed(kNegNan, 3, ZeroSign::Drop), "-nan");
}

struct ShortestCase {
    double v;
    const char* expected;
};

TEST(Format, ShortestIsPositional) {
    const ShortestCase cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {0.1, "0.1"},
        {1.5, "1.5"},
        {-2.5, "-2.5"},
        {100.0, "100"},
        {7.0, "7"},
        {123.456, "123.456"},
        {1e-7, "0.0000001"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e21, "1000000000000000000000"},
        {1.2345678901234568e17, "123456789012345680"},
        {kInf, "inf"},
        {-kInf, "-inf"},
        {kNan, "nan"},
        {kNegNan, "-nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(shortest(c.v), c.expected) << c.v;
    // The 5 stands at the 324th decimal place, after 323 zeros.
    EXPECT_EQ(shortest(5e-324), "0." + std::string(323, '0') + "5");
    EXPECT_EQ(shortest(-std::numeric_limits<double>::max()),
              "-17976931348623157" + std::string(292, '0'));
}

TEST(Format, ShortestReadsBackToTheSameDouble) {
    // Random bit patterns spread the values over all exponents, and the fixed seed repeats the
    // same values on each run.
    std::mt19937_64 rng(12345);
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t bits = rng();
        double v;
        static_assert(sizeof v == sizeof bits);
        std::memcpy(&v, &bits, sizeof v);
        // Infinities and NaNs are skipped: a NaN's payload bits cannot come back from the text
        // "nan".
        if (!std::isfinite(v)) continue;
        char text[kNumberTextMax];
        const std::size_t n = formatShortest(text, v);
        ASSERT_LE(n, kNumberTextMax);
        double back = 0;
        const auto res = std::from_chars(text, text + n, back);
        // The parser must use up the whole text; otherwise stray characters after a valid number
        // would go unnoticed.
        ASSERT_EQ(res.ptr, text + n);
        // Compares bits because == would accept 0.0 for -0.0.
        ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << std::string(text, n);
        // No exponent, no trailing point.
        const std::string s(text, n);
        // from_chars also reads exponents, so the round trip alone would not catch one.
        ASSERT_EQ(s.find_first_of("eE"), std::string::npos) << s;
        ASSERT_NE(s.back(), '.');
    }
}

TEST(Format, Integers) {
    std::string s;
    appendUint(s, 0);
    s += ' ';
    appendUint(s, 4294967295u);
    s += ' ';
    // Equals 4294967301; cut to 32 bits it would print as 5.
    appendUint(s, 4294967296ull + 5);
    s += ' ';
    appendUint(s, UINT64_MAX);
    s += ' ';
    appendInt(s, -42);
    s += ' ';
    // The magnitude of INT64_MIN does not fit a signed 64-bit integer, so negating it first would
    // overflow.
    appendInt(s, INT64_MIN);
    EXPECT_EQ(s, "0 4294967295 4294967301 18446744073709551615 -42 -9223372036854775808");
}

TEST(Format, Padding) {
    std::string s;
    // Without further arguments the text is left-aligned and filled with blanks; a text longer
    // than the width, as in the last call, is kept whole.
    appendPadded(s, "ab", 5);
    s += '|';
    appendPadded(s, "12", 5, '0', Align::Right);
    s += '|';
    appendPadded(s, "longer", 3);
    EXPECT_EQ(s, "ab   |00012|longer");
}

}  // namespace
}  // namespace pexal
