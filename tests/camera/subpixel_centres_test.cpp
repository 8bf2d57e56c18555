/*
 * Runs fillSubpixelCentres over half-open pixel rectangles and checks what lands in its output, a
 * buffer split into an x plane followed by a y plane. The tests that look at untouched cells fill
 * the buffer with a sentinel first, so one comparison tells whether a cell was written. Identity
 * lenses are held against the centre formula, while a distorted lens is checked by sending the
 * results back through distortPixel. The remaining tests cover a failing batch, empty rectangles,
 * buffer checks and the ends of the integer range.
 */
#include "camera/subpixel_centres.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "camera/lens.h"
#include "camera_fixtures.h"

namespace pexal {
namespace {

using test::brownConrady;
using test::lensCamera;

constexpr double kSentinel = -12345.0;

// A grid of two planes of `plane` doubles filled with the sentinel.
struct Grid {
    // x values fill [0, plane) and y values [plane, 2 * plane). The function gets only the total
    // length, so its half has to equal plane for y() to look in the right place.
    std::vector<double> data;
    std::size_t plane;
    explicit Grid(std::size_t planeSize) : data(2 * planeSize, kSentinel), plane(planeSize) {}
    double x(std::size_t k) const { return data[k]; }
    double y(std::size_t k) const { return data[plane + k]; }
};

// Pixels 2 and 3 at S = 2 hold sub-pixels 4 to 7, centred at 4.5 / 2 = 2.25 up to 7.5 / 2 = 3.75.
// Pixel row 1 gives 2.5 / 2 = 1.25 and 3.5 / 2 = 1.75.
TEST(FillSubpixelCentres, IdentityLensWorkedExample) {
    const CameraWorkRecord cam = lensCamera(DistortionParams{}, 0.01, 1e-5, 200, 100, 2);
    Grid g(10);  // stride 5: column 4 of each row stays untouched
    ASSERT_EQ(fillSubpixelCentres(cam, 2, 4, 1, 2, 5, g.data.data(), g.data.size()), ErrorCode::Ok);
    const double xs[4] = {2.25, 2.75, 3.25, 3.75};
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(g.x(r * 5 + c), xs[c]);
            EXPECT_EQ(g.y(r * 5 + c), r == 0 ? 1.25 : 1.75);
        }
        EXPECT_EQ(g.x(r * 5 + 4), kSentinel);
        EXPECT_EQ(g.y(r * 5 + 4), kSentinel);
    }
}

TEST(FillSubpixelCentres, IdentityCentresFollowTheSubpixelFormula) {
    // The rows come out 4, 12, 16 and 28 columns long, so they end both on and between multiples
    // of eight.
    for (std::uint32_t s : {1u, 3u, 4u, 7u}) {
        const CameraWorkRecord cam = lensCamera(DistortionParams{}, 0.01, 1e-5, 200, 100, s);
        // The upper bounds are exclusive: four pixel columns, -1 to 2, and three rows, -2 to 0.
        // The negative ones lie outside the image and still follow the formula.
        const int x0 = -1, x1 = 3, y0 = -2, y1 = 1;
        const std::uint32_t ncols = 4 * s, nrows = 3 * s;
        const std::uint32_t stride = ncols + 3;
        Grid g(static_cast<std::size_t>(nrows) * stride);
        ASSERT_EQ(fillSubpixelCentres(cam, x0, x1, y0, y1, stride, g.data.data(), g.data.size()),
                  ErrorCode::Ok);
        for (std::uint32_t r = 0; r < nrows; ++r) {
            for (std::uint32_t c = 0; c < ncols; ++c) {
                // Sub-pixel k of pixel p is centred at (p S + k + 0.5) / S.
                const int gx = x0 * static_cast<int>(s) + static_cast<int>(c);
                // The cast to int keeps the product signed; in unsigned arithmetic a negative y0
                // would wrap to a huge value.
                const int gy = y0 * static_cast<int>(s) + static_cast<int>(r);
                EXPECT_NEAR(g.x(r * stride + c), (gx + 0.5) / s, 1e-14);
                EXPECT_NEAR(g.y(r * stride + c), (gy + 0.5) / s, 1e-14);
            }
        }
        if (s == 3) EXPECT_NEAR(g.x(0), -5.0 / 6.0, 1e-15);  // halo column left of the image
    }
}

