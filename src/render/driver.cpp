#include "render/driver.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string_view>

#include "camera/camera_setup.h"
#include "camera/sample_grid.h"
#include "geometry/binning.h"
#include "geometry/job.h"
#include "geometry/snapshot.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/large_block.h"
#include "platform/parallel_for.h"
#include "platform/thread.h"
#include "render/group_loop.h"
#include "render/render_context.h"
#include "render/render_hooks.h"
#include "render/report_camera.h"
#include "render/workspace.h"
#include "report/report_frame.h"
#include "report/run_summary.h"

namespace pexal {
namespace {

// The inversion check of a camera's centre tables, its rows split over the
// first group's workers. The error is the one of the first failing entry in
// row-major order: each range reports its own first failure and the lowest
// failing range wins.
// A camera with a kept grid has the centres the check inverts stored in
// it, and the image's cells published once every row passed.
ErrorCode checkCameraCentres(const CameraWorkRecord& record, const RenderGroup& group,
                             CameraSampleGrid* keep) noexcept {
    const std::uint32_t rows = centreCheckRowCount(record);
    if (rows == 0) return ErrorCode::Ok;
    constexpr std::uint32_t kMaxRanges = 64;
    const std::uint32_t n =
        std::min({std::max<std::uint32_t>(group.workerCount, 1), kMaxRanges, rows});
    ErrorCode errors[kMaxRanges] = {};
    const ErrorCode awaited = parallelForEven(
        WorkerGroup{group.workerPool, n}, rows,
        [&record, &errors, keep](std::uint32_t i, std::uint32_t first, std::uint32_t end) noexcept {
            errors[i] = checkCentreRows(record, first, end, keep);
        });
    for (std::uint32_t i = 0; i < n; ++i) {
        if (errors[i] != ErrorCode::Ok) return errors[i];
    }
    PEXAL_TRY(awaited);
    if (keep != nullptr && checkKeepsCentres(record)) keep->publishImage();
    return ErrorCode::Ok;
}

// The call's kept sample-centre grids, one per camera (unattached for a
// camera without one), and their storage, all within the call's budget.
class SampleGrids {
  public:
    SampleGrids() = default;
    SampleGrids(const SampleGrids&) = delete;
    SampleGrids& operator=(const SampleGrids&) = delete;

    bool reserve(std::uint32_t n, std::uint64_t budget) noexcept {
        grids_.reset(new (std::nothrow) CameraSampleGrid[std::max<std::uint32_t>(n, 1)]);
        blocks_.reset(new (std::nothrow) LargeBlock[std::max<std::uint32_t>(n, 1)]);
        left_ = budget;
        return grids_ != nullptr && blocks_ != nullptr;
    }
    // Gives camera i a grid when it gains from one and it fits what is left
    // of the budget: the frames of the call after the first read it, and
    // the first frame reads what the set-up check stored. A grid whose
    // memory the system refuses is not kept; nothing fails.
    void keepFor(std::uint32_t i, const CameraWorkRecord& record, const RenderOptions& options,
                 std::uint32_t frameCount) noexcept {
        if (frameCount < 2 && !checkKeepsCentres(record)) return;
        const std::uint16_t ring = rasterHaloPx(options, record.psfKernel.haloPx);
        const std::uint16_t cell = jobTileSize(options, record, ring);
        const std::uint64_t bytes = CameraSampleGrid::storageBytes(record, ring, cell);
        if (bytes == 0 || bytes > left_) return;
        void* storage = blocks_[i].reserve(static_cast<std::size_t>(bytes));
        if (storage == nullptr) return;
        left_ -= bytes;
        grids_[i].attach(record, ring, cell, storage);
    }
    CameraSampleGrid* grid(std::uint32_t i) const noexcept {
        return grids_[i].attached() ? &grids_[i] : nullptr;
    }
    CameraSampleGrid* data() const noexcept { return grids_.get(); }

