// Validation of a converted render request. It runs in one fixed order
// (render groups, options, meshes, cameras, figures and output array) and the
// first failing check decides the error.
//
// The depth follows the options' validate-input mode, with one rule on top:
// every check that keeps a later stage inside a caller array or one of its own
// buffers runs at every mode, with its usual error name. Mode 0 skips only the
// checks that guard values (finiteness, value ranges, the Tri3Opt lens rule,
// empty scenes) and two whose fault the render stages mend themselves (a
// sub-sampling factor of 0 renders as 2, full statistics run with one raster
// worker); modes 1 and 2 run everything.
#pragma once

#include <cstdint>
#include <span>

#include "core/camera_model.h"
#include "core/error.h"
#include "core/model.h"
#include "core/ndarray.h"
#include "core/result.h"
#include "pexal/pexal.h"
#include "render/render_group.h"

namespace pexal {

// What a validated request yields.
struct RequestFigures {
    std::uint32_t frameCount = 1;  // the run's frame count, at least 1
    OutputDims dims{};             // the shape a memory-output array must have
    std::uint8_t fieldCount = 0;   // value fields of the scene (1 to 8)
    std::uint8_t planeCount = 0;   // image planes after the image mode
};

enum class ValidationDepth : std::uint8_t {
    MemorySafety,  // validate-input mode 0: only the checks that keep accesses in bounds
    Full,          // modes 1 and 2
};

// The frames a mesh contributes: its displacement frames when it has
// displacements, else its nodal field's frames for a nodal-field shader, else 0.
std::uint32_t meshFrameCount(const MeshView& mesh) noexcept;
// The value fields a mesh's shader produces: 1 for single-channel textures and
// the one-channel function shader, 3 for RGB textures and the three-channel
// function shader, the component count for a nodal field.
std::uint32_t meshFieldCount(const MeshView& mesh) noexcept;
// The largest meshFrameCount, at least 1.
std::uint32_t requestFrameCount(std::span<const MeshView> meshes) noexcept;

// The request checks. Returns the figures or the first failing check's error.
// output: the caller's output array, or null when none was given.
Result<RequestFigures> validateRenderRequest(std::span<const RenderGroup> groups,
                                             std::span<const CameraModel> cameras,
                                             std::span<const MeshView> meshes,
                                             const RenderOptions& options, const NdArray* output,
                                             ValidationDepth depth) noexcept;

// The image files of a request, before anything renders or is written (Ok
// when it writes none): the save entry must suit its format (the bit depth
// the format can store: "InvalidBits"; see checkImageSaveOptions), and no two
// files may get one name ("InvalidOutputNameFormat": several cameras without
// "{camera}", several frames without "{frame}", several channel groups
// without "{field}", or placeholders that run into each other), since one
// would silently replace the other. Runs at every validate-input mode.
ErrorCode checkImageFiles(const RenderOptions& options, const RequestFigures& figures) noexcept;

// "InvalidFuncShaderParams" unless the parameters of the mesh's builtin are
// usable: finite scales, offsets, gain, bias and builtin values, non-zero
// scales, and the builtins' own conditions.
ErrorCode validateFuncShaderParams(const FuncShaderParams& params, FuncBuiltin builtin) noexcept;

// Every node index below its mesh's node count, else
// "InvalidConnectivityIndex". Runs at every validate-input mode below 2 after
// the request checks (mode 2 makes the same check in validateMeshElements).
ErrorCode checkConnectivityIndices(std::span<const MeshView> meshes) noexcept;

// The per-element checks of validate-input mode 2, mesh by mesh: node index
// range and repeated indices per element ("InvalidConnectivityIndex",
// "DegenerateElementIndices"), then finite coordinates, displacements, nodal
// fields, UVs and double texels ("NonFinite..."). Reads values, allocates
// nothing.
ErrorCode validateMeshElements(std::span<const MeshView> meshes) noexcept;

}  // namespace pexal
