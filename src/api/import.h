// Import of the caller's records into the native records every later stage
// reads. The imports check every enumeration and the array shapes that decide
// the element and shader layout, each in one fixed order where the first
// failing check decides the error; the numeric range checks belong to the
// request validation. Caller arrays are viewed, never copied: they must stay
// valid and unchanged for the whole export call.
#pragma once

#include <cstdint>
#include <span>

#include "core/arena.h"
#include "core/camera_model.h"
#include "core/model.h"
#include "core/result.h"
#include "pexal/pexal.h"

namespace pexal {

// The largest record counts of one call. They are the counts whose native
// record arrays still fit 32 bits in bytes on a 32-bit build (576-byte mesh
// records, 656-byte camera records); the same limits hold on every target so
// that a request fails alike everywhere. More records fail with "OutOfMemory".
inline constexpr std::uint32_t kMaxMeshCount = 7456540;
inline constexpr std::uint32_t kMaxCameraCount = 6547206;

// One mesh. Allocates nothing. Errors in check order: "InvalidMeshType",
// "InvalidCoordsShape", "InvalidConnectShape", "NullPointer"/"OutOfMemory"
// (coordinates, connectivity, displacements), "InvalidBits",
// "InvalidScaleStrategy", "InvalidNormalType", "InvalidTextureStorage",
// "InvalidShaderTag", then the shader tag's own checks.
Result<MeshView> importMesh(const MeshDesc& desc) noexcept;

// count meshes into an array from the arena (empty for 0): "NullPointer" for
// a null pointer with a non-zero count, "OutOfMemory" above kMaxMeshCount or
// when the arena fails, else the first failing mesh's error.
Result<std::span<MeshView>> importMeshes(Arena& arena, const MeshDesc* meshes,
                                         std::uint32_t count) noexcept;

// One camera; reads only desc, allocates nothing. Errors in check order:
// "InvalidPolynomialOrder", "InvalidDistortionModel", "MissingPolynomialMap",
// "InvalidPsfType", "InvalidSeparablePSF", "InvalidCoordSys",
// "InvalidSubPixelCenterMap".
Result<CameraModel> importCamera(const CameraDesc& desc) noexcept;

// count cameras into an array from the arena (empty for 0): "NullPointer" for
// a null pointer with a non-zero count, "OutOfMemory" above kMaxCameraCount or
// when the arena fails, else the first failing camera's error.
Result<std::span<CameraModel>> importCameras(Arena& arena, const CameraDesc* cameras,
                                             std::uint32_t count) noexcept;

// The options: "NullPointer" for a null record, the enumeration errors in
// field order, "OutOfMemory", "InvalidImageFormat", "InvalidImageSaveOpts" (an
// image bit depth above 255), "InvalidScaleStrategy". Zero counts and sizes
// get their defaults. The one ImageSaveOptions record comes from the arena;
// the name format references the caller's text (or the constant default).
Result<RenderOptions> importRenderOptions(Arena& arena, const RenderOptionsDesc* desc) noexcept;

}  // namespace pexal
