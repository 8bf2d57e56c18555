// The six higher-order filters for the eight lanes of an octet, four lanes
// at a time in AVX2 vectors (the octet entry sampleFilteredOctet, compiled in
// one source file per texel type). Each lane takes exactly the operations,
// in exactly the order, of the scalar member it stands for: the exact octet
// sampler for grey texels with exact weights (every tap clamped, the running
// sums S and V, V times 1 / S), the per-lane sampler otherwise (the separable
// sums times the reciprocal of the axis sums inside the texture, the running
// sums Z and V divided by Z where a tap is clamped). The bits are those of
// the members; only the work is shared:
// - the weights of an axis are formed once per lane and tap offset, four
//   lanes at a time: one polynomial piece per offset (a fraction in [0, 1]
//   puts the distance of offset o in one unit interval, whose ends take the
//   filter's own values there), or the table entries read per lane and
//   turned tap-major;
// - the taps of four lanes whose base rows are one row or two neighbouring
//   ones come from one 16-byte window of each texel row they read, picked
//   per lane and tap with byte shuffles, so the lanes share their
//   overlapping texels; the other lanes (rows further apart, columns too far
//   apart for a window, double texels) gather their taps at the clamped
//   indices.
// Lanes outside the mask come out as 0.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "core/enums.h"
#include "core/lanes.h"
#include "texture/filters.h"
#include "texture/octet_sampling.h"
#include "texture/samplers.h"
#include "texture/texel_coord.h"
#include "texture/texture_view.h"

// Without AVX the compiler notes that 32-byte vectors passed by value have
// another calling convention; the vector helpers are all inline, so it is moot.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace pexal::texdetail::octetfilter {

// The lanes of `mask` through their members one by one (the exact octet
// sampler for grey texels with exact weights, the per-lane sampler
// otherwise), the other lanes 0: the octet entry's bits, and its form where
// the vector forms are not built.
template <class T, int C, TexSample F, TexSampleMode M>
void memberOctet(const TextureView& view, const double (&x)[8], const double (&y)[8],
                 std::uint8_t mask, double (&out)[C][8]) noexcept {
    if constexpr (C == 1 && M == TexSampleMode::Exact) {
        OctetTexelPos pos;
        for (int k = 0; k < 8; ++k) {
            splitTexCoord(x[k], pos.ix[k], pos.fx[k]);
            splitTexCoord(y[k], pos.iy[k], pos.fy[k]);
        }
        sampleExactOctetGray<T, F>(view, pos, out[0]);
    } else {
        for (int k = 0; k < 8; ++k) {
            if (((mask >> k) & 1u) == 0) continue;
            TexelPos pos;
            splitTexCoord(x[k], pos.ix, pos.fx);
            splitTexCoord(y[k], pos.iy, pos.fy);
            double v[C];
            sampleLane<T, C, F, M>(view, pos, v);
            for (int c = 0; c < C; ++c) out[c][k] = v[c];
        }
    }
    for (int k = 0; k < 8; ++k)
        if (((mask >> k) & 1u) == 0)
            for (int c = 0; c < C; ++c) out[c][k] = 0.0;
}

}  // namespace pexal::texdetail::octetfilter

