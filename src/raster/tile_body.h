// The tile body of the tile rasteriser and its element dispatch table
// (internal to the raster folder). Instantiated once per entry of the
// instance list (raster/raster_instances.h), in translation units the build
// generates (the body, and each element kind's row of the table).
//
// Per tile: check what was handed over, clear the tile's buffers (the buffer
// family decides which), walk the tile's entries in order, fill the tile's
// sample-centre grid before the first entry of a kind that reads it, dispatch
// each entry through the 8 x 16 table of element routines, and finish with the
// family's epilogue (the tile resolve, or nothing).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "camera/lens.h"
#include "camera/subpixel_centres.h"
#include "raster/element_newton.h"
#include "raster/element_tri.h"
#include "raster/raster_tile.h"
#include "raster/shader_policy.h"
#include "raster/tile_context.h"
#include "raster/tile_resolve.h"

namespace pexal::rasterize {

template <StatsLevel S, BufferFamily B>
using ElementFn = ErrorCode (*)(TileCtx<S, B>&, const ElemTileEntry&, const PreparedMesh&,
                                const MeshAux&);

// One element routine: the shader prepares its per-element inputs, the kind
// covers the box and shades every octet with a passing lane.
template <StatsLevel S, BufferFamily B, ElementKind K, ShaderKind H>
ErrorCode rasterElement(TileCtx<S, B>& ctx, const ElemTileEntry& e, const PreparedMesh& mesh,
                        const MeshAux& aux) noexcept {
    using Ctx = TileCtx<S, B>;
    using Shader = typename ShaderFor<H, K, typename Ctx::Stats>::type;
    Shader shader;
    const ErrorCode prep = shader.prepare(ctx, mesh, e.element);
    if (prep != ErrorCode::Ok) return prep;
    Ctx::Stats::onElementBegin(ctx.stats);
    ErrorCode r;
    if constexpr (K == ElementKind::Tri3) {
        (void)aux;
        r = runTri3(ctx, e, mesh, shader);
    } else if constexpr (K == ElementKind::Tri3Opt) {
        (void)aux;
        r = runTri3Opt(ctx, e, mesh, shader);
    } else {
        r = runNewton<K>(ctx, e, mesh, aux, shader);
    }
    Ctx::Stats::onElementEnd(ctx.stats);
    return r;
}

// One row of the dispatch table: the routines of kind K, one per shader
// value. Declared here and defined in raster/tile_rows.h, which only the
// translation units of the rows include: the build compiles an instance's
// tile body in one unit and its rows in one unit per element kind, in
// parallel (the element routines are nearly all of an instance's code; in
// one unit, an instance took many minutes to compile with the sanitizers).
template <StatsLevel S, BufferFamily B, ElementKind K>
struct KindRow {
    static const std::array<ElementFn<S, B>, 16> kRoutines;
};

// The 8 x 16 table (kind byte, low four bits of the shader byte), null where
// no routine exists: kind 3 and 7, shader values 9 to 15.
template <StatsLevel S, BufferFamily B>
struct DispatchTable {
    using Fn = ElementFn<S, B>;
    using Row = std::array<Fn, 16>;

    template <ElementKind K, std::size_t... H>
    static constexpr Row row(std::index_sequence<H...>) noexcept {
        return Row{{&rasterElement<S, B, K, static_cast<ShaderKind>(H)>...}};
    }
    static constexpr const Row* kindRow(int kind) noexcept {
        switch (kind) {
            case 0:
                return &KindRow<S, B, ElementKind::Tri3>::kRoutines;
            case 1:
                return &KindRow<S, B, ElementKind::Tri3Opt>::kRoutines;
            case 2:
                return &KindRow<S, B, ElementKind::Tri6>::kRoutines;
            case 4:
                return &KindRow<S, B, ElementKind::Quad4>::kRoutines;
            case 5:
                return &KindRow<S, B, ElementKind::Quad8>::kRoutines;
            case 6:
                return &KindRow<S, B, ElementKind::Quad9>::kRoutines;
            default:
                return nullptr;
        }
    }
    static constexpr std::array<const Row*, 8> kTable = {kindRow(0), kindRow(1), kindRow(2),
                                                         kindRow(3), kindRow(4), kindRow(5),
                                                         kindRow(6), kindRow(7)};

