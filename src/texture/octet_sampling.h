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
    double lastCol = 0;           // W - 1
    double lastRow = 0;           // H - 1

    TexelGrid() = default;
    explicit TexelGrid(const TextureView& view) noexcept
        : data(view.data<T>()),
          count(view.texels.count),
          planeStride(view.planeStride()),
          rowStride(view.rowStride()),
          lastCol(static_cast<double>(view.width) - 1.0),
          lastRow(static_cast<double>(view.height) - 1.0) {}
};

}  // namespace texdetail

#if defined(__AVX2__)
namespace texdetail {

// Lane k of the 8-bit mask as an all-ones or all-zeros 32-bit lane.
inline __m256i laneMask32(std::uint8_t mask) noexcept {
    const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(mask), bit), bit);
}

inline std::int32_t hmin(__m256i v) noexcept {
    __m128i m = _mm_min_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    m = _mm_min_epi32(m, _mm_shuffle_epi32(m, 0x4E));
    m = _mm_min_epi32(m, _mm_shuffle_epi32(m, 0xB1));
    return _mm_cvtsi128_si32(m);
}

inline std::int32_t hmax(__m256i v) noexcept {
    __m128i m = _mm_max_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    m = _mm_max_epi32(m, _mm_shuffle_epi32(m, 0x4E));
    m = _mm_max_epi32(m, _mm_shuffle_epi32(m, 0xB1));
    return _mm_cvtsi128_si32(m);
}

// The two bilinear blends of one channel from its four taps (32-bit integer
// lanes): along x in both rows, then along y, lane by lane as the portable
// form does.
template <int C>
[[gnu::always_inline]] inline void blendTaps(__m256i a0, __m256i b0, __m256i a1, __m256i b1,
                                             const texvec::V4d (&fx)[2], const texvec::V4d (&fy)[2],
                                             texvec::V4d (&out)[2]) noexcept {
    for (int h = 0; h < 2; ++h) {
        const __m256d t00 =
            _mm256_cvtepi32_pd(h ? _mm256_extracti128_si256(a0, 1) : _mm256_castsi256_si128(a0));
        const __m256d t01 =
            _mm256_cvtepi32_pd(h ? _mm256_extracti128_si256(b0, 1) : _mm256_castsi256_si128(b0));
        const __m256d t10 =
            _mm256_cvtepi32_pd(h ? _mm256_extracti128_si256(a1, 1) : _mm256_castsi256_si128(a1));
        const __m256d t11 =
            _mm256_cvtepi32_pd(h ? _mm256_extracti128_si256(b1, 1) : _mm256_castsi256_si128(b1));
        const auto fxh = reinterpret_cast<__m256d>(fx[h]);
        const auto fyh = reinterpret_cast<__m256d>(fy[h]);
        const __m256d top = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(t01, t00), fxh), t00);
        const __m256d bottom = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(t11, t10), fxh), t10);
        out[h] = reinterpret_cast<texvec::V4d>(
            _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(bottom, top), fyh), top));
    }
}

