// The native records of one render request, built by the imports from the
// caller's records and read by every later stage. They reference caller
// memory (never copied) that stays valid for the whole export call.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/enums.h"
#include "core/ndarray.h"

namespace pexal {

// A 16-bit value that may be absent.
struct OptionalU16 {
    std::uint16_t value = 0;
    bool present = false;
};

// A byte value that may be absent.
struct OptionalU8 {
    std::uint8_t value = 0;
    bool present = false;
};

struct FuncShaderParams {
    double scale0 = 0, scale1 = 0;    // input coordinate scales
    double offset0 = 0, offset1 = 0;  // input coordinate offsets
    double gain = 0, bias = 0;        // value = gain * builtin + bias
    double lead = 0;                  // first value of the builtin's parameter block
    double builtinParams[23] = {};    // the block's further values
    FuncBuiltin builtin = FuncBuiltin::Constant;
};

// Fields every shader payload carries.
struct ShaderCommon {
    double rangeMin = 0;  // scaling bounds for strategies 2 and 3, else 0
    double rangeMax = 0;
    ScaleStrategy scaleStrategy = ScaleStrategy::AsIs;
    // Bit depth in the low 8 bits, bit 8 set when one was given; 0 when none.
    std::uint16_t bitDepth = 0;
    NormalType normalType = NormalType::None;
};

// ShaderKind 0: nodal field (frames, nodes, components) over caller memory.
struct FieldShaderView {
    NdArray field;
    std::uint8_t scaleOver = 0;
};

// ShaderKind 1-6: texture (channels, height, width) and UVs (nodes, 2).
struct TextureShaderView {
    NdArray uvs;
    NdArray texture;
    std::uint32_t texHeight = 0;
    std::uint32_t texWidth = 0;
    TexSample texSample = TexSample::Nearest;
    TexSampleMode texSampleMode = TexSampleMode::Exact;
};

// ShaderKind 7-8: analytic function shader.
struct FuncShaderView {
    FuncShaderParams params;
    NdArray uvs;  // all zero without UVs
    bool hasUvs = false;
    FuncCoordMode coordMode = FuncCoordMode::Uv;
    FuncBuiltin builtin = FuncBuiltin::Constant;
};

// The part of a mesh every later stage reads. Only the payload that
// shaderKind selects is meaningful.
struct MeshView {
    ShaderCommon common;
    FieldShaderView fieldShader;
    TextureShaderView textureShader;
    FuncShaderView funcShader;
    ShaderKind shaderKind = ShaderKind::Nodal;
    MatrixView<const double> coords;               // nodes x 3
    MatrixView<const std::uint32_t> connectivity;  // elements x nodes per element
    NdArray displacements;                         // (frames, nodes, 3), all zero when absent
    bool hasDisplacements = false;
    ElementKind elementKind = ElementKind::Tri3;
    // Node incidence, built by the render driver's mesh snapshot for meshes
    // with smoothed normals (null otherwise): the corners c = element x nodes
    // per element + local node that use node q are
    // nodeCorners[nodeCornerOffsets[q] .. nodeCornerOffsets[q + 1]), ascending.
    const std::uint32_t* nodeCornerOffsets = nullptr;  // node count + 1 entries
    const std::uint32_t* nodeCorners = nullptr;        // element count x nodes per element

    std::uint32_t nodeCount() const noexcept { return coords.rows; }
    std::uint32_t elementCount() const noexcept { return connectivity.rows; }
};

struct ImageSaveOptions {
    double rangeMin = 0;
    double rangeMax = 0;
    ScaleStrategy scaleStrategy = ScaleStrategy::AsIs;
    std::uint32_t channelsPerFile = 1;
    ImageFormat imageFormat = ImageFormat::Csv;
    OptionalU8 bitDepth;
};

// The 13 diagnostic flags of report mode 2, in their fixed order.
struct DiagFlags {
    bool solverTable = false;
    bool iters = false;
    bool xi = false;
    bool eta = false;
    bool conv = false;
    bool jdet = false;
    bool tileTiming = false;
    bool tileDensity = false;
    bool tileOccupancy = false;
    bool depth = false;
    bool earlyout = false;
    bool occupancy = false;
    bool normals = false;
};

struct RenderOptions {
    double backgroundValue = 0;
    const ImageSaveOptions* imageSaveOpts = nullptr;  // always exactly one entry after import
    std::uint32_t imageSaveOptsCount = 0;
    std::uint32_t saveFrameBuffCount = 3;
    const ImageSaveOptions* fullStatsFormats = nullptr;  // the two fixed records (bmp, csv)
    std::uint32_t fullStatsFormatsCount = 0;
    DiagFlags diag;
    ValidateInputMode validateInputMode = ValidateInputMode::None;
    std::string_view outputNameFormat;  // the caller's text (or the default), not copied
    std::uint16_t globalSubpxStripeSizeMax = 4096;
    std::uint16_t tileSizeMax = 256;
    std::uint16_t rasterWorkersPerJob = 1;
    OptionalU16 tileSizeOverride;
    std::uint16_t tileSizeMin = 1;
    OptionalU16 globalSubpxTileSizeOverride;
    std::uint16_t globalSubpxTileSizeMin = 64;
    std::uint16_t globalSubpxTileSizeMax = 1024;
    OptionalU16 globalSubpxStripeSizeOverride;
    std::uint16_t globalSubpxStripeSizeMin = 256;
    OptionalU16 rasterHaloPxOverride;  // never set by the import
    std::uint16_t geomWorkersPerJob = 1;
    std::uint16_t geomJobsInFlight = 1;
    std::uint16_t frameBatchSize = 1;
    std::uint16_t totalThreads = 1;
    bool asyncSave = false;
    ImageMode imageMode = ImageMode::Grey;
    GeometrySchedulingMode geometrySchedulingMode = GeometrySchedulingMode::InFlight;
    RenderMode renderMode = RenderMode::FrameByFrame;
    BufferMode bufferMode = BufferMode::TileLocal;
    SaveStrategy saveStrategy = SaveStrategy::ImageFiles;
    HullMode hullMode = HullMode::NodeTest;
    NewtonSeedMode newtonSeedMode = NewtonSeedMode::Centre;
    bool newtonSeedReuse = false;
    ReportMode reportMode = ReportMode::None;
};

// The sizes the options fix for a job: each is its override when one is
// given, else the family's minimum. Every stage reads them from here.
constexpr std::uint16_t overrideOrMinimum(OptionalU16 override, std::uint16_t minimum) noexcept {
    return override.present ? override.value : minimum;
}
// The global sub-pixel tile side, in sub-pixels.
constexpr std::uint16_t globalTileSubpx(const RenderOptions& o) noexcept {
    return overrideOrMinimum(o.globalSubpxTileSizeOverride, o.globalSubpxTileSizeMin);
}
// The stripe height of "global_subpx_stripe", in sub-pixel rows.
constexpr std::uint16_t stripeRowsSubpx(const RenderOptions& o) noexcept {
    return overrideOrMinimum(o.globalSubpxStripeSizeOverride, o.globalSubpxStripeSizeMin);
}
// The tile halo in pixels of a camera whose point-spread halo is psfHaloPx.
constexpr std::uint16_t rasterHaloPx(const RenderOptions& o, std::uint16_t psfHaloPx) noexcept {
    return o.rasterHaloPxOverride.present ? o.rasterHaloPxOverride.value : psfHaloPx;
}

inline constexpr std::string_view kDefaultOutputNameFormat =
    "cam{camera}_frame{frame}_field{field}";

}  // namespace pexal
