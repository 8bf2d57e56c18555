/*
 * Turns accumulated sub-pixel samples into output pixels by filtering and averaging them, with the
 * rows shared out in ranges over a worker pool. resolveGlobalBuffer picks the path from the kernel
 * mode, owns the temporary and the read-only contexts, and reports the ranges and the error code.
 * On the separable path the column pass reads what the row pass wrote, so the two must run in that
 * order. Within a row, wide blocks of columns go through vector registers and the remaining
 * columns through scalar loops that add in the same order, so a pixel does not depend on which of
 * them computes it.
 */
#include "raster/global_resolve.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/parallel_for.h"
#include "raster/tile_resolve_kernels.h"

namespace pexal {
namespace {

using resolve::Oct8;
using std::int64_t;

// Temporaries of this many doubles or more are refused, which keeps the allocation below 4 GiB at
// eight bytes a double.
constexpr std::uint64_t kLimit29 = std::uint64_t{1} << 29;

// The strides count doubles, not bytes, because they are added to a typed pointer. The products
// are formed in 64 bits.
inline double* outRow(const NdArray& out, int64_t c, int64_t y) noexcept {
    return out.as<double>() +
           static_cast<std::ptrdiff_t>(c * int64_t{out.strides[0]} + y * int64_t{out.strides[1]});
}

// Buffer row r of plane c, or null when r lies outside the buffer (its
// samples read as the background value).
inline const double* bufferRow(const GlobalSubpxBuffer& b, int64_t c, int64_t r) noexcept {
    // r goes negative when a tap reaches above the first buffer row, so the height is widened to a
    // signed type before the comparison.
    if (r < 0 || r >= int64_t{b.paddedHeight}) return nullptr;
    return b.planes.data +
           static_cast<std::ptrdiff_t>(c * int64_t{b.planes.planeSize} + r * int64_t{b.rowStride});
}

// Output pixels [x0, x0 + n) of row y, plane c, by the general rule (samples
// outside the buffer read the background value); n <= kChunk.
template <int STEP>
void singlePassChunk(const SinglePassContext& ctx, int64_t y, int64_t c, int64_t x0,
                     int64_t n) noexcept {
    const GlobalSubpxBuffer& b = *ctx.buffer;
    const PsfKernel& kernel = ctx.camera->psfKernel;
    const int64_t S = ctx.camera->subSample;
    const int64_t stride = b.rowStride;
    const int64_t ox = b.originX, oy = b.originY;
    const double bg = ctx.background;
    const bool boxMean = kernel.mode == PsfMode::BoxMean;
    const int64_t hx = kernel.halfWidthX, hy = kernel.halfWidthY;
    // The kernel is stored row by row, so tap m sits at row m / side and column m % side. With hx
    // = hy = 1, side is 3 and tap 5 is row 1, column 2, which is offset (0, +1) from the sample
    // once the half widths are subtracted.
    const int64_t side = 2 * hx + 1;
    const int64_t L2 = kernel.kernel2d.length;
    const double* K = kernel.kernel2d.data;

    // Both arrays have a fixed size, so a caller must not pass n above kChunk.
    double acc[resolve::kChunk];
    double taps[resolve::kChunk];
    for (int64_t j = 0; j < n; ++j) acc[j] = 0.0;
    for (int64_t k = 0; k < S; ++k) {
        for (int64_t l = 0; l < S; ++l) {
            if (boxMean) {
                const double* row = bufferRow(b, c, S * y + k - oy);
                resolve::addSamplesOrBackground<STEP>(acc, n, row, S * x0 + l - ox, S, stride, bg);
                continue;
            }
            // One tap sum per sample of the block, accumulated in tap order,
            // then added to the pixel's sum in block order.
            for (int64_t j = 0; j < n; ++j) taps[j] = 0.0;
            for (int64_t m = 0; m < L2; ++m) {
                // The origin maps global sub-pixel rows to buffer rows. With S = 2, y = 3, k = 1,
                // hy = 1 and oy = -1, the tap in kernel row 0 reads buffer row 6 + 1 + 0 - 1 + 1 =
                // 7. Successive pixels of the chunk read columns S apart.
                const double* row = bufferRow(b, c, S * y + k + m / side - hy - oy);
                resolve::addWeightedTap<STEP>(taps, n, row, S * x0 + l + m % side - hx - ox, S,
                                              stride, bg, K[m]);
            }
            // Adding the taps straight into acc would change the order of the floating-point
            // additions, and with it the rounding, so results would no longer match the block path
            // of singlePassRow.
            for (int64_t j = 0; j < n; ++j) acc[j] += taps[j];
        }
    }
    const double div = static_cast<double>(S) * static_cast<double>(S);
    double* dst = outRow(ctx.out, c, y);
    for (int64_t j = 0; j < n; ++j) dst[x0 + j] = acc[j] / div;
}

// Row y, plane c: blocks of eight or sixteen pixels with their sums in
// registers where every column they read lies inside the buffer row, the
// general rule elsewhere (same additions in the same order).
template <int STEP>
void singlePassRow(const SinglePassContext& ctx, int64_t y, int64_t c, int64_t outW) noexcept {
    const GlobalSubpxBuffer& b = *ctx.buffer;
    const PsfKernel& kernel = ctx.camera->psfKernel;
    const int64_t S = ctx.camera->subSample;
    const int64_t stride = b.rowStride;
    const int64_t ox = b.originX, oy = b.originY;
    const double bgv = ctx.background;
    const Oct8 bg(bgv);
    const bool boxMean = kernel.mode == PsfMode::BoxMean;
    // The box mean applies no taps, so its horizontal reach is zero. Keeping the kernel's half
    // width here would push columns near the edges out of the block path for nothing.
    const int64_t hx = boxMean ? 0 : kernel.halfWidthX, hy = kernel.halfWidthY;
    const int64_t side = 2 * hx + 1;
    const int64_t L2 = kernel.kernel2d.length;
    const double* K = kernel.kernel2d.data;
    const Oct8 div(static_cast<double>(S) * static_cast<double>(S));
    const double* plane = b.planes.plane(static_cast<std::uint32_t>(c));
    double* dst = outRow(ctx.out, c, y);

    resolve::forColumnBlocks(
        0, outW - 1,
        [&](int64_t x0, int64_t width) {
            // Tests the leftmost and rightmost columns that the block reads. With S = 2, hx = 1,
            // ox = -1, x0 = 0 and width 8 these are 0 - 1 + 1 = 0 and 14 + 1 + 1 + 1 = 17, so the
            // row needs a stride of at least 18. The block code has no column check of its own and
            // relies on this one.
            return S * x0 - hx - ox >= 0 && S * (x0 + width - 1) + S - 1 + hx - ox < stride;
        },
        [&](auto blocks, int64_t x0) {
            constexpr int B = decltype(blocks)::value;
            Oct8 acc[B];
            for (Oct8& a : acc) a = Oct8(0.0);
            for (int64_t k = 0; k < S; ++k) {
                for (int64_t l = 0; l < S; ++l) {
                    if (boxMean) {
                        const int64_t r = S * y + k - oy;
                        // Only columns were tested before the block was chosen, so rows still need
                        // their own test. A row outside the buffer contributes the background to
                        // every lane and is not loaded.
                        const bool inside = r >= 0 && r < int64_t{b.paddedHeight};
                        for (int q = 0; q < B; ++q) {
                            const Oct8 v =
                                inside ? resolve::loadLanes<STEP>(
                                             plane + (r * stride + S * (x0 + 8 * q) + l - ox), S)
                                       : bg;
                            acc[q] = acc[q] + v;
                        }
                        continue;
                    }
                    // One tap sum per sample of the block, accumulated in tap
                    // order, then added to the pixel's sum in block order.
                    Oct8 taps[B];
                    for (Oct8& a : taps) a = Oct8(0.0);
                    // Takes one kernel row at a time, since all its taps share the buffer row r
                    // and therefore a single inside test.
                    for (int64_t m0 = 0; m0 < L2; m0 += side) {
                        const int64_t r = S * y + k + m0 / side - hy - oy;
                        // Keeps the last step within the kernel array if its length is not a
                        // multiple of side.
                        const int64_t count = std::min(side, L2 - m0);
                        const bool inside = r >= 0 && r < int64_t{b.paddedHeight};
                        // The last two bounds give the taps that read the buffer; the others take
                        // the background. For a row outside the buffer the range is empty, so the
                        // offset, which may then point outside the plane, is not used for reading.
                        resolve::addTapBlock<STEP, B>(taps, plane,
                                                      r * stride + S * x0 + l - hx - ox, 1, S,
                                                      K + m0, count, 0, inside ? count : 0, bgv);
                    }
                    for (int q = 0; q < B; ++q) acc[q] = acc[q] + taps[q];
                }
            }
            for (int q = 0; q < B; ++q) (acc[q] / div).store(dst + x0 + 8 * q);
        },
        [&](int64_t x0, int64_t n) { singlePassChunk<STEP>(ctx, y, c, x0, n); });
}

// Value of a temporary row whose buffer row holds only the background: the
// first pass's sum for such a row, in the same order.
double backgroundTempValue(double background, const PsfKernel& kernel, int64_t S) noexcept {
    double acc = 0.0;
    // The sum runs over S samples and is not yet divided. With weights 0.25, 0.5, 0.25, S = 2 and
    // a background of 3 the value is 6, not 3. Repeating the additions, instead of multiplying by
    // S, keeps the rounding equal to that of a computed row.
    for (int64_t l = 0; l < S; ++l) {
        for (std::uint32_t m = 0; m < kernel.kernelX.length; ++m)
            acc += background * kernel.kernelX.data[m];
    }
    return acc;
}

}  // namespace

void resolveRowsSinglePass(const SinglePassContext& ctx, std::uint32_t /*rangeIndex*/,
                           std::uint32_t begin, std::uint32_t end) noexcept {
    const GlobalSubpxBuffer& b = *ctx.buffer;
    const std::uint32_t S = ctx.camera->subSample;
    // When S exceeds the core width not even one whole pixel fits. Otherwise columns left over
    // after the division give no pixel: width 17 with S = 2 yields 8. S must be at least 1 here.
    if (begin >= end || b.channelCount == 0 || S > b.coreWidth) return;
    const int64_t outW = b.coreWidth / S;
    for (int64_t y = int64_t{ctx.yBegin} + begin; y < int64_t{ctx.yBegin} + end; ++y) {
        for (int64_t c = 0; c < b.channelCount; ++c) {
            resolve::withStep(
                S, [&](auto step) { singlePassRow<decltype(step)::value>(ctx, y, c, outW); });
        }
        // Has to wait until the loop over the planes is done, because the fill is given rows only
        // and no plane.
        if (ctx.restore) {
            // Rows S y .. S y + S - 1 of the buffer, read by this row alone.
            const int64_t r = int64_t{S} * y - b.originY;
            // Clamped while still signed, before the narrowing to 32 bits. With S = 4, r = -2 and
            // 10 buffer rows, the range -2 to 2 becomes 0 to 2.
            const int64_t r0 = std::clamp<int64_t>(r, 0, b.paddedHeight);
            const int64_t r1 = std::clamp<int64_t>(r + S, 0, b.paddedHeight);
            fillGlobalSubpxRows(b, ctx.background, static_cast<std::uint32_t>(r0),
                                static_cast<std::uint32_t>(r1));
        }
    }
}

bool restoresBackground(const GlobalSubpxBuffer& buffer, const CameraWorkRecord& camera) noexcept {
    const std::uint32_t S = camera.subSample;
    // Without a halo or kernel reach, output row y reads just rows S y to S y + S - 1, so neither
    // a later row nor another range running at the same time needs a row that was reset. S is
    // tested for zero before it is used as the divisor.
    return camera.psfKernel.mode == PsfMode::BoxMean && S != 0 &&
           buffer.rowStride == buffer.coreWidth && buffer.paddedHeight == buffer.coreHeight &&
           buffer.coreWidth % S == 0;
}

void resolveSeparableRows(const SeparableRowsContext& ctx, std::uint32_t /*rangeIndex*/,
                          std::uint32_t begin, std::uint32_t end) noexcept {
    const GlobalSubpxBuffer& b = *ctx.buffer;
    if (begin >= end || b.channelCount == 0) return;
    const PsfKernel& kernel = ctx.camera->psfKernel;
    const int64_t S = ctx.camera->subSample;
    const int64_t outW = ctx.outW, ph = ctx.paddedHeight;
    const int64_t stride = b.rowStride, ox = b.originX;
    const int64_t hx = kernel.halfWidthX;
    const int64_t Lx = kernel.kernelX.length;
    const double* kx = kernel.kernelX.data;

    resolve::withStep(static_cast<std::uint32_t>(S), [&](auto step) {
        constexpr int STEP = decltype(step)::value;
        for (int64_t c = 0; c < b.channelCount; ++c) {
            const double* plane = b.planes.plane(static_cast<std::uint32_t>(c));
            for (int64_t r = begin; r < end; ++r) {
                // The range counts buffer rows directly, halo included, so here the background can
                // enter only through columns outside the row.
                const double* row = bufferRow(b, c, r);
                // Each range writes its own rows of the temporary, so the ranges need no locking.
                // With c = 1, ph = 10, r = 3 and outW = 8 the row starts at element (10 + 3) * 8 =
                // 104.
                double* dst = ctx.temp + static_cast<std::ptrdiff_t>((c * ph + r) * outW);
                resolve::forColumnBlocks(
                    0, outW - 1,
                    [&](int64_t x0, int64_t width) {
                        // The reach to the right is taken as Lx - 1 - hx from the kernel length
                        // itself, not assumed equal to hx.
                        return x0 * S - hx - ox >= 0 &&
                               (x0 + width - 1) * S + (S - 1) + (Lx - 1) - hx - ox < stride;
                    },
                    [&](auto blocks, int64_t x0) {
                        constexpr int B = decltype(blocks)::value;
                        Oct8 acc[B];
                        for (Oct8& a : acc) a = Oct8(0.0);
                        // The S samples of a pixel are summed into acc without a division; the
                        // column pass applies the whole 1 / (S x S) at the end.
                        for (int64_t l = 0; l < S; ++l)
                            resolve::addTapBlock<STEP, B>(acc, plane,
                                                          r * stride + x0 * S + l - hx - ox, 1, S,
                                                          kx, Lx, 0, Lx, ctx.background);
                        for (int q = 0; q < B; ++q) acc[q].store(dst + x0 + 8 * q);
                    },
                    [&](int64_t x0, int64_t n) {
                        // Relies on forColumnBlocks handing over at most eight columns at a time.
                        double acc[8] = {};
                        for (int64_t l = 0; l < S; ++l) {
                            for (int64_t m = 0; m < Lx; ++m) {
                                resolve::addWeightedTap<STEP>(acc, n, row, x0 * S + l + m - hx - ox,
                                                              S, stride, ctx.background, kx[m]);
                            }
                        }
                        std::copy(acc, acc + n, dst + x0);
                    });
            }
        }
    });
}

void resolveSeparableColumns(const SeparableColumnsContext& ctx, std::uint32_t /*rangeIndex*/,
                             std::uint32_t begin, std::uint32_t end) noexcept {
    const GlobalSubpxBuffer& b = *ctx.buffer;
    if (begin >= end || b.channelCount == 0) return;
    const PsfKernel& kernel = ctx.camera->psfKernel;
    const int64_t S = ctx.camera->subSample;
    const int64_t outW = ctx.outW, ph = ctx.paddedHeight;
    const int64_t oy = b.originY, hy = kernel.halfWidthY;
    const int64_t Ly = kernel.kernelY.length;
    const double* ky = kernel.kernelY.data;
    const double f = 1.0 / static_cast<double>(S * S);
    // Taps above or below the temporary must see what the row pass would have produced for a
    // background row. That is the filtered sum over S samples, so the plain background value would
    // make the borders wrong.
    const double tempBackground = backgroundTempValue(ctx.background, kernel, S);

    for (int64_t y = int64_t{ctx.yBegin} + begin; y < int64_t{ctx.yBegin} + end; ++y) {
        for (int64_t c = 0; c < b.channelCount; ++c) {
            double* dst = outRow(ctx.out, c, y);
            const double* plane = ctx.temp + static_cast<std::ptrdiff_t>(c * ph * outW);
            resolve::forColumnBlocks(
                0, outW - 1, [](int64_t, int64_t) { return true; },
                [&](auto blocks, int64_t x0) {
                    constexpr int B = decltype(blocks)::value;
                    Oct8 acc[B];
                    for (Oct8& a : acc) a = Oct8(0.0);
                    for (int64_t k = 0; k < S; ++k) {
                        const int64_t r0 = S * y + k - hy - oy;  // temporary row of tap 0
                        // Tap t reads row r0 + t, which exists for t from -r0 up to but excluding
                        // ph - r0. With r0 = -1, ph = 10 and three taps the range is 1 to 11: tap
                        // 0 takes tempBackground and taps 1 and 2 read rows 0 and 1. The bounds
                        // may therefore lie outside 0 to Ly.
                        resolve::addTapBlock<1, B>(acc, plane, r0 * outW + x0, outW, 1, ky, Ly, -r0,
                                                   ph - r0, tempBackground);
                    }
                    for (int q = 0; q < B; ++q) (Oct8(f) * acc[q]).store(dst + x0 + 8 * q);
                },
                [&](int64_t x0, int64_t n) {
                    double acc[8] = {};
                    for (int64_t k = 0; k < S; ++k) {
                        for (int64_t t = 0; t < Ly; ++t) {
                            const int64_t r = S * y + k + t - hy - oy;
                            const double* row =
                                (r >= 0 && r < ph) ? plane + (r * outW + x0) : nullptr;
                            // row already points at column x0, hence start 0, step 1 and a width
                            // of n; only a null row brings in tempBackground.
                            resolve::addWeightedTap<1>(acc, n, row, 0, 1, n, tempBackground, ky[t]);
                        }
                    }
                    for (int64_t j = 0; j < n; ++j) dst[x0 + j] = f * acc[j];
                });
        }
    }
}

GlobalResolveResult resolveGlobalBuffer(double background, WorkerPool* pool,
                                        const GlobalSubpxBuffer& buffer,
                                        const CameraWorkRecord& camera, const NdArray& out,
                                        std::uint32_t yBegin, std::uint32_t yEnd,
                                        std::uint16_t workers, bool restore) noexcept {
    GlobalResolveResult result;
    // An empty stripe is not an error: the result stays Ok with zero ranges.
    if (yEnd <= yBegin) return result;
    const std::uint32_t rows = yEnd - yBegin;
    const std::uint32_t w = std::max<std::uint32_t>(workers, 1);

    if (camera.psfKernel.mode == PsfMode::Separable) {
        const std::uint64_t outW = buffer.coreWidth / camera.subSample;
        const std::uint64_t ph = buffer.paddedHeight;
        const std::uint64_t plane = ph * outW;
        const std::uint64_t count = plane * buffer.channelCount;
        // The contexts carry the count in 32 bits, so a larger one must be rejected before the
        // casts below. Testing the plane as well catches an oversized plane when the channel count
        // is zero.
        if (plane > UINT32_MAX || count > UINT32_MAX) {
            result.code = ErrorCode::Overflow;
            return result;
        }
        // For example, 32 planes of 4096 x 4096 are exactly 2^29 values and are refused.
        if (count >= kLimit29) {
            result.code = ErrorCode::OutOfMemory;
            return result;
        }
        double* temp = nullptr;
        if (count != 0) {
            // The function is noexcept, so a throwing allocation would end the program; the
            // nothrow form returns null, which becomes an error code. Memory obtained with an
            // explicit alignment must also be released with it, as release does.
            temp = static_cast<double*>(
                ::operator new (static_cast<std::size_t>(count) * sizeof(double),
                                std::align_val_t{64}, std::nothrow));
            if (!temp) {
                result.code = ErrorCode::OutOfMemory;
                return result;
            }
        }
        auto release = [temp] {
            if (temp) ::operator delete (temp, std::align_val_t{64});
        };

        // A buffer without rows still asks for one worker instead of zero.
        const std::uint32_t p1 =
            std::min<std::uint32_t>(w, std::max<std::uint32_t>(buffer.paddedHeight, 1));
        const std::uint32_t p2 = std::min(w, rows);
        // Reports the smaller of the two passes: 8 workers, 40 buffer rows and 4 output rows give
        // 8 and 4 ranges, so 4.
        result.rangeCount = std::min(p1, p2);

        const SeparableRowsContext first{background,
                                         &buffer,
                                         &camera,
                                         temp,
                                         static_cast<std::uint32_t>(count),
                                         static_cast<std::uint32_t>(outW),
                                         buffer.paddedHeight};
        ErrorCode code =
            parallelForEven(WorkerGroup{pool, p1}, buffer.paddedHeight,
                            [&first](std::uint32_t i, std::uint32_t b, std::uint32_t e) {
                                resolveSeparableRows(first, i, b, e);
                            });
        // After a failed first pass the temporary may be incomplete, so the second is skipped; the
        // temporary is released either way.
        if (code == ErrorCode::Ok) {
            // Starts only after every range of the first pass has finished.
            const SeparableColumnsContext second{background,
                                                 &buffer,
                                                 &camera,
                                                 temp,
                                                 static_cast<std::uint32_t>(count),
                                                 out,
                                                 static_cast<std::uint32_t>(outW),
                                                 buffer.paddedHeight,
                                                 yBegin};
            code = parallelForEven(WorkerGroup{pool, p2}, rows,
                                   [&second](std::uint32_t i, std::uint32_t b, std::uint32_t e) {
                                       resolveSeparableColumns(second, i, b, e);
                                   });
        }
        release();
        result.code = code;
        return result;
    }

    const std::uint32_t n = std::min(w, rows);
    result.rangeCount = n;
    // A restore request is dropped without an error when output rows could share buffer rows,
    // since resetting them early would spoil a neighbour's sum. The separable branch has returned
    // by now and does not restore.
    const SinglePassContext ctx{background, &buffer, &camera,
                                out,        yBegin,  restore && restoresBackground(buffer, camera)};
    result.code = parallelForEven(WorkerGroup{pool, n}, rows,
                                  [&ctx](std::uint32_t i, std::uint32_t b, std::uint32_t e) {
                                      resolveRowsSinglePass(ctx, i, b, e);
                                  });
    return result;
}

}  // namespace pexal
