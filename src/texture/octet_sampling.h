// Sampling a texture at the eight texel-space positions of an octet, for any
// of the eight filters: nearest and bilinear inline (every lane, branch-free),
// the six higher-order filters through the samplers of samplers.h.
//
// Positions are texel coordinates x = u (W - 1), y = v (H - 1). They are
// clamped in double before any conversion (texel_coord.h), so NaN, infinite
// or huge coordinates of inactive lanes read edge texels and never form an
// index outside the texture.
//
// Texel indices are formed in double (whole numbers below 2^31, exact) and
// converted once: the view must satisfy checkTextureView.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "core/enums.h"
#include "texture/samplers.h"
#include "texture/texel_coord.h"
#include "texture/texture_view.h"

// Without AVX the compiler notes that 32-byte vectors passed by value have
// another calling convention; the vector helpers are all inline, so it is moot.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace pexal {

namespace texdetail {

// Loads the eight texels at idx[k], as one block when the indices form a run.
// Integer texels are collected first and converted four at a time (scalar
// conversions would each wait on the previous one's register).
template <class T>
inline void loadTexels8(const T* data, const std::int32_t (&idx)[8], bool run,
                        double (&t)[8]) noexcept {
    if constexpr (std::is_same_v<T, double>) {
        if (run) {
            const T* block = data + idx[0];
            for (int k = 0; k < 8; ++k) t[k] = block[k];
        } else {
            for (int k = 0; k < 8; ++k) t[k] = data[idx[k]];
        }
    } else {
        // Built in registers: storing the eight and reloading them as vectors
        // would stall on store forwarding.
        const T* b = run ? data + idx[0] : data;
        const std::int32_t o[8] = {run ? 0 : idx[0], run ? 1 : idx[1], run ? 2 : idx[2],
                                   run ? 3 : idx[3], run ? 4 : idx[4], run ? 5 : idx[5],
                                   run ? 6 : idx[6], run ? 7 : idx[7]};
        const texvec::V4i lo = {b[o[0]], b[o[1]], b[o[2]], b[o[3]]};
        const texvec::V4i hi = {b[o[4]], b[o[5]], b[o[6]], b[o[7]]};
        texvec::store(t, __builtin_convertvector(lo, texvec::V4d));
        texvec::store(t + 4, __builtin_convertvector(hi, texvec::V4d));
    }
}

inline bool isRun(const std::int32_t (&idx)[8]) noexcept {
    bool run = true;
    for (int k = 1; k < 8; ++k) run = run && (idx[k] - idx[0] == k);
    return run;
}

}  // namespace texdetail

// Nearest texel (TexSample 0): column round(x), row round(y), halves away
// from zero, clamped to the texture. Every lane is evaluated.
template <class T, int C>
inline void filterNearestOctet(const TextureView& view, const double (&x)[8], const double (&y)[8],
                               double (&out)[C][8]) noexcept {
    using namespace texvec;
    const double lastCol = static_cast<double>(view.width) - 1.0;
    const double lastRow = static_cast<double>(view.height) - 1.0;
    const V4d rowStride = splat(static_cast<double>(view.rowStride()));
    alignas(32) std::int32_t idx[8];
    for (int h = 0; h < 8; h += 4) {
        const V4d c = texvec::nearestIndex(load(&x[h]), lastCol);
        const V4d r = texvec::nearestIndex(load(&y[h]), lastRow);
        store(&idx[h], toIndex(r * rowStride + c));
    }
    const bool run = texdetail::isRun(idx);
    const T* data = view.data<T>();
    for (int c = 0; c < C; ++c) {
        const T* plane = data + static_cast<std::size_t>(c) * view.planeStride();
        texdetail::loadTexels8(plane, idx, run, out[c]);
    }
}

