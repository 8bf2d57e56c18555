/*
 * Checks the summary that writeRunSummary prints for a run, as whole golden texts for the buffer
 * modes and as single lines at extreme values. A test changes the fixture's run figures, cameras
 * or options and calls write(), which also expects success and a single sink write. Changes stay
 * in the fixture, so later steps of a test build on earlier ones.
 */
#include "report/run_summary.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "report/test_sinks.h"

namespace pexal {
namespace {

using testing::FailingSink;
using testing::RecordingSink;

const std::string kEq(80, '=');

struct SummaryFixture {
    // One frame of both cameras is 640 * 480 + 320 * 240 = 384000 pixels; three frames in 25 ms
    // give 1152000 / 0.025 s = 46.080 MPx/s.
    ReportCamera cameras[2] = {
        {640, 480, 3, DistortionModel::None, PsfType::PixelBox, 0},
        {320, 240, 2, DistortionModel::None, PsfType::PixelBox, 0},
    };
    RunSummary sum;
    RenderOptions options;

    SummaryFixture() {
        sum.setupNs = 1500000;
        sum.dispatchNs = 20000000;
        sum.totalNs = 25000000;
        // Frames count per camera, so the average is 25 ms / (3 * 2) = 4.167 ms.
        sum.frameCount = 3;
        sum.cameras = cameras;
        sum.cameraCount = 2;
        // Rounded down to a multiple of the first camera's sub-sampling, 21 * 3; the second
        // camera's 2 would have left 64.
        options.globalSubpxTileSizeMin = 64;                   // 63 at S0 = 3
        options.globalSubpxStripeSizeOverride = {5000, true};  // printed as given
    }
    std::string write() {
        RecordingSink sink;
        EXPECT_EQ(writeRunSummary(sink, sum, options), ErrorCode::Ok);
        EXPECT_EQ(sink.writes.size(), 1u);
        return sink.text;
    }
};

TEST(RunSummary, GoldenTextsOfTheThreeBufferModes) {
    const std::string head = kEq + "\nPEXAL RASTER RENDER SUMMARY\n" + kEq + "\n";
    const std::string tail =
        "Setup Time              = 1.500 ms\n"
        "Dispatch Time           = 20.000 ms\n"
        "Total Render Time       = 25.000 ms\n"
        "Avg. Frame Time         = 4.167 ms\n"
        "Avg. Frame Throughput   = 46.080 MPx/s\n" +
        kEq + "\n";
    SummaryFixture f;
    f.options.bufferMode = BufferMode::TileLocal;
    // Tile and stripe sizes are set here too, but this mode prints neither.
    EXPECT_EQ(f.write(), head + "Buffer Mode             = tile_local\n" + tail);
    f.options.bufferMode = BufferMode::GlobalSubpxFull;
    EXPECT_EQ(f.write(), head + "Buffer Mode             = global_subpx_full\n" +
                             "Global Raster Tile      = 63 subpx\n" + tail);
    f.options.bufferMode = BufferMode::GlobalSubpxStripe;
    EXPECT_EQ(f.write(), head + "Buffer Mode             = global_subpx_stripe\n" +
                             "Global Raster Tile      = 63 subpx\n" +
                             "Global Stripe Height    = 5000 subpx\n" + tail);
}

TEST(RunSummary, EdgeValues) {
    SummaryFixture f;
    f.options.bufferMode = BufferMode::GlobalSubpxStripe;
    f.options.globalSubpxTileSizeOverride = {100, true};
    // Without the override the minimum below is used, and 256 prints unrounded although it is no
    // multiple of 3.
    f.options.globalSubpxStripeSizeOverride = {};
    f.options.globalSubpxStripeSizeMin = 256;
    f.sum.totalNs = 0;
    std::string text = f.write();
    EXPECT_NE(text.find("Global Raster Tile      = 99 subpx\n"), std::string::npos);
    EXPECT_NE(text.find("Global Stripe Height    = 256 subpx\n"), std::string::npos);
    EXPECT_NE(text.find("Avg. Frame Throughput   = 0.000 MPx/s\n"), std::string::npos);

    // Many large frames: the pixel product passes 2^32 and stays exact.
    f.sum.totalNs = 1e9;
    f.sum.frameCount = 100000;
    // 65536 * 65536 is 2^32, which would wrap to 0 in 32 bits. The 1 x 1 camera adds one pixel per
    // frame: 4294967297 * 100000 pixels in one second is 429496729.7 MPx/s, and losing that pixel
    // would print .600.
    f.cameras[0].width = 65536;
    f.cameras[0].height = 65536;
    f.cameras[1].width = 1;
    f.cameras[1].height = 1;
    text = f.write();
    EXPECT_NE(text.find("Avg. Frame Throughput   = 429496729.700 MPx/s\n"), std::string::npos)
        << text;

    // No camera: the tile prints 0, nothing is read.
    f.sum.cameras = nullptr;
    // Cleared along with the pointer; the average then divides 1000 ms by zero and prints inf.
    f.sum.cameraCount = 0;
    text = f.write();
    EXPECT_NE(text.find("Global Raster Tile      = 0 subpx\n"), std::string::npos);
    EXPECT_NE(text.find("Avg. Frame Time         = inf ms\n"), std::string::npos);

    FailingSink refused(0);
    EXPECT_EQ(writeRunSummary(refused, f.sum, f.options), ErrorCode::WriteFailed);
    EXPECT_EQ(refused.text, "");
}

// The longest numbers the summary can print (every time -DBL_MAX, the
// widest stripe, a frame count that makes the average NaN-free) still fit
// its buffer: the summary reaches standard output in one write.
TEST(RunSummary, TheLongestSummaryIsOneWrite) {
    SummaryFixture f;
    // In milliseconds this is about -1.8e302, or 303 digits before the point.
    f.sum.setupNs = f.sum.dispatchNs = f.sum.totalNs = -std::numeric_limits<double>::max();
    f.sum.frameCount = 1;
    f.cameras[0].subSample = 1;
    f.options.bufferMode = BufferMode::GlobalSubpxStripe;
    f.options.globalSubpxTileSizeOverride = {65535, true};
    f.options.globalSubpxStripeSizeOverride = {65535, true};
    const std::string text = f.write();  // one write
    // Shows that the long numbers were really printed in full.
    EXPECT_GT(text.size(), 5u * 300u);
}

}  // namespace
}  // namespace pexal
