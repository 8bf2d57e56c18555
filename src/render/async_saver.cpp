#include "render/async_saver.h"

#include <algorithm>
#include <new>

#include "output/image_file.h"
#include "output/image_mode.h"
#include "platform/clock.h"
#include "render/job.h"
#include "render/raster_stage.h"
#include "render/report_camera.h"
#include "report/report_frame.h"

namespace pexal {
namespace {

ProbeEvent slotEvent(RenderProbe point, std::uint32_t group, std::uint64_t jobId,
                     std::uint32_t camera, std::uint32_t frame, bool async) noexcept {
    ProbeEvent e;
    e.point = point;
    e.group = group;
    e.jobId = jobId;
    e.cameraIndex = camera;
    e.frameIndex = frame;
    e.asyncSave = async;
    return e;
}

SaveSlot* lowestInState(FrameSaveQueue& q, SaveSlotState state) noexcept {
    for (std::uint32_t i = 0; i < q.slotCount; ++i) {
        if (q.slots[i].state == state) return &q.slots[i];
    }
    return nullptr;
}

}  // namespace

ErrorCode AsyncSaver::start(Arena& ringArena, const RenderOptions& options,
                            const CameraWorkRecord* cameras, std::uint32_t cameraCount,
                            std::uint8_t fieldCount, bool enabled, const RenderHooks* hooks,
                            std::uint32_t groupIndex) noexcept {
    (void)stop();
    options_ = &options;
    hooks_ = hooks;
    groupIndex_ = groupIndex;
    if (!enabled) return ErrorCode::Ok;

    const std::uint32_t n = std::max<std::uint32_t>(options.saveFrameBuffCount, 1);
    std::uint32_t maxW = 0, maxH = 0;
    for (std::uint32_t i = 0; i < cameraCount; ++i) {
        maxW = std::max(maxW, cameras[i].width);
        maxH = std::max(maxH, cameras[i].height);
    }
    ringArena.reset();
    auto fail = [&ringArena, this](ErrorCode code) noexcept {
        ringArena.reset();
        slots_ = nullptr;
        slotCount_ = 0;
        frames_ = NdArray{};
        return code;
    };
    const Result<NdArray> frames = allocNdArray(ringArena, {n, fieldCount, maxH, maxW});
    if (!frames) return fail(frames.code);
    frames_ = frames.value;
    if (std::uint64_t{n} * sizeof(SaveSlot) > UINT32_MAX) return fail(ErrorCode::OutOfMemory);
    slots_ = static_cast<SaveSlot*>(ringArena.allocate(std::size_t{n} * sizeof(SaveSlot), 16));
    if (slots_ == nullptr) return fail(ErrorCode::OutOfMemory);
    for (std::uint32_t i = 0; i < n; ++i) {
        SaveSlot* s = new (&slots_[i]) SaveSlot{};
        s->frameBuffer = subView(frames_, {i});
    }
    slotCount_ = n;

    queue_ = new (std::nothrow) FrameSaveQueue;
    if (queue_ == nullptr) return fail(ErrorCode::OutOfMemory);
    queue_->slots = slots_;
    queue_->slotCount = n;

    Result<Thread> t = ErrorCode::OutOfMemory;
    try {
        t = Thread::start([this] { threadMain(); });
    } catch (...) {
        t = ErrorCode::OutOfMemory;
    }
    if (!t) {
        delete queue_;
        queue_ = nullptr;
        return fail(t.code);
    }
    thread_ = std::move(t.value);
    threadStarted_ = true;
    ringArena_ = &ringArena;
    enabled_ = true;
    return ErrorCode::Ok;
}

ErrorCode AsyncSaver::stop() noexcept {
    ErrorCode error = ErrorCode::Ok;
    if (queue_ != nullptr) {
        std::lock_guard<std::mutex> lock(queue_->mutex);
        queue_->stop = true;
        queue_->frameReady.notify_all();
        queue_->slotFree.notify_all();
    }
    if (threadStarted_) {
        thread_.join();
        threadStarted_ = false;
    }
    if (queue_ != nullptr) {
        // The thread has ended: nothing else touches the queue any more.
        error = queue_->error;
        for (std::uint32_t i = 0; i < slotCount_; ++i) releaseDiagMaps(slots_[i].stats);
        delete queue_;
        queue_ = nullptr;
    }
    if (ringArena_ != nullptr) {
        ringArena_->reset();
        ringArena_ = nullptr;
    }
    slots_ = nullptr;
    slotCount_ = 0;
    frames_ = NdArray{};
    enabled_ = false;
    return error;
}

void AsyncSaver::abortQueue(FrameSaveQueue& queue, ErrorCode code) noexcept {
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (queue.error == ErrorCode::Ok) queue.error = code;
    queue.stop = true;
    queue.frameReady.notify_all();
    queue.slotFree.notify_all();
}

void AsyncSaver::releaseSlot(SaveSlot& slot) noexcept {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    releaseDiagMaps(slot.stats);
    slot.state = SaveSlotState::Free;
    queue_->slotFree.notify_one();
}

ErrorCode AsyncSaver::renderJob(const JobRunner& runner, JobRecord& job) noexcept {
    FrameSaveQueue& q = *queue_;
    SaveSlot* slot = nullptr;
    {
        std::unique_lock<std::mutex> lock(q.mutex);
        for (;;) {
            if (q.error != ErrorCode::Ok) {
                const ErrorCode e = q.error;
                lock.unlock();
                releaseJobResources(job);
                return e;
            }
            slot = lowestInState(q, SaveSlotState::Free);
            if (slot != nullptr) {
                slot->state = SaveSlotState::Rendering;
                break;
            }
            q.slotFree.wait(lock);
        }
    }

    job.saveSlot = slot;
    ErrorCode code =
        runner.hooks->fire(slotEvent(RenderProbe::RasterStage, runner.groupIndex, job.jobId,
                                     job.cameraIndex, job.frameIndex, false));
    if (code == ErrorCode::Ok) code = rasterStage(runner, job, runner.rasterWorkers());
    job.saveSlot = nullptr;
    job.frameBuffer = NdArray{};
    if (code != ErrorCode::Ok) {
        releaseSlot(*slot);
        releaseJobResources(job);
        return code;
    }

    // Hand-over, with no lock held: the slot is the render side's while it is
    // rendering. The slot takes the diagnostic maps over from the job.
    slot->jobStartNs = job.geometry.startTimeNs;
    slot->jobStartSet = job.geometry.startTimeSet;
    slot->stats = job.stats;
    job.stats.diagMaps = {};
    slot->runInfo = job.runInfo;
    slot->meanNodesPerElement = meanNodesPerElement(job);
    slot->camera = job.camera;
    slot->jobId = job.jobId;
    slot->cameraIndex = job.cameraIndex;
    slot->frameIndex = job.frameIndex;
    slot->cameraCount = job.cameraCount;
    slot->width = job.camera->width;
    slot->height = job.camera->height;
    slot->outputDir = job.outputDir;
    slot->outputDirPath = job.outputDirPath;
    slot->captures = job.captures;
    slot->captureCount = job.captureCount;
    slot->nodeTotal = job.geometry.nodeTotal;
    slot->elementTotal = job.geometry.elementTotal;
    slot->visibleTotal = job.geometry.visibleTotal;
    slot->tileSize = job.geometry.tileSize;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        slot->state = SaveSlotState::Ready;
        q.frameReady.notify_one();
    }
    releaseJobResources(job);
    return ErrorCode::Ok;
}

