/*
 * Turns one job's timings and counters into a fixed-layout text report, in a tile-local and a
 * global-buffer form. Both kinds of job can enter through writeTileLocalReport, which passes a job
 * that used the global buffer on to writeGlobalRasterReport. Each form first derives its
 * percentages and rates, then writes its lines from top to bottom. The caller's writer is the only
 * object changed, and the code its finish() gives is the result. Of the statistics head only
 * shadedSubpx and nodeCount are read.
 */
#include "report/frame_reports.h"

namespace pexal {
namespace {

// Label widths given to ReportWriter::label. The longest label of the global form, "Resolve
// Workers (Req / Used)", has 28 characters, one below its width; the longest of the tile-local
// form has 23.
constexpr std::size_t kTileLocalLabel = 27;
constexpr std::size_t kGlobalLabel = 29;

std::string_view psfName(PsfType t) noexcept {
    switch (t) {
        case PsfType::PixelBox:
            return "pixel_box";
        case PsfType::Gaussian:
            return "gaussian";
        default:
            return "anisotropic_gaussian";
    }
}

// Rate of `amount` over `seconds`, 0 unless seconds > 0 (a NaN time gives 0).
double perMicro(double amount, double seconds) noexcept {
    return seconds > 0 ? amount / (1e6 * seconds) : 0.0;
}

// Gives the same value as perMicro, as the order of the two factors does not change a
// floating-point product; the global form uses it.
double perSecondsMega(double amount, double seconds) noexcept {
    return seconds > 0 ? amount / (seconds * 1e6) : 0.0;
}

}  // namespace

std::string_view distortionModelName(DistortionModel m) noexcept {
    switch (m) {
        case DistortionModel::None:
            return "none";
        case DistortionModel::BrownConrady:
            return "brown_conrady";
        case DistortionModel::BrownConradyExt:
            return "brown_conrady_ext";
        case DistortionModel::Polynomial:
            return "polynomial";
        case DistortionModel::BrownConradyPolynomial:
            return "brown_conrady_polynomial";
        case DistortionModel::BrownConradyExtPolynomial:
            return "brown_conrady_ext_polynomial";
    }
    return "unknown";
}

std::string_view bufferModeName(BufferMode m) noexcept {
    switch (m) {
        case BufferMode::TileLocal:
            return "tile_local";
        case BufferMode::GlobalSubpxFull:
            return "global_subpx_full";
        default:
            return "global_subpx_stripe";
    }
}

// For a job with run.usedGlobalBuffer set, tileSize, halo and both element counts go unused: the
// other form takes its tile figures from run.globalRaster.
ErrorCode writeTileLocalReport(ReportWriter& wr, const ReportCamera& camera, std::uint16_t tileSize,
                               std::uint32_t frame, std::uint32_t cameraIndex,
                               const FrameRunInfo& run, std::uint16_t halo,
                               std::string_view outputDir, std::uint32_t totalElements,
                               std::uint32_t visibleElements,
                               const FrameStatsHead& stats) noexcept {
    if (run.usedGlobalBuffer) {
        const GlobalRasterInfo global = run.globalRaster;
        return writeGlobalRasterReport(wr, camera, frame, cameraIndex, run, global, outputDir,
                                       stats);
    }

    // The sizes become doubles before they are multiplied, so a product cannot wrap at 32 bits:
    // 70000 x 70000 pixels is already 4.9e9.
    const double w = camera.width;
    const double h = camera.height;
    const double s = camera.subSample;
    const double total = totalElements;
    const double totalSub = ((h * w) * s) * s;
    const double shaded = static_cast<double>(stats.shadedSubpx);
    // A job without elements prints 0 instead of dividing by zero.
    const double visPct = totalElements != 0 ? 100.0 * visibleElements / total : 0.0;
    // Not clamped: the figure passes 100 when more samples were stored than the image has. For
    // 2448 x 2048 pixels and S = 2, totalSub is 20,054,016, and 15,040,512 shaded samples print as
    // 75.00.
    const double shadedPct = totalSub > 0 ? 100.0 * shaded / totalSub : 0.0;
    // Binning into tiles counts as geometry work in both geometry rates, although the report
    // prints its time on a separate line.
    const double geomSec = (run.geometryPrepNs + run.elemTileOverlapNs) / 1e9;
    const double nodeRate = perMicro(static_cast<double>(stats.nodeCount), geomSec);
    const double elemRate = perMicro(total, geomSec);
    const double rastSec = run.rasterLoopNs / 1e9;
    const double subpxRate = perMicro(w * h * s * s, rastSec);
    const double pxRate = perMicro(w * h, rastSec);
    const double actSec = run.activeFrameNs / 1e9;
    const double activeRate = perMicro(w * h, actSec);
    const std::uint32_t tileSub = std::uint32_t{tileSize} * camera.subSample;  // wraps like u32

    const auto line = [&](std::string_view name) -> ReportWriter& {
        return wr.label(name, kTileLocalLabel);
    };
    // Six decimals keep single nanoseconds visible: 1,234,567 ns prints as 1.234567 ms.
    const auto ms6 = [&](std::string_view name, double ns) {
        line(name).fixed(ns * 1e-6, 6).text(" ms\n");
    };

    wr.rule80('=').text("\nPEXAL TILE LOCAL RASTER: Frame ").uint(frame).text(", Camera ");
    wr.uint(cameraIndex).ch('\n').rule80('=').ch('\n');
    line("Camera Pixels").uint(camera.width).ch('x').uint(camera.height).ch('\n');
    line("Camera Distortion").text(distortionModelName(camera.distortion)).ch('\n');
    line("Camera PSF").text(psfName(camera.psfType)).ch('\n');
    line("Camera Subsamples").uint(camera.subSample).ch('x').uint(camera.subSample).ch('\n');
    line("Tile Size Pixels").uint(tileSize).ch('x').uint(tileSize).ch('\n');
    line("Tile Size Subpixels").uint(tileSub).ch('x').uint(tileSub).ch('\n');
    line("Tile Halo Pixels").uint(halo).ch('\n');
    wr.dashRule();
    line("Vis Elems").uint(visibleElements).ch('\n');
    line("Total Elems").uint(totalElements).ch('\n');
    line("Vis %").fixed(visPct, 2).text("%\n");
    line("Total SubPx").fixed(totalSub, 0).ch('\n');
    line("Shaded SubPx").fixed(shaded, 0).ch('\n');
    line("Shaded %").fixed(shadedPct, 2).text("%\n");
    wr.dashRule();
    ms6("Setup Frame Buff", run.setupFrameBufferNs);
    ms6("Prep Frame", run.prepFrameNs);
    ms6("Geometry Preparation", run.geometryPrepNs);
    // The two leading spaces mark these four as parts of the geometry preparation; they belong to
    // the label and use up its width.
    ms6("  Coord Ops", run.coordOpsNs);
    ms6("  Cull Ops", run.cullOpsNs);
    ms6("  Prep Hulls Shaders", run.prepHullsShadersNs);
    ms6("  Remap Inds", run.remapIndsNs);
    ms6("Elem/Tile Overlap", run.elemTileOverlapNs);
    // Camera inversion, element loops and scratch resolve are summed over tiles and workers, so
    // with several workers they can add up to more than the wall time printed as Raster Loop.
    ms6("Cam Invert Time", run.camInvertNs);
    ms6("Elem Loop Time", run.elemLoopNs);
    ms6("Scratch Resolve Time", run.scratchResolveNs);
    ms6("Raster Loop", run.rasterLoopNs);
    ms6("Save Frame", run.saveFrameNs);
    wr.dashRule();
    line("ACTIVE FRAME TIME").fixed(run.activeFrameNs * 1e-6, 3).text(" ms\n");
    line("FRAME LATENCY").fixed(run.frameLatencyNs * 1e-6, 3).text(" ms\n");
    wr.dashRule();
    line("Geom. Node Throughput").fixed(nodeRate, 2).text(" MNodes/s\n");
    line("Geom. Elem. Throughput").fixed(elemRate, 2).text(" MElem/s\n");
    line("Subpx Raster Throughput").fixed(subpxRate, 2).text(" MSubPx/s\n");
    line("Raster Throughput").fixed(pxRate, 2).text(" MPx/s\n");
    line("Active Frame Throughput").fixed(activeRate, 2).text(" MPx/s\n");
    line("Output Frame Path");
    if (outputDir.empty()) {
        wr.text("not written (memory output)\n");
    } else {
        wr.text(outputDir).ch('\n');
    }
    wr.equalsRule();
    // No write above is checked; a failure of the sink shows up in the code returned here.
    return wr.finish();
}

ErrorCode writeGlobalRasterReport(ReportWriter& wr, const ReportCamera& camera, std::uint32_t frame,
                                  std::uint32_t cameraIndex, const FrameRunInfo& run,
                                  const GlobalRasterInfo& g, std::string_view outputDir,
                                  const FrameStatsHead& stats) noexcept {
    const std::uint64_t core = std::uint64_t{g.coreWidthSubpx} * g.coreHeightSubpx;
    // Both counts are unsigned, so the subtraction is guarded against wrapping to a huge number:
    // 640 grid tiles with 600 active leave 40 empty.
    const std::uint32_t empty =
        g.activeTiles > g.tileGridTiles ? 0 : g.tileGridTiles - g.activeTiles;
    // Averages over active tiles alone: 1500 entries in 600 active tiles give 2.50 however many
    // empty tiles there are.
    const double meanRefs =
        g.activeTiles != 0 ? static_cast<double>(g.overlapRefs) / g.activeTiles : 0.0;
    // Samples stored beyond the image itself. Two stripes of 4904 x 2056 hold 20,165,248 samples;
    // a core of 4896 x 4096 has 20,054,016, which leaves 111,232. A core larger than the storage
    // gives 0.
    const std::uint64_t repeated = core > g.storedSamples ? 0 : g.storedSamples - core;
    const double rastSec = run.globalTileRasterNs / 1e9;
    const double resSec = run.globalResolveNs / 1e9;
    const double actSec = run.activeFrameNs / 1e9;
    const double s = camera.subSample;
    // Takes the sub-pixels back to output pixels: 20,054,016 at S = 2 is 5,013,504, the 2448 x
    // 2048 pixels of the image.
    const double outPx = static_cast<double>(core) / (s * s);
    // Shade rate and sample rate share the same raster time, so their ratio is the number of
    // stored samples per sub-pixel of the image.
    const double shadeRate = perSecondsMega(static_cast<double>(stats.shadedSubpx), rastSec);
    const double sampleRate = perSecondsMega(static_cast<double>(core), rastSec);
    const double resolveRate = perSecondsMega(outPx, resSec);
    const double activeRate = perSecondsMega(outPx, actSec);
    const bool stripe = g.bufferMode == BufferMode::GlobalSubpxStripe;

    const auto line = [&](std::string_view name) -> ReportWriter& {
        return wr.label(name, kGlobalLabel);
    };
    const auto ms3 = [&](std::string_view name, double ns) {
        line(name).fixed(ns * 0.000001, 3).text(" ms\n");
    };
    const auto pair = [&](std::string_view name, std::uint64_t a, std::string_view sep,
                          std::uint64_t b, std::string_view unit) {
        line(name).uint(a).text(sep).uint(b).text(unit).ch('\n');
    };

    wr.equalsRule();
    wr.text("PEXAL GLOBAL SUBPIXEL RASTER: Frame ").uint(frame).text(", Camera ");
    wr.uint(cameraIndex).ch('\n');
    wr.equalsRule();
    line("Mode").text(bufferModeName(g.bufferMode)).ch('\n');
    line("Output Core").uint(camera.width).text(" x ").uint(camera.height).text(" px | ");
    wr.uint(g.coreWidthSubpx).text(" x ").uint(g.coreHeightSubpx).text(" subpx\n");
    pair("Subsample", camera.subSample, " x ", camera.subSample, "");
    line("PSF / Support").text(psfName(camera.psfType)).text(" | ").uint(camera.psfHaloPx);
    wr.text(" px\n");
    wr.dashRule();
    wr.text("TILE DOMAIN\n");
    pair("Tile Core", g.tileCoreSubpx, " x ", g.tileCoreSubpx, " subpx");
    line("Interior Tile Halo").text("0 x 0 px\n");
    pair("Outer Frame Halo", g.haloSubpx, " x ", g.haloSubpx, " subpx");
    pair("Scratch Capacity", g.tileWithHaloSubpx, " x ", g.tileWithHaloSubpx, " subpx");
    pair("Raster Workers (Req / Used)", run.rasterWorkersRequested, " / ", run.rasterWorkersUsed,
         "");
    pair("Resolve Workers (Req / Used)", run.resolveWorkersRequested, " / ", run.resolveWorkersUsed,
         "");
    line("Tile Grid / Active / Empty").uint(g.tileGridTiles).text(" / ").uint(g.activeTiles);
    wr.text(" / ").uint(empty).ch('\n');
    line("Overlap Refs / Active Tile").text("mean ").fixed(meanRefs, 2).text(" | max ");
    wr.uint(g.maxRefsPerTile).ch('\n');
    // Adds seven lines, the difference between the 34 and 41 lines that frame_reports.h states, so
    // a line added or dropped here changes that count.
    if (stripe) {
        wr.dashRule();
        wr.text("STRIPE DOMAIN\n");
        line("Core Height").uint(g.stripeCoreHeightSubpx).text(" subpx\n");
        pair("Stripe Count / Final Height", g.stripeCount, " / ", g.finalStripeHeightSubpx,
             " subpx");
        line("Stripe Edge Halo").text("x: ").uint(g.haloSubpx).text(" | y: ").uint(g.haloSubpx);
        wr.text(" subpx\n");
        pair("Peak Stripe Storage", g.stripeBufferWidth, " x ", g.stripeBufferHeight, " subpx");
        line("Repeated Halo Storage").uint(repeated).text(" samples\n");
    }
    wr.dashRule();
    wr.text("WALL-CLOCK TIMINGS\n");
    // Planning time and tile binning are measured apart and printed as one figure.
    ms3("Global Buffer + Planning", run.elemTileOverlapNs + run.globalPlanningNs);
    ms3("Global Tile Raster", run.globalTileRasterNs);
    ms3("Global Resolve", run.globalResolveNs);
    ms3("Save Frame", run.saveFrameNs);
    ms3("Active Frame", run.activeFrameNs);
    ms3("Frame Latency", run.frameLatencyNs);
    wr.dashRule();
    wr.text("RATES\n");
    line("Executed Shade Rate").fixed(shadeRate, 3).text(" Msubpx/s\n");
    line("Output Sample Rate").fixed(sampleRate, 3).text(" Msubpx/s\n");
    line("Global Resolve Rate").fixed(resolveRate, 3).text(" MPx/s\n");
    line("Active Frame Rate").fixed(activeRate, 3).text(" MPx/s\n");
    wr.dashRule();
    line("Output Frame Path");
    if (outputDir.empty()) {
        wr.text("not written (memory output)\n");
    } else {
        wr.text(outputDir).ch('\n');
    }
    wr.equalsRule();
    return wr.finish();
}

}  // namespace pexal
