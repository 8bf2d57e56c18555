// The per-tile context of the tile rasteriser and the octet stages every
// element routine shares after its own coverage (internal to the raster
// folder).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "camera/work_record.h"
#include "core/enums.h"
#include "core/lanes.h"
#include "core/ndarray.h"
#include "raster/buffer_policy.h"
#include "raster/raster_buffers.h"
#include "raster/stats_policy.h"
#include "scene/scene.h"

namespace pexal::rasterize {

using namespace pexal::lanes;

// A sample passes the depth test when stored <= new + this (larger is
// nearer), so the later entry wins ties.
inline constexpr double kDepthTieTolerance = 1e-12;
// Barycentric inside tolerance of the 3-node triangle kinds.
inline constexpr double kTriInside = -1e-9;
// Edge tolerance of the Newton kinds' hull tests (unnormalised, squared pixels).
inline constexpr double kHullInside = -1e-6;

// The per-tile context the element routines receive.
template <StatsLevel L, BufferFamily B>
requires StatisticsPolicy<StatsPolicy<L>>
struct TileCtx {
    using Buf = BufferPolicy<B>;
    using Stats = StatsPolicy<L>;

    TileBuffer* tb = nullptr;
    const CameraWorkRecord* camera = nullptr;
    std::uint32_t W = 0;
    std::uint32_t S = 1;
    std::int32_t renderedX0 = 0;
    std::int32_t renderedY0 = 0;
    std::uint32_t frameIndex = 0;
    double hw = 0;  // image width / 2
    double hh = 0;  // image height / 2
    bool seedFromHull = false;
    bool seedReuse = false;
    typename Buf::TileState out;
    typename Stats::TileState stats;
};

// The entry's box in tile sub-pixels: columns [c0, c1), rows [r0, r1). The
// frame has checked that it lies inside the W x W grid.
struct SubpxBox {
    std::uint32_t c0, c1, r0, r1;
};

template <class Ctx>
inline SubpxBox entryBox(const Ctx& ctx, const ElemTileEntry& e) noexcept {
    const std::uint32_t S = ctx.S;
    return SubpxBox{S * static_cast<std::uint32_t>(e.x0 - ctx.renderedX0),
                    S * static_cast<std::uint32_t>(e.x1 - ctx.renderedX0),
                    S * static_cast<std::uint32_t>(e.y0 - ctx.renderedY0),
                    S * static_cast<std::uint32_t>(e.y1 - ctx.renderedY0)};
}

// Lanes of the octet starting at col0 that lie before the box end c1.
[[gnu::always_inline]] inline std::uint8_t columnMask(std::uint32_t col0,
                                                      std::uint32_t c1) noexcept {
    return firstLanes(c1 - col0);
}

// The depth rule, lane by lane (an octet or four lanes): a sample whose
// stored depth is at most d + 1e-12 passes (a NaN d never does).
template <class V>
[[gnu::always_inline]] inline auto depthPasses(const V& stored, const V& d) noexcept {
    return stored <= d + kDepthTieTolerance;
}

// The depth test of an octet: lanes of `cover` that pass the depth rule take
// d; the others keep theirs.
[[gnu::always_inline]] inline std::uint8_t testDepthOctet(double* depth, std::uint8_t cover,
                                                          const Oct8& d) noexcept {
    const Oct8 stored = Oct8::load(depth);
    const std::uint8_t pass = static_cast<std::uint8_t>(cover & bits(depthPasses(stored, d)));
    if (pass != 0) select(pass, d, stored).store(depth);
    return pass;
}

// The tile's per-sample arrays the octet stages write, and the buffer
// family's state, read once per element: the stores of the octet loop could
// otherwise alias them, and every octet would read them again.
template <class Ctx>
struct OctetTargets {
    double* depth;
    std::uint32_t* rowMin;
    std::uint32_t* rowMax;
    typename Ctx::Buf::TileState out;

