#include "geometry/binning.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "core/checked.h"

namespace pexal {
namespace {

constexpr std::uint64_t kMaxTiles = std::uint64_t{1} << 30;
constexpr std::uint64_t kMaxTileRecords = std::uint64_t{1} << 26;
constexpr std::uint64_t kMaxEntries = 0xFFFFFFFFull / sizeof(ElemTileEntry);  // x 24 fits 32 bits
// The tiles are cut into at most this many blocks for the prefix sums.
constexpr std::uint32_t kMaxBlocks = 64;
// The stripe binning keeps each element's stripe and tile span (kSpanWords
// words) from the count pass for the fill, for up to this many elements
// (320 MiB).
constexpr std::uint32_t kSpanWords = 5;
constexpr std::uint32_t kMaxKeptStripeSpans = 1u << 24;
// Per-range tile counters are capped at this many cells (16 MiB); with more
// tiles fewer ranges run. The result does not depend on the range count.
constexpr std::uint64_t kMaxCounterCells = std::uint64_t{1} << 22;

// floor(a / t) for a tile side t >= 1 and |a| < 2^33, with inv = 1 / t
// rounded to a double. The rounded quotient a * inv lies within 2^-19 of a / t
// (a quotient that is not an integer lies at least 1/t >= 2^-16 from one), so
// its truncation is floor(a / t) or one off in either direction, which the
// remainder check repairs: the result is exact, and a multiplication
// pipelines far better than a division.
//
// A tile side that is a power of two 2^shift (shift >= 0; -1 otherwise) is
// an arithmetic shift, which floors as well.
std::int64_t floorDiv(std::int64_t a, std::int64_t t, double inv, int shift) noexcept {
    if (shift >= 0) return a >> shift;
    std::int64_t q = static_cast<std::int64_t>(static_cast<double>(a) * inv);
    const std::int64_t r = a - q * t;
    if (r < 0)
        --q;
    else if (r >= t)
        ++q;
    return q;
}

int tileShift(std::uint16_t t) noexcept {
    return std::has_single_bit(t) ? std::countr_zero(t) : -1;
}

// First tile of block b when `tiles` tiles are cut into `blocks` blocks.
std::uint64_t blockBound(std::uint64_t tiles, std::uint32_t b, std::uint32_t blocks) noexcept {
    return tiles * b / blocks;
}

struct TileSpan {
    std::uint32_t tx0, tx1, ty0,
        ty1;  // [tx0, tx1) x [ty0, ty1), empty when tx0 >= tx1 or ty0 >= ty1
};

// Tile grid of "tile_local".
struct LocalGrid {
    std::int64_t t, w, h, halo;
    double inv;  // 1 / t
    int shift;   // log2 t when t is a power of two, else -1
    std::uint32_t tilesX, tilesY;

    TileSpan span(const ElementBounds& b) const noexcept {
        const std::int64_t tx0 = std::max<std::int64_t>(floorDiv(b.x0 - halo, t, inv, shift), 0);
        const std::int64_t tx1 =
            std::min<std::int64_t>(floorDiv(b.x1 + halo - 1, t, inv, shift) + 1, tilesX);
        const std::int64_t ty0 = std::max<std::int64_t>(floorDiv(b.y0 - halo, t, inv, shift), 0);
        const std::int64_t ty1 =
            std::min<std::int64_t>(floorDiv(b.y1 + halo - 1, t, inv, shift) + 1, tilesY);
        if (tx0 >= tx1 || ty0 >= ty1) return {0, 0, 0, 0};
        return {static_cast<std::uint32_t>(tx0), static_cast<std::uint32_t>(tx1),
                static_cast<std::uint32_t>(ty0), static_cast<std::uint32_t>(ty1)};
    }
    void core(std::uint32_t tx, std::uint32_t ty, std::int64_t c[4]) const noexcept {
        c[0] = tx * t;
        c[1] = ty * t;
        c[2] = std::min<std::int64_t>((tx + 1) * t, w);
        c[3] = std::min<std::int64_t>((ty + 1) * t, h);
    }
    // The rendered box's columns [lo, hi) of tile column tx, rows of tile row ty.
    void renderedX(std::uint32_t tx, std::int64_t& lo, std::int64_t& hi) const noexcept {
        lo = tx * t - halo;
        hi = std::min<std::int64_t>((tx + 1) * t, w) + halo;
    }
    void renderedY(std::uint32_t ty, std::int64_t& lo, std::int64_t& hi) const noexcept {
        lo = ty * t - halo;
        hi = std::min<std::int64_t>((ty + 1) * t, h) + halo;
    }
    void rendered(std::uint32_t tx, std::uint32_t ty, std::int64_t r[4]) const noexcept {
        renderedX(tx, r[0], r[2]);
        renderedY(ty, r[1], r[3]);
    }
    std::int64_t subSample() const noexcept { return 0; }
};

// Tile grid of the global modes over the rows [y0, y1).
struct GlobalGrid {
    std::int64_t t, w, y0, y1, halo, s;
    double inv;  // 1 / t
    int shift;   // log2 t when t is a power of two, else -1
    std::uint32_t tilesX, tilesY;

