/*
 * Holds the texture samplers to worked values, to one another and to the properties a filter must
 * have. The first tests hand base texels and fractions straight to the exact octet functions. The
 * property tests pass positions through sampleAt to sampleTextureOctet and compare storages,
 * channel counts, padded textures, constants and ramps. The remaining tests cover nearest and
 * bilinear sampling, the split of a coordinate, the check of a view and, with AVX2, the vector
 * form against the portable one. Textures come from makeTexture and are read through views that
 * point at their texels, so a texture has to outlive its view.
 */
#include "texture/samplers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// windows.h defines these as empty macros; the library uses them as names.
#undef far
#undef near
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "texture/octet_sampling.h"
#include "texture/texel_coord.h"
#include "texture_fixture.h"

namespace pexal {
namespace {

using testing::HostTexture;
using testing::makeTexture;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

const TexSample kFilters[] = {TexSample::CatmullRom,     TexSample::MitchellNetravali,
                              TexSample::Lanczos3,       TexSample::CubicBSpline,
                              TexSample::QuinticBSpline, TexSample::Lanczos2};
const TexSampleMode kModes[] = {TexSampleMode::Exact, TexSampleMode::TableNearest,
                                TexSampleMode::TableLinear};

// Compares the representation, not the value: 0.0 and -0.0 count as different, and a NaN equals a
// NaN of the same bits. An == would decide both the other way.
bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// ---------------------------------------------------------------------------
// Worked values of the exact octet samplers on a 9 x 9 texture of 0 with one
// texel of 255 at column 4, row 4. Each case runs in one lane while the other
// lanes hold hostile inputs, in every texel storage.

struct OctetCase {
    // One sample given as base texel (ix, iy) plus fraction (fx, fy). The fraction may leave [0,
    // 1]; the taps stay around the base texel and only their distances change. Base 2 with fx = 2
    // has taps on columns 1 to 4, and column 4 is at distance 0, so Catmull-Rom returns the full
    // 255.
    TexSample filter;
    std::int32_t ix, iy;
    double fx, fy;
    double expected;
    double tol;  // 0: the same bits
};

// With one bright texel the result is 255 times its column weight and its row weight, over the sum
// of the weights. Catmull-Rom at base 5, fx 0.5 meets column 4 at distance 1.5: 255 * -0.0625 =
// -15.9375. Cubic at base 2, fx 1.5 has column weights summing to 47/48, so 170 * 23/47 = 83.19. A
// tiny sum is not divided out: Catmull-Rom at fx 3.9999 has one weight of about -5e-9 and still
// gives 255, but at 3.99999 the weight -5e-11 comes through as -1.27e-8.
const OctetCase kOctetCases[] = {
    // Catmull-Rom
    {TexSample::CatmullRom, 4, 4, 0, 0, 255, 0},
    {TexSample::CatmullRom, 3, 3, 1, 1, 255, 0},
    {TexSample::CatmullRom, 5, 4, 0.5, 0, -15.9375, 0},
    {TexSample::CatmullRom, 2, 4, 2, 0, 255, 0},
    {TexSample::CatmullRom, 2, 4, 3.9999, 0, 255.00000000000003, 0},
    {TexSample::CatmullRom, 2, 4, 3.99999, 0, -1.2749774569442707e-08, 0},
    {TexSample::CatmullRom, 2, 4, kNaN, 0, 0, 0},
    {TexSample::CatmullRom, 2, 4, kInf, 0, 0, 0},
    {TexSample::CatmullRom, 2, 4, 4, 0, 0, 0},
    {TexSample::CatmullRom, 6, 4, -3, 0, 0, 0},
    // Mitchell-Netravali
    {TexSample::MitchellNetravali, 4, 4, 0, 0, 201.48148148148164, 0},
    {TexSample::MitchellNetravali, 5, 4, 0, 0, 12.592592592592558, 0},
    {TexSample::MitchellNetravali, 4, 5, 0, 0, 12.592592592592558, 0},
    {TexSample::MitchellNetravali, 5, 5, 0, 0, 0.7870370370370321, 0},
    {TexSample::MitchellNetravali, 6, 4, 0, 0, 0, 0},
    {TexSample::MitchellNetravali, 2, 4, 3.999, 0, 226.66666666666674, 0},
    {TexSample::MitchellNetravali, 2, 4, 3.99999, 0, -7.555757501146825e-09, 0},
    {TexSample::MitchellNetravali, 2, 4, -kInf, 0, 0, 0},
    // cubic B-spline
    {TexSample::CubicBSpline, 4, 4, 0, 0, 113.33333333333336, 0},
    {TexSample::CubicBSpline, 5, 4, 0, 0, 28.33333333333334, 0},
    {TexSample::CubicBSpline, 5, 5, 0, 0, 7.083333333333335, 0},
    {TexSample::CubicBSpline, 6, 4, 0, 0, 0, 0},
    {TexSample::CubicBSpline, 4, 4, 0.5, 0.5, 58.54817708333336, 0},
    {TexSample::CubicBSpline, 3, 3, 0.5, 0.5, 58.54817708333336, 0},
    {TexSample::CubicBSpline, 2, 4, 0.5, 0, 3.5416666666666674, 0},
    {TexSample::CubicBSpline, 2, 4, 1, 0, 28.33333333333334, 0},
    {TexSample::CubicBSpline, 2, 4, 1.5, 0, 83.19148936170214, 0},
    {TexSample::CubicBSpline, 2, 4, 2, 0, 136.00000000000003, 0},
    {TexSample::CubicBSpline, 2, 4, 3.99, 0, 170, 0},
    {TexSample::CubicBSpline, 2, 4, 3.999, 0, 2.8333333333323972e-08, 0},
    {TexSample::CubicBSpline, 2, 4, 0, 0, 0, 0},
    {TexSample::CubicBSpline, 2, 4, kNaN, 0, 0, 0},
    // quintic B-spline (worked values to four significant digits)
    {TexSample::QuinticBSpline, 4, 4, 0, 0, 255 * 0.3025, 1e-12},
    {TexSample::QuinticBSpline, 5, 4, 0, 0, 30.39, 0.005},
    {TexSample::QuinticBSpline, 5, 5, 0, 0, 11.97, 0.005},
    {TexSample::QuinticBSpline, 6, 4, 0, 0, 1.17, 0.005},
    {TexSample::QuinticBSpline, 7, 4, 0, 0, 0, 0},
    {TexSample::QuinticBSpline, 2, 4, 6, 0, 0, 0},
    {TexSample::QuinticBSpline, 2, 4, kInf, 0, 0, 0},
};

// Runs each case in each of the eight lanes in turn, so that a lane whose result depends on its
// place or on its neighbours is found.
template <class T>
void runOctetCases() {
    // The arguments are channels, height and width, then a function of channel, row and column
    // that gives the texel.
    auto tex = makeTexture<T>(
        1, 9, 9, [](auto, auto r, auto x) { return (r == 4 && x == 4) ? 255.0 : 0.0; });
    const TextureView view = tex.view();
    for (const OctetCase& c : kOctetCases) {
        for (int lane = 0; lane < 8; ++lane) {
            OctetTexelPos pos;
            for (int k = 0; k < 8; ++k) {  // hostile neighbours
                // The extreme base texels would overflow 32 bits if a tap offset were added before
                // clamping, and the fractions below are NaN, infinite or huge. None of this may
                // reach the lane under test.
                pos.ix[k] = (k & 1) ? kIntMin : kIntMax;
                pos.iy[k] = (k & 2) ? kIntMax : kIntMin;
                pos.fx[k] = (k & 1) ? kNaN : -kInf;
                pos.fy[k] = 1e300;
            }
            // Set after the loop above, which has filled this lane with hostile values as well.
            pos.ix[lane] = c.ix;
            pos.iy[lane] = c.iy;
            pos.fx[lane] = c.fx;
            pos.fy[lane] = c.fy;
            double out[8];
            // The filter is a template argument of the sampler, so the run-time value has to be
            // turned into one call per filter. The default runs the quintic B-spline; another
            // filter added to kOctetCases needs a case of its own.
            switch (c.filter) {
                case TexSample::CatmullRom:
                    sampleExactOctetGray<T, TexSample::CatmullRom>(view, pos, out);
                    break;
                case TexSample::MitchellNetravali:
                    sampleExactOctetGray<T, TexSample::MitchellNetravali>(view, pos, out);
                    break;
                case TexSample::CubicBSpline:
                    sampleExactOctetGray<T, TexSample::CubicBSpline>(view, pos, out);
                    break;
                default:
                    sampleExactOctetGray<T, TexSample::QuinticBSpline>(view, pos, out);
                    break;
            }
            // Only the lane under test is checked; what the hostile lanes return is left open.
            if (c.tol == 0)
                EXPECT_TRUE(sameBits(out[lane], c.expected))
                    << "filter " << int(c.filter) << " ix " << c.ix << " iy " << c.iy << " fx "
                    << c.fx << ": " << out[lane] << " vs " << c.expected;
            else
                EXPECT_NEAR(out[lane], c.expected, c.tol) << "filter " << int(c.filter);
        }
    }
}

TEST(ExactOctetSamplers, WorkedValuesOnASingleBrightTexel) {
    // 0 and 255 fit all three storages exactly, so one list of expected values serves them all.
    runOctetCases<std::uint8_t>();
    runOctetCases<std::uint16_t>();
    runOctetCases<double>();
}

TEST(ExactOctetSamplers, LanczosResiduesAndNonFiniteFractions) {
    // A base texel of 0 surrounded by 65535: the tiny weights at whole
    // distances leave a residue, not 0.
    auto tex = makeTexture<std::uint16_t>(
        1, 9, 9, [](auto, auto r, auto x) { return (r == 4 && x == 4) ? 0.0 : 65535.0; });
    OctetTexelPos pos{};
    for (int k = 0; k < 8; ++k) {
        pos.ix[k] = 4;
        pos.iy[k] = 4;
        pos.fx[k] = 0;
        pos.fy[k] = 0;
    }
    // Lane 0 and lanes 4 to 7 keep fraction 0; lanes 1 to 3 each get one special fraction.
    pos.fx[1] = kNaN;
    pos.fy[2] = kInf;
    pos.fx[3] = 6;  // every Lanczos-3 column tap beyond the support
    double l2[8];
    double l3[8];
    sampleLanczos2ExactOctetGrayU16(tex.view(), pos, l2);
    sampleLanczos3ExactOctetGrayU16(tex.view(), pos, l3);
    // The four direct neighbours weigh 2.48e-17 each, and 65535 * 4 * 2.48e-17 = 6.5e-12. With
    // Lanczos-3 the taps at distance 2 are slightly negative and lower the residue to 4.2e-12.
    EXPECT_NEAR(l2[0], 6.5e-12, 0.05e-12);
    EXPECT_NEAR(l3[0], 4.2e-12, 0.05e-12);
    EXPECT_GT(l2[0], 0.0);
    // The Lanczos weight of a NaN distance is NaN and spreads through the sums.
    EXPECT_TRUE(std::isnan(l2[1]));
    EXPECT_TRUE(std::isnan(l3[1]));
    // At an infinite distance the weights are 0, and the sampler has to return 0 instead of the
    // NaN of 0 / 0.
    EXPECT_EQ(l2[2], 0.0);
    EXPECT_EQ(l3[2], 0.0);
    EXPECT_EQ(l3[3], 0.0);
}

TEST(ExactOctetSamplers, RunReadsAndScatteredReadsAgree) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> texel(0, 65535);
    auto tex = makeTexture<std::uint16_t>(1, 12, 20, [&](auto, auto, auto) { return texel(rng); });
    std::uniform_real_distribution<double> frac(0.0, 1.0);
    OctetTexelPos run{};
    OctetTexelPos scattered{};
    for (int k = 0; k < 8; ++k) {
        // Columns 5 to 12 with six taps reach columns 3 to 15, and the rows reach 4 to 9, all
        // inside the 12 x 20 texture. No tap is clamped, so the order of the lanes is what
        // distinguishes the two calls.
        run.ix[k] = 5 + k;  // eight consecutive columns of one row
        run.iy[k] = 6;
        run.fx[k] = frac(rng);
        run.fy[k] = frac(rng);
        // Reversed, the columns fall from lane to lane and no longer form an ascending run, while
        // each sample keeps its base texel and fractions.
        const int s = 7 - k;  // the same lanes in reverse order
        scattered.ix[s] = run.ix[k];
        scattered.iy[s] = run.iy[k];
        scattered.fx[s] = run.fx[k];
        scattered.fy[s] = run.fy[k];
    }
    double a[8];
    double b[8];
    sampleQuinticBsplineExactOctetGrayU16(tex.view(), run, a);
    sampleQuinticBsplineExactOctetGrayU16(tex.view(), scattered, b);
    for (int k = 0; k < 8; ++k) EXPECT_TRUE(sameBits(a[k], b[7 - k])) << k;
}

// A fraction of exactly 1 does occur: splitting a coordinate just below a whole number can round
// up to it. From base k the tap distances are then 3, 2, 1, 0, 1, 2, and from base k + 1 with
// fraction 0 they are 2, 1, 0, 1, 2, 3. The tap at distance 3 weighs 0, so both read the same
// texels with the same weights.
TEST(ExactOctetSamplers, QuinticFractionOneEqualsFractionZeroAtNextBase) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> texel(0, 255);
    auto tex = makeTexture<std::uint8_t>(1, 10, 10, [&](auto, auto, auto) { return texel(rng); });
    OctetTexelPos one{};
    OctetTexelPos zero{};
    for (int k = 0; k < 8; ++k) {
        one.ix[k] = k;
        one.iy[k] = 1 + (k % 3);
        one.fx[k] = 1.0;
        one.fy[k] = 0.25 * (k % 2);
        zero = one;
    }
    // Runs after zero has taken its final copy of one; only the column and its fraction differ,
    // the rows stay equal.
    for (int k = 0; k < 8; ++k) {
        zero.ix[k] = one.ix[k] + 1;
        zero.fx[k] = 0.0;
    }
    double a[8];
    double b[8];
    sampleQuinticBsplineExactOctetGrayU8(tex.view(), one, a);
    sampleQuinticBsplineExactOctetGrayU8(tex.view(), zero, b);
    for (int k = 0; k < 8; ++k) EXPECT_TRUE(sameBits(a[k], b[k])) << k;
}

