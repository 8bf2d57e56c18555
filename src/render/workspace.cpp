/*
 * Grows, measures and frees a group's working memory. The per-job arenas and binnings only grow
 * from batch to batch, until a release clears them; between calls the binnings are emptied and the
 * rest is counted.
 */
#include "render/workspace.h"

#include <new>

namespace pexal {

// With 3 arenas, n = 5 adds two and n = 2 none; entries added before a failure stay.
ErrorCode GroupWorkspace::reserveJobArenas(std::uint32_t n) noexcept {
    try {
        while (jobArenas.size() < n) jobArenas.push_back(std::make_unique<Arena>(256 * 1024));
        while (jobStripes.size() < n) jobStripes.push_back(std::make_unique<StripeBinning>());
    } catch (...) {
        return ErrorCode::OutOfMemory;
    }
    return ErrorCode::Ok;
}

std::size_t GroupWorkspace::trimForKeeping() noexcept {
    for (auto& st : jobStripes) st->release();
    std::size_t bytes = snapshotArena.bytesReserved() + batchArena.bytesReserved() +
                        frameArena.bytesReserved() + frameBlock.size() +
                        saverArena.bytesReserved() + reportText.capacity() + raster.bytesHeld() +
                        diagMaps.bytesHeld();
    for (const auto& a : jobArenas) bytes += a->bytesReserved();
    return bytes;
}

std::size_t GroupWorkspace::dropDiagMaps() noexcept {
    // Must precede the count, so that the freed maps are not in it.
    diagMaps.releaseUnused();
    return trimForKeeping();
}

void GroupWorkspace::release() noexcept {
    snapshotArena.release();
    batchArena.release();
    for (auto& a : jobArenas) a->release();
    jobArenas.clear();
    for (auto& s : jobStripes) s->release();
    jobStripes.clear();
    frameArena.release();
    frameBlock.release();
    saverArena.release();
    reportText.clear();
    reportText.shrink_to_fit();
    raster.release();
    // Sets a job still holds survive this.
    diagMaps.releaseUnused();
}

}  // namespace pexal
