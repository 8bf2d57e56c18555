/*
 * Checks the text of the per-frame reports against full expected texts and single lines. Two
 * fixtures hold a camera, timings and counts; their write() passes them to writeTileLocalReport
 * through a buffer sized by longestFrameReport and returns what the sink received. The same entry
 * produces both forms: run.usedGlobalBuffer selects the global one. Further tests cover unusable
 * times and counts, a failing sink, the longest possible fields and the absence of heap
 * allocation. For that last check the file replaces the global operator new and delete, which
 * affects the whole test program.
 */
#include "report/frame_reports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>

#include "report/report_frame.h"
#include "report/test_sinks.h"

namespace pexal {
namespace {

using testing::BufferedWriter;
using testing::FailingSink;
using testing::RecordingSink;

// A per-frame report's buffer as a render call sizes it for its output
// directory.
std::size_t reportBuffer(std::string_view dir) {
    // The mode must be set: default options ask for no report, and the size for them is 0.
    RenderOptions o;
    o.reportMode = ReportMode::PerFrame;
    return longestFrameReport(o, dir);
}

// Expected texts, written out from the report formats.
constexpr std::string_view kTileLocalGolden =
    R"TXT(================================================================================
PEXAL TILE LOCAL RASTER: Frame 5, Camera 1
================================================================================
Camera Pixels              = 4x3
Camera Distortion          = brown_conrady_ext_polynomial
Camera PSF                 = anisotropic_gaussian
Camera Subsamples          = 2x2
Tile Size Pixels           = 16x16
Tile Size Subpixels        = 32x32
Tile Halo Pixels           = 2
--------------------------------------------------------------------------------
Vis Elems                  = 1
Total Elems                = 800
Vis %                      = 0.13%
Total SubPx                = 48
Shaded SubPx               = 30
Shaded %                   = 62.50%
--------------------------------------------------------------------------------
Setup Frame Buff           = 0.001500 ms
Prep Frame                 = 2.000000 ms
Geometry Preparation       = 3.000000 ms
  Coord Ops                = 1.000000 ms
  Cull Ops                 = 0.500000 ms
  Prep Hulls Shaders       = 0.250000 ms
  Remap Inds               = 0.000125 ms
Elem/Tile Overlap          = 1.000000 ms
Cam Invert Time            = 0.000000 ms
Elem Loop Time             = 2.500000 ms
Scratch Resolve Time       = 0.750000 ms
Raster Loop                = 0.000040 ms
Save Frame                 = 1.234567 ms
--------------------------------------------------------------------------------
ACTIVE FRAME TIME          = 0.002 ms
FRAME LATENCY              = 1.235 ms
--------------------------------------------------------------------------------
Geom. Node Throughput      = 0.15 MNodes/s
Geom. Elem. Throughput     = 0.20 MElem/s
Subpx Raster Throughput    = 1200.00 MSubPx/s
Raster Throughput          = 300.00 MPx/s
Active Frame Throughput    = 5.00 MPx/s
Output Frame Path          = /tmp/out dir
================================================================================
)TXT";

constexpr std::string_view kGlobalFullGolden =
    R"TXT(================================================================================
PEXAL GLOBAL SUBPIXEL RASTER: Frame 3, Camera 0
================================================================================
Mode                         = global_subpx_full
Output Core                  = 640 x 480 px | 1280 x 960 subpx
Subsample                    = 2 x 2
PSF / Support                = gaussian | 2 px
--------------------------------------------------------------------------------
TILE DOMAIN
Tile Core                    = 64 x 64 subpx
Interior Tile Halo           = 0 x 0 px
Outer Frame Halo             = 4 x 4 subpx
Scratch Capacity             = 72 x 72 subpx
Raster Workers (Req / Used)  = 4 / 3
Resolve Workers (Req / Used) = 4 / 2
Tile Grid / Active / Empty   = 300 / 120 / 180
Overlap Refs / Active Tile   = mean 2.51 | max 9
--------------------------------------------------------------------------------
WALL-CLOCK TIMINGS
Global Buffer + Planning     = 1.500 ms
Global Tile Raster           = 2.000 ms
Global Resolve               = 1.000 ms
Save Frame                   = 3.000 ms
Active Frame                 = 8.000 ms
Frame Latency                = 9.000 ms
--------------------------------------------------------------------------------
RATES
Executed Shade Rate          = 1228.800 Msubpx/s
Output Sample Rate           = 614.400 Msubpx/s
Global Resolve Rate          = 307.200 MPx/s
Active Frame Rate            = 38.400 MPx/s
--------------------------------------------------------------------------------
Output Frame Path            = not written (memory output)
================================================================================
)TXT";

