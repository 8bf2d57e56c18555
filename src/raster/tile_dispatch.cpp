/*
 * Deals the tiles of one binning out to pool workers and sets the frame's background, either in
 * one pass or cell by cell as the tiles come up. The dispatch first readies a slot and a scratch
 * tile per worker on the calling thread; each task then works through the slot of its worker
 * number, so slots need no locks. Once the pool call has returned, the calling thread reads the
 * slots to merge counters and derive times, or after an error fills the cells no tile got to.
 */
#include "raster/tile_dispatch.h"

#include <algorithm>
#include <limits>

#include "platform/clock.h"
#include "platform/parallel_for.h"
#include "raster/stats_wiring.h"

namespace pexal::rasterize {
namespace {

// The busy time, idle tail and start lag of the workers that ran a chunk.
DispatchTimes dispatchTimes(const RasterWorkerSlot* slots, std::uint32_t m,
                            std::uint64_t dispatchStart) noexcept {
    DispatchTimes times;
    std::uint64_t firstOut = std::numeric_limits<std::uint64_t>::max(), lastOut = 0;
    // Starting from dispatchStart keeps the unsigned difference below from going negative.
    std::uint64_t lastIn = dispatchStart;
    for (std::uint32_t i = 0; i < m; ++i) {
        const RasterWorkerSlot& s = slots[i];
        // A zero start marks a slot whose worker never got a chunk; its end time would distort the
        // minimum of the end times.
        if (s.firstStartNs == 0) continue;
        times.busyNs += static_cast<double>(s.busyNs);
        times.cpuNs += static_cast<double>(s.cpuNs);
        firstOut = std::min(firstOut, s.lastEndNs);
        lastOut = std::max(lastOut, s.lastEndNs);
        lastIn = std::max(lastIn, s.firstStartNs);
    }
    // With no slot counted, firstOut still holds the largest value and the subtraction would wrap,
    // so the times stay zero.
    if (lastOut == 0) return times;
    times.idleTailNs = static_cast<double>(lastOut - firstOut);
    times.startLagNs = static_cast<double>(lastIn - dispatchStart);
    return times;
}

// The sink of a worker's instance calls, where the level's wiring puts it.
RasterStatsSink sinkOf(const StatsWiring& wiring, FrameStats* job, RasterCounters& block) noexcept {
    switch (wiring.sink) {
        case StatsSinkAt::WorkerBlock:
            return RasterStatsSink{&block, nullptr};
        case StatsSinkAt::JobStats:
            return RasterStatsSink{job, job};
        case StatsSinkAt::Nowhere:
            break;
    }
    return RasterStatsSink{};
}

}  // namespace

std::uint64_t scratchSide(const RasterJob& job) noexcept {
    // For tileSize 64, halo 3 and subSample 2 the side is (64 + 6) * 2 = 140.
    const std::uint32_t S = std::max<std::uint32_t>(job.camera->subSample, 1);
    return (std::uint64_t{job.tileSize} + 2u * job.halo) * S;
}

ErrorCode drawable(const RasterJob& job) noexcept {
    if (job.instance == nullptr) return ErrorCode::Unimplemented;
    // dispatchTiles narrows the side to 32 bits without a check of its own, so a job has to pass
    // here first.
    if (scratchSide(job) > UINT32_MAX) return ErrorCode::OutOfMemory;
    return ErrorCode::Ok;
}

void fillBackground(const RasterJob& job, double* data, std::uint32_t count) noexcept {
    if (count == 0) return;
    const double value = job.options.backgroundValue;
    const std::uint64_t blocks = count / kParallelFillBlock;
    // One part per full block, capped by the group's workers: 200000 doubles hold 3 full blocks of
    // 65536, so 8 workers are cut to 3 parts. Below two full blocks the calling thread fills
    // alone.
    const auto parts = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        std::max<std::uint16_t>(job.groupWorkers, 1), std::max<std::uint64_t>(blocks, 1)));
    if (parts <= 1 || job.pool == nullptr) {
        fillSamples(data, count, value);
        return;
    }
    (void)parallelForEven(WorkerGroup{job.pool, parts}, parts,
                          [=](std::uint32_t, std::uint32_t first, std::uint32_t end) noexcept {
                              // Both ends come from the same function of the part index, so
                              // neighbouring ranges meet without a gap or overlap.
                              const std::uint32_t a = evenRangeBound(count, first, parts);
                              const std::uint32_t b = evenRangeBound(count, end, parts);
                              fillSamples(data + a, b - a, value);
                          });
}