    static Fn at(std::uint8_t kind, std::uint8_t shader) noexcept {
        const Row* row = kind < 8 ? kTable[kind] : nullptr;
        return row != nullptr ? (*row)[shader & 15] : nullptr;
    }
};

// The tile's sample-centre grid, filled for the whole rendered box. A failed
// lens inversion leaves NaN at every centre it did not reach (never stale
// centres of an earlier tile), so no element is drawn there.
inline ErrorCode prepareTileSampleGrid(const CameraWorkRecord& cam, const TileRecord& tile,
                                       TileBuffer& tb, std::uint32_t W) noexcept {
    const std::size_t gridLength = static_cast<std::size_t>(tb.sampleCount) * 2;
    const std::uint32_t cols =
        static_cast<std::uint32_t>(tile.renderedX1 - tile.renderedX0) * cam.subSample;
    const std::uint32_t rows =
        static_cast<std::uint32_t>(tile.renderedY1 - tile.renderedY0) * cam.subSample;
    auto fillNaN = [&]() noexcept {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (std::uint32_t r = 0; r < rows; ++r) {
            double* xs = tb.sampleGrid + static_cast<std::size_t>(r) * W;
            double* ys = xs + tb.sampleCount;
            for (std::uint32_t c = 0; c < cols; ++c) xs[c] = ys[c] = nan;
        }
    };
    // An inversion can fail part-way only for a distorting lens: start from
    // NaN there, so what the failed batch and the ones after it leave is NaN.
    const bool identity = distortionIsIdentity(cam.lens);
    if (!identity) fillNaN();
    const ErrorCode err =
        fillSubpixelCentres(cam, tile.renderedX0, tile.renderedX1, tile.renderedY0, tile.renderedY1,
                            W, tb.sampleGrid, gridLength);
    if (err != ErrorCode::Ok && identity) fillNaN();
    return err;
}

// Checks common to both families: the scratch side, the camera, the rendered
// box inside the W x W grid. Returns false when the tile cannot be drawn.
inline bool tileFits(const CameraWorkRecord* cam, const TileRecord& tile, const TileBuffer& tb,
                     std::uint32_t W) noexcept {
    if (cam == nullptr || cam->subSample == 0 || W == 0 || tb.width != W) return false;
    if (tb.depth == nullptr || tb.rowMin == nullptr || tb.rowMax == nullptr ||
        tb.sampleGrid == nullptr || tb.solved == nullptr || tb.xi == nullptr || tb.eta == nullptr ||
        tb.newtonBatches == nullptr)
        return false;
    const std::int64_t S = cam->subSample;
    const std::int64_t w = static_cast<std::int64_t>(tile.renderedX1) - tile.renderedX0;
    const std::int64_t h = static_cast<std::int64_t>(tile.renderedY1) - tile.renderedY0;
    return w >= 0 && h >= 0 && w * S <= W && h * S <= W;
}

// The entry's pixel box lies inside the tile's rendered box.
inline bool entryFits(const TileRecord& tile, const ElemTileEntry& e) noexcept {
    return e.x0 >= tile.renderedX0 && e.x0 <= e.x1 && e.x1 <= tile.renderedX1 &&
           e.y0 >= tile.renderedY0 && e.y0 <= e.y1 && e.y1 <= tile.renderedY1;
}

}  // namespace pexal::rasterize