#if defined(__AVX2__)
namespace pexal::texdetail::octetfilter {

using texvec::splat;
using texvec::V4d;
using texvec::V4i;

// Four coordinates split into base and fraction exactly as splitTexCoord
// splits one (the clamp, then the floor through the truncating conversion).
struct AxisSplit {
    V4d base;
    V4d frac;
};
[[gnu::always_inline]] inline AxisSplit splitAxis(V4d x) noexcept {
    const V4d xc = texvec::clampRange(x, splat(kTexCoordLow), splat(kTexCoordHigh));
    const V4d t = texvec::truncClamped(xc);
    const V4d fl = t > xc ? t - splat(1.0) : t;
    return {fl, xc - fl};
}

template <class X>
constexpr std::uint64_t bitsOf(X v) noexcept {
    return std::bit_cast<std::uint64_t>(static_cast<double>(v));
}

// The exact weight of the tap at offset O for four fractions f in [0, 1]
// (a polynomial filter): the distance |f - O| lies in [A, A + 1], where the
// filter is the piece of the open interval; at the two ends the filter's own
// value is taken where the piece's differs from it.
template <TexSample F, int O>
[[gnu::always_inline]] inline V4d exactTapWeight(V4d f) noexcept {
    using P = FilterPieces<F>;
    constexpr int A = O <= 0 ? -O : O - 1;
    const V4d d = lanes::abs4(O == 0 ? f : f + static_cast<double>(-O));
    V4d w = P::template piece<A>(d);
    constexpr double lo = P::weight(A);
    constexpr double hi = P::weight(A + 1);
    if constexpr (bitsOf(P::template piece<A>(static_cast<double>(A))) != bitsOf(lo))
        w = d == splat(A) ? splat(lo) : w;
    if constexpr (bitsOf(P::template piece<A>(static_cast<double>(A + 1))) != bitsOf(hi))
        w = d == splat(A + 1) ? splat(hi) : w;
    return w;
}

// Table entries k[0..3] (n doubles each) turned tap-major: w[i] lane l is
// entry k[l], element i.
template <int N>
[[gnu::always_inline]] inline void tableEntries(const double (*table)[N], V4i k,
                                                V4d (&w)[N]) noexcept {
    static_assert(N == 4 || N == 6);
    const double* e[4] = {table[k[0]], table[k[1]], table[k[2]], table[k[3]]};
    const __m256d r0 = _mm256_loadu_pd(e[0]);
    const __m256d r1 = _mm256_loadu_pd(e[1]);
    const __m256d r2 = _mm256_loadu_pd(e[2]);
    const __m256d r3 = _mm256_loadu_pd(e[3]);
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1);
    const __m256d t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3);
    const __m256d t3 = _mm256_unpackhi_pd(r2, r3);
    w[0] = reinterpret_cast<V4d>(_mm256_permute2f128_pd(t0, t2, 0x20));
    w[1] = reinterpret_cast<V4d>(_mm256_permute2f128_pd(t1, t3, 0x20));
    w[2] = reinterpret_cast<V4d>(_mm256_permute2f128_pd(t0, t2, 0x31));
    w[3] = reinterpret_cast<V4d>(_mm256_permute2f128_pd(t1, t3, 0x31));
    if constexpr (N == 6) {
        const __m256d a = _mm256_set_m128d(_mm_loadu_pd(e[2] + 4), _mm_loadu_pd(e[0] + 4));
        const __m256d b = _mm256_set_m128d(_mm_loadu_pd(e[3] + 4), _mm_loadu_pd(e[1] + 4));
        w[4] = reinterpret_cast<V4d>(_mm256_unpacklo_pd(a, b));
        w[5] = reinterpret_cast<V4d>(_mm256_unpackhi_pd(a, b));
    }
}

// The n tap weights of one axis for the eight lanes of an octet (two
// halves) from their fractions, as tapWeights<F, M> gives them lane by lane.
template <TexSample F, TexSampleMode M>
inline void axisWeights(const V4d (&f)[2], V4d (&w)[2][FilterTraits<F>::kTaps]) noexcept {
    using Tr = FilterTraits<F>;
    constexpr int n = Tr::kTaps;
    if constexpr (M == TexSampleMode::Exact && FilterPieces<F>::kPolynomial) {
        for (int h = 0; h < 2; ++h) {
            [&]<int... I>(std::integer_sequence<int, I...>) {
                ((w[h][I] = exactTapWeight<F, Tr::kFirstOffset + I>(f[h])), ...);
            }
            (std::make_integer_sequence<int, n>{});
        }
    } else if constexpr (M == TexSampleMode::Exact) {
        // Lanczos: the weight octets, one offset at a time.
        alignas(32) double fs[8];
        texvec::store(&fs[0], f[0]);
        texvec::store(&fs[4], f[1]);
        for (int i = 0; i < n; ++i) {
            alignas(32) double d[8];
            alignas(32) double wi[8];
            for (int k = 0; k < 8; ++k) d[k] = tapDistance(fs[k], Tr::kFirstOffset + i);
            if constexpr (F == TexSample::Lanczos2) {
                lanczos2WeightsOctet(d, wi);
            } else {
                lanczos3WeightsOctet(d, wi);
            }
            w[0][i] = texvec::load(&wi[0]);
            w[1][i] = texvec::load(&wi[4]);
        }
    } else {
        // The fractions are in [0, 1] already (splitAxis), so the clamp of
        // the table index leaves them as they are.
        for (int h = 0; h < 2; ++h) {
            const V4d s = texvec::clampRange(f[h], splat(0.0), splat(1.0)) * 1023.0;
            if constexpr (M == TexSampleMode::TableNearest) {
                tableEntries<n>(Tr::table(), texvec::toIndex(s), w[h]);
            } else {
                const V4d mf = texvec::floorClamped(s);
                const V4d t = s - mf;
                const V4i m = texvec::toIndex(mf);
                const V4i m2 = (m < 1022 ? m : V4i{1022, 1022, 1022, 1022}) + 1;
                const V4d omt = 1.0 - t;
                V4d a[n];
                V4d b[n];
                tableEntries<n>(Tr::table(), m, a);
                tableEntries<n>(Tr::table(), m2, b);
                for (int i = 0; i < n; ++i) w[h][i] = b[i] * t + a[i] * omt;
            }
        }
    }
}