// ---------------------------------------------------------------------------
// Properties of every filter and mode, through the octet entry the kernels
// use (grey exact: one octet call; otherwise one per-lane call per lane).

template <class T, int C>
void sampleAt(const TextureView& view, TexSample f, TexSampleMode m, const double (&x)[8],
              const double (&y)[8], std::uint8_t mask, double (&out)[C][8]) {
    // T has to be the storage type of the texture behind the view, since the view has the same
    // type for every storage. Bit k of mask marks lane k as active, and out is indexed by channel,
    // then lane.
    sampleTextureOctet<T, C>(view, f, m, x, y, mask, out);
}

// Adds nearest and bilinear to kFilters; the tests below that apply to filters of two taps or
// fewer as well go over this list.
const TexSample kAllFilters[] = {TexSample::Nearest,        TexSample::Bilinear,
                                 TexSample::CatmullRom,     TexSample::MitchellNetravali,
                                 TexSample::Lanczos3,       TexSample::CubicBSpline,
                                 TexSample::QuinticBSpline, TexSample::Lanczos2};

// Positions that cover the interior, every edge, corners and far outside.
void randomPositions(std::mt19937& rng, double w, double h, double (&x)[8], double (&y)[8]) {
    // The last texel centre is at w - 1, so positions reach up to 4 texels past either side. At -4
    // even the rightmost of six taps, at offset 3, is still left of column 0.
    std::uniform_real_distribution<double> ux(-4.0, w + 3.0);
    std::uniform_real_distribution<double> uy(-4.0, h + 3.0);
    for (int k = 0; k < 8; ++k) {
        x[k] = ux(rng);
        y[k] = uy(rng);
    }
}

