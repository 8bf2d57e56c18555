// Jobs: the copy into the caller's array, the direct-output rule, missing
// memory output, the mean node count.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render/job.h"
#include "render_fixture.h"
#include "support/temp_dir.h"

namespace pexal::test {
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

TEST(MemoryOutput, DirectOutputRule) {
    std::vector<double> storage(1);
    CameraWorkRecord cams[2];
    cams[0].width = cams[1].width = 8;
    cams[0].height = cams[1].height = 6;
    struct Row {
        ImageMode mode;
        std::uint8_t fields;
        std::uint32_t planes;
        std::uint32_t secondWidth;
        bool direct;
    };
    const Row rows[] = {
        {ImageMode::Fields, 2, 2, 8, true},
        {ImageMode::Grey, 1, 1, 8, true},
        {ImageMode::Rgb, 3, 3, 8, true},
        {ImageMode::Grey, 3, 1, 8, false},    // converted to one plane
        {ImageMode::Rgb, 1, 3, 8, false},     // one field repeated
        {ImageMode::Fields, 2, 2, 7, false},  // cameras of different sizes
    };
    for (const Row& r : rows) {
        cams[1].width = r.secondWidth;
        NdArray out = makeContiguousView(storage.data(), {2, 1, r.planes, 6, 8});
        EXPECT_EQ(decideDirectOutput(&out, cams, 2, r.mode, r.fields), r.direct)
            << int(r.mode) << " " << int(r.fields);
    }
    EXPECT_FALSE(decideDirectOutput(nullptr, cams, 2, ImageMode::Fields, 2));
    // One camera always passes the size rule.
    cams[0].width = 8;
    NdArray out = makeContiguousView(storage.data(), {1, 1, 1, 6, 8});
    EXPECT_TRUE(decideDirectOutput(&out, cams, 1, ImageMode::Grey, 1));
}

// Memory output asked for without an array (request validation off): the
// first job fails with "NoResult" after its raster stage; with direct output
// impossible the raster stage itself cannot fail on it.
TEST(MemoryOutput, MissingArrayFailsTheFirstJob) {
    TestPlate plate(2, 2);
    RenderCall call;
    call.cameras = {testCamera(16, 12)};
    call.meshes = {plate.view};
    call.frames = 2;
    call.options.saveStrategy = SaveStrategy::Memory;
    TestGroups groups(1, 1);
    EXPECT_EQ(call.run(groups.groups), ErrorCode::NoResult);
    EXPECT_EQ(call.log.jobIds(RenderProbe::RasterStage), (std::multiset<std::uint64_t>{0}));
}

TEST(Jobs, MeanNodesPerElementIsAMeanOverMeshes) {
    JobRecord job;
    EXPECT_TRUE(std::isnan(meanNodesPerElement(job)));
    PreparedMesh meshes[3];
    meshes[0].elementKind = ElementKind::Tri3;
    meshes[1].elementKind = ElementKind::Quad9;
    meshes[2].elementKind = ElementKind::Quad4;
    job.geometry.preparedMeshes = meshes;
    job.geometry.meshResultCount = 3;
    EXPECT_DOUBLE_EQ(meanNodesPerElement(job), 16.0 / 3.0);
}

// A camera that cannot be built ends the call before any job; an empty
// non-null output directory is refused; an existing directory is used as it
// is.
TEST(Driver, SetupErrors) {
    TestPlate plate(2, 1);
    {
        RenderCall call;
        call.cameras = {testCamera(16, 12)};
        call.cameras[0].psf.type = PsfType::Gaussian;
        call.cameras[0].psf.sigmaX = 1.0;
        call.cameras[0].psf.supportPx = 1e300;  // a kernel that cannot be built
        call.meshes = {plate.view};
        TestGroups groups(1, 1);
        EXPECT_EQ(call.run(groups.groups), ErrorCode::OutOfMemory);
        EXPECT_TRUE(call.log.events.empty());
    }
    {
        // A camera too large for 16-bit tile coordinates fails before any
        // per-sample work (its sample centres alone would take seconds).
        RenderCall call;
        call.cameras = {testCamera(16, 12), testCamera(70000, 1 << 20)};
        call.meshes = {plate.view};
        TestGroups groups(1, 1);
        EXPECT_EQ(call.run(groups.groups), ErrorCode::Overflow);
        EXPECT_TRUE(call.log.events.empty());
    }
    {
        RenderCall call;
        call.cameras = {testCamera(16, 12)};
        call.meshes = {plate.view};
        call.outputDir = "";
        TestGroups groups(1, 1);
        EXPECT_EQ(call.run(groups.groups), ErrorCode::BadPathName);
    }
    {
        const TempDir tmp("pexal_dir");
        ASSERT_TRUE(tmp.ok());
        const std::string nested = tmp.str() + "/a/b";
        for (int pass = 0; pass < 2; ++pass) {  // created, then found
            RenderCall call;
            call.cameras = {testCamera(16, 12)};
            call.meshes = {plate.view};
            call.options.saveStrategy = SaveStrategy::ImageFiles;
            call.outputDir = nested.c_str();
            TestGroups groups(1, 1);
            EXPECT_EQ(call.run(groups.groups), ErrorCode::Ok);
            FILE* fp = std::fopen((nested + "/cam0_frame0_field0.csv").c_str(), "rb");
            EXPECT_NE(fp, nullptr);
            if (fp != nullptr) std::fclose(fp);
        }
    }
}

}  // namespace
}  // namespace pexal::test
