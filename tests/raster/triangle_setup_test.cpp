#include "raster/triangle_setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace pexal {
namespace {

constexpr std::int64_t k31 = std::int64_t{1} << 31;
constexpr std::int64_t k32 = std::int64_t{1} << 32;

TriangleSetup setup(double x0, double y0, double x1, double y1, double x2, double y2,
                    std::uint32_t S = 1, std::int32_t c = 0, std::int32_t d = 0,
                    std::uint32_t e = 7, std::uint32_t f = 0) {
    const double x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    return setupTriangleFixed(x, y, S, c, d, e, f);
}

void expectAllZero(const TriangleSetup& s) {
    EXPECT_EQ(s.valid, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.edge[i], 0);
        EXPECT_EQ(s.stepX[i], 0);
        EXPECT_EQ(s.stepY[i], 0);
    }
    EXPECT_EQ(s.area, 0);
    EXPECT_EQ(s.invArea, 0.0);
    EXPECT_EQ(s.tolerance, 0);
    EXPECT_EQ(s.subpixelStep, 0u);
}

// The unit right triangle seen from its first sample (0.5, 0.5) pixels, which
// lies on the hypotenuse, in both windings.
TEST(TriangleSetup, UnitTriangleValues) {
    const TriangleSetup a = setup(0, 0, 1, 0, 0, 1);
    ASSERT_EQ(a.valid, 1);
    EXPECT_EQ(a.area, k32);
    EXPECT_EQ(a.tolerance, 5);  // ceil(1e-9 * 2^32)
    EXPECT_EQ(a.invArea, 1.0 / 4294967296.0);
    EXPECT_EQ(a.subpixelStep, 65536u);
    EXPECT_EQ(a.edge[0], 0);  // on the edge from vertex 1 to vertex 2
    EXPECT_EQ(a.edge[1], k31);
    EXPECT_EQ(a.edge[2], k31);
    EXPECT_EQ(a.stepX[0], -k32);
    EXPECT_EQ(a.stepX[1], k32);
    EXPECT_EQ(a.stepX[2], 0);
    EXPECT_EQ(a.stepY[0], -k32);
    EXPECT_EQ(a.stepY[1], 0);
    EXPECT_EQ(a.stepY[2], k32);

    // Vertices 1 and 2 swapped: the orientation is normalised.
    const TriangleSetup b = setup(0, 0, 0, 1, 1, 0);
    ASSERT_EQ(b.valid, 1);
    EXPECT_EQ(b.area, k32);
    EXPECT_EQ(b.tolerance, 5);
    EXPECT_EQ(b.edge[0], 0);
    EXPECT_EQ(b.edge[1], k31);
    EXPECT_EQ(b.edge[2], k31);
    EXPECT_EQ(b.stepX[1], 0);
    EXPECT_EQ(b.stepX[2], k32);

    // S = 4: samples every 16384 units; the first sample of sub-pixel
    // (1, 2) is at (1.5 / 4, 2.5 / 4) pixels.
    const TriangleSetup c = setup(0, 0, 1, 0, 0, 1, 4, 1, 2, 7, 3);
    ASSERT_EQ(c.valid, 1);
    EXPECT_EQ(c.subpixelStep, 16384u);
    EXPECT_EQ(c.edge[1], static_cast<std::int64_t>(1.5 / 4 * 65536) * 65536);  // weight of v1: x
    EXPECT_EQ(c.edge[2], static_cast<std::int64_t>(2.5 / 4 * 65536) * 65536);  // weight of v2: y
    EXPECT_EQ(c.edge[0], k32 - c.edge[1] - c.edge[2]);
    EXPECT_EQ(c.stepX[1], k32 / 4);
}

TEST(TriangleSetup, SubSampleFactorValidity) {
    for (std::uint32_t S : {1u, 2u, 4u, 8u, 16u, 32768u}) {
        EXPECT_EQ(setup(0, 0, 3, 0, 0, 3, S).valid, 1) << S;
    }
    for (std::uint32_t S : {0u, 3u, 5u, 6u, 12u, 65536u, 131072u}) {
        SCOPED_TRACE(S);
        expectAllZero(setup(0, 0, 3, 0, 0, 3, S));
    }
}

