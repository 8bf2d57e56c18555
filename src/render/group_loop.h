// The loop a render group runs in one dispatch: start the group's saver,
// then claim batches of job ids from the shared cursor (one atomic fetch-add
// of the batch size per claim), build the batch's jobs, run their geometry,
// run the jobs and give the batch's storage back, until the cursor passes the
// end; stop the saver. A failing batch ends the group's loop at once; the
// other groups go on claiming.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "render/render_context.h"
#include "render/render_group.h"
#include "render/workspace.h"

namespace pexal {

// The loop of one group over the context's claim range [0, ctx.claimTotal),
// the job id of cursor value v being ctx.idBase + v. The driver sets both
// before the groups start: all-jobs mode claims [0, cameras x frames) with
// base 0; frame-by-frame mode claims the cameras of frame f with base
// f x cameras. Returns the group's first error (a batch's, or else the save
// thread's) or Ok.
ErrorCode runGroupLoop(const RenderGroup& group, std::uint32_t groupIndex, RenderContext& ctx,
                       GroupWorkspace& workspace) noexcept;

}  // namespace pexal