    static std::uint32_t clampTile(std::int64_t v, std::uint32_t n) noexcept {
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, std::int64_t{n} - 1));
    }
    TileSpan span(const ElementBounds& b) const noexcept {
        // The rendered boxes of a row of tiles partition [-h, W + h), those of
        // a column [y0 - h, y1 + h): the tiles an element meets are the run
        // between the tiles of its first and last pixel inside that range.
        const std::int64_t ax = std::max<std::int64_t>(b.x0, -halo);
        const std::int64_t bx = std::min<std::int64_t>(b.x1, w + halo);
        const std::int64_t ay = std::max<std::int64_t>(b.y0, y0 - halo);
        const std::int64_t by = std::min<std::int64_t>(b.y1, y1 + halo);
        if (ax >= bx || ay >= by) return {0, 0, 0, 0};
        return {clampTile(floorDiv(ax, t, inv, shift), tilesX),
                clampTile(floorDiv(bx - 1, t, inv, shift), tilesX) + 1,
                clampTile(floorDiv(ay - y0, t, inv, shift), tilesY),
                clampTile(floorDiv(by - 1 - y0, t, inv, shift), tilesY) + 1};
    }
    void core(std::uint32_t tx, std::uint32_t ty, std::int64_t c[4]) const noexcept {
        c[0] = tx * t;
        c[1] = y0 + ty * t;
        c[2] = std::min<std::int64_t>((tx + 1) * t, w);
        c[3] = std::min<std::int64_t>(y0 + (ty + 1) * t, y1);
    }
    void renderedX(std::uint32_t tx, std::int64_t& lo, std::int64_t& hi) const noexcept {
        lo = tx * t - (tx == 0 ? halo : 0);
        hi = std::min<std::int64_t>((tx + 1) * t, w) + (tx + 1 == tilesX ? halo : 0);
    }
    void renderedY(std::uint32_t ty, std::int64_t& lo, std::int64_t& hi) const noexcept {
        lo = y0 + ty * t - (ty == 0 ? halo : 0);
        hi = std::min<std::int64_t>(y0 + (ty + 1) * t, y1) + (ty + 1 == tilesY ? halo : 0);
    }
    void rendered(std::uint32_t tx, std::uint32_t ty, std::int64_t r[4]) const noexcept {
        renderedX(tx, r[0], r[2]);
        renderedY(ty, r[1], r[3]);
    }
    std::int64_t subSample() const noexcept { return s; }
};

// The record of a tile with entries [first, first + count), core box c and
// rendered box r in pixels (x0, y0, x1, y1), sub-pixel boxes times s.
void setTileRecord(TileRecord& rec, std::uint64_t first, std::uint64_t count,
                   const std::int64_t c[4], const std::int64_t r[4], std::int64_t s) noexcept {
    rec = TileRecord{};
    rec.first = static_cast<std::uint32_t>(first);
    rec.count = static_cast<std::uint32_t>(count);
    rec.renderedX0 = static_cast<std::int32_t>(r[0]);
    rec.renderedY0 = static_cast<std::int32_t>(r[1]);
    rec.renderedX1 = static_cast<std::int32_t>(r[2]);
    rec.renderedY1 = static_cast<std::int32_t>(r[3]);
    rec.coreSubpxX0 = static_cast<std::int32_t>(c[0] * s);
    rec.coreSubpxY0 = static_cast<std::int32_t>(c[1] * s);
    rec.coreSubpxX1 = static_cast<std::int32_t>(c[2] * s);
    rec.coreSubpxY1 = static_cast<std::int32_t>(c[3] * s);
    rec.renderedSubpxX0 = static_cast<std::int32_t>(r[0] * s);
    rec.renderedSubpxY0 = static_cast<std::int32_t>(r[1] * s);
    rec.renderedSubpxX1 = static_cast<std::int32_t>(r[2] * s);
    rec.renderedSubpxY1 = static_cast<std::int32_t>(r[3] * s);
    rec.coreX0 = static_cast<std::uint16_t>(c[0]);
    rec.coreY0 = static_cast<std::uint16_t>(c[1]);
    rec.coreX1 = static_cast<std::uint16_t>(c[2]);
    rec.coreY1 = static_cast<std::uint16_t>(c[3]);
}

// The entry of element box e of mesh m in a tile of rendered box rb.
void setEntry(ElemTileEntry& out, std::uint32_t m, const ElementBounds& e,
              const std::int64_t rb[4]) noexcept {
    out.mesh = m;
    out.element = e.element;
    out.x0 = static_cast<std::int32_t>(std::max<std::int64_t>(e.x0, rb[0]));
    out.x1 = static_cast<std::int32_t>(std::min<std::int64_t>(e.x1, rb[2]));
    out.y0 = static_cast<std::int32_t>(std::max<std::int64_t>(e.y0, rb[1]));
    out.y1 = static_cast<std::int32_t>(std::min<std::int64_t>(e.y1, rb[3]));
}

// Where the binning's outputs come from.
struct OutputAlloc {
    Arena* arena = nullptr;  // null: the heap
    void* get(std::size_t bytes, std::size_t align) const noexcept {
        if (arena) return arena->allocate(bytes, align);
        return bytes == 0 ? nullptr : std::malloc(bytes);
    }
    // Working arrays of one binning: from the arena too when there is one (a
    // job's arena keeps its pages from job to job), else from the heap.
    void* scratch(std::size_t bytes) const noexcept {
        if (arena) return arena->allocate(bytes, alignof(std::uint64_t));
        return std::malloc(bytes);
    }
    void dropScratch(void* p) const noexcept {
        if (!arena) std::free(p);
    }
};

// A (mesh, visible element) position in the concatenated sequence.
struct Cursor {
    std::uint32_t mesh;
    std::uint32_t element;
};