  private:
    std::unique_ptr<CameraSampleGrid[]> grids_;
    std::unique_ptr<LargeBlock[]> blocks_;
    std::uint64_t left_ = 0;
};

// The call's camera work records: each record added owns its tables until
// the array goes.
class CameraRecords {
  public:
    CameraRecords() = default;
    CameraRecords(const CameraRecords&) = delete;
    CameraRecords& operator=(const CameraRecords&) = delete;
    ~CameraRecords() {
        for (std::uint32_t i = 0; i < built_; ++i) releaseCameraTables(records_[i]);
    }

    // Room for n records; false when it cannot be had.
    bool reserve(std::uint32_t n) noexcept {
        records_.reset(new (std::nothrow) CameraWorkRecord[n]);
        return records_ != nullptr;
    }
    // Takes a built record over as the next one.
    CameraWorkRecord& add(const CameraWorkRecord& record) noexcept {
        records_[built_] = record;
        return records_[built_++];
    }
    CameraWorkRecord* data() const noexcept { return records_.get(); }

  private:
    std::unique_ptr<CameraWorkRecord[]> records_;
    std::uint32_t built_ = 0;
};

// Everything the driver builds, released in the reverse order of the members
// on every path: the workspaces, the field ranges, the cameras, the snapshot,
// the output directory.
struct DriverStorage {
    Directory directory;  // open when the call has an output directory
    Arena arena;          // the mesh snapshot, when the first group has no workspace of its own
    CameraRecords cameras;
    SampleGrids sampleGrids;  // points to the cameras: goes before them
    std::unique_ptr<FieldRange[]> fieldRanges;
    // Workspaces of the groups that come without one, and the workspace
    // each group renders in (its own or one of these).
    std::unique_ptr<GroupWorkspace[]> workspaces;
    std::uint32_t workspaceCount = 0;
    std::unique_ptr<GroupWorkspace*[]> groupWorkspaces;