void fillFrame(const RasterJob& job) noexcept {
    fillBackground(job, job.frame.as<double>(), job.frame.count);
}

std::uint64_t FrameFill::cellOf(std::uint32_t t) const noexcept {
    // With T = 64 and tilesX = 5, a core starting at y = 128, x = 192 is cell 2 * 5 + 3 = 13.
    return std::uint64_t{tiles[t].coreY0 / T} * tilesX + tiles[t].coreX0 / T;
}

void FrameFill::fillCells(std::uint64_t a, std::uint64_t b) const noexcept {
    const std::uint32_t planes = frame->shape[0];
    double* base = frame->as<double>();
    while (a < b) {
        const std::uint64_t cy = a / tilesX;
        // Each pass handles the part of [a, b) that lies in one row of cells. With five cells per
        // row, cells 3 to 6 become 3 and 4, then 5 and 6.
        const std::uint64_t rowEnd = std::min(b, (cy + 1) * tilesX);
        const std::uint64_t x0 = (a - cy * tilesX) * T;
        // The last column and row of cells may stick out of the frame, so their ends are clipped:
        // at width 300 and T = 64 the fifth cell covers x 256 to 299.
        const std::uint64_t x1 = std::min<std::uint64_t>((rowEnd - cy * tilesX) * T, width);
        const std::uint64_t y0 = cy * T;
        const std::uint64_t y1 = std::min<std::uint64_t>(y0 + T, height);
        for (std::uint32_t c = 0; c < planes; ++c) {
            for (std::uint64_t y = y0; y < y1; ++y) {
                // The strides count doubles, not bytes, since they are added to a double pointer.
                double* row = base + c * std::uint64_t{frame->strides[0]} +
                              y * std::uint64_t{frame->strides[1]};
                std::fill(row + x0, row + x1, value);
            }
        }
        a = rowEnd;
    }
}

void FrameFill::forTile(std::uint32_t t) const noexcept {
    const std::uint64_t c = cellOf(t);
    // This relies on tiles being in ascending cell order. With tiles at cells 2, 5 and 6 of 10,
    // tile 0 fills 0 to 2 and 7 to 9, tile 1 fills 3 to 5 and tile 2 fills 6.
    fillCells(t == 0 ? 0 : cellOf(t - 1) + 1, c + 1);
    if (t == 0) fillCells(cellOf(count - 1) + 1, cells);
    // Set before the tile renders, so a tile that fails while drawing is not filled again by
    // rest().
    done[t] = 1;
}

void FrameFill::rest() const noexcept {
    for (std::uint32_t t = 0; t < count; ++t)
        if (done[t] == 0) forTile(t);
}

void addDispatchTimes(FrameRunInfo& run, const DispatchTimes& t) noexcept {
    run.rasterBusyNs += t.busyNs;
    run.rasterCpuNs += t.cpuNs;
    run.rasterIdleTailNs += t.idleTailNs;
    run.rasterStartLagNs += t.startLagNs;
}

