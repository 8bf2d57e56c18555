// The images of a request do not depend on how it is scheduled: thread
// count, render groups, render mode, frame batch size, raster workers per
// job, buffer mode and asynchronous saving all give the same memory output
// and the same image files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "render_fixture.h"
#include "support/counters_check.h"
#include "support/temp_dir.h"

namespace pexal::test {
namespace {

struct Schedule {
    RenderMode mode = RenderMode::AllJobs;
    std::uint16_t threads = 1;
    std::uint16_t batch = 1;
    std::uint16_t rasterPerJob = 1;
    BufferMode buffer = BufferMode::TileLocal;
    bool async = false;
};

std::string describe(const Schedule& s) {
    std::ostringstream o;
    o << "mode " << int(s.mode) << " threads " << s.threads << " batch " << s.batch
      << " raster workers " << s.rasterPerJob << " buffer " << int(s.buffer) << " async "
      << s.async;
    return o.str();
}

// Three cameras (two of 32 x 24, one of 20 x 16 unless sameSize) over three
// frames of a two-field plate.
struct Scene {
    TestPlate plate{6, 3, 2};
    bool sameSize;
    explicit Scene(bool same) : sameSize(same) {}

    void setUp(RenderCall& call, const Schedule& s) const {
        call.cameras = {testCamera(32, 24, 0.0), testCamera(32, 24, 0.04),
                        sameSize ? testCamera(32, 24, -0.05) : testCamera(20, 16, -0.05)};
        call.meshes = {plate.view};
        call.frames = 3;
        call.fields = 2;
        call.options.backgroundValue = 0.5;
        call.options.renderMode = s.mode;
        call.options.totalThreads = s.threads;
        call.options.frameBatchSize = s.batch;
        call.options.rasterWorkersPerJob = s.rasterPerJob;
        call.options.bufferMode = s.buffer;
        call.options.asyncSave = s.async;
        call.options.tileSizeMax = 8;
        call.options.tileSizeMin = 4;
    }
};

std::vector<double> renderToMemory(const Scene& scene, const Schedule& s) {
    RenderCall call;
    scene.setUp(call, s);
    call.options.saveStrategy = SaveStrategy::Memory;
    call.useMemoryOutput();
    TestGroups groups = TestGroups::forThreads(s.threads, 3);
    EXPECT_EQ(call.run(groups.groups), ErrorCode::Ok) << describe(s);
    return call.output;
}

std::vector<Schedule> schedules() {
    std::vector<Schedule> r;
    for (RenderMode mode : {RenderMode::AllJobs, RenderMode::FrameByFrame}) {
        for (std::uint16_t t = 1; t <= 15; ++t) {
            Schedule s;
            s.mode = mode;
            s.threads = t;
            s.rasterPerJob = static_cast<std::uint16_t>(1 + t % 4);
            s.batch = static_cast<std::uint16_t>(1 + t % 3);
            r.push_back(s);
        }
    }
    for (BufferMode b : {BufferMode::GlobalSubpxFull, BufferMode::GlobalSubpxStripe}) {
        for (std::uint16_t t : {1, 4, 15}) {
            Schedule s;
            s.buffer = b;
            s.threads = t;
            s.rasterPerJob = t;
            s.batch = 2;
            r.push_back(s);
        }
    }
    return r;
}

TEST(Images, MemoryOutputIsTheSameForEverySchedule) {
    for (bool sameSize : {false, true}) {
        SCOPED_TRACE(sameSize ? "direct output" : "copied output");
        const Scene scene(sameSize);
        const std::vector<double> reference = renderToMemory(scene, Schedule{});
        // The scene is visible in every camera and frame, and nothing of the
        // block is left unwritten.
        std::size_t covered = 0;
        for (double v : reference) {
            EXPECT_NE(v, -7.0);
            covered += v > 1.0;
        }
        EXPECT_GT(covered, reference.size() / 4);
        for (const Schedule& s : schedules())
            EXPECT_EQ(renderToMemory(scene, s), reference) << describe(s);
    }
}

// A camera smaller than the output block: its image in the top-left corner,
// the background in the rest of every plane of its block.
TEST(Images, SmallerCameraLeavesTheBackgroundAroundItsImage) {
    const Scene scene(false);
    const std::vector<double> out = renderToMemory(scene, Schedule{});
    const std::size_t W = 32, H = 24, planes = 2, frames = 3;
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t p = 0; p < planes; ++p) {
            const double* plane = out.data() + ((2 * frames + f) * planes + p) * H * W;
            for (std::size_t y = 0; y < H; ++y) {
                for (std::size_t x = 0; x < W; ++x) {
                    if (x >= 20 || y >= 16) EXPECT_EQ(plane[y * W + x], 0.5) << x << "," << y;
                }
            }
        }
    }
}

