// The camera conventions of docs/conventions.md, each shown by a render
// through the public interface: where a world point lands (with and without
// a lens), which winding is drawn, which way the stereo helper offsets its
// second camera, where a texel sits in u, v, and what a gaussian
// point-spread function of support 0 does. The equations below are written from the page, not from
// the library's code.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/c_errors.h"
#include "e2e/host_scene.h"
#include "pexal/pexal.h"
#include "support/temp_dir.h"

namespace {

using pexal_test::HostScene;

using e2e::lastError;

struct Vec3 {
    double x, y, z;
};

// R = Rz(alpha) Ry(beta) Rx(gamma): the camera's axes in world coordinates
// are the columns.
struct Rotation {
    double m[3][3];
};

Rotation rotationOf(double alpha, double beta, double gamma) {
    const double ca = std::cos(alpha), sa = std::sin(alpha);
    const double cb = std::cos(beta), sb = std::sin(beta);
    const double cg = std::cos(gamma), sg = std::sin(gamma);
    const double rz[3][3] = {{ca, -sa, 0}, {sa, ca, 0}, {0, 0, 1}};
    const double ry[3][3] = {{cb, 0, sb}, {0, 1, 0}, {-sb, 0, cb}};
    const double rx[3][3] = {{1, 0, 0}, {0, cg, -sg}, {0, sg, cg}};
    double zy[3][3] = {};
    Rotation r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) zy[i][j] += rz[i][k] * ry[k][j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r.m[i][j] += zy[i][k] * rx[k][j];
    return r;
}

// Camera coordinates: Xc = R^T (P - C).
Vec3 toCamera(const CameraDesc& c, Vec3 p) {
    const Rotation r = rotationOf(c.rot_alpha_z, c.rot_beta_y, c.rot_gamma_x);
    const double d[3] = {p.x - c.pos_x, p.y - c.pos_y, p.z - c.pos_z};
    double out[3] = {};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) out[j] += r.m[i][j] * d[i];
    return {out[0], out[1], out[2]};
}

// The page's forward lens model on normalised coordinates (x right, y down):
// radial factor (1 + k1 r^2 + k2 r^4 + k3 r^6) / (1 + k4 r^2 + k5 r^4 + k6 r^6)
// and the two tangential terms.
void distort(const CameraDesc& c, double& x, double& y) {
    if (c.distortion_model == 0) return;
    const double r2 = x * x + y * y;
    double f = 1 + c.k1 * r2 + c.k2 * r2 * r2 + c.k3 * r2 * r2 * r2;
    if (c.distortion_model == 2) f /= 1 + c.k4 * r2 + c.k5 * r2 * r2 + c.k6 * r2 * r2 * r2;
    const double xd = x * f + 2 * c.p1 * x * y + c.p2 * (r2 + 2 * x * x);
    const double yd = y * f + c.p1 * (r2 + 2 * y * y) + 2 * c.p2 * x * y;
    x = xd;
    y = yd;
}

// The pixel position (x right, y down, pixel i spans [i, i + 1)) of a world
// point, by the page's equations.
void project(const CameraDesc& c, Vec3 p, double& u, double& v) {
    const Vec3 q = toCamera(c, p);
    const double depth = -q.z;
    double x = q.x / depth;
    double y = -q.y / depth;
    distort(c, x, y);
    const double fx = c.focal_length / c.pixel_size_x;
    const double fy = c.focal_length / c.pixel_size_y;
    u = c.pixels_x / 2.0 + fx * x;
    v = c.pixels_y / 2.0 + fy * y;
}

// A 0.1 m plate in the plane z = 0 whose nodal field is its own world
// position, rendered in image mode 2 with one sample per pixel: every pixel
// then holds the world point seen through its centre.
struct PositionScene : HostScene {
    std::vector<double> position;

    PositionScene() {
        for (std::size_t n = 0; n < 4; ++n)
            for (std::size_t k = 0; k < 3; ++k) position.push_back(coords[n * 3 + k]);
        mesh.nodal_field = {position.data(), 1, 4, 3};
        options.image_mode = 2;
        camera.sub_sample = 1;
        // A wider view than the host scene's, so that the lens cases bend
        // the image by about a pixel at its corners.
        camera.focal_length = 0.005;
        useMemoryOutput(3);
    }

