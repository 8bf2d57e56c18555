/*
 * Keeps worker slots and arenas between dispatches so their memory is reused. prepare must succeed
 * before a dispatch uses its slots, and again after release.
 */
#include "raster/raster_workspace.h"

namespace pexal {

ErrorCode RasterWorkspace::prepare(std::uint32_t m) noexcept {
    try {
        while (arenas_.size() < m) arenas_.push_back(std::make_unique<Arena>(256 * 1024));
        // The tables never shrink here: m = 2 after m = 8 keeps eight slots and resets the first
        // two.
        if (slots_.size() < m) slots_.resize(m);
    } catch (...) {
        return ErrorCode::OutOfMemory;
    }
    for (std::uint32_t i = 0; i < m; ++i) {
        arenas_[i]->reset();
        // Clears the arena pointer too, so it is set again afterwards.
        slots_[i] = RasterWorkerSlot{};
        slots_[i].arena = arenas_[i].get();
    }
    return ErrorCode::Ok;
}

void RasterWorkspace::release() noexcept {
    for (auto& a : arenas_) a->release();
    arenas_.clear();
    slots_.clear();
    slots_.shrink_to_fit();
    global.block.release();
    // The clean record describes the block just released and must not outlive it.
    global.cleanData = nullptr;
    global.cleanCount = 0;
}

std::size_t RasterWorkspace::bytesHeld() const noexcept {
    std::size_t bytes =
        global.block.size() + slots_.capacity() * sizeof(RasterWorkerSlot) + tileFilled.capacity();
    for (const auto& a : arenas_) bytes += a->bytesReserved();
    return bytes;
}

}  // namespace pexal