ErrorCode AsyncSaver::saveSlot(SaveSlot& s, Arena& arena) noexcept {
    const RenderOptions& options = *options_;
    const std::uint64_t t0 = monotonicNs();
    // The camera's image is the leading part of the slot's frame.
    NdArray view = s.frameBuffer;
    view.shape[1] = s.height;
    view.shape[2] = s.width;
    view.count = view.shape[0] * s.height * s.width;
    const Result<NdArray> image = convertImageMode(arena, options.imageMode, view);
    if (!image) return image.code;
    PEXAL_TRY(hooks_->fire(slotEvent(RenderProbe::SaveFrame, groupIndex_, s.jobId, s.cameraIndex,
                                     s.frameIndex, true)));
    PEXAL_TRY(saveFrame(s.outputDir, s.cameraIndex, s.frameIndex, image.value, options.imageMode,
                        options.imageSaveOpts, options.imageSaveOptsCount,
                        options.outputNameFormat));
    const std::uint64_t t1 = monotonicNs();
    FrameRunInfo& run = s.runInfo;
    run.saveFrameNs = static_cast<double>(t1 - t0);
    run.activeFrameNs =
        ((run.geometryPrepNs + run.elemTileOverlapNs) + run.rasterLoopNs) + run.saveFrameNs;
    run.frameLatencyNs = static_cast<double>(t1 - s.jobStartNs);

    FrameReportJob report;
    report.options = options_;
    report.camera = reportCameraOf(*s.camera);
    report.tileSize = s.tileSize;
    report.cameraIndex = s.cameraIndex;
    report.frameIndex = s.frameIndex;
    report.cameraCount = s.cameraCount;
    report.outputDir = s.outputDir;
    report.outputDirText = s.outputDirPath;
    report.meanNodesPerElement = s.meanNodesPerElement;
    report.nodeCount = s.nodeTotal;
    report.elementCount = s.elementTotal;
    report.visibleElementCount = s.visibleTotal;
    report.captures = s.captures;
    report.captureCount = s.captureCount;
    const FrameRunInfo runCopy = run;
    return reportFrame(report, runCopy, s.stats, hooks_->streams);
}

void AsyncSaver::threadMain() noexcept {
    FrameSaveQueue& q = *queue_;
    Arena arena;  // the conversion of the frame being saved; reset after each
    std::unique_lock<std::mutex> lock(q.mutex);
    for (;;) {
        if (q.error != ErrorCode::Ok) return;
        SaveSlot* slot = lowestInState(q, SaveSlotState::Ready);
        if (slot != nullptr) {
            slot->state = SaveSlotState::Saving;
            lock.unlock();
            const ErrorCode code = saveSlot(*slot, arena);
            arena.reset();
            if (code != ErrorCode::Ok) {
                // The slot stays "saving"; its maps go when the saver stops.
                abortQueue(q, code);
                return;
            }
            lock.lock();
            releaseDiagMaps(slot->stats);
            slot->state = SaveSlotState::Free;
            q.slotFree.notify_one();
            continue;
        }
        if (q.stop) return;
        q.frameReady.wait(lock);
    }
}

}  // namespace pexal
