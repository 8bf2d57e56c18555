// Small versions of the example's scenes for the end-to-end tests: the
// speckle plate of examples/plate_scene.h, stretched and bent over three
// frames, seen by a stereo pair of 64 x 48 pixel cameras placed with the
// placement exports. Everything goes through the public header, as a host
// does it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "../examples/plate_scene.h"
#include "e2e/c_errors.h"
#include "pexal/pexal.h"
#include "support/temp_dir.h"

namespace scene_test {

constexpr std::uint32_t kFrames = 3;
constexpr std::uint32_t kCameras = 2;
constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 48;

using e2e::lastError;

enum class Shader { Texture, Field };
enum class Optics { Plain, LensAndPsf, GaussianPsf };

struct SceneSetup {
    const char* name;
    plate::Element element;
    std::uint32_t cells;
    Shader shader;
    Optics optics;
};

// The scenes every invariant is checked on: each element kind with the
// speckle texture, and three plates under point-spread functions wider than
// a pixel (a textured one with lens distortion, two with nodal fields, one
// of them of optimised triangles so that full statistics meet a halo), so
// that the halo paths of the buffer modes take part.
inline const SceneSetup kScenes[] = {
    {"tri3", plate::Element::Tri3, 6, Shader::Texture, Optics::Plain},
    {"tri3opt", plate::Element::Tri3Opt, 6, Shader::Texture, Optics::Plain},
    {"tri6", plate::Element::Tri6, 3, Shader::Texture, Optics::Plain},
    {"quad4", plate::Element::Quad4, 6, Shader::Texture, Optics::Plain},
    {"quad8", plate::Element::Quad8, 3, Shader::Texture, Optics::Plain},
    {"quad9", plate::Element::Quad9, 3, Shader::Texture, Optics::Plain},
    {"quad4_lens_psf", plate::Element::Quad4, 6, Shader::Texture, Optics::LensAndPsf},
    {"quad8_field_psf", plate::Element::Quad8, 3, Shader::Field, Optics::GaussianPsf},
    {"tri3opt_field_psf", plate::Element::Tri3Opt, 6, Shader::Field, Optics::GaussianPsf},
};

// Test names and failure messages show the scene by its name.
inline void PrintTo(const SceneSetup& s, std::ostream* os) {
    *os << s.name;
}

// The nine shader kinds as a host asks for them: shader tag and texture
// storage.
struct ShaderChoice {
    const char* name;
    std::uint32_t tag;
    std::uint32_t storage;
};
inline constexpr ShaderChoice kShaders[] = {
    {"nodal", 2, 0},   {"gray_u8", 0, 0}, {"gray_u16", 0, 1},  {"gray_f64", 0, 2}, {"rgb_u8", 1, 0},
    {"rgb_u16", 1, 1}, {"rgb_f64", 1, 2}, {"func_gray", 3, 0}, {"func_rgb", 4, 0},
};

inline const plate::Texture& smallSpeckle() {
    static const plate::Texture t = plate::makeSpeckle(256, 256, 3.0, 0.5, 7);
    return t;
}

// One scene, ready for pexalRaster.
struct Scene {
    plate::Plate plate;
    std::vector<double> displacements;
    std::vector<double> field;
    MeshDesc mesh{};
    CameraDesc cameras[kCameras]{};