    explicit OctetTargets(const Ctx& ctx) noexcept
        : depth(ctx.tb->depth), rowMin(ctx.tb->rowMin), rowMax(ctx.tb->rowMax), out(ctx.out) {}
};

// The row spans: each row's touched-column range widened by the passing
// lanes (the smallest and the largest passing column, which is what visiting
// them in lane order gives). A routine that walks its box row by row gathers
// a row's octets and merges them once per row (flush); one that does not
// widens the spans at every octet.
struct RowSpan {
    std::uint32_t lo = UINT32_MAX;
    std::uint32_t hi = 0;

    [[gnu::always_inline]] void add(std::uint32_t /*row*/, std::uint32_t col0,
                                    std::uint8_t pass) noexcept {
        lo = std::min(lo, col0 + static_cast<std::uint32_t>(std::countr_zero(pass)));
        hi = std::max(hi, col0 + static_cast<std::uint32_t>(std::bit_width(pass)) - 1);
    }
    template <class Ctx>
    [[gnu::always_inline]] void flush(const OctetTargets<Ctx>& tg, std::uint32_t row) noexcept {
        tg.rowMin[row] = std::min(lo, tg.rowMin[row]);
        tg.rowMax[row] = std::max(hi, tg.rowMax[row]);
    }
};
struct DirectRowSpan {
    std::uint32_t* rowMin;
    std::uint32_t* rowMax;

    [[gnu::always_inline]] void add(std::uint32_t row, std::uint32_t col0,
                                    std::uint8_t pass) noexcept {
        const std::uint32_t lo = col0 + static_cast<std::uint32_t>(std::countr_zero(pass));
        const std::uint32_t hi = col0 + static_cast<std::uint32_t>(std::bit_width(pass)) - 1;
        if (lo < rowMin[row]) rowMin[row] = lo;
        if (hi > rowMax[row]) rowMax[row] = hi;
    }
};

// The octet stages after a kind's coverage, the same for every kind: the
// depth test and store of the covered lanes at depth d, the row spans, the
// written-lanes hook, and the shading of the passing lanes from the kind's
// weights (shaders that shade every lane first give the lanes that did not
// pass plain weights, so no shading work runs on whatever they held).
template <class Ctx, class Shader, class Weights, class Span>
[[gnu::always_inline]] inline void finishOctet(Ctx& ctx, Shader& shader,
                                               const OctetTargets<Ctx>& tg, Span& span, Weights& wt,
                                               const Oct8& d, std::uint8_t cover, std::uint32_t row,
                                               std::uint32_t col0, std::uint32_t k0) noexcept {
    const std::uint8_t pass = testDepthOctet(tg.depth + k0, cover, d);
    if (pass == 0) return;
    span.add(row, col0, pass);
    Ctx::Stats::onOctetWritten(ctx.stats, pass);
    if constexpr (Shader::kPlainInactiveLanes) wt.settleInactive(pass);
    wt.prepare();
    const OctetAt at{row, col0, k0, Ctx::Buf::outIndex(tg.out, row, col0, k0)};
    shader.shade(ctx, wt, pass, at);
}

// Reading per-element blocks of the prepared arrays: (V, rows, n) views with
// the node index fastest. A block is usable when the view has three
// dimensions, holds the element, at least `rows` rows and exactly n nodes.
inline bool blockUsable(const NdArray& a, std::uint32_t element, std::uint32_t rows,
                        std::uint32_t n) noexcept {
    return a.data != nullptr && a.ndim == 3 && element < a.shape[0] && a.shape[1] >= rows &&
           a.shape[2] == n;
}

// Value (element, row, node) of such a view.
inline double blockAt(const NdArray& a, std::uint32_t element, std::uint32_t row,
                      std::uint32_t node) noexcept {
    return a.as<const double>()[static_cast<std::size_t>(element) * a.strides[0] +
                                static_cast<std::size_t>(row) * a.strides[1] +
                                static_cast<std::size_t>(node) * a.strides[2]];
}

}  // namespace pexal::rasterize
