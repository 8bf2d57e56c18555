// Asynchronous saving: with image files as the save strategy and the
// asynchronous-save option, a render group renders each frame into a slot of
// a small ring and hands it to the group's save thread, which finishes the
// frame (finishFrame: conversion, files, timings, report) and frees the slot
// while the group renders on.
//
// Slots move free -> rendering -> ready -> saving -> free (rendering -> free
// after a failed raster); every state change happens under the queue's mutex.
// Both sides take the lowest-index slot in the state they look for. The save
// thread keeps its first error in the queue; the render side returns it at
// its next take of the mutex, and stop() returns an error recorded
// after that (while the thread drained the ready slots).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "camera/work_record.h"
#include "core/arena.h"
#include "core/model.h"
#include "core/ndarray.h"
#include "core/result.h"
#include "platform/thread.h"
#include "render/frame_finish.h"
#include "render/render_hooks.h"

namespace pexal {

enum class SaveSlotState : std::uint8_t { Free = 0, Rendering = 1, Ready = 2, Saving = 3 };

struct SaveSlot {
    // The frame handed over, with its statistics and their diagnostic maps.
    FinishedFrame frame;
    NdArray frameBuffer;  // [fields][max height][max width] in the ring
    SaveSlotState state = SaveSlotState::Free;
};

struct FrameSaveQueue {
    std::mutex mutex;
    std::condition_variable frameReady;  // one waiter on ready; all on stop and abort
    std::condition_variable slotFree;    // one waiter on free; all on stop and abort
    SaveSlot* slots = nullptr;
    std::uint32_t slotCount = 0;
    ErrorCode error = ErrorCode::Ok;  // the save thread's first error
    bool stop = false;
};

class AsyncSaver {
  public:
    AsyncSaver() = default;
    AsyncSaver(const AsyncSaver&) = delete;
    AsyncSaver& operator=(const AsyncSaver&) = delete;
    ~AsyncSaver() { (void)stop(); }

    // A disabled saver has no slot and no thread. Enabled: max(save frame
    // buffer count, 1) slots over one ring [slots][fields][max H][max W] and
    // the save thread's report buffer of reportBytes from ringArena, the
    // queue and the save thread. Errors: "OutOfMemory" (ring
    // of 2^29 values or more, slots, queue, thread record), "Unexpected" (the
    // thread cannot be created); nothing stays allocated then.
    ErrorCode start(Arena& ringArena, const RenderOptions& options, const CameraWorkRecord* cameras,
                    std::uint32_t cameraCount, std::uint8_t fieldCount, bool enabled,
                    const RenderHooks* hooks, std::uint32_t groupIndex,
                    std::size_t reportBytes = 0) noexcept;

    // Lets the save thread save every slot already ready, joins it, releases
    // the maps of slots never saved, frees the queue and resets the ring
    // arena. Returns the save thread's first error (Ok without one, or when
    // disabled). A second call does nothing.
    ErrorCode stop() noexcept;

    bool enabled() const noexcept { return enabled_; }
    std::uint32_t slotCount() const noexcept { return slotCount_; }

    // The render side: waits for the lowest free slot and marks it
    // rendering; the slot's frameBuffer is the frame to draw into. The save
    // thread's error ends the wait.
    Result<SaveSlot*> takeSlot() noexcept;

    // Hands a rendered slot, its frame record filled in, to the save thread.
    void handOver(SaveSlot& slot) noexcept;

    // Gives back a slot whose raster failed.
    void releaseSlot(SaveSlot& slot) noexcept;

    // Records a save-thread error (if first), stops the thread and wakes everyone.
    static void abortQueue(FrameSaveQueue& queue, ErrorCode code) noexcept;

  private:
    void threadMain() noexcept;
    ErrorCode saveSlot(SaveSlot& slot, Arena& arena) noexcept;
    void destroySlots() noexcept;

    const RenderHooks* hooks_ = nullptr;
    std::uint32_t groupIndex_ = 0;
    Arena* ringArena_ = nullptr;
    NdArray frames_;
    std::span<char> reportText_;  // the save thread's report buffer
    SaveSlot* slots_ = nullptr;
    std::uint32_t slotCount_ = 0;
    FrameSaveQueue* queue_ = nullptr;
    Thread thread_;
    bool threadStarted_ = false;
    bool enabled_ = false;
};

}  // namespace pexal