// Differs from the full-buffer text only in the Mode line and the added STRIPE DOMAIN block, so a
// change to a shared line has to be made in both texts.
constexpr std::string_view kGlobalStripeGolden =
    R"TXT(================================================================================
PEXAL GLOBAL SUBPIXEL RASTER: Frame 3, Camera 0
================================================================================
Mode                         = global_subpx_stripe
Output Core                  = 640 x 480 px | 1280 x 960 subpx
Subsample                    = 2 x 2
PSF / Support                = gaussian | 2 px
--------------------------------------------------------------------------------
TILE DOMAIN
Tile Core                    = 64 x 64 subpx
Interior Tile Halo           = 0 x 0 px
Outer Frame Halo             = 4 x 4 subpx
Scratch Capacity             = 72 x 72 subpx
Raster Workers (Req / Used)  = 4 / 3
Resolve Workers (Req / Used) = 4 / 2
Tile Grid / Active / Empty   = 300 / 120 / 180
Overlap Refs / Active Tile   = mean 2.51 | max 9
--------------------------------------------------------------------------------
STRIPE DOMAIN
Core Height                  = 256 subpx
Stripe Count / Final Height  = 4 / 192 subpx
Stripe Edge Halo             = x: 4 | y: 4 subpx
Peak Stripe Storage          = 1288 x 264 subpx
Repeated Halo Storage        = 48896 samples
--------------------------------------------------------------------------------
WALL-CLOCK TIMINGS
Global Buffer + Planning     = 1.500 ms
Global Tile Raster           = 2.000 ms
Global Resolve               = 1.000 ms
Save Frame                   = 3.000 ms
Active Frame                 = 8.000 ms
Frame Latency                = 9.000 ms
--------------------------------------------------------------------------------
RATES
Executed Shade Rate          = 1228.800 Msubpx/s
Output Sample Rate           = 614.400 Msubpx/s
Global Resolve Rate          = 307.200 MPx/s
Active Frame Rate            = 38.400 MPx/s
--------------------------------------------------------------------------------
Output Frame Path            = not written (memory output)
================================================================================
)TXT";

// Inputs behind kTileLocalGolden. The values are small enough that each derived line can be worked
// out by hand; changing one usually means changing the golden text as well.
struct TileLocalFixture {
    // 4 x 3 pixels at 2 x 2 sub-pixels each give the 48 of Total SubPx.
    ReportCamera camera{
        4, 3, 2, DistortionModel::BrownConradyExtPolynomial, PsfType::AnisotropicGaussian, 2};
    FrameRunInfo run;
    FrameStatsHead stats;

    TileLocalFixture() {
        run.setupFrameBufferNs = 1500;
        run.prepFrameNs = 2000000;
        // Node and element throughput divide by geometry preparation plus element/tile overlap,
        // here 3 ms + 1 ms = 4 ms: 600 nodes give 0.15 MNodes/s and 800 elements 0.20 MElem/s.
        run.geometryPrepNs = 3000000;
        // These four parts add up to 1.750125 ms, not to the 3 ms above. The report prints each
        // time as given, so the parts need not match their total.
        run.coordOpsNs = 1000000;
        run.cullOpsNs = 500000;
        run.prepHullsShadersNs = 250000;
        run.remapIndsNs = 125;
        run.elemTileOverlapNs = 1000000;
        run.camInvertNs = 0;
        run.elemLoopNs = 2500000;
        run.scratchResolveNs = 750000;
        // 40 ns for 48 sub-pixels is 1200.00 MSubPx/s, and for 12 pixels 300.00 MPx/s.
        run.rasterLoopNs = 40;
        run.saveFrameNs = 1234567;
        // Printed with three decimals as 0.002 ms, while the rate uses the full value: 12 pixels
        // in 2400 ns are 5.00 MPx/s.
        run.activeFrameNs = 2400;
        run.frameLatencyNs = 1234500;  // 1.2345 ms: "1.235", where printf gives 1.234
        // Counts only towards Shaded %: 30 of 48 is 62.50%. The raster throughput is taken over
        // all 48 sub-pixels.
        stats.shadedSubpx = 30;
        stats.nodeCount = 600;
    }