TEST(Samplers, TexelStorageDoesNotChangeTheResult) {
    std::mt19937 rng(3);
    // Whole numbers up to 255 are held exactly by all three storages, so a difference in the
    // results cannot come from the texels.
    std::uniform_int_distribution<int> texel(0, 255);
    const std::uint32_t h = 9;
    const std::uint32_t w = 13;
    std::vector<double> values(3 * h * w);
    for (double& v : values) v = texel(rng);
    auto value = [&](std::uint32_t c, std::uint32_t r, std::uint32_t x) {
        // Plane by plane, row by row: channel c, row r, column x is at (c * h + r) * w + x.
        return values[(c * h + r) * w + x];
    };
    for (std::uint32_t channels : {1u, 3u}) {
        // The last argument fills the padding between the rows with a value that would stand out:
        // the largest integer, or NaN for double, which would turn the result into NaN.
        auto t8 = makeTexture<std::uint8_t>(channels, h, w, value, 2, 0xFF);
        auto t16 = makeTexture<std::uint16_t>(channels, h, w, value, 2, 0xFFFF);
        auto t64 = makeTexture<double>(channels, h, w, value, 2, kNaN);
        for (int round = 0; round < 40; ++round) {
            double x[8];
            double y[8];
            randomPositions(rng, w, h, x, y);
            // The low eight bits of a random number, so that many combinations of active and
            // inactive lanes occur.
            const auto mask = static_cast<std::uint8_t>(rng());
            for (TexSample f : kAllFilters) {
                for (TexSampleMode m : kModes) {
                    double a[3][8];
                    double b[3][8];
                    double c[3][8];
                    if (channels == 1) {
                        // The grey sampler wants an array of one channel; the cast hands it the
                        // first row of the 3 x 8 array and leaves the other two unwritten.
                        sampleAt<std::uint8_t, 1>(t8.view(), f, m, x, y, mask,
                                                  reinterpret_cast<double(&)[1][8]>(a));
                        sampleAt<std::uint16_t, 1>(t16.view(), f, m, x, y, mask,
                                                   reinterpret_cast<double(&)[1][8]>(b));
                        sampleAt<double, 1>(t64.view(), f, m, x, y, mask,
                                            reinterpret_cast<double(&)[1][8]>(c));
                    } else {
                        sampleAt<std::uint8_t, 3>(t8.view(), f, m, x, y, mask, a);
                        sampleAt<std::uint16_t, 3>(t16.view(), f, m, x, y, mask, b);
                        sampleAt<double, 3>(t64.view(), f, m, x, y, mask, c);
                    }
                    // Stops at channels, because the rows beyond it are uninitialised for grey.
                    // The mask is not consulted: what an inactive lane receives must not depend on
                    // the storage either.
                    for (std::uint32_t ch = 0; ch < channels; ++ch)
                        for (int k = 0; k < 8; ++k) {
                            ASSERT_TRUE(sameBits(a[ch][k], b[ch][k]))
                                << int(f) << "/" << int(m) << " lane " << k;
                            ASSERT_TRUE(sameBits(a[ch][k], c[ch][k]))
                                << int(f) << "/" << int(m) << " lane " << k;
                            ASSERT_FALSE(std::isnan(c[ch][k]))  // no padding texel read
                                << int(f) << "/" << int(m) << " lane " << k;
                        }
                }
            }
        }
    }
}