    DriverStorage() = default;
    DriverStorage(const DriverStorage&) = delete;
    DriverStorage& operator=(const DriverStorage&) = delete;
    ~DriverStorage() {
        // A workspace made for the call gives its memory back at once.
        for (std::uint32_t i = 0; i < workspaceCount; ++i) workspaces[i].release();
    }
};

// One dispatch: group 0 on the calling thread, every other group on a thread
// of its own, all joined before the result is read. A thread that cannot be
// started stops the dispatch: no later thread starts and the calling thread's
// own loop does not run, but the threads already running finish the cursor
// and are joined; the start error is the result.
ErrorCode dispatchGroups(std::span<const RenderGroup> groups, RenderContext& ctx,
                         GroupWorkspace* const* workspaces) noexcept {
    const std::uint64_t extra = groups.empty() ? UINT64_MAX : groups.size() - 1;
    if (extra >= (std::uint64_t{1} << 30)) return ErrorCode::OutOfMemory;
    ctx.cursor.store(0);
    ctx.firstError.clear();

    std::unique_ptr<Thread[]> threads(new (std::nothrow) Thread[extra]);
    if (!threads) return ErrorCode::OutOfMemory;
    std::uint32_t started = 0;
    ErrorCode startError = ErrorCode::Ok;
    for (std::uint32_t g = 1; g < groups.size(); ++g) {
        ProbeEvent e;
        e.point = RenderProbe::GroupThreadStart;
        e.group = g;
        startError = ctx.hooks->fire(e);
        if (startError != ErrorCode::Ok) break;
        const RenderGroup group = groups[g];
        GroupWorkspace* ws = workspaces[g];
        Result<Thread> t = ErrorCode::OutOfMemory;
        try {
            t = Thread::start(
                [group, g, &ctx, ws] { ctx.firstError.store(runGroupLoop(group, g, ctx, *ws)); });
        } catch (...) {
            t = ErrorCode::OutOfMemory;
        }
        if (!t) {
            startError = t.code;
            break;
        }
        threads[started++] = std::move(t.value);
    }
    if (startError == ErrorCode::Ok)
        ctx.firstError.store(runGroupLoop(groups[0], 0, ctx, *workspaces[0]));
    for (std::uint32_t i = 0; i < started; ++i) threads[i].join();
    if (startError != ErrorCode::Ok) return startError;
    return ctx.firstError.load();
}

}  // namespace

ErrorCode renderDriverWithHooks(std::span<const RenderGroup> groups,
                                std::span<const CameraModel> cameras,
                                std::span<const MeshView> meshes, const RenderOptions& options,
                                const char* outputDir, std::size_t outputDirLength,
                                const NdArray* output, std::uint32_t frameCount,
                                std::uint8_t fieldCount, std::uint64_t startNs,
                                const RenderHooks& hooks) noexcept {
    DriverStorage st;

    // Output directory: every missing component is created; an existing
    // directory is used as it is.
    if (outputDir != nullptr) {
        if (outputDirLength == 0) return ErrorCode::BadPathName;
        Result<Directory> dir = ErrorCode::OutOfMemory;
        try {
            dir = Directory::createPath(std::string_view(outputDir, outputDirLength));
        } catch (...) {
            dir = ErrorCode::OutOfMemory;
        }
        if (!dir) return dir.code;
        st.directory = std::move(dir.value);
    }

    // Camera work records, camera 0 first.
    const auto cameraCount = static_cast<std::uint32_t>(cameras.size());
    if (std::uint64_t{cameraCount} * sizeof(CameraWorkRecord) > UINT32_MAX)
        return ErrorCode::OutOfMemory;
    if (!st.cameras.reserve(cameraCount)) return ErrorCode::OutOfMemory;
    if (!st.sampleGrids.reserve(cameraCount, hooks.sampleGridBudget)) return ErrorCode::OutOfMemory;
    for (std::uint32_t i = 0; i < cameraCount; ++i) {
        // Tile coordinates are 16-bit, so every job of a larger camera fails
        // in its binning; refuse it before the work of checking its sample
        // centres, which grows with its pixel count.
        if (cameras[i].pixelsX > kMaxImageSide || cameras[i].pixelsY > kMaxImageSide)
            return ErrorCode::Overflow;
        const Result<CameraWorkRecord> r = prepareCameraWorkRecord(cameras[i]);
        if (!r) return r.code;
        const CameraWorkRecord& record = st.cameras.add(r.value);
        st.sampleGrids.keepFor(i, record, options, frameCount);
        PEXAL_TRY(checkCameraCentres(record, groups.empty() ? RenderGroup{} : groups[0],
                                     st.sampleGrids.grid(i)));
    }

    // Mesh snapshot and the whole-run field ranges.
    const auto meshCount = static_cast<std::uint32_t>(meshes.size());
    const RenderGroup first = groups.empty() ? RenderGroup{} : groups[0];
    // A kept workspace keeps the snapshot's chunks too: the next call copies
    // its meshes into pages already in place.
    Arena& snapshotArena = first.workspace != nullptr ? first.workspace->snapshotArena : st.arena;
    snapshotArena.reset();
    const Result<MeshView*> snapshot = snapshotMeshes(
        meshes.data(), meshCount, snapshotArena, WorkerGroup{first.workerPool, first.workerCount});
    if (!snapshot) return snapshot.code;
    if (std::uint64_t{meshCount} * sizeof(FieldRange) > UINT32_MAX) return ErrorCode::OutOfMemory;
    st.fieldRanges.reset(new (std::nothrow) FieldRange[std::max<std::uint32_t>(meshCount, 1)]);
    if (!st.fieldRanges) return ErrorCode::OutOfMemory;
    precomputeFieldRanges(snapshot.value, meshCount, st.fieldRanges.get());
    std::uint64_t elements = 0;
    for (const MeshView& m : meshes) elements += m.elementCount();

    const double setupNs = static_cast<double>(monotonicNs() - startNs);
    const std::uint64_t dispatchStart = monotonicNs();

    // The groups' working memory, kept for the whole call: the groups' own
    // workspaces, made here for the groups without one.
    const std::size_t groupCount = groups.size();
    if (groupCount != 0) {
        st.groupWorkspaces.reset(new (std::nothrow) GroupWorkspace*[groupCount]);
        if (!st.groupWorkspaces) return ErrorCode::OutOfMemory;
        std::size_t missing = 0;
        for (const RenderGroup& g : groups) missing += g.workspace == nullptr ? 1 : 0;
        if (missing != 0) {
            st.workspaces.reset(new (std::nothrow) GroupWorkspace[missing]);
            if (!st.workspaces) return ErrorCode::OutOfMemory;
            st.workspaceCount = static_cast<std::uint32_t>(missing);
        }
        std::size_t made = 0;
        for (std::size_t i = 0; i < groupCount; ++i) {
            st.groupWorkspaces[i] =
                groups[i].workspace != nullptr ? groups[i].workspace : &st.workspaces[made++];
        }
    }

    RenderContext ctx;
    ctx.options = options;
    ctx.cameras = st.cameras.data();
    ctx.sampleGrids = st.sampleGrids.data();
    ctx.cameraCount = cameraCount;
    ctx.outputDir = st.directory.isOpen() ? &st.directory : nullptr;
    if (st.directory.isOpen()) ctx.outputDirPath = std::string_view(outputDir, outputDirLength);
    ctx.meshViews = snapshot.value;
    ctx.meshCount = meshCount;
    ctx.fieldRanges = st.fieldRanges.get();
    ctx.output = output;
    ctx.elementTotal = static_cast<std::uint32_t>(std::min<std::uint64_t>(elements, UINT32_MAX));
    ctx.batchSize = std::max<std::uint32_t>(options.frameBatchSize, 1);
    ctx.fieldCount = fieldCount;
    ctx.hooks = &hooks;
    ctx.reportTextBytes = longestFrameReport(options, ctx.outputDirPath);

    if (options.renderMode == RenderMode::AllJobs) {
        ctx.frame = frameCount;
        ctx.idBase = 0;
        ctx.claimTotal = std::uint64_t{cameraCount} * frameCount;
        PEXAL_TRY(dispatchGroups(groups, ctx, st.groupWorkspaces.get()));
    } else {
        for (std::uint32_t f = 0; f < frameCount; ++f) {
            ctx.frame = f;
            ctx.idBase = std::uint64_t{f} * cameraCount;
            ctx.claimTotal = cameraCount;
            PEXAL_TRY(dispatchGroups(groups, ctx, st.groupWorkspaces.get()));
        }
    }

    const std::uint64_t end = monotonicNs();
    const double dispatchNs = static_cast<double>(end - dispatchStart);
    const double totalNs = static_cast<double>(end - startNs);
    if (writesRunSummary(options.reportMode)) {
        std::unique_ptr<ReportCamera[]> reportCameras(
            new (std::nothrow) ReportCamera[std::max<std::uint32_t>(cameraCount, 1)]);
        if (!reportCameras) return ErrorCode::OutOfMemory;
        for (std::uint32_t i = 0; i < cameraCount; ++i)
            reportCameras[i] = reportCameraOf(st.cameras.data()[i]);
        RunSummary summary;
        summary.setupNs = setupNs;
        summary.dispatchNs = dispatchNs;
        summary.totalNs = totalNs;
        summary.frameCount = frameCount;
        summary.cameras = reportCameras.get();
        summary.cameraCount = cameraCount;
        PEXAL_TRY(writeRunSummary(hooks.streams.outSink(), summary, options));
    }
    return ErrorCode::Ok;
}

ErrorCode renderDriver(std::span<const RenderGroup> groups, std::span<const CameraModel> cameras,
                       std::span<const MeshView> meshes, const RenderOptions& options,
                       const char* outputDir, std::size_t outputDirLength, const NdArray* output,
                       std::uint32_t frameCount, std::uint8_t fieldCount,
                       std::uint64_t startNs) noexcept {
    static const RenderHooks kNoHooks{};
    return renderDriverWithHooks(groups, cameras, meshes, options, outputDir, outputDirLength,
                                 output, frameCount, fieldCount, startNs, kNoHooks);
}

}  // namespace pexal
