// The fixed scenes of the scene benchmarks: the 0.1 m x 0.1 m speckle plate
// lying in the world xy-plane, seen straight on by one 2448 x 2048 camera
// from 0.3 m with a lens that makes the plate fill 80 % of the image width.
// Built through the public header only, as a host builds them.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "../examples/plate_scene.h"
#include "pexal/pexal.h"

namespace scenes {

constexpr double kPlateSide = 0.1;  // metres
constexpr double kDistance = 0.3;   // camera to plate, metres
constexpr std::uint32_t kPixelsX = 2448;
constexpr std::uint32_t kPixelsY = 2048;
constexpr double kPixelSize = 3.45e-6;
constexpr double kFill = 0.8;  // fraction of the image width the plate spans
constexpr std::uint32_t kSubSample = 2;
// The focal length that makes kPlateSide at kDistance span kFill of the width.
constexpr double kFocalLength = kDistance * (kFill * kPixelsX * kPixelSize) / kPlateSide;

// The lens of the distorted scenes: Brown-Conrady, radial terms only.
constexpr double kLensK1 = 0.05;
constexpr double kLensK2 = -0.01;

// The speckle texture of every scene: 2048 x 2048 8-bit texels.
inline const plate::Texture& speckle() {
    static const plate::Texture t = plate::makeSpeckle(2048, 2048, 5.0, 0.5, 2024);
    return t;
}

// A still plate over `frames` frames (all-zero displacements, so that every
// frame runs the whole per-frame pipeline on the same geometry).
// shading: the speckle texture, or (nodal) a nodal field, one component per
// node and frame: a smooth ramp over the plate.
struct PlateScene {
    plate::Plate plate;
    std::vector<double> displacements;
    std::vector<double> field;
    MeshDesc mesh{};
    CameraDesc camera{};
    std::uint32_t frames = 0;

    PlateScene(plate::Element element, std::uint32_t cells, std::uint32_t frameCount,
               bool nodal = false)
        : plate(plate::makePlate(element, cells, cells, kPlateSide, kPlateSide)),
          displacements(std::size_t{frameCount} * plate.nodeCount() * 3, 0.0),
          frames(frameCount) {
        mesh = plate::texturedMesh(plate, speckle(), displacements.data(), frames);
        if (nodal) {
            for (std::uint32_t f = 0; f < frames; ++f) {
                for (std::uint32_t k = 0; k < plate.nodeCount(); ++k) {
                    const double a = plate.planar[2 * k], b = plate.planar[2 * k + 1];
                    field.push_back(40.0 + 1500.0 * a + 700.0 * b);
                }
            }
            mesh.shader_tag = 2;
            mesh.uvs = {};
            mesh.texture_u8 = {};
            mesh.nodal_field = {field.data(), frames, plate.nodeCount(), 1};
        }
        const double centre[3] = {0.5 * kPlateSide, 0.5 * kPlateSide, 0.0};
        const double position[3] = {centre[0], centre[1], kDistance};
        const double angles[3] = {0.0, 0.0, 0.0};  // looking down world -z
        camera = plate::makeCamera(kPixelsX, kPixelsY, kPixelSize, kFocalLength, kSubSample,
                                   position, angles, centre);
    }
    // The camera seen through the Brown-Conrady lens of kLensK1, kLensK2.
    void addLens() {
        camera.distortion_model = 1;
        camera.k1 = kLensK1;
        camera.k2 = kLensK2;
    }

    PlateScene(const PlateScene&) = delete;
    PlateScene& operator=(const PlateScene&) = delete;

    // The mesh record of `count` frames from frame `first` on: the
    // per-frame arrays start at that frame's rows.
    MeshDesc framesOf(std::uint32_t first, std::uint32_t count) const {
        MeshDesc m = mesh;
        const std::size_t nodes = plate.nodeCount();
        m.displacements.data = displacements.data() + std::size_t{first} * nodes * 3;
        m.displacements.dim0 = count;
        if (!field.empty()) {
            m.nodal_field.data = field.data() + std::size_t{first} * nodes;
            m.nodal_field.dim0 = count;
        }
        return m;
    }
};

// Sub-pixel centres (i + 0.5) / S, i = 0 .. n S - 1, that lie in [lo, hi].
inline std::uint64_t centresInside(double lo, double hi, std::uint32_t pixels, std::uint32_t s) {
    std::uint64_t count = 0;
    for (std::uint64_t i = 0; i < std::uint64_t{pixels} * s; ++i) {
        const double c = (static_cast<double>(i) + 0.5) / s;
        if (c >= lo && c <= hi) ++count;
    }
    return count;
}

// The plate's outline on the image: seen straight on without lens distortion
// it is the axis-aligned rectangle of its projected corners (pinhole model,
// principal point at the image centre, pixel y downwards).
struct ImageRect {
    double x0, x1, y0, y1;
};
inline ImageRect plateOnImage(const CameraDesc& cam) {
    const double fx = cam.focal_length / cam.pixel_size_x;
    const double fy = cam.focal_length / cam.pixel_size_y;
    const double depth = cam.pos_z;  // the plate lies in z = 0
    const double halfW = 0.5 * cam.pixels_x;
    const double halfH = 0.5 * cam.pixels_y;
    return {halfW + fx * (0.0 - cam.pos_x) / depth, halfW + fx * (kPlateSide - cam.pos_x) / depth,
            halfH - fy * (kPlateSide - cam.pos_y) / depth, halfH - fy * (0.0 - cam.pos_y) / depth};
}

// The shaded sub-pixels of one frame, counted from the scene geometry: the
// sub-pixel sample centres inside the plate's outline on the image.
inline std::uint64_t shadedSubpixels(const CameraDesc& cam) {
    const ImageRect r = plateOnImage(cam);
    const std::uint32_t s = cam.sub_sample == 0 ? 2 : cam.sub_sample;
    return centresInside(r.x0, r.x1, cam.pixels_x, s) * centresInside(r.y0, r.y1, cam.pixels_y, s);
}

// Pixels wholly inside the outline and pixels that it touches: every pixel
// of a correct image that shows the plate is in the second set, and every
// pixel of the first set shows it.
inline std::uint64_t pixelsInside(const CameraDesc& cam) {
    const ImageRect r = plateOnImage(cam);
    const auto n = [](double lo, double hi) {
        const double a = std::ceil(lo), b = std::floor(hi);
        return b > a ? static_cast<std::uint64_t>(b - a) : std::uint64_t{0};
    };
    return n(r.x0, r.x1) * n(r.y0, r.y1);
}
inline std::uint64_t pixelsTouched(const CameraDesc& cam) {
    const ImageRect r = plateOnImage(cam);
    const auto n = [](double lo, double hi) {
        return static_cast<std::uint64_t>(std::ceil(hi) - std::floor(lo));
    };
    return n(r.x0, r.x1) * n(r.y0, r.y1);
}

}  // namespace scenes
