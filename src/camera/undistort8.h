// Eight-lane undistortion: where eight distorted positions lie in the ideal
// image, with a lane mask. Lanes converge independently; one failing active
// lane fails the octet.
#pragma once

#include <cstdint>

#include "camera/work_record.h"
#include "core/camera_model.h"
#include "core/error.h"

namespace pexal {

// Eight points: lane i is (x[i], y[i]).
struct alignas(64) PointOctet {
    double x[8];
    double y[8];
};

// Lane masks are bit masks: lane i is active when bit i is set.
inline constexpr std::uint8_t kAllLanes = 0xFF;

// Mask of the first n lanes (n >= 8 gives all lanes).
constexpr std::uint8_t firstLanesMask(std::uint32_t n) noexcept {
    return n >= 8 ? kAllLanes : static_cast<std::uint8_t>((1u << n) - 1u);
}

// Lane-masked Newton solvers on normalised points. Every stage starts at its
// targets; at most 15 updates; a lane leaves when both residual components
// (tested before the Jacobian) or both step components (after the update)
// are below 1e-10, a NaN never passing; "SingularJac" when an active lane has
// |det J| < 1e-12, "DistortionInvFailed" when a lane is still active after
// the 15th update. Inactive lanes keep their targets. On failure `out` holds
// no meaningful points. `out` may alias `targets`.
ErrorCode invertBrownConrady8(const DistortionParams& lens, const PointOctet& targets,
                              std::uint8_t mask, PointOctet& out) noexcept;
ErrorCode invertBrownConradyExt8(const DistortionParams& lens, const PointOctet& targets,
                                 std::uint8_t mask, PointOctet& out) noexcept;
// The polynomial part: the inverse map applied directly to every lane when
// present (no iteration, mask not looked at), else the forward map inverted
// in the active lanes, else "MissingPolynomialMap".
ErrorCode undistortPolynomial8(const DistortionParams& lens, const PointOctet& targets,
                               std::uint8_t mask, PointOctet& out) noexcept;

// Octets LensInverter::runBatch solves side by side.
inline constexpr std::uint32_t kInvertBatch = 8;

// A camera's pixel-to-ideal-pixel mapping, with the scales formed once.
class LensInverter {
  public:
    explicit LensInverter(const CameraWorkRecord& camera) noexcept;

    bool identity() const noexcept { return identity_; }

    // Undistorts eight pixel positions. Identity lenses return the input bit
    // for bit. Otherwise the positions are normalised, the lens steps undone
    // in reverse order of the forward model (the polynomial part first, then
    // the radial-tangential step), and converted back to pixels; lanes whose
    // mask bit is clear come back as their input. Errors: "SingularJac",
    // "DistortionInvFailed", "MissingPolynomialMap" (model 4 or 5 without a
    // map), "InvalidDistortionModel" (a tag outside 0..5).
    ErrorCode run(const PointOctet& in, std::uint8_t mask, PointOctet& out) const noexcept;

    // n independent octets at once (at most kInvertBatch; more are not
    // looked at): codes[i] and out[i] are what run(in[i], masks[i], out[i])
    // would give (out[i] untouched where codes[i] is not Ok). The octets'
    // Newton steps run side by side, which is faster than one octet after
    // the other. `out` may alias `in`.
    void runBatch(const PointOctet* in, const std::uint8_t* masks, std::uint32_t n, PointOctet* out,
                  ErrorCode* codes) const noexcept;

  private:
    const DistortionParams* lens_;
    double fx_, fy_, cx_, cy_;
    bool identity_;
};

// One call of LensInverter: the undistorted pixel positions of eight
// distorted ones. Re-entrant; reads only focal length, pixel sizes, W, H and
// the lens record of the camera.
ErrorCode undistortPoints8(const CameraWorkRecord& camera, const PointOctet& in, std::uint8_t mask,
                           PointOctet& out) noexcept;

}  // namespace pexal
