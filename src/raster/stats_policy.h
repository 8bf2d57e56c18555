// The statistics policy of the tile rasteriser (internal to the raster
// folder): what a statistics level records, stated as hooks at fixed places
// of the tile body and the element routines, as named capabilities the
// routines ask instead of the policy's type, and as its wiring into the
// raster job (read through statsWiring, raster/stats_wiring.h).
//
// Hooks, in the order they run:
//   tile:    bind (where the tile lies), onTileBegin, onClearDone,
//            onGridBegin / onGridEnd (the sample-centre grid), onLoopEnd,
//            onResolveBegin / onResolveEnd, finishTile
//   element: onElementBegin; onOctetsVisited (Tri3/Tri3Opt, once per
//            element: the octets its box holds, each counted as visited
//            before any test); onTriLanes (Tri3/Tri3Opt after coverage, before the
//            depth test); onTessOctet (Newton seed pass with a hull);
//            onBatchSolved (each solver call: a queued batch, or an octet
//            solved at once) and onBatchLanes (each solved queued batch);
//            onOctetWritten (after the depth store and the row spans);
//            onNormalsOctet (the shading of every shader kind, before its
//            stores); onElementEnd
// Hooks only read what the routine computed; none may change a value or the
// order of the drawing path, so every level draws the same image.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/enums.h"
#include "platform/clock.h"
#include "raster/newton.h"
#include "raster/newton_diagnostics.h"
#include "raster/raster_job.h"
#include "raster/stats_wiring.h"
#include "report/frame_stats.h"
#include "scene/scene.h"

namespace pexal::rasterize {

// Where the tile lies, handed to the statistics when the tile starts.
struct TileStatsBind {
    std::int64_t originX = 0;  // the rendered box's first column, image sub-pixels
    std::int64_t originY = 0;  // the rendered box's first row, image sub-pixels
    std::uint32_t S = 1;
    std::uint64_t imageWidthSubpx = 0;   // image width x S
    std::uint64_t imageHeightSubpx = 0;  // image height x S
    std::uint16_t tileSize = 0;          // T, pixels
    std::uint32_t imageWidth = 0;        // pixels
    std::uint32_t bufferSide = 0;        // the tile buffer's side W: rows and columns < W
};

// Constants of one 3-node triangle element the lane hook reads: the
// element's Jacobian determinant (its own sign convention per kind) and
// whether its parametric coordinates are the screen-space weights as they
// are (the optimised triangles at three equal node depths, in either
// buffer family, whatever shortcut the family's shading takes) rather than
// the perspective-correct ones.
struct TriElementFacts {
    double jdet = 0;
    bool rawWeights = false;
};

namespace detail {
// Stand-ins for the hooks' template arguments in the concept below.
struct AnyWeights {};
struct AnyNodes {};
struct AnyKind {};
}  // namespace detail

// A statistics policy: its wiring into the raster job, five capabilities of
// the drawing and the hook list.
//   kSink: where the instance's counters go (StatsSinkAt);
//   kMergesWorkerBlocks: the raster workers' blocks are added into the job's
//     statistics after each dispatch;
//   kSingleWriter: the job's statistics are written without synchronisation,
//     so the job has one raster worker (and a request asking for more is
//     refused where validation checks the request);
//   kVisitsEveryOctet: the 3-node triangle kinds visit every octet of an
//     entry's box (no skipping of a row's uncovered octets), as per-lane
//     hooks on uncovered octets need;
//   kSolvesEveryCandidate: every in-box lane of a Newton kind that the hull
//     admits goes to the solver (no image-box filter), so lane counts are
//     complete;
//   kSeesBatches: the Newton kinds queue every candidate lane in batches
//     (no octet solved outside a batch);
//   kWritesMaps: the per-lane hooks run for octets without covered lanes
//     too, with the weights and depth formed;
//   kWritesNormals: the shading reads node normals for onNormalsOctet.
template <class P>
concept StatisticsPolicy = requires(typename P::TileState& s, RasterStatsSink* sink,
                                    const TileStatsBind& where, const TileRecord& tile,
                                    std::uint8_t mask, std::uint32_t u, std::uint64_t n,
                                    const TriElementFacts& facts, const detail::AnyWeights& w,
                                    const detail::AnyNodes& nodes, const NewtonBatch& b,
                                    const NewtonOctetResult& r, const double* normals) {
    { P::kSink } -> std::convertible_to<StatsSinkAt>;
    { P::kMergesWorkerBlocks } -> std::convertible_to<bool>;
    { P::kSingleWriter } -> std::convertible_to<bool>;
    { P::kVisitsEveryOctet } -> std::convertible_to<bool>;
    { P::kSolvesEveryCandidate } -> std::convertible_to<bool>;
    { P::kSeesBatches } -> std::convertible_to<bool>;
    { P::kWritesMaps } -> std::convertible_to<bool>;
    { P::kWritesNormals } -> std::convertible_to<bool>;
    s.bind(sink, where);
    P::onTileBegin(s);
    P::onClearDone(s);
    P::onGridBegin(s);
    P::onGridEnd(s);
    P::onLoopEnd(s);
    P::onResolveBegin(s);
    P::onResolveEnd(s);
    P::finishTile(s, tile);
    P::onElementBegin(s);
    P::onOctetsVisited(s, n);
    P::onTriLanes(s, facts, mask, mask, w, u, u);
    P::onTessOctet(s, mask, mask);
    P::onBatchSolved(s, u, r, mask);
    P::onBatchLanes(s, detail::AnyKind{}, nodes, b, r);
    P::onOctetWritten(s, mask);
    P::onNormalsOctet(s, w, mask, normals, u, u);
    P::onElementEnd(s);
};

template <StatsLevel S>
struct StatsPolicy;

// No statistics: every hook is empty and vanishes after inlining.
template <>
struct StatsPolicy<StatsLevel::None> {
    static constexpr StatsSinkAt kSink = StatsSinkAt::Nowhere;
    static constexpr bool kMergesWorkerBlocks = false;
    static constexpr bool kSingleWriter = false;
    static constexpr bool kVisitsEveryOctet = false;
    static constexpr bool kSolvesEveryCandidate = false;
    static constexpr bool kSeesBatches = false;
    static constexpr bool kWritesMaps = false;
    static constexpr bool kWritesNormals = false;

