// Scene pieces a host builds before it calls the library: a rectangular plate
// meshed with one element kind, a generated 8-bit speckle texture, a
// stretch-and-bend deformation over a few frames, and the records that hand
// them to pexalRaster. Header-only and built on the public header alone; the
// example host, the scene benchmarks and the end-to-end tests share it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "pexal/pexal.h"

namespace plate {

// The element kinds of the plate, with their mesh_type values.
enum class Element : std::uint32_t {
    Tri3 = 0,
    Tri3Opt = 1,
    Tri6 = 2,
    Quad4 = 4,
    Quad8 = 5,
    Quad9 = 6
};

inline const char* elementName(Element e) {
    switch (e) {
        case Element::Tri3:
            return "tri3";
        case Element::Tri3Opt:
            return "tri3opt";
        case Element::Tri6:
            return "tri6";
        case Element::Quad4:
            return "quad4";
        case Element::Quad8:
            return "quad8";
        case Element::Quad9:
            return "quad9";
    }
    return "unknown";
}

inline std::uint32_t nodesPerElement(Element e) {
    switch (e) {
        case Element::Tri3:
        case Element::Tri3Opt:
            return 3;
        case Element::Tri6:
            return 6;
        case Element::Quad4:
            return 4;
        case Element::Quad8:
            return 8;
        case Element::Quad9:
            return 9;
    }
    return 0;
}

// Elements per cell of the plate grid: triangles split each cell in two.
inline std::uint32_t elementsPerCell(Element e) {
    return e == Element::Tri3 || e == Element::Tri3Opt || e == Element::Tri6 ? 2 : 1;
}

// splitmix64: a small deterministic generator, so every run (and every
// machine) makes the same texture.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

// A single-channel 8-bit texture, rows from the top.
struct Texture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> texels;  // height x width
};

// A speckle pattern as used for image correlation: dark round dots with soft
// edges, radii spread +-30 % around dotRadius (texels), scattered at random
// until about `coverage` of the area is dark.
inline Texture makeSpeckle(std::uint32_t width, std::uint32_t height, double dotRadius,
                           double coverage, std::uint64_t seed) {
    constexpr double kLight = 225.0;
    constexpr double kDark = 25.0;
    Texture t;
    t.width = width;
    t.height = height;
    t.texels.assign(std::size_t{width} * height, static_cast<std::uint8_t>(kLight));
    if (width == 0 || height == 0) return t;
    // Overlapping dots: the dark fraction after n dots of area a is
    // 1 - exp(-n a / A), so n = -ln(1 - coverage) A / a.
    const double area = static_cast<double>(width) * height;
    const double dotArea = std::numbers::pi * dotRadius * dotRadius;
    const auto dots = static_cast<std::uint64_t>(-std::log(1.0 - coverage) * area / dotArea + 0.5);
    Random rng{seed};
    for (std::uint64_t n = 0; n < dots; ++n) {
        const double cx = rng.uniform() * width;
        const double cy = rng.uniform() * height;
        const double r = dotRadius * (0.7 + 0.6 * rng.uniform());
        const long x0 = std::max(0L, static_cast<long>(std::floor(cx - r - 1)));
        const long x1 = std::min(static_cast<long>(width) - 1, static_cast<long>(cx + r + 1));
        const long y0 = std::max(0L, static_cast<long>(std::floor(cy - r - 1)));
        const long y1 = std::min(static_cast<long>(height) - 1, static_cast<long>(cy + r + 1));
        for (long y = y0; y <= y1; ++y) {
            for (long x = x0; x <= x1; ++x) {
                const double dx = static_cast<double>(x) + 0.5 - cx;
                const double dy = static_cast<double>(y) + 0.5 - cy;
                // 0 inside the dot, 1 outside, a one-texel ramp across the rim.
                const double edge = std::clamp(std::sqrt(dx * dx + dy * dy) - r + 0.5, 0.0, 1.0);
                const double v = kDark + (kLight - kDark) * edge;
                std::uint8_t& texel = t.texels[static_cast<std::size_t>(y) * width + x];
                texel = std::min(texel, static_cast<std::uint8_t>(v + 0.5));
            }
        }
    }
    return t;
}

