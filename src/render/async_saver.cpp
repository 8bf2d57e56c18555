/*
 * Finished frames pass through a fixed ring of slots to one background thread, so callers can
 * carry on while earlier frames are being saved. A slot goes from free to rendering in takeSlot,
 * to ready in handOver, to saving in threadMain, and back to free once its frame is finished. Slot
 * states, the stop flag and the first error are shared under the queue's mutex, with one condition
 * variable for ready frames and one for free slots. The slots and their pixels live in the
 * caller's ring arena, which must outlive the run from start to stop.
 */
#include "render/async_saver.h"

#include <algorithm>
#include <new>

namespace pexal {
namespace {

// The caller must hold the queue's mutex. The choice goes by index, not age: if slot 2 became
// ready before slot 0, slot 0 is still taken first.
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
                            std::uint32_t groupIndex, std::size_t reportBytes) noexcept {
    (void)stop();
    hooks_ = hooks;
    groupIndex_ = groupIndex;
    if (!enabled) return ErrorCode::Ok;

    // A count of 0 becomes 1, since takeSlot could never find a free slot in an empty ring.
    const std::uint32_t n = std::max<std::uint32_t>(options.saveFrameBuffCount, 1);
    // Width and height are maximised separately so that every camera fits: 640 x 480 and 480 x 640
    // give 640 x 640 slots.
    std::uint32_t maxW = 0, maxH = 0;
    for (std::uint32_t i = 0; i < cameraCount; ++i) {
        maxW = std::max(maxW, cameras[i].width);
        maxH = std::max(maxH, cameras[i].height);
    }
    ringArena.reset();
    auto fail = [&ringArena, this](ErrorCode code) noexcept {
        destroySlots();
        ringArena.reset();
        frames_ = NdArray{};
        reportText_ = {};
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
    // Set only after every slot is constructed, because destroySlots runs this many destructors.
    slotCount_ = n;
    if (reportBytes != 0) {
        char* text = static_cast<char*>(ringArena.allocate(reportBytes, 16));
        if (text == nullptr) return fail(ErrorCode::OutOfMemory);
        reportText_ = std::span<char>(text, reportBytes);
    }

    queue_ = new (std::nothrow) FrameSaveQueue;
    if (queue_ == nullptr) return fail(ErrorCode::OutOfMemory);
    queue_->slots = slots_;
    queue_->slotCount = n;

    Result<Thread> t = ErrorCode::OutOfMemory;
    // An exception leaving this noexcept function would end the program, so it becomes an error
    // code.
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

// Frames already handed over are still saved, unless an error occurred. The thread must be joined
// before the queue is deleted, and the slots destroyed before the arena holding them is reset.
// Returns the first save error, or Ok when nothing was running.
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
        delete queue_;
        queue_ = nullptr;
    }
    // The slots of frames never saved give their maps back here.
    destroySlots();
    if (ringArena_ != nullptr) {
        ringArena_->reset();
        ringArena_ = nullptr;
    }
    frames_ = NdArray{};
    reportText_ = {};
    enabled_ = false;
    return error;
}

// Keeps the first error and wakes both sides, so a caller blocked in takeSlot returns it. The
// mutex must not be held on entry.
void AsyncSaver::abortQueue(FrameSaveQueue& queue, ErrorCode code) noexcept {
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (queue.error == ErrorCode::Ok) queue.error = code;
    queue.stop = true;
    queue.frameReady.notify_all();
    queue.slotFree.notify_all();
}

void AsyncSaver::destroySlots() noexcept {
    // Only destructors run here; the memory belongs to the arena.
    for (std::uint32_t i = 0; i < slotCount_; ++i) slots_[i].~SaveSlot();
    slots_ = nullptr;
    slotCount_ = 0;
}

void AsyncSaver::releaseSlot(SaveSlot& slot) noexcept {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    releaseDiagMaps(slot.frame.stats);
    slot.state = SaveSlotState::Free;
    queue_->slotFree.notify_one();
}

// Blocks until a slot is free. An error is reported even if a slot is free, and the state is
// tested again after each wake-up.
Result<SaveSlot*> AsyncSaver::takeSlot() noexcept {
    FrameSaveQueue& q = *queue_;
    std::unique_lock<std::mutex> lock(q.mutex);
    for (;;) {
        if (q.error != ErrorCode::Ok) return q.error;
        SaveSlot* slot = lowestInState(q, SaveSlotState::Free);
        if (slot != nullptr) {
            slot->state = SaveSlotState::Rendering;
            return slot;
        }
        q.slotFree.wait(lock);
    }
}

// The frame must be complete by now, as the saver reads it without the lock.
void AsyncSaver::handOver(SaveSlot& slot) noexcept {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    slot.state = SaveSlotState::Ready;
    queue_->frameReady.notify_one();
}

ErrorCode AsyncSaver::saveSlot(SaveSlot& s, Arena& arena) noexcept {
    // The camera's image is the leading part of the slot's frame.
    const std::uint32_t width = s.frame.camera->width, height = s.frame.camera->height;
    // Only the extents shrink; the strides stay those of the full slot, so rows are still found at
    // the ring's spacing.
    NdArray view = s.frameBuffer;
    view.shape[1] = height;
    view.shape[2] = width;
    view.count = view.shape[0] * height * width;
    FrameFinishPlace place;
    place.arena = &arena;
    place.hooks = hooks_;
    place.group = groupIndex_;
    place.saveThread = true;
    place.activeCountsSetup = false;
    place.reportText = reportText_;
    return finishFrame(place, s.frame, view);
}

void AsyncSaver::threadMain() noexcept {
    FrameSaveQueue& q = *queue_;
    Arena arena;  // the conversion of the frame being saved; reset after each
    std::unique_lock<std::mutex> lock(q.mutex);
    for (;;) {
        // An error ends the loop at once, whereas stop is tested only when no slot is ready, which
        // drains the queue first.
        if (q.error != ErrorCode::Ok) return;
        SaveSlot* slot = lowestInState(q, SaveSlotState::Ready);
        if (slot != nullptr) {
            slot->state = SaveSlotState::Saving;
            // Saving runs unlocked so that callers can take and hand over other slots meanwhile;
            // the saving state keeps this one from being picked.
            lock.unlock();
            const ErrorCode code = saveSlot(*slot, arena);
            arena.reset();
            if (code != ErrorCode::Ok) {
                // The slot stays "saving"; its maps go when the saver stops.
                abortQueue(q, code);
                return;
            }
            lock.lock();
            releaseDiagMaps(slot->frame.stats);
            slot->state = SaveSlotState::Free;
            q.slotFree.notify_one();
            continue;
        }
        if (q.stop) return;
        q.frameReady.wait(lock);
    }
}

}  // namespace pexal
