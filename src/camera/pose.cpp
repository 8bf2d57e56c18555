#include "camera/pose.h"

#include <cmath>

#include "core/emath.h"

namespace pexal {

void rotationFromSinCos(double sa, double ca, double sb, double cb, double sg, double cg,
                        Matrix3& r) noexcept {
    r[0][0] = ca * cb;
    r[0][1] = (ca * sb) * sg - sa * cg;
    r[0][2] = sa * sg + (ca * sb) * cg;
    r[1][0] = sa * cb;
    r[1][1] = ca * cg + (sa * sb) * sg;
    r[1][2] = (sa * sb) * cg - ca * sg;
    r[2][0] = -sb;
    r[2][1] = cb * sg;
    r[2][2] = cb * cg;
}

void rotationFromAngles(double alpha, double beta, double gamma, Matrix3& r) noexcept {
    rotationFromSinCos(emath::sin(alpha), emath::cos(alpha), emath::sin(beta), emath::cos(beta),
                       emath::sin(gamma), emath::cos(gamma), r);
}

EulerAngles rotationToEuler(const Matrix3& m, Matrix3& rebuilt) noexcept {
    EulerAngles e;
    // beta = asin(-M20), taken as atan2(-M20, |cos beta|) with |cos beta| =
    // hypot(M00, M10): the same angle, but asin of an entry rounded to one ulp
    // below 1 is off by 1.5e-8 near +-pi/2, and an entry rounded past 1 (a
    // rotation built from angles reaches 1.0000000000000002) would give NaN.
    // A NaN entry still gives NaN.
    e.beta = emath::atan2(-m[2][0], emath::hypot(m[0][0], m[1][0]));
    const double cb = emath::cos(e.beta);
    if (std::fabs(cb) > 1e-6) {
        e.alpha = emath::atan2(m[1][0], m[0][0]);
        e.gamma = emath::atan2(m[2][1], m[2][2]);
    } else {
        // Gimbal lock: only gamma - alpha (beta = +pi/2) or gamma + alpha
        // (beta = -pi/2) is determined; M11 is its cosine and -M12 its sine
        // in both cases.
        e.alpha = 0.0;
        e.gamma = emath::atan2(-m[1][2], m[1][1]);
    }
    rotationFromSinCos(emath::sin(e.alpha), emath::cos(e.alpha), emath::sin(e.beta), cb,
                       emath::sin(e.gamma), emath::cos(e.gamma), rebuilt);
    return e;
}

CameraModel cameraCvToNative(const CameraModel& m) noexcept {
    if (m.coordSys != CoordSys::OpenCv) return m;
    CameraModel out = m;
    const double* t = m.position;
    const Matrix3& r = m.rotation;
    for (int j = 0; j < 3; ++j) {
        out.position[j] = ((0.0 - r[0][j] * t[0]) - r[1][j] * t[1]) - r[2][j] * t[2];
    }
    Matrix3 n;
    for (int i = 0; i < 3; ++i) {
        n[i][0] = r[0][i];
        n[i][1] = -r[1][i];
        n[i][2] = -r[2][i];
    }
    const EulerAngles e = rotationToEuler(n, out.rotation);
    out.rotAlphaZ = e.alpha;
    out.rotBetaY = e.beta;
    out.rotGammaX = e.gamma;
    out.coordSys = CoordSys::OpenGl;
    return out;
}

CvPose nativeToCv(const CameraModel& m) noexcept {
    const Matrix3& r = m.rotation;
    Matrix3 cv;
    for (int j = 0; j < 3; ++j) {
        cv[0][j] = r[j][0];
        cv[1][j] = -r[j][1];
        cv[2][j] = -r[j][2];
    }
    CvPose p;
    const double* c = m.position;
    for (int i = 0; i < 3; ++i) p.t[i] = -((cv[i][0] * c[0] + cv[i][1] * c[1]) + cv[i][2] * c[2]);
    Matrix3 rebuilt;
    p.angles = rotationToEuler(cv, rebuilt);
    return p;
}

}  // namespace pexal
