// The end of a frame: the copy into the caller's array, and the timings and
// report figures of finishFrame on either thread.
#include "render/frame_finish.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/worker_pool.h"

namespace pexal {
namespace {

// Output [2 cameras][2 frames][3 planes][4 rows][5 columns]; an image of 2
// planes of 3 x 2 goes to camera 1, frame 0: its planes get the background
// over the whole block and the image at the top-left; the third plane, the
// other blocks and nothing else change.
TEST(MemoryOutput, CopiesIntoTheTopLeftOverTheBackground) {
    std::vector<double> out(2 * 2 * 3 * 4 * 5, -7.0);
    const NdArray output = makeContiguousView(out.data(), {2, 2, 3, 4, 5});
    std::vector<double> img(2 * 3 * 2);
    for (std::size_t i = 0; i < img.size(); ++i) img[i] = 100.0 + static_cast<double>(i);
    const NdArray image = makeContiguousView(img.data(), {2, 3, 2});
    ASSERT_EQ(copyToMemoryOutput(image, output, 1, 0, 0.5), ErrorCode::Ok);
    for (std::uint32_t c = 0; c < 2; ++c) {
        for (std::uint32_t f = 0; f < 2; ++f) {
            for (std::uint32_t p = 0; p < 3; ++p) {
                for (std::uint32_t y = 0; y < 4; ++y) {
                    for (std::uint32_t x = 0; x < 5; ++x) {
                        const double v = out[(((c * 2 + f) * 3 + p) * 4 + y) * 5 + x];
                        double expected = -7.0;
                        if (c == 1 && f == 0 && p < 2)
                            expected = (y < 3 && x < 2) ? 100.0 + (p * 3 + y) * 2 + x : 0.5;
                        EXPECT_EQ(v, expected) << c << f << p << y << x;
                    }
                }
            }
        }
    }
    // A block outside the array, or an array of the wrong rank, is refused.
    EXPECT_EQ(copyToMemoryOutput(image, output, 2, 0, 0.5), ErrorCode::InvalidOutputBuff);
    EXPECT_EQ(copyToMemoryOutput(image, output, 0, 2, 0.5), ErrorCode::InvalidOutputBuff);
    EXPECT_EQ(copyToMemoryOutput(image, image, 0, 0, 0.5), ErrorCode::InvalidOutputBuff);
    // An image larger than the block is cut at the block's extents.
    std::vector<double> big(1 * 6 * 7, 9.0);
    ASSERT_EQ(copyToMemoryOutput(makeContiguousView(big.data(), {1, 6, 7}), output, 0, 1, 0.5),
              ErrorCode::Ok);
    EXPECT_EQ(out[((0 * 2 + 1) * 3 + 0) * 20 + 19], 9.0);
    EXPECT_EQ(out[((0 * 2 + 1) * 3 + 1) * 20], -7.0);  // the image has no second plane
}

// A block large enough to be split over workers comes out as the copy by one
// thread gives it, whichever of image or block is larger along each axis.
TEST(MemoryOutput, SplitCopyMatchesTheSingleThreadCopy) {
    WorkerPool pool(3);
    struct Case {
        std::uint32_t imgPlanes, imgH, imgW, outPlanes, outH, outW;
    };
    for (const Case c : {Case{2, 200, 400, 3, 300, 500}, Case{1, 700, 900, 2, 300, 500},
                         Case{3, 301, 37, 3, 300, 500}}) {
        std::vector<double> img(std::size_t{c.imgPlanes} * c.imgH * c.imgW);
        for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<double>(i % 977);
        const NdArray image = makeContiguousView(img.data(), {c.imgPlanes, c.imgH, c.imgW});
        std::vector<double> one(std::size_t{2} * c.outPlanes * c.outH * c.outW, -7.0);
        std::vector<double> split = one;
        const NdArray a = makeContiguousView(one.data(), {1, 2, c.outPlanes, c.outH, c.outW});
        const NdArray b = makeContiguousView(split.data(), {1, 2, c.outPlanes, c.outH, c.outW});
        ASSERT_EQ(copyToMemoryOutput(image, a, 0, 1, 0.5), ErrorCode::Ok);
        ASSERT_EQ(copyToMemoryOutput(image, b, 0, 1, 0.5, WorkerGroup{&pool, 4}), ErrorCode::Ok);
        EXPECT_TRUE(one == split) << c.imgH << "x" << c.imgW;
    }
}

// The figures a frame is reported with: the geometry's sums, tile size and
// halo as the job used them, and an active-frame time that counts the frame
// buffer setup only on the group's own thread. A missing memory output
// array is "NoResult" before anything is reported.
TEST(FinishFrame, TimingsAndFiguresOfBothThreads) {
    std::vector<double> pixels(2 * 3, 0.25);
    const NdArray frame = makeContiguousView(pixels.data(), {1, 2, 3});
    CameraWorkRecord camera;
    camera.width = 3;
    camera.height = 2;
    RenderOptions options;
    options.saveStrategy = SaveStrategy::Neither;
    options.imageMode = ImageMode::Fields;
    for (const bool groupThread : {true, false}) {
        FrameStatsCapture captures[4];
        Arena arena;
        RenderHooks hooks;
        FinishedFrame job;
        job.options = &options;
        job.camera = &camera;
        job.cameraIndex = 1;
        job.frameIndex = 1;
        job.cameraCount = 2;
        job.captures = captures;
        job.captureCount = 4;
        job.nodeTotal = 9;
        job.elementTotal = 8;
        job.visibleTotal = 5;
        job.runInfo.setupFrameBufferNs = 1e9;
        job.runInfo.geometryPrepNs = 2;
        job.runInfo.elemTileOverlapNs = 4;
        job.runInfo.rasterLoopNs = 8;
        FrameFinishPlace place;
        place.arena = &arena;
        place.hooks = &hooks;
        place.saveThread = !groupThread;
        place.activeCountsSetup = groupThread;
        ASSERT_EQ(finishFrame(place, job, frame), ErrorCode::Ok);
        const FrameStatsCapture& c = captures[3];
        EXPECT_EQ(c.cameraIndex, 1u);
        EXPECT_EQ(c.frameIndex, 1u);
        EXPECT_EQ(c.stats.nodeCount, 9u);
        EXPECT_EQ(c.stats.elementCount, 8u);
        EXPECT_EQ(c.stats.visibleElementCount, 5u);
        const FrameRunInfo& run = c.stats.run;
        EXPECT_GE(run.saveFrameNs, 0.0);
        const double expected = ((((groupThread ? 1e9 + 2 : 2.0) + 4) + 8) + run.saveFrameNs);
        EXPECT_EQ(run.activeFrameNs, expected) << groupThread;
        EXPECT_GE(run.frameLatencyNs, run.saveFrameNs);
    }

    RenderOptions memory = options;
    memory.saveStrategy = SaveStrategy::Memory;
    Arena arena;
    RenderHooks hooks;
    FinishedFrame job;
    job.options = &memory;
    job.camera = &camera;
    FrameFinishPlace place;
    place.arena = &arena;
    place.hooks = &hooks;
    EXPECT_EQ(finishFrame(place, job, frame), ErrorCode::NoResult);
}

}  // namespace
}  // namespace pexal
