// The asynchronous saver: slot hand-over order, the save thread's errors
// reaching the render group, and the diagnostic maps a slot takes over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "render_fixture.h"
#include "support/temp_dir.h"

namespace pexal::test {
namespace {

struct SaverCall : RenderCall {
    TestPlate plate{3, 6};
    explicit SaverCall(std::uint32_t slots, std::uint32_t cameras = 1) {
        for (std::uint32_t i = 0; i < cameras; ++i)
            this->cameras.push_back(testCamera(16, 12, 0.01 * i));
        meshes = {plate.view};
        frames = 6;
        options.renderMode = RenderMode::AllJobs;
        options.saveStrategy = SaveStrategy::ImageFiles;
        options.asyncSave = true;
        options.saveFrameBuffCount = slots;
    }
    // Index in the log of the first event at point p for job id.
    std::ptrdiff_t indexOf(RenderProbe p, std::uint64_t id) {
        std::lock_guard<std::mutex> lock(log.mutex);
        for (std::size_t i = 0; i < log.events.size(); ++i)
            if (log.events[i].point == p && log.events[i].jobId == id)
                return static_cast<std::ptrdiff_t>(i);
        return -1;
    }
};

// With one slot the group renders a frame only after the save thread has
// taken the previous one; every frame is saved on the save thread, in order.
TEST(AsyncSaver, OneSlotAlternatesRenderAndSave) {
    SaverCall call(1);
    TestGroups groups(1, 2);
    ASSERT_EQ(call.run(groups.groups), ErrorCode::Ok);
    const auto saves = call.log.of(RenderProbe::SaveFrame);
    ASSERT_EQ(saves.size(), 6u);
    for (std::uint64_t id = 0; id < 6; ++id) {
        EXPECT_TRUE(saves[id].asyncSave);
        EXPECT_EQ(saves[id].jobId, id);
        if (id > 0)
            EXPECT_LT(call.indexOf(RenderProbe::SaveFrame, id - 1),
                      call.indexOf(RenderProbe::RasterStage, id));
    }
}

// A save error reaches the render side at its next take of the queue: no
// further frame is rendered (one slot: the failed slot is never freed) and
// the group returns the save thread's first error.
TEST(AsyncSaver, SaveErrorStopsTheGroup) {
    SaverCall call(1);
    call.log.inject = [](const ProbeEvent& e) {
        return e.point == RenderProbe::SaveFrame && e.jobId == 2 ? ErrorCode::NoSpaceLeft
                                                                 : ErrorCode::Ok;
    };
    TestGroups groups(1, 1);
    EXPECT_EQ(call.run(groups.groups), ErrorCode::NoSpaceLeft);
    EXPECT_EQ(call.log.jobIds(RenderProbe::RasterStage), (std::multiset<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(call.log.jobIds(RenderProbe::SaveFrame), (std::multiset<std::uint64_t>{0, 1, 2}));
}

// The last frames fail to save after the cursor is exhausted: the loop still
// returns the save error (from the saver's stop), with several slots and
// groups.
TEST(AsyncSaver, SaveErrorAfterTheLastClaimIsStillReturned) {
    for (std::uint32_t slots : {1u, 3u}) {
        SaverCall call(slots, 2);
        call.options.frameBatchSize = 3;
        call.log.inject = [](const ProbeEvent& e) {
            return e.point == RenderProbe::SaveFrame && e.jobId == 11 ? ErrorCode::DiskQuota
                                                                      : ErrorCode::Ok;
        };
        TestGroups groups(2, 1);
        EXPECT_EQ(call.run(groups.groups), ErrorCode::DiskQuota) << slots;
    }
}

// A conversion the image mode does not support fails the call the same way
// with and without the saver.
TEST(AsyncSaver, ConversionErrorIsTheGroupsError) {
    for (bool async : {false, true}) {
        SaverCall call(2);
        call.options.asyncSave = async;
        call.options.imageMode = ImageMode::Grey;
        call.fields = 2;
        TestPlate twoFields(3, 6, 2);
        call.meshes = {twoFields.view};
        TestGroups groups(1, 1);
        EXPECT_EQ(call.run(groups.groups), ErrorCode::UnsuppedImageModeFieldCount) << async;
        // Nothing was saved after the failed frame.
        EXPECT_LE(call.log.of(RenderProbe::SaveFrame).size(), 1u);
    }
}

// A raster error while rendering into a slot gives the slot back and ends the
// group with that error; the frames already handed over are still saved.
TEST(AsyncSaver, RasterErrorReleasesTheSlot) {
    SaverCall call(2);
    call.log.inject = [](const ProbeEvent& e) {
        return e.point == RenderProbe::RasterStage && e.jobId == 3 ? ErrorCode::SingularJac
                                                                   : ErrorCode::Ok;
    };
    TestGroups groups(1, 1);
    EXPECT_EQ(call.run(groups.groups), ErrorCode::SingularJac);
    EXPECT_EQ(call.log.jobIds(RenderProbe::SaveFrame), (std::multiset<std::uint64_t>{0, 1, 2}));
}

// Full statistics with the saver: each slot takes its job's diagnostic maps
// over, and the save thread writes the reports from them after the group has
// reset its batch storage and moved on. Every job's report files appear.
TEST(AsyncSaver, SlotsKeepTheDiagnosticMapsPastTheBatch) {
    const TempDir tmp("pexal_saver");
    ASSERT_TRUE(tmp.ok());
    const std::string dir = tmp.str();
    SaverCall call(2, 2);
    call.outputDir = dir.c_str();
    call.options.reportMode = ReportMode::Full;
    call.options.frameBatchSize = 3;
    call.options.diag.xi = true;
    static const ImageSaveOptions kStatsFormats[2] = {{}, {}};
    call.options.fullStatsFormats = kStatsFormats;
    call.options.fullStatsFormatsCount = 2;
    TestGroups groups(1, 1);
    ASSERT_EQ(call.run(groups.groups), ErrorCode::Ok);
    for (std::uint32_t f = 0; f < 6; ++f) {
        for (std::uint32_t c = 0; c < 2; ++c) {
            const std::string report = dir + "/report_stats_cam" + std::to_string(c) + "_frame" +
                                       std::to_string(f) + ".txt";
            FILE* fp = std::fopen(report.c_str(), "rb");
            EXPECT_NE(fp, nullptr) << report;
            if (fp != nullptr) std::fclose(fp);
        }
    }
    // Each report also went to standard error.
    const std::string err = call.err.text();
    std::size_t reports = 0;
    const std::string title = "RASTER REPORT - FRAME";
    for (std::size_t at = err.find(title); at != std::string::npos; at = err.find(title, at + 1))
        ++reports;
    EXPECT_EQ(reports, 12u);
}

}  // namespace
}  // namespace pexal::test
