/*
 * Prepares the camera values for the culling tests and moves projected points through the lens.
 * The first function turns a camera record into pixel scales, clip limits and trust limits; the
 * second uses those scales to go to normalised coordinates and back.
 */
#include "geometry/element_ops.h"

#include <cmath>

#include "camera/lens.h"

namespace pexal {

CullCamera makeCullCamera(const CameraWorkRecord& camera, std::uint16_t haloPx) noexcept {
    CullCamera c;
    // Keeps a pointer, so the camera record must outlive the CullCamera.
    c.lens = &camera.lens;
    c.width = static_cast<double>(camera.width);
    c.height = static_cast<double>(camera.height);
    c.halfW = c.width * 0.5;
    c.halfH = c.height * 0.5;
    c.fx = camera.focalLength / camera.pixelSizeX;
    c.fy = camera.focalLength / camera.pixelSizeY;
    c.halo = static_cast<double>(haloPx);
    // Bounds are 32-bit signed: an image wider than 2^31 - 1 - h pixels keeps
    // its boxes at the largest representable column.
    constexpr double kMaxInt = 2147483647.0;
    c.loX = -c.halo;
    c.loY = -c.halo;
    c.hiX = std::min(c.width + c.halo, kMaxInt);
    c.hiY = std::min(c.height + c.halo, kMaxInt);
    c.identityLens = camera.lensIdentity;
    const double r = camera.lensTrustRadius;
    c.trustRadius2 = r > 0.0 ? r * r : 0.0;  // a NaN radius trusts nothing
    // A footprint computed for halo 8 also covers a job with halo 4, but not one with halo 12.
    c.footprint = camera.lensFootprintValid && haloPx <= camera.lensFootprintHaloPx;
    c.footX0 = camera.lensFootprint[0] * c.fx + c.halfW;
    c.footX1 = camera.lensFootprint[1] * c.fx + c.halfW;
    c.footY0 = camera.lensFootprint[2] * c.fy + c.halfH;
    c.footY1 = camera.lensFootprint[3] * c.fy + c.halfH;
    return c;
}

bool distortPixelPoints(const CullCamera& cam, double* x, double* y, std::uint32_t n) noexcept {
    if (cam.identityLens) return true;
    bool trusted = true;
    for (std::uint32_t i = 0; i < n; ++i) {
        const double xn = (x[i] - cam.halfW) / cam.fx;
        const double yn = (y[i] - cam.halfH) / cam.fy;
        // Written as a negated "less than" so that a NaN radius or coordinate also loses trust.
        // The loop still goes on and overwrites the remaining points, so callers that need the
        // undistorted ones must copy them first.
        if (!(xn * xn + yn * yn < cam.trustRadius2)) trusted = false;
        const LensPoint d = applyLensDistortion(*cam.lens, xn, yn);
        x[i] = d.x * cam.fx + cam.halfW;
        y[i] = d.y * cam.fy + cam.halfH;
        if (!std::isfinite(x[i]) || !std::isfinite(y[i])) trusted = false;
    }
    return trusted;
}

}  // namespace pexal