// The numbers of a texture view the octet reads, in every lane.
struct OctetView {
    V4d lastCol;
    V4d lastRow;
    V4d rowStride;
};

// The clamped column of tap offset o for four lanes of base column bx.
[[gnu::always_inline]] inline V4i tapColumn(V4d bx, double o, V4d lastCol) noexcept {
    return texvec::toIndex(texvec::maxOf(texvec::minOf(bx + o, lastCol), splat(0.0)));
}

// The clamped texel indices of the taps of four lanes: tap column i of lane
// l at col[i][l], tap row j at row[j][l] (the row index; rowOff times the
// row stride), each index clamped into the texture.
template <int N>
struct TapIndices {
    V4i col[N];
    V4i rowOff[N];
};

template <int N, int O0>
[[gnu::always_inline]] inline void tapIndices(V4d baseX, V4d baseY, V4d lastCol, V4d lastRow,
                                              V4d rowStride, TapIndices<N>& out) noexcept {
    for (int i = 0; i < N; ++i) {
        const double o = static_cast<double>(O0 + i);
        const V4d r = texvec::maxOf(texvec::minOf(baseY + o, lastRow), splat(0.0));
        out.col[i] = tapColumn(baseX, o, lastCol);
        out.rowOff[i] = texvec::toIndex(r * rowStride);
    }
}

// Taps read lane by lane at their clamped indices, one gather per tap: of
// the texel (double), or of the 32-bit word that begins at it (8-bit and
// 16-bit texels; the caller makes sure every such word lies inside the
// texel array).
template <class T, int N>
struct LaneTaps {
    const T* data;
    std::size_t planeStride;
    const TapIndices<N>* at;

    [[gnu::always_inline]] V4d tap(int c, int i, int j) const noexcept {
        const T* p = data + static_cast<std::size_t>(c) * planeStride;
        const auto idx = reinterpret_cast<__m128i>(at->rowOff[j] + at->col[i]);
        if constexpr (std::is_same_v<T, double>) {
            // The masked form, every lane on: the plain one leaves its
            // pass-through operand undefined, which the compiler warns of.
            const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
            return reinterpret_cast<V4d>(
                _mm256_mask_i32gather_pd(_mm256_setzero_pd(), p, idx, all, sizeof(double)));
        } else {
            const __m128i w = _mm_i32gather_epi32(reinterpret_cast<const int*>(p), idx, sizeof(T));
            const __m128i t = _mm_and_si128(w, _mm_set1_epi32((1 << (8 * sizeof(T))) - 1));
            return reinterpret_cast<V4d>(_mm256_cvtepi32_pd(t));
        }
    }
};

// The windows of 8-bit or 16-bit texels the taps of four lanes are picked
// from: per plane one 16-byte window of each texel row the lanes read, at the
// same columns; per tap column the lanes' controls for the byte shuffle. The
// lanes read either the same rows (their tap row j from window j) or, where
// `down` is set, the rows one further (tap row j from window j + 1).
template <class T, int C, int N>
struct Windows {
    __m128i win[C][N + 1];
    __m128i ctrl[N];
    __m128i down;  // all ones in the lanes one row further down
    bool twoRows;
};

