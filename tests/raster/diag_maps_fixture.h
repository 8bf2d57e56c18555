// The per-sample and tile maps a full-statistics render writes, allocated
// for a fixture scene, and a bitwise comparison of map contents.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "raster/stats_policy.h"
#include "raster_tile_fixture.h"
#include "report/frame_stats.h"

namespace pexal::testing_raster {

inline DiagFlags everyMap() {
    DiagFlags f;
    f.solverTable = f.iters = f.xi = f.eta = f.conv = f.jdet = true;
    f.tileTiming = f.tileDensity = f.tileOccupancy = true;
    f.depth = f.earlyout = f.occupancy = f.normals = true;
    return f;
}

// A job's statistics record with the maps of `flags`, released at the end.
struct Maps {
    FrameStats st;
    explicit Maps(const Scene& s, const DiagFlags& flags = everyMap()) {
        EXPECT_EQ(
            allocDiagMaps(st, flags, {s.cam.width, s.cam.height, s.cam.subSample, s.tileSize}),
            ErrorCode::Ok);
    }
    ~Maps() { releaseDiagMaps(st); }
    Maps(const Maps&) = delete;
    Maps& operator=(const Maps&) = delete;
    double at(DiagMapIndex i, std::size_t k) const { return st.map(i).values()[k]; }
    std::vector<double> copy(DiagMapIndex i) const {
        const DiagMapView& m = st.map(i);
        return {m.values(), m.values() + m.array.count};
    }
};

// The full-statistics hooks' state of one tile bound to a statistics
// record with the maps of `flags` over the image `where` describes; the
// maps are released at the end, also when a check stops the test early.
struct BoundTileStats {
    FrameStats st;
    RasterStatsSink sink{&st, &st};
    rasterize::StatsPolicy<StatsLevel::Full>::TileState s;
    ErrorCode alloc;
    BoundTileStats(const DiagFlags& flags, const rasterize::TileStatsBind& where)
        : alloc(allocDiagMaps(
              st, flags,
              {where.imageWidth, static_cast<std::uint32_t>(where.imageHeightSubpx / where.S),
               where.S, where.tileSize})) {
        if (alloc == ErrorCode::Ok) s.bind(&sink, where);
    }
    ~BoundTileStats() { releaseDiagMaps(st); }
    BoundTileStats(const BoundTileStats&) = delete;
    BoundTileStats& operator=(const BoundTileStats&) = delete;
};

// Bitwise equality of two double arrays, NaN included.
inline bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

}  // namespace pexal::testing_raster
