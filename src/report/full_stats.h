// Full statistics of report mode 2: the report text (to its file and, as a
// copy, to standard error), the per-sub-pixel solver table and the
// diagnostic map files of one job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.h"
#include "core/model.h"
#include "core/result.h"
#include "output/byte_sink.h"
#include "report/frame_reports.h"
#include "report/frame_stats.h"
#include "report/report_writer.h"

namespace pexal {

class Directory;

// Distribution of the iteration counts over a frame's sub-pixels: only
// values greater than 0 count (zeros, negatives and NaN are left out); all 0
// when none does. median, Q1 (median of the lower half, 0 for a single
// value), Q3 (median of the upper half, which holds the middle value of an
// odd count) and MAD (median of |v - median|) follow the usual
// sorted-list definitions, computed with memory bounded by the number of
// distinct values (and by a fixed amount beyond 65536 distinct values).
struct IterationStats {
    double min = 0;
    double max = 0;
    double median = 0;
    double q1 = 0;
    double q3 = 0;
    double mad = 0;
};

// "OutOfMemory" when the working memory cannot be had.
Result<IterationStats> computeIterationStats(const double* values, std::size_t count) noexcept;

// The full-statistics text of a job (55 lines with the iteration section)
// on w, which it finishes; the writer's first error, or "OutOfMemory" when
// the iteration statistics cannot be computed (the report then stops after
// the solver section and nothing buffered is handed on). A measuring writer
// skips that computation.
ErrorCode writeFullStatsReport(ReportWriter& w, const FrameStats& stats, double meanNodesPerElement,
                               std::uint32_t frame, const ReportCamera& camera) noexcept;

// The text of a solver status value: "conv_resid" .. "fail_invalid_step" for
// 0 to 8 after truncation toward zero, "unknown" otherwise (NaN, infinities,
// other numbers).
std::string_view solverStatusName(double status) noexcept;

// The solver table of a frame with subW x subH sub-pixels on w (finished at
// the end): a header line and one row per sub-pixel whose iters, conv or
// earlyout value is greater than 0 or NaN. The iters, conv and earlyout maps
// must be present; every present map must hold subW x subH values.
ErrorCode writeSolverTable(ReportWriter& w, const FrameStats& stats, std::uint32_t subW,
                           std::uint32_t subH) noexcept;

// What the full-statistics files of one job need beyond its records.
struct FullStatsJob {
    ReportCamera camera;
    std::uint32_t cameraIndex = 0;
    std::uint32_t frameIndex = 0;
    std::uint16_t tileSize = 0;  // T, pixels
    double meanNodesPerElement = 0;
    const ImageSaveOptions* saveOptions = nullptr;  // the map file formats, in order
    std::uint32_t saveOptionCount = 0;
    bool solverTable = false;  // diagnostic flag 0
    // Where the copy on standard error collects (longestFrameReport bytes
    // hand it on in one write; a shorter buffer in several).
    std::span<char> copyBuffer;
};

// Writes, when outputDir is open: report_stats_cam<c>_frame<f>.txt, the same
// text on err, diag_cam<c>_frame<f>_solver.csv (when asked for and the
// iters, conv and earlyout maps are present), then every present map but
// solver_status, resid_x and resid_y through each save option in order
// (diag_cam<c>_frame<f>_<map>.bmp, .csv, ...), the per-tile maps expanded to
// pixels. Stops at the first failure and returns it; files already complete
// stay, a file being written never appears. Nothing at all (Ok) without an
// open directory. "Unexpected" before anything is written when a present map
// is smaller than its shape.
ErrorCode writeFullStatsFiles(const FrameStats& stats, const FullStatsJob& job,
                              const Directory* outputDir, ByteSink& err) noexcept;

// One per-tile map expanded to an H x W image, pixel (x, y) taking tile
// (y / T) x ceil(W / T) + x / T, written through each save option in order.
// "DivisionByZero" for T = 0, "OutOfMemory" when the image cannot be
// allocated, "Unexpected" when tileValues holds fewer values than the tile
// grid, else the first error of writeImageFile.
ErrorCode writeTileMap(const Directory& dir, std::uint32_t width, std::uint32_t height,
                       std::uint16_t tileSize, const double* tileValues, std::size_t tileCount,
                       std::string_view baseName, const ImageSaveOptions* saveOptions,
                       std::uint32_t saveOptionCount) noexcept;

}  // namespace pexal