template <class T, int C, int N, bool TwoRows>
struct WindowTaps {
    const Windows<T, C, N>* w;

    [[gnu::always_inline]] V4d tap(int c, int i, int j) const noexcept {
        __m128i t = _mm_shuffle_epi8(w->win[c][j], w->ctrl[i]);
        if constexpr (TwoRows)
            t = _mm_blendv_epi8(t, _mm_shuffle_epi8(w->win[c][j + 1], w->ctrl[i]), w->down);
        return reinterpret_cast<V4d>(_mm256_cvtepi32_pd(t));
    }
};

// Lane l of the 4-bit mask as an all-ones or all-zeros 64-bit lane.
[[gnu::always_inline]] inline lanes::V4m laneMask64(unsigned mask) noexcept {
    const lanes::V4m bit{1, 2, 4, 8};
    return ((lanes::V4m{0, 0, 0, 0} + static_cast<long long>(mask)) & bit) != 0;
}

// The windows for the active lanes (bits 0..3, at least one) of base
// column bx and base row by: taken when their base rows are one row or two
// neighbouring rows and their tap columns fit one window, and no window
// reaches past the texel array. The inactive lanes pick any texel of the
// windows.
template <class T, int C, int N, int O0>
[[gnu::always_inline]] inline bool windowTaps(const TextureView& view, const OctetView& ov, V4d bx,
                                              V4d by, unsigned active,
                                              Windows<T, C, N>& out) noexcept {
    static_assert(sizeof(T) <= 2);
    constexpr std::int32_t kWindow = 16 / static_cast<std::int32_t>(sizeof(T));  // texels
    const __m128i on = laneMask32(active);
    // The base rows (whole numbers in the 32-bit range, splitAxis): those of
    // the first active lane, or two neighbouring ones.
    double r0 = by[std::countr_zero(active)];
    out.twoRows = (lanes::bits4(reinterpret_cast<lanes::V4m>(by == splat(r0))) & active) != active;
    if (out.twoRows) {
        const auto rowsI = reinterpret_cast<__m128i>(texvec::toIndex(by));
        const std::int32_t lo = hmin(_mm_blendv_epi8(_mm_set1_epi32(INT32_MAX), rowsI, on));
        const std::int32_t hi = hmax(_mm_blendv_epi8(_mm_set1_epi32(INT32_MIN), rowsI, on));
        if (std::int64_t{hi} - lo > 1) return false;
        r0 = lo;
        out.down = _mm_cmpgt_epi32(rowsI, _mm_set1_epi32(lo));
    }
    // Tap columns are clamped one by one, so they grow with the offset: the
    // first and the last tap bound them all.
    const V4i first = tapColumn(bx, O0, ov.lastCol);
    const V4i last = tapColumn(bx, O0 + N - 1, ov.lastCol);
    const std::int32_t lo =
        hmin(_mm_blendv_epi8(_mm_set1_epi32(INT32_MAX), reinterpret_cast<__m128i>(first), on));
    const std::int32_t hi =
        hmax(_mm_blendv_epi8(_mm_set1_epi32(INT32_MIN), reinterpret_cast<__m128i>(last), on));
    if (hi - lo >= kWindow) return false;
    const auto width = static_cast<std::int32_t>(view.width);
    const std::int32_t anchor =
        width >= kWindow ? (lo < width - kWindow ? lo : width - kWindow) : 0;
    // The texel rows of the windows, as offsets into a plane: the taps'
    // rows of the lanes at r0, and one more for the lanes below them.
    const double lastRowIndex = ov.lastRow[0];
    const std::size_t rowStride = view.rowStride();
    const double top = r0 + static_cast<double>(O0);
    constexpr int kRows = N + 1;
    std::size_t rows[kRows];
    if (top >= 0.0 && top + static_cast<double>(N) <= lastRowIndex) {
        const auto firstRow = static_cast<std::size_t>(static_cast<std::int32_t>(top)) * rowStride;
        for (int k = 0; k < kRows; ++k)
            rows[k] = firstRow + static_cast<std::size_t>(k) * rowStride;
    } else {
        for (int k = 0; k < kRows; ++k) {
            const double r = top + static_cast<double>(k);
            const double clamped = r < lastRowIndex ? (r > 0.0 ? r : 0.0) : lastRowIndex;
            rows[k] = static_cast<std::size_t>(static_cast<std::int32_t>(clamped)) * rowStride;
        }
    }
    const int used = out.twoRows ? kRows : N;
    const std::size_t planeStride = view.planeStride();
    if ((C - 1) * planeStride + rows[used - 1] + static_cast<std::size_t>(anchor) + kWindow >
        view.texels.count)
        return false;
    // Per tap, the window byte of every lane's texel in byte 0 (8-bit: bytes
    // 1 to 3 zero) or texel t as bytes 2t and 2t + 1 (16-bit: control
    // 2t | (2t + 1) << 8, bytes 2 and 3 zero). Where no active lane's
    // taps are clamped, tap i is the first tap's column plus i.
    const __m128i rel0 = _mm_sub_epi32(reinterpret_cast<__m128i>(first), _mm_set1_epi32(anchor));
    const auto control = [](__m128i rel) noexcept {
        if constexpr (sizeof(T) == 1) {
            return _mm_or_si128(rel, _mm_set1_epi32(static_cast<int>(0x80808000u)));
        } else {
            const __m128i twice = _mm_add_epi32(rel, rel);
            return _mm_add_epi32(_mm_mullo_epi32(twice, _mm_set1_epi32(0x101)),
                                 _mm_set1_epi32(static_cast<int>(0x80800100u)));
        }
    };
    out.ctrl[0] = control(rel0);
    const V4d span = splat(static_cast<double>(N - 1));
    const unsigned unclamped = lanes::bits4(
        reinterpret_cast<lanes::V4m>((bx + static_cast<double>(O0) >= splat(0.0)) &
                                     (bx + static_cast<double>(O0) + span <= ov.lastCol)));
    if ((unclamped & active) == active) {
        constexpr int kStep = sizeof(T) == 1 ? 1 : 0x202;
        for (int i = 1; i < N; ++i)
            out.ctrl[i] = _mm_add_epi32(out.ctrl[0], _mm_set1_epi32(i * kStep));
    } else {
        for (int i = 1; i < N; ++i) {
            const V4i col = tapColumn(bx, O0 + i, ov.lastCol);
            out.ctrl[i] =
                control(_mm_sub_epi32(reinterpret_cast<__m128i>(col), _mm_set1_epi32(anchor)));
        }
    }
    const T* data = view.data<T>() + anchor;
    const auto load = [&](int c, int k) noexcept {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(
            data + static_cast<std::size_t>(c) * planeStride + rows[k]));
    };
    for (int k = 0; k < N; ++k)
        for (int c = 0; c < C; ++c) out.win[c][k] = load(c, k);
    for (int c = 0; c < C; ++c) out.win[c][N] = out.twoRows ? load(c, N) : out.win[c][N - 1];
    return true;
}