// Frames and cameras land in their own blocks: the reference image of one
// camera differs from frame to frame (the plate moves) and from camera to
// camera.
TEST(Images, EveryBlockHoldsItsOwnFrameAndCamera) {
    const Scene scene(true);
    const std::vector<double> out = renderToMemory(scene, Schedule{});
    const std::size_t block = 2 * 24 * 32;
    for (std::size_t a = 0; a < 9; ++a) {
        for (std::size_t b = a + 1; b < 9; ++b) {
            EXPECT_FALSE(std::equal(out.begin() + a * block, out.begin() + (a + 1) * block,
                                    out.begin() + b * block))
                << a << " " << b;
        }
    }
}

std::map<std::string, std::string> renderToFiles(const Scene& scene, const Schedule& s,
                                                 SaveStrategy strategy) {
    TempDir dir;
    RenderCall call;
    scene.setUp(call, s);
    call.options.saveStrategy = strategy;
    call.options.saveFrameBuffCount = 2;
    if (strategy == SaveStrategy::Both || strategy == SaveStrategy::Memory) call.useMemoryOutput();
    const std::string path = dir.str();
    call.outputDir = path.c_str();
    TestGroups groups = TestGroups::forThreads(s.threads, 3);
    EXPECT_EQ(call.run(groups.groups), ErrorCode::Ok) << describe(s);
    return dir.files();
}

// Image files: the same files with the same bytes with and without the
// asynchronous saver (which renders into a ring of frames as large as the
// largest camera), for every save strategy that writes files.
TEST(Images, FilesAreTheSameWithAndWithoutTheSaver) {
    const Scene scene(false);
    const auto reference = renderToFiles(scene, Schedule{}, SaveStrategy::ImageFiles);
    ASSERT_EQ(reference.size(), 9u * 2u);  // cameras x frames x fields, one csv each
    EXPECT_EQ(reference.count("cam2_frame1_field1.csv"), 1u);
    for (std::uint16_t t : {1, 3, 6, 15}) {
        for (RenderMode mode : {RenderMode::AllJobs, RenderMode::FrameByFrame}) {
            Schedule s;
            s.threads = t;
            s.mode = mode;
            s.batch = 2;
            s.async = true;
            EXPECT_EQ(renderToFiles(scene, s, SaveStrategy::ImageFiles), reference) << describe(s);
            s.async = false;
            EXPECT_EQ(renderToFiles(scene, s, SaveStrategy::Both), reference) << describe(s);
        }
    }
    // Nothing is written under strategies 1 and 3, even with a directory.
    EXPECT_TRUE(renderToFiles(scene, Schedule{}, SaveStrategy::Memory).empty());
    EXPECT_TRUE(renderToFiles(scene, Schedule{}, SaveStrategy::Neither).empty());
}

// Summary statistics summed over the raster workers do not depend on their
// number.
TEST(Images, SummaryCountersDoNotDependOnTheWorkers) {
    const Scene scene(true);
    std::vector<std::uint64_t> reference;
    for (std::uint16_t workers : {1, 2, 5, 15}) {
        RenderCall call;
        Schedule s;
        s.threads = 15;
        s.rasterPerJob = workers;
        scene.setUp(call, s);
        call.options.reportMode = ReportMode::PerFrame;
        call.captures.resize(9);
        TestGroups groups(1, 15);
        ASSERT_EQ(call.run(groups.groups), ErrorCode::Ok);
        std::vector<std::uint64_t> counts;
        for (const FrameStatsCapture& c : call.captures) {
            EXPECT_GT(c.stats.shadedSubpx, 0u);
            const std::vector<std::uint64_t> job = countsOf(c.stats);
            counts.insert(counts.end(), job.begin(), job.end());
            EXPECT_EQ(c.stats.run.rasterWorkersRequested, workers);
        }
        if (reference.empty()) reference = counts;
        EXPECT_EQ(counts, reference) << workers;
    }
}

