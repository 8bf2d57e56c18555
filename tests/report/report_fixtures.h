// Shared pieces of the report tests: a scratch output directory, the
// records of the golden full-statistics report, and the two map file formats.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/model.h"
#include "platform/fs.h"
#include "report/frame_reports.h"
#include "report/frame_stats.h"
#include "support/open_temp_dir.h"

namespace pexal::testing {

// The two formats every map is written with: an 8-bit bmp scaled by the
// map's own minimum and maximum, and a csv of the values as they are.
inline const ImageSaveOptions kMapFormats[2] = {
    {0, 0, ScaleStrategy::OwnMinMax, 1, ImageFormat::Bmp, {8, true}},
    {0, 0, ScaleStrategy::AsIs, 1, ImageFormat::Csv, {}},
};

inline ReportCamera goldenCamera() {
    return ReportCamera{4, 3, 2, DistortionModel::None, PsfType::PixelBox, 0};
}

// The records of the golden full-statistics text (frame 17, 3.5 nodes per
// element); the iteration map is not set here. Every counter of
// RasterCounters is set (FullStatsReport.GoldenRecordSetsEveryCounter), so
// that the text shows each one the report prints. The record's own times
// differ from the run's figures, which the raster stage copies them into
// and the report prints.
inline void fillGoldenStats(FrameStatsHead& s) {
    s.elementCount = 1000;
    s.visibleElementCount = 250;
    s.solverCalls = 40;
    s.solverIterations = 130;
    s.solverFailed = 3;
    s.tessChecks = 24;
    s.tessPasses = 18;
    s.shadedSubpx = 30;
    s.depthTests = 20;
    s.depthTestsFailed = 5;
    s.camInvertNs = 111;
    s.elemLoopNs = 222;
    s.tileResolveNs = 333;
    s.maxEntriesPerTile = 7;
    FrameRunInfo& r = s.run;
    r.setupFrameBufferNs = 1500;
    r.prepFrameNs = 2000000;
    r.geometryPrepNs = 3000000;
    r.coordOpsNs = 1000000;
    r.cullOpsNs = 500000;
    r.prepHullsShadersNs = 250000;
    r.remapIndsNs = 125;
    r.elemTileOverlapNs = 1000000;
    r.elemLoopNs = 2500000;
    r.scratchResolveNs = 750000;
    r.rasterLoopNs = 40;
    r.saveFrameNs = 1234567;
    r.activeFrameNs = 8000000;
    r.frameLatencyNs = 1234500;
}

// Statistics whose maps are views of test-owned memory: they are let go,
// not freed, when the record goes.
struct BorrowedMapsStats : FrameStats {
    BorrowedMapsStats() = default;
    ~BorrowedMapsStats() { diagMaps = {}; }
};

}  // namespace pexal::testing