// The exact octet sampler's sums for one lane set: S and V over the taps,
// rows from the top, columns from the left; V times 1 / S, or V where
// |S| < 1e-9.
template <int N, class Taps>
[[gnu::always_inline]] inline V4d runningSums(const Taps& taps, const V4d (&wx)[N],
                                              const V4d (&wy)[N]) noexcept {
    V4d s = splat(0.0);
    V4d v = splat(0.0);
#pragma GCC unroll 6
    for (int j = 0; j < N; ++j) {
#pragma GCC unroll 6
        for (int i = 0; i < N; ++i) {
            const V4d p = wx[i] * wy[j];
            s = s + p;
            v = v + taps.tap(0, i, j) * p;
        }
    }
    const V4d r = lanes::abs4(s) < splat(1e-9) ? splat(1.0) : splat(1.0) / s;
    return v * r;
}

// The per-lane sampler's interior form: per row the texels times the x
// weights from the left, the rows times the y weights from the top (from 0),
// times 1 / (sum wx * sum wy), or 1 where that product's magnitude is at
// most 1e-9.
template <int C, int N, class Taps>
[[gnu::always_inline]] inline void separableSums(const Taps& taps, const V4d (&wx)[N],
                                                 const V4d (&wy)[N], V4d (&out)[C]) noexcept {
    V4d sx = wx[0];
    V4d sy = wy[0];
    for (int i = 1; i < N; ++i) {
        sx = sx + wx[i];
        sy = sy + wy[i];
    }
    const V4d prod = sx * sy;
    const V4d factor = lanes::abs4(prod) > splat(1e-9) ? splat(1.0) / prod : splat(1.0);
    for (int c = 0; c < C; ++c) {
        V4d a = splat(0.0);
#pragma GCC unroll 6
        for (int j = 0; j < N; ++j) {
            V4d r = taps.tap(c, 0, j) * wx[0];
#pragma GCC unroll 6
            for (int i = 1; i < N; ++i) r = r + taps.tap(c, i, j) * wx[i];
            a = a + wy[j] * r;
        }
        out[c] = a * factor;
    }
}