    // The literals in the call are tile side 16, frame 5, camera 1 and halo 2. EXPECT is used
    // rather than ASSERT because a fatal assertion returns without a value, which a function
    // returning a string cannot do.
    std::string write(std::string_view dir, std::uint32_t total = 800,
                      std::uint32_t visible = 1) const {
        RecordingSink sink;
        BufferedWriter b(sink, reportBuffer(dir));
        EXPECT_EQ(writeTileLocalReport(b.w, camera, 16, 5, 1, run, 2, dir, total, visible, stats),
                  ErrorCode::Ok);
        EXPECT_EQ(sink.writes.size(), 1u);  // one write per report
        return sink.text;
    }
};

// Returns the text from the first occurrence of the label up to the end of that line, wherever in
// the line the label starts. A missing label gives an empty string, so a comparison with the
// expected line fails. On a last line without a newline, substr clips the oversized length to the
// end of the text.
std::string lineOf(const std::string& text, std::string_view label) {
    const std::size_t at = text.find(std::string(label));
    if (at == std::string::npos) return "";
    return text.substr(at, text.find('\n', at) - at);
}

// Pins the rounding as well as the layout: 1 visible element of 800 is exactly 0.125%, and the
// expected text has 0.13%, so the tie goes up.
TEST(TileLocalReport, GoldenText) {
    TileLocalFixture f;
    EXPECT_EQ(f.write("/tmp/out dir"), kTileLocalGolden);
}

// Zero, negative and NaN times must give a rate of 0.00 rather than an infinity or a negative
// number, and a total of 0 elements must give 0.00%. An empty directory stands for output kept in
// memory.
TEST(TileLocalReport, GuardsAndAbsentDirectory) {
    TileLocalFixture f;
    f.run.geometryPrepNs = 0;
    f.run.elemTileOverlapNs = 0;
    f.run.rasterLoopNs = std::numeric_limits<double>::quiet_NaN();
    f.run.activeFrameNs = -5;
    const std::string text = f.write("", 0, 0);
    EXPECT_EQ(lineOf(text, "Vis %"), "Vis %                      = 0.00%");
    for (std::string_view label :
         {"Geom. Node Throughput", "Geom. Elem. Throughput", "Subpx Raster Throughput",
          "Raster Throughput", "Active Frame Throughput"}) {
        // The units differ from rate to rate (MNodes/s, MElem/s, MPx/s), so only the part they
        // share is matched.
        EXPECT_NE(lineOf(text, label).find("= 0.00 M"), std::string::npos) << label;
    }
    // The guard applies to the rates alone: the time itself is still printed as it is, NaN
    // included.
    EXPECT_EQ(lineOf(text, "Raster Loop"), "Raster Loop                = nan ms");
    EXPECT_EQ(lineOf(text, "Output Frame Path"),
              "Output Frame Path          = not written (memory output)");
}

// The five rows and the golden text together cover six lens names. The PSF value 7 is cast in to
// show that it is written with the same name as AnisotropicGaussian.
TEST(TileLocalReport, NameTables) {
    struct Case {
        DistortionModel lens;
        PsfType psf;
        const char* lensName;
        const char* psfName;
    };
    const Case cases[] = {
        {DistortionModel::None, PsfType::PixelBox, "none", "pixel_box"},
        {DistortionModel::BrownConrady, PsfType::Gaussian, "brown_conrady", "gaussian"},
        {DistortionModel::BrownConradyExt, PsfType::AnisotropicGaussian, "brown_conrady_ext",
         "anisotropic_gaussian"},
        {DistortionModel::Polynomial, static_cast<PsfType>(7), "polynomial",
         "anisotropic_gaussian"},
        {DistortionModel::BrownConradyPolynomial, PsfType::PixelBox, "brown_conrady_polynomial",
         "pixel_box"},
    };
    for (const Case& c : cases) {
        TileLocalFixture f;
        f.camera.distortion = c.lens;
        f.camera.psfType = c.psf;
        const std::string text = f.write("d");
        EXPECT_EQ(lineOf(text, "Camera Distortion"),
                  std::string("Camera Distortion          = ") + c.lensName);
        EXPECT_EQ(lineOf(text, "Camera PSF"),
                  std::string("Camera PSF                 = ") + c.psfName);
    }
}

// The sink's error must come back as the report's return code, with no partial text left in the
// sink.
TEST(TileLocalReport, FailedOutputLeavesNothing) {
    TileLocalFixture f;
    FailingSink sink(0);
    BufferedWriter b(sink, reportBuffer("d"));
    EXPECT_EQ(writeTileLocalReport(b.w, f.camera, 16, 5, 1, f.run, 2, "d", 800, 1, f.stats),
              ErrorCode::WriteFailed);
    EXPECT_EQ(sink.text, "");
}

