// The statistics policy of the tile rasteriser (internal to the raster
// folder): what a statistics level records, stated as hooks at fixed places
// of the tile body and the element routines, and as named capabilities the
// routines ask instead of the policy's type.
//
// Hooks, in the order they run:
//   tile:    bind (where the tile lies), onTileBegin, onClearDone,
//            onGridBegin / onGridEnd (the sample-centre grid), onLoopEnd,
//            onResolveBegin / onResolveEnd, finishTile
//   element: onElementBegin; onOctetVisited (Tri3/Tri3Opt, each octet before
//            any test); onTriLanes (Tri3/Tri3Opt after coverage, before the
//            depth test); onTessOctet (Newton seed pass with a hull);
//            onBatchSolved and onBatchLanes (each solved Newton batch);
//            onOctetWritten (after the depth store and the row spans);
//            onNormalsOctet (the shading of every shader kind, before its
//            stores); onElementEnd
// Hooks only read what the routine computed; none may change a value or the
// order of the drawing path, so every level draws the same image.
#pragma once

#include <concepts>
#include <cstdint>

#include "core/enums.h"
#include "raster/newton.h"
#include "raster/raster_params.h"
#include "raster/scene.h"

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

// A statistics policy: four capabilities and the hook list.
//   kVisitsEveryOctet: every octet of an entry's box is visited (no run or
//     image-box skipping), so per-octet counts are complete;
//   kSeesBatches: the Newton kinds queue every candidate lane in batches
//     (no octet solved outside a batch);
//   kWritesMaps: the per-lane hooks run for octets without covered lanes
//     too, with the weights and depth formed;
//   kWritesNormals: the shading reads node normals for onNormalsOctet.
template <class P>
concept StatisticsPolicy = requires(typename P::TileState& s, RasterStatsSink* sink,
                                    const TileStatsBind& where, const TileRecord& tile,
                                    std::uint8_t mask, std::uint32_t u,
                                    const TriElementFacts& facts, const detail::AnyWeights& w,
                                    const detail::AnyNodes& nodes, const NewtonBatch& b,
                                    const NewtonOctetResult& r, const double* normals) {
    { P::kVisitsEveryOctet } -> std::convertible_to<bool>;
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
    P::onOctetVisited(s);
    P::onTriLanes(s, facts, mask, mask, w, u, u);
    P::onTessOctet(s, mask, mask);
    P::onBatchSolved(s, b, r, mask);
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
    static void onOctetVisited(TileState&) noexcept {}
    template <class Weights>
    static void onTriLanes(TileState&, const TriElementFacts&, std::uint8_t /*inBox*/,
                           std::uint8_t /*inside*/, const Weights&, std::uint32_t /*row*/,
                           std::uint32_t /*col0*/) noexcept {}
    static void onTessOctet(TileState&, std::uint8_t /*inBox*/, std::uint8_t /*hull*/) noexcept {}
    static void onBatchSolved(TileState&, const NewtonBatch&, const NewtonOctetResult&,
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

}  // namespace pexal::rasterize
