/*
 * Checks how a sub-sampled tile is resolved into output pixels, using small in-memory tiles and
 * exact comparison of the results. Tests fill a Tile through store, which keeps the samples and
 * the touched column span of each row in step, then resolve it into an Image pre-filled with a
 * sentinel, so pixels that were left alone stay recognisable. The random test compares against
 * Ref, a sample-by-sample model of the same rules, while the others use expectations worked out in
 * place. Blocks, kernels and tile buffers point into vectors held by Tile and Kernel, which
 * therefore have to outlive the resolve call.
 */
#include "raster/tile_resolve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace pexal {
namespace {

using i64 = std::int64_t;

// A tile of a tile-local render: core cw x ch pixels at (x0, y0) of an image,
// rendered with a halo of h pixels, sub-sampled by S, in a W x W grid.
struct Tile {
    // W is both the side of the square grid and the row stride of the sample vectors, in samples;
    // N is the distance between planes.
    std::uint32_t S, W, cw, ch, h;
    std::uint8_t C;
    std::uint16_t x0, y0;
    TileExtent ext;
    std::vector<double> values, scratch;
    // The span vectors hold the first and last touched sample column of a row, both inclusive, and
    // the C planes share them. A row with rowMin > rowMax counts as untouched.
    std::vector<std::uint32_t> rowMin, rowMax;
    std::uint32_t N;

    Tile(std::uint32_t S_, std::uint32_t cw_, std::uint32_t ch_, std::uint32_t h_, std::uint8_t C_,
         double background)
        : S(S_), cw(cw_), ch(ch_), h(h_), C(C_), x0(5), y0(3) {
        // The larger core side sets the grid, so the rendered region fits in both directions. A 6
        // x 4 core with h = 1 and S = 2 gives W = (6 + 2) * 2 = 16, of which 16 columns and 12
        // rows are rendered.
        W = (std::max(cw, ch) + 2 * h) * S;
        N = static_cast<std::uint32_t>(tileSampleCount(W));
        ext.coreWidth = cw;
        ext.coreHeight = ch;
        ext.renderedWidth = cw + 2 * h;
        ext.renderedHeight = ch + 2 * h;
        ext.renderedWidthSubpx = (cw + 2 * h) * S;
        ext.renderedHeightSubpx = (ch + 2 * h) * S;
        ext.coreOffsetX = h * S;
        ext.coreOffsetY = h * S;
        // Both vectors start as background because the filters skip untouched rows and columns,
        // and later steps still read those samples.
        values.assign(std::size_t{N} * C, background);
        scratch.assign(std::size_t{N} * C, background);
        // The start values W and 0 make the span empty, and the first store into a row turns both
        // into that column.
        rowMin.assign(W, W);
        rowMax.assign(W, 0);
    }
    // The block borrows v's storage, so it goes stale if v is resized or destroyed.
    PlaneBlock block(std::vector<double>& v) {
        return PlaneBlock{v.data(), static_cast<std::uint32_t>(v.size()), C, N};
    }
    double& at(std::vector<double>& v, std::uint32_t c, i64 r, i64 col) {
        return v[static_cast<std::size_t>(c * i64{N} + r * i64{W} + col)];
    }
    // Writing through at alone would leave the span unchanged, and the resolve could then pass
    // over the sample. Spans only grow, so columns between two stored ones count as touched too.
    void store(std::uint32_t c, i64 r, i64 col, double v) {
        at(values, c, r, col) = v;
        rowMin[static_cast<std::size_t>(r)] = std::min<std::uint32_t>(
            rowMin[static_cast<std::size_t>(r)], static_cast<std::uint32_t>(col));
        rowMax[static_cast<std::size_t>(r)] = std::max<std::uint32_t>(
            rowMax[static_cast<std::size_t>(r)], static_cast<std::uint32_t>(col));
    }
};

// An output image [C][20][24] filled with a sentinel, viewed with padded rows.
struct Image {
    // The stride exceeds the width by 5, so each row ends in padding that belongs to no pixel.
    static constexpr std::uint32_t kH = 20, kW = 24, kStride = 29;
    std::vector<double> data;
    NdArray view;
    explicit Image(std::uint8_t C, double sentinel = -123.0) {
        // The padding gets the sentinel too, so comparing whole data vectors also exposes writes
        // past column 23.
        data.assign(std::size_t{C} * kH * kStride, sentinel);
        view.data = data.data();
        view.count = static_cast<std::uint32_t>(data.size());
        view.ndim = 3;
        view.shape[0] = C;
        view.shape[1] = kH;
        view.shape[2] = kW;
        // Strides count doubles, not bytes: a plane is 20 * 29 = 580 elements and a row 29.
        view.strides[0] = kH * kStride;
        view.strides[1] = kStride;
        view.strides[2] = 1;
    }
    double at(std::uint32_t c, std::uint32_t y, std::uint32_t x) const {
        return data[std::size_t{c} * kH * kStride + std::size_t{y} * kStride + x];
    }
};

struct Kernel {
    // These vectors own the taps that psf points to, so they must not be resized once the
    // constructor has run.
    std::vector<double> kx, ky, k2;
    PsfKernel psf;
    Kernel(PsfMode mode, std::uint32_t hx, std::vector<double> x, std::vector<double> y,
           std::vector<double> two)
        : kx(std::move(x)), ky(std::move(y)), k2(std::move(two)) {
        psf.mode = mode;
        psf.halfWidthX = hx;
        psf.halfWidthY = hx;
        psf.kernelX =
            KernelArray{kx.empty() ? nullptr : kx.data(), static_cast<std::uint32_t>(kx.size())};
        psf.kernelY =
            KernelArray{ky.empty() ? nullptr : ky.data(), static_cast<std::uint32_t>(ky.size())};
        psf.kernel2d =
            KernelArray{k2.empty() ? nullptr : k2.data(), static_cast<std::uint32_t>(k2.size())};
    }
    // A copy's psf would still point into the source's vectors.
    Kernel(const Kernel&) = delete;
};

// ---------------------------------------------------------------------------
// Reference: the resolve rules written out sample by sample.

struct Ref {
    // Held by reference: psf overwrites this tile's values and scratch, so the caller passes a
    // copy if it still needs the samples.
    Tile& t;
    double bg;
    std::vector<double>& img;  // same layout as Image::data
    i64 rw() const { return t.ext.renderedWidthSubpx; }
    i64 rh() const { return t.ext.renderedHeightSubpx; }
    i64 ox() const { return t.ext.coreOffsetX; }
    i64 oy() const { return t.ext.coreOffsetY; }

