// The tile body of the tile rasteriser and its element dispatch table
// (internal to the raster folder). Instantiated once per entry of the
// instance list (raster/raster_instances.h), in translation units the build
// generates (the tile body, and each element kind's row of the table).
//
// Per tile: check what was handed over, clear the tile's buffers (the buffer
// family decides which), walk the tile's entries in order, fill the tile's
// sample-centre grid before the first entry of a kind that reads it, dispatch
// each entry through the table of element routines (formed from the kind
// lists of core/enums.h), and finish with the family's epilogue (the tile
// resolve, or nothing).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "camera/lens.h"
#include "camera/sample_grid.h"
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
    if constexpr (elementCoverage(K) == ElementCoverage::EdgeGrid) {
        (void)aux;
        r = runTri3(ctx, e, mesh, shader);
    } else if constexpr (elementCoverage(K) == ElementCoverage::FixedLattice) {
        (void)aux;
        r = runTri3Opt(ctx, e, mesh, shader);
    } else {
        r = runNewton<K>(ctx, e, mesh, aux, shader);
    }
    Ctx::Stats::onElementEnd(ctx.stats);
    return r;
}

// One row of the dispatch table: kind K's routine for every shader value.
// Declared here and defined in raster/tile_rows.h, which only the units of
// the rows include: the build compiles an instance's tile body in one unit
// and its rows in one unit per element kind, side by side. The element
// routines are nearly all of an instance's code; in one unit, an instance
// took 700 to 800 s to compile in the sanitizer build on an older machine.
template <StatsLevel S, BufferFamily B, ElementKind K>
struct KindRow {
    static const std::array<ElementFn<S, B>, kShaderKindSlots> kRoutines;
};

// The table of element routines, one row per kind value and one column per
// shader value, null where the value names no kind.
template <StatsLevel S, BufferFamily B>
struct DispatchTable {
    using Fn = ElementFn<S, B>;
    using Row = std::array<Fn, kShaderKindSlots>;

    template <ElementKind K>
    static constexpr Row row() noexcept {
        Row r{};
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((r[static_cast<std::size_t>(kShaderKinds[I])] =
                  &rasterElement<S, B, K, kShaderKinds[I]>),
             ...);
        }
        (std::make_index_sequence<std::size(kShaderKinds)>{});
        return r;
    }
    // Each kind's row lives in its own unit; the table holds their addresses.
    static constexpr std::array<const Row*, kElementKindSlots> kTable = [] {
        std::array<const Row*, kElementKindSlots> t{};
        forEachElementKind([&](auto k) {
            t[static_cast<std::size_t>(decltype(k)::value)] =
                &KindRow<S, B, decltype(k)::value>::kRoutines;
        });
        return t;
    }();

    // The routine of a mesh's kinds, null when either value names no kind.
    static Fn at(ElementKind kind, ShaderKind shader) noexcept {
        const auto k = static_cast<std::size_t>(kind);
        const auto h = static_cast<std::size_t>(shader);
        if (k >= kElementKindSlots || h >= kShaderKindSlots || kTable[k] == nullptr) return nullptr;
        return (*kTable[k])[h];
    }
};

// The tile's sample-centre grid, filled for the whole rendered box: copied
// from the camera's kept grid where it has the box's centres (or can invert
// them now), else inverted here. A failed lens inversion leaves NaN at every
// centre it did not reach (never stale centres of an earlier tile), so no
// element is drawn there.
inline ErrorCode prepareTileSampleGrid(const CameraWorkRecord& cam, CameraSampleGrid* kept,
                                       const TileRecord& tile, TileBuffer& tb,
                                       std::uint32_t W) noexcept {
    if (kept != nullptr &&
        kept->copyBox(tile.renderedX0, tile.renderedX1, tile.renderedY0, tile.renderedY1,
                      tb.sampleGrid, tb.sampleGrid + tb.sampleCount, W))
        return ErrorCode::Ok;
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
    const bool identity = cam.lensIdentity;
    if (!identity) fillNaN();
    const ErrorCode err =
        fillSubpixelCentres(cam, tile.renderedX0, tile.renderedX1, tile.renderedY0, tile.renderedY1,
                            W, tb.sampleGrid, gridLength);
    if (err != ErrorCode::Ok && identity) fillNaN();
    return err;
}

