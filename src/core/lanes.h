// The library's lane vocabulary: eight double lanes (an octet: eight
// consecutive sub-pixel columns of one row, eight solver lanes, eight resolve
// columns) held as two four-lane vectors of the compiler's vector extension,
// the four-lane halves themselves, and eight-bit lane masks (bit l = lane l).
// The rasteriser, texture shading and the resolves share it.
//
// Every arithmetic operator is one correctly rounded IEEE operation per lane,
// exactly the scalar operation; nothing is fused (the build forbids
// contraction) and fmaLanes is the only fused multiply-add. Comparisons are
// the ordered IEEE ones: a NaN lane compares false.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__AVX__)
#include <immintrin.h>
#endif

namespace pexal::lanes {

typedef double V4d __attribute__((vector_size(32)));
typedef long long V4m __attribute__((vector_size(32)));
typedef unsigned long long V4u __attribute__((vector_size(32)));

// The first n lanes (n >= 8 gives all eight).
constexpr std::uint8_t firstLanes(std::uint32_t n) noexcept {
    return static_cast<std::uint8_t>(0xFFu >> (8u - (n < 8u ? n : 8u)));
}

struct Cmp8;

struct Oct8 {
    V4d lo, hi;

    Oct8() = default;
    constexpr Oct8(V4d l, V4d h) noexcept : lo(l), hi(h) {}
    // Broadcast.
    [[gnu::always_inline]] Oct8(double s) noexcept
        : lo(V4d{s, s, s, s}), hi(V4d{s, s, s, s}) {}  // NOLINT

