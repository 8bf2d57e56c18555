// Invariants of whole renders on the example's scenes, through the exported
// functions: every thread count, render mode, batch and scheduling choice,
// tile size, buffer mode, statistics level and asynchronous saving gives the
// same image, bit for bit, as one thread rendering frame by frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/scene_fixture.h"

namespace {

using namespace scene_test;

struct Variation {
    const char* name;
    void (*apply)(RenderOptionsDesc&);
};

void threads(RenderOptionsDesc& o, std::uint16_t t) {
    o.total_threads = t;
    o.geom_workers_per_job = t;
    o.raster_workers_per_job = t;
}

const Variation kVariations[] = {
    {"2 threads", [](RenderOptionsDesc& o) { threads(o, 2); }},
    {"3 threads, one cursor",
     [](RenderOptionsDesc& o) {
         threads(o, 3);
         o.render_mode = 1;
     }},
    // 4 threads and 2 cameras: two render groups of 2 workers each.
    {"4 threads, one cursor, batches of 2, 2 geometry jobs",
     [](RenderOptionsDesc& o) {
         threads(o, 4);
         o.render_mode = 1;
         o.frame_batch_size = 2;
         o.geom_jobs_in_flight = 2;
     }},
    {"7 threads, 1 raster worker per job",
     [](RenderOptionsDesc& o) {
         threads(o, 7);
         o.raster_workers_per_job = 1;
         o.geom_workers_per_job = 3;
     }},
    {"8 threads, one geometry job at a time",
     [](RenderOptionsDesc& o) {
         threads(o, 8);
         o.render_mode = 1;
         o.geometry_scheduling_mode = 1;
         o.frame_batch_size = 3;
     }},
    {"tiles of 8 pixels, 5 threads",
     [](RenderOptionsDesc& o) {
         threads(o, 5);
         o.tile_size_override = 8;
     }},
    {"tiles of 1 to 16 pixels", [](RenderOptionsDesc& o) { o.tile_size_max = 16; }},
    {"global_subpx_full", [](RenderOptionsDesc& o) { o.buffer_mode = 1; }},
    {"global_subpx_full, 64-sub-pixel tiles, 6 threads",
     [](RenderOptionsDesc& o) {
         threads(o, 6);
         o.buffer_mode = 1;
         o.global_subpx_tile_size_override = 64;
     }},
    {"global_subpx_stripe, one stripe", [](RenderOptionsDesc& o) { o.buffer_mode = 2; }},
    {"global_subpx_stripe, stripes of 16 rows, 4 threads",
     [](RenderOptionsDesc& o) {
         threads(o, 4);
         o.render_mode = 1;
         o.buffer_mode = 2;
         o.global_subpx_stripe_size_min = 16;
         o.global_subpx_stripe_size_override = 16;
     }},
    {"summary statistics",
     [](RenderOptionsDesc& o) {
         threads(o, 3);
         o.report_mode = 1;
     }},
    {"summary statistics, global_subpx_stripe",
     [](RenderOptionsDesc& o) {
         o.report_mode = 1;
         o.buffer_mode = 2;
     }},
    {"summary statistics, global_subpx_full, 5 threads",
     [](RenderOptionsDesc& o) {
         threads(o, 5);
         o.report_mode = 1;
         o.buffer_mode = 1;
     }},
    {"summary statistics, global_subpx_stripe, stripes of 16 rows, 4 threads",
     [](RenderOptionsDesc& o) {
         threads(o, 4);
         o.report_mode = 1;
         o.buffer_mode = 2;
         o.global_subpx_stripe_size_min = 16;
         o.global_subpx_stripe_size_override = 16;
     }},
    {"full statistics", [](RenderOptionsDesc& o) { o.report_mode = 2; }},
    {"full statistics, global_subpx_full",
     [](RenderOptionsDesc& o) {
         o.report_mode = 2;
         o.buffer_mode = 1;
     }},
};

class SceneInvariants : public ::testing::TestWithParam<SceneSetup> {};

// The reference image shows the scene: the plate covers a good part of both
// views, the two cameras see it differently and the deformation moves it.
void expectTheSceneIsVisible(const std::vector<double>& image, double background) {
    const std::size_t plane = std::size_t{kHeight} * kWidth;
    for (std::uint32_t c = 0; c < kCameras; ++c) {
        for (std::uint32_t f = 0; f < kFrames; ++f) {
            const double* p = image.data() + (std::size_t{c} * kFrames + f) * plane;
            std::size_t shown = 0;
            for (std::size_t i = 0; i < plane; ++i) shown += p[i] != background ? 1 : 0;
            EXPECT_GT(shown, plane / 3) << "camera " << c << " frame " << f;
            EXPECT_LT(shown, plane) << "camera " << c << " frame " << f;
        }
    }
    const auto at = [&](std::uint32_t c, std::uint32_t f) {
        return image.data() + (std::size_t{c} * kFrames + f) * plane;
    };
    EXPECT_NE(std::memcmp(at(0, 0), at(1, 0), plane * sizeof(double)), 0) << "cameras agree";
    EXPECT_NE(std::memcmp(at(0, 0), at(0, kFrames - 1), plane * sizeof(double)), 0)
        << "the deformation does not show";
}

// Values that differ by at most a few units in the last place.
std::size_t countFar(const std::vector<double>& a, const std::vector<double>& b) {
    std::size_t far = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        far += std::fabs(a[i] - b[i]) <= 1e-12 * std::max(1.0, std::fabs(a[i])) ? 0 : 1;
    }
    return far;
}

