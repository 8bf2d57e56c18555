#include "report/frame_stats.h"

#include <algorithm>
#include <limits>

namespace pexal {

void RasterCounters::addCounters(const RasterCounters& s) noexcept {
    solverCalls += s.solverCalls;
    solverIterations += s.solverIterations;
    solverFailed += s.solverFailed;
    tessChecks += s.tessChecks;
    tessPasses += s.tessPasses;
    shadedSubpx += s.shadedSubpx;
    depthTests += s.depthTests;
    depthTestsFailed += s.depthTestsFailed;
    camInvertNs += s.camInvertNs;
    elemLoopNs += s.elemLoopNs;
    tileResolveNs += s.tileResolveNs;
    maxEntriesPerTile = std::max(maxEntriesPerTile, s.maxEntriesPerTile);
}

FrameStats::FrameStats(FrameStats&& other) noexcept
    : FrameStatsHead(other), diagMaps(other.diagMaps) {
    other.diagMaps = {};
}

FrameStats& FrameStats::operator=(FrameStats&& other) noexcept {
    if (this != &other) {
        releaseDiagMaps(*this);
        static_cast<FrameStatsHead&>(*this) = other;
        diagMaps = other.diagMaps;
        other.diagMaps = {};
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

ErrorCode allocDiagMaps(FrameStats& stats, const DiagFlags& flags,
                        const DiagMapGeometry& g) noexcept {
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
    const std::uint64_t tiles =
        std::uint64_t{tilesAlong(g.width, g.tileSide)} * tilesAlong(g.height, g.tileSide);
    if (subW > UINT32_MAX || subH > UINT32_MAX || tiles > UINT32_MAX) return ErrorCode::OutOfMemory;
    const auto sw = static_cast<std::uint32_t>(subW);
    const auto sh = static_cast<std::uint32_t>(subH);

    releaseDiagMaps(stats);
    for (const MapPlan& p : plans) {
        if (!p.present) continue;
        Result<NdArray> r;
        switch (diagMapShape(p.index)) {
            case DiagMapShape::Subpixel:
                r = allocHeapNdArray({sh, sw});
                break;
            case DiagMapShape::Pixel:
                r = allocHeapNdArray({g.height, g.width});
                break;
            case DiagMapShape::Normals:
                r = allocHeapNdArray({3u, sh, sw});
                break;
            case DiagMapShape::Tile:
                r = allocHeapNdArray({static_cast<std::uint32_t>(tiles)});
                break;
        }
        if (!r.ok()) {
            releaseDiagMaps(stats);
            return r.code;
        }
        double* v = r.value.as<double>();
        for (std::uint32_t i = 0; i < r.value.count; ++i) v[i] = p.initial;
        DiagMapView& m = stats.map(p.index);
        m.array = r.value;
        m.present = true;
    }
    return ErrorCode::Ok;
}

void releaseDiagMaps(FrameStats& stats) noexcept {
    for (DiagMapView& m : stats.diagMaps) {
        if (m.present) freeHeapNdArray(m.array);
        m = DiagMapView{};
    }
}

}  // namespace pexal