    struct TileState {
        void bind(RasterStatsSink*, const TileStatsBind&) noexcept {}
    };

    static void onTileBegin(TileState&) noexcept {}
    static void onClearDone(TileState&) noexcept {}
    static void onGridBegin(TileState&) noexcept {}
    static void onGridEnd(TileState&) noexcept {}
    static void onLoopEnd(TileState&) noexcept {}
    static void onResolveBegin(TileState&) noexcept {}
    static void onResolveEnd(TileState&) noexcept {}
    static void finishTile(TileState&, const TileRecord&) noexcept {}

    static void onElementBegin(TileState&) noexcept {}
    static void onOctetsVisited(TileState&, std::uint64_t /*octets*/) noexcept {}
    template <class Weights>
    static void onTriLanes(TileState&, const TriElementFacts&, std::uint8_t /*inBox*/,
                           std::uint8_t /*inside*/, const Weights&, std::uint32_t /*row*/,
                           std::uint32_t /*col0*/) noexcept {}
    static void onTessOctet(TileState&, std::uint8_t /*inBox*/, std::uint8_t /*hull*/) noexcept {}
    static void onBatchSolved(TileState&, std::uint32_t /*laneCount*/, const NewtonOctetResult&,
                              std::uint8_t /*solved*/) noexcept {}
    // The element's node record (X, Y, W rows), to recompute residuals and
    // maps at the lanes' final points.
    template <class KindTag, class Nodes>
    static void onBatchLanes(TileState&, KindTag, const Nodes&, const NewtonBatch&,
                             const NewtonOctetResult&) noexcept {}
    static void onOctetWritten(TileState&, std::uint8_t /*pass*/) noexcept {}
    template <class Weights>
    static void onNormalsOctet(TileState&, const Weights&, std::uint8_t /*pass*/,
                               const double* /*nodeNormals*/, std::uint32_t /*row*/,
                               std::uint32_t /*col0*/) noexcept {}
    static void onElementEnd(TileState&) noexcept {}
};
static_assert(StatisticsPolicy<StatsPolicy<StatsLevel::None>>);

// Summary statistics: counters and times of the tile, gathered in the tile's
// own RasterCounters and added to the worker's block (the sink's counters)
// once the tile has been drawn, so that a tile that fails adds nothing; the
// blocks are added into the job's statistics after the dispatch. The
// counters are literal: every octet of a 3-node triangle's box counts 8
// solver lanes (each tile counts the octets of its own part of the box),
// every lane handed to the Newton solver one; a halo sub-pixel drawn by two
// tiles (or stripes) counts in both. Times: the element loop from the end of
// the clear to the last entry, less the sample-centre grid's preparation;
// the tile resolve (in the global family, where nothing is resolved per
// tile, two readings back to back).
template <>
struct StatsPolicy<StatsLevel::Summary> {
    static constexpr StatsSinkAt kSink = StatsSinkAt::WorkerBlock;
    static constexpr bool kMergesWorkerBlocks = true;
    static constexpr bool kSingleWriter = false;
    static constexpr bool kVisitsEveryOctet = false;  // the octet count is arithmetic
    static constexpr bool kSolvesEveryCandidate = true;
    static constexpr bool kSeesBatches = false;  // an octet solved at once counts as a batch
    static constexpr bool kWritesMaps = false;
    static constexpr bool kWritesNormals = false;