    [[gnu::always_inline]] static Oct8 load(const double* p) noexcept {
        Oct8 r;
        std::memcpy(&r.lo, p, sizeof(V4d));
        std::memcpy(&r.hi, p + 4, sizeof(V4d));
        return r;
    }
    [[gnu::always_inline]] void store(double* p) const noexcept {
        std::memcpy(p, &lo, sizeof(V4d));
        std::memcpy(p + 4, &hi, sizeof(V4d));
    }
    double operator[](int l) const noexcept { return l < 4 ? lo[l] : hi[l - 4]; }
    void set(int l, double v) noexcept {
        if (l < 4) {
            lo[l] = v;
        } else {
            hi[l - 4] = v;
        }
    }
};

#define PEXAL_OCT_BINARY(op)                                                                \
    [[gnu::always_inline]] inline Oct8 operator op(const Oct8& x, const Oct8& y) noexcept { \
        return Oct8(x.lo op y.lo, x.hi op y.hi);                                            \
    }                                                                                       \
    [[gnu::always_inline]] inline Oct8 operator op(const Oct8& x, double y) noexcept {      \
        return x op Oct8(y);                                                                \
    }                                                                                       \
    [[gnu::always_inline]] inline Oct8 operator op(double x, const Oct8& y) noexcept {      \
        return Oct8(x) op y;                                                                \
    }
PEXAL_OCT_BINARY(+)
PEXAL_OCT_BINARY(-)
PEXAL_OCT_BINARY(*)
PEXAL_OCT_BINARY(/)
#undef PEXAL_OCT_BINARY

[[gnu::always_inline]] inline Oct8 operator-(const Oct8& x) noexcept {
    return Oct8(-x.lo, -x.hi);
}

// A per-lane comparison result: all ones or zero in each 64-bit lane.
struct Cmp8 {
    V4m lo, hi;
};

[[gnu::always_inline]] inline Cmp8 operator&(const Cmp8& x, const Cmp8& y) noexcept {
    return Cmp8{x.lo & y.lo, x.hi & y.hi};
}

[[gnu::always_inline]] inline Cmp8 operator>=(const Oct8& x, const Oct8& y) noexcept {
    return Cmp8{x.lo >= y.lo, x.hi >= y.hi};
}
[[gnu::always_inline]] inline Cmp8 operator<=(const Oct8& x, const Oct8& y) noexcept {
    return Cmp8{x.lo <= y.lo, x.hi <= y.hi};
}
[[gnu::always_inline]] inline Cmp8 operator<(const Oct8& x, const Oct8& y) noexcept {
    return Cmp8{x.lo < y.lo, x.hi < y.hi};
}
[[gnu::always_inline]] inline Cmp8 operator>(const Oct8& x, const Oct8& y) noexcept {
    return Cmp8{x.lo > y.lo, x.hi > y.hi};
}

// Bit l set when lane l compared true.
[[gnu::always_inline]] inline std::uint8_t bits(const Cmp8& c) noexcept {
#if defined(__AVX__)
    const unsigned lo = static_cast<unsigned>(_mm256_movemask_pd(reinterpret_cast<__m256d>(c.lo)));
    const unsigned hi = static_cast<unsigned>(_mm256_movemask_pd(reinterpret_cast<__m256d>(c.hi)));
    return static_cast<std::uint8_t>(lo | (hi << 4));
#else
    unsigned b = 0;
    for (int l = 0; l < 4; ++l) {
        b |= static_cast<unsigned>(c.lo[l] & 1) << l;
        b |= static_cast<unsigned>(c.hi[l] & 1) << (4 + l);
    }
    return static_cast<std::uint8_t>(b);
#endif
}

// The lane mask as a comparison result.
[[gnu::always_inline]] inline Cmp8 laneMask(std::uint8_t m) noexcept {
    const V4m bitLo{1, 2, 4, 8};
    const V4m bitHi{16, 32, 64, 128};
    const long long v = m;
    const V4m vm{v, v, v, v};
    return Cmp8{(vm & bitLo) != 0, (vm & bitHi) != 0};
}

// Lane l is x where the mask is on, y elsewhere.
[[gnu::always_inline]] inline Oct8 select(const Cmp8& on, const Oct8& x, const Oct8& y) noexcept {
    return Oct8(on.lo ? x.lo : y.lo, on.hi ? x.hi : y.hi);
}
[[gnu::always_inline]] inline Oct8 select(std::uint8_t on, const Oct8& x, const Oct8& y) noexcept {
    return select(laneMask(on), x, y);
}

// fma(x, y, z) per lane, one rounding (eight lanes or one half).
[[gnu::always_inline]] inline Oct8 fmaLanes(const Oct8& x, const Oct8& y, const Oct8& z) noexcept {
#if defined(__FMA__)
    return Oct8(reinterpret_cast<V4d>(_mm256_fmadd_pd(reinterpret_cast<__m256d>(x.lo),
                                                      reinterpret_cast<__m256d>(y.lo),
                                                      reinterpret_cast<__m256d>(z.lo))),
                reinterpret_cast<V4d>(_mm256_fmadd_pd(reinterpret_cast<__m256d>(x.hi),
                                                      reinterpret_cast<__m256d>(y.hi),
                                                      reinterpret_cast<__m256d>(z.hi))));
#else
    Oct8 r;
    for (int l = 0; l < 4; ++l) {
        r.lo[l] = std::fma(x.lo[l], y.lo[l], z.lo[l]);
        r.hi[l] = std::fma(x.hi[l], y.hi[l], z.hi[l]);
    }
    return r;
#endif
}

[[gnu::always_inline]] inline V4d fmaLanes(const V4d& x, const V4d& y, const V4d& z) noexcept {
#if defined(__FMA__)
    return reinterpret_cast<V4d>(_mm256_fmadd_pd(
        reinterpret_cast<__m256d>(x), reinterpret_cast<__m256d>(y), reinterpret_cast<__m256d>(z)));
#else
    V4d r;
    for (int l = 0; l < 4; ++l) r[l] = std::fma(x[l], y[l], z[l]);
    return r;
#endif
}

[[gnu::always_inline]] inline V4d abs4(const V4d& x) noexcept {
    const V4m m = V4m{0, 0, 0, 0} + 0x7fffffffffffffffLL;
    return reinterpret_cast<V4d>(reinterpret_cast<V4m>(x) & m);
}

// Bit l set when lane l of a four-lane comparison is true.
[[gnu::always_inline]] inline unsigned bits4(const V4m& c) noexcept {
#if defined(__AVX__)
    return static_cast<unsigned>(_mm256_movemask_pd(reinterpret_cast<__m256d>(c)));
#else
    unsigned b = 0;
    for (int l = 0; l < 4; ++l) b |= static_cast<unsigned>(c[l] & 1) << l;
    return b;
#endif
}

// |x| per lane (clears the sign bit; NaN stays NaN).
[[gnu::always_inline]] inline Oct8 absLanes(const Oct8& x) noexcept {
    const V4m m = V4m{0, 0, 0, 0} + 0x7fffffffffffffffLL;
    return Oct8(reinterpret_cast<V4d>(reinterpret_cast<V4m>(x.lo) & m),
                reinterpret_cast<V4d>(reinterpret_cast<V4m>(x.hi) & m));
}

// Eight-wide read-blend-write: lanes of `on` take v, the others keep what
// p[0..7] held.
[[gnu::always_inline]] inline void blendStore(double* p, std::uint8_t on, const Oct8& v) noexcept {
    select(on, v, Oct8::load(p)).store(p);
}

// Calls f(l) for every set lane bit in ascending lane order.
template <class F>
[[gnu::always_inline]] inline void forEachLane(std::uint8_t mask, F&& f) noexcept {
    unsigned m = mask;
    while (m != 0) {
        const int l = std::countr_zero(m);
        f(l);
        m &= m - 1;
    }
}

// Four lanes of doubles as a record, for code that works in groups of four
// lanes (the octet solver). Every operator is one correctly rounded IEEE
// operation per lane; fmaLanes is the only fused multiply-add. (Values travel in
// records, never as bare vectors, whose calling convention differs between
// builds with and without AVX.)
struct L4 {
    V4d v;
    L4() = default;
    explicit L4(const V4d& x) noexcept : v(x) {}
    L4(double s) noexcept : v(V4d{s, s, s, s}) {}  // NOLINT: broadcast
    static L4 load(const double* p) noexcept {
        L4 r;
        std::memcpy(&r.v, p, sizeof(V4d));
        return r;
    }
    void store(double* p) const noexcept { std::memcpy(p, &v, sizeof(V4d)); }
};

#define PEXAL_L4_BINARY(op)                                    \
    inline L4 operator op(const L4& x, const L4& y) noexcept { \
        return L4(x.v op y.v);                                 \
    }                                                          \
    inline L4 operator op(double x, const L4& y) noexcept {    \
        return L4(x op y.v);                                   \
    }                                                          \
    inline L4 operator op(const L4& x, double y) noexcept {    \
        return L4(x.v op y);                                   \
    }
PEXAL_L4_BINARY(+)
PEXAL_L4_BINARY(-)
PEXAL_L4_BINARY(*)
PEXAL_L4_BINARY(/)
#undef PEXAL_L4_BINARY

inline L4 operator-(const L4& x) noexcept {
    return L4(-x.v);
}

// fma(x, y, z) per lane: the exact product plus z, rounded once.
inline L4 fmaLanes(const L4& x, const L4& y, const L4& z) noexcept {
#if defined(__FMA__)
    return L4(_mm256_fmadd_pd(x.v, y.v, z.v));
#else
    L4 r;
    for (int l = 0; l < 4; ++l) r.v[l] = std::fma(x.v[l], y.v[l], z.v[l]);
    return r;
#endif
}

// |x| per lane (clears the sign bit).
inline L4 absLanes(const L4& x) noexcept {
    const V4m m = V4m{0, 0, 0, 0} + 0x7fffffffffffffffLL;
    return L4(reinterpret_cast<V4d>(reinterpret_cast<V4m>(x.v) & m));
}

// Four lane masks: all ones (on) or zero per lane.
struct K4 {
    V4m m;
};
inline K4 operator&(const K4& x, const K4& y) noexcept {
    return K4{x.m & y.m};
}
inline K4 operator|(const K4& x, const K4& y) noexcept {
    return K4{x.m | y.m};
}
inline K4 operator~(const K4& x) noexcept {
    return K4{~x.m};
}
// Ordered comparisons: false in a lane that holds a NaN (notEqual: true).
inline K4 lessThan(const L4& x, const L4& y) noexcept {
    return K4{x.v < y.v};
}
inline K4 lessEqual(const L4& x, const L4& y) noexcept {
    return K4{x.v <= y.v};
}
inline K4 greaterEqual(const L4& x, const L4& y) noexcept {
    return K4{x.v >= y.v};
}
inline K4 equal(const L4& x, const L4& y) noexcept {
    return K4{x.v == y.v};
}
inline K4 notEqual(const L4& x, const L4& y) noexcept {
    return K4{x.v != y.v};
}
// Bits 0..3 of m as a four-lane mask (bit l: lane l).
inline K4 laneMask4(unsigned m) noexcept {
    const long long v = m;
    const V4m vm{v, v, v, v};
    return K4{(vm & V4m{1, 2, 4, 8}) != 0};
}
// Lane l is on ? x : y.
inline L4 select(const K4& on, const L4& x, const L4& y) noexcept {
    return L4(on.m ? x.v : y.v);
}
// Bit l set when lane l is on.
inline unsigned bits(const K4& k) noexcept {
#if defined(__AVX__)
    return static_cast<unsigned>(_mm256_movemask_pd(reinterpret_cast<__m256d>(k.m)));
#else
    unsigned b = 0;
    for (int l = 0; l < 4; ++l) b |= static_cast<unsigned>(k.m[l] & 1) << l;
    return b;
#endif
}

}  // namespace pexal::lanes