// Where the plate lies in the world: plate point (a, b) is at
// origin + a * axisA + b * axisB. The elements run counter-clockwise in
// (a, b), so they face along axisA x axisB: a camera on that side sees their
// front (cameras cull elements they see from behind).
struct Placement {
    double origin[3] = {0, 0, 0};
    double axisA[3] = {1, 0, 0};
    double axisB[3] = {0, 1, 0};

    void normal(double n[3]) const {
        n[0] = axisA[1] * axisB[2] - axisA[2] * axisB[1];
        n[1] = axisA[2] * axisB[0] - axisA[0] * axisB[2];
        n[2] = axisA[0] * axisB[1] - axisA[1] * axisB[0];
    }
};

// The plate standing upright in the plane x = 0, centred on the origin, its
// front facing +x: plate axis a runs along world -z and b along world +y,
// which is how a camera on the +x side sees them (image right and image up).
inline Placement uprightFacingX(double width, double height) {
    Placement p;
    p.origin[0] = 0.0;
    p.origin[1] = -0.5 * height;
    p.origin[2] = 0.5 * width;
    p.axisA[0] = 0.0;
    p.axisA[2] = -1.0;
    p.axisB[0] = 0.0;
    p.axisB[1] = 1.0;
    return p;
}

// A width x height plate of cellsA x cellsB cells (one quadrilateral or two
// triangles per cell), with UVs that lay the texture once over the plate,
// upright when axisB points up in the image.
struct Plate {
    Element element = Element::Quad4;
    std::uint32_t nodesPerElement = 4;
    double width = 0;
    double height = 0;
    Placement placement;
    std::vector<double> planar;  // nodes x 2: (a, b)
    std::vector<double> coords;  // nodes x 3, world, metres
    std::vector<double> uvs;     // nodes x 2
    std::vector<std::uint32_t> connectivity;

    std::uint32_t nodeCount() const { return static_cast<std::uint32_t>(coords.size() / 3); }
    std::uint32_t elementCount() const {
        return static_cast<std::uint32_t>(connectivity.size() / nodesPerElement);
    }
};