    Vec3 seenAt(std::uint32_t px, std::uint32_t py) const {
        const std::size_t plane = std::size_t{camera.pixels_x} * camera.pixels_y;
        const std::size_t at = std::size_t{py} * camera.pixels_x + px;
        return {output[at], output[plane + at], output[2 * plane + at]};
    }
};

struct PoseCase {
    const char* what;
    double alpha, beta, gamma;
    std::uint32_t model;  // 0 none, 1 Brown-Conrady, 2 rational
    double k[6];
    double p1, p2;
};

void PrintTo(const PoseCase& c, std::ostream* os) {
    *os << c.what;
}

void setPoseAndLens(CameraDesc& c, const PoseCase& pc) {
    c.rot_alpha_z = pc.alpha;
    c.rot_beta_y = pc.beta;
    c.rot_gamma_x = pc.gamma;
    c.distortion_model = pc.model;
    c.k1 = pc.k[0];
    c.k2 = pc.k[1];
    c.k3 = pc.k[2];
    c.k4 = pc.k[3];
    c.k5 = pc.k[4];
    c.k6 = pc.k[5];
    c.p1 = pc.p1;
    c.p2 = pc.p2;
}

class WorldPointLands : public ::testing::TestWithParam<PoseCase> {};

TEST_P(WorldPointLands, OnThePixelTheEquationsGive) {
    const PoseCase& pc = GetParam();
    PositionScene s;
    setPoseAndLens(s.camera, pc);
    ASSERT_EQ(s.call(pexalRaster), 0) << lastError();

    // The world point a pixel shows projects onto that pixel's centre.
    double worst = 0.0;
    for (std::uint32_t py = 0; py < s.camera.pixels_y; ++py) {
        for (std::uint32_t px = 0; px < s.camera.pixels_x; ++px) {
            const Vec3 p = s.seenAt(px, py);
            ASSERT_TRUE(std::isfinite(p.x)) << px << "," << py << " shows no plate";
            EXPECT_NEAR(p.z, 0.0, 1e-12);
            double u, v;
            project(s.camera, p, u, v);
            worst =
                std::fmax(worst, std::fmax(std::fabs(u - (px + 0.5)), std::fabs(v - (py + 0.5))));
        }
    }
    // The lens is inverted by Newton steps to 1e-10 in normalised units
    // (1e-7 px at a focal length of 1000 px).
    EXPECT_LT(worst, pc.model == 0 ? 1e-8 : 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Conventions, WorldPointLands,
    ::testing::Values(
        PoseCase{"straight down", 0, 0, 0, 0, {}, 0, 0}, PoseCase{"rolled", 0.3, 0, 0, 0, {}, 0, 0},
        PoseCase{"all three angles", 0.4, -0.004, 0.003, 0, {}, 0, 0},
        PoseCase{"Brown-Conrady", 0.2, 0.002, -0.003, 1, {-20, 300, 0, 0, 0, 0}, 0.002, -0.003},
        PoseCase{"rational", 0.0, 0.0, 0.0, 2, {-10, 100, 500, 1, 2, 3}, -0.002, 0.001}),
    [](const auto& info) {
        std::string n = info.param.what;
        for (char& c : n)
            if (c == ' ' || c == '-') c = '_';
        return n;
    });

// The camera file of an "opencv" camera, read as OpenCV would use it: the
// pose lines are the world-to-camera transform (angles in degrees, same
// order), the principal point is cx_px - 0.5 because OpenCV puts pixel
// centres on integers, and the coefficients go in OpenCV's order
// (k1, k2, p1, p2, k3, k4, k5, k6). Every rendered pixel centre must come out
// at its integer OpenCV coordinate.
TEST(Conventions, OpenCvCameraFileReproducesThePixels) {
    PositionScene s;
    setPoseAndLens(
        s.camera,
        PoseCase{"rational", 0.3, 0.002, -0.003, 2, {-10, 100, 500, 1, 2, 3}, 0.002, -0.001});
    s.camera.coord_sys = 1;
    ASSERT_EQ(s.call(pexalRaster), 0) << lastError();

    pexal::test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(pexalSaveCamera(dir.str().c_str(), "cv.csv", 0, &s.camera), 0) << lastError();
    std::map<std::string, double> key;
    std::istringstream lines(dir.read("cv.csv"));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t comma = line.find(',');
        if (comma != std::string::npos && line.compare(0, comma, "key") != 0)
            key[line.substr(0, comma)] = std::atof(line.c_str() + comma + 1);
    }
    constexpr double kDeg = 3.14159265358979323846 / 180.0;
    const Rotation r = rotationOf(key["rot_alpha_z_deg"] * kDeg, key["rot_beta_y_deg"] * kDeg,
                                  key["rot_gamma_x_deg"] * kDeg);
    const double t[3] = {key["pos_x_m"], key["pos_y_m"], key["pos_z_m"]};
    const double fx = key["fx_px"], fy = key["fy_px"];
    const double cx = key["cx_px"] - 0.5, cy = key["cy_px"] - 0.5;
    const double dist[8] = {key["k1"], key["k2"], key["p1"], key["p2"],
                            key["k3"], key["k4"], key["k5"], key["k6"]};
    EXPECT_EQ(key["cx_px"], s.camera.pixels_x / 2.0);

    double worst = 0.0;
    for (std::uint32_t py = 0; py < s.camera.pixels_y; ++py) {
        for (std::uint32_t px = 0; px < s.camera.pixels_x; ++px) {
            const Vec3 p = s.seenAt(px, py);
            const double w[3] = {p.x, p.y, p.z};
            double c[3] = {t[0], t[1], t[2]};
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) c[i] += r.m[i][j] * w[j];
            ASSERT_GT(c[2], 0.0);  // OpenCV's camera looks along +z
            const double x = c[0] / c[2], y = c[1] / c[2];
            const double r2 = x * x + y * y;
            const double f = (1 + dist[0] * r2 + dist[1] * r2 * r2 + dist[4] * r2 * r2 * r2) /
                             (1 + dist[5] * r2 + dist[6] * r2 * r2 + dist[7] * r2 * r2 * r2);
            const double xd = x * f + 2 * dist[2] * x * y + dist[3] * (r2 + 2 * x * x);
            const double yd = y * f + dist[2] * (r2 + 2 * y * y) + 2 * dist[3] * x * y;
            worst = std::fmax(worst, std::fabs(fx * xd + cx - px));
            worst = std::fmax(worst, std::fabs(fy * yd + cy - py));
        }
    }
    // The file holds 12 decimals of metres and degrees.
    EXPECT_LT(worst, 1e-5);
}

