// Camera placement for the host: poses on a sphere around a target, the
// world length a pixel covers, and camera positions that frame a set of
// nodes.
#pragma once

#include <cstdint>
#include <span>

#include "core/camera_model.h"
#include "core/model.h"

namespace pexal {

struct Pose {
    double position[3] = {};
    double angles[3] = {};  // alpha, beta, gamma
};

// The camera at azimuth a (from +x towards +y), elevation e (above the xy
// plane) and distance d from target, looking at it without roll. A camera at
// the target itself gets the angles (0, 0, 0).
Pose orbitPose(const double target[3], double azimuth, double elevation, double distance) noexcept;

// The world length one pixel covers at point: the depth of point along the
// optical axis over the focal length times the pixel size, the mean of x and y.
double pixelResolution(const CameraModel& camera, const double point[3]) noexcept;

// Which of the two framing distances becomes the camera's distance.
enum class FrameFitMode : std::uint32_t {
    Fit = 0,         // the larger: the nodes fit in both directions
    Fill = 1,        // the smaller: they fill the frame in one direction
    Horizontal = 2,  // the distance of the camera's x axis
    Vertical = 3,    // the distance of the camera's y axis
};
inline constexpr std::uint32_t kFrameFitModeCount = 4;

// The intrinsics and orientation of a framing camera.
struct FrameCamera {
    std::uint32_t pixelsX = 0, pixelsY = 0;
    double pixelSizeX = 0, pixelSizeY = 0;
    double focalLength = 0;
    double alpha = 0, beta = 0, gamma = 0;
    double borderFactor = 1;
    FrameFitMode fitMode = FrameFitMode::Fit;
};

// A set of node coordinate arrays (rows of x, y, z); arrays without nodes
// take no part.
using NodeSets = std::span<const MatrixView<const double>>;

// True when some set has a node.
bool hasNodes(NodeSets sets) noexcept;

// The centre of the world-axis bounding box of every node; NaN coordinates
// are skipped on their own axis (an axis of NaNs only gives NaN).
void boundingBoxCentre(NodeSets sets, double centre[3]) noexcept;

// The position that frames the nodes: on the camera's backward axis, at the
// framing distance, from the centre of their bounding box (target null) or
// from the target. Expects at least one node for the centred form; the target
// form without nodes gives the target.
void framePosition(NodeSets sets, const FrameCamera& cam, const double* target,
                   double position[3]) noexcept;

}  // namespace pexal
