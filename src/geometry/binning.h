// Binning of a job's visible elements into tiles: one ElemTileEntry per
// (element, tile) pair whose boxes meet, grouped by tile, and one TileRecord
// per tile with at least one entry.
//
// Both binnings are built as a count pass, a prefix sum and a fill pass over
// fixed ranges of the concatenated (mesh, visible element) sequence: each
// range counts and then writes its own per-tile slots, so within a tile the
// entries stand in ascending (mesh, visible element) order whatever the number
// of workers, and depth ties resolve the same way on every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/arena.h"
#include "core/result.h"
#include "core/stripe_plan.h"
#include "geometry/records.h"
#include "platform/parallel_for.h"
#include "scene/scene.h"

namespace pexal {

// The widest and tallest image in pixels: tile coordinates are 16-bit.
inline constexpr std::uint32_t kMaxImageSide = 65535;

using BoundsSlice = Slice<const ElementBounds>;

// "tile_local": tiles of side T partition the image; a tile's rendered box is
// its core box grown by the halo h on every side, and an element enters every
// tile whose core box meets the element's box grown by h, with its box
// clipped to the tile's rendered box (possibly empty). TileRecord sub-pixel
// fields are 0. Errors: "DivisionByZero" (T = 0), "Overflow" (W or H above
// 65535, which the 16-bit core boxes cannot hold), "OutOfMemory" (2^30 tiles
// or more, entries x 24 bytes beyond 32 bits, 2^26 tile records or more, or a
// failed allocation). Outputs come from the arena.
Result<TileBinning> binTileLocal(Arena& arena, const WorkerGroup& workers, std::uint16_t tileSize,
                                 std::uint32_t width, std::uint32_t height, std::uint16_t halo,
                                 const BoundsSlice* meshBounds, std::uint32_t meshCount);

// A binning whose entry and tile arrays come from the general-purpose heap
// and go with it: move-only, released on destruction or reset().
class HeapTileBinning {
  public:
    HeapTileBinning() noexcept = default;
    // Takes over the arrays of `binning` (from std::malloc, or null).
    explicit HeapTileBinning(const TileBinning& binning) noexcept : binning_(binning) {}
    HeapTileBinning(HeapTileBinning&& other) noexcept : binning_(other.binning_) {
        other.binning_ = TileBinning{};
    }
    HeapTileBinning& operator=(HeapTileBinning&& other) noexcept {
        if (this != &other) {
            reset();
            binning_ = other.binning_;
            other.binning_ = TileBinning{};
        }
        return *this;
    }
    HeapTileBinning(const HeapTileBinning&) = delete;
    HeapTileBinning& operator=(const HeapTileBinning&) = delete;
    ~HeapTileBinning() { reset(); }

    const TileBinning& view() const noexcept { return binning_; }
    void reset() noexcept;

