/*
 * Turns one frame's counters, timings and diagnostic maps into a text report, a per-subpixel CSV
 * table and a set of image files for one camera. writeFullStatsFiles drives the work: it first
 * checks that each present map holds enough values, because the code after it indexes the maps
 * without bounds tests. It then formats the report twice, once into a file and once to the error
 * sink, and goes on to the table and the images. The report takes its iteration figures from
 * computeIterationStats, which rereads the iteration map. Working state is local to each call, and
 * errors travel back as ErrorCode values.
 */
#include "report/full_stats.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "output/image_file.h"
#include "platform/fs.h"

namespace pexal {
namespace {

// ---------------------------------------------------------------------------
// Iteration statistics.
//
// Every statistic is an order statistic (or the mean of two) of the values
// greater than 0, or of their deviations from the median. Non-negative
// doubles compare like their bit patterns (a positive NaN above infinity),
// so ranks are found on 64-bit keys: from a value -> count histogram while
// the values have few distinct numbers (iteration counts always do), else by
// a radix selection of four passes of 16 bits over the map per rank.

constexpr std::size_t kMaxDistinct = std::size_t{1} << 16;

// The order of keys matches the order of values only while the sign bit is clear: 1.0 gives
// 0x3FF0000000000000, below 0x4000000000000000 for 2.0, but -0.0 would sort above infinity.
// Callers therefore pass values that met v > 0 or results of std::fabs.
std::uint64_t keyOf(double v) noexcept {
    return std::bit_cast<std::uint64_t>(v);
}
double valueOf(std::uint64_t k) noexcept {
    return std::bit_cast<double>(k);
}

// Sorted keys with their running counts: rank r lies in the first bin whose
// running count exceeds r.
struct RankTable {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> bins;  // key, cumulative count