// The per-lane sampler's clamped form: the running sums Z and V over the
// taps, rows from the top, columns from the left; V / Z where |Z| > 1e-9.
template <int C, int N, class Taps>
[[gnu::always_inline]] inline void clampedSums(const Taps& taps, const V4d (&wx)[N],
                                               const V4d (&wy)[N], V4d (&out)[C]) noexcept {
    V4d z = splat(0.0);
    V4d v[C];
    for (int c = 0; c < C; ++c) v[c] = splat(0.0);
#pragma GCC unroll 6
    for (int j = 0; j < N; ++j) {
#pragma GCC unroll 6
        for (int i = 0; i < N; ++i) {
            const V4d w = wx[i] * wy[j];
            z = z + w;
            for (int c = 0; c < C; ++c) v[c] = v[c] + taps.tap(c, i, j) * w;
        }
    }
    const auto normalise = lanes::abs4(z) > splat(1e-9);
    for (int c = 0; c < C; ++c) out[c] = normalise ? v[c] / z : v[c];
}

// The filtered values of the four lanes of one half from their taps.
// interior: the lanes whose whole footprint lies inside the texture.
template <int C, int N, bool RunningSums, class Taps>
[[gnu::always_inline]] inline void halfValues(const Taps& taps, const V4d (&wx)[N],
                                              const V4d (&wy)[N], unsigned active,
                                              unsigned interior, V4d (&out)[C]) noexcept {
    if constexpr (RunningSums) {
        static_assert(C == 1);
        out[0] = runningSums<N>(taps, wx, wy);
    } else {
        if ((active & interior) == active) {
            separableSums<C, N>(taps, wx, wy, out);
        } else if ((active & interior) == 0) {
            clampedSums<C, N>(taps, wx, wy, out);
        } else {
            V4d inside[C];
            V4d clamped[C];
            separableSums<C, N>(taps, wx, wy, inside);
            clampedSums<C, N>(taps, wx, wy, clamped);
            const lanes::V4m in = laneMask64(interior);
            for (int c = 0; c < C; ++c) out[c] = in ? inside[c] : clamped[c];
        }
    }
}

// Four lanes of an octet through their members, for the lanes whose taps a
// gathered word could read past the texel array (the last texels of the
// array): `active` lanes of x[0..3], y[0..3].
template <class T, int C, TexSample F, TexSampleMode M>
[[gnu::noinline]] void memberHalf(const TextureView& view, const double* x, const double* y,
                                  unsigned active, V4d (&out)[C]) noexcept {
    alignas(32) double xs[8];
    alignas(32) double ys[8];
    for (int k = 0; k < 8; ++k) {
        xs[k] = x[k % 4];
        ys[k] = y[k % 4];
    }
    alignas(32) double v[C][8];
    memberOctet<T, C, F, M>(view, xs, ys, static_cast<std::uint8_t>(active), v);
    for (int c = 0; c < C; ++c) out[c] = texvec::load(v[c]);
}