namespace texdetail {

// The numbers of a texture view the bilinear octet filter reads, taken once
// (per element in the rasteriser) so that they stay in registers.
template <class T>
struct TexelGrid {
    const T* data = nullptr;
    std::size_t count = 0;        // texel elements of the view
    std::size_t planeStride = 0;  // texels
    std::size_t rowStride = 0;    // texels
    texvec::V4d rowStrideF{};     // the same as a double, in every lane
    texvec::V4d lastCol{};        // W - 1, in every lane
    texvec::V4d lastRow{};        // H - 1, in every lane
#if defined(__AVX2__)
    // Or-ed into the window's shuffle controls: bytes 1 to 3 of every 32-bit
    // lane read as zero. Held here so that the octet loop reads it as an
    // operand rather than building it in registers at every half.
    __m128i byteClear = _mm_set1_epi32(static_cast<int>(sizeof(T) == 1 ? 0x80808000u : 0u));
    // The same for the window test's numbers: the window's last texel and
    // the anchor's slack below lane 0, in every 32-bit lane, and the
    // coordinate clamp's low end -1 in every lane.
    __m128i windowLast = _mm_set1_epi32(16 / static_cast<int>(sizeof(T)) - 1);
    __m128i minusSlack = _mm_set1_epi32(-4);
    texvec::V4d coordLow = texvec::splat(-1.0);
#endif

    TexelGrid() = default;
    explicit TexelGrid(const TextureView& view) noexcept
        : data(view.data<T>()),
          count(view.texels.count),
          planeStride(view.planeStride()),
          rowStride(view.rowStride()),
          rowStrideF(texvec::splat(static_cast<double>(view.rowStride()))),
          lastCol(texvec::splat(static_cast<double>(view.width) - 1.0)),
          lastRow(texvec::splat(static_cast<double>(view.height) - 1.0)) {}
};

}  // namespace texdetail

#if defined(__AVX2__)
namespace texdetail {

// Lane k of the 4-bit mask as an all-ones or all-zeros 32-bit lane.
[[gnu::always_inline]] inline __m128i laneMask32(unsigned mask) noexcept {
    const __m128i bit = _mm_setr_epi32(1, 2, 4, 8);
    return _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(static_cast<int>(mask)), bit), bit);
}

[[gnu::always_inline]] inline std::int32_t hmin(__m128i m) noexcept {
    m = _mm_min_epi32(m, _mm_shuffle_epi32(m, 0x4E));
    m = _mm_min_epi32(m, _mm_shuffle_epi32(m, 0xB1));
    return _mm_cvtsi128_si32(m);
}

[[gnu::always_inline]] inline std::int32_t hmax(__m128i m) noexcept {
    m = _mm_max_epi32(m, _mm_shuffle_epi32(m, 0x4E));
    m = _mm_max_epi32(m, _mm_shuffle_epi32(m, 0xB1));
    return _mm_cvtsi128_si32(m);
}

// The bilinear blend of four lanes from their four taps (32-bit integers):
// along x in both rows, then along y, lane by lane as the portable form does.
[[gnu::always_inline]] inline texvec::V4d blendTaps(__m128i a0, __m128i b0, __m128i a1, __m128i b1,
                                                    texvec::V4d fx, texvec::V4d fy) noexcept {
    const __m256d t00 = _mm256_cvtepi32_pd(a0);
    const __m256d t01 = _mm256_cvtepi32_pd(b0);
    const __m256d t10 = _mm256_cvtepi32_pd(a1);
    const __m256d t11 = _mm256_cvtepi32_pd(b1);
    const auto fxv = reinterpret_cast<__m256d>(fx);
    const auto fyv = reinterpret_cast<__m256d>(fy);
    const __m256d top = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(t01, t00), fxv), t00);
    const __m256d bottom = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(t11, t10), fxv), t10);
    return reinterpret_cast<texvec::V4d>(
        _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(bottom, top), fyv), top));
}

