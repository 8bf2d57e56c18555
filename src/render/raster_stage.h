// The raster stage of a job: picks the tile rasteriser instance of the job's
// statistics level and buffer family, makes the job's RasterJob, has the
// family's job policy (raster/raster_job.h) set the frame up and draw it, and
// records the stage's timings and worker counts in the job's FrameRunInfo.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "core/ndarray.h"

namespace pexal {

struct JobRunner;
struct JobRecord;

// Renders the job into `frame` ([fields][rows][columns], chosen by the
// caller), after its geometry stage; setupStartNs is when the caller began to
// set the frame up ("Setup Frame Buffer" runs from there to the frame's
// setup by the family). Errors: those of the family's draw (raster_job.h).
// Whatever the tiles drew before a failure stays, and every other pixel holds
// the background.
ErrorCode rasterStage(const JobRunner& runner, JobRecord& job, const NdArray& frame,
                      std::uint64_t setupStartNs) noexcept;

}  // namespace pexal