TEST(Samplers, GreyMatchesEachChannelOfAnRgbTextureWithEqualChannels) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> texel(0, 65535);
    const std::uint32_t h = 8;
    const std::uint32_t w = 11;
    std::vector<double> values(h * w);
    for (double& v : values) v = texel(rng);
    // Ignores the channel, so the three RGB planes equal the grey one.
    auto value = [&](std::uint32_t, std::uint32_t r, std::uint32_t x) { return values[r * w + x]; };
    auto grey = makeTexture<std::uint16_t>(1, h, w, value);
    auto rgb = makeTexture<std::uint16_t>(3, h, w, value);
    for (int round = 0; round < 40; ++round) {
        double x[8];
        double y[8];
        randomPositions(rng, w, h, x, y);
        for (TexSample f : kAllFilters) {
            for (TexSampleMode m : kModes) {
                double g[1][8];
                double c[3][8];
                sampleAt<std::uint16_t, 1>(grey.view(), f, m, x, y, 0xFF, g);
                sampleAt<std::uint16_t, 3>(rgb.view(), f, m, x, y, 0xFF, c);
                // Grey exact weights take the single-path octet form; the RGB
                // samplers the per-lane form: equal up to rounding only.
                const bool sameForm = m != TexSampleMode::Exact || f == TexSample::Nearest ||
                                      f == TexSample::Bilinear;
                // For texels up to 65535 the tolerance of 1e-9 is a relative difference of about
                // 1.5e-14, room for a different order of operations but not for a different
                // weight.
                for (int ch = 0; ch < 3; ++ch)
                    for (int k = 0; k < 8; ++k) {
                        if (sameForm)
                            ASSERT_TRUE(sameBits(g[0][k], c[ch][k])) << int(f) << "/" << int(m);
                        else
                            ASSERT_NEAR(g[0][k], c[ch][k], 1e-9) << int(f) << "/" << int(m);
                    }
            }
        }
    }
}

TEST(Samplers, InactiveLanesOfPerLaneFormsGetZero) {
    // The texels are at least 1 and grow linearly, so an active lane comes out above 0 and a
    // result of exactly 0 marks an inactive one.
    auto tex = makeTexture<double>(3, 6, 6, [](auto c, auto r, auto x) { return 1 + c + r + x; });
    const double x[8] = {1, 2, 3, 4, 1, 2, 3, 4};
    const double y[8] = {2, 2, 2, 2, 3, 3, 3, 3};
    for (TexSample f : kFilters) {
        double out[3][8];
        // The mask has bits 1, 3, 4 and 6 set. The table mode is used because it takes the
        // per-lane form, which leaves inactive lanes at 0.
        sampleAt<double, 3>(tex.view(), f, TexSampleMode::TableLinear, x, y, 0b01011010, out);
        for (int k = 0; k < 8; ++k)
            for (int c = 0; c < 3; ++c) {
                if ((0b01011010 >> k) & 1)
                    EXPECT_GT(out[c][k], 0.0);
                else
                    EXPECT_EQ(out[c][k], 0.0);
            }
    }
}

// Edge taps read the edge texel: near an edge every filter gives what it gives
// in the interior of a texture whose borders replicate the edge texels.
TEST(Samplers, EdgeTapsClampToTheEdgeTexel) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> texel(-100.0, 100.0);
    const std::uint32_t h = 7;
    const std::uint32_t w = 10;
    // Six taps reach 3 texels past the base texel, so a border of 4 keeps the taps of the padded
    // texture inside it and no clamping takes place there.
    const std::uint32_t pad = 4;
    std::vector<double> values(h * w);
    for (double& v : values) v = texel(rng);
    // Scaled by 1 + c to make the planes differ, so that a mix-up of channels shows.
    auto tex = makeTexture<double>(
        3, h, w, [&](auto c, auto r, auto x) { return values[r * w + x] * (1 + c); });
    auto padded = makeTexture<double>(3, h + 2 * pad, w + 2 * pad, [&](auto c, auto r, auto x) {
        // Converted to int before subtracting, since an unsigned 0 - 4 would wrap to a huge
        // number. Padded row 2 becomes -2 and then row 0; padded row 12 becomes 8 and then the
        // last row, 6.
        const int rr =
            std::clamp(static_cast<int>(r) - static_cast<int>(pad), 0, static_cast<int>(h) - 1);
        const int xx =
            std::clamp(static_cast<int>(x) - static_cast<int>(pad), 0, static_cast<int>(w) - 1);
        return values[rr * w + xx] * (1 + c);
    });
    std::uniform_real_distribution<double> ux(-3.0, w + 2.0);
    std::uniform_real_distribution<double> uy(-3.0, h + 2.0);
    for (int round = 0; round < 50; ++round) {
        double x[8];
        double y[8];
        double xp[8];
        double yp[8];
        for (int k = 0; k < 8; ++k) {
            // Keep the sample within the edge texels so that only taps clamp.
            x[k] = std::clamp(ux(rng), 0.0, w - 1.0);
            y[k] = std::clamp(uy(rng), 0.0, h - 1.0);
            // Lanes 0 and 1 are pinned to the left column and the bottom row, so both edges are
            // met in each round and do not depend on chance.
            if (k == 0) x[k] = 0.0;
            if (k == 1) y[k] = h - 1.0;
            // Adding 4 can round away the last bits of the fraction, which is why the results are
            // compared with a tolerance and not bit for bit.
            xp[k] = x[k] + pad;
            yp[k] = y[k] + pad;
        }
        for (TexSample f : kAllFilters)
            for (TexSampleMode m : kModes) {
                double a[3][8];
                double b[3][8];
                sampleAt<double, 3>(tex.view(), f, m, x, y, 0xFF, a);
                sampleAt<double, 3>(padded.view(), f, m, xp, yp, 0xFF, b);
                for (int c = 0; c < 3; ++c)
                    for (int k = 0; k < 8; ++k)
                        ASSERT_NEAR(a[c][k], b[c][k], 1e-11) << int(f) << "/" << int(m);
                double g[1][8];
                double gp[1][8];
                // Sampling a three-plane view as grey reads its first plane.
                sampleAt<double, 1>(tex.view(), f, m, x, y, 0xFF, g);
                sampleAt<double, 1>(padded.view(), f, m, xp, yp, 0xFF, gp);
                for (int k = 0; k < 8; ++k)
                    ASSERT_NEAR(g[0][k], gp[0][k], 1e-11) << int(f) << "/" << int(m);
            }
    }
}