// Inputs behind the two global golden texts. The constructor's mode decides whether the stripe
// fields are filled and how many samples count as stored; everything else is the same for both.
struct GlobalFixture {
    ReportCamera camera{640, 480, 2, DistortionModel::None, PsfType::Gaussian, 2};
    FrameRunInfo run;
    FrameStatsHead stats;

    explicit GlobalFixture(BufferMode mode) {
        GlobalRasterInfo& g = run.globalRaster;
        g.coreWidthSubpx = 1280;
        g.coreHeightSubpx = 960;
        g.haloSubpx = 4;
        g.tileCoreSubpx = 64;
        // The 64 core sub-pixels plus a halo of 4 on both sides.
        g.tileWithHaloSubpx = 72;
        // 1280 / 64 = 20 columns by 960 / 64 = 15 rows. With 120 active tiles the report derives
        // 180 empty ones.
        g.tileGridTiles = 300;
        g.activeTiles = 120;
        // 301 references over 120 active tiles are 2.508, printed as a mean of 2.51.
        g.overlapRefs = 301;
        g.maxRefsPerTile = 9;
        g.bufferMode = mode;
        if (mode == BufferMode::GlobalSubpxStripe) {
            g.stripeCoreHeightSubpx = 256;
            g.stripeCount = 4;
            // What is left of the 960 core rows after three stripes of 256.
            g.finalStripeHeightSubpx = 192;
            g.stripeBufferWidth = 1288;
            g.stripeBufferHeight = 264;
            // Three stripes of 264 rows and a last one of 192 + 8 = 200, each 1288 wide, make
            // 1277696 samples. Less the 1280 x 960 = 1228800 core samples, that leaves the 48896
            // printed as Repeated Halo Storage.
            g.storedSamples = 1288ull * 264 * 3 + 1288ull * 200;
        } else {
            g.storedSamples = 1280ull * 960;
        }
        // Without this flag the entry would write the tile-local form and ignore the golden layout
        // tested here.
        run.usedGlobalBuffer = true;
        // Added to the planning time below for one line: 1.0 ms + 0.5 ms is printed as Global
        // Buffer + Planning = 1.500 ms.
        run.elemTileOverlapNs = 1000000;
        run.globalPlanningNs = 500000;
        run.globalTileRasterNs = 2000000;
        run.globalResolveNs = 1000000;
        run.saveFrameNs = 3000000;
        run.activeFrameNs = 8000000;
        run.frameLatencyNs = 9000500;  // x 0.000001 is 9.000499999999999: "9.000"
        run.rasterWorkersRequested = 4;
        run.rasterWorkersUsed = 3;
        run.resolveWorkersRequested = 4;
        run.resolveWorkersUsed = 2;
        // Twice the 1228800 core samples, so the two rates over the 2 ms raster time can be told
        // apart: 1228.800 executed against 614.400 output Msubpx/s.
        stats.shadedSubpx = 2457600;
    }

    // Through the tile-local entry, which hands global jobs over.
    std::string write(std::string_view dir = "") const {
        RecordingSink sink;
        BufferedWriter b(sink, reportBuffer(dir));
        // The halo of 7 and the element counts 10 and 5 appear nowhere in the global texts; the
        // tile and halo figures there agree with run.globalRaster instead.
        EXPECT_EQ(writeTileLocalReport(b.w, camera, 32, 3, 0, run, 7, dir, 10, 5, stats),
                  ErrorCode::Ok);
        EXPECT_EQ(sink.writes.size(), 1u);
        return sink.text;
    }
};

TEST(GlobalRasterReport, GoldenTexts) {
    EXPECT_EQ(GlobalFixture(BufferMode::GlobalSubpxFull).write(), kGlobalFullGolden);
    EXPECT_EQ(GlobalFixture(BufferMode::GlobalSubpxStripe).write(), kGlobalStripeGolden);
}