    // Joins the spans of sample rows a to b, clipped to the rendered rows. If they are all
    // untouched, lo stays at rw and hi at 0, and the result is false.
    bool scan(i64 a, i64 b, i64& lo, i64& hi) const {
        lo = rw();
        hi = 0;
        for (i64 r = std::max<i64>(a, 0); r <= std::min(b, rh() - 1); ++r) {
            if (t.rowMin[static_cast<std::size_t>(r)] > t.rowMax[static_cast<std::size_t>(r)])
                continue;
            lo = std::min<i64>(lo, t.rowMin[static_cast<std::size_t>(r)]);
            hi = std::max<i64>(hi, t.rowMax[static_cast<std::size_t>(r)]);
        }
        return lo <= hi;
    }
    double& out(std::uint32_t c, i64 y, i64 x) {
        return img[static_cast<std::size_t>(c * i64{Image::kH * Image::kStride} +
                                            y * Image::kStride + x)];
    }
    // Averages S x S samples of src into each core pixel that the touched spans can reach. d and e
    // widen the reach in columns and rows by the filter's half widths; pixels out of reach are not
    // written.
    void reduce(std::vector<double>& src, i64 d, i64 e) {
        const i64 S = t.S;
        for (i64 i = 0; i < t.ch; ++i) {
            const i64 L = oy() + i * S;
            i64 lo, hi;
            if (!scan(L - e, L + S - 1 + e, lo, hi)) continue;
            const i64 lo2 = std::max<i64>(lo - d, 0);
            // This has to come before the division for Q, which truncates toward zero: at S = 2 a
            // distance of -1 would give pixel 0 and write a pixel that was not reached.
            if (hi + d < ox()) continue;
            const i64 P = lo2 > ox() ? (lo2 - ox()) / S : 0;
            // With ox = 4, S = 2, d = 2 and a single touched column 3, hi + d = 5 gives Q = 0 and
            // lo - d = 1 gives P = 0, so just pixel 0 is written. A run starting right of the core
            // gives P > Q and is skipped.
            const i64 Q = std::min<i64>((hi + d - ox()) / S, i64{t.cw} - 1);
            if (Q < P || t.C == 0) continue;
            for (i64 j = P; j <= Q; ++j) {
                for (std::uint32_t c = 0; c < t.C; ++c) {
                    if (S == 1) {
                        out(c, t.y0 + i, t.x0 + j) = t.at(src, c, oy() + i, ox() + j);
                        continue;
                    }
                    // Row by row summation is part of the rule, since another order could round
                    // differently and break the exact comparison.
                    double sum = 0.0;
                    for (i64 k = 0; k < S; ++k)
                        for (i64 l = 0; l < S; ++l) sum += t.at(src, c, L + k, ox() + j * S + l);
                    // Multiplies by the rounded reciprocal instead of dividing; for S = 3 the two
                    // can differ in the last bit.
                    out(c, t.y0 + i, t.x0 + j) = sum * (1.0 / static_cast<double>(S * S));
                }
            }
        }
    }
    // Samples beyond the rendered region read as background, which matters when the kernel is
    // wider than the halo.
    double V(std::vector<double>& v, std::uint32_t c, i64 r, i64 col) {
        if (col < 0 || col >= rw() || r < 0 || r >= rh()) return bg;
        return t.at(v, c, r, col);
    }
    void psf(const PsfKernel& k) {
        const i64 hx = k.halfWidthX, hy = k.halfWidthY, S = t.S;
        // The low two bits select the form, so mode value 3 ends in the last branch along with 0.
        const unsigned mode = static_cast<unsigned>(k.mode) & 3u;
        if (mode == 1) {
            // The horizontal pass includes halo rows, because the vertical pass at the first and
            // last core rows reads up to hy rows beyond them.
            for (i64 r = 0; r < rh() && t.C != 0; ++r) {
                const i64 mn = t.rowMin[static_cast<std::size_t>(r)],
                          mx = t.rowMax[static_cast<std::size_t>(r)];
                if (mn > mx) continue;
                // Columns are cut to the core, since the vertical pass reads no others from
                // scratch.
                const i64 lo = std::max(std::max<i64>(mn - hx, 0), ox());
                const i64 hi = std::min<i64>(mx + hx, ox() + t.cw * S - 1);
                for (std::uint32_t c = 0; c < t.C; ++c)
                    for (i64 col = lo; col <= hi; ++col) {
                        double sum = 0.0;
                        for (i64 m = 0; m < k.kernelX.length; ++m)
                            sum += V(t.values, c, r, col + m - hx) * k.kernelX.data[m];
                        t.at(t.scratch, c, r, col) = sum;
                    }
            }
            // Runs after the whole horizontal pass. It reads scratch and writes values, so a
            // result is never an input to a later row.
            for (i64 tt = 0; tt < t.ch * S; ++tt) {
                const i64 R = oy() + tt;
                i64 lo, hi;
                if (!scan(R - hy, R + hy, lo, hi)) continue;
                const i64 lo2 = std::max(std::max<i64>(lo - hx, 0), ox());
                const i64 hi2 = std::min<i64>(hi + hx, ox() + t.cw * S - 1);
                if (t.C == 0 || lo2 > hi2) continue;
                for (std::uint32_t c = 0; c < t.C; ++c)
                    for (i64 col = lo2; col <= hi2; ++col) {
                        double sum = 0.0;
                        for (i64 n = 0; n < k.kernelY.length; ++n)
                            sum += V(t.scratch, c, R + n - hy, col) * k.kernelY.data[n];
                        t.at(t.values, c, R, col) = sum;
                    }
            }
            // The spans still describe the stored samples, not the filtered ones, hence the
            // widening by hx and hy.
            reduce(t.values, hx, hy);
        } else if (mode == 2) {
            // The 2D taps are stored row by row: with hx = hy = 1, tap 5 is row 1, column 2, and
            // so weights the sample one column to the right.
            const i64 side = 2 * hx + 1;
            for (i64 tt = 0; tt < t.ch * S; ++tt) {
                const i64 R = oy() + tt;
                i64 lo, hi;
                if (!scan(R - hy, R + hy, lo, hi)) continue;
                const i64 lo2 = std::max(std::max<i64>(lo - hx, 0), ox());
                const i64 hi2 = std::min<i64>(hi + hx, ox() + t.cw * S - 1);
                if (t.C == 0 || lo2 > hi2) continue;
                for (std::uint32_t c = 0; c < t.C; ++c)
                    for (i64 col = lo2; col <= hi2; ++col) {
                        double sum = 0.0;
                        for (i64 m = 0; m < k.kernel2d.length; ++m)
                            sum += V(t.values, c, R + m / side - hy, col + m % side - hx) *
                                   k.kernel2d.data[m];
                        t.at(t.scratch, c, R, col) = sum;
                    }
            }
            // Here the filtered samples are in scratch; values stays unchanged because
            // neighbouring sums still need the originals.
            reduce(t.scratch, hx, hy);
        } else {
            // No widening in this branch, whatever half widths the kernel carries.
            reduce(t.values, 0, 0);
        }
    }
};

// Taps are positive and scaled to a sum of 1, up to rounding.
std::vector<double> randomTaps(std::mt19937& rng, std::size_t n) {
    std::uniform_real_distribution<double> u(0.01, 1.0);
    std::vector<double> v(n);
    double s = 0;
    for (double& x : v) s += (x = u(rng));
    for (double& x : v) x /= s;
    return v;
}

// Random tiles with random touched spans: the resolve equals the reference
// bit for bit, pixels outside the spans included (they keep the sentinel).
TEST(TileResolve, MatchesReferenceOnRandomTiles) {
    std::mt19937 rng(99);
    struct Case {
        std::uint32_t S, h, hx;
        PsfMode mode;
    };
    const Case cases[] = {
        {1, 0, 0, PsfMode::BoxMean},        {2, 1, 0, PsfMode::BoxMean},
        {3, 1, 0, PsfMode::BoxMean},        {4, 1, 0, PsfMode::BoxMean},
        {8, 1, 0, PsfMode::BoxMean},        {5, 0, 0, PsfMode::BoxMean},
        {1, 2, 2, PsfMode::Separable},      {2, 1, 2, PsfMode::Separable},
        {3, 1, 3, PsfMode::Separable},      {4, 2, 6, PsfMode::Separable},
        {2, 1, 4, PsfMode::Separable},  // kernel wider than the halo: taps reach outside
        {1, 1, 1, PsfMode::TwoDimensional}, {2, 1, 2, PsfMode::TwoDimensional},
        {3, 2, 5, PsfMode::TwoDimensional}, {2, 0, 3, PsfMode::TwoDimensional},
        {2, 1, 2, static_cast<PsfMode>(3)},
    };
    for (const Case& cs : cases) {
        for (int rep = 0; rep < 6; ++rep) {
            SCOPED_TRACE(::testing::Message()
                         << "S " << cs.S << " h " << cs.h << " hx " << cs.hx << " mode "
                         << static_cast<int>(cs.mode) << " rep " << rep);
            const double bg = -0.75;
            const std::uint8_t C = static_cast<std::uint8_t>(1 + rep % 3);
            Tile t(cs.S, 7 + static_cast<std::uint32_t>(rep % 3),
                   5 + static_cast<std::uint32_t>(rep % 2), cs.h, C, bg);
            std::uniform_real_distribution<double> val(-5, 5);
            std::uniform_int_distribution<int> coin(0, 3);
            const i64 rw = t.ext.renderedWidthSubpx, rh = t.ext.renderedHeightSubpx;
            std::uniform_int_distribution<i64> colD(0, rw - 1);
            for (i64 r = 0; r < rh; ++r) {
                if (coin(rng) == 0) continue;  // untouched row
                i64 a = colD(rng), b = colD(rng);
                if (a > b) std::swap(a, b);
                for (i64 col = a; col <= b; ++col)
                    for (std::uint32_t c = 0; c < C; ++c) t.store(c, r, col, val(rng));
            }
            const std::size_t L = 2 * cs.hx + 1;
            Kernel k(cs.mode, cs.hx,
                     cs.mode == PsfMode::Separable ? randomTaps(rng, L) : std::vector<double>{},
                     cs.mode == PsfMode::Separable ? randomTaps(rng, L) : std::vector<double>{},
                     cs.mode == PsfMode::TwoDimensional ? randomTaps(rng, L * L)
                                                        : std::vector<double>{});

            // Copied before either side runs, because the reference filters in place and both must
            // start from the same samples.
            Tile want = t;
            Image got(C), ref(C);
            Ref{want, bg, ref.data}.psf(k.psf);
            if ((static_cast<unsigned>(cs.mode) & 3u) != 0)
                resolveTilePsf(t.S, t.y0, t.x0, bg, t.W, C, k.psf, t.ext, t.block(t.values),
                               t.block(t.scratch), t.rowMin.data(), t.rowMax.data(), got.view);
            else if (t.S >= 2)
                resolveTileBoxMean(t.y0, t.x0, t.ext, t.S, t.W, C, t.block(t.values),
                                   t.rowMin.data(), t.rowMax.data(), 0, 0, got.view);
            else
                resolveTileCopy(t.y0, t.x0, t.ext, t.W, C, t.block(t.values), t.rowMin.data(),
                                t.rowMax.data(), 0, 0, got.view);
            // Compares the padding between rows as well as the pixels.
            ASSERT_EQ(got.data, ref.data);
        }
    }
}

// A tile whose whole rendered region holds one value resolves to that value
// in every core pixel for the three kernel forms (dyadic taps keep the sums
// exact; the background differs and is never reached).
TEST(TileResolve, ConstantTileForEveryForm) {
    const double v = 3.25, bg = -7.0;
    const std::vector<double> t3 = {0.25, 0.5, 0.25};
    // The outer product of t3 with itself, so the 2D form describes the same filter as the
    // separable one.
    std::vector<double> t2;
    for (double a : t3)
        for (double b : t3) t2.push_back(a * b);
    for (PsfMode mode : {PsfMode::BoxMean, PsfMode::Separable, PsfMode::TwoDimensional}) {
        for (std::uint32_t S : {1u, 2u, 3u, 4u}) {
            SCOPED_TRACE(::testing::Message() << static_cast<int>(mode) << " S " << S);
            // One halo pixel is at least one sample, enough for the half width of 1 used below. At
            // S = 3 the sum 9 * 3.25 = 29.25 times the double 1/9 still rounds to 3.25, so exact
            // comparison holds.
            Tile t(S, 6, 4, 1, 2, bg);
            const i64 rw = t.ext.renderedWidthSubpx, rh = t.ext.renderedHeightSubpx;
            for (i64 r = 0; r < rh; ++r)
                for (i64 c = 0; c < rw; ++c)
                    for (std::uint32_t p = 0; p < 2; ++p) t.store(p, r, c, v);
            const bool sep = mode == PsfMode::Separable, two = mode == PsfMode::TwoDimensional;
            Kernel k(mode, mode == PsfMode::BoxMean ? 0 : 1, sep ? t3 : std::vector<double>{},
                     sep ? t3 : std::vector<double>{}, two ? t2 : std::vector<double>{});
            TileBuffer tb;
            tb.width = t.W;
            tb.values = t.block(t.values);
            tb.resolveScratch = t.block(t.scratch);
            tb.rowMin = t.rowMin.data();
            tb.rowMax = t.rowMax.data();
            Image img(2);
            resolveTileBuffer(tb, S, t.y0, t.x0, bg, k.psf, t.ext, img.view);
            for (std::uint32_t p = 0; p < 2; ++p)
                for (std::uint32_t y = 0; y < Image::kH; ++y)
                    for (std::uint32_t x = 0; x < Image::kW; ++x) {
                        const bool core =
                            y >= t.y0 && y < t.y0 + t.ch && x >= t.x0 && x < t.x0 + t.cw;
                        ASSERT_EQ(img.at(p, y, x), core ? v : -123.0) << p << " " << y << " " << x;
                    }
        }
    }
}

TEST(TileResolve, EmptyTileWritesNothing) {
    Kernel k(PsfMode::Separable, 2, {0.1, 0.2, 0.4, 0.2, 0.1}, {0.1, 0.2, 0.4, 0.2, 0.1}, {});
    // Nothing is stored, so every row keeps its empty span. The kernel's half width must not widen
    // that into a reach, and not even background may be written.
    Tile t(2, 6, 4, 1, 1, 0.0);
    TileBuffer tb;
    tb.width = t.W;
    tb.values = t.block(t.values);
    tb.resolveScratch = t.block(t.scratch);
    tb.rowMin = t.rowMin.data();
    tb.rowMax = t.rowMax.data();
    Image img(1);
    resolveTileBuffer(tb, 2, t.y0, t.x0, 0.0, k.psf, t.ext, img.view);
    for (double x : img.data) ASSERT_EQ(x, -123.0);
}

// S = 3 without a point-spread function: one stored block of samples gives
// exactly its pixels, each the nine-sample sum times the double 1/9.
TEST(TileResolve, BoxMeanOfThreeBySixSamples) {
    // No halo, so sample (0, 0) is the corner of the core and W = 4 * 3 = 12.
    Tile t(3, 4, 3, 0, 1, 0.0);
    // Pixel row 1, pixel columns 1 and 2: sample rows 3..5, columns 3..8.
    double want[2] = {0, 0};
    for (i64 r = 3; r < 6; ++r)
        for (i64 c = 3; c < 9; ++c) {
            const double v = 0.1 * static_cast<double>(r * 10 + c);
            t.store(0, r, c, v);
            // Columns 3..5 go to entry 0 and 6..8 to entry 1. Adding in row order matches the
            // summation order of the resolve, which matters as multiples of 0.1 are inexact.
            want[(c - 3) / 3] += v;
        }
    Image img(1);
    resolveTileBoxMean(t.y0, t.x0, t.ext, 3, t.W, 1, t.block(t.values), t.rowMin.data(),
                       t.rowMax.data(), 0, 0, img.view);
    for (std::uint32_t y = 0; y < Image::kH; ++y)
        for (std::uint32_t x = 0; x < Image::kW; ++x) {
            double expect = -123.0;
            if (y == t.y0 + 1u && (x == t.x0 + 1u || x == t.x0 + 2u))
                expect = want[x - t.x0 - 1] * (1.0 / 9.0);
            EXPECT_EQ(img.at(0, y, x), expect) << y << " " << x;
        }
}

// Samples stored in the left halo: with a point-spread function the row's
// span starts at pixel column 0 only when one lies within hx sample columns
// of the core; a touched run into the right halo is cut at the core's end.
TEST(TileResolve, HaloSamplesAndSpanWidening) {
    Kernel k(PsfMode::Separable, 2, {0.125, 0.25, 0.25, 0.25, 0.125},
             {0.125, 0.25, 0.25, 0.25, 0.125}, {});
    struct Case {
        i64 col;  // stored sample column in row 5 (core starts at column 4)
        bool written;
    };
    // With hx = 2, column 1 reaches column 3, still in the halo, while columns 2 and 3 reach 4 and
    // 5, both in pixel column 0.
    for (const Case& c : {Case{1, false}, Case{2, true}, Case{3, true}}) {
        Tile t(2, 5, 3, 2, 1, 0.0);
        t.store(0, 5, c.col, 1.0);
        TileBuffer tb;
        tb.width = t.W;
        tb.values = t.block(t.values);
        tb.resolveScratch = t.block(t.scratch);
        tb.rowMin = t.rowMin.data();
        tb.rowMax = t.rowMax.data();
        Image img(1);
        resolveTileBuffer(tb, 2, t.y0, t.x0, 0.0, k.psf, t.ext, img.view);
        // Sample row 5 is pixel row 0 (core rows start at 4); hy = 2 reaches
        // pixel rows 0 and 1 (sample rows 4..7).
        EXPECT_EQ(img.at(0, t.y0, t.x0) != -123.0, c.written) << c.col;
        EXPECT_EQ(img.at(0, t.y0 + 1, t.x0) != -123.0, c.written) << c.col;
        // Pixel row 2 covers sample rows 8 and 9, whose window starts at row 6, past the stored
        // sample.
        EXPECT_EQ(img.at(0, t.y0 + 2, t.x0), -123.0);
        // Pixel column 1 starts at sample column 6, beyond the furthest reach of 3 + 2 = 5.
        EXPECT_EQ(img.at(0, t.y0, t.x0 + 1), -123.0);
    }
    // A run from the core into the right halo is cut at column cw - 1.
    Tile t(1, 5, 3, 2, 1, 0.0);
    // The core spans columns 2..6 here, so the run 4..8 starts at pixel column 2 and is cut at 4;
    // sample row 3 is pixel row 1.
    for (i64 col = 4; col < 9; ++col) t.store(0, 3, col, 2.0);
    Image img(1);
    resolveTileCopy(t.y0, t.x0, t.ext, t.W, 1, t.block(t.values), t.rowMin.data(), t.rowMax.data(),
                    0, 0, img.view);
    for (std::uint32_t x = 0; x < Image::kW; ++x)
        EXPECT_EQ(img.at(0, t.y0 + 1, x), x >= t.x0 + 2u && x < t.x0 + 5u ? 2.0 : -123.0) << x;
}

}  // namespace
}  // namespace pexal