// n items of itemBytes bytes each as a byte count, or nullopt when that
// does not fit a size_t.
std::optional<std::size_t> arrayBytes(std::uint64_t n, std::size_t itemBytes) noexcept {
    const std::optional<std::uint64_t> bytes = checkedProduct({n, itemBytes});
    if (!bytes) return std::nullopt;
    return checkedNarrow<std::size_t>(*bytes);
}

template <class Grid>
Result<TileBinning> binDeterministic(const OutputAlloc& out, const WorkerGroup& workers,
                                     const Grid& grid, const BoundsSlice* meshBounds,
                                     std::uint32_t meshCount) {
    TileBinning result;
    result.present = 1;
    const std::uint64_t tiles = std::uint64_t{grid.tilesX} * grid.tilesY;
    if (tiles >= kMaxTiles) return ErrorCode::OutOfMemory;
    std::uint64_t totalElements = 0;
    for (std::uint32_t m = 0; m < meshCount; ++m) totalElements += meshBounds[m].count;
    if (tiles == 0 || totalElements == 0) return result;
    if (totalElements > 0xFFFFFFFFull) return ErrorCode::OutOfMemory;
    const auto count = static_cast<std::uint32_t>(totalElements);

    // First position of each mesh in the concatenated sequence.
    // Every byte count below is formed in 64 bits and checked against size_t
    // first: on a 32-bit system elements x 16 bytes wraps at 2^28 elements.
    const std::optional<std::size_t> meshStartBytes = arrayBytes(std::uint64_t{meshCount} + 1, 4);
    if (!meshStartBytes) return ErrorCode::OutOfMemory;
    std::uint32_t* meshStart = static_cast<std::uint32_t*>(out.scratch(*meshStartBytes));
    if (!meshStart) return ErrorCode::OutOfMemory;
    meshStart[0] = 0;
    for (std::uint32_t m = 0; m < meshCount; ++m)
        meshStart[m + 1] = meshStart[m] + meshBounds[m].count;
    auto locate = [&](std::uint32_t g) noexcept {
        // The last mesh whose start is <= g and that has elements.
        const std::uint32_t* it = std::upper_bound(meshStart, meshStart + meshCount + 1, g);
        const auto m = static_cast<std::uint32_t>(it - meshStart - 1);
        return Cursor{m, g - meshStart[m]};
    };
    auto advance = [&](Cursor& c) noexcept {
        ++c.element;
        while (c.mesh < meshCount && c.element >= meshBounds[c.mesh].count) {
            ++c.mesh;
            c.element = 0;
        }
    };

    const std::uint64_t cellsPerRange = tiles;
    const std::uint32_t ranges = static_cast<std::uint32_t>(std::max<std::uint64_t>(
        1, std::min<std::uint64_t>({std::max<std::uint32_t>(workers.workerCount, 1), totalElements,
                                    kMaxCounterCells / cellsPerRange})));
    const WorkerGroup group{workers.pool, ranges};
    const std::optional<std::size_t> countersBytes =
        arrayBytes(cellsPerRange * ranges, sizeof(std::uint32_t));
    // Per tile: its offset inside its block, then its total.
    const std::optional<std::size_t> runningBytes =
        arrayBytes(2 * cellsPerRange, sizeof(std::uint64_t));
    const std::optional<std::size_t> spansBytes = arrayBytes(count, sizeof(TileSpan));
    if (!countersBytes || !runningBytes || !spansBytes) {
        out.dropScratch(meshStart);
        return ErrorCode::OutOfMemory;
    }
    auto* counters = static_cast<std::uint32_t*>(out.scratch(*countersBytes));
    auto* running = static_cast<std::uint64_t*>(out.scratch(*runningBytes));
    // Each element's tile span, found in the count pass and reused by the fill.
    auto* spans = static_cast<TileSpan*>(out.scratch(*spansBytes));
    auto release = [&] {
        out.dropScratch(meshStart);
        out.dropScratch(counters);
        out.dropScratch(running);
        out.dropScratch(spans);
    };
    if (!counters || !running || !spans) {
        release();
        return ErrorCode::OutOfMemory;
    }
    std::uint64_t* totals = running + cellsPerRange;
    const std::uint32_t tilesX = grid.tilesX;
    // One range's counter row; its byte count was checked with the whole table.
    const auto rowCells = static_cast<std::size_t>(cellsPerRange);

    // Count pass: range r counts its elements' tiles in counters[r][tile].
    ErrorCode code =
        parallelForEven(group, count, [&](std::uint32_t r, std::uint32_t a, std::uint32_t b) {
            std::uint32_t* row = counters + std::size_t{r} * rowCells;
            std::memset(row, 0, rowCells * sizeof(std::uint32_t));
            Cursor c = locate(a);
            for (std::uint32_t g = a; g < b; ++g, advance(c)) {
                const TileSpan s = grid.span(meshBounds[c.mesh].data[c.element]);
                spans[g] = s;
                for (std::uint32_t ty = s.ty0; ty < s.ty1; ++ty)
                    for (std::uint32_t tx = s.tx0; tx < s.tx1; ++tx)
                        ++row[std::size_t{ty} * tilesX + tx];
            }
        });
    if (code != ErrorCode::Ok) {
        release();
        return code;
    }
    // Empty ranges were not run: their rows hold no counts.
    for (std::uint32_t r = 0; r < ranges; ++r)
        if (evenRangeBound(count, r, ranges) == evenRangeBound(count, r + 1, ranges))
            std::memset(counters + std::size_t{r} * rowCells, 0, rowCells * sizeof(std::uint32_t));

    // Prefix: per tile total, then each range's first slot in each tile. The
    // tiles are cut into blocks (at most one per range); each block turns its
    // tiles' counters into each range's offset inside the tile and sums the
    // tiles, keeping each tile's total and its offset inside the block. The
    // block totals are scanned here; then each range, before its fill, writes
    // the tile records of one block and adds the block and tile offsets to its
    // own counters, which become its write cursors.
    const std::uint32_t blocks = std::min(ranges, kMaxBlocks);
    std::uint64_t blockEntries[kMaxBlocks + 1];
    std::uint64_t blockUsed[kMaxBlocks + 1];
    code = parallelForEven(group, blocks, [&](std::uint32_t, std::uint32_t b0, std::uint32_t b1) {
        for (std::uint32_t b = b0; b < b1; ++b) {
            const std::uint64_t t0 = blockBound(cellsPerRange, b, blocks);
            const std::uint64_t t1 = blockBound(cellsPerRange, b + 1, blocks);
            std::uint64_t sum = 0, used = 0;
            for (std::uint64_t t = t0; t < t1; ++t) {
                std::uint64_t n = 0;
                for (std::uint32_t r = 0; r < ranges; ++r) {
                    std::uint32_t& cell = counters[r * rowCells + t];
                    const std::uint32_t here = cell;
                    cell = static_cast<std::uint32_t>(n);
                    n += here;
                }
                running[t] = sum;
                totals[t] = n;
                sum += n;
                used += n != 0;
            }
            blockEntries[b] = sum;
            blockUsed[b] = used;
        }
    });
    if (code != ErrorCode::Ok) {
        release();
        return code;
    }
    std::uint64_t entries = 0, used = 0;
    for (std::uint32_t b = 0; b < blocks; ++b) {
        const std::uint64_t e = blockEntries[b], u = blockUsed[b];
        blockEntries[b] = entries;
        blockUsed[b] = used;
        entries += e;
        used += u;
    }
    if (entries > kMaxEntries || used >= kMaxTileRecords) {
        release();
        return ErrorCode::OutOfMemory;
    }
    const std::optional<std::size_t> entryBytes = arrayBytes(entries, sizeof(ElemTileEntry));
    const std::optional<std::size_t> tileBytes = arrayBytes(used, sizeof(TileRecord));
    if (!entryBytes || !tileBytes) {
        release();
        return ErrorCode::OutOfMemory;
    }
    auto* entryArray = static_cast<ElemTileEntry*>(out.get(*entryBytes, alignof(ElemTileEntry)));
    auto* tileArray = static_cast<TileRecord*>(out.get(*tileBytes, alignof(TileRecord)));
    if ((entries > 0 && !entryArray) || (used > 0 && !tileArray)) {
        if (!out.arena) {
            std::free(entryArray);
            std::free(tileArray);
        }
        release();
        return ErrorCode::OutOfMemory;
    }

    const auto tileIndex = static_cast<std::uint32_t>(used);
    const std::int64_t s = grid.subSample();
    // The tile records of block b in row-major order.
    auto writeRecords = [&](std::uint32_t b) noexcept {
        const std::uint64_t t0 = blockBound(cellsPerRange, b, blocks);
        const std::uint64_t t1 = blockBound(cellsPerRange, b + 1, blocks);
        std::uint64_t record = blockUsed[b];
        auto tx = static_cast<std::uint32_t>(t0 % tilesX);
        auto ty = static_cast<std::uint32_t>(t0 / tilesX);
        for (std::uint64_t t = t0; t < t1; ++t) {
            if (totals[t] != 0) {
                std::int64_t c[4], r[4];
                grid.core(tx, ty, c);
                grid.rendered(tx, ty, r);
                setTileRecord(tileArray[record++], blockEntries[b] + running[t], totals[t], c, r,
                              s);
            }
            if (++tx == tilesX) {
                tx = 0;
                ++ty;
            }
        }
    };

    // Fill pass: the same ranges write their entries at their own cursors.
    // There are no more blocks than ranges, and no range is empty (ranges
    // <= count), so every block's records are written.
    code = parallelForEven(group, count, [&](std::uint32_t r, std::uint32_t a, std::uint32_t b) {
        if (r < blocks) writeRecords(r);
        std::uint32_t* cursor = counters + std::size_t{r} * rowCells;
        for (std::uint32_t k = 0; k < blocks; ++k) {
            const std::uint64_t base = blockEntries[k];
            for (std::uint64_t t = blockBound(cellsPerRange, k, blocks);
                 t < blockBound(cellsPerRange, k + 1, blocks); ++t)
                cursor[t] = static_cast<std::uint32_t>(cursor[t] + base + running[t]);
        }
        Cursor c = locate(a);
        for (std::uint32_t g = a; g < b; ++g, advance(c)) {
            // The box is read into registers once: the entry stores could
            // alias it, so read through the reference it would be reloaded for
            // every entry. Each tile row's clipped rows are formed once.
            const ElementBounds& e = meshBounds[c.mesh].data[c.element];
            const std::uint32_t mesh = c.mesh, element = e.element;
            const std::int64_t ex0 = e.x0, ex1 = e.x1, ey0 = e.y0, ey1 = e.y1;
            const TileSpan s2 = spans[g];
            for (std::uint32_t ty = s2.ty0; ty < s2.ty1; ++ty) {
                std::int64_t ry0, ry1;
                grid.renderedY(ty, ry0, ry1);
                const auto y0 = static_cast<std::int32_t>(std::max(ey0, ry0));
                const auto y1 = static_cast<std::int32_t>(std::min(ey1, ry1));
                std::uint32_t* rowCursor = cursor + std::size_t{ty} * tilesX;
                for (std::uint32_t tx = s2.tx0; tx < s2.tx1; ++tx) {
                    std::int64_t rx0, rx1;
                    grid.renderedX(tx, rx0, rx1);
                    ElemTileEntry& o = entryArray[rowCursor[tx]++];
                    // Each tile's entries are written in order, one element at
                    // a time, with many tiles interleaved: too many streams
                    // for the hardware prefetcher. Asking for the line after
                    // this entry now hides the miss of the tile's next write.
                    __builtin_prefetch(
                        reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(&o) + 64),
                        1);
                    o.mesh = mesh;
                    o.element = element;
                    o.x0 = static_cast<std::int32_t>(std::max(ex0, rx0));
                    o.x1 = static_cast<std::int32_t>(std::min(ex1, rx1));
                    o.y0 = y0;
                    o.y1 = y1;
                }
            }
        }
    });
    release();
    if (code != ErrorCode::Ok) {
        if (!out.arena) {
            std::free(entryArray);
            std::free(tileArray);
        }
        return code;
    }
    result.entries = entryArray;
    result.entryCount = static_cast<std::uint32_t>(entries);
    result.tiles = tileArray;
    result.tileCount = tileIndex;
    return result;
}