    explicit Scene(const SceneSetup& setup) {
        // Upright in the plane x = 0 facing +x, as in the example host.
        const plate::Placement at = plate::uprightFacingX(0.1, 0.1);
        plate = plate::makePlate(setup.element, setup.cells, setup.cells, 0.1, 0.1, at);
        displacements = plate::stretchAndBend(plate, kFrames, 0.05, 0.01);
        mesh = plate::texturedMesh(plate, smallSpeckle(), displacements.data(), kFrames);
        if (setup.shader == Shader::Field) {
            // One component per node and frame: a smooth ramp over the plate
            // that grows with the deformation.
            for (std::uint32_t f = 0; f < kFrames; ++f) {
                for (std::uint32_t k = 0; k < plate.nodeCount(); ++k) {
                    const double a = plate.planar[2 * k], b = plate.planar[2 * k + 1];
                    field.push_back(40.0 + 1500.0 * a + 700.0 * b * (1.0 + 0.5 * f));
                }
            }
            mesh.shader_tag = 2;
            mesh.uvs = {};
            mesh.texture_u8 = {};
            mesh.nodal_field = {field.data(), kFrames, plate.nodeCount(), 1};
        }
        placeStereoPair(setup.optics);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // The stereo pair 20 degrees apart at the distance that frames the plate
    // with a 20 % margin.
    void placeStereoPair(Optics optics) {
        constexpr double kPixelSize = 1.3e-4, kFocal = 0.025, kSeparation = 0.35;
        double target[3];
        ASSERT_EQ(pexalRoiCentOverMeshes(&mesh, 1, target), 0) << lastError();
        double p0[3], a0[3], p1[3], a1[3], framed[3];
        pexalPosStereoPair(target[0], target[1], target[2], 1.0, kSeparation, 0.0, p0, a0, p1, a1);
        ASSERT_EQ(pexalPosFrameMeshesTarg(&mesh, 1, target[0], target[1], target[2], kWidth,
                                          kHeight, kPixelSize, kPixelSize, kFocal, a0[0], a0[1],
                                          a0[2], 1.2, 0, framed),
                  0)
            << lastError();
        const double d =
            std::hypot(framed[0] - target[0], framed[1] - target[1], framed[2] - target[2]);
        pexalPosStereoPair(target[0], target[1], target[2], d, kSeparation, 0.0, p0, a0, p1, a1);
        cameras[0] = plate::makeCamera(kWidth, kHeight, kPixelSize, kFocal, 2, p0, a0, target);
        cameras[1] = plate::makeCamera(kWidth, kHeight, kPixelSize, kFocal, 2, p1, a1, target);
        for (CameraDesc& c : cameras) {
            if (optics == Optics::LensAndPsf) {
                c.distortion_model = 2;  // brown_conrady_ext
                c.k1 = -0.08;
                c.k2 = 0.02;
                c.p1 = 0.001;
                c.psf_type = 2;  // anisotropic Gaussian, full two-dimensional kernel
                c.psf_sigma_x = 0.9;
                c.psf_sigma_y = 0.5;
                c.psf_angle = 0.4;
            } else if (optics == Optics::GaussianPsf) {
                c.psf_type = 1;
                c.psf_sigma_x = 0.7;
                c.psf_separable = 1;
            }
        }
    }

    std::size_t imageSize() const { return std::size_t{kCameras} * kFrames * kHeight * kWidth; }
};

// The reference options: one thread, frame by frame, tile-local buffers,
// every request and element check.
inline RenderOptionsDesc baseOptions() {
    RenderOptionsDesc o{};
    o.validate_input_mode = 2;
    o.background_value = 3.0;
    o.image_format = 4;
    o.bit_depth = 8;
    return o;
}

// One render with memory output ([camera][frame][row][col]); the options'
// save strategy must ask for it. dir: null or the output directory.
struct Rendered {
    std::int32_t rc = -1;
    std::string error;
    std::vector<double> image;
};
inline Rendered tryRender(const Scene& s, const RenderOptionsDesc& o, const char* dir = nullptr) {
    Rendered r;
    r.image.assign(s.imageSize(), -1.0);
    const OutputArrayDesc out{r.image.data(), kCameras, kFrames, 1, kHeight, kWidth};
    r.rc = pexalRaster(&s.mesh, 1, s.cameras, kCameras, &o, dir, &out);
    r.error = lastError();
    return r;
}

// tryRender that expects success, with the output shape checked against
// pexalCalcOutputDimsScene.
inline std::vector<double> render(const Scene& s, const RenderOptionsDesc& o,
                                  const char* dir = nullptr) {
    OutputDims dims{};
    EXPECT_EQ(pexalCalcOutputDimsScene(&s.mesh, 1, s.cameras, kCameras, &o, &dims), 0)
        << lastError();
    EXPECT_EQ(dims.cameras, kCameras);
    EXPECT_EQ(dims.frames, kFrames);
    EXPECT_EQ(dims.planes, 1u);
    EXPECT_EQ(dims.height, kHeight);
    EXPECT_EQ(dims.width, kWidth);
    Rendered r = tryRender(s, o, dir);
    EXPECT_EQ(r.rc, 0) << r.error;
    return std::move(r.image);
}

// A fresh directory under the system's temporary directory, removed with the
// object.
using pexal::test::readFile;
using pexal::test::readTree;
using pexal::test::TempDir;

// Runs f with the process's standard output sent to /dev/null (the report
// modes print per-frame reports there). GoogleTest prints its failures there
// too: f must not check anything itself.
template <class F>
void quietStdout(F&& f) {
    std::fflush(stdout);
    const int saved = ::dup(1);
    std::FILE* null = std::fopen("/dev/null", "w");
    if (saved >= 0 && null != nullptr) ::dup2(::fileno(null), 1);
    f();
    std::fflush(stdout);
    if (saved >= 0) {
        ::dup2(saved, 1);
        ::close(saved);
    }
    if (null != nullptr) std::fclose(null);
}

}  // namespace scene_test