// The taps of four lanes for C channels as bilinearHalfTaps reads them
// (32-bit integers: left and right tap of the top row, a0 and b0, and of
// the bottom row, a1 and b1) and the lanes' fractions: blendTaps turns them
// into the filtered values. Apart so that a caller can have the reads of
// the next lanes under way before it blends these.
template <int C>
struct HalfTaps {
    __m128i a0[C], b0[C], a1[C], b1[C];
    texvec::V4d fx, fy;
};

// Channel c of the taps, blended.
template <int C>
[[gnu::always_inline]] inline texvec::V4d blendTaps(const HalfTaps<C>& t, int c) noexcept {
    return blendTaps(t.a0[c], t.b0[c], t.a1[c], t.b1[c], t.fx, t.fy);
}

// The window read of bilinearHalfTaps: every lane's left tap at rel (0 ..
// kWindow - 1 texels from base0 in its top row, the same from base1 in its
// bottom row), its right tap d (0 or 1) further.
template <class T, int C>
[[gnu::always_inline]] inline void bilinearWindowTaps(const TexelGrid<T>& view, std::size_t base0,
                                                      std::size_t base1, __m128i rel, __m128i d,
                                                      texvec::V4d fx, texvec::V4d fy,
                                                      HalfTaps<C>& out) noexcept {
    // Per lane, the byte offsets of the left and right taps in the window;
    // the other bytes of each 32-bit lane are cleared.
    __m128i ctrlL;
    __m128i ctrlR;
    if constexpr (sizeof(T) == 1) {
        const __m128i clear = view.byteClear;
        ctrlL = _mm_or_si128(rel, clear);
        ctrlR = _mm_or_si128(_mm_add_epi32(rel, d), clear);
    } else {
        // Texel t is bytes 2t and 2t + 1: control 2t | (2t + 1) << 8.
        const __m128i pair = _mm_set1_epi32(static_cast<int>(0x80800100u));
        const __m128i twice = _mm_add_epi32(rel, rel);
        const __m128i twiceR = _mm_add_epi32(twice, _mm_add_epi32(d, d));
        ctrlL = _mm_add_epi32(_mm_mullo_epi32(twice, _mm_set1_epi32(0x101)), pair);
        ctrlR = _mm_add_epi32(_mm_mullo_epi32(twiceR, _mm_set1_epi32(0x101)), pair);
    }
    for (int c = 0; c < C; ++c) {
        const T* plane = view.data + static_cast<std::size_t>(c) * view.planeStride;
        const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + base0));
        const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + base1));
        out.a0[c] = _mm_shuffle_epi8(w0, ctrlL);
        out.b0[c] = _mm_shuffle_epi8(w0, ctrlR);
        out.a1[c] = _mm_shuffle_epi8(w1, ctrlL);
        out.b1[c] = _mm_shuffle_epi8(w1, ctrlR);
    }
    out.fx = fx;
    out.fy = fy;
}

