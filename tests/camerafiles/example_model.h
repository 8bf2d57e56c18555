// The reference camera of example_camera.h as the native record the camera
// import makes of it: the file formats read and write native records only.
#pragma once

#include "camera/pose.h"
#include "core/camera_model.h"

namespace pexal_test {

// The pose angles of m and the matrix the import builds from them.
inline void setAngles(pexal::CameraModel& m, double alpha, double beta, double gamma) {
    m.rotAlphaZ = alpha;
    m.rotBetaY = beta;
    m.rotGammaX = gamma;
    pexal::rotationFromAngles(alpha, beta, gamma, m.rotation);
}

inline pexal::CameraModel exampleCameraModel() {
    pexal::CameraModel m;
    m.pixelsX = 2048;
    m.pixelsY = 1536;
    m.pixelSizeX = 0.00001;
    m.pixelSizeY = 0.00001;
    m.position[0] = -0.1;
    m.position[1] = 0.0;
    m.position[2] = 1.0;
    setAngles(m, 0.0, 0.0, 0.0);
    m.focalLength = 0.05;
    m.subSample = 2;
    m.distortion.model = pexal::DistortionModel::BrownConrady;
    m.distortion.k1 = -0.1;
    m.distortion.k2 = 0.01;
    m.distortion.k3 = 0.0;
    m.distortion.p1 = 0.001;
    m.distortion.p2 = -0.002;
    return m;
}

}  // namespace pexal_test
