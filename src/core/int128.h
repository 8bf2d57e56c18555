// 128-bit integers of the library's own, for exact intermediate products of
// 64-bit values on every target (the compilers' __int128 does not exist on
// 32-bit x86). Arithmetic wraps modulo 2^128 like the built-in unsigned type;
// Int128 is the two's complement reading of the same bits, so its +, - and *
// give the bits __int128 gives wherever that does not overflow.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace pexal {

class UInt128 {
  public:
    constexpr UInt128() noexcept = default;
    // Signed values are sign-extended, as a conversion to unsigned __int128 does.
    template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    constexpr UInt128(T v) noexcept  // NOLINT: implicit like a built-in integer
        : lo_(static_cast<std::uint64_t>(v)),
          hi_(std::is_signed_v<T> && v < 0 ? ~std::uint64_t{0} : 0) {}
    static constexpr UInt128 fromParts(std::uint64_t hi, std::uint64_t lo) noexcept {
        UInt128 r;
        r.hi_ = hi;
        r.lo_ = lo;
        return r;
    }

    constexpr std::uint64_t low() const noexcept { return lo_; }
    constexpr std::uint64_t high() const noexcept { return hi_; }

    friend constexpr UInt128 operator+(UInt128 a, UInt128 b) noexcept {
        const std::uint64_t lo = a.lo_ + b.lo_;
        return fromParts(a.hi_ + b.hi_ + (lo < a.lo_ ? 1 : 0), lo);
    }
    friend constexpr UInt128 operator-(UInt128 a, UInt128 b) noexcept {
        return fromParts(a.hi_ - b.hi_ - (a.lo_ < b.lo_ ? 1 : 0), a.lo_ - b.lo_);
    }
    friend constexpr UInt128 operator-(UInt128 a) noexcept { return UInt128{} - a; }
    friend constexpr UInt128 operator*(UInt128 a, UInt128 b) noexcept {
        const UInt128 low = mul64(a.lo_, b.lo_);
        return fromParts(low.hi_ + a.lo_ * b.hi_ + a.hi_ * b.lo_, low.lo_);
    }
    UInt128& operator+=(UInt128 b) noexcept { return *this = *this + b; }
    UInt128& operator-=(UInt128 b) noexcept { return *this = *this - b; }
    UInt128& operator*=(UInt128 b) noexcept { return *this = *this * b; }

    friend constexpr bool operator==(UInt128 a, UInt128 b) noexcept {
        return a.hi_ == b.hi_ && a.lo_ == b.lo_;
    }
    friend constexpr bool operator<(UInt128 a, UInt128 b) noexcept {
        return a.hi_ != b.hi_ ? a.hi_ < b.hi_ : a.lo_ < b.lo_;
    }
    friend constexpr bool operator>(UInt128 a, UInt128 b) noexcept { return b < a; }
    friend constexpr bool operator<=(UInt128 a, UInt128 b) noexcept { return !(b < a); }
    friend constexpr bool operator>=(UInt128 a, UInt128 b) noexcept { return !(a < b); }

    // The low 64 bits, as a conversion of the built-in type gives them.
    template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    explicit constexpr operator T() const noexcept {
        return static_cast<T>(lo_);
    }
    // Rounded to nearest, ties to even.
    explicit operator double() const noexcept {
        if (hi_ == 0) return static_cast<double>(lo_);
        // Keep the top 64 bits; the bits shifted out only decide the rounding
        // as a sticky bit, which the conversion of 64 bits then rounds with.
        int shift = 0;  // bit length of the high half
        for (std::uint64_t h = hi_; h != 0; h >>= 1) ++shift;
        std::uint64_t kept = hi_;
        std::uint64_t lost = lo_;
        if (shift < 64) {
            kept = (hi_ << (64 - shift)) | (lo_ >> shift);
            lost = lo_ << (64 - shift);
        }
        kept |= lost != 0 ? 1 : 0;
        return std::ldexp(static_cast<double>(kept), shift);
    }

    // The full 128-bit product of two 64-bit values.
    static constexpr UInt128 mul64(std::uint64_t a, std::uint64_t b) noexcept {
        const std::uint64_t a0 = a & 0xffffffffu, a1 = a >> 32;
        const std::uint64_t b0 = b & 0xffffffffu, b1 = b >> 32;
        const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
        const std::uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
        return fromParts(p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32),
                         (mid << 32) | (p00 & 0xffffffffu));
    }

  private:
    std::uint64_t lo_ = 0;
    std::uint64_t hi_ = 0;
};

class Int128 {
  public:
    constexpr Int128() noexcept = default;
    template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    constexpr Int128(T v) noexcept : bits_(v) {}  // NOLINT: implicit like a built-in integer
    static constexpr Int128 fromBits(UInt128 bits) noexcept {
        Int128 r;
        r.bits_ = bits;
        return r;
    }
    constexpr UInt128 bits() const noexcept { return bits_; }
    constexpr bool negative() const noexcept { return (bits_.high() >> 63) != 0; }

    friend constexpr Int128 operator+(Int128 a, Int128 b) noexcept {
        return fromBits(a.bits_ + b.bits_);
    }
    friend constexpr Int128 operator-(Int128 a, Int128 b) noexcept {
        return fromBits(a.bits_ - b.bits_);
    }
    friend constexpr Int128 operator-(Int128 a) noexcept { return fromBits(-a.bits_); }
    friend constexpr Int128 operator*(Int128 a, Int128 b) noexcept {
        return fromBits(a.bits_ * b.bits_);
    }
    Int128& operator+=(Int128 b) noexcept { return *this = *this + b; }
    Int128& operator-=(Int128 b) noexcept { return *this = *this - b; }

    friend constexpr bool operator==(Int128 a, Int128 b) noexcept { return a.bits_ == b.bits_; }
    friend constexpr bool operator<(Int128 a, Int128 b) noexcept {
        if (a.negative() != b.negative()) return a.negative();
        return a.bits_ < b.bits_;
    }
    friend constexpr bool operator>(Int128 a, Int128 b) noexcept { return b < a; }
    friend constexpr bool operator<=(Int128 a, Int128 b) noexcept { return !(b < a); }
    friend constexpr bool operator>=(Int128 a, Int128 b) noexcept { return !(a < b); }

    template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    explicit constexpr operator T() const noexcept {
        return static_cast<T>(bits_.low());
    }
    explicit operator double() const noexcept {
        if (!negative()) return static_cast<double>(bits_);
        return -static_cast<double>(-bits_);  // -2^127 negates to itself, read unsigned
    }

  private:
    UInt128 bits_;
};

// a - b into out; false (out unspecified) when the exact difference leaves
// the signed 128-bit range.
constexpr bool subOverflows(Int128 a, Int128 b, Int128& out) noexcept {
    out = a - b;
    return a.negative() != b.negative() && out.negative() != a.negative();
}

}  // namespace pexal
