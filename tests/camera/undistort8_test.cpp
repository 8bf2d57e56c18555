/*
 * Checks the inversion of lens distortion on eight points at a time, where a mask bit per lane
 * says which points take part. The tests build on each other: hand-computed points fix the values,
 * undistortPoint then serves as the exact reference for the eight-lane path, and LensInverter::run
 * serves as the reference for runBatch. Masked lanes come back bit for bit and do not cause
 * numerical failures, while one failing active lane fails its octet. NaN lanes, singular starts
 * and targets without an inverse supply the failures.
 */
#include "camera/undistort8.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "camera/lens.h"
#include "camera_fixtures.h"

namespace pexal {
namespace {

using test::brownConrady;
using test::brownConradyExt;
using test::lensCamera;
using test::polyMap;
using test::withMaps;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The camera of the examples: f / psx = f / psy = 1000, principal point (100, 50).
PointOctet octet(std::initializer_list<std::pair<double, double>> points) {
    PointOctet o;
    // The index is shared by both loops, so the second one continues after the last given point.
    // At most eight points may be passed, as nothing bounds the first loop.
    int i = 0;
    for (auto [x, y] : points) {
        o.x[i] = x;
        o.y[i] = y;
        ++i;
    }
    // Unused lanes get points close to the principal point, for example (107, 47) in lane 1. With
    // the example camera they lie within 0.06 of the axis in normalised units, where the lenses
    // used here invert easily, so a full mask does not fail because of them.
    for (; i < 8; ++i) {
        o.x[i] = 100 + 7 * i;
        o.y[i] = 50 - 3 * i;
    }
    return o;
}

// Unlike ==, this treats a NaN as equal to a NaN with the same payload and tells 0.0 from -0.0.
bool sameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The identity path has to copy instead of computing: a trip to normalised coordinates and back
// could change the last bits of 612.5 + 1e-12. The NaNs sit in active lanes 0 and 1 and still do
// not cause an error.
TEST(UndistortPoints8, IdentityLensReturnsTheInputBitForBit) {
    DistortionParams poly;
    poly.model = DistortionModel::Polynomial;  // no map: identity
    for (const DistortionParams& lens : {DistortionParams{}, poly}) {
        const CameraWorkRecord cam = lensCamera(lens);
        const PointOctet in = octet({{kNaN, 3}, {612.5 + 1e-12, -kNaN}});
        PointOctet out;
        ASSERT_EQ(undistortPoints8(cam, in, 0x0F, out), ErrorCode::Ok);
        for (int l = 0; l < 8; ++l) {
            EXPECT_TRUE(sameBits(out.x[l], in.x[l])) << l;
            EXPECT_TRUE(sameBits(out.y[l], in.y[l])) << l;
        }
    }
}

TEST(UndistortPoints8, WorkedExamples) {
    // Coefficients describe a displacement added to the point, so this map moves x by 0.01, which
    // is 10 pixels at f / psx = 1000.
    const PolyMap shift = polyMap(1, {0.01, 0, 0}, {});
    DistortionParams poly;
    poly.model = DistortionModel::Polynomial;
    struct Case {
        const char* name;
        DistortionParams lens;
        double x, y, ex, ey;
    };
    // In the first case x = 612.5 is 0.5125 normalised, and 0.5 * (1 + 0.1 * 0.25) = 0.5125, so
    // the answer is 0.5, or pixel 600. In the second the map added 10 pixels after the radial
    // step, hence 622.5. Equal k1 and k4 cancel in the rational factor. An inverse map is applied
    // directly, 40 to 50, whereas a forward map has to be undone, 40 to 30.
    const Case cases[] = {
        {"k1 = 0.1", brownConrady(0.1), 612.5, 50, 600, 50},
        {"map after radial step", withMaps(brownConrady(0.1), &shift, nullptr), 622.5, 50, 600, 50},
        {"rational k1 = k4", brownConradyExt(0.2, 0, 0, 0.2, 0, 0), 130, 80, 130, 80},
        {"zero brown_conrady", brownConrady(0), 37, 91, 37, 91},
        {"inverse map", withMaps(poly, nullptr, &shift), 40, 20, 50, 20},
        {"forward map", withMaps(poly, &shift, nullptr), 40, 20, 30, 20},
    };
    for (const Case& c : cases) {
        const CameraWorkRecord cam = lensCamera(c.lens);
        const PointOctet in = octet({{c.x, c.y}});
        PointOctet out;
        ASSERT_EQ(undistortPoints8(cam, in, kAllLanes, out), ErrorCode::Ok) << c.name;
        EXPECT_NEAR(out.x[0], c.ex, 1e-7) << c.name;
        EXPECT_NEAR(out.y[0], c.ey, 1e-7) << c.name;
    }
}

// Every model, with maps of every order in both directions.
std::vector<std::pair<std::string, DistortionParams>> lenses() {
    // Order n takes (n + 1)(n + 2) / 2 coefficients per component: 3, 6 and 10. The first list is
    // for u, the second for v.
    const PolyMap maps[3] = {
        polyMap(1, {0.004, 0.02, -0.01}, {-0.003, 0.01, 0.015}),
        polyMap(2, {0.004, 0.02, -0.01, 0.03, -0.02, 0.01},
                {-0.003, 0.01, 0.015, -0.02, 0.03, 0.01}),
        polyMap(3, {0.004, 0.02, -0.01, 0.03, -0.02, 0.01, 0.05, -0.03, 0.02, -0.04},
                {-0.003, 0.01, 0.015, -0.02, 0.03, 0.01, -0.02, 0.04, 0.03, 0.05}),
    };
    const DistortionParams bc = brownConrady(-0.2, 0.05, -0.01, 0.001, -0.0005);
    const DistortionParams bcExt =
        brownConradyExt(0.1, 0.01, 0.001, 0.05, 0.002, 0.0001, -0.0007, 0.0004);
    std::vector<std::pair<std::string, DistortionParams>> out = {{"bc", bc}, {"bcExt", bcExt}};
    for (const auto& [name, base] : {std::pair{"poly", DistortionParams{}}, std::pair{"bcPoly", bc},
                                     std::pair{"bcExtPoly", bcExt}}) {
        for (int o = 0; o < 3; ++o) {
            const std::string suffix = std::to_string(o + 1);
            out.push_back(
                {std::string(name) + " fwd " + suffix, withMaps(base, &maps[o], nullptr)});
            out.push_back(
                {std::string(name) + " inv " + suffix, withMaps(base, nullptr, &maps[o])});
            // The inverse map is of the next order, with 3 wrapping to 1, so the two directions
            // never hold the same map and mixing them up would show.
            out.push_back({std::string(name) + " both " + suffix,
                           withMaps(base, &maps[o], &maps[(o + 1) % 3])});
        }
    }
    return out;
}

// Active lanes are compared with EXPECT_EQ, not a tolerance, so the eight-lane code must perform
// the same floating-point operations in the same order as the single-point solver. Reordering or
// fusing operations in just one of them can break this test.
TEST(UndistortPoints8, EqualsEightSinglePointInversionsAndLeavesMaskedLanesAlone) {
    for (const auto& [name, lens] : lenses()) {
        const CameraWorkRecord cam = lensCamera(lens, 0.01, 1e-5, 800, 600);
        // The one focal length in pixels serves both axes, as the camera has square pixels. The
        // exact comparison below also needs this quotient to have the same bits as the one used
        // inside the inversion.
        const double fx = cam.focalLength / cam.pixelSizeX;
        const double cx = 0.5 * cam.width;
        const double cy = 0.5 * cam.height;
        // 0x5A activates lanes 1, 3, 4 and 6, a pattern with gaps, next to a full mask and a
        // single lane.
        for (std::uint8_t mask : {std::uint8_t{0xFF}, std::uint8_t{0x5A}, std::uint8_t{0x01}}) {
            PointOctet in;
            for (int l = 0; l < 8; ++l) {
                in.x[l] = 13.0 + 97.3 * l;
                in.y[l] = 580.25 - 71.9 * l;
            }
            PointOctet out;
            ASSERT_EQ(undistortPoints8(cam, in, mask, out), ErrorCode::Ok) << name;
            for (int l = 0; l < 8; ++l) {
                if (((mask >> l) & 1) == 0) {
                    EXPECT_TRUE(sameBits(out.x[l], in.x[l])) << name << " lane " << l;
                    EXPECT_TRUE(sameBits(out.y[l], in.y[l])) << name << " lane " << l;
                    continue;
                }
                const Result<LensPoint> p =
                    undistortPoint(lens, (in.x[l] - cx) / fx, (in.y[l] - cy) / fx);
                ASSERT_EQ(p.code, ErrorCode::Ok) << name << " lane " << l;
                EXPECT_EQ(out.x[l], p.value.x * fx + cx) << name << " lane " << l;
                EXPECT_EQ(out.y[l], p.value.y * fx + cy) << name << " lane " << l;
            }
        }
    }
}

// Each lens runs twice on the same points, with all lanes and with 0xFB, which clears bit 2 where
// the bad point sits. Numerical failures vanish with the lane, but a missing map belongs to the
// lens and is reported either way.
TEST(UndistortPoints8, FailuresFailTheOctetOnlyForActiveLanes) {
    const PolyMap fwdShift = polyMap(1, {0.01, 0, 0}, {});
    DistortionParams poly;
    poly.model = DistortionModel::Polynomial;
    DistortionParams bc4 = brownConrady(0.1);
    bc4.model = DistortionModel::BrownConradyPolynomial;  // no map
    DistortionParams bc5 = brownConradyExt(0, 0, 0, 0, 0, 0, 0.01);
    bc5.model = DistortionModel::BrownConradyExtPolynomial;  // no map
    struct Case {
        const char* name;
        DistortionParams lens;
        double x, y;  // lane 2
        ErrorCode active;
        ErrorCode inactive;
    };
    // For k1 = -4/3 the slope of the radial step on the x axis is 1 + 3 * k1 * x^2, which is 1 - 4
    // * 0.25 = 0 at x = 0.5. The NaN rows use zero coefficients or a plain shift, so the NaN alone
    // makes them fail.
    const Case cases[] = {
        // Normalised (0.5, 0): the slope of the radial step vanishes there.
        {"singular start", brownConrady(-4.0 / 3.0), 600, 50, ErrorCode::SingularJac,
         ErrorCode::Ok},
        {"NaN lane, model 1", brownConrady(0), kNaN, 50, ErrorCode::DistortionInvFailed,
         ErrorCode::Ok},
        {"NaN lane, model 2", brownConradyExt(0, 0, 0, 0, 0, 0), kNaN, 50,
         ErrorCode::DistortionInvFailed, ErrorCode::Ok},
        {"NaN lane, forward map", withMaps(poly, &fwdShift, nullptr), kNaN, 50,
         ErrorCode::DistortionInvFailed, ErrorCode::Ok},
        {"model 4 without map", bc4, 120, 50, ErrorCode::MissingPolynomialMap,
         ErrorCode::MissingPolynomialMap},
        {"model 5 without map", bc5, 120, 50, ErrorCode::MissingPolynomialMap,
         ErrorCode::MissingPolynomialMap},
    };
    for (const Case& c : cases) {
        const CameraWorkRecord cam = lensCamera(c.lens);
        const PointOctet in = octet({{110, 40}, {120, 45}, {c.x, c.y}});
        PointOctet out;
        EXPECT_EQ(undistortPoints8(cam, in, 0xFF, out), c.active) << c.name;
        EXPECT_EQ(undistortPoints8(cam, in, 0xFB, out), c.inactive) << c.name;
        if (c.inactive == ErrorCode::Ok && std::isnan(c.x))
            EXPECT_TRUE(std::isnan(out.x[2])) << c.name;
    }
}

TEST(UndistortPoints8, NaNInOneComponentNeverPassesEightLaneTests) {
    // The single-point solver accepts this target on its x residual alone;
    // the eight-lane one must not.
    const PolyMap nanY = polyMap(1, {0, 0, 0}, {kNaN, 0, 0});
    // This function takes the lens without a camera, so the points are in normalised units. Mask
    // 0x01 keeps the filler lanes, far too large for such units, out of the solve.
    PointOctet in = octet({{0.25, 0.5}});
    PointOctet out;
    const DistortionParams lens = withMaps(DistortionParams{}, &nanY, nullptr);
    EXPECT_EQ(undistortPolynomial8(lens, in, 0x01, out), ErrorCode::DistortionInvFailed);
    EXPECT_EQ(invertPolynomialMap(nanY, 0.25, 0.5).code, ErrorCode::Ok);
}

// The fifteenth step is as long as the value it leaves. From 3e-6 that is 3e-6 / 2^15, about
// 9.2e-11, and from 3.5e-6 about 1.07e-10. The first passes the step test and the second does not,
// so the pair brackets both the limit and the number of updates.
TEST(UndistortPoints8, StepTestOfTheFifteenthUpdateStillCounts) {
    // D(x) = u0 + 1e12 x^2, target u0: Newton halves x at every update.
    auto lensFor = [](double x0) {
        // The coefficient -1 cancels the identity part of the map and leaves x0 + 1e12 * x^2.
        const PolyMap m = polyMap(2, {x0, -1, 0, 1e12, 0, 0}, {});
        return withMaps(DistortionParams{}, &m, nullptr);
    };
    PointOctet in = octet({{3e-6, 0}});
    PointOctet out;
    ASSERT_EQ(undistortPolynomial8(lensFor(3e-6), in, 0x01, out), ErrorCode::Ok);
    EXPECT_NEAR(out.x[0], 3e-6 / 32768, 1e-15);
    in.x[0] = 3.5e-6;
    EXPECT_EQ(undistortPolynomial8(lensFor(3.5e-6), in, 0x01, out), ErrorCode::DistortionInvFailed);
}

TEST(UndistortPoints8, BatchGivesEachOctetWhatItGetsAlone) {
    // Octets that succeed, fail in one lane (a NaN, a singular start for the
    // strongly folding lens, a point beyond the fold) or have lanes masked,
    // mixed in one batch: each gets its own code and points, a failing one
    // leaves its output alone, and the batch may write over its input.
    auto all = lenses();
    all.push_back({"folding", brownConrady(-4.0 / 3.0)});
    for (const auto& [name, lens] : all) {
        const CameraWorkRecord cam = lensCamera(lens, 0.01, 1e-5, 800, 600);
        const LensInverter inverter(cam);
        // Octets up to index 6 are edited below, so kInvertBatch must be at least seven.
        PointOctet in[kInvertBatch];
        std::uint8_t masks[kInvertBatch];
        for (std::uint32_t o = 0; o < kInvertBatch; ++o) {
            for (int l = 0; l < 8; ++l) {
                in[o].x[l] = 13.0 + 97.3 * l + 11.0 * o;
                in[o].y[l] = 580.25 - 71.9 * l - 5.0 * o;
            }
            // 0x3C leaves lanes 2 to 5 active, so the NaN put into lane 0 of octet 5 must not
            // matter.
            masks[o] = o == 5 ? std::uint8_t{0x3C} : kAllLanes;
        }
        in[2].x[6] = kNaN;
        in[4].x[1] = 400 + 500;  // normalised 0.5: a singular start for the folding lens
        in[4].y[1] = 300;
        in[6].x[3] = 400 + 1500;  // beyond the folding lens's reach
        in[5].x[0] = kNaN;        // masked
        for (const bool inPlace : {false, true}) {
            PointOctet batch[kInvertBatch];
            // The outputs start with points that differ from the inputs, so an octet that was
            // wrongly written after a failure can be told from an untouched one.
            for (PointOctet& b : batch) b = octet({{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}});
            if (inPlace)
                for (std::uint32_t o = 0; o < kInvertBatch; ++o) batch[o] = in[o];
            ErrorCode codes[kInvertBatch];
            inverter.runBatch(inPlace ? batch : in, masks, kInvertBatch, batch, codes);
            for (std::uint32_t o = 0; o < kInvertBatch; ++o) {
                // The single run must start from what the batch output held before the call: the
                // input when working in place, otherwise the filler. By now batch[o] may be
                // overwritten, so the filler is built again.
                PointOctet alone = inPlace ? in[o] : batch[o];
                if (!inPlace) alone = octet({{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}});
                const PointOctet before = alone;
                const ErrorCode code = inverter.run(in[o], masks[o], alone);
                EXPECT_EQ(codes[o], code) << name << " octet " << o;
                // After a failure the batch must show the old contents. What run leaves in its own
                // output then is not compared.
                const PointOctet& expect = code == ErrorCode::Ok ? alone : before;
                for (int l = 0; l < 8; ++l) {
                    EXPECT_TRUE(sameBits(batch[o].x[l], expect.x[l])) << name << " " << o << l;
                    EXPECT_TRUE(sameBits(batch[o].y[l], expect.y[l])) << name << " " << o << l;
                }
            }
        }
    }
}

// With nothing to solve, a lens that is singular at the first point must still succeed and copy
// its input.
TEST(UndistortPoints8, AllLanesMaskedSucceeds) {
    for (const DistortionParams& lens :
         {brownConrady(-4.0 / 3.0), brownConradyExt(-4, 0, 0, 0, 0, 0)}) {
        const CameraWorkRecord cam = lensCamera(lens);
        const PointOctet in = octet({{600, 50}, {kNaN, kNaN}});
        PointOctet out;
        ASSERT_EQ(undistortPoints8(cam, in, 0, out), ErrorCode::Ok);
        for (int l = 0; l < 8; ++l) EXPECT_TRUE(sameBits(out.x[l], in.x[l]));
    }
}

// An unknown tag has to be reported, not handled as an identity lens.
TEST(UndistortPoints8, UnknownModelTagIsAnError) {
    DistortionParams lens;
    lens.model = static_cast<DistortionModel>(9);
    PointOctet out;
    EXPECT_EQ(undistortPoints8(lensCamera(lens), octet({}), 0xFF, out),
              ErrorCode::InvalidDistortionModel);
}

// Lane l is bit l, so five lanes give 2^5 - 1 = 0x1F. Counts above eight saturate at the full
// mask.
TEST(FirstLanesMask, CoversTheFirstLanes) {
    EXPECT_EQ(firstLanesMask(0), 0x00);
    EXPECT_EQ(firstLanesMask(1), 0x01);
    EXPECT_EQ(firstLanesMask(5), 0x1F);
    EXPECT_EQ(firstLanesMask(8), 0xFF);
    EXPECT_EQ(firstLanesMask(12), 0xFF);
}

}  // namespace
}  // namespace pexal