    struct TileState {
        RasterCounters* block = nullptr;
        RasterCounters tile;  // this tile's counters; its times are set by finishTile
        std::uint64_t loopStart = 0, loopEnd = 0;
        std::uint64_t gridStart = 0, gridNs = 0;
        std::uint64_t resolveStart = 0, resolveEnd = 0;

        void bind(RasterStatsSink* sink, const TileStatsBind&) noexcept {
            *this = TileState{};
            block = sink != nullptr ? sink->counters : nullptr;
        }
    };

    static void onTileBegin(TileState&) noexcept {}
    static void onClearDone(TileState& s) noexcept { s.loopStart = monotonicNs(); }
    static void onGridBegin(TileState& s) noexcept { s.gridStart = monotonicNs(); }
    static void onGridEnd(TileState& s) noexcept { s.gridNs = monotonicNs() - s.gridStart; }
    static void onLoopEnd(TileState& s) noexcept { s.loopEnd = monotonicNs(); }
    static void onResolveBegin(TileState& s) noexcept { s.resolveStart = monotonicNs(); }
    static void onResolveEnd(TileState& s) noexcept { s.resolveEnd = monotonicNs(); }
    static void finishTile(TileState& s, const TileRecord& tile) noexcept {
        if (s.block == nullptr) return;
        RasterCounters& t = s.tile;
        t.maxEntriesPerTile = tile.count;
        // Differences of the 64-bit readings, wrapping, then as doubles.
        t.camInvertNs = static_cast<double>(s.gridNs);
        t.elemLoopNs = static_cast<double>(s.loopEnd - s.loopStart - s.gridNs);
        t.tileResolveNs = static_cast<double>(s.resolveEnd - s.resolveStart);
        s.block->addCounters(t);
    }