// Bilinear for 8-bit and 16-bit texels with AVX2 on four lanes (half an
// octet) at texel coordinates x, y. Only the lanes of `active` (bits 0..3)
// need correct values: the others may come out as anything (never read from
// outside the texel array).
//
// Two ways to read the taps:
// - a window: when the active lanes' left and right taps lie within 16 bytes
//   of texels and all of them take the same second row (one row further, or
//   the same row at the last row), two 16-byte loads hold every tap of every
//   active lane, picked per lane with byte shuffles. This is the usual case
//   of a surface seen at about a texel per sample or finer.
// - gathers: the four lanes' taps of one row come from one 32-bit gather
//   (the word at the left tap holds the right tap too, right = left + d
//   with d = 0 or 1).
// Returns false, having written nothing, when a read could reach past the
// texel array; the caller then takes the portable path. The taps; the
// values are blendTaps of them (bilinearHalfAvx2).
template <class T, int C>
[[gnu::always_inline]] inline bool bilinearHalfTaps(const TexelGrid<T>& view, texvec::V4d x,
                                                    texvec::V4d y, unsigned active,
                                                    HalfTaps<C>& out) noexcept {
    using namespace texvec;
    static_assert(sizeof(T) <= 2);
    constexpr int kBits = 8 * static_cast<int>(sizeof(T));
    constexpr std::int32_t kWindow = 16 / static_cast<std::int32_t>(sizeof(T));  // texels
    const V4d rowStride = view.rowStrideF;
    const texvec::BilinearAxis ax = texvec::bilinearAxis(x, view.coordLow, view.lastCol);
    const texvec::RowAxis ay = texvec::bilinearRowAxis(y, view.coordLow, view.lastRow);
    const V4d r0 = ay.first * rowStride;  // top row offsets
    const V4d left = r0 + ax.first;       // top row, left taps
    const auto i0 = reinterpret_cast<__m128i>(toIndex(left));
    const auto d = reinterpret_cast<__m128i>(toIndex(ax.step));  // right tap - left tap (0 or 1)
    const std::size_t planeStride = view.planeStride;
    const std::size_t count = view.count;
    const T* data = view.data;
    const unsigned downAll =
        static_cast<unsigned>(_mm256_movemask_pd(reinterpret_cast<__m256d>(ay.next)));

    // The window taken at lane 0's left tap less 4 texels (lane 0 lies
    // inside the element's box, near the active lanes, whether active or
    // not): the loads then wait on one lane's index only, not on a reduction
    // over the lanes. Taken when every active lane's taps lie in it and all
    // of them take the same second row; otherwise the forms below.
    {
        // max(i0[0] - 4, 0) in every lane: lane 0's index is a whole
        // number in [0, 2^31), so the integer form is exact.
        const __m128i anchor = _mm_max_epi32(
            _mm_add_epi32(_mm_shuffle_epi32(i0, 0), view.minusSlack), _mm_setzero_si128());
        const auto base0 =
            static_cast<std::size_t>(static_cast<std::uint32_t>(_mm_cvtsi128_si32(anchor)));
        const __m128i rel = _mm_sub_epi32(i0, anchor);
        // Unsigned: a tap left of the window is a huge offset.
        const __m128i far = _mm_max_epu32(rel, _mm_add_epi32(rel, d));
        const __m128i last = view.windowLast;
        const auto inside = static_cast<unsigned>(
            _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_min_epu32(far, last), far))));
        const unsigned down = downAll & active;
        const std::size_t base1 = base0 + (down != 0 ? view.rowStride : 0u);
        if ((inside & active) == active && (down == 0 || down == active) &&
            (C - 1) * planeStride + base1 + kWindow <= count) {
            bilinearWindowTaps<T, C>(view, base0, base1, rel, d, ax.frac, ay.frac, out);
            return true;
        }
    }

    // The window form: first on all four lanes (the usual case: inactive
    // lanes are near neighbours of the active ones), then on the active ones.
    unsigned down = downAll;
    std::int32_t lo = 0;
    std::int32_t hi = INT32_MAX;
    if (downAll == 0 || downAll == 15u) {
        lo = hmin(i0);
        hi = hmax(_mm_add_epi32(i0, d));
    }
    if (std::int64_t{hi} - lo >= kWindow && active != 15u) {
        down = downAll & active;
        if (down == 0 || down == active) {
            const __m128i on = laneMask32(active);
            lo = hmin(_mm_blendv_epi8(_mm_set1_epi32(INT32_MAX), i0, on));
            hi = hmax(_mm_blendv_epi8(_mm_set1_epi32(INT32_MIN), _mm_add_epi32(i0, d), on));
        }
    }
    {
        const std::size_t base0 = static_cast<std::size_t>(lo);
        const std::size_t base1 = base0 + (down != 0 ? view.rowStride : 0u);
        if (std::int64_t{hi} - lo < kWindow && (C - 1) * planeStride + base1 + kWindow <= count) {
            bilinearWindowTaps<T, C>(view, base0, base1, _mm_sub_epi32(i0, _mm_set1_epi32(lo)), d,
                                     ax.frac, ay.frac, out);
            return true;
        }
    }

    // The gather form.
    const V4d stepY = reinterpret_cast<V4d>(ay.next & reinterpret_cast<texvec::V4l>(splat(1.0)));
    const V4d r1 = r0 + stepY * rowStride;
    const auto i1 = reinterpret_cast<__m128i>(toIndex(r1 + ax.first));  // bottom row, left taps
    const __m128i shift = _mm_slli_epi32(d, sizeof(T) == 1 ? 3 : 4);
    // The bottom row's left taps are the largest indices a word starts at.
    const auto maxTap = static_cast<std::size_t>(hmax(i1));
    const std::size_t wordEnd = maxTap + 4 / sizeof(T);  // one past the last texel read
    if ((C - 1) * planeStride + wordEnd > count) return false;

    const __m128i off0 = sizeof(T) == 1 ? i0 : _mm_slli_epi32(i0, 1);
    const __m128i off1 = sizeof(T) == 1 ? i1 : _mm_slli_epi32(i1, 1);
    const __m128i mask = _mm_set1_epi32((1 << kBits) - 1);
    for (int c = 0; c < C; ++c) {
        const auto* plane =
            reinterpret_cast<const int*>(data + static_cast<std::size_t>(c) * planeStride);
        const __m128i w0 = _mm_i32gather_epi32(plane, off0, 1);
        const __m128i w1 = _mm_i32gather_epi32(plane, off1, 1);
        out.a0[c] = _mm_and_si128(w0, mask);
        out.b0[c] = _mm_and_si128(_mm_srlv_epi32(w0, shift), mask);
        out.a1[c] = _mm_and_si128(w1, mask);
        out.b1[c] = _mm_and_si128(_mm_srlv_epi32(w1, shift), mask);
    }
    out.fx = ax.frac;
    out.fy = ay.frac;
    return true;
}

