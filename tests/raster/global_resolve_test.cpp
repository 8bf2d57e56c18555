/*
 * Checks the resolve of a sub-pixel buffer into output pixels, against a plain scalar computation
 * and against values worked out by hand. Camera and Frame own the storage that the camera record
 * and the output view point into, so both must outlive the resolve that uses them. The stripe
 * tests allocate a buffer, begin or place a stripe, write samples, resolve the matching output
 * rows and move down; an output row is a sub-pixel row divided by S. Frames start at -99.0, so
 * that value marks an element that was not written. Pixel comparisons are exact, which makes the
 * order of the floating-point additions part of what is tested.
 */
#include "raster/global_resolve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

namespace pexal {
namespace {

using i64 = std::int64_t;

// Owns the tap arrays and the record whose kernel entries point at them. An empty vector yields a
// length of 0, which is how a form leaves out the kernels it does not use.
struct Camera {
    std::vector<double> kx, ky, k2;
    CameraWorkRecord rec;
    Camera(std::uint32_t S, PsfMode mode, std::uint32_t h, std::vector<double> x,
           std::vector<double> y, std::vector<double> two)
        : kx(std::move(x)), ky(std::move(y)), k2(std::move(two)) {
        rec.subSample = S;
        rec.psfKernel.mode = mode;
        // One half width serves both axes, while the tap counts come from the vectors. A full
        // kernel therefore needs 2h + 1 taps per axis, or (2h + 1) squared for the 2D form: h = 2
        // goes with 5 or 25.
        rec.psfKernel.halfWidthX = h;
        rec.psfKernel.halfWidthY = h;
        // Pointers are taken from the members after the move, not from the parameters, which no
        // longer hold the taps.
        rec.psfKernel.kernelX = KernelArray{kx.data(), static_cast<std::uint32_t>(kx.size())};
        rec.psfKernel.kernelY = KernelArray{ky.data(), static_cast<std::uint32_t>(ky.size())};
        rec.psfKernel.kernel2d = KernelArray{k2.data(), static_cast<std::uint32_t>(k2.size())};
    }
    // A copy would get its own vectors while its record still pointed at the taps of the source,
    // so copying is off.
    Camera(const Camera&) = delete;
};

// Output image whose rows are three elements longer than the pixels they hold. A write past the
// end of a row lands in that gap and replaces its -99.0, so comparing the whole data vectors of
// two frames covers stray writes too.
struct Frame {
    std::uint32_t C, H, Wd, stride;
    std::vector<double> data;
    NdArray view;
    Frame(std::uint32_t C_, std::uint32_t H_, std::uint32_t W_)
        : C(C_), H(H_), Wd(W_), stride(W_ + 3), data(std::size_t{C_} * H_ * (W_ + 3), -99.0) {
        // The view holds a raw pointer into data, so data must keep its size for the life of the
        // frame.
        view.data = data.data();
        view.count = static_cast<std::uint32_t>(data.size());
        view.ndim = 3;
        view.shape[0] = C;
        view.shape[1] = H;
        view.shape[2] = Wd;
        // Strides count elements, not bytes: H = 13 and W = 19 give a row stride of 22 and a plane
        // stride of 286.
        view.strides[0] = H * stride;
        view.strides[1] = stride;
        view.strides[2] = 1;
    }
    // The index is computed in 64 bits. x may go up to stride - 1, which lets a test look into the
    // gap behind a row.
    double& at(std::uint32_t c, i64 y, i64 x) {
        return data[static_cast<std::size_t>(c * i64{H} * stride + y * stride + x)];
    }
};

// The resolve rules written out pixel by pixel.
void reference(const GlobalSubpxBuffer& b, const CameraWorkRecord& cam, double bg, Frame& out,
               std::uint32_t y0, std::uint32_t y1) {
    // Signed 64-bit values, because taps near an edge produce negative rows and columns. The
    // output width is floored: a core of 3 columns with S = 4 gives no pixel.
    const i64 S = cam.subSample, outW = b.coreWidth / S, ph = b.paddedHeight;
    const PsfKernel& k = cam.psfKernel;
    const i64 hx = k.halfWidthX, hy = k.halfWidthY;
    // Reads a sample in buffer coordinates, with the background standing in for anything outside.
    // The column limit is the row stride and not the core width, so what a row stores beside the
    // core counts as samples.
    auto B = [&](std::uint32_t c, i64 r, i64 col) {
        if (r < 0 || r >= ph || col < 0 || col >= b.rowStride) return bg;
        return b.planes.data[c * b.planes.planeSize + r * b.rowStride + col];
    };
    // The low two bits choose the form: 1 runs the two passes, 0 takes the plain mean, 2 and 3 use
    // the 2D taps.
    const unsigned mode = static_cast<unsigned>(k.mode) & 3u;
    if (mode == 1) {
        // Row pass: T holds, for each buffer row and output column, the horizontal taps summed
        // over the S sub-pixel columns of the pixel. Folding both passes into one loop nest could
        // round differently and break the exact comparison.
        std::vector<double> T(static_cast<std::size_t>(b.channelCount * ph * outW));
        for (std::uint32_t c = 0; c < b.channelCount; ++c)
            for (i64 r = 0; r < ph; ++r)
                for (i64 x = 0; x < outW; ++x) {
                    double s = 0.0;
                    // With S = 2, hx = 2 and originX = -2, pixel x = 3 reads from column 6 + 0 + 0
                    // - 2 + 2 = 6 up to column 6 + 1 + 4 - 2 + 2 = 11, where l = 1 and m = 4.
                    for (i64 l = 0; l < S; ++l)
                        for (i64 m = 0; m < k.kernelX.length; ++m)
                            s += k.kernelX.data[m] * B(c, r, x * S + l + m - hx - b.originX);
                    T[static_cast<std::size_t>((c * ph + r) * outW + x)] = s;
                }
        double tbg = 0.0;  // a temporary row of a background-only buffer row
        // Built from the same additions as s above, not as bg times the sum of the taps, so a row
        // outside the buffer gets bit for bit what a stored background row would get.
        for (i64 l = 0; l < S; ++l)
            for (i64 m = 0; m < k.kernelX.length; ++m) tbg += k.kernelX.data[m] * bg;
        // This form multiplies by a reciprocal, the others divide by S * S. For S = 3 the
        // reciprocal 1/9 is inexact, so swapping one for the other can change the last bit.
        const double f = 1.0 / static_cast<double>(S * S);
        for (i64 y = y0; y < y1; ++y)
            for (i64 x = 0; x < outW; ++x)
                for (std::uint32_t c = 0; c < b.channelCount; ++c) {
                    double s = 0.0;
                    for (i64 kk = 0; kk < S; ++kk)
                        for (i64 n = 0; n < k.kernelY.length; ++n) {
                            // y is an output row of the whole image, and originY takes it into the
                            // buffer. With S = 2, hy = 2, originY = 8 and y = 5 the first tap
                            // reads row 10 + 0 + 0 - 2 - 8 = 0.
                            const i64 r = S * y + kk + n - hy - b.originY;
                            const double tv =
                                r >= 0 && r < ph
                                    ? T[static_cast<std::size_t>((c * ph + r) * outW + x)]
                                    : tbg;
                            s += k.kernelY.data[n] * tv;
                        }
                    out.at(c, y, x) = f * s;
                }
        return;
    }
    // No full pixel fits, so the frame keeps what it held.
    if (S > b.coreWidth) return;
    for (i64 y = y0; y < y1; ++y)
        for (i64 x = 0; x < outW; ++x)
            for (std::uint32_t c = 0; c < b.channelCount; ++c) {
                // One running sum per pixel, fed by sub-pixel row and then by column. Another
                // order could round differently.
                double sum = 0.0;
                for (i64 kk = 0; kk < S; ++kk)
                    for (i64 l = 0; l < S; ++l) {
                        if (mode == 0) {
                            sum += B(c, S * y + kk - b.originY, S * x + l - b.originX);
                            continue;
                        }
                        // The 2D taps lie row by row in a square: hx = 1 gives a side of 3, and m
                        // = 5 is tap row 1, column 2. The side comes from hx alone, so hy has to
                        // equal it, as Camera ensures.
                        const i64 side = 2 * hx + 1;
                        double taps = 0.0;
                        for (i64 m = 0; m < k.kernel2d.length; ++m)
                            taps += B(c, S * y + kk + m / side - hy - b.originY,
                                      S * x + l + m % side - hx - b.originX) *
                                    k.kernel2d.data[m];
                        // The taps of one sub-pixel are summed on their own before they join the
                        // pixel, which is again a matter of rounding order.
                        sum += taps;
                    }
                out.at(c, y, x) = sum / (static_cast<double>(S) * static_cast<double>(S));
            }
}

// Positive taps that add up to 1 apart from rounding. The lower bound of 0.01 keeps the divisor
// above zero, and with n = 0 neither loop runs.
std::vector<double> randomTaps(std::mt19937& rng, std::size_t n) {
    std::uniform_real_distribution<double> u(0.01, 1.0);
    std::vector<double> v(n);
    double s = 0;
    for (double& x : v) s += (x = u(rng));
    for (double& x : v) x /= s;
    return v;
}

// Stripes of random samples resolved on a pool: bit-identical to the
// reference for every form, with the camera's halo and with a halo smaller
// than the kernel (taps outside the buffer).
TEST(GlobalResolve, StripesMatchReference) {
    WorkerPool pool(3);
    // The fixed seed repeats the same taps and samples on each run, so a failing case can be
    // reproduced.
    std::mt19937 rng(5);
    struct Case {
        std::uint32_t S, haloSubpx, h;
        PsfMode mode;
    };
    // In {2, 0, 2} and {2, 1, 3} the halo is shorter than the half width, so edge taps fall on the
    // background value. In the others it covers the kernel. {3, 3, 0} has a halo that no tap
    // needs, which leaves the shift by the origin as the thing under test.
    const Case cases[] = {
        {1, 0, 0, PsfMode::BoxMean},        {2, 0, 0, PsfMode::BoxMean},
        {3, 3, 0, PsfMode::BoxMean},        {2, 2, 2, PsfMode::Separable},
        {4, 8, 6, PsfMode::Separable},      {3, 3, 3, PsfMode::Separable},
        {2, 2, 2, PsfMode::TwoDimensional}, {3, 3, 2, PsfMode::TwoDimensional},
        {2, 0, 2, PsfMode::Separable},      {2, 1, 3, PsfMode::TwoDimensional},
        {8, 8, 5, PsfMode::Separable},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(::testing::Message() << "S " << cs.S << " halo " << cs.haloSubpx << " h "
                                          << cs.h << " mode " << static_cast<int>(cs.mode));
        const std::size_t L = 2 * cs.h + 1;
        const bool sep = cs.mode == PsfMode::Separable, two = cs.mode == PsfMode::TwoDimensional;
        Camera cam(cs.S, cs.mode, cs.h, sep ? randomTaps(rng, L) : std::vector<double>{},
                   sep ? randomTaps(rng, L) : std::vector<double>{},
                   two ? randomTaps(rng, L * L) : std::vector<double>{});
        const std::uint32_t W = 19, H = 13, C = 2;
        const double bg = 0.375;
        // Four output rows per stripe, so the 13 rows split into stripes of 4, 4, 4 and 1.
        const std::uint32_t stripe = 4 * cs.S;  // sub-pixel rows per stripe
        Result<GlobalSubpxBuffer> r =
            allocGlobalSubpxBuffer(bg, C, W * cs.S, stripe, static_cast<std::int32_t>(cs.haloSubpx),
                                   static_cast<std::int32_t>(cs.haloSubpx));
        ASSERT_TRUE(r.ok());
        GlobalSubpxBuffer& b = r.value;
        Frame got(C, H, W), want(C, H, W);
        std::uniform_real_distribution<double> val(-3, 3);
        for (std::uint32_t y0 = 0; y0 < H * cs.S; y0 += stripe) {
            const std::uint32_t y1 = std::min(y0 + stripe, H * cs.S);
            beginGlobalStripe(b, bg, y0, y1);
            // Samples go in after the stripe has begun, and everywhere up to the plane count, so
            // elements beside the core hold random values as well and both sides have to read them
            // alike.
            for (std::uint32_t i = 0; i < b.planes.count; ++i) b.planes.data[i] = val(rng);
            // Both passes write the same rows. The one with four workers comes last, so its pixels
            // are the ones compared at the end.
            for (std::uint16_t workers : std::initializer_list<std::uint16_t>{1, 4}) {
                const GlobalResolveResult res = resolveGlobalBuffer(bg, &pool, b, cam.rec, got.view,
                                                                    y0 / cs.S, y1 / cs.S, workers);
                ASSERT_EQ(res.code, ErrorCode::Ok);
                // A range holds at least one output row: the last stripe has a single row, so four
                // workers still give one range.
                EXPECT_EQ(res.rangeCount, std::min<std::uint32_t>(workers, (y1 - y0) / cs.S));
            }
            reference(b, cam.rec, bg, want, y0 / cs.S, y1 / cs.S);
        }
        EXPECT_EQ(got.data, want.data);
        freeGlobalSubpxBuffer(b);
    }
}

// A buffer that holds one value everywhere resolves to it for the three
// forms (dyadic taps keep every sum exact).
TEST(GlobalResolve, ConstantBufferForEveryForm) {
    const std::vector<double> t3 = {0.25, 0.5, 0.25};
    std::vector<double> t2;
    // Outer product stored row by row, the layout the 2D form reads. Its nine taps run from 0.0625
    // at the corners to 0.25 in the middle and sum to exactly 1.
    for (double a : t3)
        for (double c : t3) t2.push_back(a * c);
    for (PsfMode mode : {PsfMode::BoxMean, PsfMode::Separable, PsfMode::TwoDimensional}) {
        const bool sep = mode == PsfMode::Separable, two = mode == PsfMode::TwoDimensional;
        Camera cam(2, mode, 1, sep ? t3 : std::vector<double>{}, sep ? t3 : std::vector<double>{},
                   two ? t2 : std::vector<double>{});
        // At S = 2 the core of 16 by 12 sub-pixels makes 8 by 6 pixels. The buffer is resolved as
        // allocated, so its contents come from the fill value given here. A tap outside it reads
        // 1.5 as well.
        Result<GlobalSubpxBuffer> r = allocGlobalSubpxBuffer(1.5, 1, 16, 12, 2, 2);
        ASSERT_TRUE(r.ok());
        Frame out(1, 6, 8);
        // Two workers are requested without a pool, and the call still has to succeed.
        const GlobalResolveResult res =
            resolveGlobalBuffer(1.5, nullptr, r.value, cam.rec, out.view, 0, 6, 2);
        EXPECT_EQ(res.code, ErrorCode::Ok);
        for (i64 y = 0; y < 6; ++y)
            for (i64 x = 0; x < 8; ++x) EXPECT_EQ(out.at(0, y, x), 1.5) << static_cast<int>(mode);
        EXPECT_EQ(out.at(0, 0, 8), -99.0);  // the padding of the view is not touched
        freeGlobalSubpxBuffer(r.value);
    }
}

// S = 2 box mean without a halo: each pixel is its four samples over 4.0,
// and a stripe of 10 sub-pixel rows fills output rows y0/2 .. y0/2 + 4.
TEST(GlobalResolve, BoxMeanOfFourSamples) {
    Camera cam(2, PsfMode::BoxMean, 0, {}, {}, {});
    Result<GlobalSubpxBuffer> r = allocGlobalSubpxBuffer(0.0, 1, 6, 10, 0, 0);
    ASSERT_TRUE(r.ok());
    GlobalSubpxBuffer& b = r.value;
    // The stripe starts at sub-pixel row 10, so buffer row 0 belongs to output row 5, and the
    // resolve below is asked for rows 5 to 10, the end excluded.
    beginGlobalStripe(b, 0.0, 10, 20);
    // Most multiples of 0.1 are inexact in binary, so a changed order of additions can show up in
    // the comparison.
    for (std::uint32_t i = 0; i < b.planes.count; ++i) b.planes.data[i] = 0.1 * i;
    Frame out(1, 12, 3);
    const GlobalResolveResult res =
        resolveGlobalBuffer(0.0, nullptr, b, cam.rec, out.view, 5, 10, 1);
    EXPECT_EQ(res.rangeCount, 1u);
    for (i64 y = 0; y < 12; ++y)
        for (i64 x = 0; x < 3; ++x) {
            if (y < 5 || y >= 10) {
                EXPECT_EQ(out.at(0, y, x), -99.0);
                continue;
            }
            // Output row 6, column 1 gives r0 = 2 and c0 = 2, hence elements 14, 15, 20 and 21.
            // Their sum is about 7.0 and the pixel about 1.75.
            const i64 r0 = 2 * (y - 5), c0 = 2 * x;
            const double* p = b.planes.data;
            // The parentheses spell out the order of additions: upper row left to right, then
            // lower row.
            const double sum = ((p[r0 * 6 + c0] + p[r0 * 6 + c0 + 1]) + p[(r0 + 1) * 6 + c0]) +
                               p[(r0 + 1) * 6 + c0 + 1];
            EXPECT_EQ(out.at(0, y, x), sum / 4.0) << y << " " << x;
        }
    freeGlobalSubpxBuffer(b);
}

// A resolve that restores the background gives the same pixels and leaves
// every buffer element at the background (S = 1, 2, 3, 4 box means without
// halo, any worker count); buffers with a halo or a kernel are not restored.
TEST(GlobalResolve, RestoringResolveLeavesOnlyTheBackground) {
    std::mt19937 rng(5);
    WorkerPool pool(3);
    std::uniform_real_distribution<double> val(-3, 3);
    for (std::uint32_t S : {1u, 2u, 3u, 4u}) {
        for (std::uint16_t workers : std::initializer_list<std::uint16_t>{1, 4}) {
            SCOPED_TRACE(::testing::Message() << "S " << S << " workers " << workers);
            Camera cam(S, PsfMode::BoxMean, 0, {}, {}, {});
            const std::uint32_t W = 11, H = 9, C = 2;
            const double bg = -0.0;  // a sign the block fill must keep
            Result<GlobalSubpxBuffer> a = allocGlobalSubpxBuffer(bg, C, W * S, 4 * S, 0, 0);
            // Both buffers get the same samples; a is resolved plainly and b with the restore, so
            // their frames must match.
            Result<GlobalSubpxBuffer> b = allocGlobalSubpxBuffer(bg, C, W * S, 4 * S, 0, 0);
            ASSERT_TRUE(a.ok() && b.ok());
            EXPECT_TRUE(restoresBackground(a.value, cam.rec));
            Frame plain(C, H, W), restored(C, H, W);
            for (std::uint32_t y0 = 0; y0 < H * S; y0 += 4 * S) {
                const std::uint32_t y1 = std::min(y0 + 4 * S, H * S);
                // a is begun anew for each stripe, while b is merely placed and must already hold
                // the background.
                beginGlobalStripe(a.value, bg, y0, y1);
                placeGlobalStripe(b.value, y0, y1);  // left clean by the last resolve
                // Samples of the stripe's rows only, as its tiles store them;
                // some keep the background.
                const GlobalSubpxBuffer& g = b.value;
                for (std::uint32_t i = 0; i < g.planes.count; ++i) {
                    // Checked before new samples go in, so from the second stripe on this tests
                    // what the previous restoring resolve left behind. The sign needs its own
                    // check because -0.0 == 0.0 is true.
                    ASSERT_EQ(std::signbit(g.planes.data[i]), true);
                    ASSERT_EQ(g.planes.data[i], 0.0);
                    // The last stripe covers S of the buffer's 4 * S rows. A sample stored below
                    // them would lie outside the rows being resolved and could stay behind.
                    const std::uint32_t row = (i % g.planes.planeSize) / g.rowStride;
                    if (i % 3 == 0 || row >= y1 - y0) continue;
                    a.value.planes.data[i] = g.planes.data[i] = val(rng);
                }
                ASSERT_EQ(resolveGlobalBuffer(bg, &pool, a.value, cam.rec, plain.view, y0 / S,
                                              y1 / S, workers)
                              .code,
                          ErrorCode::Ok);
                ASSERT_EQ(resolveGlobalBuffer(bg, &pool, b.value, cam.rec, restored.view, y0 / S,
                                              y1 / S, workers, true)
                              .code,
                          ErrorCode::Ok);
            }
            EXPECT_EQ(plain.data, restored.data);
            // Covers the last stripe, which no later round of the loop inspects.
            for (std::uint32_t i = 0; i < b.value.planes.count; ++i) {
                ASSERT_EQ(b.value.planes.data[i], 0.0);
                ASSERT_TRUE(std::signbit(b.value.planes.data[i]));
            }
            freeGlobalSubpxBuffer(a.value);
            freeGlobalSubpxBuffer(b.value);
        }
    }
    // A halo, or a kernel other than the box mean: each row serves several
    // output rows, so nothing is restored.
    Camera box(2, PsfMode::BoxMean, 0, {}, {}, {});
    // A halo along one axis is enough for a refusal, even with the box mean.
    Result<GlobalSubpxBuffer> halo = allocGlobalSubpxBuffer(1.0, 1, 8, 4, 0, 2);
    ASSERT_TRUE(halo.ok());
    EXPECT_FALSE(restoresBackground(halo.value, box.rec));
    const std::vector<double> t3 = {0.25, 0.5, 0.25};
    Camera sep(2, PsfMode::Separable, 1, t3, t3, {});
    // This buffer has no halo, which leaves the kernel as the reason for the refusal.
    Result<GlobalSubpxBuffer> plainBuffer = allocGlobalSubpxBuffer(1.0, 1, 8, 4, 0, 0);
    ASSERT_TRUE(plainBuffer.ok());
    EXPECT_FALSE(restoresBackground(plainBuffer.value, sep.rec));
    freeGlobalSubpxBuffer(halo.value);
    freeGlobalSubpxBuffer(plainBuffer.value);
}

// The reported count follows the requested rows and workers even where no pixel is written, apart
// from the separable case without buffer rows.
TEST(GlobalResolve, RangeCountsAndEmptyKernels) {
    WorkerPool pool(2);
    // No rows: nothing runs.
    {
        Camera cam(2, PsfMode::Separable, 0, {1.0}, {1.0}, {});
        GlobalSubpxBuffer b;  // never read
        Frame out(1, 2, 2);
        const GlobalResolveResult res =
            resolveGlobalBuffer(0.0, &pool, b, cam.rec, out.view, 3, 3, 4);
        EXPECT_EQ(res.rangeCount, 0u);
        EXPECT_EQ(res.code, ErrorCode::Ok);
    }
    // Four workers and three rows: three ranges.
    {
        Camera cam(1, PsfMode::BoxMean, 0, {}, {}, {});
        Result<GlobalSubpxBuffer> r = allocGlobalSubpxBuffer(2.0, 1, 4, 3, 0, 0);
        Frame out(1, 3, 4);
        EXPECT_EQ(resolveGlobalBuffer(2.0, &pool, r.value, cam.rec, out.view, 0, 3, 4).rangeCount,
                  3u);
        for (i64 y = 0; y < 3; ++y) EXPECT_EQ(out.at(0, y, 3), 2.0);
        freeGlobalSubpxBuffer(r.value);
    }
    // Separable with no buffer rows: the first pass runs nothing, count 1.
    {
        Camera cam(1, PsfMode::Separable, 0, {1.0}, {1.0}, {});
        Result<GlobalSubpxBuffer> r = allocGlobalSubpxBuffer(2.0, 1, 4, 0, 0, 0);
        Frame out(1, 3, 4);
        const GlobalResolveResult res =
            resolveGlobalBuffer(2.0, &pool, r.value, cam.rec, out.view, 0, 3, 4);
        EXPECT_EQ(res.rangeCount, 1u);
        EXPECT_EQ(res.code, ErrorCode::Ok);
        freeGlobalSubpxBuffer(r.value);
    }
    // Empty kernels make every pixel of the rows 0; C = 0 or Wc < S write
    // nothing but still report the ranges.
    for (PsfMode mode : {PsfMode::Separable, PsfMode::TwoDimensional}) {
        const bool sep = mode == PsfMode::Separable;
        // In the separable form the X taps are empty while Y has one tap of 1.0, so the zero has
        // to come from the row pass: an empty sum is 0, and 1.0 * 0 stays 0.
        Camera cam(2, mode, 0, sep ? std::vector<double>{} : std::vector<double>{},
                   sep ? std::vector<double>{1.0} : std::vector<double>{}, {});
        Result<GlobalSubpxBuffer> r = allocGlobalSubpxBuffer(2.0, 1, 8, 4, 0, 0);
        // The buffer holds 2.0 and the frame -99.0, so a 0 can come from neither and shows that
        // the pixel was written.
        Frame out(1, 2, 4);
        EXPECT_EQ(resolveGlobalBuffer(2.0, &pool, r.value, cam.rec, out.view, 0, 2, 2).code,
                  ErrorCode::Ok);
        for (i64 y = 0; y < 2; ++y)
            for (i64 x = 0; x < 4; ++x) EXPECT_EQ(out.at(0, y, x), 0.0);
        freeGlobalSubpxBuffer(r.value);
    }
    {
        // A core of 3 columns is narrower than S = 4 and gives no pixel, yet the two output rows
        // still count as two ranges. The frame is one pixel wide, so a stray write would have a
        // place to show.
        Camera cam(4, PsfMode::BoxMean, 0, {}, {}, {});
        Result<GlobalSubpxBuffer> r = allocGlobalSubpxBuffer(2.0, 1, 3, 8, 0, 0);
        Frame out(1, 2, 1);
        EXPECT_EQ(resolveGlobalBuffer(2.0, &pool, r.value, cam.rec, out.view, 0, 2, 2).rangeCount,
                  2u);
        for (double v : out.data) EXPECT_EQ(v, -99.0);
        freeGlobalSubpxBuffer(r.value);
    }
}

// With S = 1 the temporary of the row pass needs channels * padded height * core width doubles.
// The sizes are set by hand and no planes are allocated, so the limits must be tested before a
// sample is read.
TEST(GlobalResolve, TemporarySizeLimits) {
    Camera cam(1, PsfMode::Separable, 0, {1.0}, {1.0}, {});
    Frame out(1, 1, 1);
    GlobalSubpxBuffer b;  // sizes only: the checks fail before any pass
    b.channelCount = 1;
    // 2^15 * 2^14 = 2^29 elements: the count fits in 32 bits, but at 8 bytes each they take 2^32
    // bytes.
    b.coreWidth = 1u << 15;
    b.paddedHeight = 1u << 14;
    EXPECT_EQ(resolveGlobalBuffer(0.0, nullptr, b, cam.rec, out.view, 0, 1, 1).code,
              ErrorCode::OutOfMemory);
    // 2^17 * 2^16 = 2^33 elements, so here the count itself exceeds 32 bits.
    b.coreWidth = 1u << 17;
    b.paddedHeight = 1u << 16;
    EXPECT_EQ(resolveGlobalBuffer(0.0, nullptr, b, cam.rec, out.view, 0, 1, 1).code,
              ErrorCode::Overflow);
    // One plane has 2^31 elements and still fits in an unsigned 32-bit count. Three channels make
    // 3 * 2^31, which does not, so the channel factor has to be part of the check.
    b.coreWidth = 1u << 16;
    b.paddedHeight = 1u << 15;
    b.channelCount = 3;
    EXPECT_EQ(resolveGlobalBuffer(0.0, nullptr, b, cam.rec, out.view, 0, 1, 1).code,
              ErrorCode::Overflow);
    // A refused resolve leaves the output as it was.
    EXPECT_EQ(out.at(0, 0, 0), -99.0);
}

}  // namespace
}  // namespace pexal