// The octet: the lanes of `mask` filtered, the others 0.
template <class T, int C, TexSample F, TexSampleMode M>
inline void filterOctet(const TextureView& view, const double (&x)[8], const double (&y)[8],
                        std::uint8_t mask, double (&out)[C][8]) noexcept {
    using Tr = FilterTraits<F>;
    constexpr int n = Tr::kTaps;
    constexpr int o0 = Tr::kFirstOffset;
    constexpr bool kRunningSums = C == 1 && M == TexSampleMode::Exact;
    const OctetView ov{splat(static_cast<double>(view.width) - 1.0),
                       splat(static_cast<double>(view.height) - 1.0),
                       splat(static_cast<double>(view.rowStride()))};
    AxisSplit ax[2];
    AxisSplit ay[2];
    for (int h = 0; h < 2; ++h) {
        ax[h] = splitAxis(texvec::load(&x[4 * h]));
        ay[h] = splitAxis(texvec::load(&y[4 * h]));
    }
    V4d wx[2][n];
    V4d wy[2][n];
    axisWeights<F, M>({ax[0].frac, ax[1].frac}, wx);
    axisWeights<F, M>({ay[0].frac, ay[1].frac}, wy);
    for (int h = 0; h < 2; ++h) {
        const unsigned active = (mask >> (4 * h)) & 15u;
        V4d values[C];
        for (int c = 0; c < C; ++c) values[c] = splat(0.0);
        if (active != 0) {
            unsigned interior = 0;
            if constexpr (!kRunningSums) {
                const V4d bx = ax[h].base;
                const V4d by = ay[h].base;
                const auto inside = (bx + static_cast<double>(o0) >= splat(0.0)) &
                                    (bx + static_cast<double>(o0 + n - 1) <= ov.lastCol) &
                                    (by + static_cast<double>(o0) >= splat(0.0)) &
                                    (by + static_cast<double>(o0 + n - 1) <= ov.lastRow);
                interior = lanes::bits4(reinterpret_cast<lanes::V4m>(inside));
            }
            bool done = false;
            if constexpr (sizeof(T) <= 2) {
                Windows<T, C, n> win;
                if (windowTaps<T, C, n, o0>(view, ov, ax[h].base, ay[h].base, active, win)) {
                    if (win.twoRows) {
                        const WindowTaps<T, C, n, true> taps{&win};
                        halfValues<C, n, kRunningSums>(taps, wx[h], wy[h], active, interior,
                                                       values);
                    } else {
                        const WindowTaps<T, C, n, false> taps{&win};
                        halfValues<C, n, kRunningSums>(taps, wx[h], wy[h], active, interior,
                                                       values);
                    }
                    done = true;
                }
            }
            if (!done) {
                TapIndices<n> at;
                tapIndices<n, o0>(ax[h].base, ay[h].base, ov.lastCol, ov.lastRow, ov.rowStride, at);
                // A gathered word of 8-bit or 16-bit texels reaches past its
                // texel: the largest index of the last plane must leave room.
                bool words = true;
                if constexpr (!std::is_same_v<T, double>) {
                    const auto last = static_cast<std::size_t>(static_cast<std::uint32_t>(
                        hmax(reinterpret_cast<__m128i>(at.rowOff[n - 1] + at.col[n - 1]))));
                    words =
                        (C - 1) * view.planeStride() + last + 4 / sizeof(T) <= view.texels.count;
                }
                if (words) {
                    const LaneTaps<T, n> taps{view.data<T>(), view.planeStride(), &at};
                    halfValues<C, n, kRunningSums>(taps, wx[h], wy[h], active, interior, values);
                } else {
                    memberHalf<T, C, F, M>(view, &x[4 * h], &y[4 * h], active, values);
                }
            }
        }
        const lanes::V4m on = laneMask64(active);
        for (int c = 0; c < C; ++c) texvec::store(&out[c][4 * h], on ? values[c] : splat(0.0));
    }
}

}  // namespace pexal::texdetail::octetfilter

#endif