Result<TileBinning> binGlobal(const OutputAlloc& out, std::uint16_t tileSize,
                              std::uint32_t subSample, std::uint32_t width, std::uint32_t y0,
                              std::uint32_t y1, std::uint16_t halo, const BoundsSlice* meshBounds,
                              std::uint32_t meshCount, const WorkerGroup& workers) {
    if (tileSize == 0) return ErrorCode::DivisionByZero;
    if (width > kMaxImageSide || y1 > kMaxImageSide) return ErrorCode::Overflow;
    TileBinning empty;
    empty.present = 1;
    if (width == 0 || y1 <= y0) return empty;
    GlobalGrid g;
    g.t = tileSize;
    g.inv = 1.0 / tileSize;
    g.shift = tileShift(tileSize);
    g.w = width;
    g.y0 = y0;
    g.y1 = y1;
    g.halo = halo;
    g.s = subSample;
    g.tilesX = (width + tileSize - 1) / tileSize;
    g.tilesY = (y1 - y0 + tileSize - 1) / tileSize;
    return binDeterministic(out, workers, g, meshBounds, meshCount);
}

}  // namespace

Result<TileBinning> binTileLocal(Arena& arena, const WorkerGroup& workers, std::uint16_t tileSize,
                                 std::uint32_t width, std::uint32_t height, std::uint16_t halo,
                                 const BoundsSlice* meshBounds, std::uint32_t meshCount) {
    if (tileSize == 0) return ErrorCode::DivisionByZero;
    if (width > kMaxImageSide || height > kMaxImageSide) return ErrorCode::Overflow;
    LocalGrid g;
    g.t = tileSize;
    g.inv = 1.0 / tileSize;
    g.shift = tileShift(tileSize);
    g.w = width;
    g.h = height;
    g.halo = halo;
    g.tilesX = (width + tileSize - 1) / tileSize;
    g.tilesY = (height + tileSize - 1) / tileSize;
    return binDeterministic(OutputAlloc{&arena}, workers, g, meshBounds, meshCount);
}

