// Reference images: every element kind with every shader kind, rendered
// through pexalRaster in each buffer mode at three sub-sampling factors, one
// camera plain and one with a distorting lens and a Gaussian point-spread
// function. The hashes below were recorded from a build known to be right;
// a change of the rasteriser's structure must leave every image bit for bit
// as it was, and the thread count must never change one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/scene_fixture.h"

namespace {

using scene_test::kCameras;
using scene_test::kFrames;
using scene_test::kShaders;
using scene_test::lastError;
using scene_test::Optics;
using scene_test::Scene;
using scene_test::SceneSetup;
using scene_test::Shader;
using scene_test::ShaderChoice;

constexpr plate::Element kElements[] = {plate::Element::Tri3,  plate::Element::Tri3Opt,
                                        plate::Element::Tri6,  plate::Element::Quad4,
                                        plate::Element::Quad8, plate::Element::Quad9};

constexpr std::uint32_t kSubSamples[] = {1, 2, 3};

std::uint64_t fnv1a(const std::vector<double>& v) {
    std::uint64_t h = 1469598103934665603ull;
    for (double d : v) {
        unsigned char b[sizeof d];
        std::memcpy(b, &d, sizeof d);
        for (unsigned char c : b) h = (h ^ c) * 1099511628211ull;
    }
    return h;
}

// Textures of the three storages and two channel counts, made from the
// speckle: the second and third channels are the first shifted.
struct Textures {
    std::uint32_t w, h;
    std::vector<std::uint8_t> u8;
    std::vector<std::uint16_t> u16;
    std::vector<double> f64;

    Textures() {
        const plate::Texture& t = scene_test::smallSpeckle();
        w = t.width;
        h = t.height;
        const std::size_t n = std::size_t{w} * h;
        for (std::size_t c = 0; c < 3; ++c) {
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint8_t v = t.texels[(i + c * 37 * w + c * 11) % n];
                u8.push_back(v);
                u16.push_back(static_cast<std::uint16_t>(v * 257 + c));
                f64.push_back(v / 255.0 - 0.1 * static_cast<double>(c));
            }
        }
    }
};

const Textures& textures() {
    static const Textures t;
    return t;
}

// One scene of the table: the plate of one element kind shaded one way.
// Parameters that are not part of the table's axes (texture sampling,
// function builtin and coordinates) change from row to row, so that the
// table also spreads over them.
struct ReferenceScene {
    Scene scene;
    std::vector<double> field;