TEST(TriangleSetup, InvalidInputs) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double x0, y0, x1, y1, x2, y2;
        std::uint32_t e, f;
    };
    const Case cases[] = {
        {"collinear", 0, 0, 1, 1, 2, 2, 7, 0},
        {"coincident after snapping", 0, 0, 1e-7, 0, 0, 1, 7, 0},
        {"coordinate beyond 64-bit fixed point", 0, 0, 1e15, 0, 0, 1, 7, 0},
        {"NaN coordinate", 0, 0, 1, nan, 0, 1, 7, 0},
        {"infinite coordinate", 0, 0, 1, 0, -inf, 1, 7, 0},
        // Each value at the first sample fits, but a corner of a large box
        // leaves the 64-bit range.
        {"corner out of range", 0, 0, 30000, 0, 0, 1, 4000000000u, 0},
        {"area at 2^63", 0, 0, 50000, 0, 0, 50000, 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TriangleSetup s = setup(c.x0, c.y0, c.x1, c.y1, c.x2, c.y2, 1, 0, 0, c.e, c.f);
        expectAllZero(s);
    }
    // The same triangle as "corner out of range" with a small box is valid.
    EXPECT_EQ(setup(0, 0, 30000, 0, 0, 1, 1, 0, 0, 7, 0).valid, 1);
}

// Vertices snap to the nearest 1/65536 pixel, halves away from zero.
TEST(TriangleSetup, SnapsHalvesAwayFromZero) {
    const double u = 1.0 / 65536.0;
    // stepY_0 = g (X1 - X2) with X2 = 0: it shows the snapped X1.
    for (auto [x1, want] : {std::pair{2.5 * u + 3, 196611}, std::pair{-2.5 * u + 3, 196606},
                            std::pair{2.4999 * u + 3, 196610}}) {
        const TriangleSetup s = setup(0, 0, x1, 0, 0, 1);
        ASSERT_EQ(s.valid, 1);
        EXPECT_EQ(std::llabs(s.stepY[0]), std::int64_t{want} * 65536) << x1;
    }
    const TriangleSetup neg = setup(0, 0, -2.5 * u - 3, 0, 0, -1);
    ASSERT_EQ(neg.valid, 1);
    EXPECT_EQ(std::llabs(neg.stepY[0]), std::int64_t{196611} * 65536);
}

// Coverage of the box walked as the optimised-triangle routine walks it: row
// by row, octets of eight columns from the first, lanes past the box end
// evaluated but not active.
std::vector<std::uint8_t> fixedCoverage(const TriangleSetup& s, int cols, int rows) {
    std::vector<std::uint8_t> in(static_cast<std::size_t>(cols * rows), 0);
    for (int r = 0; r < rows; ++r) {
        std::int64_t rowE[3];
        for (int i = 0; i < 3; ++i) rowE[i] = s.edge[i] + r * s.stepY[i];
        for (int o = 0; o < cols; o += 8) {
            for (int k = 0; k < 8; ++k) {
                const int c = o + k;
                bool inside = c < cols;
                for (int i = 0; i < 3; ++i) inside &= rowE[i] + c * s.stepX[i] >= -s.tolerance;
                if (inside) in[static_cast<std::size_t>(r * cols + c)] = 1;
            }
        }
    }
    return in;
}

// The floating-point barycentric loop the routine falls back to, on the same
// lattice.
std::vector<std::uint8_t> floatCoverage(const double* x, const double* y, std::uint32_t S, int bx0,
                                        int by0, int cols, int rows) {
    const double D = std::fma(x[2] - x[0], y[1] - y[0], -((x[1] - x[0]) * (y[2] - y[0])));
    const double iD = 1.0 / D;
    const double a[3] = {(y[2] - y[1]) * iD, (y[0] - y[2]) * iD, (y[1] - y[0]) * iD};
    const double b[3] = {(x[1] - x[2]) * iD, (x[2] - x[0]) * iD, (x[0] - x[1]) * iD};
    const double c[3] = {std::fma(x[2], y[1], -(y[2] * x[1])) * iD,
                         std::fma(x[0], y[2], -(y[0] * x[2])) * iD,
                         std::fma(x[1], y[0], -(y[1] * x[0])) * iD};
    const double s = 1.0 / S, h = 1.0 / (2.0 * S);
    const double px = std::fma(static_cast<double>(S * bx0), s, h);
    const double py = std::fma(static_cast<double>(S * by0), s, h);
    double L0[3], sx[3], sy[3];
    for (int j = 0; j < 3; ++j) {
        L0[j] = std::fma(a[j], px, std::fma(b[j], py, c[j]));
        sx[j] = a[j] * s;
        sy[j] = b[j] * s;
    }
    std::vector<std::uint8_t> in(static_cast<std::size_t>(cols * rows), 0);
    for (int r = 0; r < rows; ++r) {
        double lane[3][8];
        for (int j = 0; j < 3; ++j) {
            const double B = std::fma(static_cast<double>(r), sy[j], L0[j]);
            for (int k = 0; k < 8; ++k) lane[j][k] = std::fma(sx[j], k, B);
        }
        for (int o = 0; o < cols; o += 8) {
            for (int k = 0; k < 8; ++k) {
                const int col = o + k;
                if (col < cols && lane[0][k] >= -1e-9 && lane[1][k] >= -1e-9 && lane[2][k] >= -1e-9)
                    in[static_cast<std::size_t>(r * cols + col)] = 1;
            }
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 8; ++k) lane[j][k] += 8 * sx[j];
        }
    }
    return in;
}