Result<TileBinning> binElementsToTiles(Arena& arena, std::uint16_t tileSize,
                                       std::uint32_t subSample, std::uint32_t width,
                                       std::uint32_t /*height*/, std::uint32_t y0, std::uint32_t y1,
                                       std::uint16_t halo, const BoundsSlice* meshBounds,
                                       std::uint32_t meshCount, const WorkerGroup& workers) {
    return binGlobal(OutputAlloc{&arena}, tileSize, subSample, width, y0, y1, halo, meshBounds,
                     meshCount, workers);
}

Result<HeapTileBinning> binElementsToTilesHeap(std::uint16_t tileSize, std::uint32_t subSample,
                                               std::uint32_t width, std::uint32_t /*height*/,
                                               std::uint32_t y0, std::uint32_t y1,
                                               std::uint16_t halo, const BoundsSlice* meshBounds,
                                               std::uint32_t meshCount,
                                               const WorkerGroup& workers) {
    const Result<TileBinning> r = binGlobal(OutputAlloc{nullptr}, tileSize, subSample, width, y0,
                                            y1, halo, meshBounds, meshCount, workers);
    if (!r) return r.code;
    return HeapTileBinning(r.value);
}

void HeapTileBinning::reset() noexcept {
    std::free(binning_.entries);
    std::free(binning_.tiles);
    binning_ = TileBinning{};
}

ErrorCode StripeBinning::build(std::uint16_t tileSize, std::uint32_t subSample, std::uint32_t width,
                               const std::uint32_t* rowBegin, const std::uint32_t* rowEnd,
                               std::uint32_t stripes, std::uint16_t halo,
                               const BoundsSlice* meshBounds, std::uint32_t meshCount,
                               const WorkerGroup& workers) noexcept {
    const ErrorCode code = buildAll(tileSize, subSample, width, rowBegin, rowEnd, stripes, halo,
                                    meshBounds, meshCount, workers);
    if (code != ErrorCode::Ok) {
        // No stripe of a failed build is handed out.
        tileBegin_.clear();
        entryBegin_.clear();
    }
    return code;
}

