#include "render/driver.h"

namespace pexal {

// The job scheduling and the render stages are not part of the library yet:
// every request that reaches this point ends with "Unimplemented".
ErrorCode renderDriver(std::span<const RenderGroup> /*groups*/,
                       std::span<const CameraModel> /*cameras*/,
                       std::span<const MeshView> /*meshes*/, const RenderOptions& /*options*/,
                       const char* /*outputDir*/, std::size_t /*outputDirLength*/,
                       const NdArray* /*output*/, std::uint32_t /*frameCount*/,
                       std::uint8_t /*fieldCount*/, std::uint64_t /*startNs*/) noexcept {
    return ErrorCode::Unimplemented;
}

}  // namespace pexal