// First the degenerate inputs: no active tiles gives a mean of 0.00 instead of a division by zero,
// and fewer stored than core samples gives 0 repeated samples instead of an unsigned wrap. Only
// the rates over the zeroed raster time drop to 0; the resolve rate keeps its own time.
TEST(GlobalRasterReport, GuardsAndWideCounts) {
    GlobalFixture f(BufferMode::GlobalSubpxStripe);
    GlobalRasterInfo& g = f.run.globalRaster;
    g.activeTiles = 0;
    g.storedSamples = 10;  // fewer than the core samples
    g.haloSubpx = 0;
    f.run.globalTileRasterNs = 0;
    std::string text = f.write("/data/out");
    EXPECT_EQ(lineOf(text, "Tile Grid"), "Tile Grid / Active / Empty   = 300 / 0 / 300");
    EXPECT_EQ(lineOf(text, "Overlap Refs"), "Overlap Refs / Active Tile   = mean 0.00 | max 9");
    EXPECT_EQ(lineOf(text, "Repeated Halo"), "Repeated Halo Storage        = 0 samples");
    EXPECT_EQ(lineOf(text, "Stripe Edge"), "Stripe Edge Halo             = x: 0 | y: 0 subpx");
    EXPECT_EQ(lineOf(text, "Executed Shade"), "Executed Shade Rate          = 0.000 Msubpx/s");
    EXPECT_EQ(lineOf(text, "Output Sample"), "Output Sample Rate           = 0.000 Msubpx/s");
    EXPECT_EQ(lineOf(text, "Global Resolve Rate"), "Global Resolve Rate          = 307.200 MPx/s");
    EXPECT_EQ(lineOf(text, "Output Frame Path"), "Output Frame Path            = /data/out");

    // 65536 x 65536 core sub-pixels: 2^32 samples in 64 bits.
    g.coreWidthSubpx = 65536;
    // In 32 bits this product would wrap to 0, which would show as a huge repeated halo and an
    // output rate of 0.
    g.coreHeightSubpx = 65536;
    g.storedSamples = (1ull << 32) + 5;
    // One second, so the rate is the sample count itself: 4294967296 samples are 4294.967
    // Msubpx/s.
    f.run.globalTileRasterNs = 1e9;
    text = f.write();
    EXPECT_EQ(lineOf(text, "Repeated Halo"), "Repeated Halo Storage        = 5 samples");
    EXPECT_EQ(lineOf(text, "Output Sample"), "Output Sample Rate           = 4294.967 Msubpx/s");
}

// The buffer a render call sizes once (longestFrameReport) holds every
// report a job can write: the longest numbers of every field (each time
// -DBL_MAX, NaN or a rate that overflows, each count at its maximum) in both
// forms, with a directory text longer than the 4096 bytes a fixed buffer
// would give; the report reaches the sink in one write.
TEST(FrameReportBuffer, HoldsTheLongestReportOfEveryForm) {
    const std::string dir(5000, 'd');
    // The negative sign adds a character, and even after scaling from nanoseconds to milliseconds
    // the value has about 303 digits before the decimal point.
    constexpr double kMin = -std::numeric_limits<double>::max();
    ReportCamera camera{UINT32_MAX,
                        UINT32_MAX,
                        UINT32_MAX,
                        DistortionModel::BrownConradyExtPolynomial,
                        PsfType::AnisotropicGaussian,
                        UINT16_MAX};
    FrameRunInfo run;
    for (double* t : {&run.setupFrameBufferNs, &run.prepFrameNs, &run.coordOpsNs, &run.cullOpsNs,
                      &run.prepHullsShadersNs, &run.remapIndsNs, &run.camInvertNs, &run.elemLoopNs,
                      &run.scratchResolveNs, &run.saveFrameNs, &run.frameLatencyNs,
                      &run.globalPlanningNs, &run.globalResolveNs})
        *t = kMin;
    // Rates over the smallest positive times: the largest finite quotients.
    run.geometryPrepNs = run.elemTileOverlapNs = 1e-300;
    run.rasterLoopNs = run.activeFrameNs = run.globalTileRasterNs = 1e-300;
    run.rasterWorkersRequested = run.rasterWorkersUsed = UINT16_MAX;
    run.resolveWorkersRequested = run.resolveWorkersUsed = UINT16_MAX;
    GlobalRasterInfo& g = run.globalRaster;
    g.storedSamples = UINT64_MAX;
    for (std::uint32_t* v :
         {&g.coreWidthSubpx, &g.coreHeightSubpx, &g.haloSubpx, &g.tileCoreSubpx,
          &g.tileWithHaloSubpx, &g.tileGridTiles, &g.activeTiles, &g.overlapRefs, &g.maxRefsPerTile,
          &g.stripeCoreHeightSubpx, &g.stripeCount, &g.finalStripeHeightSubpx, &g.stripeBufferWidth,
          &g.stripeBufferHeight})
        *v = UINT32_MAX;
    // Has to follow the loop. As the divisor of the mean, 1 gives the longest result,
    // 4294967295.00, where UINT32_MAX would give only 1.00. The empty-tile count still has ten
    // digits.
    g.activeTiles = 1;
    g.bufferMode = BufferMode::GlobalSubpxStripe;
    FrameStatsHead stats;
    stats.shadedSubpx = UINT64_MAX;
    stats.nodeCount = UINT32_MAX;
    for (bool global : {false, true}) {
        SCOPED_TRACE(global ? "global" : "tile-local");
        // The same record is written in both forms, so a single buffer size must be enough for
        // either.
        run.usedGlobalBuffer = global;
        RecordingSink sink;
        BufferedWriter b(sink, reportBuffer(dir));
        EXPECT_EQ(writeTileLocalReport(b.w, camera, UINT16_MAX, UINT32_MAX, UINT32_MAX, run,
                                       UINT16_MAX, dir, UINT32_MAX, UINT32_MAX, stats),
                  ErrorCode::Ok);
        EXPECT_EQ(sink.writes.size(), 1u);
        EXPECT_GT(sink.text.size(), dir.size() + 3000);  // long numbers indeed
    }
    // Report mode 0 writes no report and needs no buffer.
    EXPECT_EQ(longestFrameReport(RenderOptions{}, dir), 0u);
}

