// A sequence rendered in slices of frames, one call per slice with the
// per-frame arrays sliced, gives the images of one call over the whole
// sequence: what spreading a long sequence over processes relies on. The one
// exception is a nodal field scaled over all frames by its own extremes: a
// slice sees only its own frames' extremes, unless the host gives the whole
// sequence's as bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "e2e/scene_fixture.h"

namespace {

using namespace scene_test;

// The per-frame arrays of frames [first, first + count).
MeshDesc framesOf(const MeshDesc& whole, std::uint32_t first, std::uint32_t count) {
    MeshDesc m = whole;
    const std::size_t nodes = whole.coords.rows;
    m.displacements.data =
        static_cast<const double*>(whole.displacements.data) + std::size_t{first} * nodes * 3;
    m.displacements.dim0 = count;
    if (whole.nodal_field.dim0 != 0) {
        m.nodal_field.data = static_cast<const double*>(whole.nodal_field.data) +
                             std::size_t{first} * nodes * whole.nodal_field.dim2;
        m.nodal_field.dim0 = count;
    }
    return m;
}

// [camera][frame][row][col] of frames [first, first + count) in one call.
std::vector<double> renderFrames(const MeshDesc& mesh, const Scene& s, const RenderOptionsDesc& o,
                                 std::uint32_t count) {
    std::vector<double> image(std::size_t{kCameras} * count * kHeight * kWidth, -1.0);
    const OutputArrayDesc out{image.data(), kCameras, count, 1, kHeight, kWidth};
    EXPECT_EQ(pexalRaster(&mesh, 1, s.cameras, kCameras, &o, nullptr, &out), 0) << lastError();
    return image;
}

// The slices' images put together in the whole call's layout.
std::vector<double> renderInSlices(const Scene& s, const RenderOptionsDesc& o,
                                   const std::vector<std::uint32_t>& starts) {
    const std::size_t frameSize = std::size_t{kHeight} * kWidth;
    std::vector<double> image(s.imageSize(), -1.0);
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::uint32_t first = starts[i];
        const std::uint32_t end = i + 1 < starts.size() ? starts[i + 1] : kFrames;
        const std::vector<double> part =
            renderFrames(framesOf(s.mesh, first, end - first), s, o, end - first);
        for (std::uint32_t c = 0; c < kCameras; ++c) {
            for (std::uint32_t f = first; f < end; ++f) {
                std::copy_n(
                    part.begin() + static_cast<std::ptrdiff_t>(
                                       (std::size_t{c} * (end - first) + (f - first)) * frameSize),
                    frameSize,
                    image.begin() +
                        static_cast<std::ptrdiff_t>((std::size_t{c} * kFrames + f) * frameSize));
            }
        }
    }
    return image;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

RenderOptionsDesc memoryOptions(std::uint16_t threads, std::uint32_t renderMode) {
    RenderOptionsDesc o = baseOptions();
    o.save_strategy = 1;
    o.render_mode = renderMode;
    o.total_threads = threads;
    o.raster_workers_per_job = threads;
    o.geom_workers_per_job = threads;
    return o;
}

class SplitRuns : public ::testing::TestWithParam<SceneSetup> {};

// Slices of one frame and of two, at other thread counts and in the other
// render mode than the whole call.
TEST_P(SplitRuns, SlicesGiveTheImagesOfOneCall) {
    const Scene s(GetParam());
    const std::vector<double> whole = render(s, memoryOptions(1, 0));
    EXPECT_TRUE(sameBits(renderInSlices(s, memoryOptions(3, 1), {0, 1}), whole));
    EXPECT_TRUE(sameBits(renderInSlices(s, memoryOptions(2, 0), {0, 2}), whole));
    EXPECT_TRUE(sameBits(renderInSlices(s, memoryOptions(4, 1), {0, 1, 2}), whole));
}

INSTANTIATE_TEST_SUITE_P(Scenes, SplitRuns, ::testing::ValuesIn(kScenes),
                         [](const auto& info) { return std::string(info.param.name); });

// A nodal field scaled over every frame by its own minimum and maximum: in
// slices each call scales by its own frames' extremes, so the images
// change; the whole sequence's extremes given as the bounds of strategy 2
// give the one call's images back.
TEST(SplitRunsFieldScale, WholeSequenceBoundsKeepTheScaleOverAllFrames) {
    const SceneSetup setup{"quad4_field", plate::Element::Quad4, 4, Shader::Field, Optics::Plain};
    Scene s(setup);
    s.mesh.scale_over = 1;
    s.mesh.scale_strategy = 1;
    const RenderOptionsDesc o = memoryOptions(2, 1);
    const std::vector<double> whole = render(s, o);
    EXPECT_FALSE(sameBits(renderInSlices(s, o, {0, 2}), whole));

    const auto [lo, hi] = std::minmax_element(s.field.begin(), s.field.end());
    s.mesh.scale_strategy = 2;
    s.mesh.range_min = *lo;
    s.mesh.range_max = *hi;
    EXPECT_TRUE(sameBits(renderInSlices(s, o, {0, 2}), whole));
}

}  // namespace