// The library's summary-statistics instances on a Tri3 plate and a Quad4
// plate over each other (three cameras, three frames): the counters of every
// job, summed over the raster workers, are the same for 1, 2, 5 and 15
// workers; so are the images.
struct CounterScene {
    TestPlate tri{6, 3, 1};
    TestPlate quad{5, 3, 1, ElementKind::Quad4};
    bool withTri = true;

    void setUp(RenderCall& call, BufferMode buffer, std::uint16_t workers) const {
        call.instances = nullptr;  // the library's own
        call.cameras = {testCamera(32, 24, 0.0), testCamera(32, 24, 0.04),
                        testCamera(20, 16, -0.05)};
        call.meshes = {quad.view};
        if (withTri) call.meshes.push_back(tri.view);
        call.frames = 3;
        call.options.backgroundValue = 0.5;
        call.options.totalThreads = 15;
        call.options.rasterWorkersPerJob = workers;
        call.options.bufferMode = buffer;
        call.options.tileSizeMax = 8;
        call.options.tileSizeMin = 4;
        call.options.reportMode = ReportMode::PerFrame;
        call.options.hullMode = HullMode::Hull;  // tessellation checks for the Quad4 plate
        call.options.newtonSeedMode = NewtonSeedMode::Hull;
        call.options.saveStrategy = SaveStrategy::Memory;
        call.useMemoryOutput();
        call.captures.resize(9);
    }
};

TEST(SummaryStatistics, CountersDoNotDependOnTheRasterWorkers) {
    const CounterScene scene;
    for (BufferMode buffer :
         {BufferMode::TileLocal, BufferMode::GlobalSubpxFull, BufferMode::GlobalSubpxStripe}) {
        std::vector<std::vector<std::uint64_t>> reference;
        std::vector<double> image;
        for (std::uint16_t workers : {1, 2, 5, 15}) {
            SCOPED_TRACE("buffer mode " + std::to_string(int(buffer)) + ", " +
                         std::to_string(workers) + " raster workers");
            RenderCall call;
            scene.setUp(call, buffer, workers);
            TestGroups groups(1, 15);
            ASSERT_EQ(call.run(groups.groups), ErrorCode::Ok);
            std::vector<std::vector<std::uint64_t>> counters;
            for (const FrameStatsCapture& c : call.captures) {
                counters.push_back(countsOf(c.stats));
                EXPECT_GT(c.stats.shadedSubpx, 0u);
                EXPECT_GT(c.stats.solverCalls, 0u);
                EXPECT_GT(c.stats.tessChecks, 0u);
                EXPECT_GT(c.stats.run.elemLoopNs, 0.0);
            }
            if (reference.empty()) {
                reference = counters;
                image = call.output;
            }
            EXPECT_EQ(counters, reference);
            EXPECT_EQ(call.output, image);
        }
    }
}

// With a pixel-box point-spread function (no halo) and seed reuse off, every
// sub-pixel belongs to exactly one tile in every buffer mode: every count of
// the record agrees between them, although the tiles differ. Left out: the
// largest entry count of a tile, and, with the Tri3 plate, the solver lanes
// (the 3-node triangle kinds count 8 per octet of each tile's part of a box),
// which depend on the tiling.
std::vector<std::uint64_t> tilingFreeCounts(const FrameStatsHead& h, bool withTri) {
    std::vector<std::uint64_t> v;
    forEachCounter([&](auto field) {
        if constexpr (decltype(field)::kind == CounterKind::Count) {
            if (!withTri || std::string_view(field.name) != "solverCalls")
                v.push_back(static_cast<std::uint64_t>(h.*field.member));
        }
    });
    return v;
}