    ReferenceScene(std::size_t elementIndex, std::size_t shaderIndex)
        : scene(
              SceneSetup{"reference", kElements[elementIndex], 3, Shader::Texture, Optics::Plain}) {
        const ShaderChoice& sh = kShaders[shaderIndex];
        const std::size_t row = elementIndex * std::size(kShaders) + shaderIndex;
        MeshDesc& m = scene.mesh;
        m.shader_tag = sh.tag;
        m.texture_storage = sh.storage;
        m.bit_depth = -1;
        m.scale_strategy = 0;
        if (sh.tag == 0 || sh.tag == 1) {
            const Textures& t = textures();
            const std::uint32_t channels = sh.tag == 1 ? 3 : 1;
            m.texture_u8 = {t.u8.data(), channels, t.h, t.w};
            m.texture_u16 = {t.u16.data(), channels, t.h, t.w};
            m.texture_f64 = {t.f64.data(), channels, t.h, t.w};
            m.tex_sample = static_cast<std::uint32_t>(row % 8);
            m.tex_sample_mode = m.tex_sample <= 1 ? 0 : static_cast<std::uint32_t>(row % 3);
        } else if (sh.tag == 2) {
            // Two components per node and frame.
            const Scene& s = scene;
            const std::uint32_t nodes = s.plate.nodeCount();
            for (std::uint32_t f = 0; f < kFrames; ++f) {
                for (std::uint32_t k = 0; k < nodes; ++k) {
                    const double a = s.plate.planar[2 * k], b = s.plate.planar[2 * k + 1];
                    field.push_back(40.0 + 1500.0 * a + 700.0 * b * (1.0 + 0.5 * f));
                    field.push_back(900.0 * a * b - 30.0 * f);
                }
            }
            m.nodal_field = {field.data(), kFrames, nodes, 2};
        } else {
            m.func_builtin = static_cast<std::uint32_t>(row % 9);
            m.func_coord_mode = static_cast<std::uint32_t>(row % 4);
            const double header[6] = {40.0, 30.0, 0.1, -0.2, 1.5, 0.25};
            std::memcpy(m.func_header, header, sizeof header);
            for (std::size_t i = 0; i < 4; ++i) m.func_constant[i] = 0.2 + 0.1 * i;
            for (std::size_t i = 0; i < 12; ++i) m.func_linear[i] = 0.05 * (i % 5) - 0.1;
            for (std::size_t i = 0; i < 24; ++i) m.func_quadratic[i] = 0.03 * (i % 7) - 0.09;
            for (std::size_t i = 0; i < 14; ++i) m.func_sin_cos[i] = 0.3 + 0.2 * (i % 4);
            m.func_checker[0] = 0.2;
            m.func_checker[1] = 0.8;
            m.func_dots[0] = 0.15;
            for (std::size_t i = 0; i < 8; ++i) m.func_normal_z[i] = 0.1 * (i + 1);
            const double grid[6] = {0.5, 0.25, 3.0, 2.0, 0.1, 0.0};
            std::memcpy(m.func_cos_grid, grid, sizeof grid);
            m.normal_type = static_cast<std::uint32_t>(row % 3);
        }
        // The second camera sees through a distorting lens with a wide
        // point-spread function, so that halo tiles and stripes take part
        // (Tri3Opt draws on the undistorted lattice only: it gets the
        // point-spread function alone).
        CameraDesc& c = scene.cameras[1];
        if (kElements[elementIndex] != plate::Element::Tri3Opt) {
            c.distortion_model = 2;
            c.k1 = -0.08;
            c.k2 = 0.02;
            c.p1 = 0.001;
        }
        c.psf_type = 1;
        c.psf_sigma_x = 0.7;
        c.psf_separable = 1;
    }
};

struct Run {
    std::uint32_t bufferMode;
    std::uint32_t subSample;
    std::uint16_t threads;
    std::uint32_t reportMode = 0;
};

// Renders one scene in memory and returns the hash of the whole output, or 0
// with a test failure when the render fails.
std::uint64_t renderHash(ReferenceScene& r, const Run& run) {
    for (CameraDesc& c : r.scene.cameras) c.sub_sample = run.subSample;
    RenderOptionsDesc o{};
    o.validate_input_mode = 2;
    o.background_value = 3.0;
    o.image_mode = 2;
    o.save_strategy = 1;
    o.total_threads = run.threads;
    o.raster_workers_per_job = run.threads > 1 ? 4 : 1;
    o.tile_size_max = 16;
    o.buffer_mode = run.bufferMode;
    o.report_mode = run.reportMode;
    o.global_subpx_tile_size_min = 24;
    o.global_subpx_stripe_size_min = 30;  // a multiple of every S
    o.global_subpx_stripe_size_max = 30;
    OutputDims dims{};
    if (pexalCalcOutputDimsScene(&r.scene.mesh, 1, r.scene.cameras, kCameras, &o, &dims) != 0) {
        ADD_FAILURE() << lastError();
        return 0;
    }
    std::vector<double> image(
        std::size_t{dims.cameras} * dims.frames * dims.planes * dims.height * dims.width, -1.0);
    const OutputArrayDesc out{image.data(), dims.cameras, dims.frames,
                              dims.planes,  dims.height,  dims.width};
    // The per-frame reports of the report modes go to standard output.
    std::int32_t rc = 0;
    scene_test::quietStdout(
        [&] { rc = pexalRaster(&r.scene.mesh, 1, r.scene.cameras, kCameras, &o, nullptr, &out); });
    if (rc != 0) {
        ADD_FAILURE() << lastError();
        return 0;
    }
    return fnv1a(image);
}

