// The native camera record built from a caller camera record, with its
// tagged lens and point-spread records.
#pragma once

#include <cstdint>

#include "core/enums.h"

namespace pexal {

// A polynomial distortion map of order 1 to 3 over the monomials
// 1, x, y, x^2, xy, y^2, x^3, x^2y, xy^2, y^3 (3, 6 or 10 terms); its
// correction is added to the point.
struct PolyMap {
    double u[10] = {};
    double v[10] = {};
    std::uint8_t order = 0;
};

// Tagged lens record. The coefficients that a model does not use are 0.
struct DistortionParams {
    DistortionModel model = DistortionModel::None;
    double k1 = 0, k2 = 0, k3 = 0, k4 = 0, k5 = 0, k6 = 0;
    double p1 = 0, p2 = 0;
    PolyMap forward;
    bool forwardPresent = false;
    PolyMap inverse;
    bool inversePresent = false;
};

// Tagged point-spread record. pixel_box uses halfWidth (always 0.5);
// gaussian uses sigma (= sigmaX), supportPx, separable; anisotropic_gaussian
// uses sigmaX, sigmaY, angle, supportPx, separable.
struct PsfParams {
    PsfType type = PsfType::PixelBox;
    double halfWidth = 0.5;
    double sigmaX = 0;  // also the sigma of "gaussian"
    double sigmaY = 0;
    double angle = 0;
    double supportPx = 0;
    bool separable = false;
};

struct CameraModel {
    double pixelSizeX = 0, pixelSizeY = 0;
    double position[3] = {};
    double rotAlphaZ = 0, rotBetaY = 0, rotGammaX = 0;
    double rotation[3][3] = {};  // camera-to-world, R = Rz(alpha) Ry(beta) Rx(gamma)
    double roiCent[3] = {};
    double focalLength = 0;
    DistortionParams distortion;
    PsfParams psf;
    std::uint32_t pixelsX = 0, pixelsY = 0;
    std::uint32_t subSample = 0;  // 0 stays 0 here; the render driver substitutes its default
    CoordSys coordSys = CoordSys::OpenGl;
    SubpixelCentreMapMode subpxCentreMap = SubpixelCentreMapMode::PerSubpixel;
};

}  // namespace pexal
