/*
 * Checks the 128-bit integer types in two ways. Worked values pin products, signs, rounding to
 * double and overflow with literals, and need no 128-bit support from the compiler. Where the
 * compiler has such a type, a seeded random test runs the same operations on both and compares the
 * results bit by bit. Values cross between the two as a high and a low 64-bit half, through
 * fromParts and fromBits one way and bits() the other.
 */
#include "core/int128.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

namespace pexal {
namespace {

constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};

// Worked values that hold on every target.
TEST(Int128, WorkedValues) {
    struct Case {
        std::uint64_t a, b;
        std::uint64_t hi, lo;  // a * b
    };
    // The second row is (2^64 - 1)^2 = 2^128 - 2^65 + 1, which gives a high half of 2^64 - 2 and a
    // low half of 1; it needs the carries between the partial products. The third is 2^63 * 2 =
    // 2^64, just past the low half.
    const Case products[] = {
        {0, kAllOnes, 0, 0},
        {kAllOnes, kAllOnes, kAllOnes - 1, 1},
        {std::uint64_t{1} << 63, 2, 1, 0},
        {0x123456789abcdef0u, 0x0fedcba987654321u, 0x0121fa00ad77d742u, 0x2236d88fe5618cf0u},
    };
    for (const Case& c : products) {
        const UInt128 p = UInt128(c.a) * UInt128(c.b);
        EXPECT_EQ(p.high(), c.hi) << c.a << " * " << c.b;
        EXPECT_EQ(p.low(), c.lo) << c.a << " * " << c.b;
        EXPECT_EQ(UInt128::mul64(c.a, c.b), p);
    }

    // Signed values sign-extend, negation and comparison are two's complement.
    const Int128 minus1 = -1;
    EXPECT_EQ(minus1.bits(), UInt128::fromParts(kAllOnes, kAllOnes));
    EXPECT_TRUE(minus1 < Int128(0));
    EXPECT_TRUE(Int128(std::numeric_limits<std::int64_t>::min()) < Int128(-1));
    EXPECT_EQ(static_cast<std::int64_t>(Int128(-5) * Int128(7)), -35);
    // The product 2^63 is one more than a signed 64-bit integer holds, so it comes out right only
    // if both operands are widened before multiplying.
    EXPECT_EQ(Int128(std::numeric_limits<std::int64_t>::min()) * Int128(-1),
              Int128::fromBits(UInt128::fromParts(0, std::uint64_t{1} << 63)));

    // Conversions to double round to nearest, ties to even.
    EXPECT_EQ(static_cast<double>(UInt128::fromParts(1, 0)), 18446744073709551616.0);
    // 2^53 + 1 lies halfway between the doubles 2^53 and 2^53 + 2; the even one is 2^53.
    EXPECT_EQ(static_cast<double>(UInt128::fromParts(0, (std::uint64_t{1} << 53) + 1)),
              9007199254740992.0);
    // 2^64 + 2^11 is a tie between 2^64 and 2^64 + 2^12: even is 2^64; one more
    // in the low bits rounds up.
    EXPECT_EQ(static_cast<double>(UInt128::fromParts(1, 1u << 11)), 18446744073709551616.0);
    EXPECT_EQ(static_cast<double>(UInt128::fromParts(1, (1u << 11) + 1)), 18446744073709555712.0);
    EXPECT_EQ(static_cast<double>(Int128(-3)), -3.0);
    // 2^128 - 1 has more bits than a double keeps, and rounding carries it up to 2^128.
    EXPECT_EQ(static_cast<double>(UInt128::fromParts(kAllOnes, kAllOnes)), 0x1p128);

    // Subtraction overflow is reported exactly when the signed result wraps.
    const Int128 max = Int128::fromBits(UInt128::fromParts(kAllOnes >> 1, kAllOnes));
    // Adding 1 to the largest value must wrap to the smallest one; the overflow checks below rest
    // on this.
    const Int128 min = max + Int128(1);
    Int128 out;
    EXPECT_TRUE(subOverflows(min, Int128(1), out));
    EXPECT_TRUE(subOverflows(max, Int128(-1), out));
    EXPECT_FALSE(subOverflows(min, Int128(-1), out));
    EXPECT_EQ(out, min + Int128(1));
    // The closest fit: 0 - max is min + 1, still in range.
    EXPECT_FALSE(subOverflows(Int128(0), max, out));
}

#ifdef __SIZEOF_INT128__
// Every operation gives the bits of the compiler's own 128-bit integers.
TEST(Int128, SameBitsAsTheBuiltInType) {
    using S = __int128;
    using U = unsigned __int128;
    std::mt19937_64 random(20261218);
    auto wide = [&](S v) {
        return Int128::fromBits(UInt128::fromParts(
            static_cast<std::uint64_t>(static_cast<U>(v) >> 64), static_cast<std::uint64_t>(v)));
    };
    auto same = [](Int128 a, S b) {
        return a.bits().high() == static_cast<std::uint64_t>(static_cast<U>(b) >> 64) &&
               a.bits().low() == static_cast<std::uint64_t>(b);
    };
    // Operands of every magnitude: a random word shifted right by a random count.
    auto operand = [&]() -> S {
        const U raw = (static_cast<U>(random()) << 64) | random();
        return static_cast<S>(raw >> (random() % 128));
    };
    for (int i = 0; i < 200000; ++i) {
        const S a = (random() & 1) ? operand() : -operand();
        const S b = (random() & 1) ? operand() : -operand();
        const Int128 x = wide(a), y = wide(b);
        // The built-in side computes in unsigned form because signed overflow is undefined in C++,
        // whereas unsigned arithmetic wraps to the bits expected here.
        ASSERT_TRUE(same(x + y, static_cast<S>(static_cast<U>(a) + static_cast<U>(b))));
        ASSERT_TRUE(same(x - y, static_cast<S>(static_cast<U>(a) - static_cast<U>(b))));
        ASSERT_TRUE(same(x * y, static_cast<S>(static_cast<U>(a) * static_cast<U>(b))));
        ASSERT_TRUE(same(-x, static_cast<S>(-static_cast<U>(a))));
        ASSERT_EQ(x < y, a < b);
        ASSERT_EQ(x == y, a == b);
        ASSERT_EQ(static_cast<std::int64_t>(x), static_cast<std::int64_t>(a));
        ASSERT_EQ(static_cast<double>(x), static_cast<double>(a));
        // Reads the same bits as unsigned, so a negative a becomes a value near 2^128 and tests
        // the other conversion.
        ASSERT_EQ(static_cast<double>(x.bits()), static_cast<double>(static_cast<U>(a)));
        S builtIn = 0;
        Int128 ours;
        ASSERT_EQ(subOverflows(x, y, ours), __builtin_sub_overflow(a, b, &builtIn));
        // Checked whether or not the subtraction overflowed: the output must hold the wrapped
        // difference in both cases.
        ASSERT_TRUE(same(ours, static_cast<S>(static_cast<U>(a) - static_cast<U>(b))));
        const std::uint64_t p = random(), q = random() >> (random() % 64);
        ASSERT_EQ(UInt128::mul64(p, q).low(), static_cast<std::uint64_t>(static_cast<U>(p) * q));
        ASSERT_EQ(UInt128::mul64(p, q).high(),
                  static_cast<std::uint64_t>((static_cast<U>(p) * q) >> 64));
    }
}
#endif

}  // namespace
}  // namespace pexal