TEST_P(SceneInvariants, EveryScheduleAndBufferModeGivesTheSameImage) {
    const Scene scene(GetParam());
    RenderOptionsDesc base = baseOptions();
    base.save_strategy = 1;
    const std::vector<double> reference = render(scene, base);
    expectTheSceneIsVisible(reference, base.background_value);

    // The global buffer modes resolve a separable point-spread function in
    // another order of operations than the tile-local resolve (filter and
    // decimate each row, then the columns, times 1 / S^2; against filter
    // rows, filter columns, then the box mean): the two families agree to
    // rounding. Within a family, and for every other resolve, images are
    // identical bit for bit.
    RenderOptionsDesc global = base;
    global.buffer_mode = 1;
    const std::vector<double> globalReference = render(scene, global);
    if (GetParam().optics == Optics::GaussianPsf) {
        EXPECT_EQ(countFar(globalReference, reference), 0u);
    } else {
        EXPECT_EQ(std::memcmp(globalReference.data(), reference.data(),
                              reference.size() * sizeof(double)),
                  0);
    }

    for (const Variation& v : kVariations) {
        SCOPED_TRACE(v.name);
        RenderOptionsDesc o = base;
        v.apply(o);
        Rendered r;
        quietStdout([&] { r = tryRender(scene, o); });
        ASSERT_EQ(r.rc, 0) << r.error;
        const std::vector<double>& want = o.buffer_mode == 0 ? reference : globalReference;
        EXPECT_EQ(std::memcmp(r.image.data(), want.data(), want.size() * sizeof(double)), 0);
    }
}

// Files and memory together, with and without the asynchronous saver and
// across thread counts: the memory output stays the reference and the files
// are the same bytes each time.
TEST_P(SceneInvariants, AsynchronousSavingChangesNeitherImagesNorFiles) {
    const Scene scene(GetParam());
    RenderOptionsDesc base = baseOptions();
    base.save_strategy = 1;
    const std::vector<double> reference = render(scene, base);

    base.save_strategy = 2;  // files and memory
    base.image_format = 1;   // fimg: the doubles as they are
    TempDir syncDir;
    const std::vector<double> sync = render(scene, base, syncDir.str().c_str());
    EXPECT_EQ(std::memcmp(sync.data(), reference.data(), sync.size() * sizeof(double)), 0);
    const auto syncFiles = readTree(syncDir.path());
    EXPECT_EQ(syncFiles.size(), std::size_t{kCameras} * kFrames);

    struct Saver {
        std::uint16_t threads;
        std::uint32_t renderMode;
        std::uint32_t buffers;
    };
    for (const Saver s : {Saver{1, 0, 1}, Saver{1, 1, 3}, Saver{4, 1, 2}, Saver{3, 0, 0}}) {
        SCOPED_TRACE(std::to_string(s.threads) + " threads, render mode " +
                     std::to_string(s.renderMode) + ", " + std::to_string(s.buffers) +
                     " save buffers");
        RenderOptionsDesc o = base;
        threads(o, s.threads);
        o.render_mode = s.renderMode;
        o.async_save = 1;
        o.save_frame_buff_count = s.buffers;
        TempDir dir;
        const std::vector<double> image = render(scene, o, dir.str().c_str());
        EXPECT_EQ(std::memcmp(image.data(), reference.data(), image.size() * sizeof(double)), 0);
        EXPECT_TRUE(readTree(dir.path()) == syncFiles);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, SceneInvariants, ::testing::ValuesIn(kScenes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
