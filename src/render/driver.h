// The render driver: runs one converted render request on the render groups
// the entry built. It neither creates nor shuts down the groups and neither
// frees nor keeps any record it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/camera_model.h"
#include "core/error.h"
#include "core/model.h"
#include "core/ndarray.h"
#include "render/render_group.h"

namespace pexal {

// Arguments, in order: the render groups (at least one); the cameras; the mesh
// views; the options; the output directory as text and length (null and 0 for
// none: no file is written; an empty non-null text fails with "BadPathName");
// the caller's output array (null for none); the request's frame count and
// field count; the run's start time (a monotonicNs() reading).
//
// What the entry guarantees at every validate-input mode (the checks that keep
// the stages inside their arrays): every connectivity index is below its
// mesh's node count; displacements, nodal fields and UVs have the node count as
// their node extent, displacements 3 components, nodal fields 1 to 8; a texture
// has the channels of its shader kind, non-zero height and width and fewer than
// 2^31 texels; every camera has non-zero pixel counts; the frame count is at
// least 1, the field count 1 to 8 and cameras x frames fits 32 bits; a given
// output array under memory output has exactly the shape [cameras][frames]
// [planes][largest height][largest width]; the option sizes are non-zero and
// consistent (min <= override <= max); the output name format is valid. A
// camera's sub-sampling factor may be 0 (use 2) below validate-input mode 1,
// and a full-statistics request may ask for more than one raster worker per
// job (the raster stage gives it one). Value checks (finiteness, ranges) are
// made only at modes 1 and 2.
//
// The driver creates the output directory path, builds the camera work
// records, snapshots the meshes, then dispatches the (frame, camera) jobs
// over the groups by render mode (group 0 on the calling thread, every other
// group on a thread of its own, all joined before anything is released):
// all-jobs mode claims every job id from one cursor; frame-by-frame mode
// dispatches frame after frame and renders no frame after one in which a
// group failed. At report modes 1 and 2 a successful run ends with the run
// summary on standard output.
//
// Result: Ok, or the first error of any render stage.
ErrorCode renderDriver(std::span<const RenderGroup> groups, std::span<const CameraModel> cameras,
                       std::span<const MeshView> meshes, const RenderOptions& options,
                       const char* outputDir, std::size_t outputDirLength, const NdArray* output,
                       std::uint32_t frameCount, std::uint8_t fieldCount,
                       std::uint64_t startNs) noexcept;

struct RenderHooks;

// renderDriver with the given hooks (tile rasteriser instances, report
// streams, capture array, scheduling probe); renderDriver runs with none.
ErrorCode renderDriverWithHooks(std::span<const RenderGroup> groups,
                                std::span<const CameraModel> cameras,
                                std::span<const MeshView> meshes, const RenderOptions& options,
                                const char* outputDir, std::size_t outputDirLength,
                                const NdArray* output, std::uint32_t frameCount,
                                std::uint8_t fieldCount, std::uint64_t startNs,
                                const RenderHooks& hooks) noexcept;

// The signature of renderDriver, for callers that take the driver as a
// parameter (tests substitute a recorder).
using RenderDriverFn = decltype(&renderDriver);

}  // namespace pexal
