// Small lens and camera records shared by the camera tests.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "camera/lens.h"
#include "camera/work_record.h"
#include "core/camera_model.h"

namespace pexal::test {

// Fills the u and v coefficients from index 0 and leaves the rest at their defaults. The order is
// stored as given, not derived from the lists, so callers match them: order 1 goes with 3 values
// per axis, order 2 with 6.
inline PolyMap polyMap(std::uint8_t order, std::initializer_list<double> u,
                       std::initializer_list<double> v) {
    PolyMap m;
    m.order = order;
    int i = 0;
    for (double c : u) m.u[i++] = c;
    i = 0;
    for (double c : v) m.v[i++] = c;
    return m;
}

inline DistortionParams brownConrady(double k1, double k2 = 0, double k3 = 0, double p1 = 0,
                                     double p2 = 0) {
    DistortionParams d;
    d.model = DistortionModel::BrownConrady;
    d.k1 = k1;
    d.k2 = k2;
    d.k3 = k3;
    d.p1 = p1;
    d.p2 = p2;
    return d;
}

inline DistortionParams brownConradyExt(double k1, double k2, double k3, double k4, double k5,
                                        double k6, double p1 = 0, double p2 = 0) {
    // The shared terms come from brownConrady, whose model must then be replaced, or k4 to k6
    // would not count.
    DistortionParams d = brownConrady(k1, k2, k3, p1, p2);
    d.model = DistortionModel::BrownConradyExt;
    d.k4 = k4;
    d.k5 = k5;
    d.k6 = k6;
    return d;
}

// Adds maps to a lens record (and sets the model when it has none yet).
inline DistortionParams withMaps(DistortionParams d, const PolyMap* forward,
                                 const PolyMap* inverse) {
    // At most one of these steps applies, because the polynomial model that one sets is not what a
    // later one looks for. The model changes even when both maps are null, which yields a
    // polynomial lens without a map.
    if (d.model == DistortionModel::None) d.model = DistortionModel::Polynomial;
    if (d.model == DistortionModel::BrownConrady) d.model = DistortionModel::BrownConradyPolynomial;
    if (d.model == DistortionModel::BrownConradyExt)
        d.model = DistortionModel::BrownConradyExtPolynomial;
    if (forward) {
        d.forward = *forward;
        d.forwardPresent = true;
    }
    if (inverse) {
        d.inverse = *inverse;
        d.inversePresent = true;
    }
    return d;
}

// A work record with just what the lens routines read.
inline CameraWorkRecord lensCamera(const DistortionParams& lens, double focalLength = 0.01,
                                   double pixelSize = 1e-5, std::uint32_t width = 200,
                                   std::uint32_t height = 100, std::uint32_t subSample = 2) {
    // The defaults give a focal length of 0.01 / 1e-5 = 1000 pixels; fields not set here, such as
    // pose and point spread, keep the record's defaults.
    CameraWorkRecord c;
    c.focalLength = focalLength;
    c.pixelSizeX = pixelSize;
    c.pixelSizeY = pixelSize;
    c.width = width;
    c.height = height;
    c.subSample = subSample;
    setWorkRecordLens(c, lens);
    return c;
}

}  // namespace pexal::test