TEST(SummaryStatistics, BufferModesAgreeWithoutHalo) {
    for (bool withTri : {false, true}) {
        CounterScene scene;
        scene.withTri = withTri;
        std::vector<std::vector<std::uint64_t>> reference;
        for (BufferMode buffer :
             {BufferMode::TileLocal, BufferMode::GlobalSubpxFull, BufferMode::GlobalSubpxStripe}) {
            SCOPED_TRACE("buffer mode " + std::to_string(int(buffer)) +
                         (withTri ? ", with the Tri3 plate" : ""));
            RenderCall call;
            scene.setUp(call, buffer, 4);
            call.options.newtonSeedReuse = false;
            TestGroups groups(1, 4);
            ASSERT_EQ(call.run(groups.groups), ErrorCode::Ok);
            std::vector<std::vector<std::uint64_t>> counters;
            for (const FrameStatsCapture& c : call.captures)
                counters.push_back(tilingFreeCounts(c.stats, withTri));
            if (reference.empty()) reference = counters;
            EXPECT_EQ(counters, reference);
        }
    }
}

// Lines of text.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> r;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) r.push_back(line);
    return r;
}

// After a successful run at report modes 1 and 2 the run summary is the last
// output: rule, title, rule, buffer mode, (tile and stripe lines in the
// global modes,) five timing lines, rule.
TEST(RunSummary, EndsASuccessfulRunAtReportModesOneAndTwo) {
    struct Row {
        ReportMode report;
        BufferMode buffer;
        std::size_t lines;
        const char* bufferLine;
    };
    const Row rows[] = {
        {ReportMode::PerFrame, BufferMode::TileLocal, 10, "Buffer Mode             = tile_local"},
        {ReportMode::PerFrame, BufferMode::GlobalSubpxFull, 11,
         "Buffer Mode             = global_subpx_full"},
        {ReportMode::Full, BufferMode::GlobalSubpxStripe, 12,
         "Buffer Mode             = global_subpx_stripe"},
        {ReportMode::Full, BufferMode::TileLocal, 10, "Buffer Mode             = tile_local"},
    };
    static const ImageSaveOptions kStatsFormats[2] = {{}, {}};
    for (const Row& row : rows) {
        const Scene scene(true);
        RenderCall call;
        Schedule s;
        s.buffer = row.buffer;
        scene.setUp(call, s);
        call.options.reportMode = row.report;
        call.options.fullStatsFormats = kStatsFormats;
        call.options.fullStatsFormatsCount = 2;
        TestGroups groups(1, 2);
        ASSERT_EQ(call.run(groups.groups), ErrorCode::Ok);
        const std::vector<std::string> out = lines(call.out.text());
        ASSERT_GE(out.size(), row.lines);
        const std::vector<std::string> tail(out.end() - static_cast<std::ptrdiff_t>(row.lines),
                                            out.end());
        const std::string equals(80, '=');
        EXPECT_EQ(tail[0], equals);
        EXPECT_EQ(tail[1], "PEXAL RASTER RENDER SUMMARY");
        EXPECT_EQ(tail[2], equals);
        EXPECT_EQ(tail[3], row.bufferLine);
        std::size_t next = 4;
        if (row.buffer != BufferMode::TileLocal)
            EXPECT_EQ(tail[next++], "Global Raster Tile      = 16 subpx");
        if (row.buffer == BufferMode::GlobalSubpxStripe)
            EXPECT_EQ(tail[next++], "Global Stripe Height    = 8 subpx");
        const char* labels[] = {"Setup Time              = ", "Dispatch Time           = ",
                                "Total Render Time       = ", "Avg. Frame Time         = ",
                                "Avg. Frame Throughput   = "};
        for (const char* label : labels) {
            const std::string& l = tail[next++];
            EXPECT_EQ(l.rfind(label, 0), 0u) << l;
            EXPECT_TRUE(l.ends_with(" ms") || l.ends_with(" MPx/s")) << l;
        }
        EXPECT_EQ(tail[next], equals);
    }
    // Report mode 0 prints nothing at all.
    const Scene scene(true);
    RenderCall call;
    scene.setUp(call, Schedule{});
    TestGroups groups(1, 1);
    ASSERT_EQ(call.run(groups.groups), ErrorCode::Ok);
    EXPECT_TRUE(call.out.text().empty());
}

}  // namespace
}  // namespace pexal::test
