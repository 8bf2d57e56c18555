// The function shader: the builtin formulas, the polynomial sine and cosine,
// the integer conversions of the checker, and the coordinate modes as the
// element routines feed them.
#include "raster/func_shader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/emath.h"
#include "raster_tile_fixture.h"

namespace pexal {
namespace {

using namespace testing_raster;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

FuncShaderParams params(double lead, std::initializer_list<double> p) {
    FuncShaderParams r;
    r.lead = lead;
    int i = 0;
    for (double v : p) r.builtinParams[i++] = v;
    return r;
}

// One-channel builtins at sample points, with values worked out by hand from
// the formulas (dyadic numbers, so the results are exact).
TEST(FuncShader, GrayBuiltinsFollowTheirFormulas) {
    const FuncShaderParams p = params(1.5, {2.0, 3.0, 0.5, 0.25, 4.0, 0.75, -2.0});
    const struct {
        int builtin;
        double a, b, w, expected;
    } cases[] = {
        {0, 7.0, 9.0, 1.0, 1.5},                              // L
        {1, 0.5, 0.25, 1.0, (0.5 * 2.0 + 1.5) + 0.25 * 3.0},  // (a p0 + L) + b p1
        // L + p0 a + p1 b + p2 a^2 + p3 ab + p4 b^2
        {2, 0.5, 0.25, 1.0, 1.5 + 1.0 + 0.75 + 0.125 + 0.03125 + 0.25},
        {5, 0.5, 0.5, 1.0, 1.5},              // cell (0, 0): even, L
        {5, -0.5, 0.5, 1.0, 2.0},             // cell (-1, 0): odd, p0
        {5, 1.5, 2.5, 1.0, 2.0},              // cell (1, 2): odd
        {5, kNaN, kNaN, 1.0, 1.5},            // -2^31 + -2^31 wraps to 0: even
        {5, kInf, 0.5, 1.0, 1.5},             // -2^31 + 0: even
        {5, 3e9, 1.5, 1.0, 2.0},              // -2^31 + 1: odd
        {7, 0.0, 0.0, 0.5, 0.5 * 2.0 + 1.5},  // w p0 + L
        {7, 0.0, 0.0, 1.0, 3.5},              // no normals: p0 + L
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "builtin " << c.builtin << " a=" << c.a << " b=" << c.b);
        EXPECT_EQ(evalFuncBuiltinGray(static_cast<std::uint8_t>(c.builtin), p, c.a, c.b, c.w),
                  c.expected);
    }
    // sinCos and sinCosPoly: (sin(a L) p5 + p4) + cos(b p0) p6.
    for (double a : {-2.0, 0.3, 1.7}) {
        for (double b : {-0.9, 0.0, 2.2}) {
            const double ref = (emath::sin(a * 1.5) * 0.75 + 4.0) + emath::cos(b * 2.0) * -2.0;
            EXPECT_EQ(evalFuncBuiltinGray(3, p, a, b, 1.0), ref);
            EXPECT_NEAR(evalFuncBuiltinGray(4, p, a, b, 1.0), ref, 1e-15);
        }
    }
    // Dots: t = 1 where both raised sines are 1, a NaN product clamps to 1.
    const FuncShaderParams dots = params(1.0, {});
    EXPECT_EQ(evalFuncBuiltinGray(6, dots, 0.5, 0.5, 1.0), 1.0);
    EXPECT_EQ(evalFuncBuiltinGray(6, dots, kNaN, 0.5, 1.0), 1.0);
    EXPECT_EQ(evalFuncBuiltinGray(6, dots, -0.5, 0.5, 1.0), 0.0);
    // cosGrid at a = -p3, b = -p4: L + p0; p1 = 0 gives NaN.
    const FuncShaderParams grid = params(0.25, {2.0, 3.0, 5.0, 0.5, -1.5});
    EXPECT_EQ(evalFuncBuiltinGray(8, grid, -0.5, 1.5, 1.0), 0.25 + 2.0);
    EXPECT_TRUE(std::isnan(evalFuncBuiltinGray(8, params(0.25, {2.0, 0.0, 5.0}), 1.0, 1.0, 1.0)));
    // Only the low four bits select the builtin.
    EXPECT_EQ(evalFuncBuiltinGray(16 + 1, p, 0.5, 0.25, 1.0),
              evalFuncBuiltinGray(1, p, 0.5, 0.25, 1.0));
}

TEST(FuncShader, RgbBuiltinsFollowTheirFormulas) {
    FuncShaderParams p;
    p.lead = 1.0;
    for (int k = 0; k < 23; ++k) p.builtinParams[k] = 0.5 * (k + 1);  // p_k = (k + 1) / 2
    const double* q = p.builtinParams;
    double f[3];
    auto eval = [&](int builtin, double a, double b, double w) {
        evalFuncBuiltinRgb(static_cast<std::uint8_t>(builtin), p, a, b, w, f);
    };
    eval(0, 9.0, 9.0, 1.0);
    EXPECT_EQ(f[0], q[0]);
    EXPECT_EQ(f[1], q[1]);
    EXPECT_EQ(f[2], q[2]);
    eval(1, 0.0, 0.0, 1.0);  // a = b = 0: (p2, p5, p8)
    EXPECT_EQ(f[0], q[2]);
    EXPECT_EQ(f[1], q[5]);
    EXPECT_EQ(f[2], q[8]);
    eval(1, 0.5, 0.25, 1.0);
    EXPECT_EQ(f[1], (0.5 * q[6] + q[5]) + 0.25 * q[7]);
    eval(2, 0.0, 0.0, 1.0);  // (p5, p11, p17)
    EXPECT_EQ(f[0], q[5]);
    EXPECT_EQ(f[1], q[11]);
    EXPECT_EQ(f[2], q[17]);
    eval(2, 0.5, 0.25, 1.0);  // c0 + c1 a + c2 b + c3 a^2 + c4 ab + c5 b^2 with p11..p16
    EXPECT_EQ(f[1],
              q[11] + q[12] * 0.5 + q[13] * 0.25 + q[14] * 0.25 + q[15] * 0.125 + q[16] * 0.0625);
    eval(3, 0.3, 0.7, 1.0);
    EXPECT_EQ(f[0], emath::sin(0.3 * q[1]) * q[10] + q[7]);
    EXPECT_EQ(f[1], emath::cos(0.7 * q[2]) * q[11] + q[8]);
    EXPECT_EQ(f[2], emath::sin((0.3 + 0.7) * q[3]) * q[12] + q[9]);
    double g[3];
    evalFuncBuiltinRgb(4, p, 0.3, 0.7, 1.0, g);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(g[c], f[c], 1e-15);
    eval(5, 0.5, 0.5, 1.0);  // even: (p1, p2, p3)
    EXPECT_EQ(f[0], q[1]);
    EXPECT_EQ(f[2], q[3]);
    eval(5, -0.5, 0.5, 1.0);  // odd: (p4, p5, p6)
    EXPECT_EQ(f[0], q[4]);
    EXPECT_EQ(f[2], q[6]);
    eval(5, kNaN, kNaN, 1.0);
    EXPECT_EQ(f[1], q[2]);
    eval(6, 0.5, 0.5, 1.0);  // t = 1
    EXPECT_EQ(f[0], 1.0);
    EXPECT_EQ(f[1], 0.0);
    EXPECT_EQ(f[2], 0.4999999999999999);
    eval(6, -0.5, 0.5, 1.0);  // t = 0
    EXPECT_EQ(f[0], 0.0);
    EXPECT_EQ(f[1], 1.0);
    EXPECT_EQ(f[2], 0.5);
    eval(7, 0.0, 0.0, 1.0);  // no normals: (p1 + p2, p3 + p4, p5 + p6)
    EXPECT_EQ(f[0], q[1] + q[2]);
    EXPECT_EQ(f[1], q[3] + q[4]);
    EXPECT_EQ(f[2], q[5] + q[6]);
    eval(8, 0.4, -0.2, 1.0);
    EXPECT_EQ(f[0], evalFuncBuiltinGray(8, p, 0.4, -0.2, 1.0));
    EXPECT_EQ(f[1], f[0]);
    EXPECT_EQ(f[2], f[0]);
}

TEST(FuncShader, PolynomialSineAndCosineTrackTheLibrary) {
    EXPECT_EQ(polySin(0.7853981633974483), 0.7071067811865475);  // quadrant 1: cosine branch
    double worst = 0;
    for (int i = -20000; i <= 20000; ++i) {
        const double x = i * 0.3731;
        worst = std::max(worst, std::fabs(polySin(x) - emath::sin(x)));
        worst = std::max(worst, std::fabs(polyCos(x) - emath::cos(x)));
    }
    EXPECT_LE(worst, 2.5e-16);
    // Quadrant signs around the circle.
    for (double x : {0.1, 1.7, 3.3, 4.9, -0.1, -1.7, -3.3, -4.9}) {
        EXPECT_NEAR(polySin(x), emath::sin(x), 2.5e-16) << x;
        EXPECT_NEAR(polyCos(x), emath::cos(x), 2.5e-16) << x;
    }
    // Non-finite and enormous arguments: NaN, and a defined quadrant.
    EXPECT_TRUE(std::isnan(polySin(kNaN)));
    EXPECT_TRUE(std::isnan(polyCos(kInf)));
    EXPECT_TRUE(std::isnan(polySin(-kInf)));
    (void)polySin(1e300);
    (void)polyCos(-1e300);
}

// The polynomial sine and cosine at their worked values, bit for bit: the
// reduction by multiples of pi/2 in three parts, halfway quadrants away
// from zero, the third part near the zeros, and what very large and
// non-finite arguments give.
TEST(FuncShader, PolynomialSineAndCosineWorkedValues) {
    const struct {
        double x, sine, cosine;
    } cases[] = {
        {0.0, 0.0, 1.0},
        {0.5, 0.479425538604203, 0.8775825618903728},
        {-0.5, -0.479425538604203, 0.8775825618903728},
        {1e-300, 1e-300, 1.0},
        // t = 2.5 takes n = 3 (n = 2 would give C = -0.7071067811865477).
        {3.9269908169872414, -0.7071067811865474, -0.7071067811865476},
        {-3.9269908169872414, 0.7071067811865474, -0.7071067811865476},
        {3.141592653589793, 1.224687244401898e-16, -1.0},
        {1.5707963267948966, 1.0, 6.12343622200949e-17},
        {6.283185307179586, -2.449374488803796e-16, 1.0},
        {1e20, 9.919010538896675e+30, 4.640169404182194e+32},
        {1e300, kInf, kInf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "x = " << c.x);
        EXPECT_EQ(polySin(c.x), c.sine);
        EXPECT_EQ(polyCos(c.x), c.cosine);
    }
    EXPECT_EQ(polySin(100000.0), 0.03574879797201664);
    // The sign of a zero argument does not survive the reduction.
    EXPECT_FALSE(std::signbit(polySin(-0.0)));
    EXPECT_FALSE(std::signbit(polySin(0.0)));
    for (double x : {kNaN, kInf, -kInf}) {
        EXPECT_TRUE(std::isnan(polySin(x))) << x;
        EXPECT_TRUE(std::isnan(polyCos(x))) << x;
    }
}

// The three-channel sinCosPoly builtin at its worked values, one lane and
// an octet alike: f0 = p7 + p10 S(p1 a), f1 = p8 + p11 C(p2 b),
// f2 = p9 + p12 S(p3 (a + b)).
TEST(FuncShader, SinCosPolyBuiltinWorkedValues) {
    FuncShaderParams p;
    p.lead = 1.0;
    for (int k : {1, 2, 3, 10, 11, 12}) p.builtinParams[k] = 1.0;
    double f[3];
    evalFuncBuiltinRgb(4, p, 0.25, 0.5, 1.0, f);
    EXPECT_EQ(f[0], 0.24740395925452294);
    EXPECT_EQ(f[1], 0.8775825618903728);
    EXPECT_EQ(f[2], 0.6816387600233341);
    double a[8], b[8], w[8], g[3][8];
    for (int l = 0; l < 8; ++l) {
        a[l] = l % 2 == 0 ? 0.25 : 0.0;
        b[l] = l % 2 == 0 ? 0.5 : 0.0;
        w[l] = 1.0;
    }
    // At a = b = 0 the channels are (p7, p8 + p11, p9) for any parameters.
    FuncShaderParams q = p;
    q.builtinParams[7] = -1.5;
    q.builtinParams[8] = 0.25;
    q.builtinParams[9] = 3.0;
    q.builtinParams[11] = 7.0;
    evalFuncBuiltinRgbOctet(4, p, a, b, w, g);
    for (int l = 0; l < 8; l += 2) {
        EXPECT_EQ(g[0][l], 0.24740395925452294) << l;
        EXPECT_EQ(g[1][l], 0.8775825618903728) << l;
        EXPECT_EQ(g[2][l], 0.6816387600233341) << l;
    }
    evalFuncBuiltinRgbOctet(4, q, a, b, w, g);
    for (int l = 1; l < 8; l += 2) {
        EXPECT_EQ(g[0][l], -1.5) << l;
        EXPECT_EQ(g[1][l], 0.25 + 7.0) << l;
        EXPECT_EQ(g[2][l], 3.0) << l;
    }
}

TEST(FuncShader, CheckerCellIndexSaturates) {
    const struct {
        double v;
        std::int32_t expected;
    } cases[] = {
        {2.5, 2},
        {-0.5, -1},
        {-2147483648.0, std::numeric_limits<std::int32_t>::min()},
        {2147483647.5, 2147483647},
        {2147483648.0, std::numeric_limits<std::int32_t>::min()},
        {-2147483649.0, std::numeric_limits<std::int32_t>::min()},
        {kNaN, std::numeric_limits<std::int32_t>::min()},
        {kInf, std::numeric_limits<std::int32_t>::min()},
        {-kInf, std::numeric_limits<std::int32_t>::min()},
    };
    for (const auto& c : cases) EXPECT_EQ(floorToInt32Sat(c.v), c.expected) << c.v;
}

// The rendered function shader: on one element of every kind, every builtin
// in every coordinate mode gives, at the pixel centres inside the element,
// the builtin of the analytic coordinates (uv or world rows interpolated
// linearly, element-local (xi, eta) or the barycentric weights of nodes 1
// and 2), through the input and output mappings.
TEST(FuncShader, RenderedCoordinateModesFeedTheBuiltins) {
    // Element: the cell A (4.25, 3.625), B (4.25, 15.375), C (19.75, 15.375),
    // D (19.75, 3.625); triangles use A B C.
    const double xa = 4.25, xb = 19.75, ya = 3.625, yb = 15.375;
    FuncShaderParams fp;
    fp.scale0 = 0.75;
    fp.scale1 = 1.25;
    fp.offset0 = 0.375;
    fp.offset1 = -0.0625;
    fp.gain = 1.5;
    fp.bias = -0.25;
    fp.lead = 0.5;
    for (int k = 0; k < 23; ++k) fp.builtinParams[k] = 0.3 + 0.1 * k;
    auto uvOf = [](double x, double y, double(&c)[3]) {
        c[0] = x / 24.0 * 4.0;
        c[1] = y / 20.0 * 4.0;
        c[2] = 99.0;  // never read
    };
    auto worldOf = [](double x, double y, double(&c)[3]) {
        c[0] = 0.5 * x - 1.0;
        c[1] = 2.0 - 0.25 * y;
        c[2] = 1e9;  // never read
    };
    auto nzOf = [](double x, double y) { return 0.25 + 0.02 * x + 0.01 * y; };

    for (ElementKind kind : kAllKinds) {
        const bool tri = paramDomainOf(kind) == ParamDomain::Triangle;
        for (int mode = 0; mode < 4; ++mode) {
            for (int builtin = 0; builtin < 9; ++builtin) {
                for (bool rgb : {false, true}) {
                    SCOPED_TRACE(testing::Message() << kindName(kind) << " mode=" << mode
                                                    << " builtin=" << builtin << " rgb=" << rgb);
                    Scene s;
                    s.cam = makeCamera(24, 20, 1);
                    s.planes = 3;
                    s.background = -99.0;
                    MeshBuilder b;
                    b.kind = kind;
                    b.shader = rgb ? ShaderKind::FuncRgb : ShaderKind::FuncGray;
                    b.elements = plate(kind, xa, xb, ya, yb, 1, 1, 6.0);
                    if (tri) b.elements.resize(1);  // triangle A B C only
                    b.funcParams = fp;
                    b.coordMode = static_cast<FuncCoordMode>(mode);
                    b.builtin = static_cast<FuncBuiltin>(builtin);
                    b.outputScale = 2.0;
                    b.outputOffset = 0.125;
                    if (mode == 0) b.coords = uvOf;
                    if (mode >= 2) b.coords = worldOf;
                    b.normalZ = nzOf;
                    s.add(b);
                    const RenderResult r = renderLocal(s);
                    ASSERT_EQ(r.code, ErrorCode::Ok);
                    int checked = 0;
                    for (std::uint32_t y = 0; y < 20; ++y) {
                        for (std::uint32_t x = 0; x < 24; ++x) {
                            const double px = x + 0.5, py = y + 0.5;
                            // Barycentric weights of B and C in A B C, and the
                            // quadrilateral's (xi, eta): xi runs A -> B (y), eta B -> C (x).
                            const double lc = (px - xa) / (xb - xa);
                            const double lb = (py - ya) / (yb - ya) - lc;
                            const double xi = 2 * (py - ya) / (yb - ya) - 1;
                            const double eta = 2 * (px - xa) / (xb - xa) - 1;
                            const bool inside =
                                tri ? (lb > 1e-6 && lc > 1e-6 && 1 - lb - lc > 1e-6)
                                    : (std::fabs(xi) < 1 - 1e-6 && std::fabs(eta) < 1 - 1e-6);
                            if (!inside) {
                                EXPECT_EQ(r.image.at(0, y, x), -99.0);
                                continue;
                            }
                            double c[3], A, B;
                            if (mode == 1) {
                                A = tri ? lb : xi;
                                B = tri ? lc : eta;
                            } else {
                                (mode == 0 ? uvOf : worldOf)(px, py, c);
                                A = c[0];
                                B = c[1];
                            }
                            const double a = A * fp.scale0 + fp.offset0;
                            const double bb = B * fp.scale1 + fp.offset1;
                            const double w = nzOf(px, py);
                            double f[3];
                            if (rgb) {
                                evalFuncBuiltinRgb(static_cast<std::uint8_t>(builtin), fp, a, bb, w,
                                                   f);
                            } else {
                                f[0] = evalFuncBuiltinGray(static_cast<std::uint8_t>(builtin), fp,
                                                           a, bb, w);
                            }
                            for (int ch = 0; ch < (rgb ? 3 : 1); ++ch) {
                                const double expected = mapFuncOutput(f[ch], fp, 2.0, 0.125);
                                EXPECT_NEAR(r.image.at(ch, y, x), expected, 1e-9) << x << "," << y;
                            }
                            if (!rgb) EXPECT_EQ(r.image.at(1, y, x), -99.0);
                            ++checked;
                        }
                    }
                    EXPECT_GT(checked, 40);
                }
            }
        }
    }
}

}  // namespace
}  // namespace pexal