ErrorCode StripeBinning::buildAll(std::uint16_t tileSize, std::uint32_t subSample,
                                  std::uint32_t width, const std::uint32_t* rowBegin,
                                  const std::uint32_t* rowEnd, std::uint32_t stripes,
                                  std::uint16_t halo, const BoundsSlice* meshBounds,
                                  std::uint32_t meshCount, const WorkerGroup& workers) noexcept {
    tileBegin_.clear();
    entryBegin_.clear();
    if (tileSize == 0) return ErrorCode::DivisionByZero;
    if (width > kMaxImageSide) return ErrorCode::Overflow;
    for (std::uint32_t i = 0; i < stripes; ++i)
        if (rowEnd[i] > kMaxImageSide) return ErrorCode::Overflow;

    // Stripe i's grid as binGlobal builds it; a stripe without columns or
    // rows has no tiles.
    auto gridOf = [&](std::uint32_t i) noexcept {
        GlobalGrid g;
        g.t = tileSize;
        g.inv = 1.0 / tileSize;
        g.shift = tileShift(tileSize);
        g.w = width;
        g.y0 = rowBegin[i];
        g.y1 = rowEnd[i];
        g.halo = halo;
        g.s = subSample;
        const bool empty = width == 0 || rowEnd[i] <= rowBegin[i];
        g.tilesX = empty ? 0 : (width + tileSize - 1) / tileSize;
        g.tilesY = empty ? 0 : (rowEnd[i] - rowBegin[i] + tileSize - 1) / tileSize;
        return g;
    };
    std::uint64_t totalElements = 0;
    for (std::uint32_t m = 0; m < meshCount; ++m) totalElements += meshBounds[m].count;
    if (totalElements > 0xFFFFFFFFull) return ErrorCode::OutOfMemory;
    const auto count = static_cast<std::uint32_t>(totalElements);
    // The grids are made once here: the passes below look one up for every
    // stripe an element reaches.
    std::vector<GlobalGrid> grids;
    try {
        cellBegin_.resize(std::size_t{stripes} + 1);
        tileBegin_.assign(std::size_t{stripes} + 1, 0);
        entryBegin_.assign(std::size_t{stripes} + 1, 0);
        grids.resize(stripes);
    } catch (...) {
        return ErrorCode::OutOfMemory;
    }
    std::uint64_t cells = 0;
    for (std::uint32_t i = 0; i < stripes; ++i) {
        cellBegin_[i] = cells;
        const GlobalGrid g = gridOf(i);
        grids[i] = g;
        const std::uint64_t n = std::uint64_t{g.tilesX} * g.tilesY;
        // Each stripe on its own would be refused from this size on.
        if (n >= kMaxTiles) return ErrorCode::OutOfMemory;
        cells += n;
    }
    cellBegin_[stripes] = cells;
    if (cells >= kMaxTiles) return ErrorCode::OutOfMemory;
    if (cells == 0 || count == 0) {
        entries_.clear();
        tiles_.clear();
        return ErrorCode::Ok;
    }

    const std::uint32_t ranges = static_cast<std::uint32_t>(std::max<std::uint64_t>(
        1, std::min<std::uint64_t>({std::max<std::uint32_t>(workers.workerCount, 1), totalElements,
                                    kMaxCounterCells / cells})));
    try {
        counters_.resize(static_cast<std::size_t>(cells) * ranges);
        running_.assign(static_cast<std::size_t>(cells), 0);
    } catch (...) {
        return ErrorCode::OutOfMemory;
    }

    // The stripes [first, last) an element's box can reach: the rendered
    // boxes of stripe i's tiles cover rows [rowBegin[i] - h, rowEnd[i] + h).
    const std::int64_t h = halo;
    auto stripesOf = [&](const ElementBounds& b, std::uint32_t& first,
                         std::uint32_t& last) noexcept {
        first = static_cast<std::uint32_t>(
            std::partition_point(rowEnd, rowEnd + stripes,
                                 [&](std::uint32_t e) { return std::int64_t{e} + h <= b.y0; }) -
            rowEnd);
        last = static_cast<std::uint32_t>(
            std::partition_point(rowBegin, rowBegin + stripes,
                                 [&](std::uint32_t r) { return std::int64_t{r} - h < b.y1; }) -
            rowBegin);
        if (last < first) last = first;
    };
    // f(cell, grid, tx, ty) for every tile of every stripe the box meets, in
    // stripe order (each stripe's tiles as binGlobal visits them).
    const std::uint64_t* cellBegin = cellBegin_.data();
    auto forEachTile = [&](const ElementBounds& b, auto&& f) noexcept {
        std::uint32_t first, last;
        stripesOf(b, first, last);
        for (std::uint32_t i = first; i < last; ++i) {
            const GlobalGrid& g = grids[i];
            if (g.tilesY == 0) continue;
            const TileSpan sp = g.span(b);
            for (std::uint32_t ty = sp.ty0; ty < sp.ty1; ++ty)
                for (std::uint32_t tx = sp.tx0; tx < sp.tx1; ++tx)
                    f(cellBegin[i] + std::uint64_t{ty} * g.tilesX + tx, g, tx, ty);
        }
    };
    // The (mesh, element) positions [a, b) of the concatenated sequence.
    auto walk = [&](std::uint32_t a, std::uint32_t b, auto&& visit) noexcept {
        std::uint32_t m = 0, start = 0;
        while (m < meshCount && start + meshBounds[m].count <= a) start += meshBounds[m++].count;
        for (std::uint32_t p = a; p < b && m < meshCount;) {
            const std::uint32_t end = std::min(b, start + meshBounds[m].count);
            for (; p < end; ++p) visit(m, p, meshBounds[m].data[p - start]);
            start += meshBounds[m++].count;
        }
    };

    // The count pass keeps, for each element whose box reaches exactly one
    // stripe (nearly all of them), that stripe and the element's tile span
    // there, so that the fill does not look them up again; without room for
    // that (very large meshes) the fill repeats the lookups.
    bool keepSpans = count <= kMaxKeptStripeSpans;
    if (keepSpans) {
        try {
            if (spans_.size() < std::size_t{count} * kSpanWords)
                spans_.resize(std::size_t{count} * kSpanWords);
        } catch (...) {
            keepSpans = false;
        }
    }
    std::uint32_t* spans = keepSpans ? spans_.data() : nullptr;
    constexpr std::uint32_t kSpread = 0xFFFFFFFFu;  // no stripe or several

    std::uint32_t* counters = counters_.data();
    const WorkerGroup group{workers.pool, ranges};
    ErrorCode code =
        parallelForEven(group, count, [&](std::uint32_t r, std::uint32_t a, std::uint32_t b) {
            std::uint32_t* row = counters + static_cast<std::size_t>(r) * cells;
            std::memset(row, 0, static_cast<std::size_t>(cells) * sizeof(std::uint32_t));
            walk(a, b, [&](std::uint32_t, std::uint32_t p, const ElementBounds& e) {
                if (spans) {
                    std::uint32_t* kept = spans + std::size_t{p} * kSpanWords;
                    std::uint32_t first, last;
                    stripesOf(e, first, last);
                    if (last == first + 1 && grids[first].tilesY != 0) {
                        const GlobalGrid& g = grids[first];
                        const TileSpan sp = g.span(e);
                        kept[0] = first;
                        kept[1] = sp.tx0;
                        kept[2] = sp.tx1;
                        kept[3] = sp.ty0;
                        kept[4] = sp.ty1;
                        for (std::uint32_t ty = sp.ty0; ty < sp.ty1; ++ty)
                            for (std::uint32_t tx = sp.tx0; tx < sp.tx1; ++tx)
                                ++row[cellBegin[first] + std::uint64_t{ty} * g.tilesX + tx];
                        return;
                    }
                    kept[0] = kSpread;
                }
                forEachTile(e, [&](std::uint64_t c, const GlobalGrid&, std::uint32_t,
                                   std::uint32_t) { ++row[c]; });
            });
        });
    if (code != ErrorCode::Ok) return code;
    for (std::uint32_t r = 0; r < ranges; ++r)
        if (evenRangeBound(count, r, ranges) == evenRangeBound(count, r + 1, ranges))
            std::memset(counters + static_cast<std::size_t>(r) * cells, 0,
                        static_cast<std::size_t>(cells) * sizeof(std::uint32_t));

    // Totals per cell, then the stripes' tile and entry counts and limits.
    std::uint64_t* running = running_.data();
    for (std::uint32_t r = 0; r < ranges; ++r) {
        const std::uint32_t* row = counters + static_cast<std::size_t>(r) * cells;
        for (std::uint64_t c = 0; c < cells; ++c) running[c] += row[c];
    }
    std::uint64_t entries = 0, used = 0;
    for (std::uint32_t i = 0; i < stripes; ++i) {
        std::uint64_t stripeEntries = 0, stripeUsed = 0;
        for (std::uint64_t c = cellBegin[i]; c < cellBegin[i + 1]; ++c) {
            const std::uint64_t n = running[c];
            running[c] = entries + stripeEntries;
            stripeEntries += n;
            stripeUsed += n != 0;
        }
        if (stripeEntries > kMaxEntries || stripeUsed >= kMaxTileRecords)
            return ErrorCode::OutOfMemory;
        entries += stripeEntries;
        used += stripeUsed;
        if (entries > 0xFFFFFFFFull || used > 0xFFFFFFFFull) return ErrorCode::OutOfMemory;
        entryBegin_[i + 1] = static_cast<std::uint32_t>(entries);
        tileBegin_[i + 1] = static_cast<std::uint32_t>(used);
    }
    // The arrays only grow: every slot this build hands out is written below,
    // so what earlier builds left needs no clearing (a clear and a resize
    // would zero megabytes on one thread for every build).
    try {
        if (entries_.size() < entries) entries_.resize(static_cast<std::size_t>(entries));
        if (tiles_.size() < used) tiles_.resize(static_cast<std::size_t>(used));
    } catch (...) {
        return ErrorCode::OutOfMemory;
    }

    // Tile records of each stripe in row-major order; counters become cursors.
    std::uint32_t tileIndex = 0;
    for (std::uint32_t i = 0; i < stripes; ++i) {
        const GlobalGrid& g = grids[i];
        std::uint32_t tx = 0, ty = 0;
        for (std::uint64_t c = cellBegin[i]; c < cellBegin[i + 1]; ++c) {
            const std::uint64_t first = running[c];
            const std::uint64_t end = c + 1 < cells ? running[c + 1] : entries;
            if (end != first) {
                std::int64_t core[4], rendered[4];
                g.core(tx, ty, core);
                g.rendered(tx, ty, rendered);
                setTileRecord(tiles_[tileIndex++], first, end - first, core, rendered, g.s);
            }
            if (++tx == g.tilesX) {
                tx = 0;
                ++ty;
            }
        }
    }
    for (std::uint32_t r = 0; r < ranges; ++r) {
        std::uint32_t* row = counters + static_cast<std::size_t>(r) * cells;
        for (std::uint64_t c = 0; c < cells; ++c) {
            const std::uint32_t n = row[c];
            row[c] = static_cast<std::uint32_t>(running[c]);
            running[c] += n;
        }
    }

    ElemTileEntry* out = entries_.data();
    code = parallelForEven(group, count, [&](std::uint32_t r, std::uint32_t a, std::uint32_t b) {
        std::uint32_t* cursor = counters + static_cast<std::size_t>(r) * cells;
        walk(a, b, [&](std::uint32_t m, std::uint32_t p, const ElementBounds& e) {
            const std::uint32_t* kept = spans ? spans + std::size_t{p} * kSpanWords : nullptr;
            if (kept && kept[0] != kSpread) {
                const std::uint32_t i = kept[0];
                const GlobalGrid& g = grids[i];
                for (std::uint32_t ty = kept[3]; ty < kept[4]; ++ty) {
                    for (std::uint32_t tx = kept[1]; tx < kept[2]; ++tx) {
                        std::int64_t rb[4];
                        g.rendered(tx, ty, rb);
                        setEntry(out[cursor[cellBegin[i] + std::uint64_t{ty} * g.tilesX + tx]++], m,
                                 e, rb);
                    }
                }
                return;
            }
            forEachTile(
                e, [&](std::uint64_t c, const GlobalGrid& g, std::uint32_t tx, std::uint32_t ty) {
                    std::int64_t rb[4];
                    g.rendered(tx, ty, rb);
                    setEntry(out[cursor[c]++], m, e, rb);
                });
        });
    });
    return code;
}

