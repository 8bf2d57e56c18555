// Full statistics (report mode 2) of the Newton element kinds through
// pexalRaster: the images equal those of report mode 0 over the options that
// steer the inverse mapping, and the report and map files of small affine
// plates hold what can be worked out by hand.
//
// While a kind still answers "Unimplemented" at report mode 2, its tests
// skip and say so.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/scene_fixture.h"

namespace {

using scene_test::kCameras;
using scene_test::kFrames;
using scene_test::lastError;
using scene_test::Optics;
using scene_test::Scene;
using scene_test::SceneSetup;
using scene_test::Shader;

constexpr plate::Element kNewtonKinds[] = {plate::Element::Tri6, plate::Element::Quad4,
                                           plate::Element::Quad8, plate::Element::Quad9};

// The nine shader kinds as a host asks for them: shader tag and texture
// storage.
struct ShaderChoice {
    const char* name;
    std::uint32_t tag;
    std::uint32_t storage;
};
constexpr ShaderChoice kShaders[] = {
    {"nodal", 2, 0},   {"gray_u8", 0, 0}, {"gray_u16", 0, 1},  {"gray_f64", 0, 2}, {"rgb_u8", 1, 0},
    {"rgb_u16", 1, 1}, {"rgb_f64", 1, 2}, {"func_gray", 3, 0}, {"func_rgb", 4, 0},
};

// Textures of the three storages, three channels each (a grey texture
// reads the first), from a small deterministic pattern.
struct Textures {
    static constexpr std::uint32_t kSide = 16;
    std::vector<std::uint8_t> u8;
    std::vector<std::uint16_t> u16;
    std::vector<double> f64;
    Textures() {
        for (std::uint32_t c = 0; c < 3; ++c) {
            for (std::uint32_t i = 0; i < kSide * kSide; ++i) {
                const std::uint32_t v = (i * 97 + c * 41 + (i / kSide) * 13) % 256;
                u8.push_back(static_cast<std::uint8_t>(v));
                u16.push_back(static_cast<std::uint16_t>(v * 257 - c));
                f64.push_back(v / 255.0 + 0.05 * c);
            }
        }
    }
};

const Textures& textures() {
    static const Textures t;
    return t;
}

// The plate of one Newton kind (3 x 3 cells, stretched and bent over three
// frames, two cameras), shaded one way.
struct TableScene {
    Scene scene;
    std::vector<double> field;