// Bilinear for 8-bit and 16-bit texels with AVX2 on four lanes: the taps of
// bilinearHalfTaps, blended. False, having written nothing, where that is.
template <class T, int C>
[[gnu::always_inline]] inline bool bilinearHalfAvx2(const TexelGrid<T>& view, texvec::V4d x,
                                                    texvec::V4d y, unsigned active,
                                                    texvec::V4d (&out)[C]) noexcept {
    HalfTaps<C> taps;
    if (!bilinearHalfTaps<T, C>(view, x, y, active, taps)) return false;
    for (int c = 0; c < C; ++c) out[c] = blendTaps(taps, c);
    return true;
}

}  // namespace texdetail
#endif

// Bilinear (TexSample 1): base floor(x), fraction x - base; the two columns
// base and base + 1 (and rows likewise) clamped to the texture; first along x
// in both rows, then along y. Every lane is evaluated. The portable form.
template <class T, int C>
inline void filterBilinearOctetPortable(const TextureView& view, const double (&x)[8],
                                        const double (&y)[8], double (&out)[C][8]) noexcept {
    using namespace texvec;
    const double lastCol = static_cast<double>(view.width) - 1.0;
    const double lastRow = static_cast<double>(view.height) - 1.0;
    const V4d rowStride = splat(static_cast<double>(view.rowStride()));
    alignas(32) double fx[8];
    alignas(32) double fy[8];
    alignas(32) std::int32_t i00[8];
    alignas(32) std::int32_t i01[8];
    alignas(32) std::int32_t i10[8];
    alignas(32) std::int32_t i11[8];
    for (int h = 0; h < 8; h += 4) {
        const texvec::BilinearAxis ax = texvec::bilinearAxis(load(&x[h]), lastCol);
        const texvec::BilinearAxis ay = texvec::bilinearAxis(load(&y[h]), lastRow);
        store(&fx[h], ax.frac);
        store(&fy[h], ay.frac);
        const V4d c0 = ax.first;
        const V4d c1 = ax.first + ax.step;
        const V4d r0 = ay.first * rowStride;
        const V4d r1 = (ay.first + ay.step) * rowStride;
        store(&i00[h], toIndex(r0 + c0));
        store(&i01[h], toIndex(r0 + c1));
        store(&i10[h], toIndex(r1 + c0));
        store(&i11[h], toIndex(r1 + c1));
    }
    const bool run00 = texdetail::isRun(i00);
    const bool run01 = texdetail::isRun(i01);
    const bool run10 = texdetail::isRun(i10);
    const bool run11 = texdetail::isRun(i11);
    const T* data = view.data<T>();
    for (int c = 0; c < C; ++c) {
        const T* plane = data + static_cast<std::size_t>(c) * view.planeStride();
        alignas(32) double t00[8];
        alignas(32) double t01[8];
        alignas(32) double t10[8];
        alignas(32) double t11[8];
        texdetail::loadTexels8(plane, i00, run00, t00);
        texdetail::loadTexels8(plane, i01, run01, t01);
        texdetail::loadTexels8(plane, i10, run10, t10);
        texdetail::loadTexels8(plane, i11, run11, t11);
        for (int k = 0; k < 8; ++k) {
            const double top = (t01[k] - t00[k]) * fx[k] + t00[k];
            const double bottom = (t11[k] - t10[k]) * fx[k] + t10[k];
            out[c][k] = (bottom - top) * fy[k] + top;
        }
    }
}