TileBinning StripeBinning::stripe(std::uint32_t i) const noexcept {
    TileBinning b;
    b.present = 1;
    if (std::size_t{i} + 1 >= tileBegin_.size()) return b;
    b.entries = entries_.empty() ? nullptr : const_cast<ElemTileEntry*>(entries_.data());
    b.entryCount = entryBegin_[i + 1] - entryBegin_[i];
    b.tiles = tiles_.empty() ? nullptr : const_cast<TileRecord*>(tiles_.data()) + tileBegin_[i];
    b.tileCount = tileBegin_[i + 1] - tileBegin_[i];
    return b;
}

void StripeBinning::bindJob(std::uint16_t tileSize, std::uint32_t subSample, std::uint32_t width,
                            const StripePlan& plan, std::uint16_t halo,
                            const BoundsSlice* meshBounds, std::uint32_t meshCount,
                            const WorkerGroup& workers) noexcept {
    own_.reset();
    plan_ = plan;
    tileSize_ = tileSize;
    subSample_ = std::max<std::uint32_t>(subSample, 1);
    width_ = width;
    halo_ = halo;
    meshBounds_ = meshBounds;
    meshCount_ = meshCount;
    allBinned_ = false;
    try {
        rows_.resize(2 * std::size_t{plan.count});
    } catch (...) {
        return;  // each stripe on its own
    }
    std::uint32_t* rowBegin = rows_.data();
    std::uint32_t* rowEnd = rowBegin + plan.count;
    for (std::uint32_t i = 0; i < plan.count; ++i) {
        const Stripe st = stripeAt(plan, i);
        rowBegin[i] = st.y0 / subSample_;
        rowEnd[i] = st.y1 / subSample_;
    }
    allBinned_ = build(tileSize, subSample_, width, rowBegin, rowEnd, plan.count, halo, meshBounds,
                       meshCount, workers) == ErrorCode::Ok;
}

