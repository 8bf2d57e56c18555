// The state the render groups of one dispatch share. The driver fills it
// before any group starts; while the groups run, everything in it is
// read-only except the job cursor (atomic fetch-add, one per batch) and the
// first-error slot (written only on a failure, read by the driver after every
// group has been joined).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "camera/work_record.h"
#include "core/first_error.h"
#include "core/model.h"
#include "core/ndarray.h"
#include "geometry/records.h"
#include "render/render_hooks.h"

namespace pexal {

class CameraSampleGrid;
class Directory;

struct RenderContext {
    RenderOptions options;
    const CameraWorkRecord* cameras = nullptr;
    // One per camera: the camera's kept sample-centre grid when it is
    // attached. The tiles of every group fill and read them (the grid
    // synchronises itself).
    CameraSampleGrid* sampleGrids = nullptr;
    std::uint32_t cameraCount = 0;
    const Directory* outputDir = nullptr;  // null: no output directory
    std::string_view outputDirPath;
    // Frame-by-frame render mode: the frame of this dispatch; all-jobs mode:
    // the frame count.
    std::uint32_t frame = 0;
    const MeshView* meshViews = nullptr;  // the call's mesh snapshot
    std::uint32_t meshCount = 0;
    const FieldRange* fieldRanges = nullptr;  // one per mesh
    const NdArray* output = nullptr;          // memory output, or null
    std::uint32_t elementTotal = 0;           // elements of all meshes (saturated)
    std::uint32_t batchSize = 1;              // job ids per claim, at least 1
    // The next unclaimed job id (all-jobs mode) or camera index (frame by
    // frame). 64 bits: the claims past the end add the batch size once per
    // group without ever wrapping.
    std::atomic<std::uint64_t> cursor{0};
    FirstErrorSlot firstError;
    std::uint8_t fieldCount = 0;
    const RenderHooks* hooks = nullptr;
    // The longest report text a job of the call can hand to a standard
    // stream (longestFrameReport): the size of every finishing thread's
    // report buffer.
    std::size_t reportTextBytes = 0;

    // Job ids of this dispatch: [idBase, idBase + claimTotal) (the job id of
    // cursor value v is idBase + v).
    std::uint64_t idBase = 0;
    std::uint64_t claimTotal = 0;
};

}  // namespace pexal
