/*
 * Turns a native camera model into the flat record that callers receive. The record is zeroed
 * first, then the geometry is copied, and the lens and PSF parts are filled only as far as the
 * model and type use them. Small predicates decide which groups of lens coefficients apply, and
 * several can hold for one model. Whatever is skipped keeps its zero.
 */
#include "api/camera_desc.h"

#include <cstring>

namespace pexal {

namespace {

bool usesBrownConrady(DistortionModel model) noexcept {
    return model == DistortionModel::BrownConrady || model == DistortionModel::BrownConradyExt ||
           model == DistortionModel::BrownConradyPolynomial ||
           model == DistortionModel::BrownConradyExtPolynomial;
}

// Both models here are also accepted by usesBrownConrady, so k4 to k6 are never written without k1
// to k3. A new rational model has to be added to both lists.
bool usesRational(DistortionModel model) noexcept {
    return model == DistortionModel::BrownConradyExt ||
           model == DistortionModel::BrownConradyExtPolynomial;
}

bool usesMaps(DistortionModel model) noexcept {
    return model == DistortionModel::Polynomial ||
           model == DistortionModel::BrownConradyPolynomial ||
           model == DistortionModel::BrownConradyExtPolynomial;
}

}  // namespace

CameraDesc cameraToDesc(const CameraModel& m) noexcept {
    CameraDesc d;
    std::memset(&d, 0, sizeof d);  // padding included: the host sees no stale bytes
    d.pixels_x = m.pixelsX;
    d.pixels_y = m.pixelsY;
    d.pixel_size_x = m.pixelSizeX;
    d.pixel_size_y = m.pixelSizeY;
    d.pos_x = m.position[0];
    d.pos_y = m.position[1];
    d.pos_z = m.position[2];
    d.rot_alpha_z = m.rotAlphaZ;
    d.rot_beta_y = m.rotBetaY;
    d.rot_gamma_x = m.rotGammaX;
    d.roi_cent_x = m.roiCent[0];
    d.roi_cent_y = m.roiCent[1];
    d.roi_cent_z = m.roiCent[2];
    d.focal_length = m.focalLength;
    d.sub_sample = m.subSample;

    const DistortionParams& lens = m.distortion;
    d.distortion_model = static_cast<std::uint32_t>(lens.model);
    if (usesBrownConrady(lens.model)) {
        d.k1 = lens.k1;
        d.k2 = lens.k2;
        d.k3 = lens.k3;
        d.p1 = lens.p1;
        d.p2 = lens.p2;
    }
    if (usesRational(lens.model)) {
        d.k4 = lens.k4;
        d.k5 = lens.k5;
        d.k6 = lens.k6;
    }
    // The order stays 2 when the model uses no maps or neither map is present, so this field is
    // not zero even then.
    d.poly_order = 2;
    if (usesMaps(lens.model)) {
        d.poly_has_forward = lens.forwardPresent ? 1 : 0;
        d.poly_has_inv = lens.inversePresent ? 1 : 0;
        // The record has one order for both maps. The forward map's order is used when it is
        // present, and the inverse map's only when it stands alone.
        if (lens.forwardPresent) {
            d.poly_order = lens.forward.order;
            // The length comes from the record's array, so the native array must be at least that
            // long.
            std::memcpy(d.poly_forward_u, lens.forward.u, sizeof d.poly_forward_u);
            std::memcpy(d.poly_forward_v, lens.forward.v, sizeof d.poly_forward_v);
        } else if (lens.inversePresent) {
            d.poly_order = lens.inverse.order;
        }
        if (lens.inversePresent) {
            std::memcpy(d.poly_inv_u, lens.inverse.u, sizeof d.poly_inv_u);
            std::memcpy(d.poly_inv_v, lens.inverse.v, sizeof d.poly_inv_v);
        }
    }

    const PsfParams& psf = m.psf;
    d.psf_type = static_cast<std::uint32_t>(psf.type);
    // There is no default case: a type outside these three leaves the PSF fields after psf_type at
    // zero.
    switch (psf.type) {
        case PsfType::PixelBox:
            d.psf_separable = 1;
            break;
        // psf_sigma_y and psf_angle stay 0 here, as one sigma describes this type.
        case PsfType::Gaussian:
            d.psf_sigma_x = psf.sigmaX;
            d.psf_support_px = psf.supportPx;
            d.psf_separable = psf.separable ? 1 : 0;
            break;
        case PsfType::AnisotropicGaussian:
            d.psf_sigma_x = psf.sigmaX;
            d.psf_sigma_y = psf.sigmaY;
            d.psf_angle = psf.angle;
            d.psf_support_px = psf.supportPx;
            d.psf_separable = psf.separable ? 1 : 0;
            break;
    }
    // The masks bound what the host can see: 0 or 1 here and 0 to 3 in the next field.
    d.coord_sys = static_cast<std::uint32_t>(m.coordSys) & 1u;
    d.subpx_centre_map = static_cast<std::uint32_t>(m.subpxCentreMap) & 3u;
    return d;
}

}  // namespace pexal
