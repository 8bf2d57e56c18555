/*
 * Runs the eight-lane texture kernel shadeTextureOctet on small textures and checks what it
 * stores. Each test builds a texture from a function of channel, row and column, fills weights and
 * nodal UVs for eight lanes, shades one octet into planes pre-filled with known values and reads
 * the slots back. The kernel's path is weights to UV, UV to texel position, filter, then scale and
 * offset. Results are held against values worked out by hand or against a second route to the same
 * number, often bit for bit, and slots of inactive lanes must keep their old contents.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "support/texture_octet.h"
#include "texture/octet_sampling.h"
#include "texture/shade_octet.h"
#include "texture_fixture.h"

namespace pexal {
namespace {

using testing::HostTexture;
using testing::makeTexture;

// Fills inputs that the kernel must not use. A NaN survives multiplication and addition, so one
// stray read turns the stored value into NaN and fails the comparison.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Marks slots nobody has written. The value is exact in binary, so a plain equality test
// recognises it.
constexpr double kSentinel = -12345.5;

// Stricter than == for ordinary results, because +0.0 and -0.0 differ, and looser for NaN, because
// two NaNs with the same bits count as equal.
bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Loops over this list cover the filters that share one entry point. Tests that need a property
// only some filters have, such as reproducing a ramp, name their filters themselves.
const TexSample kAllFilters[] = {TexSample::Nearest,        TexSample::Bilinear,
                                 TexSample::CatmullRom,     TexSample::MitchellNetravali,
                                 TexSample::Lanczos3,       TexSample::CubicBSpline,
                                 TexSample::QuinticBSpline, TexSample::Lanczos2};
const TexSampleMode kModes[] = {TexSampleMode::Exact, TexSampleMode::TableNearest,
                                TexSampleMode::TableLinear};

// Value planes with room around the octet, pre-filled with a sentinel.
struct Planes {
    // With the octet at slots 16 to 23, a stride of 40 leaves 16 guard slots on either side of it
    // in each plane, so a store that runs over lands in a slot that can be checked.
    static constexpr std::uint32_t kStride = 40;
    std::vector<double> data = std::vector<double>(3 * kStride, kSentinel);
    // The view points into data, so the Planes object must outlive it and data must not be resized
    // while the view is in use.
    FieldOutView view() {
        FieldOutView v;
        v.data = data.data();
        v.count = static_cast<std::uint32_t>(data.size());
        // Three planes are offered even to one-channel kernels, which lets a test see whether such
        // a kernel strays into planes 1 and 2.
        v.channels = 3;
        v.planeStride = kStride;
        return v;
    }
    // Planes lie one after another: channel 2, slot 16 is element 2 * 40 + 16 = 96. Slots count
    // from the start of the plane, so lane k is read as kBase + k.
    double at(int c, int slot) const { return data[c * kStride + slot]; }
};

// Lane 0 goes to slot 16 and lane 7 to slot 23. A base above 0 makes writes in front of the octet
// visible, and a kernel that ignored the base would fail.
constexpr std::uint32_t kBase = 16;

// The flag picks how inactive lanes are kept: stored lane by lane, or by blending the whole octet
// with what the plane already holds. The second way needs all eight slots to exist.
OctetPos octetAt(std::uint32_t base, bool perLane) {
    OctetPos p;
    p.baseIndex = base;
    p.perLaneStore = perLane ? 1 : 0;
    return p;
}

// The stored value is sample * scale + offset, so the defaults 1 and 0 leave the filtered texel
// value as it is.
TextureShader shaderFor(const TextureView& view, TexSample f, TexSampleMode m, double scale = 1,
                        double offset = 0) {
    TextureShader s;
    s.texture = view;
    s.texSample = f;
    s.texSampleMode = m;
    s.valueScale = scale;
    s.valueOffset = offset;
    return s;
}

// A 4-node plate over the texture's unit square: node i at parametric
// (s_i, t_i) = (0,0), (1,0), (1,1), (0,1) with nodal UVs (s_i, t_i); lanes at
// parametric points (s_k, t_k), shape weights N0 = (1-s)(1-t), N1 = s(1-t),
// N2 = st, N3 = (1-s)t.
struct Plate {
    // s and t start uninitialised; all eight lanes must be set before weights() is called, even
    // those that the mask will switch off.
    double s[8];
    double t[8];
    double uv[8] = {0, 1, 1, 0, 0, 0, 1, 1};  // u of nodes 0..3, v of nodes 0..3
    // With the default uv the weights give back u = s and v = t. For s = 0.25, t = 0.5 they are
    // 0.375, 0.125, 0.125, 0.375, so u = 0.125 + 0.125 = 0.25 and v = 0.125 + 0.375 = 0.5. Tests
    // can therefore state a UV directly through s and t, also outside 0 to 1.
    ShapeWeightsOctet weights() const {
        ShapeWeightsOctet w;
        for (auto& row : w.w)
            for (double& x : row) x = kNaN;  // rows past the kind's nodes are never read
        for (int k = 0; k < 8; ++k) {
            w.w[0][k] = (1 - s[k]) * (1 - t[k]);
            w.w[1][k] = s[k] * (1 - t[k]);
            w.w[2][k] = s[k] * t[k];
            w.w[3][k] = (1 - s[k]) * t[k];
        }
        return w;
    }
};

// Texel type and channel count of each texture shader kind.
template <ShaderKind H, class T, int C>
constexpr bool kindIs =
    std::is_same_v<typename TextureKindTraits<H>::Texel, T>&& TextureKindTraits<H>::kChannels == C;
// These hold the link between a shader kind and its kernel's template arguments at compile time,
// so a wrong pairing stops the build.
static_assert(kindIs<ShaderKind::TexGrayU8, std::uint8_t, 1>);
static_assert(kindIs<ShaderKind::TexGrayU16, std::uint16_t, 1>);
static_assert(kindIs<ShaderKind::TexGrayF64, double, 1>);
static_assert(kindIs<ShaderKind::TexRgbU8, std::uint8_t, 3>);
static_assert(kindIs<ShaderKind::TexRgbU16, std::uint16_t, 3>);
static_assert(kindIs<ShaderKind::TexRgbF64, double, 3>);

// ---------------------------------------------------------------------------

TEST(TextureKernel, PlateOverALinearRampGivesTheAnalyticValues) {
    // UV 0 to 1 spans the first to the last texel centre, so a texel position is u * 16 and v * 12
    // here.
    const std::uint32_t w = 17;
    const std::uint32_t h = 13;
    // Linear, so a filter that reproduces linear functions must return it unchanged between
    // texels. The largest texel is 4 * 16 + 2 * 12 + 3 + 2 = 93, a whole number that fits 8 bits,
    // so storage loses nothing.
    auto ramp = [](double x, double y) { return 4.0 * x + 2.0 * y + 3.0; };
    auto tex =
        makeTexture<std::uint8_t>(3, h, w, [&](auto c, auto r, auto x) { return ramp(x, r) + c; });
    Plate plate;
    for (int k = 0; k < 8; ++k) {  // dyadic texel positions, footprints inside
        // Columns run from 67 / 16 = 4.1875 to 11.1875, and rows, set below, from about 4.73 to
        // 7.36. Even a six-texel footprint then stays off the edges, where clamped reads would
        // bend the ramp.
        plate.s[k] = (64 + 16 * k + 3) / 256.0;
        plate.t[k] = (96 + 8 * k + 5) / 256.0;
    }
    const ShapeWeightsOctet weights = plate.weights();
    // The filters here reproduce a linear ramp. Nearest is a step and is checked further down; the
    // Lanczos filters do not reproduce a ramp exactly, so they have no analytic value to meet.
    for (TexSample f : {TexSample::Bilinear, TexSample::CatmullRom, TexSample::MitchellNetravali,
                        TexSample::CubicBSpline, TexSample::QuinticBSpline}) {
        Planes planes;
        const TextureShader shader = shaderFor(tex.view(), f, TexSampleMode::Exact, 0.5, -1.0);
        shadeTextureOctet<ElementKind::Quad4, std::uint8_t, 3>(octetAt(kBase, true), weights,
                                                               LaneMaskOctet::fromBits(0xFF),
                                                               plate.uv, shader, planes.view());
        for (int k = 0; k < 8; ++k)
            for (int c = 0; c < 3; ++c) {
                // Lane 0, channel 0: the position (4.1875, 4.734375) gives 16.75 + 9.46875 + 3 =
                // 29.21875, and scale 0.5 with offset -1 gives 13.609375.
                const double want =
                    (ramp(plate.s[k] * (w - 1), plate.t[k] * (h - 1)) + c) * 0.5 - 1.0;
                const double got = planes.at(c, kBase + k);
                // At dyadic fractions the bilinear and Catmull-Rom weights are themselves dyadic,
                // so no step rounds and equality holds. The other filters divide by numbers such
                // as 3, 6 or 120, which cost a few last bits.
                if (f == TexSample::Bilinear || f == TexSample::CatmullRom)
                    EXPECT_EQ(got, want) << int(f) << " lane " << k;
                else
                    EXPECT_NEAR(got, want, 1e-12) << int(f) << " lane " << k;
            }
    }
    // Nearest: the texel at the rounded position.
    Planes planes;
    // No lane falls on a half texel in either direction, so how ties are rounded does not matter
    // here; WorkedExamples covers ties.
    shadeTextureOctet<ElementKind::Quad4, std::uint8_t, 3>(
        octetAt(kBase, true), weights, LaneMaskOctet::fromBits(0xFF), plate.uv,
        shaderFor(tex.view(), TexSample::Nearest, TexSampleMode::Exact), planes.view());
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(planes.at(2, kBase + k),
                  ramp(std::round(plate.s[k] * (w - 1)), std::round(plate.t[k] * (h - 1))) + 2);
}

TEST(TextureKernel, WorkedExamples) {
    // 2 x 2 texture, plane 0 rows (0, 1) and (2, 3); planes 1 and 2 add 10 and 20.
    auto tex =
        makeTexture<double>(3, 2, 2, [](auto c, auto r, auto x) { return 2.0 * r + x + 10.0 * c; });
    // In a 2 x 2 texture a texel position equals the UV, because width and height minus one are
    // both 1.
    Plate plate;
    for (int k = 0; k < 8; ++k) {
        plate.s[k] = 0.25;
        plate.t[k] = 0.5;
    }
    plate.s[1] = 0.5;  // lane 1: the nearest example
    const ShapeWeightsOctet weights = plate.weights();
    Planes planes;
    shadeTextureOctet<ElementKind::Quad4, double, 3>(
        octetAt(kBase, true), weights, LaneMaskOctet::fromBits(0xFF), plate.uv,
        shaderFor(tex.view(), TexSample::Bilinear, TexSampleMode::Exact), planes.view());
    // Lane 0 sits at column 0.25, row 0.5: 2 * 0.5 + 0.25 = 1.25 in plane 0.
    EXPECT_EQ(planes.at(0, kBase), 1.25);
    Planes nearest;
    shadeTextureOctet<ElementKind::Quad4, double, 3>(
        octetAt(kBase, true), weights, LaneMaskOctet::fromBits(0xFF), plate.uv,
        shaderFor(tex.view(), TexSample::Nearest, TexSampleMode::Exact), nearest.view());
    EXPECT_EQ(nearest.at(0, kBase + 1), 3.0);  // u = v = 0.5: row 1, column 1
    EXPECT_EQ(nearest.at(1, kBase + 1), 13.0);

    // Value scale 2, offset 0.5: channels (1, 2, 3) store 2.5, 4.5, 6.5.
    auto rgb = makeTexture<std::uint16_t>(3, 1, 1, [](auto c, auto, auto) { return 1.0 + c; });
    Planes mapped;
    // With a single texel, width and height minus one are 0, so whatever UV the plate gives lands
    // on that texel. Mask 0x01 stores lane 0 alone, the only lane read below.
    shadeTextureOctet<ElementKind::Quad4, std::uint16_t, 3>(
        octetAt(kBase, true), weights, LaneMaskOctet::fromBits(0x01), plate.uv,
        shaderFor(rgb.view(), TexSample::Nearest, TexSampleMode::Exact, 2.0, 0.5), mapped.view());
    EXPECT_EQ(mapped.at(0, kBase), 2.5);
    EXPECT_EQ(mapped.at(1, kBase), 4.5);
    EXPECT_EQ(mapped.at(2, kBase), 6.5);

    // Nearest rounds halves away from zero and clamps: width 6, u = 0.5 reads
    // column 3; width 3, u = -0.25 reads column 0.
    auto row6 = makeTexture<std::uint8_t>(1, 1, 6, [](auto, auto, auto x) { return 10.0 * x; });
    auto row3 = makeTexture<std::uint8_t>(1, 1, 3, [](auto, auto, auto x) { return 10.0 * x + 1; });
    // All four nodes share one UV and the weights are four quarters, so u comes out as exactly 0.5
    // in every lane and the tie at 0.5 * 5 = 2.5 is a true one. Rounding to even would pick column
    // 2 and give 20 instead of 30.
    double uv[8] = {0.5, 0.5, 0.5, 0.5, 0, 0, 0, 0};
    // The position is -0.25 * 2 = -0.5, which rounds to column -1 and is then clamped to column 0.
    // That column holds 1, so a result of 0 could not pass for it.
    double uvNeg[8] = {-0.25, -0.25, -0.25, -0.25, 0, 0, 0, 0};
    Planes p6;
    Planes p3;
    const ShapeWeightsOctet quarter = [] {
        ShapeWeightsOctet w;
        for (auto& row : w.w)
            for (double& x : row) x = 0.25;
        return w;
    }();
    shadeTextureOctet<ElementKind::Quad4, std::uint8_t, 1>(
        octetAt(kBase, true), quarter, LaneMaskOctet::fromBits(0xFF), uv,
        shaderFor(row6.view(), TexSample::Nearest, TexSampleMode::Exact), p6.view());
    shadeTextureOctet<ElementKind::Quad4, std::uint8_t, 1>(
        octetAt(kBase, true), quarter, LaneMaskOctet::fromBits(0xFF), uvNeg,
        shaderFor(row3.view(), TexSample::Nearest, TexSampleMode::Exact), p3.view());
    EXPECT_EQ(p6.at(0, kBase), 30.0);
    EXPECT_EQ(p3.at(0, kBase), 1.0);
}

TEST(TextureKernel, StoreModes) {
    auto tex =
        makeTexture<std::uint8_t>(3, 4, 4, [](auto c, auto r, auto x) { return 1 + c + r + x; });
    Plate plate;
    for (int k = 0; k < 8; ++k) {
        // Eight different columns positions, so the active lanes do not all carry one value.
        plate.s[k] = k / 8.0;
        plate.t[k] = 0.5;
    }
    const ShapeWeightsOctet weights = plate.weights();
    struct Case {
        const char* what;
        LaneMaskOctet mask;
        bool perLane;
    };
    // Lanes 2 and 5: only bit 0 of a flag counts.
    const std::uint16_t flags[8] = {0xFFFE, 0, 0x0001, 0x1230, 0, 0x8003, 0x0002, 0};
    const LaneMaskOctet odd = LaneMaskOctet::fromFlags(flags);
    // Bit k stands for lane k, so lanes 2 and 5 give 4 + 32. The cases below are built from this
    // mask, so a wrong conversion ends the test here.
    ASSERT_EQ(odd.bits, 0b00100100);
    // An empty mask must leave the planes alone in both store modes; for the blend that means each
    // slot gets its own old value back.
    const Case cases[] = {
        {"lanes 2 and 5, per lane", odd, true},
        {"lanes 2 and 5, blend", odd, false},
        {"no lane, per lane", LaneMaskOctet{}, true},
        {"no lane, blend", LaneMaskOctet{}, false},
        {"all lanes, blend", LaneMaskOctet::fromBits(0xFF), false},
    };
    for (const Case& c : cases) {
        for (TexSample f : kAllFilters) {
            Planes planes;
            // Each element gets its own negative number. A single fill value would hide a store
            // that copied one old slot into another, and the texels are at least 1, so a stored
            // sample shows by its sign.
            for (std::size_t i = 0; i < planes.data.size(); ++i) planes.data[i] = -1.0 - i;
            const std::vector<double> before = planes.data;
            shadeTextureOctet<ElementKind::Quad4, std::uint8_t, 3>(
                octetAt(kBase, c.perLane), weights, c.mask, plate.uv,
                shaderFor(tex.view(), f, TexSampleMode::TableNearest), planes.view());
            const std::uint8_t bits = c.mask.bits;
            for (int ch = 0; ch < 3; ++ch)
                for (std::uint32_t slot = 0; slot < Planes::kStride; ++slot) {
                    const double now = planes.at(ch, slot);
                    const double was = before[ch * Planes::kStride + slot];
                    const bool inOctet = slot >= kBase && slot < kBase + 8;
                    // The range test must come first: slot - kBase is unsigned, so for a slot
                    // below 16 it wraps to a huge number, and shifting by that is undefined.
                    const bool active = inOctet && ((bits >> (slot - kBase)) & 1);
                    if (active)
                        EXPECT_GT(now, 0.0) << c.what << " slot " << slot;
                    else
                        EXPECT_TRUE(sameBits(now, was)) << c.what << " slot " << slot;
                }
        }
    }
}

// The per-lane store must not even read inactive slots' neighbours: a
// per-lane octet at the very end of a plane buffer.
TEST(TextureKernel, PerLaneStoreTouchesOnlyActiveSlots) {
    auto tex = makeTexture<double>(1, 2, 2, [](auto, auto r, auto x) { return 1.0 + r + x; });
    Plate plate;
    for (int k = 0; k < 8; ++k) plate.s[k] = plate.t[k] = 0.5;
    std::vector<double> plane(3, kSentinel);  // only slots 0..2 exist
    FieldOutView view;
    // The view is set up by hand because Planes leaves room around the octet, and this test needs
    // a buffer that ends inside it.
    view.data = plane.data();
    view.count = 3;
    view.channels = 1;
    view.planeStride = 3;
    // Lanes 3 to 7 would map to slots past the end of the vector, so the mask must name none of
    // them and the per-lane store is required: a blend would load and store all eight slots.
    shadeTextureOctet<ElementKind::Quad4, double, 1>(
        octetAt(0, true), plate.weights(), LaneMaskOctet::fromBits(0b101), plate.uv,
        shaderFor(tex.view(), TexSample::Bilinear, TexSampleMode::Exact), view);
    // The centre of the texture averages its four texels 1, 2, 2 and 3 to 2. Slot 1 lies between
    // two stored lanes, which shows that the store is not a contiguous run.
    EXPECT_EQ(plane[0], 2.0);
    EXPECT_EQ(plane[1], kSentinel);
    EXPECT_EQ(plane[2], 2.0);
}

// Every kind reads exactly its own nodes: node N-1 alone carries weight 1;
// rows past the kind's node count hold NaN.
TEST(TextureKernel, EachKindInterpolatesItsOwnNodes) {
    // Each digit of a texel names its place, so 142 can only be channel 1, row 4, column 2, and a
    // wrong read tells where it came from.
    auto tex = makeTexture<std::uint16_t>(
        3, 9, 9, [](auto c, auto r, auto x) { return 100.0 * c + 10.0 * r + x; });
    const TextureShader shader = shaderFor(tex.view(), TexSample::Bilinear, TexSampleMode::Exact);
    // Every kind shaded from shape weights (those solved by Newton's method).
    auto check = [&](auto kindTag) {
        // The kind travels in the type of the argument, which keeps it a compile-time constant
        // that can serve as a template argument.
        constexpr ElementKind K = decltype(kindTag)::value;
        // The test has to be if constexpr: for the other kinds the shading call with shape weights
        // is then not compiled at all.
        if constexpr (elementCoverage(K) == ElementCoverage::Newton) {
            const int n = static_cast<int>(nodesPerElement(K));
            SCOPED_TRACE(elementKindName(K));
            ShapeWeightsOctet w;
            for (auto& row : w.w)
                for (double& x : row) x = kNaN;
            // A kernel that stopped one node short would get u = v = 0 and store the texel at row
            // 0, column 0. One that went a node too far would multiply by NaN.
            for (int i = 0; i < n; ++i)
                for (int k = 0; k < 8; ++k) w.w[i][k] = (i == n - 1) ? 1.0 : 0.0;
            // UVs are stored as n values of u followed by n of v. With n = 4 the last node has its
            // u at index 3 and its v at index 7.
            std::vector<double> uv(2 * n, 0.0);
            uv[n - 1] = 0.25;     // u of the last node: column 2
            uv[2 * n - 1] = 0.5;  // v of the last node: row 4
            uv.push_back(kNaN);   // nothing past the v slot is read
            Planes planes;
            shadeTextureOctet<K, std::uint16_t, 3>(octetAt(kBase, false), w,
                                                   LaneMaskOctet::fromBits(0xFF), uv.data(), shader,
                                                   planes.view());
            for (int k = 0; k < 8; ++k)
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(planes.at(c, kBase + k), 100.0 * c + 42.0) << n;
        }
    };
    // Passing a generic lambda makes it compile once per element kind, so a kind added to that
    // enumeration is tested without a change here.
    forEachElementKind(check);
}

// ---------------------------------------------------------------------------
// 3-node triangles: perspective-correct coordinates.

struct TriOctet {
    // Rows are nodes and columns are lanes. The kernel is expected to give u = n * sum of r[j] *
    // lambda[j] * u[j], where r[j] is the reciprocal depth of node j and n the reciprocal of the
    // sum of r[j] * lambda[j].
    double lambda[3][8];
    double r[3][8];
    double n[8];
    PerspectiveWeightsOctet weights() const { return {lambda, r, n}; }
};

TEST(TextureKernel, Tri3InterpolatesPerspectiveCorrect) {
    // A 9-column ramp: the stored value is the texel-space column.
    auto tex = makeTexture<double>(1, 1, 9, [](auto, auto, auto x) { return x; });
    TriOctet o;
    // Three u, then three v. Node 2 lies at u = 5, far outside the texture, so that a lane near it
    // has to be clamped.
    const double nodalUv[6] = {0, 1, 5, 0, 0, 0};
    const double l[8][3] = {{0.5, 0.5, 0}, {1, 0, 0},     {0.75, 0.125, 0.125}, {0, 0, 1},
                            {0.5, 0.5, 0}, {0.5, 0.5, 0}, {0.5, 0.5, 0},        {0.5, 0.5, 0}};
    // Node 1 is three times as deep as the other two, which makes perspective-correct and plain
    // linear interpolation differ.
    const double r[3] = {1, 1.0 / 3.0, 1};
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 3; ++j) {
            o.lambda[j][k] = l[k][j];
            o.r[j][k] = r[j];
        }
    for (int k = 0; k < 8; ++k) {
        const double d = ((0 + r[0] * l[k][0]) + r[1] * l[k][1]) + r[2] * l[k][2];
        o.n[k] = 1.0 / d;
    }
    // Node 1 contributes 1/3 * 0.5 * 1 = 1/6, and 1/6 * 1.5 = 0.25. The exact 1.5 replaces the
    // quotient above, which carries rounding, because the check on this lane is for equality.
    o.n[0] = 1.5;   // lane 0: u = 0.25 exactly (0.5 in image space)
    o.n[4] = 0.0;   // normaliser 0: u = 0, column 0
    // The octet is computed as a whole, so values in switched-off lanes must neither reach the
    // stored lanes nor cause a store of their own. The mask below keeps lanes 0 to 4 only.
    o.n[5] = kInf;  // inactive lanes with hostile normalisers
    o.n[6] = kNaN;
    o.lambda[0][7] = kNaN;
    Planes planes;
    shadeTextureOctet<ElementKind::Tri3, double, 1>(
        octetAt(kBase, true), o.weights(), LaneMaskOctet::fromBits(0b00011111), nodalUv,
        shaderFor(tex.view(), TexSample::Bilinear, TexSampleMode::Exact), planes.view());
    EXPECT_EQ(planes.at(0, kBase + 0), 0.25 * 8);
    EXPECT_EQ(planes.at(0, kBase + 1), 0.0);  // at node 0
    // The numerator is 1/24 + 5/8 = 2/3 and the sum of weights 11/12, so u = 8/11 and the column
    // is 64/11, about 5.82. The thirds are rounded, hence the tolerance.
    EXPECT_NEAR(planes.at(0, kBase + 2), 8 * (0.125 / 3 + 0.125 * 5) / (0.75 + 0.125 / 3 + 0.125),
                1e-12);
    // Here u * 8 = 40, and clamping brings it to the last column, 8.
    EXPECT_EQ(planes.at(0, kBase + 3), 8.0);  // u = 5: beyond the last column
    EXPECT_EQ(planes.at(0, kBase + 4), 0.0);
    for (int k = 5; k < 8; ++k) EXPECT_EQ(planes.at(0, kBase + k), kSentinel);

    // A lane at node 0 with z_0 = 2 takes node 0's coordinates exactly.
    TriOctet at0;
    for (int k = 0; k < 8; ++k) {
        at0.lambda[0][k] = 1;
        at0.lambda[1][k] = 0;
        at0.lambda[2][k] = 0;
        at0.r[0][k] = 0.5;
        at0.r[1][k] = 0.25;
        at0.r[2][k] = 0.125;
        // n * r[0] * lambda[0] = 2 * 0.5 * 1 is exactly 1, so node 0's coordinates pass through
        // without rounding.
        at0.n[k] = 2;
    }
    const double uv0[6] = {0.3, 0.7, 0.9, 0.1, 0.2, 0.4};
    auto grid = makeTexture<double>(1, 11, 11, [](auto, auto r, auto x) { return 100.0 * r + x; });
    Planes p;
    shadeTextureOctet<ElementKind::Tri3, double, 1>(
        octetAt(kBase, true), at0.weights(), LaneMaskOctet::fromBits(0xFF), uv0,
        shaderFor(grid.view(), TexSample::Bilinear, TexSampleMode::Exact), p.view());
    // Node 0 has u = uv0[0] = 0.3 and v = uv0[3] = 0.1, which is column 3, row 1, so the value is
    // 103. Mistaking the order for u, v pairs would take 0.7 as v.
    EXPECT_EQ(p.at(0, kBase), 0.3 * 10 + 100.0 * (0.1 * 10));
}

// An affine 4-node quadrilateral shades exactly like its two triangles
// (0, 1, 2) and (0, 2, 3) at equal depths.
TEST(TextureKernel, AffineQuad4EqualsItsTwoTriangles) {
    // The fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 rng(23);
    std::uniform_int_distribution<int> texel(0, 255);
    auto tex = makeTexture<std::uint8_t>(3, 12, 15, [&](auto, auto, auto) { return texel(rng); });
    // Affine nodal UVs over the parametric square (dyadic, so every sum is exact).
    const double a = 0.125, b = 0.625, c = 0.25, d = 0.0625, e = 0.5, f = 0.75;
    const double cs[4] = {0, 1, 1, 0};
    const double ct[4] = {0, 0, 1, 1};
    double quadUv[8];
    // This gives u = 0.125, 0.75, 1, 0.375 and v = 0.0625, 0.5625, 0.9375, 0.4375. Node 2 equals
    // node 1 + node 3 - node 0 in both, which is what makes the map affine and lets two triangles
    // reproduce it.
    for (int i = 0; i < 4; ++i) {
        quadUv[i] = a + b * cs[i] + c * ct[i];
        quadUv[4 + i] = d + e * cs[i] + f * ct[i] * 0.5;
    }
    // Triangle nodes 0, 1, 2 take their u from indices 0, 1, 2 and their v from 4, 5, 6; the
    // second triangle takes nodes 0, 2, 3 in the same way.
    const double triA[6] = {quadUv[0], quadUv[1], quadUv[2], quadUv[4], quadUv[5], quadUv[6]};
    const double triB[6] = {quadUv[0], quadUv[2], quadUv[3], quadUv[4], quadUv[6], quadUv[7]};
    std::uniform_int_distribution<int> sixteenths(0, 16);
    for (int round = 0; round < 20; ++round) {
        Plate plate;
        TriOctet ta;
        TriOctet tb;
        std::uint8_t inA = 0;
        for (int k = 0; k < 8; ++k) {
            const double s = sixteenths(rng) / 16.0;
            const double t = sixteenths(rng) / 16.0;
            plate.s[k] = s;
            plate.t[k] = t;
            // The diagonal from node 0 to node 2 splits the square. A lane on it goes to the first
            // triangle only, so each lane is stored by exactly one of the two.
            if (t <= s) inA |= static_cast<std::uint8_t>(1u << k);
            // These are the barycentric weights of the same point (s, t). For s = 0.75, t = 0.25
            // they are 0.25, 0.5, 0.25, giving u = 0.03125 + 0.375 + 0.25 = 0.65625, the same as
            // 0.125 + 0.625 * 0.75 + 0.25 * 0.25.
            ta.lambda[0][k] = 1 - s;
            ta.lambda[1][k] = s - t;
            ta.lambda[2][k] = t;
            tb.lambda[0][k] = 1 - t;
            tb.lambda[1][k] = s;
            tb.lambda[2][k] = t - s;
            // With r and n all 1 and weights that sum to 1, the perspective formula reduces to
            // plain barycentric interpolation.
            for (int j = 0; j < 3; ++j) ta.r[j][k] = tb.r[j][k] = 1.0;
            ta.n[k] = tb.n[k] = 1.0;
        }
        std::copy(quadUv, quadUv + 8, plate.uv);
        const ShapeWeightsOctet qw = plate.weights();
        for (TexSample flt : kAllFilters)
            for (TexSampleMode m : kModes) {
                const TextureShader shader = shaderFor(tex.view(), flt, m, 1.5, 2.0);
                Planes quad;
                Planes tri;
                shadeTextureOctet<ElementKind::Quad4, std::uint8_t, 3>(
                    octetAt(kBase, true), qw, LaneMaskOctet::fromBits(0xFF), quadUv, shader,
                    quad.view());
                // Both triangle calls write into the same planes with complementary masks. The
                // per-lane store of the second leaves the first one's lanes as they are, so
                // together they fill the octet.
                shadeTextureOctet<ElementKind::Tri3, std::uint8_t, 3>(
                    octetAt(kBase, true), ta.weights(), LaneMaskOctet::fromBits(inA), triA, shader,
                    tri.view());
                shadeTextureOctet<ElementKind::Tri3, std::uint8_t, 3>(
                    octetAt(kBase, true), tb.weights(),
                    LaneMaskOctet::fromBits(static_cast<std::uint8_t>(~inA)), triB, shader,
                    tri.view());
                for (int ch = 0; ch < 3; ++ch)
                    for (int k = 0; k < 8; ++k)
                        ASSERT_TRUE(sameBits(quad.at(ch, kBase + k), tri.at(ch, kBase + k)))
                            << int(flt) << "/" << int(m) << " lane " << k;
            }
    }
}

// ---------------------------------------------------------------------------
// Texel storages and layouts agree at the kernel level.

TEST(TextureKernel, StoragesAndLayoutsAgree) {
    std::mt19937 rng(29);
    // The range 0 to 255 is held exactly by all three texel types, so only the kernels can make
    // the results differ.
    std::uniform_int_distribution<int> texel(0, 255);
    const std::uint32_t h = 10;
    const std::uint32_t w = 14;
    std::vector<double> values(h * w);
    for (double& v : values) v = texel(rng);
    // The channel is ignored, so the three planes of the RGB texture repeat the grey one and each
    // can be compared with it.
    auto value = [&](std::uint32_t, std::uint32_t r, std::uint32_t x) { return values[r * w + x]; };
    auto g8 = makeTexture<std::uint8_t>(1, h, w, value);
    auto g16 = makeTexture<std::uint16_t>(1, h, w, value);
    auto g64 = makeTexture<double>(1, h, w, value);
    auto c8 = makeTexture<std::uint8_t>(3, h, w, value);
    // Going beyond 0 to 1 brings edge clamping into the comparison. The nine weights drawn below
    // need not sum to 1 either; only equal treatment of equal input is tested.
    std::uniform_real_distribution<double> param(-0.2, 1.2);
    double uv[18];
    for (double& x : uv) x = param(rng);
    for (int round = 0; round < 10; ++round) {
        ShapeWeightsOctet sw;
        for (auto& row : sw.w)
            for (double& x : row) x = param(rng) / 3;
        // The OR keeps lane 0 active, so no round passes with an empty mask. The cast keeps the
        // low eight bits, one for each lane.
        const auto mask = LaneMaskOctet::fromBits(static_cast<std::uint8_t>(rng() | 1));
        for (TexSample f : kAllFilters)
            for (TexSampleMode m : kModes) {
                Planes a;
                Planes b;
                Planes c;
                Planes rgb;
                shadeTextureOctet<ElementKind::Quad9, std::uint8_t, 1>(
                    octetAt(kBase, false), sw, mask, uv, shaderFor(g8.view(), f, m, 0.25, 1),
                    a.view());
                shadeTextureOctet<ElementKind::Quad9, std::uint16_t, 1>(
                    octetAt(kBase, false), sw, mask, uv, shaderFor(g16.view(), f, m, 0.25, 1),
                    b.view());
                shadeTextureOctet<ElementKind::Quad9, double, 1>(
                    octetAt(kBase, false), sw, mask, uv, shaderFor(g64.view(), f, m, 0.25, 1),
                    c.view());
                shadeTextureOctet<ElementKind::Quad9, std::uint8_t, 3>(
                    octetAt(kBase, false), sw, mask, uv, shaderFor(c8.view(), f, m, 0.25, 1),
                    rgb.view());
                // Grey exact weights use the eight-lane form, RGB the per-lane
                // form: equal up to rounding only.
                const bool sameForm = m != TexSampleMode::Exact || f == TexSample::Nearest ||
                                      f == TexSample::Bilinear;
                // Switched-off lanes are compared too: there all the buffers still hold the
                // sentinel, so a stray store in just one of them shows up.
                for (int k = 0; k < 8; ++k) {
                    ASSERT_TRUE(sameBits(a.at(0, kBase + k), b.at(0, kBase + k)));
                    ASSERT_TRUE(sameBits(a.at(0, kBase + k), c.at(0, kBase + k)));
                    for (int ch = 0; ch < 3; ++ch) {
                        if (sameForm)
                            ASSERT_TRUE(sameBits(a.at(0, kBase + k), rgb.at(ch, kBase + k)))
                                << int(f) << "/" << int(m);
                        else
                            ASSERT_NEAR(a.at(0, kBase + k), rgb.at(ch, kBase + k), 1e-9);
                    }
                    // Planes 1 and 2 of a grey kernel are never written.
                    EXPECT_EQ(a.at(1, kBase + k), kSentinel);
                }
            }
    }
}

// The kernel's filtered path is the sampler's: each filter and mode stores
// the sampler's value through the value mapping.
TEST(TextureKernel, FilteredPathsStoreTheSamplersValues) {
    std::mt19937 rng(31);
    std::uniform_int_distribution<int> texel(0, 65535);
    auto tex = makeTexture<std::uint16_t>(3, 11, 9, [&](auto, auto, auto) { return texel(rng); });
    Plate plate;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int k = 0; k < 8; ++k) {
        plate.s[k] = unit(rng);
        plate.t[k] = unit(rng);
    }
    const ShapeWeightsOctet sw = plate.weights();
    // Lanes 2 and 5 are off, one in each half of the octet.
    const auto mask = LaneMaskOctet::fromBits(0b11011011);
    for (TexSample f : kAllFilters)
        for (TexSampleMode m : kModes) {
            Planes planes;
            shadeTextureOctet<ElementKind::Quad4, std::uint16_t, 3>(
                octetAt(kBase, true), sw, mask, plate.uv, shaderFor(tex.view(), f, m, 3.0, -7.0),
                planes.view());
            double x[8];
            double y[8];
            for (int k = 0; k < 8; ++k) {
                double u = 0.0;
                double v = 0.0;
                // The sum starts at 0 and adds nodes in order. Floating-point addition depends on
                // grouping, so another order could change the last bits and break the bitwise
                // comparison below.
                for (int i = 0; i < 4; ++i) {
                    u = u + sw.w[i][k] * plate.uv[i];
                    v = v + sw.w[i][k] * plate.uv[4 + i];
                }
                // The texture is 9 wide and 11 high, so UVs are multiplied by 8 and 10 to become
                // texel positions, which is what the sampler takes.
                x[k] = u * 8.0;
                y[k] = v * 10.0;
            }
            double want[3][8];
            // want is not initialised beforehand, so only lanes set in the mask are read from it
            // afterwards.
            sampleTextureOctet<std::uint16_t, 3>(tex.view(), f, m, x, y, mask.bits, want);
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < 8; ++k) {
                    if ((mask.bits >> k) & 1)
                        EXPECT_TRUE(sameBits(planes.at(c, kBase + k), want[c][k] * 3.0 + -7.0));
                    else
                        EXPECT_EQ(planes.at(c, kBase + k), kSentinel);
                }
        }
}

// The 8-bit and 16-bit bilinear reads (a window of texels shuffled per lane
// when the lanes lie close together on one row pair, 32-bit gathers or the
// portable reads otherwise) against the double texture, which always takes
// the portable reads: the stored lanes agree bit for bit whatever the octet
// layout and mask, and no other slot is written.
TEST(TextureKernel, BilinearReadsAgreeWithTheDoubleTexture) {
    struct Layout {
        const char* name;
        double s0, t0;  // lane 0, parametric
        double ds, dt;  // lane step, texels
    };
    const std::uint32_t w = 37;
    const std::uint32_t h = 9;
    // Positions follow from width 37 and height 9. A step of 2 puts lane 7 at 14 texels from lane
    // 0, a step of 2.3 at 16.1. In "onto the last row" the row runs from 0.96 * 8 = 7.68 to 8.03,
    // so only lane 7 reaches row 8 and is clamped there.
    const Layout layouts[] = {
        {"half-texel steps on a row", 0.3, 0.4, 0.5, 0.0},
        {"steps up to the window width", 0.1, 0.5, 2.0, 0.0},
        {"steps past the window width", 0.1, 0.5, 2.3, 0.0},
        {"backwards", 0.8, 0.5, -1.5, 0.0},
        {"across a row boundary", 0.4, 0.55, 0.5, 0.2},
        {"on the last row", 0.2, 1.0, 1.0, 0.0},
        {"onto the last row", 0.2, 0.96, 0.5, 0.05},
        {"at the end of the array", 0.9, 1.0, 0.5, 0.0},
        {"past the right and bottom edges", 0.95, 1.02, 0.7, 0.02},
        {"past the left and top edges", -0.05, -0.03, 0.3, 0.0},
    };
    // All lanes, the first alone, the last alone, four lanes across the middle of the octet, and a
    // scattered set with lanes from both halves.
    const std::uint8_t masks[] = {0xFF, 0x01, 0x80, 0b00111100, 0b10100101};
    std::mt19937 rng(37);
    std::uniform_int_distribution<int> texel(0, 255);
    std::vector<double> values(3 * h * w);
    for (double& v : values) v = texel(rng);
    auto value = [&](std::uint32_t c, std::uint32_t r, std::uint32_t x) {
        return values[(c * h + r) * w + x];
    };
    // Rows are tried both without and with padding, since with padding the row pitch is no longer
    // the width.
    for (std::uint32_t pad : {0u, 3u}) {
        // The padding holds the largest integer value or, in the double textures, NaN. An integer
        // read that touches it departs from the double result.
        auto g8 = makeTexture<std::uint8_t>(1, h, w, value, pad, 0xFF);
        auto g16 = makeTexture<std::uint16_t>(1, h, w, value, pad, 0xFFFF);
        auto g64 = makeTexture<double>(1, h, w, value, pad, kNaN);
        auto c8 = makeTexture<std::uint8_t>(3, h, w, value, pad, 0xFF);
        auto c16 = makeTexture<std::uint16_t>(3, h, w, value, pad, 0xFFFF);
        auto c64 = makeTexture<double>(3, h, w, value, pad, kNaN);
        for (const Layout& l : layouts) {
            Plate plate;
            for (int k = 0; k < 8; ++k) {
                // Steps are given in texels and divided by width or height minus one to become
                // parametric. Plate's default UVs then carry them to the texture unchanged apart
                // from rounding.
                plate.s[k] = l.s0 + k * l.ds / (w - 1);
                plate.t[k] = l.t0 + k * l.dt / (h - 1);
            }
            const ShapeWeightsOctet sw = plate.weights();
            for (std::uint8_t bits : masks) {
                const auto mask = LaneMaskOctet::fromBits(bits);
                for (bool perLane : {false, true}) {
                    const OctetPos at = octetAt(kBase, perLane);
                    Planes a8, a16, a64, b8, b16, b64;
                    const auto shader = [&](const auto& t) {
                        return shaderFor(t.view(), TexSample::Bilinear, TexSampleMode::Exact, 0.5,
                                         2.0);
                    };
                    shadeTextureOctet<ElementKind::Quad4, std::uint8_t, 1>(at, sw, mask, plate.uv,
                                                                           shader(g8), a8.view());
                    shadeTextureOctet<ElementKind::Quad4, std::uint16_t, 1>(
                        at, sw, mask, plate.uv, shader(g16), a16.view());
                    shadeTextureOctet<ElementKind::Quad4, double, 1>(at, sw, mask, plate.uv,
                                                                     shader(g64), a64.view());
                    shadeTextureOctet<ElementKind::Quad4, std::uint8_t, 3>(at, sw, mask, plate.uv,
                                                                           shader(c8), b8.view());
                    shadeTextureOctet<ElementKind::Quad4, std::uint16_t, 3>(
                        at, sw, mask, plate.uv, shader(c16), b16.view());
                    shadeTextureOctet<ElementKind::Quad4, double, 3>(at, sw, mask, plate.uv,
                                                                     shader(c64), b64.view());
                    // The whole of each plane is compared, guard slots included. For the grey
                    // kernels planes 1 and 2 hold the sentinel on both sides.
                    for (std::uint32_t slot = 0; slot < Planes::kStride; ++slot) {
                        for (int c = 0; c < 3; ++c) {
                            ASSERT_TRUE(sameBits(a8.at(c, slot), a64.at(c, slot)))
                                << l.name << " pad " << pad << " mask " << int(bits) << " slot "
                                << slot;
                            ASSERT_TRUE(sameBits(a16.at(c, slot), a64.at(c, slot)))
                                << l.name << " pad " << pad << " mask " << int(bits) << " slot "
                                << slot;
                            ASSERT_TRUE(sameBits(b8.at(c, slot), b64.at(c, slot)))
                                << l.name << " pad " << pad << " mask " << int(bits) << " slot "
                                << slot;
                            ASSERT_TRUE(sameBits(b16.at(c, slot), b64.at(c, slot)))
                                << l.name << " pad " << pad << " mask " << int(bits) << " slot "
                                << slot;
                        }
                        // The signed conversion gives slots before the octet a negative k, which
                        // the range test rejects before the shift.
                        const int k = static_cast<int>(slot) - static_cast<int>(kBase);
                        const bool stored = k >= 0 && k < 8 && ((bits >> k) & 1u);
                        // Agreement alone would also hold if all the kernels stored in the same
                        // wrong slots, so this ties stores to the mask. Texels of 0 to 255 map to
                        // 2 or more, so a stored value cannot equal the sentinel.
                        ASSERT_EQ(b64.at(0, slot) == kSentinel, !stored) << l.name;
                        ASSERT_FALSE(std::isnan(b64.at(2, slot))) << l.name;  // no padding read
                    }
                }
            }
        }
    }
}

#if defined(__AVX2__)
// The bilinear half step in two parts (reads, then blend and store) stores
// what the whole step stores, bit for bit, in both store modes: with the
// lanes' taps in one window, far apart (gathers), and next to the end of the
// texel array (the portable path, which stores at once and leaves nothing to
// finish); inactive lanes may hold anything.
template <class T, int C, bool PerLane>
void splitHalfMatchesWholeHalf() {
    auto tex = makeTexture<T>(C, 9, 11,
                              [](auto c, auto r, auto x) { return 3.0 * c + 7.0 * r + 5.0 * x; });
    const TextureShader shader =
        shaderFor(tex.view(), TexSample::Bilinear, TexSampleMode::Exact, 0.25, -1.5);
    // Built once from the shader and used by both routes, so a difference can only come from the
    // step itself.
    const texshade::OctetTexture<T> ot(shader);
    struct Case {
        const char* what;
        double u[4], v[4];
        bool deferred;  // the reads leave the blend and the store to the second part
    };
    // Positions are UVs of an 11 x 9 texture. In the case at the array's end lane 0 has v = 1, the
    // last row, and lane 0 is in all three active sets below, so deferral is refused in each of
    // them.
    const Case cases[] = {
        {"one window", {0.31, 0.33, 0.36, 0.38}, {0.42, 0.43, 0.44, 0.45}, true},
        {"far apart", {0.02, 0.9, 0.4, 0.6}, {0.1, 0.5, 0.3, 0.2}, true},
        {"at the array's end", {0.97, 0.98, 0.99, 1.0}, {1.0, 1.0, 0.99, 1.0}, false},
        {"inactive lanes anywhere", {0.5, kNaN, 0.52, kInf}, {0.5, -kInf, 0.51, kNaN}, true},
    };
    for (const Case& c : cases) {
        for (unsigned active : {15u, 5u, 1u}) {
            // Lanes 1 and 3 of this case hold NaN or infinity, so it only makes sense with lanes 0
            // and 2 active, which is 5 = 0b0101.
            if (std::string(c.what) == "inactive lanes anywhere" && active != 5u) continue;
            SCOPED_TRACE(::testing::Message() << c.what << " lanes " << active);
            texvec::V4d u, v;
            for (int k = 0; k < 4; ++k) {
                u[k] = c.u[k];
                v[k] = c.v[k];
            }
            Planes whole, split;
            texshade::shadeBilinearHalf<T, C, PerLane>(
                ot, active, static_cast<std::uint8_t>(active), 0, whole.data.data() + kBase,
                Planes::kStride, u, v);
            // The first part takes its lane mask as a vector: -1 sets all bits of an active lane,
            // 0 clears them, the form that vector comparisons produce.
            texvec::V4l on;
            for (int k = 0; k < 4; ++k) on[k] = ((active >> k) & 1u) != 0 ? -1 : 0;
            texshade::DeferredHalf<C> d;
            texshade::startBilinearHalf<T, C, PerLane>(ot, active, on, split.data.data() + kBase,
                                                       Planes::kStride, u, v, d);
            // A nonzero mask in d means that the blend and store are still pending. Checking it
            // makes sure each case really takes the path it was written for.
            EXPECT_EQ(d.mask != 0, c.deferred);
            if (c.deferred) {
                // Between the two parts nothing may have been written, not even in active lanes.
                for (double x : split.data) EXPECT_TRUE(sameBits(x, kSentinel));
            }
            // Called also when the first part has already stored everything; it must then change
            // nothing, so callers need not ask which path was taken.
            texshade::finishBilinearHalf<T, C, PerLane>(ot, Planes::kStride, d);
            for (std::size_t i = 0; i < whole.data.size(); ++i)
                EXPECT_TRUE(sameBits(whole.data[i], split.data[i])) << "slot " << i;
        }
    }
}

// Texel type, channel count and store mode are template arguments, so each combination is compiled
// and run separately. Each texel type gets three of the four pairings, and the one it skips is run
// with the other type.
TEST(TextureKernel, SplitBilinearHalfStoresWhatTheWholeStepStores) {
    splitHalfMatchesWholeHalf<std::uint8_t, 1, false>();
    splitHalfMatchesWholeHalf<std::uint8_t, 1, true>();
    splitHalfMatchesWholeHalf<std::uint8_t, 3, false>();
    splitHalfMatchesWholeHalf<std::uint16_t, 1, true>();
    splitHalfMatchesWholeHalf<std::uint16_t, 3, false>();
    splitHalfMatchesWholeHalf<std::uint16_t, 3, true>();
}
#endif

}  // namespace
}  // namespace pexal
