/*
 * Turns one rendered frame into its final outputs. finishFrame converts the raster to the image
 * mode, writes files or fills the caller's array as the save strategy asks, completes the frame's
 * timings and passes everything to the report. copyToMemoryOutput does the array part and can
 * split its rows over workers. The job record carries the frame's data and its timings are updated
 * in place, while the place record says where the work runs: arena, hooks, group, workers and
 * report buffer.
 */
#include "render/frame_finish.h"

#include <algorithm>

#include "output/image_file.h"
#include "output/image_mode.h"
#include "platform/clock.h"
#include "render/report_camera.h"
#include "report/report_frame.h"

namespace pexal {

// Leaves asyncSave at its default; finishFrame sets it afterwards for the save event.
ProbeEvent jobProbeEvent(RenderProbe point, std::uint32_t group, const FrameJobInfo& job) noexcept {
    ProbeEvent e;
    e.point = point;
    e.group = group;
    e.jobId = job.jobId;
    e.cameraIndex = job.cameraIndex;
    e.frameIndex = job.frameIndex;
    return e;
}

// The steps run in a fixed order and the first error returns at once, so a frame that fails to
// convert or save gets no timings and no report.
ErrorCode finishFrame(const FrameFinishPlace& place, FinishedFrame& job,
                      const NdArray& frame) noexcept {
    const RenderOptions& options = *job.options;
    const std::uint64_t t0 = monotonicNs();
    // Conversion runs under every save strategy, and its time counts as save time.
    const Result<NdArray> image = convertImageMode(*place.arena, options.imageMode, frame);
    if (!image) return image.code;
    if (options.saveStrategy == SaveStrategy::ImageFiles ||
        options.saveStrategy == SaveStrategy::Both) {
        // The probe fires before the write, so an error from the hook leaves this frame without a
        // file.
        ProbeEvent e = jobProbeEvent(RenderProbe::SaveFrame, place.group, job);
        e.asyncSave = place.saveThread;
        PEXAL_TRY(place.hooks->fire(e));
        PEXAL_TRY(saveFrame(job.outputDir, job.cameraIndex, job.frameIndex, image.value,
                            options.imageMode, options.imageSaveOpts, options.imageSaveOptsCount,
                            options.outputNameFormat));
    }
    if ((options.saveStrategy == SaveStrategy::Memory ||
         options.saveStrategy == SaveStrategy::Both) &&
        !job.directOutput) {
        // Under Both the files are already written when a null output ends the frame here.
        if (job.output == nullptr) return ErrorCode::NoResult;
        PEXAL_TRY(copyToMemoryOutput(image.value, *job.output, job.cameraIndex, job.frameIndex,
                                     options.backgroundValue, place.copyWorkers));
    }
    // One clock reading closes both the save time and the latency, so neither includes the report.
    const std::uint64_t t1 = monotonicNs();
    FrameRunInfo& run = job.runInfo;
    run.saveFrameNs = static_cast<double>(t1 - t0);
    const double beforeOverlap =
        place.activeCountsSetup ? run.setupFrameBufferNs + run.geometryPrepNs : run.geometryPrepNs;
    // A sum of stage times, whereas the latency below is elapsed time since the job started and so
    // also contains any waiting between stages.
    run.activeFrameNs =
        ((beforeOverlap + run.elemTileOverlapNs) + run.rasterLoopNs) + run.saveFrameNs;
    run.frameLatencyNs = static_cast<double>(t1 - job.jobStartNs);

    FrameReportJob report;
    report.options = job.options;
    report.camera = reportCameraOf(*job.camera);
    report.tileSize = job.tileSize;
    report.haloPx = job.haloPx;
    report.cameraIndex = job.cameraIndex;
    report.frameIndex = job.frameIndex;
    report.cameraCount = job.cameraCount;
    report.outputDir = job.outputDir;
    report.outputDirText = job.outputDirPath;
    report.meanNodesPerElement = job.meanNodesPerElement;
    report.nodeCount = job.nodeTotal;
    report.elementCount = job.elementTotal;
    report.visibleElementCount = job.visibleTotal;
    report.captures = job.captures;
    report.captureCount = job.captureCount;
    report.textBuffer = place.reportText;
    // A report error becomes the frame's result even though its image is already saved.
    return reportFrame(report, run, job.stats, place.hooks->streams);
}

ErrorCode copyToMemoryOutput(const NdArray& image, const NdArray& output, std::uint32_t camera,
                             std::uint32_t frame, double background,
                             const WorkerGroup& workers) noexcept {
    if (output.ndim != 5 || image.ndim != 3 || camera >= output.shape[0] ||
        frame >= output.shape[1])
        return ErrorCode::InvalidOutputBuff;
    // Strides count doubles, not bytes, because they are added to a double pointer.
    double* block = output.as<double>() + std::size_t{camera} * output.strides[0] +
                    std::size_t{frame} * output.strides[1];
    // Sizes are clamped to the smaller side: a larger image is cropped, and output planes beyond
    // the image's are left untouched rather than filled with background.
    const std::uint32_t planes = std::min(image.shape[0], output.shape[2]);
    const std::uint32_t outH = output.shape[3];
    const std::uint32_t outW = output.shape[4];
    const std::uint32_t rows = std::min(image.shape[1], outH);
    const std::uint32_t cols = std::min(image.shape[2], outW);
    const std::size_t xs = output.strides[4];
    const std::size_t ixs = image.strides[2];
    const double* src = image.as<const double>();
    // Output row r of the planes' rows: the image's columns, then the
    // background; rows below the image are background only (the same as a
    // fill of the block followed by the copy, each element written once).
    auto writeRows = [&](std::uint64_t first, std::uint64_t end) noexcept {
        for (std::uint64_t r = first; r < end; ++r) {
            // Rows are numbered through all planes: with outH 100, r 250 is plane 2, row 50. A
            // zero outH gives no rows, so the division is never reached.
            const std::uint64_t p = r / outH, y = r % outH;
            double* row = block + p * output.strides[2] + y * output.strides[3];
            const std::uint32_t copied = y < rows ? cols : 0;
            if (copied != 0) {
                const double* in = src + p * image.strides[0] + y * image.strides[1];
                if (xs == 1 && ixs == 1) {
                    std::copy(in, in + copied, row);
                } else {
                    for (std::uint32_t x = 0; x < copied; ++x) row[x * xs] = in[x * ixs];
                }
            }
            if (xs == 1) {
                std::fill(row + copied, row + outW, background);
            } else {
                for (std::uint32_t x = copied; x < outW; ++x) row[x * xs] = background;
            }
        }
    };
    const std::uint64_t total = std::uint64_t{planes} * outH;
    // Blocks of at least 64 Ki elements per worker; a small image is copied
    // by this thread alone.
    const std::uint64_t parts = std::min<std::uint64_t>(
        std::max<std::uint32_t>(workers.workerCount, 1),
        std::max<std::uint64_t>(total * outW / (std::uint64_t{1} << 16), 1));
    // The parallel loop takes 32-bit row numbers, so a larger total stays on this thread. One 512
    // x 512 plane has 262144 elements, which gives at most 4 parts even with 8 workers.
    if (total > UINT32_MAX || parts <= 1 || workers.pool == nullptr) {
        writeRows(0, total);
        return ErrorCode::Ok;
    }
    (void)parallelForEven(WorkerGroup{workers.pool, static_cast<std::uint32_t>(parts)},
                          static_cast<std::uint32_t>(total),
                          [&writeRows](std::uint32_t, std::uint32_t first,
                                       std::uint32_t end) noexcept { writeRows(first, end); });
    return ErrorCode::Ok;
}

}  // namespace pexal