// Allocations made by the calling thread while tCounting is set; every
// allocation of the program goes through the operator new below.
thread_local bool tCounting = false;
// Per thread like the flag, so allocations on other threads neither disturb the count nor race
// with it.
thread_local std::size_t tAllocations = 0;

// A sink over a fixed array, which allocates nothing itself.
class ArraySink final : public ByteSink {
  public:
    // Takes a block whole or refuses it whole. Since used never exceeds the array size, the
    // subtraction cannot wrap, whereas used + size could.
    ErrorCode write(const void* data, std::size_t size) noexcept override {
        if (size > sizeof bytes - used) return ErrorCode::WriteFailed;
        std::memcpy(bytes + used, data, size);
        used += size;
        ++writes;
        return ErrorCode::Ok;
    }
    // Left uninitialised; only the first `used` bytes hold report text.
    char bytes[16384];
    std::size_t used = 0;
    int writes = 0;
};

// Writing a per-frame report allocates nothing, in either form: its only
// failure is the sink's.
TEST(FrameReportBuffer, WritingAReportAllocatesNothing) {
    TileLocalFixture local;
    GlobalFixture global(BufferMode::GlobalSubpxStripe);
    // Allocated here, before counting starts, and used for both forms in turn. The writer is
    // likewise built before the flag is set, so the count covers the report call alone.
    std::vector<char> buffer(reportBuffer("/data/out"));
    for (const FrameRunInfo* run : {&local.run, &global.run}) {
        ArraySink sink;
        ReportWriter w(sink, buffer);
        tAllocations = 0;
        tCounting = true;
        const ErrorCode code = writeTileLocalReport(w, local.camera, 16, 5, 1, *run, 2, "/data/out",
                                                    800, 1, local.stats);
        // Cleared before the first EXPECT, since the test framework may allocate and would spoil
        // the count.
        tCounting = false;
        EXPECT_EQ(code, ErrorCode::Ok);
        EXPECT_EQ(tAllocations, 0u);
        EXPECT_EQ(sink.writes, 1);
        // Shows that a real report was written, so that the zero above is not the result of an
        // early return.
        EXPECT_GT(sink.used, 1000u);
    }
}

}  // namespace
}  // namespace pexal

// Replacement operators must stand at global scope, and a program may have only one definition of
// each. The default array form calls this one, so new[] is counted too. A size of 0 is raised to 1
// because malloc(0) may return null, which here would be taken for exhausted memory and throw.
void* operator new(std::size_t size) {
    if (pexal::tCounting) ++pexal::tAllocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// The no-throw form too: a sanitizer's own would hand out blocks that the
// delete below frees with free(), which it reports as a mismatch.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // Counted as well, so an allocation that reports failure by null does not escape the check.
    if (pexal::tCounting) ++pexal::tAllocations;
    return std::malloc(size == 0 ? 1 : size);
}
// Pairs with the malloc in both forms of new above; changing the allocator there means changing it
// here.
void operator delete(void* p) noexcept {
    std::free(p);
}
// Compilers may call this sized form when they know the object's size. free needs no size, so it
// is ignored.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
