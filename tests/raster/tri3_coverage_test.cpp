// The 3-node triangle routine visits only the covered run of each row when
// the sample centres lie on the regular lattice (an undistorted lens), and
// every octet of the entry box otherwise. Both walks must draw the same
// image, bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "camera/lens.h"
#include "raster_tile_fixture.h"

namespace pexal::testing_raster {
namespace {

// A camera whose lens is not the identity by its model, so the routine takes
// the walk over every octet, but whose sample centres are the lattice's all
// the same: Brown-Conrady with every coefficient 0 and a focal length of 2^10
// pixels, so that normalising a centre and mapping it back are exact at a
// power-of-two sub-sampling.
CameraWorkRecord latticeThroughALens(std::uint32_t width, std::uint32_t height, std::uint32_t S) {
    CameraWorkRecord cam = makeCamera(width, height, S);
    DistortionParams lens;
    lens.model = DistortionModel::BrownConrady;
    setWorkRecordLens(cam, lens);
    cam.pixelSizeX = 0.5;
    cam.pixelSizeY = 0.5;
    cam.focalLength = 512.0;
    return cam;
}

// Triangles of every shape the run walk has to get right: random ones of
// either winding, slivers along and across the rows, steep edges whose runs
// jump from row to row, triangles far larger than the image and ones smaller
// than a sample, edges through sample centres, overlapping depths.
std::vector<ElementNodes> triangles(std::mt19937& rng) {
    std::uniform_real_distribution<double> px(-6.0, 46.0), py(-6.0, 42.0), pz(1.0, 3.0);
    std::vector<ElementNodes> out;
    auto add = [&](double x0, double y0, double x1, double y1, double x2, double y2) {
        out.push_back({{x0, x1, x2}, {y0, y1, y2}, {pz(rng), pz(rng), pz(rng)}});
    };
    for (int i = 0; i < 60; ++i) add(px(rng), py(rng), px(rng), py(rng), px(rng), py(rng));
    add(-3.0, 10.0, 44.0, 10.3, 44.0, 10.9);           // sliver along the rows
    add(12.0, -2.0, 12.4, 40.0, 13.1, 40.0);           // sliver across the rows
    add(2.0, 1.0, 38.0, 3.0, 3.0, 4.0);                // steep: the run moves far per row
    add(1.0, 30.0, 39.5, 31.0, 20.0, 31.25);           // nearly flat top and bottom
    add(-500.0, -400.0, 900.0, -300.0, 100.0, 800.0);  // covers the image
    add(17.3, 17.3, 17.5, 17.35, 17.4, 17.6);          // smaller than a sample
    add(4.25, 6.25, 30.25, 6.25, 4.25, 33.75);         // edges through centres (S = 2, 4)
    add(8.0, 20.0, 8.0, 20.0, 30.0, 25.0);             // degenerate
    return out;
}

bool sameImage(const Image& a, const Image& b) {
    return a.v.size() == b.v.size() &&
           std::memcmp(a.v.data(), b.v.data(), a.v.size() * sizeof(double)) == 0;
}

TEST(Tri3Coverage, RunWalkDrawsWhatTheFullWalkDraws) {
    std::mt19937 rng(41);
    // The 8-bit and 16-bit bilinear textures take the four-column groups on
    // the lattice (the lens camera's centres are exact at powers of two only).
    for (ShaderKind shader : {ShaderKind::Nodal, ShaderKind::TexGrayU8, ShaderKind::TexRgbU16}) {
        const std::uint32_t channels = shader == ShaderKind::TexRgbU16 ? 3 : 1;
        for (std::uint32_t S : {1u, 2u, 4u}) {
            for (std::uint32_t tile : {8u, 16u}) {
                SCOPED_TRACE(testing::Message() << "shader " << static_cast<int>(shader)
                                                << " S=" << S << " tile=" << tile);
                MeshBuilder b;
                b.kind = ElementKind::Tri3;
                b.shader = shader;
                b.elements = triangles(rng);
                b.field = [](std::uint32_t, double x, double y) { return 0.3 * x - 0.7 * y; };
                b.coords = [](double x, double y, double(&c)[3]) {
                    c[0] = x / 40.0;
                    c[1] = y / 36.0;
                    c[2] = 0.0;
                };
                b.texChannels = channels;
                b.texHeight = 23;
                b.texWidth = 29;
                std::uniform_int_distribution<int> texel(0, 255);
                b.texels.resize(std::size_t{channels} * 23 * 29);
                for (double& t : b.texels) t = texel(rng);
                Scene lattice, lens;
                lattice.cam = makeCamera(40, 36, S);
                lens.cam = latticeThroughALens(40, 36, S);
                for (Scene* s : {&lattice, &lens}) {
                    s->tileSize = tile;
                    s->background = -7.0;
                    s->planes = static_cast<std::uint8_t>(channels);
                    s->add(b);
                }
                const RenderResult a = renderLocal(lattice), c = renderLocal(lens);
                ASSERT_EQ(a.code, ErrorCode::Ok);
                ASSERT_EQ(c.code, ErrorCode::Ok);
                EXPECT_TRUE(sameImage(a.image, c.image));
                std::size_t drawn = 0;
                for (double v : a.image.v) drawn += v != -7.0 ? 1 : 0;
                EXPECT_GT(drawn, a.image.v.size() / 2);
                const RenderResult g = renderGlobal(lattice), h = renderGlobal(lens);
                ASSERT_EQ(g.code, ErrorCode::Ok);
                ASSERT_EQ(h.code, ErrorCode::Ok);
                EXPECT_TRUE(sameImage(g.image, h.image));
            }
        }
    }
}

}  // namespace
}  // namespace pexal::testing_raster
