/*
 * Turns a tile's rendered samples into the output pixels of its core, by plain copy, by the mean
 * of S x S blocks, or by a point-spread filter followed by one of these two. Per-row bounds of the
 * touched columns steer the work: each step widens them by the reach of the filter, cuts them to
 * the core and skips rows where nothing is left. Output pixels outside the resulting spans are not
 * written, so the output must hold its background beforehand. The filter passes swap data between
 * the sample values and a scratch block of the same layout, and the reduction then reads whichever
 * block holds the filtered samples.
 */
#include "raster/tile_resolve.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "raster/tile_resolve_kernels.h"

namespace pexal {
namespace {

using resolve::Oct8;
using std::int64_t;

// Span arithmetic is signed 64-bit throughout: row and column bounds minus a
// halo or widening may go below zero.
struct Geometry {
    // W is the distance between sample rows in a plane, S the samples per pixel side and C the
    // number of channels.
    int64_t W, S, C;
    // The core size cw x ch is in output pixels, while the rendered size rw x rh and the core's
    // offset ox, oy are in samples; core sizes need a factor S before they meet the others.
    int64_t cw, ch, rw, rh, ox, oy;
};

Geometry geometryOf(const TileExtent& ext, std::uint32_t S, std::uint32_t W, std::uint8_t C) {
    return Geometry{W,
                    S,
                    C,
                    ext.coreWidth,
                    ext.coreHeight,
                    ext.renderedWidthSubpx,
                    ext.renderedHeightSubpx,
                    ext.coreOffsetX,
                    ext.coreOffsetY};
}

// The smallest rowMin and largest rowMax over the touched rows of [a, b]
// (clipped to the rendered rows); lo starts at rw and hi at 0. False when no
// row of the range was touched.
bool touchedColumns(const Geometry& g, const std::uint32_t* rowMin, const std::uint32_t* rowMax,
                    int64_t a, int64_t b, int64_t& lo, int64_t& hi) noexcept {
    // Callers pass ranges widened by a filter's reach, so a may be negative and b may lie past the
    // last rendered row; both would index outside the bounds arrays.
    a = std::max<int64_t>(a, 0);
    b = std::min<int64_t>(b, g.rh - 1);
    lo = g.rw;
    hi = 0;
    for (int64_t r = a; r <= b; ++r) {
        const int64_t mn = rowMin[r], mx = rowMax[r];
        // An untouched row is stored with its minimum above its maximum.
        if (mn > mx) continue;  // untouched
        lo = std::min(lo, mn);
        hi = std::max(hi, mx);
    }
    // With no touched row, lo is still rw and hi still 0, which reads as an empty range.
    return lo <= hi;
}

// Output pixel columns [P, Q] of core pixel row i under the reduction with
// widenings d and e. False when the row is not written.
bool reductionSpan(const Geometry& g, const std::uint32_t* rowMin, const std::uint32_t* rowMax,
                   int64_t i, int64_t d, int64_t e, int64_t& P, int64_t& Q) noexcept {
    // The first sample row of pixel row i. The pixel depends on rows L to L + S - 1, and through
    // the filter on e more rows on either side.
    const int64_t L = g.oy + i * g.S;
    int64_t lo, hi;
    if (!touchedColumns(g, rowMin, rowMax, L - e, L + g.S - 1 + e, lo, hi)) return false;
    const int64_t loW = std::max<int64_t>(lo - d, 0);
    // Needed because integer division rounds toward zero: with hi + d = 3, ox = 4 and S = 2, the
    // quotient -1 / 2 would be 0 and pixel 0 would be written for nothing.
    if (hi + d < g.ox) return false;  // every touched column lies left of the core
    // With S = 2, ox = 4, d = 1 and touched columns 7 to 12, P = (6 - 4) / 2 = 1 and Q = (13 - 4)
    // / 2 = 4, provided the core is at least 5 pixels wide.
    P = loW > g.ox ? (loW - g.ox) / g.S : 0;
    Q = std::min((hi + d - g.ox) / g.S, g.cw - 1);
    // Q falls below P when the touched columns all lie right of the core.
    return Q >= P && g.C != 0;
}

// Sample columns [lo', hi'] that a point-spread pass filters on core sample
// row R: the touched columns of rows R - hy..R + hy, widened by hx and cut to
// the core. False when there is none.
bool filterSpan(const Geometry& g, const std::uint32_t* rowMin, const std::uint32_t* rowMax,
                int64_t R, int64_t hx, int64_t hy, int64_t& lo, int64_t& hi) noexcept {
    int64_t tlo, thi;
    if (!touchedColumns(g, rowMin, rowMax, R - hy, R + hy, tlo, thi)) return false;
    // Both ends are inclusive and in rendered columns, not core columns. Touched columns 10 to 14
    // with hx = 2 give 8 to 16 if the core reaches that far.
    lo = std::max(std::max<int64_t>(tlo - hx, 0), g.ox);
    hi = std::min(thi + hx, g.ox + g.cw * g.S - 1);
    return g.C != 0 && lo <= hi;
}

// Points at pixel x of row y in channel c. The strides count doubles, and the offset is formed in
// 64 bits so that large frames do not overflow.
inline double* outRow(const NdArray& out, int64_t c, int64_t y, int64_t x) noexcept {
    return out.as<double>() + static_cast<std::ptrdiff_t>(c * int64_t{out.strides[0]} +
                                                          y * int64_t{out.strides[1]} + x);
}

inline const double* sampleRow(const PlaneBlock& b, int64_t c, int64_t r, int64_t W) noexcept {
    return b.data + static_cast<std::ptrdiff_t>(c * int64_t{b.planeSize} + r * W);
}

// The block itself is const but its data pointer is not, so the filter passes can write samples
// through it.
inline double* sampleRowMut(const PlaneBlock& b, int64_t c, int64_t r, int64_t W) noexcept {
    return b.data + static_cast<std::ptrdiff_t>(c * int64_t{b.planeSize} + r * W);
}

// Box mean of pixel columns [P, Q] of one plane: the S x S block sums, sub-row
// by sub-row and column by column from 0, times f. The unrolled forms (S
// known at compile time) sum each pixel in one pass; the general form runs
// the same additions a block column at a time over a chunk of pixels.
template <int SS>
void boxMeanSpan(double* dst, const double* block, int64_t W, int64_t S, int64_t P, int64_t Q,
                 double f) noexcept {
    // SS is S when known at compile time and 0 otherwise. All forms add a pixel's samples in the
    // same order, because floating-point sums depend on it and a pixel's value should not vary
    // with the path taken.
    if constexpr (SS != 0) {
        (void)S;
        // Eight pixels at a time: lane q sums the block of pixel j + q in the
        // same order as the scalar loop below.
        int64_t j = P;
        // Runs while eight whole pixels remain. For P = 2 and Q = 12 it handles pixels 2 to 9 and
        // leaves 10 to 12 to the scalar loop.
        for (; j + 8 <= Q + 1; j += 8) {
            Oct8 sum(0.0);
            for (int k = 0; k < SS; ++k) {
                // The block pointer starts at the core's first column, so pixel j begins j * SS
                // samples in: for SS = 2, pixel 3 averages columns 6 and 7 of two rows.
                const double* row = block + k * W + j * SS;
                for (int l = 0; l < SS; ++l) sum = sum + resolve::loadLanes<SS>(row + l, SS);
            }
            (sum * Oct8(f)).store(dst + j);
        }
        for (; j <= Q; ++j) {
            double sum = 0.0;
            for (int k = 0; k < SS; ++k) {
                const double* row = block + k * W + j * SS;
                for (int l = 0; l < SS; ++l) sum += row[l];
            }
            dst[j] = sum * f;
        }
    } else {
        // A fixed-size accumulator on the stack avoids an allocation; longer spans go through it
        // in chunks.
        double acc[resolve::kChunk];
        for (int64_t j0 = P; j0 <= Q; j0 += resolve::kChunk) {
            const int64_t n = std::min(resolve::kChunk, Q + 1 - j0);
            for (int64_t j = 0; j < n; ++j) acc[j] = 0.0;
            for (int64_t k = 0; k < S; ++k) {
                const double* row = block + k * W + j0 * S;
                for (int64_t l = 0; l < S; ++l) resolve::addSamples<0>(acc, n, row, l, S);
            }
            for (int64_t j = 0; j < n; ++j) dst[j0 + j] = acc[j] * f;
        }
    }
}

}  // namespace

void resolveTileCopy(std::uint16_t y0, std::uint16_t x0, const TileExtent& extent, std::uint32_t W,
                     std::uint8_t C, const PlaneBlock& source, const std::uint32_t* rowMin,
                     const std::uint32_t* rowMax, std::uint32_t d, std::uint32_t e,
                     const NdArray& out) noexcept {
    // S is passed as 1, so pixels and samples coincide and P and Q index both rows directly.
    const Geometry g = geometryOf(extent, 1, W, C);
    for (int64_t i = 0; i < g.ch; ++i) {
        int64_t P, Q;
        if (!reductionSpan(g, rowMin, rowMax, i, d, e, P, Q)) continue;
        for (int64_t c = 0; c < g.C; ++c) {
            // Shifting the source by ox lets source and destination share core column numbers.
            const double* src = sampleRow(source, c, g.oy + i, g.W) + g.ox;
            double* dst = outRow(out, c, y0 + i, x0);
            // Q is inclusive, hence the + 1. Pixels outside the span keep what the output already
            // held.
            std::copy(src + P, src + Q + 1, dst + P);
        }
    }
}

void resolveTileBoxMean(std::uint16_t y0, std::uint16_t x0, const TileExtent& extent,
                        std::uint32_t S, std::uint32_t W, std::uint8_t C, const PlaneBlock& source,
                        const std::uint32_t* rowMin, const std::uint32_t* rowMax, std::uint32_t d,
                        std::uint32_t e, const NdArray& out) noexcept {
    const Geometry g = geometryOf(extent, S, W, C);
    // S must not be 0, as it divides here and in reductionSpan. For S = 2 the factor is 0.25.
    const double f = 1.0 / (static_cast<double>(S) * static_cast<double>(S));
    for (int64_t i = 0; i < g.ch; ++i) {
        int64_t P, Q;
        if (!reductionSpan(g, rowMin, rowMax, i, d, e, P, Q)) continue;
        for (int64_t c = 0; c < g.C; ++c) {
            const double* block = sampleRow(source, c, g.oy + i * g.S, g.W) + g.ox;
            double* dst = outRow(out, c, y0 + i, x0);
            // The step's compile-time value picks the form of boxMeanSpan, with 0 selecting the
            // general one, which uses the run-time S.
            resolve::withStep(S, [&](auto step) {
                boxMeanSpan<decltype(step)::value>(dst, block, g.W, g.S, P, Q, f);
            });
        }
    }
}

void resolveTilePsf(std::uint32_t S, std::uint16_t y0, std::uint16_t x0, double background,
                    std::uint32_t W, std::uint8_t C, const PsfKernel& kernel,
                    const TileExtent& extent, const PlaneBlock& values, const PlaneBlock& scratch,
                    const std::uint32_t* rowMin, const std::uint32_t* rowMax,
                    const NdArray& out) noexcept {
    // rowMin and rowMax describe the samples before filtering and are never updated here, so each
    // later step has to widen them by hx and hy itself.
    const Geometry g = geometryOf(extent, S, W, C);
    const int64_t hx = kernel.halfWidthX, hy = kernel.halfWidthY;
    const PsfMode mode = kernel.mode;
    const int64_t coreRows = g.ch * g.S;

    // Two one-dimensional passes cost Lx + Ly taps per sample instead of their product. The second
    // pass writes back into the values, so the tile's core samples are filtered in place and a
    // second resolve of the same tile would filter them twice.
    if (mode == PsfMode::Separable) {
        // Horizontal pass over every touched rendered row, into the scratch.
        const int64_t Lx = kernel.kernelX.length;
        const double* kx = kernel.kernelX.data;
        // Halo rows are included because the vertical pass reads hy rows above and below the core.
        // Untouched rows are skipped, so that pass sees them as the scratch held them on entry.
        for (int64_t r = 0; r < g.rh && g.C != 0; ++r) {
            if (rowMin[r] > rowMax[r]) continue;
            // Only core columns are produced, since the vertical pass does not mix columns.
            const int64_t lo = std::max(std::max<int64_t>(int64_t{rowMin[r]} - hx, 0), g.ox);
            const int64_t hi = std::min(int64_t{rowMax[r]} + hx, g.ox + g.cw * g.S - 1);
            for (int64_t c = 0; c < g.C; ++c) {
                const double* plane = values.plane(static_cast<std::uint32_t>(c));
                const double* src = plane + r * g.W;
                double* dst = sampleRowMut(scratch, c, r, g.W);
                resolve::forColumnBlocks(
                    lo, hi,
                    [&](int64_t col, int64_t width) {
                        // The block form needs all its taps inside the rendered row: the first
                        // column's first tap and the last column's last. With hx = 2, Lx = 5,
                        // width 8 and rw = 100, col may run from 2 to 90, as 90 + 7 + 2 = 99.
                        return col - hx >= 0 && col + width - 1 + (Lx - 1 - hx) < g.rw;
                    },
                    [&](auto blocks, int64_t col) {
                        constexpr int B = decltype(blocks)::value;
                        Oct8 acc[B];
                        for (Oct8& a : acc) a = Oct8(0.0);
                        resolve::addTapBlock<1, B>(acc, plane, r * g.W + col - hx, 1, 1, kx, Lx, 0,
                                                   Lx, background);
                        for (int b = 0; b < B; ++b) acc[b].store(dst + col + 8 * b);
                    },
                    [&](int64_t col, int64_t n) {
                        // Columns the block form cannot take come here, at most eight at a time to
                        // fit the accumulator; the row width and background are passed along for
                        // taps that fall outside.
                        double acc[8] = {};
                        for (int64_t m = 0; m < Lx; ++m)
                            resolve::addWeightedTap<1>(acc, n, src, col + m - hx, 1, g.rw,
                                                       background, kx[m]);
                        std::copy(acc, acc + n, dst + col);
                    });
            }
        }
        // Vertical pass over the core rows, back into the values. Its columns
        // lie inside the rendered region; rows outside read the background.
        const int64_t Ly = kernel.kernelY.length;
        const double* ky = kernel.kernelY.data;
        for (int64_t t = 0; t < coreRows; ++t) {
            // Loop rows count from the core's top, buffer rows from the top of the rendered
            // region.
            const int64_t R = g.oy + t;
            int64_t lo, hi;
            if (!filterSpan(g, rowMin, rowMax, R, hx, hy, lo, hi)) continue;
            for (int64_t c = 0; c < g.C; ++c) {
                const double* plane = scratch.plane(static_cast<std::uint32_t>(c));
                double* dst = sampleRowMut(values, c, R, g.W);
                resolve::forColumnBlocks(
                    lo, hi, [](int64_t, int64_t) { return true; },
                    [&](auto blocks, int64_t col) {
                        constexpr int B = decltype(blocks)::value;
                        Oct8 acc[B];
                        for (Oct8& a : acc) a = Oct8(0.0);
                        // Tap k reads row R - hy + k, which is rendered for k from hy - R up to
                        // but not including rh + hy - R. With R = 1 and hy = 3, taps 0 and 1 would
                        // read rows -2 and -1, so the valid range starts at 2.
                        resolve::addTapBlock<1, B>(acc, plane, (R - hy) * g.W + col, g.W, 1, ky, Ly,
                                                   hy - R, g.rh + hy - R, background);
                        for (int b = 0; b < B; ++b) acc[b].store(dst + col + 8 * b);
                    },
                    [&](int64_t col, int64_t n) {
                        double acc[8] = {};
                        for (int64_t k = 0; k < Ly; ++k) {
                            const int64_t r = R + k - hy;
                            // A null source stands for a row outside the rendered region, whose
                            // taps weigh in the background. The pointer already includes col, so
                            // the column offset passed below is 0 and the bound n.
                            const double* src =
                                (r >= 0 && r < g.rh) ? plane + (r * g.W + col) : nullptr;
                            resolve::addWeightedTap<1>(acc, n, src, 0, 1, n, background, ky[k]);
                        }
                        std::copy(acc, acc + n, dst + col);
                    });
            }
        }
        // The filter spread each touched sample by hx columns and hy rows, so the reduction must
        // widen its spans as much or it would drop the blurred rim.
        if (S >= 2)
            resolveTileBoxMean(y0, x0, extent, S, W, C, values, rowMin, rowMax,
                               static_cast<std::uint32_t>(hx), static_cast<std::uint32_t>(hy), out);
        else
            resolveTileCopy(y0, x0, extent, W, C, values, rowMin, rowMax,
                            static_cast<std::uint32_t>(hx), static_cast<std::uint32_t>(hy), out);
        return;
    }

    if (mode == PsfMode::TwoDimensional) {
        // One two-dimensional pass over the core rows, into the scratch. Tap m
        // sits at row offset m div (2 hx + 1) - hy, column offset
        // m mod (2 hx + 1) - hx.
        const int64_t L2 = kernel.kernel2d.length;
        const double* K = kernel.kernel2d.data;
        // With hx = 1 and hy = 1 a kernel row has 3 taps, and tap 5 sits at row offset 5 / 3 - 1 =
        // 0 and column offset 5 % 3 - 1 = 1.
        const int64_t side = 2 * hx + 1;
        for (int64_t t = 0; t < coreRows; ++t) {
            const int64_t R = g.oy + t;
            int64_t lo, hi;
            if (!filterSpan(g, rowMin, rowMax, R, hx, hy, lo, hi)) continue;
            for (int64_t c = 0; c < g.C; ++c) {
                const double* plane = values.plane(static_cast<std::uint32_t>(c));
                // The result cannot go into the values, because later rows and columns still need
                // the unfiltered neighbours. Samples outside lo to hi are not written here, so a
                // pixel block reaching past them averages in what the scratch already held.
                double* dst = sampleRowMut(scratch, c, R, g.W);
                resolve::forColumnBlocks(
                    lo, hi,
                    [&](int64_t col, int64_t width) {
                        // Only columns are tested; rows outside the rendered region are dealt with
                        // per kernel row in the block form.
                        return col - hx >= 0 && col + width - 1 + hx < g.rw;
                    },
                    [&](auto blocks, int64_t col) {
                        constexpr int B = decltype(blocks)::value;
                        Oct8 acc[B];
                        for (Oct8& a : acc) a = Oct8(0.0);
                        // Takes the kernel one row at a time, so that the taps of a step are
                        // adjacent in memory.
                        for (int64_t m0 = 0; m0 < L2; m0 += side) {
                            const int64_t r = R + m0 / side - hy;
                            // The last kernel row may be shorter when the length is not a multiple
                            // of side.
                            const int64_t taps = std::min(side, L2 - m0);
                            const bool inside = r >= 0 && r < g.rh;
                            // For a row outside the rendered region the valid tap range is empty,
                            // so every tap of that kernel row counts as background.
                            resolve::addTapBlock<1, B>(acc, plane, r * g.W + col - hx, 1, 1, K + m0,
                                                       taps, 0, inside ? taps : 0, background);
                        }
                        for (int b = 0; b < B; ++b) acc[b].store(dst + col + 8 * b);
                    },
                    [&](int64_t col, int64_t n) {
                        double acc[8] = {};
                        for (int64_t m = 0; m < L2; ++m) {
                            const int64_t r = R + m / side - hy;
                            const double* src = (r >= 0 && r < g.rh) ? plane + r * g.W : nullptr;
                            resolve::addWeightedTap<1>(acc, n, src, col + m % side - hx, 1, g.rw,
                                                       background, K[m]);
                        }
                        std::copy(acc, acc + n, dst + col);
                    });
            }
        }
        // The filtered samples are in the scratch in this mode, not in the values as after the
        // separable passes.
        if (S >= 2)
            resolveTileBoxMean(y0, x0, extent, S, W, C, scratch, rowMin, rowMax,
                               static_cast<std::uint32_t>(hx), static_cast<std::uint32_t>(hy), out);
        else
            resolveTileCopy(y0, x0, extent, W, C, scratch, rowMin, rowMax,
                            static_cast<std::uint32_t>(hx), static_cast<std::uint32_t>(hy), out);
        return;
    }

    // Any other mode resolves as if there were no point-spread function.
    if (S >= 2)
        resolveTileBoxMean(y0, x0, extent, S, W, C, values, rowMin, rowMax, 0, 0, out);
    else
        resolveTileCopy(y0, x0, extent, W, C, values, rowMin, rowMax, 0, 0, out);
}

void resolveTileBuffer(const TileBuffer& tile, std::uint32_t S, std::uint16_t y0, std::uint16_t x0,
                       double background, const PsfKernel& kernel, const TileExtent& extent,
                       const NdArray& out) noexcept {
    const auto C = static_cast<std::uint8_t>(tile.values.channels);
    // Modes that resolveTilePsf does not filter end in the same two reductions as below, so an
    // unexpected mode still yields an image.
    if (kernel.mode != PsfMode::BoxMean) {
        resolveTilePsf(S, y0, x0, background, tile.width, C, kernel, extent, tile.values,
                       tile.resolveScratch, tile.rowMin, tile.rowMax, out);
    } else if (S >= 2) {
        // No widening is needed without a filter, as a pixel then depends only on its own block of
        // samples.
        resolveTileBoxMean(y0, x0, extent, S, tile.width, C, tile.values, tile.rowMin, tile.rowMax,
                           0, 0, out);
    } else {
        // Reached for S of 0 or 1, so the box mean is not entered with a zero divisor from here.
        resolveTileCopy(y0, x0, extent, tile.width, C, tile.values, tile.rowMin, tile.rowMax, 0, 0,
                        out);
    }
}

}  // namespace pexal