TEST(Samplers, FarOutsideCoordinatesReadTheEdgeColumn) {
    auto tex = makeTexture<std::uint8_t>(
        3, 5, 6, [](auto c, auto r, auto x) { return 10 * x + 3 * r + c + (x == 0 ? 40 : 0); });
    const TextureView view = tex.view();
    // Lanes 0-2 and 4-6 lie so far out that every tap reads the edge column,
    // with the same fraction: the same bits. Lanes 3 and 7 are non-finite or
    // beyond the 32-bit range: the same edge column, up to rounding.
    const double left[8] = {-1000.625, -7.625, -3.625, -1e300, -2e9 - 0.625, -5e9, kNaN, -kInf};
    // On this side 9.375 is the nearest position: the leftmost of six taps is at column 7, already
    // past the last column, 5.
    const double right[8] = {1000.375, 9.375, 15.375, 1e300, 3e9, 2147483647.0, kInf, 2.5e9};
    const double y[8] = {2.625, 2.625, 2.625, 2.625, 2.625, 2.625, 2.625, 2.625};
    for (TexSample f : kAllFilters)
        for (TexSampleMode m : kModes) {
            double a[3][8];
            double b[3][8];
            sampleAt<std::uint8_t, 3>(view, f, m, left, y, 0xFF, a);
            sampleAt<std::uint8_t, 3>(view, f, m, right, y, 0xFF, b);
            for (int c = 0; c < 3; ++c) {
                // Lanes 0 to 2 share the fraction 0.375 (-7.625 lies 0.375 above -8), so they use
                // equal weights on equal texels.
                for (int k = 1; k < 3; ++k) {
                    EXPECT_TRUE(sameBits(a[c][k], a[c][0])) << int(f) << "/" << int(m);
                    EXPECT_TRUE(sameBits(b[c][k], b[c][0])) << int(f) << "/" << int(m);
                }
                // The fractions of these lanes can differ, but weights that are divided by their
                // sum give back the edge column whatever the fraction is, apart from rounding.
                for (int k = 3; k < 8; ++k) {
                    EXPECT_NEAR(a[c][k], a[c][0], 1e-9) << int(f) << "/" << int(m) << " " << k;
                    EXPECT_NEAR(b[c][k], b[c][0], 1e-9) << int(f) << "/" << int(m) << " " << k;
                }
                // The edge columns differ by 40 + 50 from their neighbours: the
                // far left reads column 0, the far right column 5.
                EXPECT_NEAR(a[c][0], 40 + 3 * 2.625 + c, 3.5) << int(f);
                // The wide tolerance allows for filters that round or blur between the rows:
                // nearest takes row 3 and yields 9 where 3 * 2.625 is 7.875.
                EXPECT_NEAR(b[c][0], 50 + 3 * 2.625 + c, 3.5) << int(f);
            }
        }
}

TEST(Samplers, NarrowTexturesAndConstantTextures) {
    std::mt19937 rng(13);
    // A texture one column wide does not change with the column position.
    auto column = makeTexture<double>(1, 6, 1, [](auto, auto r, auto) { return 7.0 * r; });
    // A constant texture returns its constant everywhere.
    auto constant = makeTexture<std::uint8_t>(3, 7, 5, [](auto, auto, auto) { return 200.0; });
    // Positions run from outside the textures on the low side to outside on the high side, so
    // clamped taps are included.
    std::uniform_real_distribution<double> u(-3.0, 9.0);
    for (int round = 0; round < 30; ++round) {
        double x[8];
        double x2[8];
        double y[8];
        for (int k = 0; k < 8; ++k) {
            x[k] = u(rng);
            // A second, independent set of columns for the same rows: with one column in the
            // texture both sets have to give the same values.
            x2[k] = u(rng);
            y[k] = u(rng);
        }
        for (TexSample f : kAllFilters)
            for (TexSampleMode m : kModes) {
                double a[1][8];
                double b[1][8];
                sampleAt<double, 1>(column.view(), f, m, x, y, 0xFF, a);
                sampleAt<double, 1>(column.view(), f, m, x2, y, 0xFF, b);
                for (int k = 0; k < 8; ++k) EXPECT_NEAR(a[0][k], b[0][k], 1e-12) << int(f);
                double c[3][8];
                // Detects a missing division by the weight sum: Lanczos-2 halfway between two
                // texels has weights summing to about 1.019 on one axis and would return about 204
                // instead of 200.
                sampleAt<std::uint8_t, 3>(constant.view(), f, m, x, y, 0xFF, c);
                for (int ch = 0; ch < 3; ++ch)
                    for (int k = 0; k < 8; ++k)
                        EXPECT_NEAR(c[ch][k], 200.0, 1e-12) << int(f) << "/" << int(m);
            }
    }
}

// At texel centres the interpolating filters return the texels: nearest,
// bilinear and Catmull-Rom exactly, Lanczos up to the sine residues.
TEST(Samplers, InterpolatingFiltersReproduceTexelsAtCentres) {
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> texel(0, 65535);
    const std::uint32_t h = 9;
    const std::uint32_t w = 12;
    auto tex = makeTexture<std::uint16_t>(3, h, w, [&](auto, auto, auto) { return texel(rng); });
    for (std::uint32_t r0 = 0; r0 < h; ++r0) {
        // Windows of eight columns starting at 0 and 4; together they cover the 12 columns.
        for (std::uint32_t c0 = 0; c0 + 8 <= w; c0 += 4) {
            double x[8];
            double y[8];
            for (int k = 0; k < 8; ++k) {
                x[k] = c0 + k;
                y[k] = r0;
            }
            // Mitchell-Netravali and the B-splines are left out because they blur: at a texel
            // centre Mitchell-Netravali gives the texel 8/9 on each axis, and the neighbours
            // supply the rest.
            for (TexSample f : {TexSample::Nearest, TexSample::Bilinear, TexSample::CatmullRom,
                                TexSample::Lanczos2, TexSample::Lanczos3})
                for (TexSampleMode m : kModes) {
                    // The Lanczos weights at whole distances are around 1e-17 instead of 0. With
                    // texels up to 65535 that leaves a residue near 1e-11, below the tolerance of
                    // 1e-10.
                    const bool exact = f != TexSample::Lanczos2 && f != TexSample::Lanczos3;
                    double out[3][8];
                    sampleAt<std::uint16_t, 3>(tex.view(), f, m, x, y, 0xFF, out);
                    double grey[1][8];
                    sampleAt<std::uint16_t, 1>(tex.view(), f, m, x, y, 0xFF, grey);
                    for (int k = 0; k < 8; ++k) {
                        for (std::uint32_t c = 0; c < 3; ++c) {
                            const double t = tex.at(c, r0, c0 + k);
                            if (exact)
                                ASSERT_EQ(out[c][k], t) << int(f) << "/" << int(m);
                            else
                                ASSERT_NEAR(out[c][k], t, 1e-10) << int(f) << "/" << int(m);
                        }
                        const double t = tex.at(0, r0, c0 + k);
                        if (exact)
                            ASSERT_EQ(grey[0][k], t) << int(f) << "/" << int(m);
                        else
                            ASSERT_NEAR(grey[0][k], t, 1e-10) << int(f) << "/" << int(m);
                    }
                }
        }
    }
}

