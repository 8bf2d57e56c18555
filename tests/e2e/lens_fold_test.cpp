// Large elements under a lens that folds over: a flat square plate, 0.5 m
// below a camera that looks straight down (world -z), larger than the view
// at every size. Every pixel sees the plate, whatever the element kind, hull
// mode or lens, although the corners of the larger plates lie beyond the
// radius where the lens turns back (their forward-distorted positions land
// near the centre or on the other side of it).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "pexal/pexal.h"

namespace {

constexpr std::uint32_t kW = 80, kH = 60;
constexpr double kField = 5.0;

enum class Lens { Barrel, Pincushion };

// A square of side `side` centred under the camera at z = 0, facing +z, as
// one element (two for triangles) of the given mesh type.
struct Plate {
    std::vector<double> coords;
    std::vector<std::uint32_t> conn;
    std::vector<double> field;
    MeshDesc desc{};

    Plate(std::uint32_t meshType, double side) {
        const double a = side * 0.5;
        // Corners counter-clockwise seen from above, then the mid-edge nodes
        // and the centre.
        const double pts[9][2] = {{-a, -a}, {a, -a}, {a, a},  {-a, a}, {0, -a},
                                  {a, 0},   {0, a},  {-a, 0}, {0, 0}};
        std::uint32_t npe = 0;
        switch (meshType) {
            case 0:
                conn = {0, 1, 2, 0, 2, 3};
                npe = 3;
                break;
            case 2:  // corners, then mid-edge 0-1, 1-2, 2-0
                conn = {0, 1, 2, 4, 5, 8, 0, 2, 3, 8, 6, 7};
                npe = 6;
                break;
            case 4:
                conn = {0, 1, 2, 3};
                npe = 4;
                break;
            case 5:
                conn = {0, 1, 2, 3, 4, 5, 6, 7};
                npe = 8;
                break;
            default:
                conn = {0, 1, 2, 3, 4, 5, 6, 7, 8};
                npe = 9;
                break;
        }
        for (const auto& p : pts) coords.insert(coords.end(), {p[0], p[1], 0.0});
        field.assign(9, kField);
        desc.mesh_type = meshType;
        desc.coords = {coords.data(), 9, 3};
        desc.connectivity = {conn.data(), static_cast<std::uint32_t>(conn.size() / npe), npe};
        desc.shader_tag = 2;
        desc.bit_depth = -1;
        desc.nodal_field = {field.data(), 1, 9, 1};
    }
};

// 80 x 60 pixels, 160 pixels per normalised unit: the view spans +-0.25 x
// +-0.19 in distorted normalised coordinates, so a 0.4 m plate at 0.5 m
// (+-0.4) covers it under both lenses.
CameraDesc camera(Lens lens) {
    CameraDesc c{};
    c.pixels_x = kW;
    c.pixels_y = kH;
    c.pixel_size_x = 1e-5;
    c.pixel_size_y = 1e-5;
    c.pos_z = 0.5;
    c.focal_length = 1.6e-3;
    c.sub_sample = 2;
    c.distortion_model = 1;  // brown_conrady
    if (lens == Lens::Barrel) {
        c.k1 = -0.25;  // folds at r = 1 / sqrt(0.75)
    } else {
        // Pincushion near the centre; the k2 term turns the radial map back
        // at r = 1.88, and the radial factor reaches 0 at r = 2.63, where a
        // corner of a 1.86 m plate lies.
        c.k1 = 0.2;
        c.k2 = -0.05;
    }
    return c;
}

struct Case {
    const char* name;
    std::uint32_t meshType;
    std::uint32_t hullMode;
};

const Case kCases[] = {
    {"Tri3", 0, 0},
    {"Quad4, node test", 4, 0},
    {"Quad4, hull test", 4, 1},
    {"Tri6, node test", 2, 0},
    {"Tri6, hull test", 2, 1},
    {"Quad8, node test", 5, 0},
    {"Quad8, hull repair", 5, 2},
    {"Quad9, hull test", 6, 1},
};

TEST(LensFold, LargePlateCoversTheWholeImage) {
    const double sides[] = {0.4, 0.8, 1.2, 1.4, 1.6, 1.8, 1.86, 2.0, 2.4};
    for (const Lens lens : {Lens::Barrel, Lens::Pincushion}) {
        const CameraDesc cam = camera(lens);
        for (const Case& c : kCases) {
            for (const double side : sides) {
                const Plate plate(c.meshType, side);
                RenderOptionsDesc o{};
                o.validate_input_mode = 2;
                o.save_strategy = 1;
                o.image_mode = 2;
                o.hull_mode = c.hullMode;
                o.background_value = -1.0;
                std::vector<double> image(std::size_t{kW} * kH, 0.0);
                const OutputArrayDesc out{image.data(), 1, 1, 1, kH, kW};
                const std::string what = std::string(c.name) +
                                         (lens == Lens::Barrel ? ", barrel" : ", pincushion") +
                                         ", side " + std::to_string(side);
                ASSERT_EQ(pexalRaster(&plate.desc, 1, &cam, 1, &o, nullptr, &out), 0) << what;
                std::size_t covered = 0;
                for (const double v : image) covered += std::fabs(v - kField) < 1e-9;
                EXPECT_EQ(covered, image.size()) << what;
            }
        }
    }
}

}  // namespace
