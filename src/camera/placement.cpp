/*
 * Turns viewing angles, camera intrinsics and node coordinates into camera positions and lengths,
 * using plain arithmetic with no state kept between calls. Framing runs in stages: the camera
 * angles become a rotation, the nodes are projected on the camera's x and y axes, the extents
 * become two distances, and the fit mode picks one. The camera is then moved back by that distance
 * along the third column of the rotation, which is its backward axis. NaN coordinates are passed
 * over by the minimum and maximum helpers, so a damaged node does not spoil the result for the
 * others.
 */
#include "camera/placement.h"

#include <cmath>
#include <limits>

#include "camera/pose.h"
#include "core/emath.h"

namespace pexal {

// The angles come from the finished position, not from azimuth and elevation, so they also hold
// for a negative distance, where the camera lands on the opposite side. With the target at the
// origin, azimuth 0, elevation 0 and distance 10, the position is (10, 0, 0) and the angles are
// (0, pi/2, 0).
Pose orbitPose(const double target[3], double azimuth, double elevation, double distance) noexcept {
    Pose p;
    const double horizontal = distance * emath::cos(elevation);
    p.position[0] = target[0] + horizontal * emath::cos(azimuth);
    p.position[1] = target[1] + horizontal * emath::sin(azimuth);
    p.position[2] = target[2] + distance * emath::sin(elevation);
    const double vx = p.position[0] - target[0];
    const double vy = p.position[1] - target[1];
    const double vz = p.position[2] - target[2];
    const double s = vz * vz + (vx * vx + vy * vy);
    if (s == 0.0) return p;  // at the target: no direction to look along
    const double inv = 1.0 / std::sqrt(s);
    const double ux = vx * inv, uy = vy * inv, uz = vz * inv;
    p.angles[0] = emath::atan2(uy, ux);
    // Beta is the angle between +z and the direction from target to camera, in [0, pi]. With gamma
    // 0 the third column of the rotation is (cos alpha sin beta, sin alpha sin beta, cos beta),
    // which is exactly (ux, uy, uz), so the camera's -z points at the target.
    p.angles[1] = emath::atan2(std::sqrt(ux * ux + uy * uy), uz);
    p.angles[2] = 0.0;
    return p;
}

double pixelResolution(const CameraModel& camera, const double point[3]) noexcept {
    const double* c = camera.position;
    const auto& r = camera.rotation;
    // Projects the offset on the backward axis, so sideways distance does not count. The absolute
    // value gives a point behind the camera the same result as one in front.
    const double depth = std::fabs(((c[0] - point[0]) * r[0][2] + (c[1] - point[1]) * r[1][2]) +
                                   (c[2] - point[2]) * r[2][2]);
    const double k = depth / camera.focalLength;
    const double nx = static_cast<double>(camera.pixelsX);
    const double ny = static_cast<double>(camera.pixelsY);
    // Focal length and both pixel counts must be nonzero. A depth of 10 with focal length 0.05
    // gives k = 200, so a pixel size of 0.000005 covers 0.001.
    const double lx = (k * (camera.pixelSizeX * nx)) / nx;
    const double ly = (k * (camera.pixelSizeY * ny)) / ny;
    return (lx + ly) * 0.5;
}

namespace {

// Minimum and maximum that skip NaN: a NaN running value takes the new one,
// a NaN new value keeps the running one, ties keep the running one.
double nanMin(double r, double v) noexcept {
    if (std::isnan(r)) return v;
    if (std::isnan(v)) return r;
    return v < r ? v : r;
}
double nanMax(double r, double v) noexcept {
    if (std::isnan(r)) return v;
    if (std::isnan(v)) return r;
    return v > r ? v : r;
}

// The first two rows of R^-1, as the adjugate of R over its determinant.
void inverseTopRows(const Matrix3& r, double inv[2][3]) noexcept {
    // Minors of the first row, without their signs: c01 is therefore subtracted in the determinant
    // and negated in inv[1][0].
    const double c00 = r[1][1] * r[2][2] - r[1][2] * r[2][1];
    const double c01 = r[1][0] * r[2][2] - r[1][2] * r[2][0];
    const double c02 = r[1][0] * r[2][1] - r[1][1] * r[2][0];
    const double det = (r[0][0] * c00 - r[0][1] * c01) + r[0][2] * c02;
    inv[0][0] = c00 / det;
    inv[0][1] = -(r[0][1] * r[2][2] - r[0][2] * r[2][1]) / det;
    inv[0][2] = (r[0][1] * r[1][2] - r[0][2] * r[1][1]) / det;
    inv[1][0] = -c01 / det;
    inv[1][1] = (r[0][0] * r[2][2] - r[0][2] * r[2][0]) / det;
    inv[1][2] = -(r[0][0] * r[1][2] - r[0][2] * r[1][0]) / det;
}

}  // namespace

bool hasNodes(NodeSets sets) noexcept {
    for (const MatrixView<const double>& s : sets)
        if (s.rows != 0) return true;
    return false;
}

// Without a node the infinite seeds remain and their sum is NaN on each axis, so callers check
// hasNodes first.
void boundingBoxCentre(NodeSets sets, double centre[3]) noexcept {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    double lo[3] = {kInf, kInf, kInf};
    double hi[3] = {-kInf, -kInf, -kInf};
    for (const MatrixView<const double>& s : sets) {
        for (std::uint32_t i = 0; i < s.rows; ++i) {
            for (std::uint32_t a = 0; a < 3; ++a) {
                const double v = s.at(i, a);
                lo[a] = nanMin(lo[a], v);
                hi[a] = nanMax(hi[a], v);
            }
        }
    }
    for (int a = 0; a < 3; ++a) centre[a] = (lo[a] + hi[a]) * 0.5;
}

void framePosition(NodeSets sets, const FrameCamera& cam, const double* target,
                   double position[3]) noexcept {
    Matrix3 r;
    rotationFromAngles(cam.alpha, cam.beta, cam.gamma, r);
    double inv[2][3];
    inverseTopRows(r, inv);

    // Extents in the camera's x and y, seeded from the first node.
    const double t[3] = {target ? target[0] : 0.0, target ? target[1] : 0.0,
                         target ? target[2] : 0.0};
    // A NaN taken as the seed is harmless, since nanMin and nanMax replace a NaN running value
    // with the next number.
    bool seeded = false;
    double minX = 0, maxX = 0, minY = 0, maxY = 0, absX = 0, absY = 0;
    for (const MatrixView<const double>& s : sets) {
        for (std::uint32_t i = 0; i < s.rows; ++i) {
            double p[3] = {s.at(i, 0), s.at(i, 1), s.at(i, 2)};
            if (target) {
                for (int a = 0; a < 3; ++a) p[a] -= t[a];
            }
            const double qx = (inv[0][0] * p[0] + inv[0][1] * p[1]) + inv[0][2] * p[2];
            const double qy = (inv[1][0] * p[0] + inv[1][1] * p[1]) + inv[1][2] * p[2];
            if (!seeded) {
                minX = maxX = qx;
                minY = maxY = qy;
                absX = std::fabs(qx);
                absY = std::fabs(qy);
                seeded = true;
                continue;
            }
            minX = nanMin(minX, qx);
            maxX = nanMax(maxX, qx);
            minY = nanMin(minY, qy);
            maxY = nanMax(maxY, qy);
            absX = nanMax(absX, std::fabs(qx));
            absY = nanMax(absY, std::fabs(qy));
        }
    }

    double widthX = 0, widthY = 0;
    // Around a target the view is symmetric, so the farthest node on either side sets the width.
    // For x values -1 and 3 with border factor 1 that gives 6, while the centred form needs only 3
    // - (-1) = 4.
    if (seeded) {
        if (target) {
            widthX = (2.0 * cam.borderFactor) * absX;
            widthY = (2.0 * cam.borderFactor) * absY;
        } else {
            widthX = (maxX - minX) * cam.borderFactor;
            widthY = (maxY - minY) * cam.borderFactor;
        }
    }
    const double fovX = 2.0 * emath::atan(static_cast<double>(cam.pixelsX) * cam.pixelSizeX /
                                          (2.0 * cam.focalLength));
    const double fovY = 2.0 * emath::atan(static_cast<double>(cam.pixelsY) * cam.pixelSizeY /
                                          (2.0 * cam.focalLength));
    // Half the frame must span half the width at distance dx. A sensor 0.01 wide with focal length
    // 0.05 has a half-angle tangent of 0.1, so a width of 4 gives 4 / 0.2 = 20.
    const double dx = widthX / (2.0 * emath::tan(fovX * 0.5));
    const double dy = widthY / (2.0 * emath::tan(fovY * 0.5));
    // For dx = 20 and dy = 12, Fit takes 20 and Fill takes 12. A mode outside the four cases
    // leaves 0, which puts the camera on the centre or target itself.
    double d = 0;
    switch (cam.fitMode) {
        case FrameFitMode::Fit:
            d = nanMax(dx, dy);
            break;
        case FrameFitMode::Fill:
            d = nanMin(dx, dy);
            break;
        case FrameFitMode::Horizontal:
            d = dx;
            break;
        case FrameFitMode::Vertical:
            d = dy;
            break;
    }

    if (target) {
        if (!seeded) {
            // Nothing to frame: the camera stands at the target.
            for (int a = 0; a < 3; ++a) position[a] = t[a];
            return;
        }
        for (int a = 0; a < 3; ++a) position[a] = t[a] + d * r[a][2];
        return;
    }
    double c[3];
    boundingBoxCentre(sets, c);
    for (int a = 0; a < 3; ++a) position[a] = c[a] + d * r[a][2];
}

}  // namespace pexal
