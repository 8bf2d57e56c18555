// The records that carry one (frame, camera) job's figures from the stages
// that measure them to the reports: FrameRunInfo (stage timings and the
// global-buffer planning figures) and FrameStats (the tile rasteriser's
// counters followed by the diagnostic maps). Both are zeroed when the job
// record is built. All times are doubles of nanoseconds, each the difference
// of two monotonic clock readings; counts are unsigned.
//
// Who fills what:
// - geometry stage: prepFrameNs .. elemTileOverlapNs of FrameRunInfo (its
//   own timings record, copied in by the render job) and the job's node /
//   element / visible element sums (kept in the job record until
//   reportFrame copies them into FrameStats);
// - render job, when the job starts drawing: at report mode 2 the maps
//   (from the render group's store, report/diag_map_store.h), their time
//   added to prepFrameNs and geometryPrepNs as if the geometry stage had
//   set them up;
// - raster stage: setupFrameBufferNs, rasterLoopNs, the copies camInvertNs /
//   elemLoopNs / scratchResolveNs, the global* fields, usedGlobalBuffer and
//   the worker counts; its tile rasteriser fills the counters of FrameStats
//   (report mode 2: the single raster worker writes them directly; report
//   mode 1: the per-worker blocks are summed after the dispatch, the maximum
//   taken for maxEntriesPerTile; report mode 0: they stay 0) and the maps;
// - job runner or save thread: saveFrameNs, activeFrameNs, frameLatencyNs,
//   then reportFrame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/enums.h"
#include "core/error.h"
#include "core/model.h"
#include "core/ndarray.h"

namespace pexal {

// Global sub-pixel buffer planning figures of one job, all sizes in
// sub-pixels. In the global buffer modes the raster stage first sets the
// core, halo and tile sizes and bufferMode and zeroes the rest, then adds
// every stripe's figures; all 0 in tile_local.
struct GlobalRasterInfo {
    std::uint64_t storedSamples = 0;      // sum over stripes of buffer width x height
    std::uint32_t coreWidthSubpx = 0;     // W x S
    std::uint32_t coreHeightSubpx = 0;    // H x S
    std::uint32_t haloSubpx = 0;          // halo px x S
    std::uint32_t tileCoreSubpx = 0;      // T x S
    std::uint32_t tileWithHaloSubpx = 0;  // (T + 2 halo px) x S
    std::uint32_t tileGridTiles = 0;      // tiles of the tile grids, summed over stripes
    std::uint32_t activeTiles = 0;        // tiles with an element entry, summed
    std::uint32_t overlapRefs = 0;        // element-tile entries, summed
    std::uint32_t maxRefsPerTile = 0;     // largest entry count of one tile
    std::uint32_t stripeCoreHeightSubpx = 0;
    std::uint32_t stripeCount = 0;
    std::uint32_t finalStripeHeightSubpx = 0;
    std::uint32_t stripeBufferWidth = 0;   // halo included
    std::uint32_t stripeBufferHeight = 0;  // halo included
    BufferMode bufferMode = BufferMode::TileLocal;
};

struct FrameRunInfo {
    double setupFrameBufferNs = 0;  // raster stage start to a filled frame buffer
    double prepFrameNs = 0;         // geometry start to its per-mesh passes (the maps included)
    double geometryPrepNs = 0;      // the per-mesh geometry passes
    double coordOpsNs = 0;          // summed over meshes
    double cullOpsNs = 0;
    double prepHullsShadersNs = 0;
    double remapIndsNs = 0;
    double elemTileOverlapNs = 0;  // binning into tiles
    double rasterLoopNs = 0;       // wall time of the raster dispatch
    // How the raster dispatches of the frame used their workers (summed over
    // dispatches): the time workers spent in tiles, summed over workers, and
    // the processor time their threads used meanwhile (less than the former
    // when they had to wait for a processor; measured only when the frame's
    // figures are captured); the
    // time from the first worker running out of tiles to the last one
    // finishing its last tile (the idle tail); the time from a dispatch's
    // start to the last worker's first tile (the start lag).
    double rasterBusyNs = 0;
    double rasterCpuNs = 0;
    double rasterIdleTailNs = 0;
    double rasterStartLagNs = 0;
    double camInvertNs = 0;  // copy of FrameStats::camInvertNs
    double elemLoopNs = 0;   // copy of FrameStats::elemLoopNs
    // tile_local: copy of FrameStats::tileResolveNs; global modes: the global
    // resolve time summed over stripes.
    double scratchResolveNs = 0;
    double globalPlanningNs = 0;  // global modes only
    double globalTileRasterNs = 0;
    double globalResolveNs = 0;
    GlobalRasterInfo globalRaster;
    bool usedGlobalBuffer = false;  // selects the per-frame report
    double saveFrameNs = 0;
    double activeFrameNs = 0;
    double frameLatencyNs = 0;  // job start to the end of saving
    std::uint16_t rasterWorkersRequested = 0;
    std::uint16_t rasterWorkersUsed = 0;  // global modes: largest count of any stripe
    std::uint16_t resolveWorkersRequested = 0;
    std::uint16_t resolveWorkersUsed = 0;  // global modes only
};

// One optional diagnostic map: a view of doubles and its present flag.
struct DiagMapView {
    NdArray array;
    bool present = false;

