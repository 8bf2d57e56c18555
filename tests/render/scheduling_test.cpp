// Job scheduling: which job ids the render groups claim, in which batches,
// and what happens to the other groups and frames when one job fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "render/workspace.h"
#include "render_fixture.h"

namespace pexal::test {
namespace {

struct ScheduleCase {
    const char* name;
    RenderMode mode;
    std::uint32_t groups;
    std::uint16_t workers;
    std::uint16_t batch;
    std::uint32_t cameras;
    std::uint32_t frames;
};

const ScheduleCase kSchedules[] = {
    {"one group, batch 1", RenderMode::AllJobs, 1, 1, 1, 1, 3},
    {"one group, batch 2 over 5 jobs", RenderMode::AllJobs, 1, 2, 2, 1, 5},
    {"three groups, batch 2", RenderMode::AllJobs, 3, 1, 2, 3, 4},
    {"two groups, batch larger than the run", RenderMode::AllJobs, 2, 2, 50, 2, 3},
    {"four groups, batch 3", RenderMode::AllJobs, 4, 1, 3, 5, 3},
    {"frame by frame, one group", RenderMode::FrameByFrame, 1, 3, 1, 2, 3},
    {"frame by frame, three groups, batch 2", RenderMode::FrameByFrame, 3, 1, 2, 4, 3},
    {"frame by frame, batch beyond the cameras", RenderMode::FrameByFrame, 2, 2, 7, 3, 2},
};

class Scheduling : public ::testing::TestWithParam<ScheduleCase> {};

// Every job id of the run is built, rasterised and saved exactly once, with
// camera = id mod cameras and frame = id div cameras; batches are aligned
// blocks of the batch size, cut at the end of the claim range.
TEST_P(Scheduling, EveryJobOnceInAlignedBatches) {
    const ScheduleCase& c = GetParam();
    TestPlate plate(4, c.frames);
    RenderCall call;
    for (std::uint32_t i = 0; i < c.cameras; ++i)
        call.cameras.push_back(testCamera(32, 24, 0.01 * i));
    call.meshes = {plate.view};
    call.frames = c.frames;
    call.options.renderMode = c.mode;
    call.options.frameBatchSize = c.batch;
    call.options.saveStrategy = SaveStrategy::ImageFiles;  // files need a directory: none given
    TestGroups groups(c.groups, c.workers);
    ASSERT_EQ(call.run(groups.groups), ErrorCode::Ok);

    const std::uint64_t total = std::uint64_t{c.cameras} * c.frames;
    std::multiset<std::uint64_t> all;
    for (std::uint64_t id = 0; id < total; ++id) all.insert(id);
    EXPECT_EQ(call.log.jobIds(RenderProbe::JobBuilt), all);
    EXPECT_EQ(call.log.jobIds(RenderProbe::RasterStage), all);
    EXPECT_EQ(call.log.jobIds(RenderProbe::SaveFrame), all);
    for (const ProbeEvent& e : call.log.of(RenderProbe::JobBuilt)) {
        EXPECT_EQ(e.cameraIndex, e.jobId % c.cameras);
        EXPECT_EQ(e.frameIndex, e.jobId / c.cameras);
        EXPECT_LT(e.group, c.groups);
    }
    // Claim ranges: [0, total) in all-jobs mode, each frame's cameras in
    // frame-by-frame mode.
    const std::uint64_t range = c.mode == RenderMode::AllJobs ? total : c.cameras;
    for (const ProbeEvent& e : call.log.of(RenderProbe::BatchClaimed)) {
        const std::uint64_t base =
            c.mode == RenderMode::AllJobs ? 0 : (e.firstId / c.cameras) * c.cameras;
        const std::uint64_t offset = e.firstId - base;
        EXPECT_EQ(offset % c.batch, 0u) << e.firstId;
        EXPECT_EQ(e.idCount, std::min<std::uint64_t>(c.batch, range - offset)) << e.firstId;
    }
    if (c.mode == RenderMode::FrameByFrame) {
        // Frames are dispatched one after the other.
        std::uint32_t frame = 0;
        for (const ProbeEvent& e : call.log.of(RenderProbe::JobBuilt)) {
            EXPECT_GE(e.frameIndex, frame);
            frame = e.frameIndex;
        }
    }
    if (c.groups == 1) {
        std::vector<std::uint64_t> ids;
        for (const ProbeEvent& e : call.log.of(RenderProbe::JobBuilt)) ids.push_back(e.jobId);
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    }
}

INSTANTIATE_TEST_SUITE_P(Render, Scheduling, ::testing::ValuesIn(kSchedules), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

TEST(Scheduling, FiveJobsInBatchesOfTwo) {
    TestPlate plate(2, 5);
    RenderCall call;
    call.cameras = {testCamera(16, 12)};
    call.meshes = {plate.view};
    call.frames = 5;
    call.options.renderMode = RenderMode::AllJobs;
    call.options.frameBatchSize = 2;
    TestGroups groups(1, 1);
    ASSERT_EQ(call.run(groups.groups), ErrorCode::Ok);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> batches;
    for (const ProbeEvent& e : call.log.of(RenderProbe::BatchClaimed))
        batches.emplace_back(e.firstId, e.idCount);
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected{{0, 2}, {2, 2}, {4, 1}};
    EXPECT_EQ(batches, expected);
}

TEST(Scheduling, NoCameraMeansNoJob) {
    TestPlate plate(2, 2);
    RenderCall call;
    call.meshes = {plate.view};
    call.frames = 2;
    call.options.asyncSave = true;
    call.options.saveStrategy = SaveStrategy::ImageFiles;
    for (RenderMode mode : {RenderMode::AllJobs, RenderMode::FrameByFrame}) {
        call.options.renderMode = mode;
        TestGroups groups(2, 1);
        EXPECT_EQ(call.run(groups.groups), ErrorCode::Ok);
    }
    EXPECT_TRUE(call.log.of(RenderProbe::BatchClaimed).empty());
}

// A job that fails stops its own group at once: the rest of its batch never
// renders and the group claims nothing more; the other groups render every
// other id; the call returns the failing job's error.
TEST(FailingJob, StopsItsGroupWhileOthersFinish) {
    for (RenderMode mode : {RenderMode::AllJobs, RenderMode::FrameByFrame}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const std::uint32_t cameras = 3, frames = 4;
        TestPlate plate(4, frames);
        RenderCall call;
        for (std::uint32_t i = 0; i < cameras; ++i)
            call.cameras.push_back(testCamera(24, 16, 0.01 * i));
        call.meshes = {plate.view};
        call.frames = frames;
        call.options.renderMode = mode;
        call.options.frameBatchSize = 2;
        call.options.reportMode = ReportMode::PerFrame;
        const std::uint64_t failing = mode == RenderMode::AllJobs ? 4 : 6;  // first of its batch
        call.log.inject = [failing](const ProbeEvent& e) {
            return e.point == RenderProbe::RasterStage && e.jobId == failing
                       ? ErrorCode::WriteFailed
                       : ErrorCode::Ok;
        };
        TestGroups groups(3, 1);
        EXPECT_EQ(call.run(groups.groups), ErrorCode::WriteFailed);

        std::uint32_t failedGroup = UINT32_MAX;
        std::uint64_t batchFirst = 0, batchCount = 0;
        for (const ProbeEvent& e : call.log.of(RenderProbe::BatchClaimed)) {
            if (failing >= e.firstId && failing < e.firstId + e.idCount) {
                failedGroup = e.group;
                batchFirst = e.firstId;
                batchCount = e.idCount;
            }
        }
        ASSERT_NE(failedGroup, UINT32_MAX);
        const auto rastered = call.log.jobIds(RenderProbe::RasterStage);
        const std::uint64_t last = mode == RenderMode::AllJobs ? cameras * frames : 3 * cameras;
        for (std::uint64_t id = 0; id < last; ++id) {
            const bool inFailedBatch = id >= batchFirst && id < batchFirst + batchCount;
            if (inFailedBatch && id > failing) {
                EXPECT_EQ(rastered.count(id), 0u) << id;
            } else if (!inFailedBatch) {
                EXPECT_EQ(rastered.count(id), 1u) << id;
            }
        }
        // The failing group claimed no batch after the failing one.
        std::uint64_t lastClaim = 0;
        for (const ProbeEvent& e : call.log.of(RenderProbe::BatchClaimed))
            if (e.group == failedGroup) lastClaim = std::max(lastClaim, e.firstId);
        EXPECT_EQ(lastClaim, batchFirst);
        if (mode == RenderMode::FrameByFrame) {
            // No frame after the failing one is dispatched.
            for (const ProbeEvent& e : call.log.of(RenderProbe::JobBuilt))
                EXPECT_LE(e.frameIndex, 2u);
        }
        // No run summary after a failure.
        EXPECT_EQ(call.out.text().find("PEXAL RASTER RENDER SUMMARY"), std::string::npos);
    }
}

// A group thread that cannot be started: no later thread starts, the calling
// thread's own group does not run, the threads already started finish the
// whole cursor and are joined, and the start error is the result.
TEST(GroupThreads, FailedStartJoinsTheThreadsAlreadyRunning) {
    const std::uint32_t cameras = 4, frames = 3;
    TestPlate plate(2, frames);
    RenderCall call;
    for (std::uint32_t i = 0; i < cameras; ++i)
        call.cameras.push_back(testCamera(16, 12, 0.01 * i));
    call.meshes = {plate.view};
    call.frames = frames;
    call.options.renderMode = RenderMode::AllJobs;
    call.log.inject = [](const ProbeEvent& e) {
        return e.point == RenderProbe::GroupThreadStart && e.group == 2 ? ErrorCode::Unexpected
                                                                        : ErrorCode::Ok;
    };
    TestGroups groups(4, 1);
    EXPECT_EQ(call.run(groups.groups), ErrorCode::Unexpected);
    std::set<std::uint32_t> groupsThatRan;
    for (const ProbeEvent& e : call.log.of(RenderProbe::JobBuilt)) groupsThatRan.insert(e.group);
    EXPECT_EQ(groupsThatRan, std::set<std::uint32_t>{1});
    EXPECT_EQ(call.log.of(RenderProbe::RasterStage).size(), std::size_t{cameras} * frames);
    // Group 3 was never started.
    for (const ProbeEvent& e : call.log.of(RenderProbe::GroupThreadStart)) EXPECT_LE(e.group, 2u);
}

// A batch that fails before its geometry, at report mode 2: the diagnostic
// maps of the jobs that were built and never ran are released (the sanitizer
// build reports a leak otherwise).
TEST(FailingJob, FullStatisticsBatchReleasesEveryJobsMaps) {
    TestPlate plate(3, 4);
    RenderCall call;
    call.cameras = {testCamera(24, 16), testCamera(24, 16, 0.01)};
    call.meshes = {plate.view};
    call.frames = 4;
    call.options.renderMode = RenderMode::AllJobs;
    call.options.reportMode = ReportMode::Full;
    call.options.frameBatchSize = 3;
    static const ImageSaveOptions kStatsFormats[2] = {{}, {}};
    call.options.fullStatsFormats = kStatsFormats;
    call.options.fullStatsFormatsCount = 2;
    for (RenderProbe point : {RenderProbe::RasterStage, RenderProbe::SaveFrame}) {
        call.log.inject = [point](const ProbeEvent& e) {
            return e.point == point && e.jobId == 4 ? ErrorCode::InputOutput : ErrorCode::Ok;
        };
        for (bool async : {false, true}) {
            call.options.asyncSave = async;
            call.options.saveStrategy = SaveStrategy::ImageFiles;
            TestGroups groups(1, 1);
            EXPECT_EQ(call.run(groups.groups), ErrorCode::InputOutput);
        }
    }
}

// At report mode 2 a group holds one set of diagnostic maps at a time,
// whatever the batch size: a job takes its set when it starts drawing and
// gives it back with its frame, the next job of the same camera size takes
// the same set, and a job of another size frees it before it takes its own.
TEST(FullStatistics, AGroupHoldsOneSetOfMapsAtATime) {
    TestPlate plate(3, 4);
    RenderCall call;
    call.cameras = {testCamera(24, 16), testCamera(24, 16, 0.01), testCamera(40, 16)};
    call.meshes = {plate.view};
    call.frames = 3;
    call.options.renderMode = RenderMode::AllJobs;
    call.options.reportMode = ReportMode::Full;
    call.options.frameBatchSize = 4;
    GroupWorkspace workspace;
    TestGroups groups(1, 2);
    groups.groups[0].workspace = &workspace;
    std::vector<std::size_t> held;  // before each job takes its set
    call.log.inject = [&](const ProbeEvent& e) {
        if (e.point == RenderProbe::RasterStage) held.push_back(workspace.diagMaps.bytesHeld());
        return ErrorCode::Ok;
    };
    ASSERT_EQ(call.run(groups.groups), ErrorCode::Ok);
    ASSERT_EQ(held.size(), 9u);
    // The largest set: the 40 x 16 camera's nine maps (tile side 1 is as
    // good as any here: without flags there are no tile maps).
    DiagMapStore store;
    FrameStats largest;
    ASSERT_EQ(store.acquire(largest, call.options.diag, {40, 16, 2, 1}, WorkerGroup{}),
              ErrorCode::Ok);
    EXPECT_EQ(held[0], 0u);
    for (const std::size_t bytes : held) EXPECT_LE(bytes, store.bytesHeld());
    EXPECT_GT(held[1], 0u);
    EXPECT_LE(workspace.diagMaps.bytesHeld(), store.bytesHeld());
}

}  // namespace
}  // namespace pexal::test
