/*
 * Claims batches of job ids from a cursor shared by the render groups and takes each batch through
 * building, geometry and drawing. Records, geometry results and temporary frames live in the
 * group's workspace, so a batch is released in full before the next one is claimed. The saver runs
 * around the whole loop and is stopped on a batch's error as well.
 */
#include "render/group_loop.h"

#include <algorithm>
#include <cstddef>
#include <span>

#include "geometry/job.h"
#include "render/async_saver.h"
#include "render/job.h"

namespace pexal {
namespace {

// One claimed batch: build, geometry, run. The batch's storage is given back
// by the caller whatever happens here.
ErrorCode runBatch(const JobRunner& runner, RenderContext& ctx, GroupWorkspace& ws,
                   std::uint64_t firstId, std::uint32_t n, JobRecord** built) noexcept {
    ProbeEvent claimed;
    claimed.point = RenderProbe::BatchClaimed;
    claimed.group = runner.groupIndex;
    claimed.firstId = firstId;
    claimed.idCount = n;
    PEXAL_TRY(ctx.hooks->fire(claimed));

    const Result<JobRecord*> jobs = buildJobs(ws, ctx, firstId, n);
    // A failed build leaves *built null, so the caller skips the per-job release and only resets
    // the arenas.
    if (!jobs) return jobs.code;
    *built = jobs.value;
    if (jobs.value == nullptr) return ErrorCode::Ok;
    for (std::uint32_t i = 0; i < n; ++i) {
        const JobRecord& job = jobs.value[i];
        ProbeEvent e;
        e.point = RenderProbe::JobBuilt;
        e.group = runner.groupIndex;
        e.jobId = job.jobId;
        e.cameraIndex = job.cameraIndex;
        e.frameIndex = job.frameIndex;
        PEXAL_TRY(ctx.hooks->fire(e));
    }

    GeometryJob** geometry = ws.batchArena.allocArray<GeometryJob*>(n);
    if (geometry == nullptr) return ErrorCode::OutOfMemory;
    // The geometry stage gets pointers into the job records, so its results are in place when
    // runJobs reads those records.
    for (std::uint32_t i = 0; i < n; ++i) geometry[i] = &jobs.value[i].geometry;
    ErrorCode code = ErrorCode::Ok;
    // An exception leaving this noexcept function would end the process; as an error code it still
    // lets the caller release the batch.
    try {
        code = runGeometryStage(runner.pool, runner.groupWorkers, ctx.options, ctx.elementTotal,
                                geometry, n);
    } catch (const std::bad_alloc&) {
        code = ErrorCode::OutOfMemory;
    } catch (...) {
        code = ErrorCode::Unexpected;
    }
    if (code != ErrorCode::Ok) return code;
    return runJobs(runner, jobs.value, n);
}

}  // namespace

ErrorCode runGroupLoop(const RenderGroup& group, std::uint32_t groupIndex, RenderContext& ctx,
                       GroupWorkspace& ws) noexcept {
    const RenderOptions& o = ctx.options;
    AsyncSaver saver;
    const bool asyncSave = o.saveStrategy == SaveStrategy::ImageFiles && o.asyncSave;
    const std::size_t reportBytes = ctx.reportTextBytes;
    PEXAL_TRY(saver.start(ws.saverArena, o, ctx.cameras, ctx.cameraCount, ctx.fieldCount, asyncSave,
                          ctx.hooks, groupIndex, reportBytes));
    // The reports of the group's own thread: without asynchronous saving it
    // finishes every frame.
    std::span<char> reportText;
    if (!asyncSave && reportBytes != 0) {
        try {
            // The buffer only grows, as the workspace can outlast this call; the span below is cut
            // to this call's size.
            if (ws.reportText.size() < reportBytes) ws.reportText.resize(reportBytes);
        } catch (...) {
            return ErrorCode::OutOfMemory;
        }
        reportText = std::span<char>(ws.reportText.data(), reportBytes);
    }

    JobRunner runner;
    runner.pool = group.workerPool;
    runner.groupWorkers = std::max<std::uint16_t>(group.workerCount, 1);
    runner.rasterWorkersPerJob = o.rasterWorkersPerJob;
    runner.groupIndex = groupIndex;
    runner.workspace = &ws;
    runner.hooks = ctx.hooks;
    runner.saver = &saver;
    runner.reportText = reportText;

    const std::uint64_t total = ctx.claimTotal;
    // A batch size of 0 would never move the cursor, so the loop could not end.
    const std::uint32_t batch = std::max<std::uint32_t>(ctx.batchSize, 1);
    ErrorCode batchError = ErrorCode::Ok;
    for (;;) {
        // With a total of 10 and batches of 4, claims return 0, 4 and 8, the last cut to 2 jobs;
        // the next claim gets 12 and ends the loop.
        const std::uint64_t begin = ctx.cursor.fetch_add(batch, std::memory_order_seq_cst);
        if (begin >= total) break;
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(batch, total - begin));
        JobRecord* jobs = nullptr;
        batchError = runBatch(runner, ctx, ws, ctx.idBase + begin, n, &jobs);
        // Whatever the batch still owns goes now: the diagnostic maps of jobs
        // that never ran (or never reached their report) and the job arenas.
        if (jobs != nullptr) {
            // The records lie in the batch arena, so this must come before its reset. Jobs that
            // runJobs ran were released there already and pass through here again.
            for (std::uint32_t i = 0; i < n; ++i) releaseJobResources(jobs[i]);
        }
        ws.batchArena.reset();
        ws.frameArena.reset();
        if (batchError != ErrorCode::Ok) break;
    }
    if (batchError != ErrorCode::Ok) {
        (void)saver.stop();  // the batch's error wins
        return batchError;
    }
    return saver.stop();
}

}  // namespace pexal
