// Row kernels shared by the tile resolve and the global resolve: box sums of
// S x S sample blocks and weighted tap accumulation with a background value
// for samples outside a row. Every output column accumulates its terms in the
// order the callers give (one rounded addition per term, nothing fused), and
// the loops run over contiguous columns so the compiler vectorises them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/lanes.h"

namespace pexal::resolve {

using lanes::Oct8;

// Output columns processed together in a local accumulator.
inline constexpr std::int64_t kChunk = 64;

// Eight values p[0], p[s], ..., p[7 s]; STEP 0 takes the runtime step s.
template <int STEP>
inline Oct8 loadLanes(const double* p, std::int64_t s) noexcept {
    if constexpr (STEP == 1) return Oct8::load(p);
    if constexpr (STEP == 2) {
        // p[0], p[2], ..., p[14] from four loads that stay within p[0..14].
        using lanes::V4d;
        V4d a, b, c, d;
        std::memcpy(&a, p, sizeof(V4d));
        std::memcpy(&b, p + 4, sizeof(V4d));
        std::memcpy(&c, p + 8, sizeof(V4d));
        std::memcpy(&d, p + 11, sizeof(V4d));
        return Oct8(__builtin_shufflevector(a, b, 0, 2, 4, 6),
                    __builtin_shufflevector(c, d, 0, 2, 5, 7));
    }
    const std::int64_t st = STEP ? STEP : s;
    Oct8 r;
    for (int q = 0; q < 4; ++q) {
        r.lo[q] = p[q * st];
        r.hi[q] = p[(q + 4) * st];
    }
    return r;
}

// acc[b] lane q (column j = 8 b + q) += v_t(j) * w[t] for taps t = 0 .. T-1 in
// order, where v_t(j) = plane[start + t * tapStride + j * STEP] for taps in
// [t0, t1) and the background value for the others. Addresses are formed only
// for taps in [t0, t1). The sums stay in registers across the taps.
template <int STEP, int B>
inline void addTapBlock(Oct8 (&acc)[B], const double* plane, std::int64_t start,
                        std::int64_t tapStride, std::int64_t step, const double* w, std::int64_t T,
                        std::int64_t t0, std::int64_t t1, double background) noexcept {
    const std::int64_t s = STEP ? STEP : step;
    t0 = std::clamp<std::int64_t>(t0, 0, T);
    t1 = std::clamp<std::int64_t>(t1, t0, T);
    const Oct8 bg(background);
    for (std::int64_t t = 0; t < t0; ++t) {
        const Oct8 wt(w[t]);
        for (int b = 0; b < B; ++b) acc[b] = acc[b] + bg * wt;
    }
    for (std::int64_t t = t0; t < t1; ++t) {
        const Oct8 wt(w[t]);
        const double* p = plane + (start + t * tapStride);
        for (int b = 0; b < B; ++b) acc[b] = acc[b] + loadLanes<STEP>(p + 8 * b * s, s) * wt;
    }
    for (std::int64_t t = t1; t < T; ++t) {
        const Oct8 wt(w[t]);
        for (int b = 0; b < B; ++b) acc[b] = acc[b] + bg * wt;
    }
}

// Columns j of [0, n) whose source index j * step + offset lies in [0, limit):
// the range [lo, hi) (empty when lo >= hi). step >= 1.
inline void validColumns(std::int64_t n, std::int64_t step, std::int64_t offset, std::int64_t limit,
                         std::int64_t& lo, std::int64_t& hi) noexcept {
    // j >= ceil(-offset / step) and j < ceil((limit - offset) / step).
    auto ceilDiv = [](std::int64_t a, std::int64_t b) {
        return a >= 0 ? (a + b - 1) / b : -((-a) / b);
    };
    lo = std::clamp<std::int64_t>(ceilDiv(-offset, step), 0, n);
    hi = std::clamp<std::int64_t>(ceilDiv(limit - offset, step), 0, n);
    if (hi < lo) hi = lo;
}

// acc[j] += v(j) * w for j in [0, n), where v(j) = row[j * STEP + offset] when
// that index lies in [0, limit) and the background value otherwise (also
// every j when row is null). STEP 0 takes the runtime step.
template <int STEP>
inline void addWeightedTap(double* __restrict acc, std::int64_t n, const double* __restrict row,
                           std::int64_t offset, std::int64_t step, std::int64_t limit,
                           double background, double w) noexcept {
    const std::int64_t s = STEP ? STEP : step;
    std::int64_t lo = n, hi = n;
    if (row) validColumns(n, s, offset, limit, lo, hi);
    const double bw = background * w;
    for (std::int64_t j = 0; j < lo; ++j) acc[j] += bw;
    for (std::int64_t j = lo; j < hi; ++j) acc[j] += row[j * s + offset] * w;
    for (std::int64_t j = hi; j < n; ++j) acc[j] += bw;
}

// acc[j] += row[j * STEP + offset] for j in [0, n); every index is valid.
template <int STEP>
inline void addSamples(double* __restrict acc, std::int64_t n, const double* __restrict row,
                       std::int64_t offset, std::int64_t step) noexcept {
    const std::int64_t s = STEP ? STEP : step;
    for (std::int64_t j = 0; j < n; ++j) acc[j] += row[j * s + offset];
}

// acc[j] += v(j) as addWeightedTap without a weight: samples outside the row
// (or every sample when row is null) add the background value.
template <int STEP>
inline void addSamplesOrBackground(double* __restrict acc, std::int64_t n,
                                   const double* __restrict row, std::int64_t offset,
                                   std::int64_t step, std::int64_t limit,
                                   double background) noexcept {
    const std::int64_t s = STEP ? STEP : step;
    std::int64_t lo = n, hi = n;
    if (row) validColumns(n, s, offset, limit, lo, hi);
    for (std::int64_t j = 0; j < lo; ++j) acc[j] += background;
    for (std::int64_t j = lo; j < hi; ++j) acc[j] += row[j * s + offset];
    for (std::int64_t j = hi; j < n; ++j) acc[j] += background;
}

// Walks columns [lo, hi]: blocks of 16 and then 8 columns go to
// fast(std::integral_constant<int, blocks>, col) while interior(col, width)
// says every sample they read is inside; the rest goes to slow(col, n), at
// most 8 columns at a time.
template <class Interior, class Fast, class Slow>
inline void forColumnBlocks(std::int64_t lo, std::int64_t hi, Interior&& interior, Fast&& fast,
                            Slow&& slow) {
    std::int64_t col = lo;
    while (col <= hi) {
        const std::int64_t left = hi + 1 - col;
        if (left >= 16 && interior(col, std::int64_t{16})) {
            fast(std::integral_constant<int, 2>{}, col);
            col += 16;
        } else if (left >= 8 && interior(col, std::int64_t{8})) {
            fast(std::integral_constant<int, 1>{}, col);
            col += 8;
        } else {
            const std::int64_t n = std::min<std::int64_t>(8, left);
            slow(col, n);
            col += n;
        }
    }
}

// Calls f(std::integral_constant<int, S>) for the unrolled sub-sample factors
// 2, 4 and 8 (1 too) and f(std::integral_constant<int, 0>) for any other.
template <class F>
inline void withStep(std::uint32_t S, F&& f) {
    switch (S) {
        case 1:
            f(std::integral_constant<int, 1>{});
            break;
        case 2:
            f(std::integral_constant<int, 2>{});
            break;
        case 4:
            f(std::integral_constant<int, 4>{});
            break;
        case 8:
            f(std::integral_constant<int, 8>{});
            break;
        default:
            f(std::integral_constant<int, 0>{});
            break;
    }
}

}  // namespace pexal::resolve
