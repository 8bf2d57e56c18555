// Camera poses: the rotation built from three angles, the angles recovered
// from a rotation, and the OpenCV world-to-camera form of a pose.
//
// A pose is always the native camera-to-world pose: centre C and
// R = Rz(alpha) Ry(beta) Rx(gamma), the camera looking along its local -z.
// The coordinate-system flag only says in which convention a camera file
// stores the pose.
#pragma once

#include "core/camera_model.h"

namespace pexal {

using Matrix3 = double[3][3];

// R = Rz(alpha) Ry(beta) Rx(gamma), row-major, from the sines and cosines of
// the angles, products left to right and no fused multiply-add. The camera
// import builds every camera's matrix with it too, so that the angles give
// the same bits wherever a matrix is built from them.
void rotationFromSinCos(double sa, double ca, double sb, double cb, double sg, double cg,
                        Matrix3& r) noexcept;
void rotationFromAngles(double alpha, double beta, double gamma, Matrix3& r) noexcept;

struct EulerAngles {
    double alpha = 0;  // about z, in [-pi, pi]
    double beta = 0;   // about y, in [-pi/2, pi/2]
    double gamma = 0;  // about x, in [-pi, pi]
};

// The angles of a rotation matrix and the matrix rebuilt from them.
// beta = asin(-M20), computed as atan2(-M20, hypot(M00, M10)) so that it
// stays exact near +-pi/2 and never turns an entry rounded past 1 into NaN;
// alpha = atan2(M10, M00), gamma = atan2(M21, M22). When |cos beta| <= 1e-6
// alpha is 0 and gamma takes the whole rotation about the common axis,
// atan2(-M12, M11), which holds for beta = +pi/2 and -pi/2 alike. A NaN in M
// passes into the result.
EulerAngles rotationToEuler(const Matrix3& m, Matrix3& rebuilt) noexcept;

// When the flag is set, reads the model's position as the OpenCV translation
// t and its matrix as the OpenCV world-to-camera rotation R, and returns the
// model with the native pose: C = -R^T t, the angles and the rebuilt matrix
// of R^T diag(1, -1, -1), and the flag cleared. Otherwise returns the model
// unchanged.
CameraModel cameraCvToNative(const CameraModel& m) noexcept;

// The OpenCV form of a native pose (what a camera file with "opencv" holds):
// R_cv = diag(1, -1, -1) R^T, t = -(R_cv C), and the angles of R_cv.
struct CvPose {
    double t[3] = {};
    EulerAngles angles;
};
CvPose nativeToCv(const CameraModel& m) noexcept;

}  // namespace pexal