    double* values() const noexcept { return array.as<double>(); }
};

// The tile rasteriser's counters and times: one record for a tile, a raster
// worker's block and a job, merged by addCounters at each step (a tile into
// its worker's block or, at full statistics, into the job; a worker's block
// into the job after its dispatch). A counter is a field here, its entry in
// forEachCounter below (which addCounters and the tests that compare
// records go over), the increment of the statistics policy that counts it
// and the report line that writes it.
struct RasterCounters {
    std::uint64_t solverCalls = 0;       // lanes handed to the inverse mapping
    std::uint64_t solverIterations = 0;  // Newton iterations over all solver calls
    std::uint64_t solverFailed = 0;      // solver calls that did not converge
    std::uint64_t tessChecks = 0;        // tessellation (seed) checks
    std::uint64_t tessPasses = 0;        // tessellation checks that passed
    std::uint64_t shadedSubpx = 0;       // samples that passed the depth test and were stored
    // The full-statistics report prints both; no stage counts depth tests,
    // so they stay 0.
    std::uint64_t depthTests = 0;
    std::uint64_t depthTestsFailed = 0;
    double camInvertNs = 0;               // building the sub-pixel sample grids
    double elemLoopNs = 0;                // element loops
    double tileResolveNs = 0;             // resolving finished tiles
    std::uint32_t maxEntriesPerTile = 0;  // maximum (never a sum) over tiles and workers