// A linear ramp is reproduced by the filters that reproduce linear functions
// (exact weights, footprint inside the texture); Catmull-Rom and bilinear at
// dyadic positions without any rounding.
TEST(Samplers, LinearRampIsReproduced) {
    const std::uint32_t h = 16;
    const std::uint32_t w = 18;
    // Whole numbers from 1 to 3 * 17 + 5 * 15 + 1 = 127, so 8-bit texels hold the ramp without
    // rounding or overflow.
    auto ramp = [](double x, double y) { return 3.0 * x + 5.0 * y + 1.0; };
    auto tex = makeTexture<std::uint8_t>(1, h, w, [&](auto, auto r, auto x) { return ramp(x, r); });
    auto rgb = makeTexture<std::uint8_t>(3, h, w, [&](auto, auto r, auto x) { return ramp(x, r); });
    std::mt19937 rng(19);
    // Positions lie between 3 and 12. The taps then reach from 1 to 15, and 15 is the last row, so
    // none is clamped; a clamped tap would bend the ramp at the edge.
    std::uniform_int_distribution<int> base(3, 11);
    // Multiples of 1/8 have few binary digits, so the bilinear and Catmull-Rom weights and their
    // products are exact in a double.
    std::uniform_int_distribution<int> eighths(0, 8);
    for (int round = 0; round < 40; ++round) {
        double x[8];
        double y[8];
        for (int k = 0; k < 8; ++k) {
            x[k] = base(rng) + eighths(rng) / 8.0;
            y[k] = base(rng) + eighths(rng) / 8.0;
        }
        for (TexSample f :
             {TexSample::Bilinear, TexSample::CatmullRom, TexSample::MitchellNetravali,
              TexSample::CubicBSpline, TexSample::QuinticBSpline}) {
            const bool bitExact = f == TexSample::Bilinear || f == TexSample::CatmullRom;
            double g[1][8];
            double c[3][8];
            // Exact weights are required: the table modes scale the fraction by 1023 while entry k
            // belongs to k / 1024, so their weights are those of a slightly shifted position.
            sampleAt<std::uint8_t, 1>(tex.view(), f, TexSampleMode::Exact, x, y, 0xFF, g);
            sampleAt<std::uint8_t, 3>(rgb.view(), f, TexSampleMode::Exact, x, y, 0xFF, c);
            for (int k = 0; k < 8; ++k) {
                const double want = ramp(x[k], y[k]);
                if (bitExact) {
                    EXPECT_EQ(g[0][k], want) << int(f) << " at " << x[k] << "," << y[k];
                    // One channel is enough here, since the ramp ignores the channel and the three
                    // planes are equal.
                    EXPECT_EQ(c[1][k], want) << int(f) << " at " << x[k] << "," << y[k];
                } else {
                    EXPECT_NEAR(g[0][k], want, 1e-12) << int(f) << " at " << x[k] << "," << y[k];
                    EXPECT_NEAR(c[1][k], want, 1e-12) << int(f) << " at " << x[k] << "," << y[k];
                }
            }
        }
    }
}

// The bilinear taps of 8-bit and 16-bit textures may be fetched as wider
// words; a texture that ends right before an unmapped page must still be
// sampled without touching that page, at every position including the last
// texel.
// Two pages, the second one unreadable; null when the system refuses them.
char* mapWithGuardPage(std::size_t page) {
#ifdef _WIN32
    void* mem = VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    // VirtualProtect fails without a place to store the previous protection, even though it is not
    // used afterwards.
    DWORD old = 0;
    if (mem == nullptr) return nullptr;
    if (!VirtualProtect(static_cast<char*>(mem) + page, page, PAGE_NOACCESS, &old)) return nullptr;
#else
    void* mem = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap signals failure with MAP_FAILED, which is not null; it is turned into null because that
    // is what the caller checks on both platforms.
    if (mem == MAP_FAILED) return nullptr;
    // Protection applies to whole pages, so page has to be the system's page size, as pageBytes
    // returns it.
    if (mprotect(static_cast<char*>(mem) + page, page, PROT_NONE) != 0) return nullptr;
#endif
    return static_cast<char*>(mem);
}

// Takes the pointer and the page size of mapWithGuardPage and gives back both pages at once.
void unmapWithGuardPage(char* mem, std::size_t page) {
#ifdef _WIN32
    (void)page;
    // With MEM_RELEASE the size has to be 0 and the address the one VirtualAlloc returned; the
    // whole reservation is freed.
    VirtualFree(mem, 0, MEM_RELEASE);
#else
    munmap(mem, 2 * page);
#endif
}