namespace pexal {

namespace texdetail::octetfilter {

// One filter and weight mode for one octet.
template <class T, int C, TexSample F, TexSampleMode M>
void filteredOctetOf(const TextureView& view, const double (&x)[8], const double (&y)[8],
                     std::uint8_t mask, double (&out)[C][8]) noexcept {
#if defined(__AVX2__)
    filterOctet<T, C, F, M>(view, x, y, mask, out);
#else
    memberOctet<T, C, F, M>(view, x, y, mask, out);
#endif
}

template <class T, int C, TexSample F>
void filteredByMode(const TextureView& view, TexSampleMode mode, const double (&x)[8],
                    const double (&y)[8], std::uint8_t mask, double (&out)[C][8]) noexcept {
    switch (mode) {
        case TexSampleMode::Exact:
            filteredOctetOf<T, C, F, TexSampleMode::Exact>(view, x, y, mask, out);
            return;
        case TexSampleMode::TableNearest:
            filteredOctetOf<T, C, F, TexSampleMode::TableNearest>(view, x, y, mask, out);
            return;
        default:
            filteredOctetOf<T, C, F, TexSampleMode::TableLinear>(view, x, y, mask, out);
            return;
    }
}

}  // namespace texdetail::octetfilter

template <class T, int C>
void sampleFilteredOctet(const TextureView& view, TexSample filter, TexSampleMode mode,
                         const double (&x)[8], const double (&y)[8], std::uint8_t mask,
                         double (&out)[C][8]) noexcept {
    using texdetail::octetfilter::filteredByMode;
    mode = effectiveSampleMode(mode);
    switch (filter) {
        case TexSample::CatmullRom:
            return filteredByMode<T, C, TexSample::CatmullRom>(view, mode, x, y, mask, out);
        case TexSample::MitchellNetravali:
            return filteredByMode<T, C, TexSample::MitchellNetravali>(view, mode, x, y, mask, out);
        case TexSample::Lanczos3:
            return filteredByMode<T, C, TexSample::Lanczos3>(view, mode, x, y, mask, out);
        case TexSample::CubicBSpline:
            return filteredByMode<T, C, TexSample::CubicBSpline>(view, mode, x, y, mask, out);
        case TexSample::QuinticBSpline:
            return filteredByMode<T, C, TexSample::QuinticBSpline>(view, mode, x, y, mask, out);
        case TexSample::Lanczos2:
            return filteredByMode<T, C, TexSample::Lanczos2>(view, mode, x, y, mask, out);
        case TexSample::Bilinear:
            return filterBilinearOctet<T, C>(view, x, y, out);
        default:
            return filterNearestOctet<T, C>(view, x, y, out);
    }
}

// Declared here so that a file including this header for the member forms
// does not compile the vector forms again; one source file per texel type
// defines them.
#define PEXAL_TEX_FILTERED_OCTET_EXTERN(T, C)                                                    \
    extern template void sampleFilteredOctet<T, C>(const TextureView&, TexSample, TexSampleMode, \
                                                   const double(&)[8], const double(&)[8],       \
                                                   std::uint8_t, double(&)[C][8]) noexcept;
PEXAL_TEX_FILTERED_OCTET_EXTERN(std::uint8_t, 1)
PEXAL_TEX_FILTERED_OCTET_EXTERN(std::uint8_t, 3)
PEXAL_TEX_FILTERED_OCTET_EXTERN(std::uint16_t, 1)
PEXAL_TEX_FILTERED_OCTET_EXTERN(std::uint16_t, 3)
PEXAL_TEX_FILTERED_OCTET_EXTERN(double, 1)
PEXAL_TEX_FILTERED_OCTET_EXTERN(double, 3)
#undef PEXAL_TEX_FILTERED_OCTET_EXTERN

// The octet entry of texel type T, grey and RGB (one source file per type,
// so that the three compile side by side).
#define PEXAL_TEX_FILTERED_OCTET(T)                                                               \
    template void sampleFilteredOctet<T, 1>(const TextureView&, TexSample, TexSampleMode,         \
                                            const double(&)[8], const double(&)[8], std::uint8_t, \
                                            double(&)[1][8]) noexcept;                            \
    template void sampleFilteredOctet<T, 3>(const TextureView&, TexSample, TexSampleMode,         \
                                            const double(&)[8], const double(&)[8], std::uint8_t, \
                                            double(&)[3][8]) noexcept;

}  // namespace pexal

#pragma GCC diagnostic pop
