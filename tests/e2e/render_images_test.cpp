// Whole renders through the shared library, as a host calls it: the images
// of a request are the same whatever the thread count, render mode, frame
// batch size, raster workers per job and asynchronous saving.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pexal/pexal.h"
#include "support/temp_dir.h"

namespace {

// A grid of n x n squares over [x0, x0 + size] x [y0, y0 + size] at height z,
// as 3-node triangles or 4-node quadrilaterals, moved along x by 0.02 per
// frame, with a one-component nodal field that changes per frame.
struct HostMesh {
    // Flat, three doubles per node, row by row from the lower y edge. The constructor points desc
    // into these four vectors, so they must not be resized afterwards, and a copied HostMesh would
    // carry a desc that still points at its source.
    std::vector<double> coords;
    std::vector<std::uint32_t> connectivity;
    std::vector<double> displacements;
    std::vector<double> field;
    MeshDesc desc{};

    HostMesh(bool quads, std::uint32_t n, double x0, double y0, double size, double z,
             std::uint32_t frames) {
        const std::uint32_t side = n + 1;
        for (std::uint32_t j = 0; j < side; ++j)
            for (std::uint32_t i = 0; i < side; ++i)
                coords.insert(coords.end(), {x0 + size * i / n, y0 + size * j / n, z});
        for (std::uint32_t j = 0; j < n; ++j) {
            for (std::uint32_t i = 0; i < n; ++i) {
                // Corners run counter-clockwise from the lower left. With n = 4 a row has 5 nodes,
                // so the square i = 1, j = 2 gets a = 11, b = 12, c = 17, d = 16; its triangles
                // 11-12-17 and 11-17-16 share the diagonal a-c.
                const std::uint32_t a = j * side + i, b = a + 1, c = a + side + 1, d = a + side;
                if (quads)
                    connectivity.insert(connectivity.end(), {a, b, c, d});
                else
                    connectivity.insert(connectivity.end(), {a, b, c, a, c, d});
            }
        }
        const std::uint32_t nodes = side * side;
        // Frame is the outer loop and node the inner, matching the frames x nodes shape given to
        // desc below. Every node of a frame gets the same shift, so the mesh moves without
        // deforming.
        for (std::uint32_t f = 0; f < frames; ++f) {
            for (std::uint32_t q = 0; q < nodes; ++q) {
                displacements.insert(displacements.end(), {0.02 * f, 0.005 * f, 0.0});
                field.push_back(std::sin(0.3 * q + f) + 0.1 * q);
            }
        }
        const std::uint32_t npe = quads ? 4 : 3;
        desc.mesh_type = quads ? 4 : 0;
        // Pointers are taken only once the vectors are full, since an earlier insert could
        // reallocate them.
        desc.coords = {coords.data(), nodes, 3};
        desc.connectivity = {connectivity.data(),
                             static_cast<std::uint32_t>(connectivity.size() / npe), npe};
        desc.displacements = {displacements.data(), frames, nodes, 3};
        desc.shader_tag = 2;
        desc.bit_depth = -1;
        desc.nodal_field = {field.data(), frames, nodes, 1};
        desc.scale_strategy = 1;
    }
};

// With a pinhole projection one pixel covers 1e-5 * 10 / 0.01 = 0.01 units at z = 0, so a 48 x 36
// image spans about 0.48 x 0.36 and the 0.4 wide triangle mesh fills much of it.
CameraDesc hostCamera(std::uint32_t w, std::uint32_t h, double x, std::uint32_t subSample) {
    CameraDesc c{};
    c.pixels_x = w;
    c.pixels_y = h;
    c.pixel_size_x = 1e-5;
    c.pixel_size_y = 1e-5;
    c.pos_x = x;
    c.pos_z = 10.0;
    c.roi_cent_x = x;
    c.focal_length = 0.01;
    c.sub_sample = subSample;
    c.subpx_centre_map = 1;
    return c;
}

// Three frames of two meshes seen by three cameras: two of 48 x 36 pixels
// (one with a Gaussian point-spread function), one of 40 x 30 with S = 3.
struct HostRequest {
    // The quads lie at z = 0.05, nearer the cameras at z = 10, and overlap the lower right of the
    // triangles, so the images also depend on which mesh is in front.
    HostMesh tris{false, 8, -0.2, -0.2, 0.4, 0.0, 3};
    HostMesh quads{true, 4, 0.0, -0.25, 0.25, 0.05, 3};
    // Copies both descriptors, so tris and quads must be declared, and thus built, before this
    // member.
    std::vector<MeshDesc> meshes{tris.desc, quads.desc};
    std::vector<CameraDesc> cameras;
    RenderOptionsDesc options{};
    std::vector<double> output;
    OutputArrayDesc outputDesc{};

    HostRequest() {
        cameras.push_back(hostCamera(48, 36, 0.0, 2));
        cameras.push_back(hostCamera(48, 36, 0.05, 2));
        cameras.back().psf_type = 1;
        cameras.back().psf_sigma_x = 0.6;
        cameras.back().psf_support_px = 1.5;
        cameras.back().psf_separable = 1;
        cameras.push_back(hostCamera(40, 30, -0.03, 3));
        options.validate_input_mode = 2;
        options.image_mode = 2;
        options.background_value = 0.25;
        options.tile_size_max = 16;
        options.global_subpx_tile_size_min = 24;
        options.global_subpx_stripe_size_min = 30;  // a multiple of both S
    }

    void useMemoryOutput() {
        // Three cameras, three frames and one plane, each block sized for the largest image. The
        // fill value -7 differs from the background 0.25, so an unwritten element can be told from
        // an empty pixel. Call this before run() when save_strategy is 1 or 2.
        output.assign(3u * 3u * 1u * 36u * 48u, -7.0);
        outputDesc = {output.data(), 3, 3, 1, 36, 48};
    }

