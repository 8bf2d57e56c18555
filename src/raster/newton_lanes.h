// Eight double lanes, as two four-lane vectors of the compiler's vector
// extension, for the octet solver and the resolve kernels. Every operator is
// one correctly rounded IEEE operation per lane, exactly the scalar
// arithmetic; products and sums are never fused, and fmaLanes is the only
// fused multiply-add. The solver relies on these types because the compiler
// does not vectorise the fused chains of the Newton passes by itself; the
// resolves use them to keep eight column sums in registers across the taps.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__FMA__)
#include <immintrin.h>
#endif

namespace pexal::lanes {

typedef double V4 __attribute__((vector_size(32)));
typedef long long M4 __attribute__((vector_size(32)));

struct D8 {
    V4 h[2];

    D8() = default;
    D8(double s) noexcept : h{V4{s, s, s, s}, V4{s, s, s, s}} {}  // NOLINT: broadcast
    D8(const V4& lo, const V4& hi) noexcept : h{lo, hi} {}

    // Unaligned load and store of eight consecutive doubles.
    static D8 load(const double* p) noexcept {
        D8 r;
        std::memcpy(&r.h[0], p, sizeof(V4));
        std::memcpy(&r.h[1], p + 4, sizeof(V4));
        return r;
    }
    void store(double* p) const noexcept {
        std::memcpy(p, &h[0], sizeof(V4));
        std::memcpy(p + 4, &h[1], sizeof(V4));
    }
    double lane(int l) const noexcept { return h[l >> 2][l & 3]; }
};

// Lane masks: all ones or zero per 64-bit lane.
struct B8 {
    M4 h[2];
    static B8 all(bool on) noexcept {
        const long long v = on ? -1 : 0;
        return B8{{M4{v, v, v, v}, M4{v, v, v, v}}};
    }
    bool any() const noexcept {
        const M4 o = h[0] | h[1];
        return (o[0] | o[1] | o[2] | o[3]) != 0;
    }
    // Bit l set when lane l is on.
    std::uint8_t bits() const noexcept {
        unsigned b = 0;
        for (int l = 0; l < 4; ++l) {
            b |= static_cast<unsigned>(h[0][l] & 1) << l;
            b |= static_cast<unsigned>(h[1][l] & 1) << (4 + l);
        }
        return static_cast<std::uint8_t>(b);
    }
};

#define PEXAL_LANES_BINARY(op)                                 \
    inline D8 operator op(const D8& x, const D8& y) noexcept { \
        return D8(x.h[0] op y.h[0], x.h[1] op y.h[1]);         \
    }                                                          \
    inline D8 operator op(double x, const D8& y) noexcept {    \
        return D8(x) op y;                                     \
    }                                                          \
    inline D8 operator op(const D8& x, double y) noexcept {    \
        return x op D8(y);                                     \
    }
PEXAL_LANES_BINARY(+)
PEXAL_LANES_BINARY(-)
PEXAL_LANES_BINARY(*)
PEXAL_LANES_BINARY(/)
#undef PEXAL_LANES_BINARY

inline D8 operator-(const D8& x) noexcept {
    return D8(-x.h[0], -x.h[1]);
}

inline B8 operator&(const B8& x, const B8& y) noexcept {
    return B8{{x.h[0] & y.h[0], x.h[1] & y.h[1]}};
}
inline B8 operator|(const B8& x, const B8& y) noexcept {
    return B8{{x.h[0] | y.h[0], x.h[1] | y.h[1]}};
}
inline B8 operator~(const B8& x) noexcept {
    return B8{{~x.h[0], ~x.h[1]}};
}

// Ordered comparisons: false in every lane that holds a NaN.
inline B8 lessEqual(const D8& x, const D8& y) noexcept {
    return B8{{x.h[0] <= y.h[0], x.h[1] <= y.h[1]}};
}
inline B8 notEqual(const D8& x, const D8& y) noexcept {
    return B8{{x.h[0] != y.h[0], x.h[1] != y.h[1]}};
}
// True in lanes that are not NaN.
inline B8 ordered(const D8& x) noexcept {
    return B8{{x.h[0] == x.h[0], x.h[1] == x.h[1]}};
}

inline D8 abs(const D8& x) noexcept {
    const M4 m = M4{0, 0, 0, 0} + 0x7fffffffffffffffLL;
    return D8(reinterpret_cast<V4>(reinterpret_cast<M4>(x.h[0]) & m),
              reinterpret_cast<V4>(reinterpret_cast<M4>(x.h[1]) & m));
}

// Lane l of the result is on ? x : y.
inline D8 select(const B8& on, const D8& x, const D8& y) noexcept {
    return D8(on.h[0] ? x.h[0] : y.h[0], on.h[1] ? x.h[1] : y.h[1]);
}

// fma(x, y, z) per lane: the exact product plus z, rounded once.
inline D8 fmaLanes(const D8& x, const D8& y, const D8& z) noexcept {
#if defined(__FMA__)
    return D8(_mm256_fmadd_pd(x.h[0], y.h[0], z.h[0]), _mm256_fmadd_pd(x.h[1], y.h[1], z.h[1]));
#else
    D8 r;
    for (int l = 0; l < 4; ++l) {
        r.h[0][l] = std::fma(x.h[0][l], y.h[0][l], z.h[0][l]);
        r.h[1][l] = std::fma(x.h[1][l], y.h[1][l], z.h[1][l]);
    }
    return r;
#endif
}

}  // namespace pexal::lanes