  private:
    TileBinning binning_;
};

// Global sub-pixel buffer modes: the pixel rows [y0, y1) (the whole image or
// one stripe) cut into tiles of side T, rows counted from y0; only the outer
// border of the rows carries the halo. An element enters a tile when its box
// clipped to the tile's rendered box is not empty. TileRecords carry the core
// and rendered boxes times S (subSample). Errors as binTileLocal; y1 <= y0
// or W = 0 gives an empty binning. The arena form leaves everything in the
// arena; the heap form owns its arrays (HeapTileBinning).
Result<TileBinning> binElementsToTiles(Arena& arena, std::uint16_t tileSize,
                                       std::uint32_t subSample, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t y0, std::uint32_t y1,
                                       std::uint16_t halo, const BoundsSlice* meshBounds,
                                       std::uint32_t meshCount, const WorkerGroup& workers = {});
Result<HeapTileBinning> binElementsToTilesHeap(std::uint16_t tileSize, std::uint32_t subSample,
                                               std::uint32_t width, std::uint32_t height,
                                               std::uint32_t y0, std::uint32_t y1,
                                               std::uint16_t halo, const BoundsSlice* meshBounds,
                                               std::uint32_t meshCount,
                                               const WorkerGroup& workers = {});

// The binnings of every stripe of "global_subpx_stripe" at once, for a job
// with several stripes: stripe i (pixel rows [rowBegin[i], rowEnd[i])) gets
// exactly the tiles and entries binElementsToTiles gives for its rows, in the
// same order, but all stripes come from one count and one fill pass over the
// elements (an element visits only the stripes its box reaches). The tiles of
// stripe i index the one shared entry array. The storage is kept for the
// next build.
class StripeBinning final : public StripeBinnings {
  public:
    // rowBegin and rowEnd must not decrease from stripe to stripe. Errors as
    // binElementsToTiles for any stripe, the limits applying to all stripes
    // together.
    ErrorCode build(std::uint16_t tileSize, std::uint32_t subSample, std::uint32_t width,
                    const std::uint32_t* rowBegin, const std::uint32_t* rowEnd,
                    std::uint32_t stripes, std::uint16_t halo, const BoundsSlice* meshBounds,
                    std::uint32_t meshCount, const WorkerGroup& workers = {}) noexcept;
    // The binning of stripe i of the last successful build: its tiles, the
    // shared entry array and the stripe's own entry count.
    TileBinning stripe(std::uint32_t i) const noexcept;

    // The stripes of one job: the stripe plan's sub-pixel rows (S per pixel
    // row) over an image `width` pixels wide. Builds them all at once; when
    // that fails (all stripes together past a limit one stripe alone stays
    // within, or their memory all at once), each stripe is binned on its own
    // when binning() asks for it, so the job draws exactly as it would from
    // the one pass, a stripe at a time, and a stripe that cannot be binned
    // fails there with its own error. The bounds must stay in place until
    // the job's last stripe is drawn.
    void bindJob(std::uint16_t tileSize, std::uint32_t subSample, std::uint32_t width,
                 const StripePlan& plan, std::uint16_t halo, const BoundsSlice* meshBounds,
                 std::uint32_t meshCount, const WorkerGroup& workers) noexcept;
    // Whether the last bindJob binned every stripe in its one pass.
    bool allBinned() const noexcept { return allBinned_; }
    // Stripe i of the bound job: the one pass's, or the stripe binned now.
    Result<TileBinning> binning(std::uint32_t index, WorkerPool* pool,
                                std::uint32_t workers) noexcept override;

    void release() noexcept;

  private:
    ErrorCode buildAll(std::uint16_t tileSize, std::uint32_t subSample, std::uint32_t width,
                       const std::uint32_t* rowBegin, const std::uint32_t* rowEnd,
                       std::uint32_t stripes, std::uint16_t halo, const BoundsSlice* meshBounds,
                       std::uint32_t meshCount, const WorkerGroup& workers) noexcept;

    std::vector<ElemTileEntry> entries_;
    std::vector<TileRecord> tiles_;
    std::vector<std::uint32_t> tileBegin_;   // stripes + 1
    std::vector<std::uint32_t> entryBegin_;  // stripes + 1
    std::vector<std::uint64_t> cellBegin_;   // stripes + 1: first tile cell of each stripe
    std::vector<std::uint32_t> counters_;    // [range][cell]
    std::vector<std::uint64_t> running_;     // [cell]
    std::vector<std::uint32_t> spans_;       // [element]: stripe and tile span, from the count pass
    std::vector<std::uint32_t> rows_;        // the bound job's row begins, then its row ends

    // The job of the last bindJob.
    StripePlan plan_;
    std::uint16_t tileSize_ = 0;
    std::uint32_t subSample_ = 1;
    std::uint32_t width_ = 0;
    std::uint16_t halo_ = 0;
    const BoundsSlice* meshBounds_ = nullptr;
    std::uint32_t meshCount_ = 0;
    bool allBinned_ = false;
    HeapTileBinning own_;  // the last stripe binned on its own
};

}  // namespace pexal