    static void onElementBegin(TileState&) noexcept {}
    static void onOctetsVisited(TileState& s, std::uint64_t octets) noexcept {
        s.tile.solverCalls += 8 * octets;
    }
    template <class Weights>
    static void onTriLanes(TileState&, const TriElementFacts&, std::uint8_t, std::uint8_t,
                           const Weights&, std::uint32_t, std::uint32_t) noexcept {}
    static void onTessOctet(TileState& s, std::uint8_t inBox, std::uint8_t hull) noexcept {
        s.tile.tessChecks += static_cast<std::uint64_t>(std::popcount(inBox));
        s.tile.tessPasses += static_cast<std::uint64_t>(std::popcount(hull));
    }
    // solved: the lanes below laneCount that converged inside the domain.
    static void onBatchSolved(TileState& s, std::uint32_t laneCount, const NewtonOctetResult& r,
                              std::uint8_t solved) noexcept {
        // The first laneCount pass counts summed in one multiply: each is at
        // most kNewtonMaxPasses, so the byte sums never carry into the next
        // byte.
        static_assert(8 * kNewtonMaxPasses < 256);
        std::uint64_t v;
        std::memcpy(&v, r.iterations, 8);
        if (laneCount < 8) v &= (std::uint64_t{1} << (8 * laneCount)) - 1;
        const auto iterations = static_cast<std::uint32_t>((v * 0x0101010101010101ull) >> 56);
        onLanesCounted(s, laneCount, iterations, solved);
    }
    // Solver lanes counted without their results: `lanes` lanes that took
    // `iterations` passes in all; `solved` the mask of those that converged
    // inside the domain.
    static void onLanesCounted(TileState& s, std::uint32_t lanes, std::uint32_t iterations,
                               std::uint8_t solved) noexcept {
        s.tile.solverCalls += lanes;
        s.tile.solverIterations += iterations;
        s.tile.solverFailed += lanes - static_cast<std::uint32_t>(std::popcount(solved));
    }
    template <class KindTag, class Nodes>
    static void onBatchLanes(TileState&, KindTag, const Nodes&, const NewtonBatch&,
                             const NewtonOctetResult&) noexcept {}
    static void onOctetWritten(TileState& s, std::uint8_t pass) noexcept {
        s.tile.shadedSubpx += static_cast<std::uint64_t>(std::popcount(pass));
    }
    template <class Weights>
    static void onNormalsOctet(TileState&, const Weights&, std::uint8_t, const double*,
                               std::uint32_t, std::uint32_t) noexcept {}
    static void onElementEnd(TileState&) noexcept {}
};
static_assert(StatisticsPolicy<StatsPolicy<StatsLevel::Summary>>);

// Full statistics: the summary's counters and times, added tile by tile
// straight into the job's FrameStats (a single writer: a job at this level
// has one raster worker, so the tiles run one after the other and nothing
// races), and the job's maps. Every hook hands its arguments to the
// summary's hook of the same name before it does its own work, so whatever
// the summary counts, in any hook, the full level counts alike. The maps:
// xi, eta, conv and Jdet of every in-box lane of the 3-node triangle kinds
// and maps 0 to 13 of every solved lane of the Newton kinds, before the
// depth test (the last element over a sample wins, whether its sample was
// nearer or not), the normals of the lanes that passed, and each tile's
// time, entries and written samples added to the tile-map cell of its core
// origin. Every per-sample write goes to the lane's
// own image sub-pixel; a lane outside the image (a halo sample past an edge)
// is dropped, never moved onto the border.
template <>
struct StatsPolicy<StatsLevel::Full> {
    using Counters = StatsPolicy<StatsLevel::Summary>;
    static constexpr StatsSinkAt kSink = StatsSinkAt::JobStats;
    static constexpr bool kMergesWorkerBlocks = false;
    static constexpr bool kSingleWriter = true;
    static constexpr bool kVisitsEveryOctet = true;
    static constexpr bool kSolvesEveryCandidate = true;
    static constexpr bool kSeesBatches = true;
    static constexpr bool kWritesMaps = true;
    static constexpr bool kWritesNormals = true;

    // A present per-sample map: its values and row stride.
    struct SampleMap {
        double* v = nullptr;
        std::uint64_t rowStride = 0;
        std::uint64_t planeStride = 0;
    };

    // The per-lane solver maps, DiagMapIndex 0 to 13.
    static constexpr int kLaneMaps = 14;

    // The maps each hook writes, as DiagMapWrites bits.
    static constexpr std::uint32_t kTriLaneBits =
        diagMapBit(DiagMapIndex::Xi) | diagMapBit(DiagMapIndex::Eta) |
        diagMapBit(DiagMapIndex::Conv) | diagMapBit(DiagMapIndex::Jdet);
    static constexpr std::uint32_t kBatchLaneBits = (1u << kLaneMaps) - 1;
    static constexpr std::uint32_t kTileMapBits = diagMapBit(DiagMapIndex::TileTiming) |
                                                  diagMapBit(DiagMapIndex::TileDensity) |
                                                  diagMapBit(DiagMapIndex::TileOccupancy);

    struct TileState {
        Counters::TileState counters;
        FrameStats* stats = nullptr;
        TileStatsBind where;
        SampleMap lane[kLaneMaps];
        SampleMap normals;
        std::uint64_t tileStart = 0;
        std::uint32_t wrote = 0;   // DiagMapWrites bits of the maps this tile wrote
        bool triLaneMaps = false;  // one of xi, eta, conv, Jdet is present