// The same, with the 8-bit and 16-bit reads of the AVX2 form where built.
template <class T, int C>
inline void filterBilinearOctet(const TextureView& view, const double (&x)[8], const double (&y)[8],
                                double (&out)[C][8]) noexcept {
#if defined(__AVX2__)
    if constexpr (sizeof(T) <= 2) {
        const texdetail::TexelGrid<T> grid(view);
        texvec::V4d v[2][C];
        if (texdetail::bilinearHalfAvx2<T, C>(grid, texvec::load(&x[0]), texvec::load(&y[0]), 15u,
                                              v[0]) &&
            texdetail::bilinearHalfAvx2<T, C>(grid, texvec::load(&x[4]), texvec::load(&y[4]), 15u,
                                              v[1])) {
            for (int c = 0; c < C; ++c) {
                texvec::store(&out[c][0], v[0][c]);
                texvec::store(&out[c][4], v[1][c]);
            }
            return;
        }
    }
#endif
    filterBilinearOctetPortable<T, C>(view, x, y, out);
}

// The higher-order filters for one octet: grey with exact weights samples all
// eight lanes in one octet call; every other combination samples each active
// lane (bit k of mask) on its own and leaves 0 in inactive lanes.
template <class T, int C, TexSample F, TexSampleMode M>
void sampleFilteredOctet(const TextureView& view, const double (&x)[8], const double (&y)[8],
                         std::uint8_t mask, double (&out)[C][8]) noexcept;

// The same with the filter (2..7) and mode chosen at run time.
template <class T, int C>
void sampleFilteredOctet(const TextureView& view, TexSample filter, TexSampleMode mode,
                         const double (&x)[8], const double (&y)[8], std::uint8_t mask,
                         double (&out)[C][8]) noexcept;

// Any filter, with the shader's TexSampleMode. Nearest and bilinear ignore
// the mask and the mode.
template <class T, int C>
inline void sampleTextureOctet(const TextureView& view, TexSample filter,
                               TexSampleMode texSampleMode, const double (&x)[8],
                               const double (&y)[8], std::uint8_t mask,
                               double (&out)[C][8]) noexcept {
    if (filter == TexSample::Bilinear) {
        filterBilinearOctet<T, C>(view, x, y, out);
    } else if (filter == TexSample::Nearest) {
        filterNearestOctet<T, C>(view, x, y, out);
    } else {
        sampleFilteredOctet<T, C>(view, filter, effectiveSampleMode(texSampleMode), x, y, mask,
                                  out);
    }
}

}  // namespace pexal

#pragma GCC diagnostic pop
