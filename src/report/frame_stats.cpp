/*
 * Merges raster counters and looks after the memory of a job's diagnostic maps. planDiagMaps
 * settles the presence, initial value and shape of each map without allocating, and allocDiagMaps
 * carries that plan out on the heap. The destructor, move assignment and allocDiagMaps all give
 * maps up through releaseDiagMaps. There mapSet decides the way back: a set goes to its store
 * together with mapWrites, while heap maps are freed one by one.
 */
#include "report/frame_stats.h"

#include <algorithm>
#include <limits>

#include "report/diag_map_store.h"

namespace pexal {

// Counts and times are added and a maximum keeps the larger value: merging solverCalls 10 and 7
// and maxEntriesPerTile 4 and 9 gives 17 and 9.
void RasterCounters::addCounters(const RasterCounters& s) noexcept {
    forEachCounter([this, &s](auto field) noexcept {
        auto& into = this->*field.member;
        const auto v = s.*field.member;
        if constexpr (decltype(field)::kind == CounterKind::Max)
            into = std::max(into, v);
        else
            into += v;
    });
}

// The views are copied, so the source must be emptied, or both records would release the same
// memory. The source keeps its counters.
FrameStats::FrameStats(FrameStats&& other) noexcept
    : FrameStatsHead(other),
      diagMaps(other.diagMaps),
      mapSet(other.mapSet),
      mapWrites(other.mapWrites) {
    other.diagMaps = {};
    other.mapSet = nullptr;
    other.mapWrites = {};
}

FrameStats& FrameStats::operator=(FrameStats&& other) noexcept {
    // Self-assignment must stop here, as the release below would give up the very maps to be kept.
    if (this != &other) {
        releaseDiagMaps(*this);
        static_cast<FrameStatsHead&>(*this) = other;
        diagMaps = other.diagMaps;
        mapSet = other.mapSet;
        mapWrites = other.mapWrites;
        other.diagMaps = {};
        other.mapSet = nullptr;
        other.mapWrites = {};
    }
    return *this;
}

FrameStats::~FrameStats() {
    releaseDiagMaps(*this);
}

namespace {

struct MapPlan {
    DiagMapIndex index;
    bool present;
    double initial;
};

}  // namespace

// An error found before the plan is cleared leaves out as it was; a map over the element limit
// leaves it partly filled, so use it only after Ok.
ErrorCode planDiagMaps(const DiagFlags& flags, const DiagMapGeometry& g,
                       DiagMapPlans& out) noexcept {
    if (g.tileSide == 0) return ErrorCode::DivisionByZero;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const MapPlan plans[kDiagMapCount] = {
        {DiagMapIndex::Iters, flags.iters, 0.0},
        {DiagMapIndex::Xi, flags.xi, nan},
        {DiagMapIndex::Eta, flags.eta, nan},
        {DiagMapIndex::Conv, flags.conv, 0.0},
        {DiagMapIndex::SolverStatus, true, 5.0},
        {DiagMapIndex::PreDomConv, true, 0.0},
        {DiagMapIndex::HitIterLim, true, 0.0},
        {DiagMapIndex::Jdet, flags.jdet, nan},
        {DiagMapIndex::ResidMag, true, nan},
        {DiagMapIndex::ResidX, true, nan},
        {DiagMapIndex::ResidY, true, nan},
        {DiagMapIndex::W, true, nan},
        {DiagMapIndex::NormResidMag, true, nan},
        {DiagMapIndex::DomViolation, true, nan},
        {DiagMapIndex::Occupancy, flags.occupancy, 0.0},
        {DiagMapIndex::Depth, flags.depth, 0.0},
        {DiagMapIndex::Normals, flags.normals, 0.0},
        {DiagMapIndex::Earlyout, flags.earlyout, 0.0},
        {DiagMapIndex::TileTiming, flags.tileTiming, 0.0},
        {DiagMapIndex::TileDensity, flags.tileDensity, 0.0},
        {DiagMapIndex::TileOccupancy, flags.tileOccupancy, 0.0},
    };

    // Extents in 64 bits; anything past 32 bits is far beyond the 2^29
    // element limit and refused the same way.
    const std::uint64_t subW = std::uint64_t{g.width} * g.subSample;
    const std::uint64_t subH = std::uint64_t{g.height} * g.subSample;
    // 2448 x 2048 pixels with T = 32 give 77 x 64 = 4928 tiles, a partial tile at the edge
    // counting as a whole one.
    const std::uint64_t tiles =
        std::uint64_t{tilesAlong(g.width, g.tileSide)} * tilesAlong(g.height, g.tileSide);
    if (subW > UINT32_MAX || subH > UINT32_MAX || tiles > UINT32_MAX) return ErrorCode::OutOfMemory;
    const auto sw = static_cast<std::uint32_t>(subW);
    const auto sh = static_cast<std::uint32_t>(subH);

    out = DiagMapPlans{};
    for (const MapPlan& p : plans) {
        if (!p.present) continue;
        DiagMapPlan& m = out[static_cast<std::size_t>(p.index)];
        m.present = true;
        m.initial = p.initial;
        switch (diagMapShape(p.index)) {
            case DiagMapShape::Subpixel:
                m.ndim = 2;
                m.extents[0] = sh;
                m.extents[1] = sw;
                break;
            case DiagMapShape::Pixel:
                m.ndim = 2;
                m.extents[0] = g.height;
                m.extents[1] = g.width;
                break;
            case DiagMapShape::Normals:
                m.ndim = 3;
                m.extents[0] = 3;
                m.extents[1] = sh;
                m.extents[2] = sw;
                break;
            case DiagMapShape::Tile:
                m.ndim = 1;
                m.extents[0] = static_cast<std::uint32_t>(tiles);
                break;
        }
        // The always-present sub-pixel maps come before the normals in the table, so S H x S W is
        // known to be under the limit when it is multiplied by 3, and 64 bits hold the product.
        m.count = 1;
        for (std::uint32_t d = 0; d < m.ndim; ++d) m.count *= m.extents[d];
        if (m.count >= kMaxNdArrayElements) return ErrorCode::OutOfMemory;
    }
    return ErrorCode::Ok;
}

ErrorCode allocDiagMaps(FrameStats& stats, const DiagFlags& flags,
                        const DiagMapGeometry& g) noexcept {
    releaseDiagMaps(stats);
    DiagMapPlans plans{};
    PEXAL_TRY(planDiagMaps(flags, g, plans));
    for (std::size_t i = 0; i < kDiagMapCount; ++i) {
        const DiagMapPlan& p = plans[i];
        if (!p.present) continue;
        Result<NdArray> r;
        switch (p.ndim) {
            case 1:
                r = allocHeapNdArray({p.extents[0]});
                break;
            case 2:
                r = allocHeapNdArray({p.extents[0], p.extents[1]});
                break;
            default:
                r = allocHeapNdArray({p.extents[0], p.extents[1], p.extents[2]});
                break;
        }
        if (!r.ok()) {
            // present is set only once a map is stored, so this frees exactly the maps allocated
            // so far.
            releaseDiagMaps(stats);
            return r.code;
        }
        double* v = r.value.as<double>();
        for (std::uint32_t k = 0; k < r.value.count; ++k) v[k] = p.initial;
        DiagMapView& m = stats.diagMaps[i];
        m.array = r.value;
        m.present = true;
    }
    return ErrorCode::Ok;
}

void releaseDiagMaps(FrameStats& stats) noexcept {
    if (stats.mapSet != nullptr) {
        // Must run before mapWrites is cleared below, since the store resets the set by it.
        giveBackDiagMapSet(*stats.mapSet, stats.mapWrites);
        stats.mapSet = nullptr;
        // Without this the loop below would hand the set's maps to freeHeapNdArray, though their
        // memory belongs to the set.
        stats.diagMaps = {};
    }
    for (DiagMapView& m : stats.diagMaps) {
        if (m.present) freeHeapNdArray(m.array);
        m = DiagMapView{};
    }
    stats.mapWrites = {};
}

}  // namespace pexal