        void bind(RasterStatsSink* sink, const TileStatsBind& w) noexcept {
            counters.bind(sink, w);
            where = w;
            stats = sink != nullptr ? sink->frameStats : nullptr;
            for (int i = 0; i < kLaneMaps; ++i) lane[i] = mapOf(static_cast<DiagMapIndex>(i));
            normals = mapOf(DiagMapIndex::Normals);
            tileStart = 0;
            wrote = 0;
            triLaneMaps = laneMap(DiagMapIndex::Xi).v != nullptr ||
                          laneMap(DiagMapIndex::Eta).v != nullptr ||
                          laneMap(DiagMapIndex::Conv).v != nullptr ||
                          laneMap(DiagMapIndex::Jdet).v != nullptr;
        }

        const SampleMap& laneMap(DiagMapIndex i) const noexcept {
            return lane[static_cast<int>(i)];
        }

        // The map when present and shaped [S H][S W] (the normals
        // [3][S H][S W]); an absent or mis-shaped map receives nothing.
        SampleMap mapOf(DiagMapIndex i) const noexcept {
            if (stats == nullptr) return {};
            const DiagMapView& m = stats->map(i);
            const NdArray& a = m.array;
            if (!m.present || a.data == nullptr) return {};
            const std::uint32_t d = a.ndim;
            if (d < 2 || a.shape[d - 1] != where.imageWidthSubpx ||
                a.shape[d - 2] != where.imageHeightSubpx)
                return {};
            if (i == DiagMapIndex::Normals ? d != 3 || a.shape[0] != 3 : d != 2) return {};
            return {m.values(), a.strides[d - 2], d == 3 ? a.strides[0] : 0};
        }

        // The cell of tile row `row`, column `col` in a map, or -1 when the
        // sample lies outside the image.
        std::int64_t cellOf(std::uint32_t row, std::uint32_t col,
                            std::uint64_t rowStride) const noexcept {
            if (!inImage(row, col)) return -1;
            return (where.originY + row) * static_cast<std::int64_t>(rowStride) +
                   (where.originX + col);
        }
        bool inImage(std::uint32_t row, std::uint32_t col) const noexcept {
            const std::int64_t y = where.originY + row;
            const std::int64_t x = where.originX + col;
            return y >= 0 && x >= 0 && static_cast<std::uint64_t>(y) < where.imageHeightSubpx &&
                   static_cast<std::uint64_t>(x) < where.imageWidthSubpx;
        }
    };

    static void onTileBegin(TileState& s) noexcept {
        s.tileStart = monotonicNs();
        Counters::onTileBegin(s.counters);
    }
    static void onClearDone(TileState& s) noexcept { Counters::onClearDone(s.counters); }
    static void onGridBegin(TileState& s) noexcept { Counters::onGridBegin(s.counters); }
    static void onGridEnd(TileState& s) noexcept { Counters::onGridEnd(s.counters); }
    static void onLoopEnd(TileState& s) noexcept { Counters::onLoopEnd(s.counters); }
    static void onResolveBegin(TileState& s) noexcept { Counters::onResolveBegin(s.counters); }
    static void onResolveEnd(TileState& s) noexcept { Counters::onResolveEnd(s.counters); }
    static void finishTile(TileState& s, const TileRecord& tile) noexcept {
        const std::uint64_t tileEnd = monotonicNs();
        Counters::finishTile(s.counters, tile);
        FrameStats* fs = s.stats;
        if (fs == nullptr) return;
        noteWrites(s, *fs, s.where.tileSize != 0 ? kTileMapBits : 0);
        if (s.where.tileSize == 0) return;
        // The cell of the T x T grid that holds the tile's core origin, by
        // its row-major number in 32 bits (a 16-bit index would wrap past
        // 65,536 cells). In "tile_local" the tiles are the cells; stripes
        // whose height is not a multiple of T start tiles of two stripes in
        // one cell, which holds their sum (the maps start at 0).
        const std::uint32_t T = s.where.tileSize;
        const std::uint32_t across = (s.where.imageWidth + T - 1) / T;
        const std::uint32_t index = (std::uint32_t{tile.coreY0} / T) * across + tile.coreX0 / T;
        auto add = [&](DiagMapIndex i, double v) noexcept {
            const DiagMapView& m = fs->map(i);
            if (m.present && m.values() != nullptr && index < m.array.count) m.values()[index] += v;
        };
        add(DiagMapIndex::TileTiming, static_cast<double>(tileEnd - s.tileStart));
        add(DiagMapIndex::TileDensity, static_cast<double>(tile.count));
        add(DiagMapIndex::TileOccupancy, static_cast<double>(s.counters.tile.shadedSubpx));
    }