// Bilinear for 8-bit and 16-bit texels with AVX2, on texel coordinates held
// as two four-lane halves. Only the lanes of `active` need correct values:
// the others may come out as anything (never from outside the texel array).
//
// Two ways to read the taps:
// - a window: when the active lanes' top-left taps and right taps lie within
//   16 bytes of texels and all of them take the same second row (one row
//   further, or the same row at the last row), two 16-byte loads hold every
//   tap of every active lane, picked per lane with byte shuffles. This is
//   the usual case of a surface seen at about a texel per sample or finer.
// - gathers: the eight lanes' taps of one row come from one 32-bit gather
//   (the word at the left tap holds the right tap too, right = left + d
//   with d = 0 or 1).
// Returns false, having written nothing, when a read could reach past the
// texel array; the caller then takes the portable path.
template <class T, int C>
[[gnu::always_inline]] inline bool bilinearOctetAvx2(const TexelGrid<T>& view,
                                                     const texvec::V4d (&x)[2],
                                                     const texvec::V4d (&y)[2], std::uint8_t active,
                                                     texvec::V4d (&out)[C][2]) noexcept {
    using namespace texvec;
    static_assert(sizeof(T) <= 2);
    constexpr int kBits = 8 * static_cast<int>(sizeof(T));
    constexpr std::int32_t kWindow = 16 / static_cast<std::int32_t>(sizeof(T));  // texels
    const double lastCol = view.lastCol;
    const double lastRow = view.lastRow;
    const V4d rowStride = splat(static_cast<double>(view.rowStride));
    V4d fx[2];
    V4d fy[2];
    V4d r0[2];         // top row offsets
    V4d first[2];      // left tap columns
    V4d down[2];       // second row - first row (0 or 1)
    __m128i left0[2];  // top row, left taps
    __m128i step[2];   // right tap - left tap (0 or 1)
    for (int h = 0; h < 2; ++h) {
        const texvec::BilinearAxis ax = texvec::bilinearAxis(x[h], lastCol);
        const texvec::BilinearAxis ay = texvec::bilinearAxis(y[h], lastRow);
        fx[h] = ax.frac;
        fy[h] = ay.frac;
        r0[h] = ay.first * rowStride;
        first[h] = ax.first;
        down[h] = ay.step;
        left0[h] = reinterpret_cast<__m128i>(toIndex(r0[h] + ax.first));
        step[h] = reinterpret_cast<__m128i>(toIndex(ax.step));
    }
    const __m256i i0 = _mm256_set_m128i(left0[1], left0[0]);
    const __m256i d = _mm256_set_m128i(step[1], step[0]);
    const std::size_t planeStride = view.planeStride;
    const std::size_t count = view.count;
    const T* data = view.data;

    // The window form.
    const unsigned downBits =
        static_cast<unsigned>(_mm256_movemask_pd(reinterpret_cast<__m256d>(down[0] > 0.0))) |
        static_cast<unsigned>(_mm256_movemask_pd(reinterpret_cast<__m256d>(down[1] > 0.0))) << 4;
    const unsigned downActive = downBits & active;
    if (downActive == 0 || downActive == active) {
        const __m256i on = laneMask32(active);
        const std::int32_t lo = hmin(_mm256_blendv_epi8(_mm256_set1_epi32(INT32_MAX), i0, on));
        const std::int32_t hi =
            hmax(_mm256_blendv_epi8(_mm256_set1_epi32(INT32_MIN), _mm256_add_epi32(i0, d), on));
        const std::size_t base0 = static_cast<std::size_t>(lo);
        const std::size_t base1 = base0 + (downActive != 0 ? view.rowStride : 0u);
        if (std::int64_t{hi} - lo < kWindow && (C - 1) * planeStride + base1 + kWindow <= count) {
            // Per lane, the byte offsets of the left and right taps in the
            // window; the other bytes of each 32-bit lane are cleared.
            const __m256i rel = _mm256_sub_epi32(i0, _mm256_set1_epi32(lo));
            __m256i ctrlL;
            __m256i ctrlR;
            if constexpr (sizeof(T) == 1) {
                ctrlL = _mm256_or_si256(rel, _mm256_set1_epi32(static_cast<int>(0x80808000u)));
                ctrlR = _mm256_or_si256(_mm256_add_epi32(rel, d),
                                        _mm256_set1_epi32(static_cast<int>(0x80808000u)));
            } else {
                // Texel t is bytes 2t and 2t + 1: control 2t | (2t + 1) << 8.
                const __m256i pair = _mm256_set1_epi32(static_cast<int>(0x80800100u));
                const __m256i twice = _mm256_add_epi32(rel, rel);
                ctrlL = _mm256_add_epi32(_mm256_mullo_epi32(twice, _mm256_set1_epi32(0x101)), pair);
                const __m256i twiceR = _mm256_add_epi32(twice, _mm256_add_epi32(d, d));
                ctrlR =
                    _mm256_add_epi32(_mm256_mullo_epi32(twiceR, _mm256_set1_epi32(0x101)), pair);
            }
            for (int c = 0; c < C; ++c) {
                const T* plane = data + static_cast<std::size_t>(c) * planeStride;
                const __m256i w0 = _mm256_broadcastsi128_si256(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + base0)));
                const __m256i w1 = _mm256_broadcastsi128_si256(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + base1)));
                blendTaps<C>(_mm256_shuffle_epi8(w0, ctrlL), _mm256_shuffle_epi8(w0, ctrlR),
                             _mm256_shuffle_epi8(w1, ctrlL), _mm256_shuffle_epi8(w1, ctrlR), fx, fy,
                             out[c]);
            }
            return true;
        }
    }

    // The gather form.
    __m128i left1[2];  // bottom row, left taps
    for (int h = 0; h < 2; ++h) {
        const V4d r1 = r0[h] + down[h] * rowStride;
        left1[h] = reinterpret_cast<__m128i>(toIndex(r1 + first[h]));
    }
    const __m256i i1 = _mm256_set_m128i(left1[1], left1[0]);
    const __m256i shift = _mm256_slli_epi32(d, sizeof(T) == 1 ? 3 : 4);
    // The bottom row's left taps are the largest indices a word starts at.
    const auto maxTap = static_cast<std::size_t>(hmax(i1));
    const std::size_t wordEnd = maxTap + 4 / sizeof(T);  // one past the last texel read
    if ((C - 1) * planeStride + wordEnd > count) return false;

    const __m256i off0 = sizeof(T) == 1 ? i0 : _mm256_slli_epi32(i0, 1);
    const __m256i off1 = sizeof(T) == 1 ? i1 : _mm256_slli_epi32(i1, 1);
    const __m256i mask = _mm256_set1_epi32((1 << kBits) - 1);
    for (int c = 0; c < C; ++c) {
        const auto* plane =
            reinterpret_cast<const int*>(data + static_cast<std::size_t>(c) * planeStride);
        const __m256i w0 = _mm256_i32gather_epi32(plane, off0, 1);
        const __m256i w1 = _mm256_i32gather_epi32(plane, off1, 1);
        blendTaps<C>(_mm256_and_si256(w0, mask),
                     _mm256_and_si256(_mm256_srlv_epi32(w0, shift), mask),
                     _mm256_and_si256(w1, mask),
                     _mm256_and_si256(_mm256_srlv_epi32(w1, shift), mask), fx, fy, out[c]);
    }
    return true;
}

}  // namespace texdetail
#endif