// The image x axis is the camera's x axis, the image y axis its negative y:
// with the camera looking straight down, world +x runs right and world +y up
// the image.
TEST(Conventions, AxesOfAnUnrotatedCamera) {
    PositionScene s;
    ASSERT_EQ(s.call(pexalRaster), 0) << lastError();
    const Vec3 left = s.seenAt(0, 10), right = s.seenAt(s.camera.pixels_x - 1, 10);
    const Vec3 top = s.seenAt(10, 0), bottom = s.seenAt(10, s.camera.pixels_y - 1);
    EXPECT_GT(right.x, left.x);
    EXPECT_GT(top.y, bottom.y);
    // The principal point (W/2, H/2) is the corner between four pixels: the
    // optical axis meets the plate at the camera's (x, y).
    const Vec3 a = s.seenAt(31, 23), b = s.seenAt(32, 24);
    EXPECT_NEAR((a.x + b.x) / 2, s.camera.pos_x, 1e-12);
    EXPECT_NEAR((a.y + b.y) / 2, s.camera.pos_y, 1e-12);
}

struct WindingCase {
    const char* what;
    std::uint32_t meshType;
    std::vector<std::uint32_t> connectivity;
    std::uint32_t elements;
    bool drawn;
};

void PrintTo(const WindingCase& c, std::ostream* os) {
    *os << c.what;
}

class Winding : public ::testing::TestWithParam<WindingCase> {};