    static void onElementBegin(TileState& s) noexcept { Counters::onElementBegin(s.counters); }
    static void onOctetsVisited(TileState& s, std::uint64_t octets) noexcept {
        Counters::onOctetsVisited(s.counters, octets);
    }
    // xi, eta: the perspective-correct weights of nodes 1 and 2 (the
    // screen-space weights as they are when the element says so); conv 1
    // and the element's Jdet for covered lanes, conv 0 and NaN for the
    // other in-box lanes.
    template <class Weights>
    static void onTriLanes(TileState& s, const TriElementFacts& facts, std::uint8_t inBox,
                           std::uint8_t inside, const Weights& wt, std::uint32_t row,
                           std::uint32_t col0) noexcept {
        Counters::onTriLanes(s.counters, facts, inBox, inside, wt, row, col0);
        // Without these maps (their flags are off by default) there is
        // nothing to work the lanes' values out for.
        if (!s.triLaneMaps) return;
        constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
        for (int l = 0; l < 8; ++l) {
            if (((inBox >> l) & 1u) == 0) continue;
            const std::uint32_t col = col0 + static_cast<std::uint32_t>(l);
            const bool covered = ((inside >> l) & 1u) != 0;
            double x = kNaN, e = kNaN, j = kNaN;
            if (covered) {
                const double L1 = wt.lambda[1][l], L2 = wt.lambda[2][l];
                if (facts.rawWeights) {
                    x = L1;
                    e = L2;
                } else {
                    const double d = wt.d[l];
                    x = (L1 * wt.r[1]) / d;
                    e = (L2 * wt.r[2]) / d;
                }
                j = facts.jdet;
            }
            put(s, s.laneMap(DiagMapIndex::Xi), row, col, x);
            put(s, s.laneMap(DiagMapIndex::Eta), row, col, e);
            put(s, s.laneMap(DiagMapIndex::Conv), row, col, covered ? 1.0 : 0.0);
            put(s, s.laneMap(DiagMapIndex::Jdet), row, col, j);
        }
        s.wrote |= kTriLaneBits;
    }
    static void onTessOctet(TileState& s, std::uint8_t inBox, std::uint8_t hull) noexcept {
        Counters::onTessOctet(s.counters, inBox, hull);
    }
    static void onBatchSolved(TileState& s, std::uint32_t laneCount, const NewtonOctetResult& r,
                              std::uint8_t solved) noexcept {
        Counters::onBatchSolved(s.counters, laneCount, r, solved);
    }
    // Maps 0 to 13 of every lane below the batch's lane count (the padding
    // lanes of an element's last batch are never recorded), in lane order,
    // before any depth test: the outcome masks and iteration count of the
    // solver, and the residuals, weight, Jacobian determinant and domain
    // excess recomputed at the lane's final (xi, eta), converged or not.
    // The batch's targets are relative to the image centre already.
    template <class KindTag, class Nodes>
    static void onBatchLanes(TileState& s, KindTag tag, const Nodes& nodes, const NewtonBatch& b,
                             const NewtonOctetResult& r) noexcept {
        Counters::onBatchLanes(s.counters, tag, nodes, b, r);
        constexpr ElementKind K = KindTag::value;
        const std::uint32_t count = b.laneCount < 8 ? b.laneCount : 8;
        s.wrote |= kBatchLaneBits;
        for (std::uint32_t l = 0; l < count; ++l) {
            const std::uint32_t row = b.row[l], col = b.column[l];
            if (!s.inImage(row, col)) continue;  // no cell in any map
            const NewtonLaneDiagnostics d = newtonLaneDiagnostics<K>(
                nodes.X, nodes.Y, nodes.W, b.targetX[l], b.targetY[l], r.xi[l], r.eta[l]);
            const SolverStatus status = laneSolverStatus(r, l);
            const unsigned bit = 1u << l;
            const double values[kLaneMaps] = {
                static_cast<double>(r.iterations[l]),
                r.xi[l],
                r.eta[l],
                (r.convMask & bit) != 0 ? 1.0 : 0.0,
                static_cast<double>(static_cast<unsigned>(status)),
                (r.preDomConvMask & bit) != 0 ? 1.0 : 0.0,
                status == SolverStatus::FailIterLim ? 1.0 : 0.0,
                d.jdet,
                d.residualMagnitude(),
                d.residualX,
                d.residualY,
                d.w,
                d.normalisedResidualMagnitude(),
                d.domViolation,
            };
            for (int i = 0; i < kLaneMaps; ++i) put(s, s.lane[i], row, col, values[i]);
        }
    }
    static void onOctetWritten(TileState& s, std::uint8_t pass) noexcept {
        Counters::onOctetWritten(s.counters, pass);
    }
    // The normal of each passing lane: every component of the node normals
    // weighted by the lane's weights (screen-space for the 3-node
    // triangles, the shape functions otherwise), summed in node order,
    // stored as n x 0.5 + 0.5 without renormalising.
    template <class Weights>
    static void onNormalsOctet(TileState& s, const Weights& wt, std::uint8_t pass,
                               const double* nodeNormals, std::uint32_t row,
                               std::uint32_t col0) noexcept {
        Counters::onNormalsOctet(s.counters, wt, pass, nodeNormals, row, col0);
        if (nodeNormals == nullptr || s.normals.v == nullptr) return;
        s.wrote |= diagMapBit(DiagMapIndex::Normals);
        constexpr int N = nodesOf<Weights>();
        for (int l = 0; l < 8; ++l) {
            if (((pass >> l) & 1u) == 0) continue;
            const std::int64_t cell =
                s.cellOf(row, col0 + static_cast<std::uint32_t>(l), s.normals.rowStride);
            if (cell < 0) continue;
            for (int c = 0; c < 3; ++c) {
                const double* n = nodeNormals + c * N;
                double sum = weightOf(wt, 0, l) * n[0];
                for (int i = 1; i < N; ++i) sum = sum + weightOf(wt, i, l) * n[i];
                s.normals.v[static_cast<std::uint64_t>(c) * s.normals.planeStride +
                            static_cast<std::uint64_t>(cell)] = sum * 0.5 + 0.5;
            }
        }
    }
    static void onElementEnd(TileState& s) noexcept { Counters::onElementEnd(s.counters); }