    // Returns an empty string on success and the library's message otherwise; "failed" stands in
    // for an empty message so that an error never reads as success.
    std::string run(const char* dir = nullptr) {
        const OutputArrayDesc* out =
            (options.save_strategy == 1 || options.save_strategy == 2) ? &outputDesc : nullptr;
        if (pexalRaster(meshes.data(), 2, cameras.data(), 3, &options, dir, out) == 0) return "";
        char text[512] = {};
        pexalGetLastError(text, sizeof text);
        return text[0] != 0 ? text : "failed";
    }
};

// Filled by position in the tests, so the order of the fields matters.
struct Schedule {
    std::uint32_t mode;
    std::uint16_t threads;
    std::uint16_t batch;
    std::uint16_t rasterWorkers;
};

std::vector<Schedule> schedules() {
    std::vector<Schedule> r;
    for (std::uint32_t mode : {0u, 1u}) {
        for (std::uint16_t t = 1; t <= 15; ++t) {
            // Batch cycles through 1 to 3 and workers through 1 to 5. As 3 and 5 share no factor,
            // the 15 thread counts meet each pair once per mode. Workers may outnumber threads: t
            // = 4 asks for 5.
            r.push_back({mode, t, static_cast<std::uint16_t>(1 + (t + mode) % 3),
                         static_cast<std::uint16_t>(1 + t % 5)});
        }
    }
    return r;
}

std::string describe(const Schedule& s) {
    std::ostringstream o;
    o << "render mode " << s.mode << ", " << s.threads << " threads, batch " << s.batch << ", "
      << s.rasterWorkers << " raster workers per job";
    return o.str();
}

// Used as a test name suffix, so letters, digits and underscores only.
std::string bufferModeName(std::uint32_t m) {
    return m == 0 ? "tile_local" : m == 1 ? "global_subpx_full" : "global_subpx_stripe";
}

class RenderImages : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(RenderImages, MemoryOutputDoesNotDependOnTheSchedule) {
    HostRequest reference;
    reference.options.buffer_mode = GetParam();
    reference.options.save_strategy = 1;
    reference.useMemoryOutput();
    ASSERT_EQ(reference.run(), "");
    // Something was drawn in every block, and no block was left unwritten.
    for (std::size_t block = 0; block < 9; ++block) {
        // Each block holds 36 * 48 = 1728 doubles; block 4 starts at 6912. The count of
        // non-background pixels keeps the comparisons below from passing on empty images.
        std::size_t drawn = 0;
        for (std::size_t i = 0; i < 36u * 48u; ++i) {
            const double v = reference.output[block * 36 * 48 + i];
            EXPECT_NE(v, -7.0);
            drawn += v != 0.25;
        }
        EXPECT_GT(drawn, 100u) << "block " << block;
    }
    for (const Schedule& s : schedules()) {
        HostRequest r;
        r.options.buffer_mode = GetParam();
        r.options.save_strategy = 1;
        r.options.render_mode = s.mode;
        r.options.total_threads = s.threads;
        r.options.frame_batch_size = s.batch;
        r.options.raster_workers_per_job = s.rasterWorkers;
        r.useMemoryOutput();
        ASSERT_EQ(r.run(), "") << describe(s);
        // Exact equality of doubles, without tolerance.
        EXPECT_EQ(r.output, reference.output) << describe(s);
    }
}

INSTANTIATE_TEST_SUITE_P(BufferModes, RenderImages, ::testing::Values(0u, 1u, 2u),
                         [](const auto& info) { return bufferModeName(info.param); });

std::map<std::string, std::string> renderFiles(const Schedule& s, bool async,
                                               std::uint32_t strategy) {
    const pexal::test::TempDir dir("pexal_e2e_render");
    // ASSERT_TRUE would not compile here, as it returns no value from a function that must return
    // one.
    EXPECT_TRUE(dir.ok());
    HostRequest r;
    r.options.save_strategy = strategy;
    r.options.async_save = async ? 1 : 0;
    r.options.save_frame_buff_count = 2;
    r.options.render_mode = s.mode;
    r.options.total_threads = s.threads;
    r.options.frame_batch_size = s.batch;
    r.options.raster_workers_per_job = s.rasterWorkers;
    r.options.image_format = 1;  // fimg: the doubles as they are
    if (strategy == 2) r.useMemoryOutput();
    EXPECT_EQ(r.run(dir.str().c_str()), "") << describe(s) << " async " << async;
    // Files are read as soon as run() returns, so an asynchronous save must be complete by then.
    return dir.files();
}

// The same files, byte for byte, with and without the asynchronous saver,
// and with memory output beside them.
TEST(RenderFiles, SameFilesWithAndWithoutTheSaver) {
    const auto reference = renderFiles({1, 1, 1, 1}, false, 0);
    // Three cameras times three frames. Stopping here matters: if no render wrote files, the empty
    // maps would compare equal.
    ASSERT_EQ(reference.size(), 9u);
    EXPECT_EQ(reference.count("cam2_frame2_field0.fimg"), 1u);
    for (const Schedule& s : {Schedule{0, 1, 1, 1}, Schedule{1, 3, 2, 1}, Schedule{0, 6, 1, 2},
                              Schedule{1, 15, 3, 5}}) {
        EXPECT_EQ(renderFiles(s, true, 0), reference) << describe(s);
        EXPECT_EQ(renderFiles(s, false, 2), reference) << describe(s);
    }
}

}  // namespace