namespace pexal {

template <StatsLevel S, BufferFamily B>
ErrorCode RasterTile<S, B>::run(const RasterParams& params, RasterStatsSink* sink,
                                const TileRecord& tile, const ElemTileEntry* entries,
                                const PreparedMesh* meshes, const MeshAux* aux,
                                std::uint32_t meshCount, TileBuffer& tb, const TileTarget& target,
                                std::uint32_t W) noexcept {
    using namespace rasterize;
    using Ctx = TileCtx<S, B>;
    using Family = typename Ctx::Buf;
    using Stats = typename Ctx::Stats;
    const CameraWorkRecord* cam = params.camera;
    if (!tileFits(cam, tile, tb, W)) return ErrorCode::Unexpected;

    Ctx ctx;
    ctx.tb = &tb;
    ctx.camera = cam;
    ctx.W = W;
    ctx.S = cam->subSample;
    ctx.renderedX0 = tile.renderedX0;
    ctx.renderedY0 = tile.renderedY0;
    ctx.frameIndex = params.frameIndex;
    ctx.hw = static_cast<double>(cam->width) * 0.5;
    ctx.hh = static_cast<double>(cam->height) * 0.5;
    ctx.seedFromHull = (static_cast<std::uint8_t>(params.options.newtonSeedMode) & 1) != 0;
    ctx.seedReuse = params.options.newtonSeedReuse;
    TileStatsBind where;
    where.originX = std::int64_t{tile.renderedX0} * ctx.S;
    where.originY = std::int64_t{tile.renderedY0} * ctx.S;
    where.S = ctx.S;
    where.imageWidthSubpx = std::uint64_t{cam->width} * ctx.S;
    where.imageHeightSubpx = std::uint64_t{cam->height} * ctx.S;
    where.tileSize = params.tileSize;
    where.imageWidth = cam->width;
    ctx.stats.bind(sink, where);
    if (!Family::begin(ctx.out, tile, tb, ctx.S, target)) return ErrorCode::Unexpected;
    if (tile.count != 0 && (entries == nullptr || meshes == nullptr || aux == nullptr))
        return ErrorCode::Unexpected;

    const double background = params.options.backgroundValue;
    Stats::onTileBegin(ctx.stats);
    Family::clear(tb, background, W, *cam);
    Stats::onClearDone(ctx.stats);

    if (tile.count == 0 && !Family::kResolveEmptyTile) {
        Stats::onLoopEnd(ctx.stats);
        Stats::onResolveBegin(ctx.stats);
        Stats::onResolveEnd(ctx.stats);
        Stats::finishTile(ctx.stats, tile);
        return ErrorCode::Ok;
    }

    const std::uint32_t planes = Ctx::Buf::planeCount(ctx.out);
    const bool mapModeFails = (static_cast<std::uint8_t>(cam->subpxCentreMap) & 3) == 1;
    bool gridReady = false;
    for (std::uint32_t i = 0; i < tile.count; ++i) {
        const ElemTileEntry& e = entries[static_cast<std::size_t>(tile.first) + i];
        if (e.mesh >= meshCount || !entryFits(tile, e)) return ErrorCode::Unexpected;
        const PreparedMesh& mesh = meshes[e.mesh];
        const std::uint8_t kind = static_cast<std::uint8_t>(mesh.elementKind);
        const std::uint8_t shader = static_cast<std::uint8_t>(mesh.shaderKind) & 15;
        const ElementFn<S, B> fn = DispatchTable<S, B>::at(kind, shader);
        if (fn == nullptr || shaderPlanes(static_cast<ShaderKind>(shader & 15)) > planes)
            return ErrorCode::Unexpected;
        const bool readsGrid = kind != static_cast<std::uint8_t>(ElementKind::Tri3Opt);
        if (readsGrid && !gridReady) {
            Stats::onGridBegin(ctx.stats);
            const ErrorCode g = prepareTileSampleGrid(*cam, tile, tb, W);
            Stats::onGridEnd(ctx.stats);
            if (g != ErrorCode::Ok && mapModeFails) return g;
        }
        const ErrorCode r = fn(ctx, e, mesh, aux[e.mesh]);
        if (r != ErrorCode::Ok) return r;
        if (readsGrid) gridReady = true;
    }
    Stats::onLoopEnd(ctx.stats);

    Stats::onResolveBegin(ctx.stats);
    Family::epilogue(tile, tb, *cam, background, target);
    Stats::onResolveEnd(ctx.stats);
    Stats::finishTile(ctx.stats, tile);
    return ErrorCode::Ok;
}

}  // namespace pexal