TEST(FillSubpixelCentres, DistortedCentresMapBackThroughTheForwardModel) {
    const CameraWorkRecord cam =
        lensCamera(brownConrady(-0.2, 0.05, -0.01, 0.001, -0.0005), 0.004, 1e-5, 320, 240, 2);
    // Rows of 9 sub-pixel columns: one full and one single-lane batch.
    const int x0 = 150, x1 = 155, y0 = -1, y1 = 2;  // 10 columns, 6 rows
    const std::uint32_t stride = 13;
    Grid g(6 * stride);
    ASSERT_EQ(fillSubpixelCentres(cam, x0, x1, y0, y1, stride, g.data.data(), g.data.size()),
              ErrorCode::Ok);
    for (std::uint32_t r = 0; r < 6; ++r) {
        for (std::uint32_t c = 0; c < stride; ++c) {
            const std::size_t k = r * stride + c;
            // Columns 10 to 12 are row padding without a centre to compare, so they must keep the
            // sentinel.
            if (c >= 10) {
                EXPECT_EQ(g.x(k), kSentinel);
                continue;
            }
            const double cx = ((x0 * 2 + static_cast<int>(c)) + 0.5) / 2;
            const double cy = ((y0 * 2 + static_cast<int>(r)) + 0.5) / 2;
            // If the lens hardly moved the point, the round trip below could not tell an inversion
            // from a plain copy.
            EXPECT_GT(std::fabs(g.x(k) - cx) + std::fabs(g.y(k) - cy), 1e-3);  // really moved
            const LensPoint back = distortPixel(cam, g.x(k), g.y(k));
            EXPECT_NEAR(back.x, cx, 1e-7);
            EXPECT_NEAR(back.y, cy, 1e-7);
        }
    }
}

TEST(FillSubpixelCentres, NineColumnsMakeTwoBatchesPerRow) {
    const CameraWorkRecord cam = lensCamera(brownConrady(0.05), 0.01, 1e-5, 200, 100, 3);
    const std::uint32_t stride = 12;
    Grid g(3 * stride);
    // Three pixels at S = 3: nine columns and three rows.
    ASSERT_EQ(fillSubpixelCentres(cam, 10, 13, 20, 21, stride, g.data.data(), g.data.size()),
              ErrorCode::Ok);
    // Columns 9 to 11 of every row are never written.
    for (std::uint32_t k = 0; k < 3 * stride; ++k) {
        // Comparing two booleans tests both directions at once: columns 0 to 8 must be written and
        // the padding must not be.
        EXPECT_EQ(g.x(k) != kSentinel, k % stride < 9) << k;
        EXPECT_EQ(g.y(k) != kSentinel, k % stride < 9) << k;
    }
}

// The first batch of row 0 stays in the buffer, the second fails, and row 1 is not started.
TEST(FillSubpixelCentres, FailingBatchStopsTheFill) {
    // f / psx = 12, principal point (5, 0.5); with k1 = -4/3 the radial step
    // has no inverse beyond the normalised radius 1/3. Row 0 lies on y = 0;
    // columns 0..7 sit at |x| <= 0.2917, column 8 at 0.375.
    const CameraWorkRecord cam = lensCamera(brownConrady(-4.0 / 3.0), 12e-5, 1e-5, 10, 1, 1);
    const std::uint32_t stride = 10;
    Grid g(2 * stride);
    const ErrorCode err =
        fillSubpixelCentres(cam, 1, 11, 0, 2, stride, g.data.data(), g.data.size());
    // Either code is accepted, because a target without an inverse can end in a vanishing slope or
    // in running out of updates.
    EXPECT_TRUE(err == ErrorCode::DistortionInvFailed || err == ErrorCode::SingularJac)
        << static_cast<int>(err);
    for (std::uint32_t k = 0; k < 2 * stride; ++k) {
        const bool written = k < 8;
        EXPECT_EQ(g.x(k) != kSentinel, written) << k;
        EXPECT_EQ(g.y(k) != kSentinel, written) << k;
    }
}