// Checks common to both families: the camera, the scratch (of the job's
// side W = (T + 2h) S, with every array), the rendered box inside the W x W
// grid. Returns false when the tile cannot be drawn.
inline bool tileFits(const RasterJob& job, const TileRecord& tile, const TileBuffer& tb) noexcept {
    const CameraWorkRecord* cam = job.camera;
    if (cam == nullptr || cam->subSample == 0) return false;
    const std::uint64_t W = tb.width;
    if (W == 0 || W != (std::uint64_t{job.tileSize} + 2u * job.halo) * cam->subSample) return false;
    if (tb.depth == nullptr || tb.rowMin == nullptr || tb.rowMax == nullptr ||
        tb.sampleGrid == nullptr || tb.solved == nullptr || tb.xi == nullptr || tb.eta == nullptr ||
        tb.newtonBatches == nullptr)
        return false;
    const std::int64_t S = cam->subSample;
    const std::int64_t w = static_cast<std::int64_t>(tile.renderedX1) - tile.renderedX0;
    const std::int64_t h = static_cast<std::int64_t>(tile.renderedY1) - tile.renderedY0;
    return w >= 0 && h >= 0 && w * S <= static_cast<std::int64_t>(W) &&
           h * S <= static_cast<std::int64_t>(W);
}

// The entry's pixel box lies inside the tile's rendered box.
inline bool entryFits(const TileRecord& tile, const ElemTileEntry& e) noexcept {
    return e.x0 >= tile.renderedX0 && e.x0 <= e.x1 && e.x1 <= tile.renderedX1 &&
           e.y0 >= tile.renderedY0 && e.y0 <= e.y1 && e.y1 <= tile.renderedY1;
}

}  // namespace pexal::rasterize

namespace pexal {

template <StatsLevel S, BufferFamily B>
ErrorCode RasterTile<S, B>::run(const RasterJob& job, RasterStatsSink* sink, const TileRecord& tile,
                                const ElemTileEntry* entries, TileBuffer& tb,
                                const TileTarget& target) noexcept {
    using namespace rasterize;
    using Ctx = TileCtx<S, B>;
    using Family = typename Ctx::Buf;
    using Stats = typename Ctx::Stats;
    if (!tileFits(job, tile, tb)) return ErrorCode::Unexpected;
    const CameraWorkRecord* cam = job.camera;
    const std::uint32_t W = tb.width;
    const PreparedMesh* meshes = job.meshes;
    const MeshAux* aux = job.meshAux;
    const std::uint32_t meshCount = job.meshCount;

    Ctx ctx;
    ctx.tb = &tb;
    ctx.camera = cam;
    ctx.W = W;
    ctx.S = cam->subSample;
    ctx.renderedX0 = tile.renderedX0;
    ctx.renderedY0 = tile.renderedY0;
    ctx.frameIndex = job.frameIndex;
    ctx.hw = static_cast<double>(cam->width) * 0.5;
    ctx.hh = static_cast<double>(cam->height) * 0.5;
    ctx.seedFromHull = job.options.newtonSeedMode == NewtonSeedMode::Hull;
    ctx.seedReuse = job.options.newtonSeedReuse;
    TileStatsBind where;
    where.originX = std::int64_t{tile.renderedX0} * ctx.S;
    where.originY = std::int64_t{tile.renderedY0} * ctx.S;
    where.S = ctx.S;
    where.imageWidthSubpx = std::uint64_t{cam->width} * ctx.S;
    where.imageHeightSubpx = std::uint64_t{cam->height} * ctx.S;
    where.tileSize = job.tileSize;
    where.imageWidth = cam->width;
    where.bufferSide = W;
    ctx.stats.bind(sink, where);
    if (!Family::begin(ctx.out, tile, tb, ctx.S, target)) return ErrorCode::Unexpected;
    if (tile.count != 0 && (entries == nullptr || meshes == nullptr || aux == nullptr))
        return ErrorCode::Unexpected;

    const double background = job.options.backgroundValue;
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
    const bool mapModeFails = cam->subpxCentreMap == SubpixelCentreMapMode::None;
    bool gridReady = false;
    for (std::uint32_t i = 0; i < tile.count; ++i) {
        const ElemTileEntry& e = entries[static_cast<std::size_t>(tile.first) + i];
        if (e.mesh >= meshCount || !entryFits(tile, e)) return ErrorCode::Unexpected;
        const PreparedMesh& mesh = meshes[e.mesh];
        const ElementFn<S, B> fn = DispatchTable<S, B>::at(mesh.elementKind, mesh.shaderKind);
        if (fn == nullptr || shaderPlanes(mesh.shaderKind) > planes) return ErrorCode::Unexpected;
        // Every kind but the fixed-lattice one reads the sample-centre grid.
        const bool readsGrid = elementCoverage(mesh.elementKind) != ElementCoverage::FixedLattice;
        if (readsGrid && !gridReady) {
            Stats::onGridBegin(ctx.stats);
            const ErrorCode g = prepareTileSampleGrid(*cam, job.sampleGrid, tile, tb, W);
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