DispatchResult dispatchTiles(const RasterJob& job, const TileBinning& binning,
                             const TileTarget& target, const FrameFill* fill) noexcept {
    const bool global = target.global != nullptr;
    const std::uint32_t tiles = binning.tileCount;
    // Leaves before the workspace is touched, unlike the tile-local case without tiles, which
    // still prepares one slot and reports a failed scratch allocation.
    if (global && tiles == 0) return {};
    const StatsWiring wiring = statsWiring(job.level);
    const std::uint32_t n = wiring.singleWriter ? 1 : std::max<std::uint32_t>(job.workers, 1);
    const std::uint32_t m = tiles == 0 ? 1 : std::min<std::uint32_t>({n, tiles, 65535u});

    // A frame the tiles were to fill is filled whole when they cannot run.
    auto failEarly = [&job, fill](ErrorCode code) noexcept {
        if (fill != nullptr) fillFrame(job);
        return DispatchResult{0, code, {}};
    };
    RasterWorkspace& ws = *job.workspace;
    if (ws.prepare(m) != ErrorCode::Ok) return failEarly(ErrorCode::OutOfMemory);
    RasterWorkerSlot* slots = ws.slots();
    const auto channels = static_cast<std::uint8_t>(job.frame.shape[0]);
    const auto side = static_cast<std::uint32_t>(scratchSide(job));
    // Every scratch is allocated before the first tile runs, so a failure here leaves no
    // half-drawn frame.
    for (std::uint32_t i = 0; i < m; ++i) {
        const Result<TileBuffer> scratch = allocTileScratch(*slots[i].arena, channels, side);
        if (!scratch) return failEarly(scratch.code);
        slots[i].tile = scratch.value;
    }
    if (tiles == 0) return {};

    auto task = [&job, &binning, &target, &wiring, fill, slots, global](
                    std::uint32_t worker, std::uint32_t first,
                    std::uint32_t end) noexcept -> ErrorCode {
        RasterWorkerSlot& slot = slots[worker];
        RasterStatsSink sink = sinkOf(wiring, job.stats, slot.counters);
        const bool cpu = job.measureCpu;
        const std::uint64_t cpuStart = cpu ? threadCpuNs() : 0;
        const std::uint64_t start = monotonicNs();
        // The task runs once per chunk, so a worker may enter it several times: the first start is
        // kept, the end is overwritten and the busy time adds up.
        if (slot.firstStartNs == 0) slot.firstStartNs = start;
        ErrorCode code = ErrorCode::Ok;
        for (std::uint32_t t = first; t < end; ++t) {
            const TileRecord tile = binning.tiles[t];  // the task's own copy
            if (fill != nullptr) fill->forTile(t);
            code = job.instance(job, &sink, tile, binning.entries, slot.tile, target);
            // Leaves only the loop, so the times of a failed chunk are still recorded below.
            if (code != ErrorCode::Ok) break;
            if (global) ++slot.tilesDone;
        }
        const std::uint64_t stop = monotonicNs();
        slot.lastEndNs = stop;
        slot.busyNs += stop - start;
        if (cpu) slot.cpuNs += threadCpuNs() - cpuStart;
        return code;
    };
    // Taken after the scratch allocation, so the start lag leaves out the preparation.
    const std::uint64_t dispatchStart = monotonicNs();
    // 1000 tiles over 4 workers give chunks of 1000 / 256 = 3 tiles.
    const ErrorCode code =
        parallelForStealing(WorkerGroup{job.pool, m}, m, tiles, rasterChunkSize(tiles, m), task);
    if (code != ErrorCode::Ok) {
        // The cells of the tiles that never ran still get the background.
        if (fill != nullptr) fill->rest();
        return {0, code, {}};
    }

    DispatchResult result;
    for (std::uint32_t i = 0; i < m; ++i) {
        // The workers are done by now, so adding their blocks to the job's statistics needs no
        // lock.
        if (wiring.mergesWorkerBlocks) job.stats->addCounters(slots[i].counters);
        if (global && slots[i].tilesDone != 0) ++result.workersUsed;
    }
    result.times = dispatchTimes(slots, m, dispatchStart);
    return result;
}

}  // namespace pexal::rasterize
