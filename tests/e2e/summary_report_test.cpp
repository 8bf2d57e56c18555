// The per-frame report of summary statistics (report mode 1) as a host reads
// it on standard output, and the full statistics' report and map files
// (report mode 2), with counts worked out by hand: one 3-node triangle
// with its right angle at the image origin and legs of 16 pixels, under a
// pixel-box point-spread function (no halo) and an undistorted lens.
#include <gtest/gtest.h>
#include <unistd.h>
#ifdef __linux__
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/host_scene.h"
#include "e2e/report_lines.h"
#include "pexal/pexal.h"
#include "support/temp_dir.h"

namespace {

using pexal_test::csvValues;
using pexal_test::HostScene;
using pexal_test::values;

std::string lastError() {
    char text[512];
    const std::uint32_t n = pexalGetLastError(text, sizeof text);
    return std::string(text, n);
}

// Runs f with the process's standard output sent to a temporary file and
// returns what was written there. f must not check anything itself.
template <class F>
std::string captureStdout(F&& f) {
    std::fflush(stdout);
    std::FILE* tmp = std::tmpfile();
    const int saved = ::dup(1);
    if (tmp == nullptr || saved < 0) {
        f();
        return {};
    }
    ::dup2(::fileno(tmp), 1);
    f();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    std::string text;
    std::rewind(tmp);
    for (int c = std::fgetc(tmp); c != EOF; c = std::fgetc(tmp)) text += static_cast<char>(c);
    std::fclose(tmp);
    return text;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// A leading number of a value text ("12.5 ms" -> 12.5).
double number(const std::string& v) {
    return std::strtod(v.c_str(), nullptr);
}

// A 32 x 32 pixel camera 10 m above the origin, looking down: 100 pixels per
// metre, the image centre over the origin, x to the right, y downwards. The
// triangle's image nodes are (0, 0), (0, 16) and (16, 0) pixels, over two
// frames.
struct TriangleScene {
    HostScene s;

    TriangleScene(std::uint32_t kind, std::uint32_t S, std::uint32_t bufferMode) {
        s.coords = {-0.16, 0.16, 0.0, -0.16, 0.0, 0.0, 0.0, 0.16, 0.0};
        s.connectivity = {0, 1, 2};
        s.field = {1.0, 2.0, 3.0, 2.0, 3.0, 4.0};
        s.mesh.mesh_type = kind;
        s.mesh.coords = {s.coords.data(), 3, 3};
        s.mesh.connectivity = {s.connectivity.data(), 1, 3};
        s.mesh.nodal_field = {s.field.data(), 2, 3, 1};
        CameraDesc& c = s.camera;
        c.pixels_x = 32;
        c.pixels_y = 32;
        c.pixel_size_x = 1e-5;
        c.pixel_size_y = 1e-5;
        c.pos_x = 0.0;
        c.pos_y = 0.0;
        c.pos_z = 10.0;
        c.roi_cent_x = 0.0;
        c.roi_cent_y = 0.0;
        c.focal_length = 0.01;
        c.sub_sample = S;
        s.options.report_mode = 1;
        s.options.buffer_mode = bufferMode;
        s.options.total_threads = 2;
        s.useMemoryOutput();
    }

    // The report text; the call must succeed.
    std::string report() {
        std::int32_t rc = -1;
        const std::string text = captureStdout([&] { rc = s.call(pexalRaster); });
        EXPECT_EQ(rc, 0) << lastError();
        return text;
    }
};

TEST(SummaryReport, CountsTheTriangleSubPixelsAndTimesTheTiles) {
    struct Row {
        std::uint32_t kind;  // 0 Tri3, 1 Tri3Opt
        std::uint32_t S;
        std::uint64_t shaded;  // sub-pixel centres with x + y <= 16 pixels
        const char* percent;   // 100 x shaded / (32 x 32 x S^2), 2 decimals
    };
    const Row rows[] = {
        {0, 1, 136, "13.28%"},
        {0, 2, 528, "12.89%"},
        {1, 1, 136, "13.28%"},
        {1, 2, 528, "12.89%"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("kind " + std::to_string(row.kind) + " S " + std::to_string(row.S));
        TriangleScene scene(row.kind, row.S, 0);
        const std::string text = scene.report();
        // One report per job: two frames of one camera.
        EXPECT_EQ(count(text, "PEXAL TILE LOCAL RASTER: Frame "), 2u);
        const std::vector<std::string> shaded = values(text, "Shaded SubPx");
        const std::vector<std::string> percent = values(text, "Shaded %");
        ASSERT_EQ(shaded.size(), 2u);
        ASSERT_EQ(percent.size(), 2u);
        for (int job = 0; job < 2; ++job) {
            EXPECT_EQ(shaded[job], std::to_string(row.shaded));
            EXPECT_EQ(percent[job], row.percent);
        }
        // Tri3Opt draws on the regular lattice and never prepares sample
        // centres; Tri3 prepares them once per tile it draws in.
        for (const std::string& v : values(text, "Cam Invert Time")) {
            if (row.kind == 1)
                EXPECT_EQ(v, "0.000000 ms");
            else
                EXPECT_GT(number(v), 0.0) << v;
        }
        for (const char* label : {"Elem Loop Time", "Scratch Resolve Time"}) {
            const std::vector<std::string> times = values(text, label);
            EXPECT_EQ(times.size(), 2u) << label;
            for (const std::string& v : times) EXPECT_GT(number(v), 0.0) << label << " " << v;
        }
        // The image is the one drawn without statistics.
        const std::vector<double> withStats = scene.s.output;
        scene.s.options.report_mode = 0;
        ASSERT_EQ(scene.s.call(pexalRaster), 0) << lastError();
        EXPECT_EQ(scene.s.output, withStats);
    }
}

// Each report reaches standard output in one write, also with an output
// directory text that, with the report, is longer than a 4096-byte buffer:
// the job's report buffer is sized for its longest report. Standard output
// is a sequenced-packet socket here, which keeps every write a message of
// its own.
TEST(SummaryReport, EveryReportIsOneWriteWhateverTheDirectoryLength) {
#ifdef __linux__
    pexal::test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::filesystem::path deep = dir.path();
    while (deep.string().size() < 3500) deep /= std::string(200, 'd');
    std::filesystem::create_directories(deep);
    const std::string path = deep.string();
    for (std::uint32_t mode : {0u, 2u}) {
        SCOPED_TRACE("buffer mode " + std::to_string(mode));
        TriangleScene scene(0, 2, mode);
        scene.s.outputDir = path.c_str();
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
        std::fflush(stdout);
        const int saved = ::dup(1);
        ASSERT_GE(saved, 0);
        ::dup2(fds[1], 1);
        const std::int32_t rc = scene.s.call(pexalRaster);
        ::dup2(saved, 1);
        ::close(saved);
        ::close(fds[1]);
        ASSERT_EQ(rc, 0) << lastError();
        std::vector<std::string> messages;
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const ssize_t n = ::recv(fds[0], buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            messages.emplace_back(buffer.data(), static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        // Two frames' reports, then the run summary.
        ASSERT_EQ(messages.size(), 3u);
        for (int job = 0; job < 2; ++job) {
            const std::string& m = messages[job];
            EXPECT_GT(m.size(), 4096u);
            EXPECT_EQ(count(m, "PEXAL "), 1u);
            EXPECT_NE(m.find("= " + path + "\n"), std::string::npos);
            EXPECT_EQ(m.substr(m.size() - 82), "\n" + std::string(80, '=') + "\n");
        }
        EXPECT_EQ(count(messages[2], "PEXAL RASTER RENDER SUMMARY"), 1u);
    }
#else
    GTEST_SKIP() << "sequenced-packet sockets are a Linux facility";
#endif
}

// Reports that standard output refuses end the call with "WriteFailed",
// the only failure of writing one, after per-frame reports of either form.
// Standard output is /dev/full here, where every write fails.
TEST(SummaryReport, AReportStandardOutputRefusesFailsTheCall) {
#ifdef __linux__
    for (std::uint32_t mode : {0u, 2u}) {
        SCOPED_TRACE("buffer mode " + std::to_string(mode));
        TriangleScene scene(0, 2, mode);
        const int full = ::open("/dev/full", O_WRONLY);
        if (full < 0) GTEST_SKIP() << "no /dev/full";
        std::fflush(stdout);
        const int saved = ::dup(1);
        ASSERT_GE(saved, 0);
        ::dup2(full, 1);
        ::close(full);
        const std::int32_t rc = scene.s.call(pexalRaster);
        ::dup2(saved, 1);
        ::close(saved);
        EXPECT_NE(rc, 0);
        EXPECT_EQ(lastError(), "WriteFailed");
    }
#else
    GTEST_SKIP() << "/dev/full is a Linux device";
#endif
}

TEST(SummaryReport, GlobalModesPrintOneGlobalBlockPerJob) {
    for (std::uint32_t mode : {1u, 2u}) {
        SCOPED_TRACE("buffer mode " + std::to_string(mode));
        TriangleScene scene(0, 2, mode);
        const std::string text = scene.report();
        EXPECT_EQ(count(text, "PEXAL GLOBAL SUBPIXEL RASTER: Frame "), 2u);
        EXPECT_EQ(count(text, "PEXAL TILE LOCAL RASTER"), 0u);
        const std::vector<std::string> rates = values(text, "Executed Shade Rate");
        ASSERT_EQ(rates.size(), 2u);
        for (const std::string& v : rates) EXPECT_GT(number(v), 0.0) << v;
    }
}

// Full statistics through the request: the image of report mode 0, the
// report text with the counts of report mode 1, the Jdet, conv and xi maps
// of the triangle and its solver-table rows by hand (S = 1: the 32 x 32 maps' cell of row i,
// column j is covered when i + j <= 15).
TEST(FullStatisticsFiles, TriangleMapsAndReportByHand) {
    for (std::uint32_t kind : {0u, 1u}) {
        for (std::uint32_t bufferMode : {0u, 1u, 2u}) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " buffer " + std::to_string(bufferMode));
            TriangleScene scene(kind, 1, bufferMode);
            scene.s.options.report_mode = 0;
            ASSERT_EQ(scene.s.call(pexalRaster), 0) << lastError();
            const std::vector<double> plain = scene.s.output;

            pexal::test::TempDir dir;
            ASSERT_TRUE(dir.ok());
            const std::string path = dir.path().string();
            scene.s.outputDir = path.c_str();
            scene.s.options.report_mode = 2;
            scene.s.options.total_threads = 1;
            scene.s.options.diag_jdet = 1;
            scene.s.options.diag_conv = 1;
            scene.s.options.diag_xi = 1;
            scene.s.options.diag_solver_table = 1;
            scene.s.options.diag_iters = 1;
            scene.s.options.diag_earlyout = 1;
            std::int32_t rc = -1;
            ::testing::internal::CaptureStderr();
            captureStdout([&] { rc = scene.s.call(pexalRaster); });
            const std::string err = ::testing::internal::GetCapturedStderr();
            ASSERT_EQ(rc, 0) << lastError();
            EXPECT_EQ(scene.s.output, plain);

            const std::filesystem::path base = dir.path();
            std::ifstream reportFile(base / "report_stats_cam0_frame0.txt");
            const std::string report((std::istreambuf_iterator<char>(reportFile)),
                                     std::istreambuf_iterator<char>());
            EXPECT_NE(err.find(report), std::string::npos);
            EXPECT_EQ(values(report, "Total Shaded Pixels"), std::vector<std::string>{"136"});
            const std::vector<double> jdet = csvValues(base / "diag_cam0_frame0_Jdet.csv");
            const std::vector<double> conv = csvValues(base / "diag_cam0_frame0_conv.csv");
            const std::vector<double> xi = csvValues(base / "diag_cam0_frame0_xi.csv");
            ASSERT_EQ(jdet.size(), 32u * 32u);
            ASSERT_EQ(conv.size(), 32u * 32u);
            ASSERT_EQ(xi.size(), 32u * 32u);
            const double want = kind == 0 ? -256.0 : 256.0;
            for (std::uint32_t i = 0; i < 32; ++i) {
                for (std::uint32_t j = 0; j < 32; ++j) {
                    const std::size_t k = i * 32 + j;
                    if (i + j <= 15) {
                        EXPECT_EQ(jdet[k], want) << i << "," << j;
                        EXPECT_EQ(conv[k], 1.0);
                        EXPECT_NEAR(xi[k], (i + 0.5) / 16, 1e-9);
                    } else {
                        EXPECT_TRUE(std::isnan(jdet[k])) << i << "," << j;
                    }
                }
            }
            // The solver table lists the covered cells: the triangles run no
            // solver, so their rows keep the initial iteration count and
            // status beside the triangle's values.
            std::ifstream table(base / "diag_cam0_frame0_solver.csv");
            std::string line;
            std::getline(table, line);
            std::size_t rows = 0;
            const std::string jac = kind == 0 ? ",-256," : ",256,";
            while (std::getline(table, line)) {
                ++rows;
                EXPECT_NE(line.find(",0,1,fail_iter_lim,"), std::string::npos) << line;
                EXPECT_NE(line.find(jac), std::string::npos) << line;
            }
            EXPECT_EQ(rows, 136u);
        }
    }
}

// Every file of a directory by name, with its bytes.
std::vector<std::pair<std::string, std::string>> filesOf(const std::filesystem::path& dir) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        out.emplace_back(
            e.path().filename().string(),
            std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A triangle past every edge of the image under a Gaussian point-spread
// function: the tiles and stripes render halo bands outside the image,
// whose samples the maps drop (the sanitizer build checks that nothing is
// written outside a map). Every sub-pixel of the image is covered. Saving
// on the save thread, two frames per batch, writes the same map files as
// saving in the raster stage's order.
TEST(FullStatisticsFiles, HaloPastTheImageEdgesAndAsynchronousSaving) {
    for (std::uint32_t kind : {0u, 1u}) {
        for (std::uint32_t bufferMode : {0u, 1u, 2u}) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " buffer " + std::to_string(bufferMode));
            TriangleScene scene(kind, 2, bufferMode);
            // Image nodes (-10, -10), (-10, 80) and (80, -10) pixels.
            scene.s.coords = {-0.26, 0.26, 0.0, -0.26, -0.64, 0.0, 0.64, 0.26, 0.0};
            scene.s.camera.psf_type = 1;
            scene.s.camera.psf_sigma_x = 0.9;
            scene.s.camera.psf_separable = 1;
            scene.s.options.report_mode = 0;
            ASSERT_EQ(scene.s.call(pexalRaster), 0) << lastError();
            const std::vector<double> plain = scene.s.output;

            scene.s.options.report_mode = 2;
            scene.s.options.total_threads = 1;
            scene.s.options.diag_conv = 1;
            scene.s.options.diag_xi = 1;
            scene.s.options.diag_eta = 1;
            scene.s.options.diag_jdet = 1;
            scene.s.options.diag_tile_density = 1;
            scene.s.options.diag_tile_occupancy = 1;
            scene.s.options.diag_solver_table = 1;
            std::vector<std::pair<std::string, std::string>> files[2];
            for (int async = 0; async < 2; ++async) {
                pexal::test::TempDir dir;
                ASSERT_TRUE(dir.ok());
                const std::string path = dir.path().string();
                scene.s.outputDir = path.c_str();
                scene.s.options.async_save = static_cast<std::uint8_t>(async);
                scene.s.options.frame_batch_size = async ? 2 : 1;
                std::int32_t rc = -1;
                ::testing::internal::CaptureStderr();
                captureStdout([&] { rc = scene.s.call(pexalRaster); });
                ::testing::internal::GetCapturedStderr();
                ASSERT_EQ(rc, 0) << lastError();
                EXPECT_EQ(scene.s.output, plain);
                for (const char* frame : {"frame0", "frame1"}) {
                    const std::vector<double> conv =
                        csvValues(dir.path() / (std::string("diag_cam0_") + frame + "_conv.csv"));
                    ASSERT_EQ(conv.size(), 64u * 64u);
                    for (double c : conv) EXPECT_EQ(c, 1.0);
                }
                // Times differ from run to run; the maps do not.
                for (auto& f : filesOf(dir.path())) {
                    if (f.first.find("report_stats") == std::string::npos &&
                        f.first.find("tile_timing") == std::string::npos)
                        files[async].push_back(f);
                }
            }
            EXPECT_FALSE(files[0].empty());
            EXPECT_TRUE(files[0] == files[1]);
        }
    }
}

// The per-tile maps hold, per cell of the job's T x T grid, the sum over
// the tiles whose core starts in it. A square of 16 x 16 pixels at S = 2
// (1,024 sub-pixel centres inside, none on its diagonal) under the camera of
// TriangleScene, T = 8 pixels (a global tile of 16 sub-pixels): in
// "tile_local" each cell is one tile; stripes of 20 sub-pixel rows (10
// pixels) start tiles at pixel rows 0, 8 | 10, 18 | 20, 28 | 30, so cell rows
// 1 and 2 get the tiles of two stripes. Every mode gives 1,024 shaded
// sub-pixels in tile_occupancy, and entries in every cell row the square
// reaches. A cell's occupancy is the product of the square's sub-pixel
// columns and rows that the tiles starting in it cover: columns 8, 16, 8, 0
// per cell column; rows 8, 16, 8, 0 per cell row where the cells are the
// tiles, and 8, 20 (pixel rows 8 to 18), 4 (18 to 28), 0 with the stripes.
// Both triangles have the square's box, pixels [4, 21) x [4, 20), so every
// tile that box meets holds 2 entries: tile_density is 2 per tile in cell
// columns 0 to 2; per cell row 2, 2, 2, 0 where the cells are the tiles,
// and with the stripes 2 (rows 0-7), 4 (rows 8-9 and 10-17), 2 (rows
// 18-19; the tiles at rows 20, 28 and 30 meet no box and are not drawn), 0.
// A rule that kept only the last tile of a cell would give 2 in cell row 1.
// tile_timing holds each drawn tile's time in its cell: 0 where no tile is
// drawn, more than 0 where one is, and over all cells at least the tiles'
// element loops and sample-centre grids, which the report's "Elem Loop
// Time" and "Cam Invert Time" sum (a tile's loop and grid lie within its
// timed span).
TEST(FullStatisticsFiles, TileMapsSumTheTilesStartingInEachCell) {
    for (std::uint32_t bufferMode : {0u, 1u, 2u}) {
        SCOPED_TRACE("buffer mode " + std::to_string(bufferMode));
        TriangleScene scene(0, 2, bufferMode);
        // Pixels [4.125, 20.125] x [4, 20]: x = 16 + X / 0.01, y = 16 - Y / 0.01.
        const double x0 = (4.125 - 16) * 0.01, x1 = (20.125 - 16) * 0.01;
        const double y0 = (16 - 4.0) * 0.01, y1 = (16 - 20.0) * 0.01;
        scene.s.coords = {x0, y0, 0.0, x0, y1, 0.0, x1, y1, 0.0, x1, y0, 0.0};
        scene.s.connectivity = {0, 1, 2, 0, 2, 3};
        scene.s.field = {1.0, 2.0, 3.0, 4.0};
        scene.s.mesh.coords = {scene.s.coords.data(), 4, 3};
        scene.s.mesh.connectivity = {scene.s.connectivity.data(), 2, 3};
        scene.s.mesh.nodal_field = {scene.s.field.data(), 1, 4, 1};
        scene.s.useMemoryOutput();
        RenderOptionsDesc& o = scene.s.options;
        o.report_mode = 2;
        o.total_threads = 1;
        o.tile_size_override = 8;
        o.tile_size_min = 8;
        o.tile_size_max = 8;
        o.global_subpx_tile_size_min = 16;
        o.global_subpx_stripe_size_min = 20;
        o.global_subpx_stripe_size_max = 20;
        o.diag_tile_timing = o.diag_tile_density = o.diag_tile_occupancy = 1;
        pexal::test::TempDir dir;
        ASSERT_TRUE(dir.ok());
        const std::string path = dir.path().string();
        scene.s.outputDir = path.c_str();
        std::int32_t rc = -1;
        ::testing::internal::CaptureStderr();
        captureStdout([&] { rc = scene.s.call(pexalRaster); });
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(rc, 0) << lastError();
        EXPECT_EQ(values(err, "Total Shaded Pixels"), std::vector<std::string>{"1024"});

        // The maps are written expanded to the 32 x 32 pixels; a cell's value
        // is that of its top-left pixel.
        const std::filesystem::path base = dir.path();
        auto cells = [&](const char* name) {
            const std::vector<double> px =
                csvValues(base / (std::string("diag_cam0_frame0_") + name + ".csv"));
            EXPECT_EQ(px.size(), 32u * 32u) << name;
            std::vector<double> c(16, 0.0);
            if (px.size() != 32u * 32u) return c;
            for (std::uint32_t cy = 0; cy < 4; ++cy)
                for (std::uint32_t cx = 0; cx < 4; ++cx) c[cy * 4 + cx] = px[cy * 8 * 32 + cx * 8];
            return c;
        };
        const std::vector<double> occupancy = cells("tile_occupancy");
        const std::vector<double> density = cells("tile_density");
        const std::vector<double> timing = cells("tile_timing");
        double shaded = 0;
        for (double v : occupancy) shaded += v;
        EXPECT_EQ(shaded, 1024.0);
        const bool stripes = bufferMode == 2;
        const double columns[4] = {8, 16, 8, 0};
        const double rows[2][4] = {{8, 16, 8, 0}, {8, 20, 4, 0}};
        const double entryColumns[4] = {1, 1, 1, 0};
        const double entryRows[2][4] = {{2, 2, 2, 0}, {2, 4, 2, 0}};
        double timed = 0;
        for (std::uint32_t cy = 0; cy < 4; ++cy) {
            for (std::uint32_t cx = 0; cx < 4; ++cx) {
                const std::size_t k = cy * 4 + cx;
                SCOPED_TRACE("cell " + std::to_string(cx) + "," + std::to_string(cy));
                EXPECT_EQ(occupancy[k], rows[stripes][cy] * columns[cx]);
                EXPECT_EQ(density[k], entryRows[stripes][cy] * entryColumns[cx]);
                if (density[k] > 0)
                    EXPECT_GT(timing[k], 0.0);
                else
                    EXPECT_EQ(timing[k], 0.0);
                timed += timing[k];
            }
        }
        const std::vector<std::string> loop = values(err, "Elem Loop Time");
        const std::vector<std::string> grid = values(err, "Cam Invert Time");
        ASSERT_EQ(loop.size(), 1u);
        ASSERT_EQ(grid.size(), 1u);
        const long long loopNs = pexal_test::nanosecondsOf(loop[0]);
        const long long gridNs = pexal_test::nanosecondsOf(grid[0]);
        ASSERT_GE(loopNs, 0) << loop[0];
        ASSERT_GE(gridNs, 0) << grid[0];
        EXPECT_GE(timed, static_cast<double>(loopNs + gridNs)) << loop[0] << " + " << grid[0];
    }
}

// The diagnostic maps are allocated and filled within "Prep Frame" and
// within "Geometry Preparation", which holds "Prep Frame": both figures
// start at the geometry stage's first reading, "Prep Frame" ends before the
// per-mesh passes and "Geometry Preparation" after them, and the map time is
// added to both. So in every frame "Geometry Preparation" is at least "Prep
// Frame" plus the passes' own figures ("Coord Ops", "Cull Ops", "Prep Hulls
// Shaders", "Remap Inds"), compared in whole nanoseconds, as the report
// prints them; a map time left out of "Geometry Preparation" breaks that.
// No time limit is asserted, only a floor the map writes alone impose on
// the first frame, in both figures: a 256 x 256 camera at S = 2 has 262,144
// sub-pixels, and seven maps that every job of report mode 2 has start at a
// value other than 0 (NaN, or 5 for the solver status), 14.7 MB that must
// be written. At 200 GB/s, beyond what one core can store, that takes
// 73 us; a busy machine only makes it longer. The second frame takes the
// first one's maps over, reset where the triangle wrote: of the seven none,
// so no floor holds there.
TEST(FullStatisticsFiles, PrepFrameHoldsTheMapAllocation) {
    TriangleScene scene(0, 2, 0);
    scene.s.camera.pixels_x = 256;
    scene.s.camera.pixels_y = 256;
    scene.s.useMemoryOutput();
    scene.s.options.report_mode = 2;
    scene.s.options.total_threads = 1;
    pexal::test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.path().string();
    scene.s.outputDir = path.c_str();
    std::int32_t rc = -1;
    ::testing::internal::CaptureStderr();
    captureStdout([&] { rc = scene.s.call(pexalRaster); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(rc, 0) << lastError();
    // Each figure of the two frames in nanoseconds.
    const auto figure = [&err](const char* label) {
        std::vector<long long> ns;
        for (const std::string& v : values(err, label)) {
            ns.push_back(pexal_test::nanosecondsOf(v));
            EXPECT_GE(ns.back(), 0) << label << " " << v;
        }
        EXPECT_EQ(ns.size(), 2u) << label;  // two frames
        ns.resize(2, -1);
        return ns;
    };
    const std::vector<long long> prep = figure("Prep Frame");
    const std::vector<long long> geometry = figure("Geometry Preparation");
    const std::vector<long long> coord = figure("  Coord Ops");
    const std::vector<long long> cull = figure("  Cull Ops");
    const std::vector<long long> hulls = figure("  Prep Hulls Shaders");
    const std::vector<long long> remap = figure("  Remap Inds");
    for (int f = 0; f < 2; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        EXPECT_GE(geometry[f], prep[f] + coord[f] + cull[f] + hulls[f] + remap[f])
            << "prep " << prep[f] << " ns, passes " << coord[f] << " + " << cull[f] << " + "
            << hulls[f] << " + " << remap[f] << " ns";
    }
    const double bytes = 7.0 * 512 * 512 * 8;
    const double floorNs = bytes / 200e9 * 1e9;
    EXPECT_GE(static_cast<double>(prep[0]), floorNs);
    EXPECT_GE(static_cast<double>(geometry[0]), floorNs);
}

// The files a job writes, keyed by name with its frame index taken out
// ("frame1" -> "frame"), less those that hold times (the report, the
// tile_timing map).
std::vector<std::pair<std::string, std::string>> frameFiles(const std::filesystem::path& dir,
                                                            const std::string& frame) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& [name, bytes] : filesOf(dir)) {
        const std::size_t at = name.find(frame + "_");
        if (at == std::string::npos || name.find("report_stats") != std::string::npos ||
            name.find("tile_timing") != std::string::npos)
            continue;
        out.emplace_back(name.substr(0, at) + "frame" + name.substr(at + frame.size()), bytes);
    }
    return out;
}

// The maps of a frame do not depend on the frames before it in the call,
// although a render group hands one set of maps from job to job and resets
// it only where the job before wrote. A 4-node quadrilateral writes every
// solver map where it stands in frame 0 and moves 6 pixels right and up in
// frame 1; each frame's files equal those of a call that renders that frame
// alone. With two cameras of other sizes the jobs take turns, and no set can
// be handed on.
TEST(FullStatisticsFiles, EachFrameMapsAsIfRenderedAlone) {
    for (const std::uint32_t cameras : {1u, 2u}) {
        SCOPED_TRACE(std::to_string(cameras) + " cameras");
        TriangleScene scene(4, 2, 0);  // its camera; a 4-node quadrilateral
        HostScene& s = scene.s;
        s.coords = {-0.1, -0.1, 0.0, 0.1, -0.1, 0.0, 0.1, 0.1, 0.0, -0.1, 0.1, 0.0};
        s.connectivity = {0, 1, 2, 3};
        s.field = {1.0, 2.0, 3.0, 4.0};
        s.displacements.assign(2 * 4 * 3, 0.0);
        for (std::size_t n = 0; n < 4; ++n) {
            s.displacements[12 + 3 * n] = 0.06;
            s.displacements[12 + 3 * n + 1] = 0.06;
        }
        s.mesh.coords = {s.coords.data(), 4, 3};
        s.mesh.connectivity = {s.connectivity.data(), 1, 4};
        s.mesh.nodal_field = {s.field.data(), 1, 4, 1};
        s.mesh.displacements = {s.displacements.data(), 2, 4, 3};
        s.cameraArray = {s.camera, s.camera};
        s.cameraArray[1].pixels_x = 40;
        s.cameraArray[1].pixels_y = 24;
        s.cameraArg = s.cameraArray.data();
        s.cameraCount = cameras;
        RenderOptionsDesc& o = s.options;
        o.report_mode = 2;
        o.total_threads = 1;
        o.diag_solver_table = o.diag_iters = o.diag_xi = o.diag_eta = o.diag_conv = 1;
        o.diag_jdet = o.diag_tile_density = o.diag_tile_occupancy = o.diag_normals = 1;
        o.diag_earlyout = o.diag_depth = o.diag_occupancy = 1;
        o.save_strategy = 3;  // no images: the files are the reports and maps
        s.outputArg = nullptr;

        const auto render = [&s](const pexal::test::TempDir& dir) {
            const std::string path = dir.path().string();
            s.outputDir = path.c_str();
            std::int32_t rc = -1;
            ::testing::internal::CaptureStderr();
            captureStdout([&] { rc = s.call(pexalRaster); });
            ::testing::internal::GetCapturedStderr();
            s.outputDir = nullptr;
            return rc;
        };
        pexal::test::TempDir both;
        ASSERT_TRUE(both.ok());
        ASSERT_EQ(render(both), 0) << lastError();
        for (std::uint32_t f = 0; f < 2; ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            s.mesh.displacements = {s.displacements.data() + 12 * f, 1, 4, 3};
            pexal::test::TempDir alone;
            ASSERT_TRUE(alone.ok());
            ASSERT_EQ(render(alone), 0) << lastError();
            const auto want = frameFiles(alone.path(), "frame0");
            const auto named = [&want](const std::string& name) {
                return std::any_of(want.begin(), want.end(),
                                   [&name](const auto& f) { return f.first == name; });
            };
            EXPECT_TRUE(named("diag_cam0_frame_resid_mag.csv"));
            EXPECT_TRUE(named("diag_cam0_frame_solver.csv"));
            EXPECT_EQ(named("diag_cam1_frame_resid_mag.csv"), cameras == 2);
            EXPECT_TRUE(frameFiles(both.path(), "frame" + std::to_string(f)) == want);
        }
    }
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// When a job's diagnostic maps cannot be had, the request fails with
// "OutOfMemory" and writes nothing. In a child process whose address space
// is capped a little above what the same request at report mode 1 needs,
// the maps of a 2048 x 1024 camera at S = 2 (604 MB) do not fit; report
// mode 1 still renders there, so the cap stops the maps and nothing else.
TEST(FullStatisticsFiles, MapsThatCannotBeHadFailTheRequestBeforeAnyFile) {
    pexal::test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.path().string();
    std::fflush(stdout);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Reports go to /dev/null: the child checks what it needs itself.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(80);
        TriangleScene scene(0, 2, 0);
        HostScene& s = scene.s;
        s.camera.pixels_x = 2048;
        s.camera.pixels_y = 1024;
        s.options.total_threads = 1;
        s.options.save_strategy = 3;  // no images: the files are the reports and maps
        s.outputArg = nullptr;
        std::size_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t limit =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
            (rlim_t{256} << 20);
        const rlimit lim{limit, limit};
        if (::setrlimit(RLIMIT_AS, &lim) != 0) ::_exit(81);
        s.outputDir = path.c_str();
        s.options.report_mode = 1;  // its reports go to standard output
        if (s.call(pexalRaster) != 0) ::_exit(82);
        s.options.report_mode = 2;
        if (s.call(pexalRaster) == 0) ::_exit(83);
        if (lastError() != "OutOfMemory") ::_exit(84);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(filesOf(dir.path()).empty());
}
#endif

// Report mode 2 on a 4-node quadrilateral mesh: the request succeeds and
// the image is the one of report mode 0.
TEST(FullStatisticsFiles, QuadrilateralMeshRendersAtFullStatistics) {
    HostScene s;
    s.coords = {-0.1, -0.1, 0.0, 0.1, -0.1, 0.0, 0.1, 0.1, 0.0, -0.1, 0.1, 0.0};
    s.connectivity = {0, 1, 2, 3};
    s.field = {1.0, 2.0, 3.0, 4.0};
    s.mesh.mesh_type = 4;  // 4-node quadrilaterals
    s.mesh.coords = {s.coords.data(), 4, 3};
    s.mesh.connectivity = {s.connectivity.data(), 1, 4};
    s.mesh.nodal_field = {s.field.data(), 1, 4, 1};
    s.camera.pixels_x = 16;
    s.camera.pixels_y = 16;
    s.camera.pixel_size_x = 1e-5;
    s.camera.pixel_size_y = 1e-5;
    s.camera.pos_z = 10.0;
    s.camera.focal_length = 0.01;
    s.camera.sub_sample = 1;
    s.options.total_threads = 1;
    s.useMemoryOutput();
    ASSERT_EQ(s.call(pexalRaster), 0) << lastError();
    const std::vector<double> plain = s.output;
    s.options.report_mode = 2;
    std::int32_t rc = 0;
    captureStdout([&] { rc = s.call(pexalRaster); });
    ASSERT_EQ(rc, 0) << lastError();
    EXPECT_EQ(s.output, plain);
}

}  // namespace
