// The render entry's road up to the render driver, with a driver that records
// what it is handed: the render groups, the counts of the request, the output
// directory and array, and the start time.
#include "api/raster_entry.h"

#include <vector>

#include <gtest/gtest.h>

#include "e2e/host_scene.h"
#include "platform/clock.h"
#include "platform/worker_pool.h"

namespace pexal {
namespace {

using pexal_test::HostScene;

// The tests call runRasterRequest with recordingDriver in place of the render driver. It copies
// its arguments into the global recorded and returns driverResult, so a test runs a HostScene and
// then reads what reached the driver. SetUp resets both globals before a fixture test; within one
// test they persist, which lets a second run show by an unchanged call count that it was refused
// earlier. The group plan and the output array are also tested directly, without a scene or
// driver.
struct DriverCall {
    int calls = 0;
    std::vector<RenderGroup> groups;
    std::vector<std::uint32_t> poolThreads;
    std::size_t cameras = 0;
    std::size_t meshes = 0;
    const char* dir = nullptr;
    std::size_t dirLength = 0;
    const NdArray* output = nullptr;
    NdArray outputView;
    std::uint32_t frames = 0;
    std::uint8_t fields = 0;
    std::uint64_t startNs = 0;
};

DriverCall recorded;
ErrorCode driverResult = ErrorCode::Ok;

ErrorCode recordingDriver(std::span<const RenderGroup> groups, std::span<const CameraModel> cameras,
                          std::span<const MeshView> meshes, const RenderOptions&,
                          const char* outputDir, std::size_t outputDirLength, const NdArray* output,
                          std::uint32_t frameCount, std::uint8_t fieldCount,
                          std::uint64_t startNs) noexcept {
    DriverCall& c = recorded;
    ++c.calls;
    c.groups.assign(groups.begin(), groups.end());
    // The record is reused when a test runs twice, so the push_back below must start from an empty
    // list.
    c.poolThreads.clear();
    // Thread counts are read while the call is still running. Later the tests only compare the
    // pool pointers, so they do not depend on a pool outliving its request.
    for (const RenderGroup& g : groups) c.poolThreads.push_back(g.workerPool->threadCount());
    c.cameras = cameras.size();
    c.meshes = meshes.size();
    c.dir = outputDir;
    c.dirLength = outputDirLength;
    c.output = output;
    // The descriptor is copied so its extents and strides can be checked after the call; a null
    // output leaves the previous copy in place.
    if (output != nullptr) c.outputView = *output;
    c.frames = frameCount;
    c.fields = fieldCount;
    c.startNs = startNs;
    return driverResult;
}

class Entry : public ::testing::Test {
  protected:
    void SetUp() override {
        recorded = DriverCall{};
        driverResult = ErrorCode::Ok;
    }
    static ErrorCode run(const HostScene& s) {
        // HostScene::call supplies the request's arguments and the lambda appends the driver as
        // the last one.
        return s.call([](auto... args) { return runRasterRequest(args..., &recordingDriver); });
    }
};

// With no mesh to count from, frames and fields both fall back to 1.
TEST_F(Entry, ZeroMeshesRenderOneFieldOfOneFrameAtModeZero) {
    HostScene s;
    s.meshCount = 0;
    s.options.validate_input_mode = 0;
    ASSERT_EQ(run(s), ErrorCode::Ok);
    EXPECT_EQ(recorded.calls, 1);
    EXPECT_EQ(recorded.meshes, 0u);
    EXPECT_EQ(recorded.frames, 1u);
    EXPECT_EQ(recorded.fields, 1);

    s.options.validate_input_mode = 1;
    EXPECT_EQ(run(s), ErrorCode::NoMeshes);
    EXPECT_EQ(recorded.calls, 1);  // validation failures never reach the driver
}

TEST_F(Entry, ZeroCamerasGiveOneGroupOfAllThreads) {
    HostScene s;
    s.cameraArg = nullptr;  // accepted with a count of 0
    s.cameraCount = 0;
    s.options.total_threads = 3;
    s.options.validate_input_mode = 0;
    ASSERT_EQ(run(s), ErrorCode::Ok);
    ASSERT_EQ(recorded.groups.size(), 1u);
    EXPECT_EQ(recorded.groups[0].workerCount, 3);
    EXPECT_EQ(recorded.poolThreads[0], 2u);
    // The same scene is refused at mode 2, so the fallback to a single group is seen only when
    // validation lets zero cameras through.
    s.options.validate_input_mode = 2;
    EXPECT_EQ(run(s), ErrorCode::NoCameras);
}

// For 8 threads and 3 cameras the divisors are 1, 2, 4 and 8; the largest not above 3 is 2, giving
// 2 groups of 4 workers. Zero threads or zero cameras are planned as one.
TEST(RenderGroupPlan, LargestDivisorOfTheThreadsNotAboveTheCameras) {
    struct Row {
        std::uint16_t threads;
        std::uint32_t cameras, groups;
        std::uint16_t workers;
    };
    const Row rows[] = {
        {0, 1, 1, 1}, {1, 4, 1, 1},  {8, 3, 2, 4},   {8, 9, 8, 1},         {8, 8, 8, 1},
        {7, 3, 1, 7}, {12, 5, 4, 3}, {12, 0, 1, 12}, {65535, 1, 1, 65535}, {6, 4, 3, 2},
    };
    for (const Row& r : rows) {
        const RenderGroupPlan p = planRenderGroups(r.threads, r.cameras);
        EXPECT_EQ(p.groupCount, r.groups) << r.threads << " threads, " << r.cameras << " cameras";
        EXPECT_EQ(p.workersPerGroup, r.workers)
            << r.threads << " threads, " << r.cameras << " cameras";
    }
}

TEST_F(Entry, EveryGroupHasItsOwnPool) {
    HostScene s;
    s.options.total_threads = 12;
    s.useCameras(5);
    ASSERT_EQ(run(s), ErrorCode::Ok);
    ASSERT_EQ(recorded.groups.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(recorded.groups[i].workerCount, 3);
        EXPECT_EQ(recorded.poolThreads[i], 2u);  // the group's own thread is the third worker
        // Comparing with the earlier groups only covers each pair once.
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(recorded.groups[i].workerPool, recorded.groups[j].workerPool);
    }
    // Five cameras share four groups, so the camera list must not be cut to the group count.
    EXPECT_EQ(recorded.cameras, 5u);
}

// The displacements hold three frames and an RGB texture gives three fields.
TEST_F(Entry, CountsComeFromTheValidation) {
    HostScene s;
    s.useDisplacements();
    s.useTexture(1, 0);
    ASSERT_EQ(run(s), ErrorCode::Ok);
    EXPECT_EQ(recorded.frames, 3u);
    EXPECT_EQ(recorded.fields, 3);
}

TEST_F(Entry, OutputDirectoryAndArrayAsGiven) {
    HostScene s;
    ASSERT_EQ(run(s), ErrorCode::Ok);
    EXPECT_EQ(recorded.dir, nullptr);
    EXPECT_EQ(recorded.dirLength, 0u);
    EXPECT_EQ(recorded.output, nullptr);

    const char dir[] = "out/run 1";
    s.outputDir = dir;
    s.useMemoryOutput();
    ASSERT_EQ(run(s), ErrorCode::Ok);
    // This compares addresses, not text: the caller's pointer itself must arrive. The length of 9
    // leaves out the terminating zero.
    EXPECT_EQ(recorded.dir, dir);
    EXPECT_EQ(recorded.dirLength, 9u);
    ASSERT_NE(recorded.output, nullptr);
    EXPECT_EQ(recorded.outputView.data, s.output.data());
    EXPECT_EQ(recorded.outputView.ndim, 5u);
    EXPECT_EQ(recorded.outputView.count, 2u * 48 * 64);
    // Strides count elements, not bytes: the first equals the whole count of 6144, and the second
    // is half of it.
    EXPECT_EQ(recorded.outputView.strides[0], 2u * 48 * 64);
    EXPECT_EQ(recorded.outputView.strides[1], 48u * 64);

    // An empty directory text is the render driver's to refuse.
    s.outputDir = "";
    ASSERT_EQ(run(s), ErrorCode::Ok);
    EXPECT_NE(recorded.dir, nullptr);
    EXPECT_EQ(recorded.dirLength, 0u);
}

// The start time has no fixed value to compare with, so two clock readings around the call bracket
// it.
TEST_F(Entry, DriverErrorIsTheCallsErrorAndStartTimePrecedesIt) {
    HostScene s;
    driverResult = ErrorCode::BadPathName;
    const std::uint64_t before = monotonicNs();
    EXPECT_EQ(run(s), ErrorCode::BadPathName);
    const std::uint64_t after = monotonicNs();
    EXPECT_EQ(recorded.calls, 1);
    EXPECT_LE(before, recorded.startNs);
    EXPECT_LE(recorded.startNs, after);
}

TEST(OutputArray, NullDescriptorEmptyArrayAndNullData) {
    EXPECT_FALSE(buildOutputArray(nullptr).value.has_value());

    // A zero extent makes the count 0, and then null data is accepted.
    const OutputArrayDesc empty{nullptr, 2, 3, 1, 0, 64};
    const Result<std::optional<NdArray>> e = buildOutputArray(&empty);
    ASSERT_TRUE(e.ok());
    ASSERT_TRUE(e.value.has_value());
    EXPECT_EQ(e.value->count, 0u);
    EXPECT_EQ(e.value->data, nullptr);

    // The same record with 10 in place of the zero has elements to write, so null data is an
    // error.
    const OutputArrayDesc null{nullptr, 2, 3, 1, 10, 64};
    EXPECT_EQ(buildOutputArray(&null).code, ErrorCode::NullPointer);
    // Strides that overflow 32 bits even though a zero extent empties the array.
    const OutputArrayDesc wide{nullptr, 0, 0x10000, 1, 0x10000, 2};
    // 0x10000 * 1 * 0x10000 * 2 is 2^33, so the outermost stride does not fit even though the
    // count is 0.
    EXPECT_EQ(buildOutputArray(&wide).code, ErrorCode::OutOfMemory);
}

}  // namespace
}  // namespace pexal
