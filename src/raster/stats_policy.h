// The statistics policy of the tile rasteriser (internal to the raster
// folder): what a statistics level records, stated as hooks at fixed places
// of the tile body and the element routines, and as named capabilities the
// routines ask instead of the policy's type.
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

#include "core/enums.h"
#include "platform/clock.h"
#include "raster/newton.h"
#include "raster/raster_params.h"
#include "raster/scene.h"
#include "report/frame_stats.h"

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
};

// Constants of one 3-node triangle element the lane hook reads: the
// element's Jacobian determinant (its own sign convention per kind) and
// whether the three node depths are equal (as they are, whatever shortcut
// the buffer family takes for it).
struct TriElementFacts {
    double jdet = 0;
    bool equalDepth = false;
};

namespace detail {
// Stand-ins for the hooks' template arguments in the concept below.
struct AnyWeights {};
struct AnyNodes {};
struct AnyKind {};
}  // namespace detail

// A statistics policy: five capabilities and the hook list.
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
    P::onBatchLanes(s, detail::AnyKind{}, nodes, 0.0, 0.0, b, r);
    P::onOctetWritten(s, mask);
    P::onNormalsOctet(s, w, mask, normals, u, u);
    P::onElementEnd(s);
};

template <StatsLevel S>
struct StatsPolicy;

// No statistics: every hook is empty and vanishes after inlining.
template <>
struct StatsPolicy<StatsLevel::None> {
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
    // The element's node record (X, Y, W rows) and half the image size, to
    // recompute residuals and maps at the lanes' final points.
    template <class KindTag, class Nodes>
    static void onBatchLanes(TileState&, KindTag, const Nodes&, double /*hw*/, double /*hh*/,
                             const NewtonBatch&, const NewtonOctetResult&) noexcept {}
    static void onOctetWritten(TileState&, std::uint8_t /*pass*/) noexcept {}
    template <class Weights>
    static void onNormalsOctet(TileState&, const Weights&, std::uint8_t /*pass*/,
                               const double* /*nodeNormals*/, std::uint32_t /*row*/,
                               std::uint32_t /*col0*/) noexcept {}
    static void onElementEnd(TileState&) noexcept {}
};
static_assert(StatisticsPolicy<StatsPolicy<StatsLevel::None>>);

// Summary statistics: counters and times of the tile, gathered in the tile's
// state and added to the worker's block (the sink's counters) once the tile
// has been drawn, so that a tile that fails adds nothing. The counters are
// literal: every octet of a 3-node triangle's box counts 8 solver lanes
// (each tile counts the octets of its own part of the box), every lane
// handed to the Newton solver one; a halo sub-pixel drawn by two tiles (or
// stripes) counts in both. Times: the element loop from the end of the clear
// to the last entry, less the sample-centre grid's preparation; the tile
// resolve (in the global family, where nothing is resolved per tile, two
// readings back to back).
template <>
struct StatsPolicy<StatsLevel::Summary> {
    static constexpr bool kVisitsEveryOctet = false;  // the octet count is arithmetic
    static constexpr bool kSolvesEveryCandidate = true;
    static constexpr bool kSeesBatches = false;  // an octet solved at once counts as a batch
    static constexpr bool kWritesMaps = false;
    static constexpr bool kWritesNormals = false;

    struct TileState {
        FrameStatsHead* block = nullptr;
        std::uint64_t solverCalls = 0;
        std::uint64_t solverIterations = 0;
        std::uint64_t solverFailed = 0;
        std::uint64_t tessChecks = 0;
        std::uint64_t tessPasses = 0;
        std::uint64_t written = 0;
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
        FrameStatsHead* b = s.block;
        if (b == nullptr) return;
        b->solverCalls += s.solverCalls;
        b->solverIterations += s.solverIterations;
        b->solverFailed += s.solverFailed;
        b->tessChecks += s.tessChecks;
        b->tessPasses += s.tessPasses;
        b->shadedSubpx += s.written;
        if (tile.count > b->maxEntriesPerTile) b->maxEntriesPerTile = tile.count;
        // Differences of the 64-bit readings, wrapping, then as doubles.
        b->camInvertNs += static_cast<double>(s.gridNs);
        b->elemLoopNs += static_cast<double>(s.loopEnd - s.loopStart - s.gridNs);
        b->tileResolveNs += static_cast<double>(s.resolveEnd - s.resolveStart);
    }

    static void onElementBegin(TileState&) noexcept {}
    static void onOctetsVisited(TileState& s, std::uint64_t octets) noexcept {
        s.solverCalls += 8 * octets;
    }
    template <class Weights>
    static void onTriLanes(TileState&, const TriElementFacts&, std::uint8_t, std::uint8_t,
                           const Weights&, std::uint32_t, std::uint32_t) noexcept {}
    static void onTessOctet(TileState& s, std::uint8_t inBox, std::uint8_t hull) noexcept {
        s.tessChecks += static_cast<std::uint64_t>(std::popcount(inBox));
        s.tessPasses += static_cast<std::uint64_t>(std::popcount(hull));
    }
    // solved: the lanes below laneCount that converged inside the domain.
    static void onBatchSolved(TileState& s, std::uint32_t laneCount, const NewtonOctetResult& r,
                              std::uint8_t solved) noexcept {
        unsigned iterations = 0;
        for (std::uint32_t l = 0; l < laneCount; ++l) iterations += r.iterations[l];
        s.solverCalls += laneCount;
        s.solverIterations += iterations;
        s.solverFailed += laneCount - static_cast<std::uint32_t>(std::popcount(solved));
    }
    template <class KindTag, class Nodes>
    static void onBatchLanes(TileState&, KindTag, const Nodes&, double, double, const NewtonBatch&,
                             const NewtonOctetResult&) noexcept {}
    static void onOctetWritten(TileState& s, std::uint8_t pass) noexcept {
        s.written += static_cast<std::uint64_t>(std::popcount(pass));
    }
    template <class Weights>
    static void onNormalsOctet(TileState&, const Weights&, std::uint8_t, const double*,
                               std::uint32_t, std::uint32_t) noexcept {}
    static void onElementEnd(TileState&) noexcept {}
};
static_assert(StatisticsPolicy<StatsPolicy<StatsLevel::Summary>>);

}  // namespace pexal::rasterize
