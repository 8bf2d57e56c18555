// A render job: one frame seen by one camera. A render group builds the
// records of a claimed batch (buildJobs), runs the geometry of the batch,
// then runs the jobs (runJobs): at report mode 2 the diagnostic maps (a set
// of the group's store, workspace.h), the frame's target, the raster stage, the end of the frame
// (finishFrame: conversion, image files, memory output, timings, report) and the release of the
// job's storage. With an asynchronous saver the job draws into a save slot and the group's save
// thread finishes the frame (async_saver.h).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "camera/work_record.h"
#include "core/arena.h"
#include "core/enums.h"
#include "core/model.h"
#include "core/ndarray.h"
#include "core/result.h"
#include "geometry/job.h"
#include "platform/parallel_for.h"
#include "platform/worker_pool.h"
#include "render/frame_finish.h"
#include "render/render_context.h"
#include "render/render_hooks.h"
#include "render/workspace.h"
#include "report/frame_stats.h"

namespace pexal {

class Directory;
class AsyncSaver;

struct JobRecord : FrameJobInfo {
    // Inputs and outputs of the geometry stage: the job's start time, tile
    // size and halo, its timings, and the prepared meshes and binning.
    GeometryJob geometry;
    std::uint8_t fieldCount = 0;
    // The job's statistics level, derived from the report mode once, when the
    // record is built: the geometry's maps and the raster stage's instance
    // and wiring follow from it.
    StatsLevel statsLevel = StatsLevel::None;
    // The job's statistics: owner of the diagnostic maps (report mode 2)
    // until they go with the finished frame.
    FrameStats stats;
    FrameRunInfo runInfo;
    Arena* arena = nullptr;                  // the job arena: geometry outputs
    CameraSampleGrid* sampleGrid = nullptr;  // the camera's kept centres, or null
};

// What the jobs of a group run with.
struct JobRunner {
    WorkerPool* pool = nullptr;
    std::uint16_t groupWorkers = 1;         // the group's workers, its own thread included
    std::uint16_t rasterWorkersPerJob = 1;  // the option
    std::uint32_t groupIndex = 0;
    GroupWorkspace* workspace = nullptr;
    const RenderHooks* hooks = nullptr;
    AsyncSaver* saver = nullptr;  // null or disabled: synchronous saving
    // The report buffer of the group's own thread (synchronous saving).
    std::span<char> reportText;

    // min(max(group workers, 1), max(raster workers per job, 1)).
    std::uint16_t rasterWorkers() const noexcept;
};

// 1 when the raster stage may render straight into the memory output: an
// output array is given, every camera has camera 0's pixel counts, the image
// mode leaves the fields as they are (fields; rgb with 3 fields; grey with
// 1), and the output's planes, height and width are those of the frame.
bool decideDirectOutput(const NdArray* output, const CameraWorkRecord* cameras,
                        std::uint32_t cameraCount, ImageMode imageMode,
                        std::uint8_t fieldCount) noexcept;

// The records of the consecutive job ids [firstId, firstId + n), from the
// workspace's batch arena, each with its own job arena (reset). Errors:
// "OutOfMemory".
Result<JobRecord*> buildJobs(GroupWorkspace& workspace, const RenderContext& ctx,
                             std::uint64_t firstId, std::uint32_t n) noexcept;

// Runs the jobs in array order. The first failing step ends the call with its
// error after the failed job's storage is released; later jobs do not run.
ErrorCode runJobs(const JobRunner& runner, JobRecord* jobs, std::uint32_t n) noexcept;

// Gives back a job's diagnostic maps and its job arena's storage.
void releaseJobResources(JobRecord& job) noexcept;

// The mean over the job's meshes of the node count of each mesh's element
// kind (not weighted by elements); NaN for a job without meshes.
double meanNodesPerElement(const JobRecord& job) noexcept;

// The record the end of the frame reads, taken from a job whose raster stage
// is done: its statistics (and their maps) move into it.
FinishedFrame takeFinishedFrame(JobRecord& job) noexcept;

}  // namespace pexal