std::size_t pageBytes() {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

// Places the texels so that the last one ends on the last byte before the unreadable page, then
// compares the samples with those of the same texture in double. A read past the end faults and
// ends the process at once, so there is no expectation for it.
template <class T>
void sampleTextureEndingAtAGuardPage() {
    const std::size_t page = pageBytes();
    char* mem = mapWithGuardPage(page);
    // Leaves this function when the mapping was refused; the pointer arithmetic below needs real
    // memory.
    ASSERT_NE(mem, nullptr);
    const std::uint32_t h = 5;
    const std::uint32_t w = 7;
    const std::uint32_t channels = 3;
    const std::size_t count = std::size_t{channels} * h * w;
    // Counts back from the page boundary: 3 * 5 * 7 = 105 texels, that is 105 bytes for 8 bits and
    // 210 for 16 bits.
    T* texels = reinterpret_cast<T*>(mem + page) - count;
    HostTexture<double> reference = makeTexture<double>(
        channels, h, w, [](auto c, auto r, auto x) { return (37 * x + 11 * r + 5 * c) % 251; });
    // The remainder by 251 keeps the values below 256, so the conversion to T loses nothing and
    // the results can be compared bit for bit.
    for (std::size_t i = 0; i < count; ++i) texels[i] = static_cast<T>(reference.texels[i]);
    // Takes over size and strides from the reference and swaps just the data pointer. This works
    // because the strides count texels, not bytes.
    TextureView view = reference.view();
    view.texels.data = texels;
    for (std::uint32_t r = 0; r < h; ++r) {
        double x[8];
        double y[8];
        for (int k = 0; k < 8; ++k) {
            // Runs from 6.0 down to 4.25. At 6.0 the right tap would be column 7 and has to be
            // clamped; in the last row the same holds for the tap below.
            x[k] = w - 1.0 - 0.25 * k;  // up to the last column
            y[k] = r + 0.5 * (k % 2);
        }
        double a[3][8];
        double b[3][8];
        filterBilinearOctet<T, 3>(view, x, y, a);
        filterBilinearOctet<double, 3>(reference.view(), x, y, b);
        double g[1][8];
        double gb[1][8];
        TextureView last = view;  // the last plane alone, as a grey texture
        // Planes 0 and 1 take 2 * 35 = 70 texels. The grey view starts after them and still ends
        // at the guard page.
        last.texels.data = texels + 2 * h * w;
        last.texels.count = h * w;
        TextureView lastRef = reference.view();
        lastRef.texels.data = reference.texels.data() + 2 * h * w;
        lastRef.texels.count = h * w;
        filterBilinearOctet<T, 1>(last, x, y, g);
        filterBilinearOctet<double, 1>(lastRef, x, y, gb);
        for (int k = 0; k < 8; ++k) {
            for (int c = 0; c < 3; ++c) EXPECT_TRUE(sameBits(a[c][k], b[c][k]));
            EXPECT_TRUE(sameBits(g[0][k], gb[0][k]));
        }
    }
    unmapWithGuardPage(mem, page);
}

TEST(NearestAndBilinear, TexturesEndingAtAnUnmappedPage) {
    sampleTextureEndingAtAGuardPage<std::uint8_t>();
    sampleTextureEndingAtAGuardPage<std::uint16_t>();
}

TEST(NearestAndBilinear, RoundingAndEdges) {
    const std::uint32_t w = 7;
    // Each texel holds its column index (row 0) and 100 + column (row 1).
    auto tex = makeTexture<double>(1, 2, w, [](auto, auto r, auto x) { return 100.0 * r + x; });
    struct Case {
        double x;
        double nearestCol;   // column nearest reads in row 0
        double bilinearVal;  // bilinear value in row 0
    };
    // Nearest rounds halves away from zero: 1.5 gives 2 and 2.5 gives 3, where rounding to even
    // would give 2 twice. 0.49999999999999994 is the largest double below 0.5; adding 0.5 to it
    // rounds to 1, so taking the floor of x + 0.5 would pick column 1 instead of 0.
    const Case cases[] = {
        {1.5, 2, 1.5},
        {2.5, 3, 2.5},
        {0.49999999999999994, 0, 0.49999999999999994},
        {-0.5, 0, 0},  // round(-0.5) = -1, clamped
        {6.0, 6, 6},
        {6.4, 6, 6},
        {-0x1p-60, 0, 0},  // base -1 with fraction 1: both taps clamp to column 0
        {1e12, 6, 6},
        {2147483647.0, 6, 6},  // no wrap of base + 1 to the first column
        {kInf, 6, 6},
        {-1e12, 0, 0},
        {-kInf, 0, 0},
        {kNaN, 0, 0},
    };
    for (const Case& c : cases) {
        double x[8];
        double y[8];
        for (int k = 0; k < 8; ++k) {
            // The same position in each lane, so that vector code is checked in all eight places.
            x[k] = c.x;
            y[k] = 0.0;
        }
        double n[1][8];
        double b[1][8];
        filterNearestOctet<double, 1>(tex.view(), x, y, n);
        filterBilinearOctet<double, 1>(tex.view(), x, y, b);
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(n[0][k], c.nearestCol) << c.x;
            EXPECT_EQ(b[0][k], c.bilinearVal) << c.x;
        }
    }
    // Rows: y = 0.5 rounds to row 1; bilinear halfway between the rows.
    double x[8] = {0, 1, 2, 3, 4, 5, 6, 3.25};
    double y[8] = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.75};
    double n[1][8];
    double b[1][8];
    filterNearestOctet<double, 1>(tex.view(), x, y, n);
    filterBilinearOctet<double, 1>(tex.view(), x, y, b);
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(n[0][k], 100.0 + k);
        // Halfway between the rows: the mean of k and 100 + k.
        EXPECT_EQ(b[0][k], 50.0 + k);
    }
    // The last lane is at column 3.25, row 0.75: nearest picks column 3 of row 1, and bilinear
    // gives 0.75 * 100 + 3.25 = 78.25.
    EXPECT_EQ(n[0][7], 103.0);
    EXPECT_EQ(b[0][7], 78.25);
}

TEST(TexelCoordinates, SplitIntoBaseAndFraction) {
    struct Case {
        double x;
        std::int32_t base;
        double frac;
    };
    // The base is the floor, so -2.25 gives -3 and the fraction 0.75. Large inputs are limited to
    // the biggest double below 2^31, which is 2^31 - 2^-22, hence the fraction 1 - 2^-22. NaN ends
    // at the lower limit, which later clamps to the first column.
    const Case cases[] = {
        {2.5, 2, 0.5},
        {-2.25, -3, 0.75},
        {0.0, 0, 0.0},
        {-0x1p-60, -1, 1.0},  // the subtraction rounds up to 1
        {2147483647.5, kIntMax, 0.5},
        {-2147483648.0, kIntMin, 0.0},
        {1e300, kIntMax, 1.0 - 0x1p-22},
        {kInf, kIntMax, 1.0 - 0x1p-22},
        {-1e300, kIntMin, 0.0},
        {-kInf, kIntMin, 0.0},
        {kNaN, kIntMin, 0.0},
    };
    for (const Case& c : cases) {
        std::int32_t base = 0;
        // Starts outside the range of a fraction, so an output that was not written fails the
        // comparison.
        double frac = -1;
        splitTexCoord(c.x, base, frac);
        EXPECT_EQ(base, c.base) << c.x;
        EXPECT_EQ(frac, c.frac) << c.x;
    }
}

