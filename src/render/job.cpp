#include "render/job.h"

#include <algorithm>
#include <limits>
#include <new>

#include "output/image_file.h"
#include "output/image_mode.h"
#include "platform/clock.h"
#include "render/async_saver.h"
#include "render/raster_stage.h"
#include "render/report_camera.h"
#include "report/report_frame.h"

namespace pexal {
namespace {

ProbeEvent jobEvent(RenderProbe point, const JobRunner& runner, const JobRecord& job) noexcept {
    ProbeEvent e;
    e.point = point;
    e.group = runner.groupIndex;
    e.jobId = job.jobId;
    e.cameraIndex = job.cameraIndex;
    e.frameIndex = job.frameIndex;
    return e;
}

// Everything of one synchronous job after its geometry.
ErrorCode finishJob(const JobRunner& runner, JobRecord& job, std::uint16_t rasterWorkers) noexcept {
    const RenderOptions& options = *job.options;
    PEXAL_TRY(runner.hooks->fire(jobEvent(RenderProbe::RasterStage, runner, job)));
    PEXAL_TRY(rasterStage(runner, job, rasterWorkers));

    const std::uint64_t t0 = monotonicNs();
    const Result<NdArray> image =
        convertImageMode(runner.workspace->frameArena, options.imageMode, job.frameBuffer);
    if (!image) return image.code;
    const auto strategy = static_cast<std::uint8_t>(options.saveStrategy);
    if ((strategy & 1u) == 0) {  // image files, or both
        PEXAL_TRY(runner.hooks->fire(jobEvent(RenderProbe::SaveFrame, runner, job)));
        PEXAL_TRY(saveFrame(job.outputDir, job.cameraIndex, job.frameIndex, image.value,
                            options.imageMode, options.imageSaveOpts, options.imageSaveOptsCount,
                            options.outputNameFormat));
    }
    if ((options.saveStrategy == SaveStrategy::Memory ||
         options.saveStrategy == SaveStrategy::Both) &&
        !job.directOutput) {
        if (job.output == nullptr) return ErrorCode::NoResult;
        PEXAL_TRY(copyToMemoryOutput(image.value, *job.output, job.cameraIndex, job.frameIndex,
                                     options.backgroundValue,
                                     WorkerGroup{runner.pool, runner.groupWorkers}));
    }
    const std::uint64_t t1 = monotonicNs();
    FrameRunInfo& run = job.runInfo;
    run.saveFrameNs = static_cast<double>(t1 - t0);
    run.activeFrameNs = (((run.setupFrameBufferNs + run.geometryPrepNs) + run.elemTileOverlapNs) +
                         run.rasterLoopNs) +
                        run.saveFrameNs;
    const std::uint64_t t2 = monotonicNs();
    run.frameLatencyNs = static_cast<double>(t2 - job.geometry.startTimeNs);

    FrameReportJob report;
    report.options = job.options;
    report.camera = reportCameraOf(*job.camera);
    report.tileSize = job.geometry.tileSize;
    report.cameraIndex = job.cameraIndex;
    report.frameIndex = job.frameIndex;
    report.cameraCount = job.cameraCount;
    report.outputDir = job.outputDir;
    report.outputDirText = job.outputDirPath;
    report.meanNodesPerElement = meanNodesPerElement(job);
    report.nodeCount = job.geometry.nodeTotal;
    report.elementCount = job.geometry.elementTotal;
    report.visibleElementCount = job.geometry.visibleTotal;
    report.captures = job.captures;
    report.captureCount = job.captureCount;
    const FrameRunInfo runCopy = run;
    return reportFrame(report, runCopy, job.stats, runner.hooks->streams);
}

}  // namespace

std::uint16_t JobRunner::rasterWorkers() const noexcept {
    const std::uint16_t g = std::max<std::uint16_t>(groupWorkers, 1);
    const std::uint16_t r = std::max<std::uint16_t>(rasterWorkersPerJob, 1);
    return std::min(g, r);
}

bool decideDirectOutput(const NdArray* output, const CameraWorkRecord* cameras,
                        std::uint32_t cameraCount, ImageMode imageMode,
                        std::uint8_t fieldCount) noexcept {
    if (output == nullptr || cameraCount == 0) return false;
    for (std::uint32_t i = 1; i < cameraCount; ++i) {
        if (cameras[i].width != cameras[0].width || cameras[i].height != cameras[0].height)
            return false;
    }
    const bool identity = imageMode == ImageMode::Fields ||
                          (imageMode == ImageMode::Rgb && fieldCount == 3) ||
                          (imageMode == ImageMode::Grey && fieldCount == 1);
    if (!identity) return false;
    // The block the stage renders into must be exactly the frame: the stage
    // never writes past a view the caller's array does not hold.
    return output->ndim == 5 && output->shape[2] == fieldCount &&
           output->shape[3] == cameras[0].height && output->shape[4] == cameras[0].width;
}

Result<JobRecord*> buildJobs(GroupWorkspace& workspace, const RenderContext& ctx,
                             std::uint64_t firstId, std::uint32_t n) noexcept {
    if (n == 0 || ctx.cameraCount == 0) return static_cast<JobRecord*>(nullptr);
    PEXAL_TRY(workspace.reserveJobArenas(n));
    auto* jobs = static_cast<JobRecord*>(
        workspace.batchArena.allocate(sizeof(JobRecord) * std::size_t{n}, 16));
    if (jobs == nullptr) return ErrorCode::OutOfMemory;
    const bool direct = decideDirectOutput(ctx.output, ctx.cameras, ctx.cameraCount,
                                           ctx.options.imageMode, ctx.fieldCount);
    for (std::uint32_t i = 0; i < n; ++i) {
        JobRecord* job = new (&jobs[i]) JobRecord{};
        const std::uint64_t id = firstId + i;
        job->jobId = id;
        job->cameraIndex = static_cast<std::uint32_t>(id % ctx.cameraCount);
        job->frameIndex = static_cast<std::uint32_t>(id / ctx.cameraCount);
        job->options = &ctx.options;
        job->camera = &ctx.cameras[job->cameraIndex];
        job->cameraCount = ctx.cameraCount;
        job->outputDir = ctx.outputDir;
        job->outputDirPath = ctx.outputDirPath;
        job->output = ctx.output;
        job->captures = ctx.hooks != nullptr ? ctx.hooks->captures : nullptr;
        job->captureCount = ctx.hooks != nullptr ? ctx.hooks->captureCount : 0;
        job->fieldCount = ctx.fieldCount;
        job->directOutput = direct;
        job->arena = workspace.jobArenas[i].get();
        job->arena->reset();

        GeometryJob& g = job->geometry;
        g.options = &ctx.options;
        g.camera = job->camera;
        g.frameIndex = job->frameIndex;
        g.meshes = ctx.meshViews;
        g.meshCount = ctx.meshCount;
        g.fieldRanges = ctx.fieldRanges;
        g.arena = job->arena;
        g.runInfo = &job->runInfo;
        g.stats = &job->stats;
        g.stripeStorage = workspace.jobStripes[i].get();
    }
    return jobs;
}

void releaseJobResources(JobRecord& job) noexcept {
    releaseDiagMaps(job.stats);
    if (job.arena != nullptr) job.arena->reset();
}

double meanNodesPerElement(const JobRecord& job) noexcept {
    const std::uint32_t n = job.geometry.meshResultCount;
    double sum = 0.0;
    for (std::uint32_t m = 0; m < n; ++m)
        sum += static_cast<double>(nodesPerElement(job.geometry.preparedMeshes[m].elementKind));
    return sum / static_cast<double>(n);  // 0 / 0 is NaN for a job without meshes
}

ErrorCode copyToMemoryOutput(const NdArray& image, const NdArray& output, std::uint32_t camera,
                             std::uint32_t frame, double background,
                             const WorkerGroup& workers) noexcept {
    if (output.ndim != 5 || image.ndim != 3 || camera >= output.shape[0] ||
        frame >= output.shape[1])
        return ErrorCode::InvalidOutputBuff;
    double* block = output.as<double>() + std::size_t{camera} * output.strides[0] +
                    std::size_t{frame} * output.strides[1];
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

ErrorCode runJobs(const JobRunner& runner, JobRecord* jobs, std::uint32_t n) noexcept {
    if (n == 0) return ErrorCode::Ok;
    if (runner.saver != nullptr && runner.saver->enabled()) {
        for (std::uint32_t i = 0; i < n; ++i) PEXAL_TRY(runner.saver->renderJob(runner, jobs[i]));
        return ErrorCode::Ok;
    }
    const std::uint16_t rasterWorkers = runner.rasterWorkers();
    for (std::uint32_t i = 0; i < n; ++i) {
        JobRecord& job = jobs[i];
        const ErrorCode code = finishJob(runner, job, rasterWorkers);
        job.frameBuffer = NdArray{};
        runner.workspace->frameArena.reset();
        releaseJobResources(job);
        if (code != ErrorCode::Ok) return code;
    }
    return ErrorCode::Ok;
}

}  // namespace pexal