    // On entry the second member of each pair is a plain count; the loop replaces it with the
    // running total, so the bins must be sorted first. Equal keys need not be merged: two bins
    // with the same key cover adjacent ranks and give the same value. Counts 2, 1, 4 become 2, 3,
    // 7.
    void build(std::vector<std::pair<std::uint64_t, std::uint64_t>>&& keyCounts) {
        bins = std::move(keyCounts);
        std::sort(bins.begin(), bins.end());
        std::uint64_t run = 0;
        for (auto& b : bins) {
            run += b.second;
            b.second = run;
        }
    }
    // rank counts from 0 and must be below the total count, since the iterator is dereferenced
    // without a test against end(). With running counts 2, 3, 7, ranks 0 and 1 fall in the first
    // bin, rank 2 in the second and ranks 3 to 6 in the third.
    double at(std::uint64_t rank) const noexcept {
        const auto it =
            std::upper_bound(bins.begin(), bins.end(), rank,
                             [](std::uint64_t r, const std::pair<std::uint64_t, std::uint64_t>& b) {
                                 return r < b.second;
                             });
        return valueOf(it->first);
    }
};

// The rank-th smallest key among the values that key() takes (radix
// selection, 16 bits per pass). counts holds 65536 entries.
template <class KeyFn>
std::uint64_t radixSelect(const double* v, std::size_t n, std::uint64_t rank, KeyFn key,
                          std::uint64_t* counts) noexcept {
    // The answer is built from the top 16 bits down. Each level counts only the keys that agree
    // with the digits already fixed in prefix, so after the fourth level prefix is the complete
    // key. rank must be below the number of values that key() accepts.
    std::uint64_t prefix = 0;
    for (int level = 0; level < 4; ++level) {
        const int shift = 48 - 16 * level;
        // The size is 8 bytes shifted left by 16, which is all 65536 entries. Clearing at every
        // level also lets callers hand in an uninitialised buffer and reuse it for the next rank.
        std::memset(counts, 0, sizeof(std::uint64_t) << 16);
        for (std::size_t i = 0; i < n; ++i) {
            std::uint64_t k;
            if (!key(v[i], k)) continue;
            // The level test comes first because at level 0 the shift would be 48 + 16 = 64, which
            // is undefined for a 64-bit integer. No digit is fixed at that point, so there is
            // nothing to compare.
            if (level > 0 && (k >> (shift + 16)) != (prefix >> (shift + 16))) continue;
            ++counts[(k >> shift) & 0xffff];
        }
        // Walks the digit buckets and takes off the keys that lie before the wanted one, leaving
        // rank relative to the chosen bucket for the next level. With counts 2, 3 and rank 3,
        // bucket 0 is passed, rank becomes 1 and the walk stops at bucket 1. The limit of 0xffff
        // keeps b inside the buffer.
        std::uint64_t b = 0;
        while (b < 0xffff && rank >= counts[b]) rank -= counts[b++];
        prefix |= b << shift;
    }
    return prefix;
}

// Median of the run [first, first + m) of the sorted list (m >= 1).
template <class Select>
double medianOfRun(Select&& at, std::uint64_t first, std::uint64_t m) {
    // An odd run has one middle element, an even run averages the two around its centre: m = 5
    // from first = 0 reads rank 2, m = 4 reads ranks 1 and 2. With m = 0 the expression first + m
    // / 2 - 1 would wrap for first = 0, so callers must rule that out.
    if (m % 2 == 1) return at(first + m / 2);
    return (at(first + m / 2 - 1) + at(first + m / 2)) * 0.5;
}

// Works with any rank lookup, so the histogram and the radix path share the same definitions of
// the quartiles. n must be at least 1 and equal the number of values the lookup ranks, otherwise n
// - 1 wraps or points past the last rank.
template <class Select>
void fillQuantiles(IterationStats& s, Select&& at, std::uint64_t n) {
    s.min = at(0);
    s.max = at(n - 1);
    s.median = medianOfRun(at, 0, n);
    // For odd n the middle element belongs to the upper half only. The values 1, 2, 3, 4, 5 give h
    // = 2, so q1 is the mean of 1 and 2, which is 1.5, and q3 is the median of 3, 4, 5, which is
    // 4.
    const std::uint64_t h = n / 2;
    // A single value leaves the lower half empty, and medianOfRun cannot take an empty run; q1 is
    // then 0 while q3 is the value itself.
    s.q1 = n == 1 ? 0.0 : medianOfRun(at, 0, h);
    s.q3 = medianOfRun(at, h, n - h);
}

// ---------------------------------------------------------------------------
// Files.

using MapShape = DiagMapShape;

// Ties a map to its file name suffix and its layout. The shape must agree with what diagMapShape
// returns for the same index: the size check in writeFullStatsFiles goes by that function, while
// the views handed to the image writer are built from this field.
struct MapFile {
    DiagMapIndex index;
    std::string_view suffix;
    MapShape shape;
};

// The map files in the order they are written.
constexpr MapFile kMapFiles[] = {
    {DiagMapIndex::Iters, "_iters", MapShape::Subpixel},
    {DiagMapIndex::Xi, "_xi", MapShape::Subpixel},
    {DiagMapIndex::Eta, "_eta", MapShape::Subpixel},
    {DiagMapIndex::Conv, "_conv", MapShape::Subpixel},
    {DiagMapIndex::PreDomConv, "_pre_dom_conv", MapShape::Subpixel},
    {DiagMapIndex::HitIterLim, "_hit_iter_lim", MapShape::Subpixel},
    {DiagMapIndex::Jdet, "_Jdet", MapShape::Subpixel},
    {DiagMapIndex::ResidMag, "_resid_mag", MapShape::Subpixel},
    {DiagMapIndex::W, "_W", MapShape::Subpixel},
    {DiagMapIndex::NormResidMag, "_norm_resid_mag", MapShape::Subpixel},
    {DiagMapIndex::DomViolation, "_dom_violation", MapShape::Subpixel},
    {DiagMapIndex::Occupancy, "_occupancy", MapShape::Pixel},
    {DiagMapIndex::Depth, "_depth", MapShape::Subpixel},
    {DiagMapIndex::Normals, "_normals", MapShape::Normals},
    {DiagMapIndex::Earlyout, "_earlyout", MapShape::Subpixel},
    {DiagMapIndex::TileTiming, "_tile_timing", MapShape::Tile},
    {DiagMapIndex::TileDensity, "_tile_density", MapShape::Tile},
    {DiagMapIndex::TileOccupancy, "_tile_occupancy", MapShape::Tile},
};

// The extents of a job's maps, in 64 bits.
struct MapExtents {
    std::uint64_t subW = 0, subH = 0;
    // Stays 0 when the job has no tile size, so a per-tile map then passes the size check and is
    // turned down later by writeTileMap.
    std::uint64_t tiles = 0;  // per-tile values
    // Number of doubles a map of the given shape must hold; w and h are the camera's pixel size.
    // For 4 x 3 pixels with a subSample of 2, subW is 8 and subH is 6, so Subpixel needs 48
    // values, Pixel 12 and Normals 144.
    std::uint64_t of(MapShape s, std::uint64_t w, std::uint64_t h) const noexcept {
        switch (s) {
            case MapShape::Subpixel:
                return subW * subH;
            case MapShape::Pixel:
                return w * h;
            case MapShape::Normals:
                return 3 * subW * subH;
            case MapShape::Tile:
                return tiles;
        }
        return 0;
    }
};

// Joins the parts without separators of its own, so head and tail bring their underscores:
// "diag_", 0, 12 and "_iters" give "diag_cam0_frame12_iters". The string may allocate and throw,
// which is why writeFullStatsFiles calls it inside its try block.
std::string baseName(std::string_view head, std::uint32_t camera, std::uint32_t frame,
                     std::string_view tail) {
    std::string s(head);
    s += "cam";
    s += std::to_string(camera);
    s += "_frame";
    s += std::to_string(frame);
    s += tail;
    return s;
}

// Folds the presence flag into the pointer, so that writeSolverTable can pick a substitute for an
// absent map with a plain null test.
const double* mapValues(const FrameStats& stats, DiagMapIndex i) noexcept {
    const DiagMapView& m = stats.map(i);
    return m.present ? m.values() : nullptr;
}

}  // namespace

// Figures cover only values greater than 0. If there are none, the result is a default-constructed
// IterationStats and not an error. The median has to be known before the MAD, so both paths call
// fillQuantiles first and then rank the deviations from s.median.
Result<IterationStats> computeIterationStats(const double* values, std::size_t count) noexcept {
    IterationStats s;
    try {
        // One pass: the histogram, unless the values have too many distinct numbers.
        std::unordered_map<std::uint64_t, std::uint64_t> hist;
        std::uint64_t n = 0;
        bool many = false;
        // Remembers the bin of the previous counted value, so a run of equal neighbours needs no
        // hash lookup. The pointer survives rehashing because unordered_map keeps its elements in
        // place; only emptying the map invalidates it.
        std::uint64_t lastKey = 0;
        std::uint64_t* lastCount = nullptr;
        for (std::size_t i = 0; i < count; ++i) {
            const double v = values[i];
            // Written as a negation so that NaN is dropped along with zero and negative values.
            // The key functions of the radix path repeat this test exactly, because n from this
            // loop bounds the ranks they are asked for.
            if (!(v > 0)) continue;
            ++n;
            // Once the histogram has been given up the loop goes on only to complete n, which the
            // radix path needs.
            if (many) continue;
            const std::uint64_t k = keyOf(v);
            if (lastCount != nullptr && k == lastKey) {
                ++*lastCount;
                continue;
            }
            auto [it, added] = hist.try_emplace(k, 0);
            ++it->second;
            lastKey = k;
            lastCount = &it->second;
            // The 65537th distinct value triggers the switch. The map is released at once, and
            // lastCount is reset because it pointed into it.
            if (added && hist.size() > kMaxDistinct) {
                many = true;
                hist = {};
                lastCount = nullptr;
            }
        }
        if (n == 0) return s;

        if (!many) {
            RankTable values_;
            values_.build({hist.begin(), hist.end()});
            fillQuantiles(
                s, [&](std::uint64_t r) { return values_.at(r); }, n);
            // Deviations are ranked per bin instead of per value. The bins now hold running
            // totals, so each count is recovered by subtracting the one before. For 2, 2, 3, 3, 5
            // the median is 3 and the deviations are 1 twice, 0 twice and 2 once; sorted as 0, 0,
            // 1, 1, 2 they give a MAD of 1.
            std::vector<std::pair<std::uint64_t, std::uint64_t>> dev;
            dev.reserve(values_.bins.size());
            std::uint64_t before = 0;
            for (const auto& b : values_.bins) {
                // fabs clears the sign bit, which keyOf relies on. Values on either side of the
                // median may produce the same key, as 4 and 6 do around 5, and RankTable accepts
                // such repeats.
                dev.emplace_back(keyOf(std::fabs(valueOf(b.first) - s.median)), b.second - before);
                before = b.second;
            }
            RankTable devs;
            devs.build(std::move(dev));
            s.mad = medianOfRun([&](std::uint64_t r) { return devs.at(r); }, 0, n);
            return s;
        }

        // One scratch buffer of 512 KiB serves every selection in turn. At most ten ranks are
        // looked up, eight for the quantiles and two for the MAD, so this path makes at most 40
        // scans of the map but needs no memory that grows with it.
        const std::unique_ptr<std::uint64_t[]> counts(new std::uint64_t[std::size_t{1} << 16]);
        const auto positive = [](double v, std::uint64_t& k) {
            if (!(v > 0)) return false;
            k = keyOf(v);
            return true;
        };
        fillQuantiles(
            s,
            [&](std::uint64_t r) {
                return valueOf(radixSelect(values, count, r, positive, counts.get()));
            },
            n);
        const double median = s.median;
        // Captures the median by value and computes each deviation on the fly, so no second array
        // is needed.
        const auto deviation = [median](double v, std::uint64_t& k) {
            if (!(v > 0)) return false;
            k = keyOf(std::fabs(v - median));
            return true;
        };
        s.mad = medianOfRun(
            [&](std::uint64_t r) {
                return valueOf(radixSelect(values, count, r, deviation, counts.get()));
            },
            0, n);
        return s;
    } catch (...) {
        // The function is noexcept, so a failed allocation of the histogram, the tables or the
        // counters has to end here as an error code.
        return ErrorCode::OutOfMemory;
    }
}

ErrorCode writeFullStatsReport(ReportWriter& w, const FrameStats& st, double meanNodesPerElement,
                               std::uint32_t frame, const ReportCamera& camera) noexcept {
    const FrameRunInfo& run = st.run;
    // The guard is the caller's test that whole is not zero; an empty denominator prints 0.00
    // instead of nan or inf.
    const auto pct = [](double part, double whole, bool guard) {
        return guard ? part * 100 / whole : 0.0;
    };
    // A difference that would wrap (more visible than total elements, more
    // failures than calls) cannot come from consistent records; it prints 0
    // instead of a 10- or 20-digit number.
    const std::uint32_t cropped =
        st.visibleElementCount > st.elementCount ? 0 : st.elementCount - st.visibleElementCount;
    const std::uint64_t converged =
        st.solverFailed > st.solverCalls ? 0 : st.solverCalls - st.solverFailed;
    const double elements = st.elementCount;
    const double calls = static_cast<double>(st.solverCalls);
    const bool haveCalls = st.solverCalls != 0;
    // The camera's dimensions are widened to double before they are multiplied, so the subpixel
    // total cannot wrap in 32 bits: 1920 x 1080 with a subSample of 4 gives 33177600.
    const double w_ = camera.width;
    const double h_ = camera.height;
    const double s_ = camera.subSample;
    const double totalSub = ((w_ * h_) * s_) * s_;
    const double croppedPct = pct(cropped, elements, st.elementCount != 0);
    const double meanIters = haveCalls ? static_cast<double>(st.solverIterations) / calls : 0.0;
    const double convPct = pct(static_cast<double>(converged), calls, haveCalls);
    const double failPct = pct(static_cast<double>(st.solverFailed), calls, haveCalls);
    const double solverCov = pct(calls, totalSub, totalSub > 0);
    const double tessCov = pct(static_cast<double>(st.tessChecks), totalSub, totalSub > 0);
    const double tessPass = pct(static_cast<double>(st.tessPasses),
                                static_cast<double>(st.tessChecks), st.tessChecks != 0);
    const double depthFail = pct(static_cast<double>(st.depthTestsFailed),
                                 static_cast<double>(st.depthTests), st.depthTests != 0);
    const double visPct = pct(st.visibleElementCount, elements, st.elementCount != 0);
    const double shaded = static_cast<double>(st.shadedSubpx);
    const double shadedPct = totalSub > 0 ? 100 * shaded / totalSub : 0.0;
    // Rates are in millions per second, hence the 1e6 beside the seconds. 10000 elements in
    // 2000000 + 3000000 ns, or 0.005 s, give 10000 / 5000 = 2.00. A time of zero yields a rate of
    // 0 instead of a division by zero.
    const double geomSec = (run.geometryPrepNs + run.elemTileOverlapNs) / 1e9;
    const double elemRate = geomSec > 0 ? elements / (geomSec * 1e6) : 0.0;
    const double rastSec = run.rasterLoopNs / 1e9;
    const double pxRate = rastSec > 0 ? (w_ * h_) / (rastSec * 1e6) : 0.0;
    const double subRate = rastSec > 0 ? totalSub / (rastSec * 1e6) : 0.0;
    const double actSec = run.activeFrameNs / 1e9;
    // Scales the subpixel total by the mean node count per element, and uses the active frame time
    // where the two pixel rates use the raster loop alone.
    const double opRate = actSec > 0 ? meanNodesPerElement * totalSub / (actSec * 1e6) : 0.0;

    const auto ms6 = [&](std::string_view label, double ns) {
        w.text(label).fixed(ns * 1e-6, 6).text(" ms\n");
    };

    // The individual writes below are not checked. Their outcome is read once, from finish() at
    // the end, so a new section needs no error handling of its own unless it computes something
    // that can fail.
    w.equalsRule();
    w.text("SOFTWARE RASTER REPORT - FRAME ").uint(frame).ch('\n');
    w.equalsRule();
    w.text("\n--- GEOMETRY PIPELINE ---\n");
    w.text("Total Elems in Mesh  = ").uint(st.elementCount).ch('\n');
    w.text("Elems after Crop     = ").uint(st.visibleElementCount).ch('\n');
    w.text("Elems Cropped        = ").uint(cropped).text(" (").fixed(croppedPct, 2).text("%)\n\n");
    w.text("--- SOLVER & TESSELLATION STATS ---\n");
    w.text("Total Solver Calls      = ").uint(st.solverCalls).ch('\n');
    w.text("Avg Iters / Solver Call = ").fixed(meanIters, 2).ch('\n');
    w.text("Conv %             = ").fixed(convPct, 2).text("%\n");
    w.text("Diverged/Failed %       = ").fixed(failPct, 2).text("%\n");
    w.text("Solver Diverged/Failed  = ").uint(st.solverFailed).ch('\n');
    w.text("Solver Coverage %       = ").fixed(solverCov, 2).text("%\n");
    w.text("Tessellation Checks     = ").uint(st.tessChecks).ch('\n');
    w.text("Tessellation Coverage % = ").fixed(tessCov, 2).text("%\n");
    w.text("Tessellation Pass %     = ").fixed(tessPass, 2).text("%\n");
    w.dashRule();

    const DiagMapView& iters = st.map(DiagMapIndex::Iters);
    if (!iters.present) {
        w.text("No iter map data available.\n\n");
    } else {
        // A measuring writer counts each number at its longest, whatever its
        // value: the statistics are not needed.
        IterationStats is;
        if (!w.measuring()) {
            const Result<IterationStats> r =
                computeIterationStats(iters.values(), iters.array.count);
            if (!r.ok()) {
                // The failure is recorded in the writer before returning, so the writer and the
                // caller both see that the report is incomplete.
                w.fail(r.code);
                return w.error();
            }
            is = r.value;
        }
        w.text("Min Iterations          = ").shortest(is.min).ch('\n');
        w.text("Max Iterations          = ").shortest(is.max).ch('\n');
        w.text("Median Iterations       = ").fixed(is.median, 2).ch('\n');
        w.text("Lower Quartile (Q1)     = ").fixed(is.q1, 2).ch('\n');
        w.text("Upper Quartile (Q3)     = ").fixed(is.q3, 2).ch('\n');
        w.text("Median Abs. Dev (MAD)   = ").fixed(is.mad, 2).text("\n\n");
    }

    w.text("--- TILING & RASTERIZATION ---\n");
    w.text("Total Shaded Pixels     = ").uint(st.shadedSubpx).ch('\n');
    w.text("Max Elems in a Tile  = ").uint(st.maxEntriesPerTile).ch('\n');
    w.text("Total Depth Tests       = ").uint(st.depthTests).ch('\n');
    w.text("Depth Tests Failed      = ").uint(st.depthTestsFailed).text(" (");
    w.fixed(depthFail, 2).text("%)\n");
    w.dashRule();
    w.text("Vis Elems               = ").uint(st.visibleElementCount).ch('\n');
    w.text("Total Elems             = ").uint(st.elementCount).ch('\n');
    w.text("Vis %                   = ").fixed(visPct, 2).text("%\n");
    w.text("Total SubPx             = ").fixed(totalSub, 0).ch('\n');
    w.text("Shaded SubPx            = ").fixed(shaded, 0).ch('\n');
    w.text("Shaded %                = ").fixed(shadedPct, 2).text("%\n\n");
    w.text("--- PIPELINE TIMINGS (User Summary) ---\n");
    ms6("Setup Frame Buff      = ", run.setupFrameBufferNs);
    ms6("Prep Frame              = ", run.prepFrameNs);
    ms6("Geometry Preparation    = ", run.geometryPrepNs);
    ms6("  Coord Ops             = ", run.coordOpsNs);
    ms6("  Cull Ops              = ", run.cullOpsNs);
    ms6("  Prep Hulls Shaders    = ", run.prepHullsShadersNs);
    ms6("  Remap Inds            = ", run.remapIndsNs);
    ms6("Elem/Tile Overlap       = ", run.elemTileOverlapNs);
    ms6("Cam Invert Time         = ", run.camInvertNs);
    ms6("Elem Loop Time          = ", run.elemLoopNs);
    ms6("Scratch Resolve Time    = ", run.scratchResolveNs);
    ms6("Raster loop time        = ", run.rasterLoopNs);
    ms6("Save Time               = ", run.saveFrameNs);
    w.dashRule();
    w.text("ACTIVE FRAME TIME       = ").fixed(run.activeFrameNs / 1e6, 3).text(" ms\n");
    w.text("FRAME LATENCY           = ").fixed(run.frameLatencyNs / 1e6, 3).text(" ms\n");
    w.dashRule();
    w.text("MElem/second            = ").fixed(elemRate, 2).ch('\n');
    w.text("MPx/second              = ").fixed(pxRate, 2).ch('\n');
    w.text("MsubPx/second           = ").fixed(subRate, 2).ch('\n');
    w.text("MOps/second             = ").fixed(opRate, 2).ch('\n');
    w.equalsRule();
    return w.finish();
}

std::string_view solverStatusName(double status) noexcept {
    // The position in this list is the status code, so the order must not change. A name added at
    // the end also needs the upper bound of 9.0 below raised; until then its code prints as
    // "unknown".
    static constexpr std::string_view kNames[] = {
        "conv_resid",         "conv_step",          "conv_stagnated",
        "conv_two_cycle",     "fail_dom",           "fail_iter_lim",
        "fail_near_singular", "fail_invalid_state", "fail_invalid_step",
    };
    // Truncation toward zero maps (-1, 9) onto 0..8; the test in double keeps
    // every conversion in range (NaN fails it).
    if (!(status > -1.0 && status < 9.0)) return "unknown";
    // A status of 3.7 truncates to 3 and gives "conv_two_cycle", -0.5 gives index 0, and 9.0 has
    // already been turned away.
    return kNames[static_cast<int>(status)];
}

// Writes one CSV row for each subpixel that shows activity. Every map that is present must hold at
// least subW * subH values; writeFullStatsFiles makes sure of that before the call, and nothing
// here tests it again.
ErrorCode writeSolverTable(ReportWriter& w, const FrameStats& st, std::uint32_t subW,
                           std::uint32_t subH) noexcept {
    const double* iters = mapValues(st, DiagMapIndex::Iters);
    const double* conv = mapValues(st, DiagMapIndex::Conv);
    const double* earlyout = mapValues(st, DiagMapIndex::Earlyout);
    // These three maps decide which rows appear, so the table cannot be written without them. The
    // other maps are optional and have substitutes.
    if (iters == nullptr || conv == nullptr || earlyout == nullptr) return ErrorCode::Unexpected;
    const double* status = mapValues(st, DiagMapIndex::SolverStatus);
    const double* preDom = mapValues(st, DiagMapIndex::PreDomConv);
    const double* hitLim = mapValues(st, DiagMapIndex::HitIterLim);
    // The value columns after the status, in order; absent maps print nan.
    const double* cols[] = {
        mapValues(st, DiagMapIndex::ResidX),
        mapValues(st, DiagMapIndex::ResidY),
        mapValues(st, DiagMapIndex::W),
        mapValues(st, DiagMapIndex::ResidMag),
        mapValues(st, DiagMapIndex::NormResidMag),
        mapValues(st, DiagMapIndex::Jdet),
        mapValues(st, DiagMapIndex::Xi),
        mapValues(st, DiagMapIndex::Eta),
        mapValues(st, DiagMapIndex::DomViolation),
        earlyout,
        mapValues(st, DiagMapIndex::Depth),
    };

    // The header must stay in step with the row code: seven leading columns written one by one,
    // then the eleven entries of cols in their order. Depth is the map printed under inv_z.
    w.text("subpx_x,subpx_y,iters,conv,solver_status,");
    w.text("pre_dom_conv,hit_iter_lim,resid_x,resid_y,");
    w.text("interp_w,resid_mag,norm_resid_mag,");
    w.text("jac_det,xi,eta,dom_violation,earlyout,inv_z\n");
    if (subW != 0 && subH != 0) {
        // The writer's error is tested once per row of subpixels, so a failed sink ends the scan
        // early without a test for each value.
        for (std::uint32_t y = 0; y < subH && w.error() == ErrorCode::Ok; ++y) {
            for (std::uint32_t x = 0; x < subW; ++x) {
                // Widening y first keeps the product out of 32-bit arithmetic. The maps are row by
                // row: with subW = 8, x = 3 and y = 2 give index 19.
                const std::size_t i = std::size_t{y} * subW + x;
                const double it = iters[i];
                const double cv = conv[i];
                const double eo = earlyout[i];
                // A NaN compares false with 0, so it is tested for separately; otherwise a
                // subpixel with broken values could vanish from the table. Subpixels where all
                // three values are zero or negative are left out.
                const bool selected = it > 0 || eo > 0 || cv > 0 || std::isnan(it) ||
                                      std::isnan(eo) || std::isnan(cv);
                if (!selected) continue;
                w.uint(x).ch(',').uint(y).ch(',').shortest(it).ch(',').shortest(cv).ch(',');
                // The substitutes differ by column: a missing status map prints "unknown", missing
                // preDom and hitLim maps print 0, and the columns in cols print nan.
                w.text(status != nullptr ? solverStatusName(status[i]) : "unknown").ch(',');
                w.shortest(preDom != nullptr ? preDom[i] : 0.0).ch(',');
                w.shortest(hitLim != nullptr ? hitLim[i] : 0.0);
                for (const double* c : cols) {
                    w.ch(',');
                    if (c != nullptr) {
                        w.shortest(c[i]);
                    } else {
                        w.text("nan");
                    }
                }
                w.ch('\n');
            }
        }
    }
    return w.finish();
}

// Expands per-tile values into an image of width x height pixels in which each pixel carries the
// value of its tile, then saves it once per save option. The image is a temporary owned by this
// function.
ErrorCode writeTileMap(const Directory& dir, std::uint32_t width, std::uint32_t height,
                       std::uint16_t tileSize, const double* tileValues, std::size_t tileCount,
                       std::string_view name, const ImageSaveOptions* saveOptions,
                       std::uint32_t saveOptionCount) noexcept {
    // Has to come before the tile counts and the loops, which divide by tileSize.
    if (tileSize == 0) return ErrorCode::DivisionByZero;
    const std::uint32_t across = tilesAlong(width, tileSize);
    const std::uint64_t tiles = std::uint64_t{across} * tilesAlong(height, tileSize);
    if (tileCount < tiles) return ErrorCode::Unexpected;
    Result<NdArray> image = allocHeapNdArray({1u, height, width});
    if (!image.ok()) return image.code;
    double* px = image.value.as<double>();
    if (width != 0 && height != 0) {
        for (std::uint32_t y = 0; y < height; ++y) {
            // Whole tile rows are skipped with a stride of across. With tileSize 32, pixel y = 40
            // uses tile row 1, which starts at tileValues + across, and x = 99 reads column 3 of
            // it.
            const double* row = tileValues + std::size_t{y / tileSize} * across;
            double* out = px + std::size_t{y} * width;
            for (std::uint32_t x = 0; x < width; ++x) out[x] = row[x / tileSize];
        }
    }
    // The loop stops at the first error instead of returning from inside, so the image is freed on
    // this path too and that error is the one reported.
    ErrorCode result = ErrorCode::Ok;
    for (std::uint32_t e = 0; e < saveOptionCount && result == ErrorCode::Ok; ++e)
        result = writeImageFile(dir, name, image.value, 0, saveOptions[e]);
    freeHeapNdArray(image.value);
    return result;
}

// Without an open output directory this succeeds and does nothing, and err receives no text
// either. Otherwise the steps run in a fixed order: size check, report file, copy to err, solver
// table, images. A later failure does not remove files that were already committed.
ErrorCode writeFullStatsFiles(const FrameStats& st, const FullStatsJob& job,
                              const Directory* outputDir, ByteSink& err) noexcept {
    if (outputDir == nullptr || !outputDir->isOpen()) return ErrorCode::Ok;
    const Directory& dir = *outputDir;
    const std::uint32_t w = job.camera.width;
    const std::uint32_t h = job.camera.height;
    MapExtents ext;
    // One factor is widened before multiplying, so the subpixel extents used by the size check are
    // computed in 64 bits.
    ext.subW = std::uint64_t{w} * job.camera.subSample;
    ext.subH = std::uint64_t{h} * job.camera.subSample;
    if (job.tileSize != 0)
        ext.tiles = std::uint64_t{tilesAlong(w, job.tileSize)} * tilesAlong(h, job.tileSize);

    // Every present map must hold its whole shape before any of it is read.
    for (std::size_t i = 0; i < st.diagMaps.size(); ++i) {
        const DiagMapView& m = st.diagMaps[i];
        // Covers all maps, including those such as SolverStatus that have no image file and reach
        // only the table. A map larger than its shape is accepted.
        if (m.present && m.array.count < ext.of(diagMapShape(static_cast<DiagMapIndex>(i)), w, h))
            return ErrorCode::Unexpected;
    }

    try {
        // The report text, complete in its file before the copy on standard error.
        {
            Result<FileWriter> file = FileWriter::create(
                dir, baseName("report_stats_", job.cameraIndex, job.frameIndex, ".txt"));
            if (!file.ok()) return file.code;
            // A refused write is "WriteFailed"; the file system's own error
            // stays in the FileWriter and comes back from its commit.
            FileWriterSink sink(file.value, ErrorCode::WriteFailed);
            char buffer[ReportWriter::kFileBuffer];
            ReportWriter text(sink, buffer);
            PEXAL_TRY(writeFullStatsReport(text, st, job.meanNodesPerElement, job.frameIndex,
                                           job.camera));
            // writeFullStatsReport ends with finish(), so by now the writer has completed its
            // output to the sink; committing earlier would leave out text still held in the
            // buffer.
            PEXAL_TRY(file.value.commit());
        }
        {
            // The report is formatted again rather than read back from the file, so a writer that
            // is not measuring also computes the iteration statistics a second time.
            ReportWriter copy(err, job.copyBuffer);
            PEXAL_TRY(writeFullStatsReport(copy, st, job.meanNodesPerElement, job.frameIndex,
                                           job.camera));
        }

        // The presence tests mirror the ones in writeSolverTable, which would return Unexpected.
        // Here a missing map simply means that no table is written.
        if (job.solverTable && st.map(DiagMapIndex::Iters).present &&
            st.map(DiagMapIndex::Conv).present && st.map(DiagMapIndex::Earlyout).present) {
            Result<FileWriter> file = FileWriter::create(
                dir, baseName("diag_", job.cameraIndex, job.frameIndex, "_solver.csv"));
            if (!file.ok()) return file.code;
            FileWriterSink sink(file.value, ErrorCode::WriteFailed);
            char buffer[ReportWriter::kFileBuffer];
            ReportWriter table(sink, buffer);
            PEXAL_TRY(writeSolverTable(table, st, static_cast<std::uint32_t>(ext.subW),
                                       static_cast<std::uint32_t>(ext.subH)));
            PEXAL_TRY(file.value.commit());
        }

        for (const MapFile& mf : kMapFiles) {
            const DiagMapView& m = st.map(mf.index);
            if (!m.present) continue;
            const std::string name = baseName("diag_", job.cameraIndex, job.frameIndex, mf.suffix);
            // Tile maps go through writeTileMap because their values must first be spread over
            // pixels; the other shapes can be handed to the image writer as they lie in memory.
            if (mf.shape == MapShape::Tile) {
                PEXAL_TRY(writeTileMap(dir, w, h, job.tileSize, m.values(), m.array.count, name,
                                       job.saveOptions, job.saveOptionCount));
                continue;
            }
            const auto sw = static_cast<std::uint32_t>(ext.subW);
            const auto sh = static_cast<std::uint32_t>(ext.subH);
            // Refers to the map's own values with the channel count as first extent. Nothing is
            // allocated for it here, so unlike the image in writeTileMap it is not freed.
            NdArray view;
            switch (mf.shape) {
                case MapShape::Pixel:
                    view = makeContiguousView(m.values(), {1u, h, w});
                    break;
                case MapShape::Normals:
                    view = makeContiguousView(m.values(), {3u, sh, sw});
                    break;
                default:
                    view = makeContiguousView(m.values(), {1u, sh, sw});
                    break;
            }
            for (std::uint32_t e = 0; e < job.saveOptionCount; ++e) {
                // A copy, so that the override for normals does not alter the job's options.
                // Normals hold three planes, and the setting asks for all three per file whatever
                // the job requested.
                ImageSaveOptions entry = job.saveOptions[e];
                if (mf.shape == MapShape::Normals) entry.channelsPerFile = 3;
                PEXAL_TRY(writeImageFile(dir, name, view, 0, entry));
            }
        }
    } catch (const std::bad_alloc&) {
        return ErrorCode::OutOfMemory;
    }
    return ErrorCode::Ok;
}

}  // namespace pexal
