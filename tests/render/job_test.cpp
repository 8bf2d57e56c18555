// Jobs: the direct-output rule, missing memory output, the mean node count,
// the driver's setup errors.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render/job.h"
#include "render_fixture.h"
#include "support/temp_dir.h"

namespace pexal::test {
namespace {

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