Result<TileBinning> StripeBinning::binning(std::uint32_t index, WorkerPool* pool,
                                           std::uint32_t workers) noexcept {
    own_.reset();  // the last stripe's, before the next one is binned
    if (allBinned_) return stripe(index);
    const Stripe st = stripeAt(plan_, index);
    Result<HeapTileBinning> r =
        binElementsToTilesHeap(tileSize_, subSample_, width_, plan_.totalRows / subSample_,
                               st.y0 / subSample_, st.y1 / subSample_, halo_, meshBounds_,
                               meshCount_, WorkerGroup{pool, std::max<std::uint32_t>(workers, 1)});
    if (!r) return r.code;
    own_ = std::move(r.value);
    return own_.view();
}

void StripeBinning::release() noexcept {
    std::vector<ElemTileEntry>().swap(entries_);
    std::vector<TileRecord>().swap(tiles_);
    std::vector<std::uint32_t>().swap(tileBegin_);
    std::vector<std::uint32_t>().swap(entryBegin_);
    std::vector<std::uint64_t>().swap(cellBegin_);
    std::vector<std::uint32_t>().swap(counters_);
    std::vector<std::uint64_t>().swap(running_);
    std::vector<std::uint32_t>().swap(spans_);
    std::vector<std::uint32_t>().swap(rows_);
    own_.reset();
    allBinned_ = false;
    meshBounds_ = nullptr;
}

}  // namespace pexal