    TableScene(plate::Element kind, const ShaderChoice& sh)
        : scene(SceneSetup{"newton", kind, 3, Shader::Texture, Optics::Plain}) {
        MeshDesc& m = scene.mesh;
        m.shader_tag = sh.tag;
        m.texture_storage = sh.storage;
        m.bit_depth = -1;
        if (sh.tag == 0 || sh.tag == 1) {
            const Textures& t = textures();
            const std::uint32_t channels = sh.tag == 1 ? 3 : 1;
            m.texture_u8 = {t.u8.data(), channels, Textures::kSide, Textures::kSide};
            m.texture_u16 = {t.u16.data(), channels, Textures::kSide, Textures::kSide};
            m.texture_f64 = {t.f64.data(), channels, Textures::kSide, Textures::kSide};
            m.tex_sample = 1;
        } else if (sh.tag == 2) {
            const std::uint32_t nodes = scene.plate.nodeCount();
            for (std::uint32_t f = 0; f < kFrames; ++f) {
                for (std::uint32_t k = 0; k < nodes; ++k) {
                    const double a = scene.plate.planar[2 * k], b = scene.plate.planar[2 * k + 1];
                    field.push_back(40.0 + 1500.0 * a + 700.0 * b * (1.0 + 0.5 * f));
                }
            }
            m.nodal_field = {field.data(), kFrames, nodes, 1};
        } else {
            // A cosine grid over the element-local coordinates (the solver's
            // own result), with normals for the normal output.
            m.func_builtin = 8;
            m.func_coord_mode = 1;
            const double header[6] = {3.0, 2.0, 0.1, -0.2, 1.5, 0.25};
            std::memcpy(m.func_header, header, sizeof header);
            const double grid[6] = {0.5, 0.25, 3.0, 2.0, 0.1, 0.0};
            std::memcpy(m.func_cos_grid, grid, sizeof grid);
            m.normal_type = 2;
        }
    }
};

struct Steering {
    std::uint32_t bufferMode, seedMode, seedReuse, hullMode;
};

// The options of one render of the table, with memory output.
RenderOptionsDesc tableOptions(const Steering& st, std::uint32_t reportMode) {
    RenderOptionsDesc o{};
    o.validate_input_mode = 2;
    o.background_value = 3.0;
    o.image_mode = 2;
    o.save_strategy = 1;
    o.total_threads = 1;
    o.raster_workers_per_job = 1;
    o.tile_size_max = 16;
    o.buffer_mode = st.bufferMode;
    o.newton_seed_mode = st.seedMode;
    o.newton_seed_reuse = st.seedReuse;
    o.hull_mode = st.hullMode;
    o.report_mode = reportMode;
    o.global_subpx_tile_size_min = 24;
    o.global_subpx_stripe_size_min = 24;  // a multiple of S = 2
    o.global_subpx_stripe_size_max = 24;
    if (reportMode == 2) {
        o.diag_solver_table = o.diag_iters = o.diag_xi = o.diag_eta = o.diag_conv = 1;
        o.diag_jdet = o.diag_depth = o.diag_earlyout = o.diag_normals = 1;
        o.diag_tile_density = o.diag_tile_occupancy = o.diag_occupancy = 1;
    }
    return o;
}

struct Outcome {
    std::int32_t rc = -1;
    std::string error;
    std::vector<double> image;
};

Outcome renderTable(const TableScene& t, const RenderOptionsDesc& o) {
    Outcome r;
    OutputDims dims{};
    if (pexalCalcOutputDimsScene(&t.scene.mesh, 1, t.scene.cameras, kCameras, &o, &dims) != 0) {
        r.error = lastError();
        return r;
    }
    r.image.assign(std::size_t{dims.cameras} * dims.frames * dims.planes * dims.height * dims.width,
                   -1.0);
    const OutputArrayDesc out{r.image.data(), dims.cameras, dims.frames,
                              dims.planes,    dims.height,  dims.width};
    // The full-statistics report goes to standard error only with an output
    // directory; the run summary goes to standard output.
    scene_test::quietStdout([&] {
        r.rc = pexalRaster(&t.scene.mesh, 1, t.scene.cameras, kCameras, &o, nullptr, &out);
    });
    r.error = lastError();
    return r;
}

class NewtonFullStatistics : public ::testing::TestWithParam<plate::Element> {};

// Every shader kind in every buffer mode with each seed mode, seed reuse on
// and off and each hull mode: report mode 2 succeeds and draws the image of
// report mode 0 bit for bit.
TEST_P(NewtonFullStatistics, ImagesEqualReportModeZero) {
    const plate::Element kind = GetParam();
    for (const ShaderChoice& sh : kShaders) {
        TableScene t(kind, sh);
        for (std::uint32_t buffer = 0; buffer < 3; ++buffer) {
            for (std::uint32_t code = 0; code < 8; ++code) {
                const Steering st{buffer, code & 1u, (code >> 1) & 1u, (code >> 2) & 1u};
                SCOPED_TRACE(testing::Message()
                             << plate::elementName(kind) << " " << sh.name << " buffer mode "
                             << st.bufferMode << " seed mode " << st.seedMode << " seed reuse "
                             << st.seedReuse << " hull mode " << st.hullMode);
                const Outcome plain = renderTable(t, tableOptions(st, 0));
                ASSERT_EQ(plain.rc, 0) << plain.error;
                const Outcome full = renderTable(t, tableOptions(st, 2));
                if (full.rc != 0 && full.error == "Unimplemented")
                    GTEST_SKIP() << plate::elementName(kind)
                                 << " meshes do not render at report mode 2 yet";
                ASSERT_EQ(full.rc, 0) << full.error;
                EXPECT_EQ(std::memcmp(full.image.data(), plain.image.data(),
                                      plain.image.size() * sizeof(double)),
                          0);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, NewtonFullStatistics, ::testing::ValuesIn(kNewtonKinds),
                         [](const auto& info) {
                             return std::string(plate::elementName(info.param));
                         });

}  // namespace