// [element][shader][buffer mode][S - 1]
// clang-format off
constexpr std::uint64_t kReference[6][9][3][3] = {
#include "e2e/reference_images.inc"
};
// clang-format on

class ReferenceImages : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ReferenceImages, MatchTheRecordedHashesAtOneAndFifteenThreads) {
    const std::size_t e = GetParam();
    // PEXAL_RECORD_REFERENCE_IMAGES=<file> appends this element's rows of
    // the table, for recording from a build known to be right.
    const char* recordPath = std::getenv("PEXAL_RECORD_REFERENCE_IMAGES");
    std::FILE* record = recordPath != nullptr ? std::fopen(recordPath, "a") : nullptr;
    if (record) std::fprintf(record, "{\n");
    for (std::size_t s = 0; s < std::size(kShaders); ++s) {
        ReferenceScene scene(e, s);
        if (record) std::fprintf(record, "    {");
        for (std::uint32_t mode = 0; mode < 3; ++mode) {
            if (record) std::fprintf(record, "{");
            for (std::uint32_t sub : kSubSamples) {
                const std::string what = std::string(plate::elementName(kElements[e])) + " " +
                                         kShaders[s].name + " buffer mode " + std::to_string(mode) +
                                         " S " + std::to_string(sub);
                const std::uint64_t one = renderHash(scene, {mode, sub, 1});
                const std::uint64_t many = renderHash(scene, {mode, sub, 15});
                EXPECT_EQ(many, one) << what << ": 15 threads differ from one";
                if (record)
                    std::fprintf(record, "0x%016llxull, ", static_cast<unsigned long long>(one));
                EXPECT_EQ(one, kReference[e][s][mode][sub - 1]) << what;
            }
            if (record) std::fprintf(record, "}, ");
        }
        if (record) std::fprintf(record, "},\n");
    }
    if (record) {
        std::fprintf(record, "},\n");
        std::fclose(record);
    }
}

// Summary statistics (report mode 1) only count and time: every image is the
// one drawn without them, in each buffer mode and at one and fifteen threads.
TEST_P(ReferenceImages, SummaryStatisticsLeaveEveryImageAsItIs) {
    const std::size_t e = GetParam();
    for (std::size_t s = 0; s < std::size(kShaders); ++s) {
        ReferenceScene scene(e, s);
        for (std::uint32_t mode = 0; mode < 3; ++mode) {
            for (std::uint32_t sub : kSubSamples) {
                for (std::uint16_t threads : {1, 15}) {
                    SCOPED_TRACE(std::string(plate::elementName(kElements[e])) + " " +
                                 kShaders[s].name + " buffer mode " + std::to_string(mode) + " S " +
                                 std::to_string(sub) + " threads " + std::to_string(threads));
                    EXPECT_EQ(renderHash(scene, {mode, sub, threads, 1}),
                              kReference[e][s][mode][sub - 1]);
                }
            }
        }
    }
}

// Full statistics (report mode 2, one raster worker) fill the solver maps
// before the depth test and never touch a value: every image, of every
// element kind, is the one drawn without statistics.
TEST_P(ReferenceImages, FullStatisticsLeaveEveryImageAsItIs) {
    const std::size_t e = GetParam();
    for (std::size_t s = 0; s < std::size(kShaders); ++s) {
        ReferenceScene scene(e, s);
        for (std::uint32_t mode = 0; mode < 3; ++mode) {
            for (std::uint32_t sub : kSubSamples) {
                SCOPED_TRACE(std::string(plate::elementName(kElements[e])) + " " +
                             kShaders[s].name + " buffer mode " + std::to_string(mode) + " S " +
                             std::to_string(sub));
                // The report's copy on standard error is not looked at here.
                ::testing::internal::CaptureStderr();
                const std::uint64_t hash = renderHash(scene, {mode, sub, 1, 2});
                ::testing::internal::GetCapturedStderr();
                EXPECT_EQ(hash, kReference[e][s][mode][sub - 1]);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ElementKinds, ReferenceImages, ::testing::Range<std::size_t>(0, 6),
                         [](const auto& info) {
                             return std::string(plate::elementName(kElements[info.param]));
                         });

}  // namespace
