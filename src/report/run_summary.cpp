#include "report/run_summary.h"

#include "core/int128.h"
#include "report/report_writer.h"

namespace pexal {
namespace {

// Eight lines of at most five numbers (at most kNumberTextMax bytes each) and
// some 500 bytes of text: the whole summary fits, and reaches the sink in
// one write.
constexpr std::size_t kSummaryBuffer = 4096;

}  // namespace

ErrorCode writeRunSummary(ByteSink& out, const RunSummary& sum,
                          const RenderOptions& options) noexcept {
    constexpr std::size_t kLabel = 24;
    const std::uint32_t s0 =
        sum.cameraCount > 0 && sum.cameras != nullptr ? sum.cameras[0].subSample : 0;
    const std::uint32_t g = globalTileSubpx(options);
    const std::uint32_t tile = s0 != 0 ? g / s0 * s0 : 0;
    const std::uint32_t stripe = stripeRowsSubpx(options);

    // Pixels of one frame over all cameras, and the frame count times it,
    // both exact (the second in 128 bits).
    UInt128 framePixels = 0;
    for (std::uint32_t c = 0; c < sum.cameraCount && sum.cameras != nullptr; ++c)
        framePixels += std::uint64_t{sum.cameras[c].width} * sum.cameras[c].height;
    const double allPixels = static_cast<double>(framePixels * sum.frameCount);
    const double jobs = static_cast<double>(std::uint64_t{sum.frameCount} * sum.cameraCount);

    const double setupMs = sum.setupNs / 1e6;
    const double dispatchMs = sum.dispatchNs / 1e6;
    const double totalMs = sum.totalNs / 1e6;
    const double avgMs = totalMs / jobs;
    const double seconds = sum.totalNs / 1e9;
    const double throughput = seconds > 0 ? allPixels / (seconds * 1e6) : 0.0;

    char buffer[kSummaryBuffer];
    ReportWriter w(out, buffer);
    const auto line = [&](std::string_view name) -> ReportWriter& { return w.label(name, kLabel); };
    w.rule80('=').text("\nPEXAL RASTER RENDER SUMMARY\n").equalsRule();
    line("Buffer Mode").text(bufferModeName(options.bufferMode)).ch('\n');
    const BufferMode mode = options.bufferMode;
    if (mode != BufferMode::TileLocal) line("Global Raster Tile").uint(tile).text(" subpx\n");
    if (mode == BufferMode::GlobalSubpxStripe)
        line("Global Stripe Height").uint(stripe).text(" subpx\n");
    line("Setup Time").fixed(setupMs, 3).text(" ms\n");
    line("Dispatch Time").fixed(dispatchMs, 3).text(" ms\n");
    line("Total Render Time").fixed(totalMs, 3).text(" ms\n");
    line("Avg. Frame Time").fixed(avgMs, 3).text(" ms\n");
    line("Avg. Frame Throughput").fixed(throughput, 3).text(" MPx/s\n");
    w.equalsRule();
    return w.finish();
}

}  // namespace pexal