    // Adds another record into this one, field by field as forEachCounter
    // says: sums, and the maximum for maxEntriesPerTile.
    void addCounters(const RasterCounters& s) noexcept;
};

// What a field of RasterCounters holds, which says how records merge and
// what a comparison of two records may expect: counts of events and clock
// times are summed, a maximum is the larger of the two. Counts and maxima
// are the same on every run of a scene; times are not.
enum class CounterKind : std::uint8_t { Count, Time, Max };

// One field of RasterCounters: its name (for messages) and its member.
template <class T, CounterKind K>
struct CounterField {
    static constexpr CounterKind kind = K;
    const char* name;
    T RasterCounters::*member;
};

// Calls f(CounterField) once per field of RasterCounters, in the record's
// order: the one list of its counters. A field of the record without its
// entry here fails the static_assert below, so no merge or comparison that
// goes over this list can leave a counter out.
template <class F>
constexpr void forEachCounter(F&& f) {
    using C = CounterKind;
    using U64 = std::uint64_t;
    using R = RasterCounters;
    f(CounterField<U64, C::Count>{"solverCalls", &R::solverCalls});
    f(CounterField<U64, C::Count>{"solverIterations", &R::solverIterations});
    f(CounterField<U64, C::Count>{"solverFailed", &R::solverFailed});
    f(CounterField<U64, C::Count>{"tessChecks", &R::tessChecks});
    f(CounterField<U64, C::Count>{"tessPasses", &R::tessPasses});
    f(CounterField<U64, C::Count>{"shadedSubpx", &R::shadedSubpx});
    f(CounterField<U64, C::Count>{"depthTests", &R::depthTests});
    f(CounterField<U64, C::Count>{"depthTestsFailed", &R::depthTestsFailed});
    f(CounterField<double, C::Time>{"camInvertNs", &R::camInvertNs});
    f(CounterField<double, C::Time>{"elemLoopNs", &R::elemLoopNs});
    f(CounterField<double, C::Time>{"tileResolveNs", &R::tileResolveNs});
    f(CounterField<std::uint32_t, C::Max>{"maxEntriesPerTile", &R::maxEntriesPerTile});
}

namespace detail {
// Converts to any field type, to count the fields of an aggregate: the
// longest brace list of these that initialises it has one per field (every
// field of RasterCounters is a scalar).
struct AnyField {
    template <class T>
    constexpr operator T() const noexcept {
        return T{};
    }
};
template <class T, class... Fields>
constexpr std::size_t aggregateFieldCount() noexcept {
    if constexpr (requires { T{Fields{}..., AnyField{}}; })
        return aggregateFieldCount<T, Fields..., AnyField>();
    else
        return sizeof...(Fields);
}
// The entries of forEachCounter, and whether each names a member no other
// entry names.
constexpr std::size_t counterEntryCount() noexcept {
    std::size_t n = 0;
    forEachCounter([&n](auto) { ++n; });
    return n;
}
constexpr bool counterEntriesDistinct() noexcept {
    bool distinct = true;
    forEachCounter([&distinct](auto a) {
        int same = 0;
        forEachCounter([&same, a](auto b) {
            if constexpr (std::is_same_v<decltype(a.member), decltype(b.member)>)
                same += a.member == b.member ? 1 : 0;
        });
        distinct = distinct && same == 1;
    });
    return distinct;
}
}  // namespace detail

static_assert(detail::aggregateFieldCount<RasterCounters>() == detail::counterEntryCount() &&
                  detail::counterEntriesDistinct(),
              "every field of RasterCounters needs its own entry in forEachCounter");

// Where a job's rasteriser wrote into its diagnostic maps: which maps may
// have been written and the box of image sub-pixels [x0, x1) x [y0, y1) that
// holds every write to the per-sample maps, added tile by tile as tiles
// finish. A set of maps handed on to the next job is reset only there
// (report/diag_map_store.h). `complete` is set once the job's raster stage
// has ended: a tile that fails never adds its writes, so without it every
// cell of every map counts as written.
constexpr std::uint32_t diagMapBit(DiagMapIndex i) noexcept {
    return 1u << static_cast<unsigned>(i);
}

struct DiagMapWrites {
    std::uint32_t maps = 0;  // diagMapBit of each map
    std::uint64_t x0 = UINT64_MAX;
    std::uint64_t y0 = UINT64_MAX;
    std::uint64_t x1 = 0;
    std::uint64_t y1 = 0;
    bool complete = false;

    void add(std::uint32_t mapBits, std::uint64_t bx0, std::uint64_t by0, std::uint64_t bx1,
             std::uint64_t by1) noexcept {
        maps |= mapBits;
        if (bx0 >= bx1 || by0 >= by1) return;
        x0 = bx0 < x0 ? bx0 : x0;
        y0 = by0 < y0 ? by0 : y0;
        x1 = bx1 > x1 ? bx1 : x1;
        y1 = by1 > y1 ? by1 : y1;
    }
};

struct DiagMapSet;

// The statistics head of a job: the rasteriser's counters, then what the
// other stages and the report add. Also the layout kept by FrameStatsCapture.
struct FrameStatsHead : RasterCounters {
    FrameRunInfo run;                       // written by reportFrame (modes 1 and 2)
    std::uint32_t nodeCount = 0;            // written by reportFrame (modes 1 and 2)
    std::uint32_t elementCount = 0;         // written by reportFrame (modes 1 and 2)
    std::uint32_t visibleElementCount = 0;  // written by reportFrame (modes 1 and 2)
};

// A job's statistics: the head and the diagnostic maps it holds. Move-only:
// the maps are heap memory freed with the record, or a set of a store given
// back with it (or by releaseDiagMaps earlier), so there is only ever one
// owner; a move leaves the source without maps. Its head alone copies as a
// FrameStatsHead.
struct FrameStats : FrameStatsHead {
    // By DiagMapIndex; present only at report mode 2 (allocDiagMaps, or a
    // DiagMapStore's set). The rasteriser fills 0-13, 16 and 18-20;
    // occupancy (14), depth (15) and earlyout (17) keep their initial values.
    std::array<DiagMapView, kDiagMapCount> diagMaps{};
    // The store's set the maps lie in; null for heap maps (or none).
    DiagMapSet* mapSet = nullptr;
    DiagMapWrites mapWrites;

