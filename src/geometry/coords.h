// The coordinate stage of a mesh's geometry pass: deformation to the job's
// frame, then either the world-to-camera transform with x and y scaled to
// pixel units (Tri6 and the quadrilaterals) or the projection straight to
// pixels (Tri3 and Tri3Opt). Each works in place on node rows [first, end).
#pragma once

#include <algorithm>
#include <cstdint>

#include "camera/work_record.h"
#include "core/model.h"

namespace pexal {

// current[i] = reference[i] + displacement[min(frame, frames - 1)][i], or the
// reference coordinates when the mesh has no displacements.
inline void deformCoords(double* current, const MeshView& mesh, std::uint32_t frame,
                         std::uint32_t first, std::uint32_t end) noexcept {
    const double* ref = mesh.coords.data;
    for (std::uint32_t i = first; i < end; ++i)
        for (int c = 0; c < 3; ++c) current[std::size_t{i} * 3 + c] = ref[std::size_t{i} * 3 + c];
    if (!mesh.hasDisplacements) return;
    const NdArray& disp = mesh.displacements;
    const std::uint32_t f = std::min(frame, disp.shape[0] - 1);
    const double* base = disp.as<const double>() + std::size_t{f} * disp.strides[0];
    for (std::uint32_t i = first; i < end; ++i) {
        const double* row = base + std::size_t{i} * disp.strides[1];
        for (std::uint32_t c = 0; c < 3; ++c)
            current[std::size_t{i} * 3 + c] =
                current[std::size_t{i} * 3 + c] + row[std::size_t{c} * disp.strides[2]];
    }
}

// Camera coordinates of a world point: ((M r0 . (x, y, z)) + M r3), summed in
// this order.
inline void worldToCamera(const CameraWorkRecord& cam, double x, double y, double z, double& xc,
                          double& yc, double& zc) noexcept {
    const auto& m = cam.worldToCam;
    xc = ((m[0][0] * x + m[0][1] * y) + m[0][2] * z) + m[0][3];
    yc = ((m[1][0] * x + m[1][1] * y) + m[1][2] * z) + m[1][3];
    zc = ((m[2][0] * x + m[2][1] * y) + m[2][2] * z) + m[2][3];
}

// In place: (Xc * sx, Yc * sy, -Zc) with sx = (W d) / roi_x (the focal length
// in pixels along x) and sy = (-H d) / roi_y (the negated focal length in
// pixels along y), so that the undistorted pixel position is
// (W/2 + x'/depth, H/2 + y'/depth) with y pointing down.
inline void worldToCameraScaled(const CameraWorkRecord& cam, double* current, std::uint32_t first,
                                std::uint32_t end) noexcept {
    const double w = static_cast<double>(cam.width);
    const double h = static_cast<double>(cam.height);
    const double d = cam.roiDistance;
    const double sx = (w * d) / cam.roiPlaneSizeX;
    const double sy = (-h * d) / cam.roiPlaneSizeY;
    for (std::uint32_t i = first; i < end; ++i) {
        double* p = current + std::size_t{i} * 3;
        double xc, yc, zc;
        worldToCamera(cam, p[0], p[1], p[2], xc, yc, zc);
        p[0] = xc * sx;
        p[1] = sy * yc;
        p[2] = -zc;
    }
}

// In place: the undistorted pixel column, the pixel row (y down, principal
// point at (W/2, H/2)) and the depth -Zc. A node with Zc = 0 gets an infinite
// or NaN position; the triangle test culls every triangle that uses it.
inline void projectTri3ToPixels(const CameraWorkRecord& cam, double* current, std::uint32_t first,
                                std::uint32_t end) noexcept {
    const double w = static_cast<double>(cam.width);
    const double h = static_cast<double>(cam.height);
    const double d = cam.roiDistance;
    for (std::uint32_t i = first; i < end; ++i) {
        double* p = current + std::size_t{i} * 3;
        double xc, yc, zc;
        worldToCamera(cam, p[0], p[1], p[2], xc, yc, zc);
        const double tx = (((xc * d) / zc) * 2.0) / cam.roiPlaneSizeX;
        const double ty = (((yc * d) / zc) * 2.0) / cam.roiPlaneSizeY;
        p[0] = w * ((1.0 - tx) * 0.5);
        p[1] = h * ((ty + 1.0) * 0.5);
        p[2] = -zc;
    }
}

}  // namespace pexal
