// Full statistics (report mode 2) of the Newton element kinds through
// pexalRaster: the images equal those of report mode 0 over the options that
// steer the inverse mapping, and the report and map files of small affine
// plates hold what can be worked out by hand. Every kind renders at report
// mode 2: an error there, "Unimplemented" included, fails the test.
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

#include "e2e/report_lines.h"
#include "e2e/scene_fixture.h"

namespace {

using pexal_test::csvValues;
using pexal_test::values;
using scene_test::kCameras;
using scene_test::kFrames;
using scene_test::kShaders;
using scene_test::lastError;
using scene_test::Optics;
using scene_test::Scene;
using scene_test::SceneSetup;
using scene_test::Shader;
using scene_test::ShaderChoice;

constexpr plate::Element kNewtonKinds[] = {plate::Element::Tri6, plate::Element::Quad4,
                                           plate::Element::Quad8, plate::Element::Quad9};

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

// The table renders through the first camera of the pair only, to keep its
// 864 pairs of renders quick.
Outcome renderTable(const TableScene& t, const RenderOptionsDesc& o) {
    Outcome r;
    OutputDims dims{};
    if (pexalCalcOutputDimsScene(&t.scene.mesh, 1, t.scene.cameras, 1, &o, &dims) != 0) {
        r.error = lastError();
        return r;
    }
    r.image.assign(std::size_t{dims.cameras} * dims.frames * dims.planes * dims.height * dims.width,
                   -1.0);
    const OutputArrayDesc out{r.image.data(), dims.cameras, dims.frames,
                              dims.planes,    dims.height,  dims.width};
    // The full-statistics report goes to standard error only with an output
    // directory; the run summary goes to standard output.
    scene_test::quietStdout(
        [&] { r.rc = pexalRaster(&t.scene.mesh, 1, t.scene.cameras, 1, &o, nullptr, &out); });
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
                ASSERT_NE(std::count(plain.image.begin(), plain.image.end(), 3.0),
                          static_cast<std::ptrdiff_t>(plain.image.size()))
                    << "the plate is not in view";
                const Outcome full = renderTable(t, tableOptions(st, 2));
                ASSERT_EQ(full.rc, 0) << full.error;
                EXPECT_EQ(std::memcmp(full.image.data(), plain.image.data(),
                                      plain.image.size() * sizeof(double)),
                          0);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Report and map files of small affine plates.
//
// A 32 x 32 pixel camera 10 m above the origin looking down (100 pixels per
// metre, x to the right, y downwards, pixel-box point-spread function: no
// halo) sees a flat plate of two cells, [4.3, 12.3] and [12.3, 20.3] x
// [5.3, 15.3] pixels, at depth 10: two quadrilaterals, or four triangles
// cut along each cell's diagonal (4.3, 5.3)-(12.3, 15.3) and its shift.
// Every element is affine, so every lane inside one converges on its first
// residual test and every lane outside fails the domain test. The counts
// follow from the box rule (node tests: 0.15 x the larger side of margin,
// hull tests none, floor and ceiling of the extent in pixels) and from the
// sub-pixel centres inside the elements; no centre and no box bound lies
// near an edge or an integer (checked below).

struct Corner {
    double x, y;
};

struct AffineElement {
    std::vector<Corner> corners;  // the element's corner nodes, counter-clockwise as seen
    std::vector<Corner> nodes;    // all nodes in the kind's order
};

Corner mid(Corner a, Corner b) {
    return {0.5 * (a.x + b.x), 0.5 * (a.y + b.y)};
}

std::vector<AffineElement> affinePlate(plate::Element kind) {
    std::vector<AffineElement> out;
    const double xs[3] = {4.3, 12.3, 20.3}, y0 = 5.3, y1 = 15.3;
    for (int i = 0; i < 2; ++i) {
        const Corner A{xs[i], y0}, B{xs[i], y1}, C{xs[i + 1], y1}, D{xs[i + 1], y0};
        if (kind == plate::Element::Tri6) {
            for (const auto& t : {std::vector<Corner>{A, B, C}, std::vector<Corner>{A, C, D}}) {
                AffineElement e;
                e.corners = t;
                e.nodes = {t[0], t[1], t[2], mid(t[0], t[1]), mid(t[1], t[2]), mid(t[2], t[0])};
                out.push_back(e);
            }
            continue;
        }
        AffineElement e;
        e.corners = {A, B, C, D};
        e.nodes = e.corners;
        if (kind != plate::Element::Quad4) {
            for (int k = 0; k < 4; ++k)
                e.nodes.push_back(mid(e.corners[k], e.corners[(k + 1) % 4]));
        }
        if (kind == plate::Element::Quad9) e.nodes.push_back(mid(A, C));
        out.push_back(e);
    }
    return out;
}

// Signed distance of p from the line a-b, positive on the element's side
// (the corners run clockwise in pixel coordinates, y downwards).
double side(Corner a, Corner b, Corner p) {
    const double ex = b.x - a.x, ey = b.y - a.y;
    return ((p.x - a.x) * ey - (p.y - a.y) * ex) / std::hypot(ex, ey);
}

// +1 inside, -1 outside; a point within 1e-6 of an edge fails the test.
int insideOf(const AffineElement& e, Corner p) {
    int result = 1;
    const std::size_t n = e.corners.size();
    for (std::size_t k = 0; k < n; ++k) {
        const double d = side(e.corners[k], e.corners[(k + 1) % n], p);
        EXPECT_GT(std::fabs(d), 1e-6) << "a sample centre on an edge";
        if (d < 0) result = -1;
    }
    return result;
}

struct PixelBox {
    int x0, x1, y0, y1;
    bool holds(double x, double y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

PixelBox boxOf(const AffineElement& e, bool margin) {
    double minx = 1e300, maxx = -1e300, miny = 1e300, maxy = -1e300;
    for (const Corner& c : e.nodes) {
        minx = std::min(minx, c.x);
        maxx = std::max(maxx, c.x);
        miny = std::min(miny, c.y);
        maxy = std::max(maxy, c.y);
    }
    const double m = margin ? 0.15 * std::max(maxx - minx, maxy - miny) : 0.0;
    for (double v : {minx - m, maxx + m, miny - m, maxy + m})
        EXPECT_GT(std::fabs(v - std::round(v)), 1e-6) << "a box bound on an integer";
    auto clip = [](double v) { return static_cast<int>(std::min(32.0, std::max(0.0, v))); };
    return {clip(std::floor(minx - m)), clip(std::ceil(maxx + m)), clip(std::floor(miny - m)),
            clip(std::ceil(maxy + m))};
}

struct AffineScene {
    std::vector<double> coords, field, output;
    std::vector<std::uint32_t> connectivity;
    MeshDesc mesh{};
    CameraDesc camera{};
    RenderOptionsDesc options{};
    OutputArrayDesc outputDesc{};
    std::vector<AffineElement> elements;

    AffineScene(plate::Element kind, std::uint32_t S) : elements(affinePlate(kind)) {
        for (const AffineElement& e : elements) {
            for (const Corner& c : e.nodes) {
                connectivity.push_back(static_cast<std::uint32_t>(coords.size() / 3));
                coords.insert(coords.end(), {(c.x - 16.0) / 100.0, (16.0 - c.y) / 100.0, 0.0});
                field.push_back(c.x + 0.5 * c.y);
            }
        }
        const auto nodes = static_cast<std::uint32_t>(coords.size() / 3);
        const auto perElement = static_cast<std::uint32_t>(elements[0].nodes.size());
        mesh.mesh_type = static_cast<std::uint32_t>(kind);
        mesh.coords = {coords.data(), nodes, 3};
        mesh.connectivity = {connectivity.data(), static_cast<std::uint32_t>(elements.size()),
                             perElement};
        mesh.shader_tag = 2;
        mesh.bit_depth = -1;
        mesh.nodal_field = {field.data(), 1, nodes, 1};
        camera.pixels_x = 32;
        camera.pixels_y = 32;
        camera.pixel_size_x = 1e-5;
        camera.pixel_size_y = 1e-5;
        camera.pos_z = 10.0;
        camera.focal_length = 0.01;
        camera.sub_sample = S;
        options.validate_input_mode = 2;
        options.save_strategy = 1;
        options.total_threads = 1;
        options.raster_workers_per_job = 1;
        output.assign(32 * 32, 0.0);
        outputDesc = {output.data(), 1, 1, 1, 32, 32};
    }
    AffineScene(const AffineScene&) = delete;
    AffineScene& operator=(const AffineScene&) = delete;

    std::int32_t run(const char* dir) {
        return pexalRaster(&mesh, 1, &camera, 1, &options, dir, &outputDesc);
    }
};

std::string value(const std::string& report, const std::string& label) {
    const std::vector<std::string> v = values(report, label);
    EXPECT_EQ(v.size(), 1u) << label;
    return v.empty() ? std::string() : v[0];
}

// A non-negative value with two decimals, halves rounded up, as the
// reports print them (65.625 prints 65.63).
std::string fixed2(double v) {
    const long long hundredths = std::llround(v * 100.0);
    char text[64];
    std::snprintf(text, sizeof text, "%lld.%02lld", hundredths / 100, hundredths % 100);
    return text;
}

// The solver table's rows by sub-pixel (x, y): the cells of each row.
std::map<std::pair<int, int>, std::vector<std::string>> solverRows(
    const std::filesystem::path& file) {
    std::map<std::pair<int, int>, std::vector<std::string>> rows;
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line,
              "subpx_x,subpx_y,iters,conv,solver_status,pre_dom_conv,hit_iter_lim,resid_x,resid_y,"
              "interp_w,resid_mag,norm_resid_mag,jac_det,xi,eta,dom_violation,earlyout,inv_z");
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::istringstream s(line);
        for (std::string c; std::getline(s, c, ',');) cells.push_back(c);
        EXPECT_EQ(cells.size(), 18u) << line;
        if (cells.size() < 2) continue;
        rows[{std::atoi(cells[0].c_str()), std::atoi(cells[1].c_str())}] = cells;
    }
    return rows;
}

// Median of sorted v[first, first + n).
double medianOf(const std::vector<double>& v, std::size_t first, std::size_t n) {
    if (n == 0) return 0.0;
    const std::size_t m = first + n / 2;
    return n % 2 == 1 ? v[m] : (v[m - 1] + v[m]) * 0.5;
}

TEST_P(NewtonFullStatistics, AffinePlateReportAndMaps) {
    const plate::Element kind = GetParam();
    for (std::uint32_t S : {1u, 2u}) {
        for (std::uint32_t hull : {0u, 1u}) {
            for (std::uint32_t buffer : {0u, 1u}) {
                SCOPED_TRACE(testing::Message()
                             << plate::elementName(kind) << " S " << S << " hull mode " << hull
                             << " buffer mode " << buffer);
                AffineScene scene(kind, S);
                scene.options.hull_mode = hull;
                scene.options.buffer_mode = buffer;

                // What the plate must give.
                const std::uint32_t side = 32 * S;
                const bool margin = hull == 0;
                std::vector<PixelBox> boxes;
                for (const AffineElement& e : scene.elements) boxes.push_back(boxOf(e, margin));
                std::uint64_t inBox = 0, inside = 0;
                std::vector<int> owner(std::size_t{side} * side, -1);  // element holding the centre
                std::vector<bool> boxed(owner.size(), false);
                for (std::uint32_t y = 0; y < side; ++y) {
                    for (std::uint32_t x = 0; x < side; ++x) {
                        const Corner c{(x + 0.5) / S, (y + 0.5) / S};
                        for (std::size_t k = 0; k < scene.elements.size(); ++k) {
                            if (!boxes[k].holds(c.x, c.y)) continue;
                            ++inBox;
                            boxed[y * side + x] = true;
                            if (insideOf(scene.elements[k], c) > 0) {
                                EXPECT_EQ(owner[y * side + x], -1);
                                owner[y * side + x] = static_cast<int>(k);
                                ++inside;
                            }
                        }
                    }
                }
                const std::uint64_t calls = hull == 0 ? inBox : inside;
                const std::uint64_t checks = hull == 0 ? 0 : inBox;

                // Report mode 0 and report mode 1 of the same scene.
                ASSERT_EQ(scene.run(nullptr), 0) << lastError();
                const std::vector<double> plain = scene.output;
                scene.options.report_mode = 1;
                std::int32_t rc = -1;
                ::testing::internal::CaptureStdout();
                rc = scene.run(nullptr);
                const std::string summary = ::testing::internal::GetCapturedStdout();
                ASSERT_EQ(rc, 0) << lastError();

                scene_test::TempDir dir;
                ASSERT_TRUE(dir.ok());
                const std::string path = dir.path().string();
                RenderOptionsDesc& o = scene.options;
                o.report_mode = 2;
                o.diag_solver_table = o.diag_iters = o.diag_conv = o.diag_earlyout = 1;
                o.diag_jdet = o.diag_xi = o.diag_eta = 1;
                ::testing::internal::CaptureStderr();
                scene_test::quietStdout([&] { rc = scene.run(path.c_str()); });
                const std::string err = ::testing::internal::GetCapturedStderr();
                ASSERT_EQ(rc, 0) << lastError();
                EXPECT_EQ(scene.output, plain);

                const std::filesystem::path base = dir.path();
                const std::string report =
                    pexal::test::readFile(base / "report_stats_cam0_frame0.txt");
                EXPECT_NE(err.find(report), std::string::npos);
                EXPECT_EQ(value(report, "Total Solver Calls"), std::to_string(calls));
                EXPECT_EQ(value(report, "Solver Diverged/Failed"), std::to_string(calls - inside));
                EXPECT_EQ(value(report, "Tessellation Checks"), std::to_string(checks));
                EXPECT_EQ(
                    value(report, "Tessellation Pass %"),
                    fixed2(checks == 0 ? 0.0 : 100.0 * static_cast<double>(inside) / checks) + "%");
                EXPECT_EQ(value(report, "Solver Coverage %"),
                          fixed2(100.0 * static_cast<double>(calls) / (side * side)) + "%");
                EXPECT_EQ(value(report, "Total Shaded Pixels"), std::to_string(inside));
                // The summary level counts the same scene alike (its
                // tile-local report prints the shaded count).
                if (buffer == 0) {
                    const std::vector<std::string> shaded = values(summary, "Shaded SubPx");
                    ASSERT_EQ(shaded.size(), 1u);
                    EXPECT_EQ(shaded[0], std::to_string(inside));
                }

                // The iteration section recomputed from the iteration map.
                auto file = [&](const char* suffix) {
                    return base / (std::string("diag_cam0_frame0_") + suffix + ".csv");
                };
                const std::vector<double> iters = csvValues(file("iters"));
                ASSERT_EQ(iters.size(), std::size_t{side} * side);
                std::vector<double> written;
                for (double v : iters)
                    if (v > 0) written.push_back(v);
                ASSERT_FALSE(written.empty());
                std::sort(written.begin(), written.end());
                const std::size_t n = written.size();
                const double median = medianOf(written, 0, n);
                std::vector<double> dev;
                for (double v : written) dev.push_back(std::fabs(v - median));
                std::sort(dev.begin(), dev.end());
                EXPECT_EQ(std::strtod(value(report, "Min Iterations").c_str(), nullptr),
                          written.front());
                EXPECT_EQ(std::strtod(value(report, "Max Iterations").c_str(), nullptr),
                          written.back());
                EXPECT_EQ(value(report, "Median Iterations"), fixed2(median));
                EXPECT_EQ(value(report, "Lower Quartile (Q1)"),
                          fixed2(n == 1 ? 0.0 : medianOf(written, 0, n / 2)));
                EXPECT_EQ(value(report, "Upper Quartile (Q3)"),
                          fixed2(medianOf(written, n / 2, n - n / 2)));
                EXPECT_EQ(value(report, "Median Abs. Dev (MAD)"), fixed2(medianOf(dev, 0, n)));
                if (hull == 1) {
                    // Each solved lane lies in one hull and is written once.
                    EXPECT_EQ(n, inside);
                    double sum = 0;
                    for (double v : written) sum += v;
                    EXPECT_EQ(value(report, "Avg Iters / Solver Call"), fixed2(sum / n));
                }

                // The maps, cell by cell.
                const std::vector<double> conv = csvValues(file("conv"));
                const std::vector<double> resid = csvValues(file("resid_mag"));
                const std::vector<double> W = csvValues(file("W"));
                const std::vector<double> jdet = csvValues(file("Jdet"));
                const std::vector<double> dom = csvValues(file("dom_violation"));
                const std::vector<double> preDom = csvValues(file("pre_dom_conv"));
                for (const auto* m : {&conv, &resid, &W, &jdet, &dom, &preDom})
                    ASSERT_EQ(m->size(), std::size_t{side} * side);
                const auto rows = solverRows(file("solver"));
                std::vector<double> jdetOf(scene.elements.size(), std::nan(""));
                std::size_t checkedInside = 0, checkedOutside = 0;
                for (std::uint32_t y = 0; y < side; ++y) {
                    for (std::uint32_t x = 0; x < side; ++x) {
                        const std::size_t k = std::size_t{y} * side + x;
                        const auto row = rows.find({static_cast<int>(x), static_cast<int>(y)});
                        const std::string status =
                            row == rows.end() ? std::string("none") : row->second[4];
                        SCOPED_TRACE(testing::Message() << "sub-pixel " << x << "," << y);
                        // At hull mode 0 a later element's failed solve may
                        // overwrite the cells of the element that holds them.
                        if (owner[k] >= 0 && hull == 1) {
                            ++checkedInside;
                            EXPECT_EQ(conv[k], 1.0);
                            EXPECT_EQ(status, "conv_resid");
                            EXPECT_LE(std::fabs(resid[k]), 3e-11 * std::fabs(W[k]));
                            EXPECT_NEAR(W[k], 10.0, 1e-12);
                            EXPECT_EQ(dom[k], 0.0);
                            double& j = jdetOf[static_cast<std::size_t>(owner[k])];
                            if (std::isnan(j)) j = jdet[k];
                            EXPECT_NE(j, 0.0);
                            EXPECT_NEAR(jdet[k], j, 1e-12 * std::fabs(j));
                        } else if (owner[k] < 0 && boxed[k] && hull == 0) {
                            ++checkedOutside;
                            EXPECT_EQ(conv[k], 0.0);
                            EXPECT_EQ(status, "fail_dom");
                            EXPECT_EQ(preDom[k], 1.0);
                            EXPECT_GT(dom[k], 0.0);
                        } else if (!boxed[k]) {
                            EXPECT_EQ(status, "none");  // never solved: not listed
                        }
                    }
                }
                EXPECT_EQ(checkedInside, hull == 1 ? inside : 0u);
                if (hull == 0) EXPECT_GT(checkedOutside, 0u);
            }
        }
    }
}

// The bent plate of the image table at S = 2 through an undistorted lens,
// seed reuse off: the tile-local and the global sub-pixel buffer record the
// same per-sample maps, file for file and byte for byte. (The per-tile maps
// follow each mode's own tiles, and the report holds times.)
TEST_P(NewtonFullStatistics, MapFilesEqualAcrossBufferModes) {
    const plate::Element kind = GetParam();
    TableScene t(kind, kShaders[0]);
    std::map<std::string, std::string> files[2];
    for (std::uint32_t buffer : {0u, 1u}) {
        SCOPED_TRACE(testing::Message() << plate::elementName(kind) << " buffer mode " << buffer);
        RenderOptionsDesc o = tableOptions({buffer, 1, 0, 1}, 2);
        o.save_strategy = 1;
        scene_test::TempDir dir;
        ASSERT_TRUE(dir.ok());
        const std::string path = dir.path().string();
        std::vector<double> image(t.scene.imageSize(), -1.0);
        const OutputArrayDesc out{image.data(),        kCameras,          kFrames, 1,
                                  scene_test::kHeight, scene_test::kWidth};
        std::int32_t rc = -1;
        ::testing::internal::CaptureStderr();
        scene_test::quietStdout([&] {
            rc = pexalRaster(&t.scene.mesh, 1, t.scene.cameras, kCameras, &o, path.c_str(), &out);
        });
        ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(rc, 0) << lastError();
        for (auto& [name, bytes] : pexal::test::readTree(dir.path())) {
            if (name.rfind("diag_", 0) != 0 || name.find("_tile_") != std::string::npos) continue;
            files[buffer][name] = std::move(bytes);
        }
    }
    // Two cameras, three frames: the solver table and the sub-pixel maps of
    // every job, as bmp and csv.
    EXPECT_GE(files[0].size(), 6u * 2u * 10u);
    EXPECT_EQ(files[0].size(), files[1].size());
    for (const auto& [name, bytes] : files[0]) {
        const auto other = files[1].find(name);
        ASSERT_NE(other, files[1].end()) << name;
        EXPECT_TRUE(other->second == bytes) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, NewtonFullStatistics, ::testing::ValuesIn(kNewtonKinds),
                         [](const auto& info) {
                             return std::string(plate::elementName(info.param));
                         });

}  // namespace