  private:
    // Adds the tile's writes to the job's record: the per-sample maps of
    // `s.wrote` over the tile buffer's square clipped to the image (every
    // sample the hooks address lies in it; without its side, the image), and
    // the maps of `extra` (the tile maps, whose cells are no samples).
    static void noteWrites(const TileState& s, FrameStats& fs, std::uint32_t extra) noexcept {
        fs.mapWrites.maps |= extra;
        const std::uint32_t bits = s.wrote;
        if (bits == 0) return;
        const TileStatsBind& w = s.where;
        const auto clip = [](std::int64_t v, std::uint64_t limit) noexcept {
            if (v <= 0) return std::uint64_t{0};
            const auto u = static_cast<std::uint64_t>(v);
            return u < limit ? u : limit;
        };
        if (w.bufferSide == 0) {
            fs.mapWrites.add(bits, 0, 0, w.imageWidthSubpx, w.imageHeightSubpx);
            return;
        }
        const std::int64_t side = w.bufferSide;
        fs.mapWrites.add(
            bits, clip(w.originX, w.imageWidthSubpx), clip(w.originY, w.imageHeightSubpx),
            clip(w.originX + side, w.imageWidthSubpx), clip(w.originY + side, w.imageHeightSubpx));
    }
    static void put(const TileState& s, const SampleMap& m, std::uint32_t row, std::uint32_t col,
                    double v) noexcept {
        if (m.v == nullptr) return;
        const std::int64_t cell = s.cellOf(row, col, m.rowStride);
        if (cell >= 0) m.v[cell] = v;
    }
    template <class Weights>
    static constexpr int nodesOf() noexcept {
        if constexpr (requires(const Weights& w) { w.lambda; })
            return 3;
        else
            return static_cast<int>(std::extent_v<decltype(Weights::n)>);
    }
    template <class Weights>
    static double weightOf(const Weights& wt, int node, int lane) noexcept {
        if constexpr (requires { wt.lambda; })
            return wt.lambda[node][lane];
        else
            return wt.n[node][lane];
    }
};
static_assert(StatisticsPolicy<StatsPolicy<StatsLevel::Full>>);

}  // namespace pexal::rasterize