// Equal bounds and reversed bounds both count as empty. The null buffer of length 0 shows that
// emptiness is decided before the pointer and length checks.
TEST(FillSubpixelCentres, EmptyRectangleWritesNothing) {
    const CameraWorkRecord cam = lensCamera(brownConrady(0.1));
    EXPECT_EQ(fillSubpixelCentres(cam, 5, 5, 0, 4, 8, nullptr, 0), ErrorCode::Ok);
    EXPECT_EQ(fillSubpixelCentres(cam, 0, 4, 3, 3, 8, nullptr, 0), ErrorCode::Ok);
    EXPECT_EQ(fillSubpixelCentres(cam, 6, 2, 0, 4, 8, nullptr, 0), ErrorCode::Ok);
}

TEST(FillSubpixelCentres, BufferChecksComeBeforeAnyWrite) {
    for (const DistortionParams& lens : {DistortionParams{}, brownConrady(0.1)}) {
        const CameraWorkRecord cam = lensCamera(lens, 0.01, 1e-5, 200, 100, 2);
        // 3 x 2 pixels at S = 2: 6 columns, 4 rows; a plane needs 3 * stride + 6.
        struct Case {
            std::uint32_t stride;
            std::size_t length;
            ErrorCode expected;
        };
        // With stride 8 a plane needs 3 * 8 + 6 = 30 doubles, so 2 * 29 is one short per plane and
        // 2 * 30 just fits. For the largest stride, 3 * stride + 6 would wrap to 3 in 32 bits and
        // seem to fit, so the size has to be computed wider.
        const Case cases[] = {
            {5, 1000, ErrorCode::BufferTooSmall},        // stride below the row
            {6, 2 * 24 - 1, ErrorCode::BufferTooSmall},  // odd length: planes of 23
            {8, 2 * 29, ErrorCode::BufferTooSmall},       {8, 2 * 30, ErrorCode::Ok},
            {0xFFFFFFFFu, 64, ErrorCode::BufferTooSmall},
        };
        for (const Case& c : cases) {
            std::vector<double> buf(c.length, kSentinel);
            EXPECT_EQ(fillSubpixelCentres(cam, 0, 3, 0, 2, c.stride, buf.data(), buf.size()),
                      c.expected)
                << c.stride << " " << c.length;
            if (c.expected != ErrorCode::Ok)
                for (double v : buf) ASSERT_EQ(v, kSentinel);
        }
        // A length of 60 is enough for stride 8, which leaves the null pointer as the only reason
        // to fail.
        EXPECT_EQ(fillSubpixelCentres(cam, 0, 3, 0, 2, 8, nullptr, 60), ErrorCode::NullPointer);
    }
}

TEST(FillSubpixelCentres, ExtremeRectanglesDoNotOverflow) {
    const CameraWorkRecord cam = lensCamera(DistortionParams{}, 0.01, 1e-5, 200, 100, 0xFFFFFFFFu);
    double buf[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
    // The rectangle is 2^32 - 1 pixels wide at S = 2^32 - 1, so its column count lies just below
    // 2^64 and adding further rows would pass it.
    EXPECT_EQ(fillSubpixelCentres(cam, INT32_MIN, INT32_MAX, 0, 1, 0xFFFFFFFFu, buf, 4),
              ErrorCode::BufferTooSmall);
    const CameraWorkRecord s1 = lensCamera(DistortionParams{}, 0.01, 1e-5, 200, 100, 1);
    ASSERT_EQ(
        fillSubpixelCentres(s1, INT32_MIN, INT32_MIN + 1, INT32_MAX - 1, INT32_MAX, 1, buf, 2),
        ErrorCode::Ok);
    // A length of 2 means planes of one double, so buf[1] is y. Both values, INT32_MIN + 0.5 and
    // INT32_MAX - 1 + 0.5, are exact in a double.
    EXPECT_EQ(buf[0], -2147483647.5);
    EXPECT_EQ(buf[1], 2147483646.5);
}

}  // namespace
}  // namespace pexal