// Bilinear (TexSample 1): base floor(x), fraction x - base; the two columns
// base and base + 1 (and rows likewise) clamped to the texture; first along x
// in both rows, then along y. Every lane is evaluated.
template <class T, int C>
inline void filterBilinearOctet(const TextureView& view, const double (&x)[8], const double (&y)[8],
                                double (&out)[C][8]) noexcept {
#if defined(__AVX2__)
    if constexpr (sizeof(T) <= 2) {
        const texvec::V4d xv[2] = {texvec::load(&x[0]), texvec::load(&x[4])};
        const texvec::V4d yv[2] = {texvec::load(&y[0]), texvec::load(&y[4])};
        texvec::V4d v[C][2];
        if (texdetail::bilinearOctetAvx2<T, C>(texdetail::TexelGrid<T>(view), xv, yv, 0xFF, v)) {
            for (int c = 0; c < C; ++c) {
                texvec::store(&out[c][0], v[c][0]);
                texvec::store(&out[c][4], v[c][1]);
            }
            return;
        }
    }
#endif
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

// Any filter: TexSample (low three bits) and TexSampleMode (low two bits) as
// the shader stores them. Nearest and bilinear ignore the mask and the mode.
template <class T, int C>
inline void sampleTextureOctet(const TextureView& view, std::uint8_t texSample,
                               std::uint8_t texSampleMode, const double (&x)[8],
                               const double (&y)[8], std::uint8_t mask,
                               double (&out)[C][8]) noexcept {
    const auto filter = static_cast<TexSample>(texSample & 7u);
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