inline Plate makePlate(Element element, std::uint32_t cellsA, std::uint32_t cellsB, double width,
                       double height, const Placement& placement = {}) {
    Plate p;
    p.element = element;
    p.nodesPerElement = nodesPerElement(element);
    p.width = width;
    p.height = height;
    p.placement = placement;
    // Quadratic kinds use a grid of twice the density: corners on even
    // indices, mid nodes between them.
    const bool quadratic =
        element == Element::Tri6 || element == Element::Quad8 || element == Element::Quad9;
    const std::uint32_t order = quadratic ? 2 : 1;
    const std::uint32_t gridA = order * cellsA + 1;
    const std::uint32_t gridB = order * cellsB + 1;
    // Quad8 has no centre nodes: leave them out of the node list.
    constexpr std::uint32_t kUnused = 0xffffffffu;
    std::vector<std::uint32_t> index(std::size_t{gridA} * gridB, kUnused);
    std::uint32_t nodes = 0;
    for (std::uint32_t j = 0; j < gridB; ++j) {
        for (std::uint32_t i = 0; i < gridA; ++i) {
            if (element == Element::Quad8 && i % 2 == 1 && j % 2 == 1) continue;
            index[std::size_t{j} * gridA + i] = nodes++;
            const double a = width * i / (gridA - 1);
            const double b = height * j / (gridB - 1);
            p.planar.insert(p.planar.end(), {a, b});
            for (int k = 0; k < 3; ++k) {
                p.coords.push_back(placement.origin[k] + a * placement.axisA[k] +
                                   b * placement.axisB[k]);
            }
            p.uvs.insert(p.uvs.end(), {a / width, 1.0 - b / height});
        }
    }
    auto at = [&](std::uint32_t i, std::uint32_t j) { return index[std::size_t{j} * gridA + i]; };
    auto& c = p.connectivity;
    c.reserve(std::size_t{cellsA} * cellsB * elementsPerCell(element) * p.nodesPerElement);
    for (std::uint32_t cj = 0; cj < cellsB; ++cj) {
        for (std::uint32_t ci = 0; ci < cellsA; ++ci) {
            const std::uint32_t i = ci * order;
            const std::uint32_t j = cj * order;
            switch (element) {
                case Element::Tri3:
                case Element::Tri3Opt:
                    c.insert(c.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
                    c.insert(c.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
                    break;
                case Element::Tri6:
                    c.insert(c.end(), {at(i, j), at(i + 2, j), at(i + 2, j + 2), at(i + 1, j),
                                       at(i + 2, j + 1), at(i + 1, j + 1)});
                    c.insert(c.end(), {at(i, j), at(i + 2, j + 2), at(i, j + 2), at(i + 1, j + 1),
                                       at(i + 1, j + 2), at(i, j + 1)});
                    break;
                case Element::Quad4:
                    c.insert(c.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
                    break;
                case Element::Quad8:
                case Element::Quad9:
                    c.insert(c.end(),
                             {at(i, j), at(i + 2, j), at(i + 2, j + 2), at(i, j + 2), at(i + 1, j),
                              at(i + 2, j + 1), at(i + 1, j + 2), at(i, j + 1)});
                    if (element == Element::Quad9) c.push_back(at(i + 1, j + 1));
                    break;
            }
        }
    }
    return p;
}

// Displacements (frames x nodes x 3) of a plate that is stretched along a and
// bent out of its plane, both growing linearly from frame 0 (undeformed) to
// the last frame: there the strain along a is `stretch` (about the plate's
// centre line) and the centre line has moved `bow` metres along the plate's
// normal, the edges a = 0 and a = width staying in place (a parabola).
inline std::vector<double> stretchAndBend(const Plate& p, std::uint32_t frames, double stretch,
                                          double bow) {
    std::vector<double> d(std::size_t{frames} * p.nodeCount() * 3, 0.0);
    double n[3];
    p.placement.normal(n);
    const double half = 0.5 * p.width;
    for (std::uint32_t f = 0; f < frames; ++f) {
        const double t = frames > 1 ? static_cast<double>(f) / (frames - 1) : 0.0;
        for (std::uint32_t k = 0; k < p.nodeCount(); ++k) {
            const double s = (p.planar[2 * k] - half) / half;  // -1 to 1 across the plate
            const double along = t * stretch * (p.planar[2 * k] - half);
            const double out = t * bow * (1.0 - s * s);
            double* dk = &d[(std::size_t{f} * p.nodeCount() + k) * 3];
            for (int i = 0; i < 3; ++i) dk[i] = along * p.placement.axisA[i] + out * n[i];
        }
    }
    return d;
}

// The mesh record of a plate shaded with an 8-bit single-channel texture,
// texel values written as they are (0 to 255), bilinear sampling.
// displacements: frames x nodes x 3 doubles, or null for a still plate.
inline MeshDesc texturedMesh(const Plate& p, const Texture& t, const double* displacements,
                             std::uint32_t frames) {
    MeshDesc m{};
    m.mesh_type = static_cast<std::uint32_t>(p.element);
    m.coords = {p.coords.data(), p.nodeCount(), 3};
    m.connectivity = {p.connectivity.data(), p.elementCount(), p.nodesPerElement};
    if (displacements != nullptr) m.displacements = {displacements, frames, p.nodeCount(), 3};
    m.shader_tag = 0;       // texture
    m.texture_storage = 0;  // 8-bit texels
    m.texture_u8 = {t.texels.data(), 1, t.height, t.width};
    m.uvs = {p.uvs.data(), p.nodeCount(), 2};
    m.tex_sample = 1;  // bilinear
    m.bit_depth = -1;
    m.scale_strategy = 0;
    return m;
}

// A distortion-free camera with a pixel-box point-spread function, posed at
// position with the angles (alpha about z, beta about y, gamma about x,
// radians), looking at roi.
inline CameraDesc makeCamera(std::uint32_t pixelsX, std::uint32_t pixelsY, double pixelSize,
                             double focalLength, std::uint32_t subSample, const double position[3],
                             const double angles[3], const double roi[3]) {
    CameraDesc c{};
    c.pixels_x = pixelsX;
    c.pixels_y = pixelsY;
    c.pixel_size_x = pixelSize;
    c.pixel_size_y = pixelSize;
    c.pos_x = position[0];
    c.pos_y = position[1];
    c.pos_z = position[2];
    c.rot_alpha_z = angles[0];
    c.rot_beta_y = angles[1];
    c.rot_gamma_x = angles[2];
    c.roi_cent_x = roi[0];
    c.roi_cent_y = roi[1];
    c.roi_cent_z = roi[2];
    c.focal_length = focalLength;
    c.sub_sample = subSample;
    return c;
}

}  // namespace plate