TEST(TextureViewCheck, RefusesViewsThatCannotBeSampled) {
    auto good = makeTexture<std::uint8_t>(
        3, 4, 5, [](auto, auto, auto) { return 1.0; }, 2);
    EXPECT_EQ(checkTextureView(good.view(), 3), ErrorCode::Ok);
    // A view of three planes may also be sampled as grey.
    EXPECT_EQ(checkTextureView(good.view(), 1), ErrorCode::Ok);
    struct Case {
        const char* what;
        void (*spoil)(TextureView&);
    };
    // Each entry breaks one rule of an otherwise valid 3 x 4 x 5 view. A row stride of 4 is one
    // short of the width; a plane stride of 20 is four rows of 5 with no room for the row padding.
    const Case cases[] = {
        {"null data", [](TextureView& v) { v.texels.data = nullptr; }},
        {"zero width", [](TextureView& v) { v.width = 0; }},
        {"zero height", [](TextureView& v) { v.height = 0; }},
        {"row stride below width", [](TextureView& v) { v.texels.strides[1] = 4; }},
        {"planes overlap", [](TextureView& v) { v.texels.strides[0] = 20; }},
        {"last texel beyond count", [](TextureView& v) { v.texels.count -= 3; }},
        {"count above 2^31 - 1", [](TextureView& v) { v.texels.count = 0x80000000u; }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that the defects do not add up.
        TextureView v = good.view();
        c.spoil(v);
        EXPECT_EQ(checkTextureView(v, 3), ErrorCode::InvalidTexShape) << c.what;
    }
}

#if defined(__AVX2__)
// The AVX2 half step of 8-bit and 16-bit bilinear sampling takes its taps
// from a 16-byte texel window when it can (anchored at lane 0, or spanning
// the lanes, or the active lanes only) and gathers them otherwise. Whatever
// the form, every active lane must get the portable value to the bit, with
// lane 0 and the other inactive lanes anywhere (near, far, NaN), the lanes
// spread from a fraction of a texel to several, in either direction, and at
// the texture's edges.
template <class T, int C>
void halfStepMatchesPortable() {
    const std::uint32_t h = 23;
    const std::uint32_t w = 37;
    // The terms r * r and x * r make the pattern non-linear, so a tap taken from a wrong texel is
    // unlikely to yield the right value. The remainder by 251 keeps it within 8 bits.
    HostTexture<double> reference = makeTexture<double>(C, h, w, [](auto c, auto r, auto x) {
        return (53 * x + 29 * r * r + 7 * c + x * r) % 251;
    });
    std::vector<T> texels(reference.texels.size());
    for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<T>(reference.texels[i]);
    TextureView view = reference.view();
    view.texels.data = texels.data();
    const texdetail::TexelGrid<T> grid(view);
    struct Start {
        double x, y;
    };
    // Inside the texture, on its first and last texel, close to the right edge, and beyond the
    // left and bottom edges.
    const Start starts[] = {{3.3, 4.6},      {0.0, 0.0},      {w - 1.0, h - 1.0}, {w - 2.7, 9.25},
                            {-3.0, h - 1.2}, {17.5, h + 4.0}, {1.2, 12.0}};
    // Over four lanes a step of 0.26 spans 0.78 texels and fits a window; 3.7 spans 11.1 texels,
    // more than the eight 16-bit texels in 16 bytes. The negative steps put lane 0 at the right
    // end.
    const double steps[] = {0.26, -0.26, 0.5, 1.0, -2.0, 3.7};
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(-0.05, 0.05);
    int portable = 0;
    for (const Start& s : starts) {
        for (const double step : steps) {
            for (int inactive = 0; inactive < 3; ++inactive) {  // near, far, NaN
                // The 15 non-empty masks of four lanes; those with bit 0 clear test a window whose
                // lane 0 is inactive.
                for (unsigned active = 1; active < 16; ++active) {
                    alignas(32) double xs[8];
                    alignas(32) double ys[8];
                    for (int k = 0; k < 4; ++k) {
                        xs[k] = s.x + step * k;
                        // A small shift per lane, so that lanes around a whole row number fall
                        // into different rows.
                        ys[k] = s.y + jitter(random);
                        if (((active >> k) & 1u) == 0 && inactive == 1)
                            xs[k] = s.x + 40.0 * (k + 1);
                        if (((active >> k) & 1u) == 0 && inactive == 2) ys[k] = kNaN;
                        // The portable form takes eight lanes and the half step four, so the upper
                        // half repeats the lower and want[c][0] to want[c][3] are the values to
                        // match.
                        xs[k + 4] = xs[k];
                        ys[k + 4] = ys[k];
                    }
                    double want[C][8];
                    filterBilinearOctetPortable<T, C>(view, xs, ys, want);
                    texvec::V4d got[C];
                    // False only where a read could pass the texel array:
                    // the caller then takes the portable form itself.
                    if (!texdetail::bilinearHalfAvx2<T, C>(grid, texvec::load(xs), texvec::load(ys),
                                                           active, got)) {
                        ++portable;
                        continue;
                    }
                    for (int k = 0; k < 4; ++k) {
                        // An inactive lane may hold anything, so it is not compared.
                        if (((active >> k) & 1u) == 0) continue;
                        for (int c = 0; c < C; ++c)
                            EXPECT_TRUE(sameBits(got[c][k], want[c][k]))
                                << "lane " << k << " mask " << active << " at " << xs[k] << ","
                                << ys[k] << ": " << got[c][k] << " vs " << want[c][k];
                    }
                }
            }
        }
    }
    // 7 starts * 6 steps * 3 kinds of inactive lane * 15 masks = 1890. Fewer than a third may fall
    // back; without this limit a half step that declined each case would pass with nothing
    // compared.
    EXPECT_LT(portable, 630);  // of 1890 cases
}

// Grey and RGB for both narrow texel types: the number of texels in a 16-byte window halves from 8
// to 16 bits.
TEST(NearestAndBilinear, HalfStepsOfNarrowTexelsMatchThePortableForm) {
    halfStepMatchesPortable<std::uint8_t, 1>();
    halfStepMatchesPortable<std::uint8_t, 3>();
    halfStepMatchesPortable<std::uint16_t, 1>();
    halfStepMatchesPortable<std::uint16_t, 3>();
}
#endif

}  // namespace
}  // namespace pexal