// Random triangles with vertices on a 1/64-pixel grid (exact in 16.16): the
// fixed-point edges cover exactly the samples the floating-point test covers.
TEST(TriangleSetup, CoverageMatchesFloatingPointTest) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coord(0, 40 * 64);
    int checked = 0, covered = 0;
    for (int t = 0; t < 400; ++t) {
        const std::uint32_t S = 1u << (t % 4);
        double x[3], y[3];
        for (int i = 0; i < 3; ++i) {
            x[i] = coord(rng) / 64.0;
            y[i] = coord(rng) / 64.0;
        }
        const double area = (y[1] - y[0]) * (x[2] - x[0]) - (x[1] - x[0]) * (y[2] - y[0]);
        if (std::fabs(area) <= 1e-6) continue;
        const int bx0 = static_cast<int>(std::floor(std::min({x[0], x[1], x[2]})));
        const int by0 = static_cast<int>(std::floor(std::min({y[0], y[1], y[2]})));
        const int bx1 = static_cast<int>(std::ceil(std::max({x[0], x[1], x[2]}))) + 1;
        const int by1 = static_cast<int>(std::ceil(std::max({y[0], y[1], y[2]}))) + 1;
        const int cols = static_cast<int>(S) * (bx1 - bx0),
                  rows = static_cast<int>(S) * (by1 - by0);
        const auto e = static_cast<std::uint32_t>(8 * ((cols + 7) / 8) - 1);
        const TriangleSetup s = setupTriangleFixed(x, y, S, static_cast<std::int32_t>(S) * bx0,
                                                   static_cast<std::int32_t>(S) * by0, e,
                                                   static_cast<std::uint32_t>(rows - 1));
        ASSERT_EQ(s.valid, 1);
        const auto fixed = fixedCoverage(s, cols, rows);
        const auto flt = floatCoverage(x, y, S, bx0, by0, cols, rows);
        ASSERT_EQ(fixed, flt) << "triangle " << t;
        ++checked;
        for (auto v : fixed) covered += v;
    }
    EXPECT_GT(checked, 350);
    EXPECT_GT(covered, 10000);
}

// Two triangles sharing an edge: the shared edge's value in one is the exact
// negative of its value in the other, so a sample strictly on one side is
// covered by exactly one triangle, and a sample exactly on the edge (value 0)
// by both (the depth test decides between them).
TEST(TriangleSetup, SharedEdge) {
    // Quad (0,0) (7,1) (8,8) (1,6) split along the diagonal (0,0)-(8,8):
    // triangles A = (0,0) (7,1) (8,8) and B = (0,0) (8,8) (1,6).
    const double ax[3] = {0, 7, 8}, ay[3] = {0, 1, 8};
    const double bx[3] = {0, 8, 1}, by[3] = {0, 8, 6};
    const std::uint32_t S = 4;
    const int cols = 40, rows = 40;
    const TriangleSetup a = setupTriangleFixed(ax, ay, S, 0, 0, 39, 39);
    const TriangleSetup b = setupTriangleFixed(bx, by, S, 0, 0, 39, 39);
    ASSERT_EQ(a.valid, 1);
    ASSERT_EQ(b.valid, 1);
    // Shared edge (0,0)-(8,8): edge 1 (vertex 2 -> 0) in A, edge 2 (0 -> 1) in B.
    int onEdge = 0, both = 0, once = 0;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            auto value = [&](const TriangleSetup& s, int i) {
                return s.edge[i] + c * s.stepX[i] + r * s.stepY[i];
            };
            ASSERT_EQ(value(a, 1), -value(b, 2));
            const bool inA = value(a, 0) >= -a.tolerance && value(a, 1) >= -a.tolerance &&
                             value(a, 2) >= -a.tolerance;
            const bool inB = value(b, 0) >= -b.tolerance && value(b, 1) >= -b.tolerance &&
                             value(b, 2) >= -b.tolerance;
            if (value(a, 1) == 0 && inA) {
                ++onEdge;
                EXPECT_TRUE(inB);
            }
            if (inA && inB) {
                ++both;
                EXPECT_EQ(value(a, 1), 0) << r << " " << c;
            } else if (inA || inB) {
                ++once;
            }
        }
    }
    // The samples on the diagonal between the two vertices: r = c, 0..31.
    EXPECT_EQ(onEdge, 32);
    EXPECT_EQ(both, 32);
    EXPECT_GT(once, 500);
}

}  // namespace
}  // namespace pexal