    FrameStats() = default;
    FrameStats(const FrameStats&) = delete;
    FrameStats& operator=(const FrameStats&) = delete;
    FrameStats(FrameStats&& other) noexcept;
    FrameStats& operator=(FrameStats&& other) noexcept;
    ~FrameStats();

    DiagMapView& map(DiagMapIndex i) noexcept { return diagMaps[static_cast<std::size_t>(i)]; }
    const DiagMapView& map(DiagMapIndex i) const noexcept {
        return diagMaps[static_cast<std::size_t>(i)];
    }
};

// One job's statistics head in a caller's capture array, at index
// frame x cameras + camera.
struct FrameStatsCapture {
    FrameStatsHead stats;
    std::uint32_t cameraIndex = 0;
    std::uint32_t frameIndex = 0;
};

// Tiles across (or down) an extent of `pixels` with tile side T:
// ceil(pixels / T), 0 for 0 pixels. T must not be 0.
constexpr std::uint32_t tilesAlong(std::uint32_t pixels, std::uint32_t tileSide) noexcept {
    return pixels == 0 ? 0 : (pixels - 1) / tileSide + 1;
}

// The sizes a job's diagnostic maps are allocated with.
struct DiagMapGeometry {
    std::uint32_t width = 0;      // W, pixels
    std::uint32_t height = 0;     // H, pixels
    std::uint32_t subSample = 0;  // S
    std::uint32_t tileSide = 0;   // T, pixels
};

// One map of a job: whether it is present, its initial value and its shape
// (ndim extents, count values).
struct DiagMapPlan {
    bool present = false;
    double initial = 0.0;
    std::uint32_t ndim = 0;
    std::uint32_t extents[3] = {};
    std::uint64_t count = 0;
};
using DiagMapPlans = std::array<DiagMapPlan, kDiagMapCount>;

// The maps of `flags` and `geometry`, by DiagMapIndex: every map that is
// always present at report mode 2 and every map its flag selects, with its
// initial value: NaN for xi, eta, Jdet and resid_mag .. dom_violation, 5
// (fail_iter_lim) for solver_status, 0 for the rest. The per-tile maps start
// at 0 as well, so tiles that no element reaches show 0 and never leftover
// memory. Shapes: [S H][S W] for the per-sub-pixel maps, [H][W] for
// occupancy, [3][S H][S W] for the normals, [ceil(H/T) x ceil(W/T)] for the
// per-tile maps (tile rows first). Errors: "DivisionByZero" for T = 0,
// "OutOfMemory" for a map of 2^29 elements or more.
ErrorCode planDiagMaps(const DiagFlags& flags, const DiagMapGeometry& geometry,
                       DiagMapPlans& plans) noexcept;

// Allocates (from the heap) the maps of planDiagMaps, each holding its
// initial value. Errors: planDiagMaps' ones, "OutOfMemory" for a failed
// allocation; on error no map stays allocated.
// The maps are heap memory so that a save slot can take them over past the
// reset of the render group's arena; the record frees them when it goes, or
// releaseDiagMaps does earlier.
ErrorCode allocDiagMaps(FrameStats& stats, const DiagFlags& flags,
                        const DiagMapGeometry& geometry) noexcept;

// Frees every present map (or gives the record's set back to its store, with
// the record's writes) and marks it absent. Safe to call again, and on a
// record without maps.
void releaseDiagMaps(FrameStats& stats) noexcept;

}  // namespace pexal