// Elements whose nodes run counter-clockwise as the camera sees them are
// drawn; clockwise ones are culled: the image stays background.
TEST_P(Winding, CounterClockwiseSeenFromTheCameraIsDrawn) {
    const WindingCase& wc = GetParam();
    HostScene s;
    s.mesh.mesh_type = wc.meshType;
    s.connectivity = wc.connectivity;
    s.mesh.connectivity = {s.connectivity.data(), wc.elements,
                           static_cast<std::uint32_t>(wc.connectivity.size() / wc.elements)};
    s.options.background_value = -1.0;
    s.useMemoryOutput();
    ASSERT_EQ(s.call(pexalRaster), 0) << lastError();
    std::size_t background = 0;
    for (double v : s.output) background += v == -1.0;
    if (wc.drawn) {
        EXPECT_EQ(background, 0u);
    } else {
        EXPECT_EQ(background, s.output.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Conventions, Winding,
                         ::testing::Values(WindingCase{"tri3_ccw", 0, {0, 1, 2, 0, 2, 3}, 2, true},
                                           WindingCase{"tri3_cw", 0, {0, 2, 1, 0, 3, 2}, 2, false},
                                           WindingCase{"quad4_ccw", 4, {0, 1, 2, 3}, 1, true},
                                           WindingCase{"quad4_cw", 4, {0, 3, 2, 1}, 1, false}),
                         [](const auto& info) { return std::string(info.param.what); });

// pexalPosStereoPair: both cameras level with the target, at azimuths
// centre -/+ separation / 2. Their image x axis is world -z, so the baseline
// runs along image y: a point between the cameras and the target appears
// above the image centre in camera 0 and below it in camera 1, on the
// centre column in both.
TEST(Conventions, StereoPairSitsOneAboveTheOtherInTheImage) {
    double p0[3], a0[3], p1[3], a1[3];
    ASSERT_EQ(pexalPosStereoPair(0, 0, 0, 1.0, 0.04, 0.0, p0, a0, p1, a1), 0);
    EXPECT_LT(p0[1], 0.0);
    EXPECT_GT(p1[1], 0.0);

    // A small square 0.3 m in front of the target, facing the cameras (+x):
    // its nodes run counter-clockwise as they see it.
    HostScene s;
    s.coords = {0.3, -0.002, -0.002, 0.3, 0.002, -0.002, 0.3, 0.002, 0.002, 0.3, -0.002, 0.002};
    s.mesh.coords = {s.coords.data(), 4, 3};
    s.field = {1, 1, 1, 1};
    s.options.background_value = 0.0;
    s.camera.pixels_x = 200;
    s.camera.pixels_y = 200;
    s.camera.roi_cent_x = s.camera.roi_cent_y = s.camera.roi_cent_z = 0.0;
    s.mesh.nodal_field = {s.field.data(), 1, 4, 1};
    struct Centroid {
        double x = 0, y = 0, n = 0;
    } c[2];
    for (int cam = 0; cam < 2; ++cam) {
        const double* p = cam == 0 ? p0 : p1;
        const double* a = cam == 0 ? a0 : a1;
        s.camera.pos_x = p[0];
        s.camera.pos_y = p[1];
        s.camera.pos_z = p[2];
        s.camera.rot_alpha_z = a[0];
        s.camera.rot_beta_y = a[1];
        s.camera.rot_gamma_x = a[2];
        s.useMemoryOutput();
        ASSERT_EQ(s.call(pexalRaster), 0) << lastError();
        for (std::uint32_t y = 0; y < 200; ++y) {
            for (std::uint32_t x = 0; x < 200; ++x) {
                const double v = s.output[std::size_t{y} * 200 + x];
                c[cam].x += v * (x + 0.5);
                c[cam].y += v * (y + 0.5);
                c[cam].n += v;
            }
        }
        ASSERT_GT(c[cam].n, 0.0) << "camera " << cam << " does not see the square";
        c[cam].x /= c[cam].n;
        c[cam].y /= c[cam].n;
    }
    EXPECT_NEAR(c[0].x, 100.0, 0.5);
    EXPECT_NEAR(c[1].x, 100.0, 0.5);
    EXPECT_LT(c[0].y, 99.0);
    EXPECT_GT(c[1].y, 101.0);
}

// Texel (i, j) of a W x H texture sits at u = i / (W - 1), v = j / (H - 1),
// row 0 at v = 0: nearest sampling shows texel (i, j) at the world points of
// u, v within 0.4 texel of there (on a plate whose corners carry the uvs
// (0, 0) to (1, 1)), where texel centres at (i + 0.5) / W or a flipped row
// order would show a neighbour.
TEST(Conventions, TexelSitsAtItsUvPoint) {
    constexpr std::uint32_t kW = 4, kH = 3;
    HostScene s;
    s.useTexture(0, 2);
    std::vector<double> texels(kW * kH);
    for (std::uint32_t j = 0; j < kH; ++j)
        for (std::uint32_t i = 0; i < kW; ++i) texels[j * kW + i] = 10.0 * j + i;
    s.mesh.texture_f64 = {texels.data(), 1, kH, kW};
    s.mesh.tex_sample = 0;
    s.camera.focal_length = 0.002;  // the whole plate in view
    s.camera.sub_sample = 1;
    s.mesh.nodal_field.dim0 = 1;  // not read by a texture: one frame of output
    s.useMemoryOutput();
    ASSERT_EQ(s.call(pexalRaster), 0) << lastError();
    for (std::uint32_t j = 0; j < kH; ++j) {
        for (std::uint32_t i = 0; i < kW; ++i) {
            for (const double di : {-0.4, 0.4}) {
                for (const double dj : {-0.4, 0.4}) {
                    const double u = (i + di) / (kW - 1), v = (j + dj) / (kH - 1);
                    if (u < 0.0 || u > 1.0 || v < 0.0 || v > 1.0) continue;
                    double px, py;
                    project(s.camera, {0.1 * u, 0.1 * v, 0.0}, px, py);
                    const std::size_t at = static_cast<std::size_t>(py) * s.camera.pixels_x +
                                           static_cast<std::size_t>(px);
                    EXPECT_EQ(s.output[at], 10.0 * j + i) << "u " << u << ", v " << v;
                }
            }
        }
    }
}

// A gaussian point-spread function cut to support 0 keeps only its centre
// tap: the image is the pixel box's, bit for bit in buffer mode 0 and with
// the two-dimensional kernel; the separable kernel of the global buffer
// modes sums a pixel's samples row by row and so agrees to rounding only.
// The same gaussian with a support of 1 pixel blurs the plate's edges.
TEST(Conventions, GaussianOfSupportZeroIsThePixelBox) {
    auto render = [](std::uint32_t psf, double support, std::uint32_t separable,
                     std::uint32_t bufferMode) {
        HostScene s;
        s.camera.focal_length = 0.002;  // the plate's edges in view
        s.camera.psf_type = psf;
        s.camera.psf_sigma_x = 0.8;
        s.camera.psf_sigma_y = 0.5;
        s.camera.psf_support_px = support;
        s.camera.psf_separable = separable;
        s.options.buffer_mode = bufferMode;
        s.useMemoryOutput();
        EXPECT_EQ(s.call(pexalRaster), 0) << lastError();
        return s.output;
    };
    for (std::uint32_t mode = 0; mode < 3; ++mode) {
        const std::vector<double> box = render(0, 0.0, 0, mode);
        for (std::uint32_t psf = 1; psf < 3; ++psf) {
            for (std::uint32_t separable = 0; separable < 2; ++separable) {
                const std::vector<double> image = render(psf, 0.0, separable, mode);
                ASSERT_EQ(image.size(), box.size());
                const bool exact = mode == 0 || separable == 0;
                for (std::size_t k = 0; k < box.size(); ++k) {
                    if (exact) {
                        ASSERT_EQ(image[k], box[k]) << "psf " << psf << ", separable " << separable
                                                    << ", buffer mode " << mode;
                    } else {
                        ASSERT_NEAR(image[k], box[k], 1e-14 * (1.0 + std::fabs(box[k])))
                            << "psf " << psf << ", buffer mode " << mode;
                    }
                }
            }
        }
        EXPECT_NE(render(1, 1.0, 1, mode), box) << "buffer mode " << mode;
    }
}

}  // namespace
