// The enumerations shared by every stage. Values are fixed: they are the
// numbers callers put into their records.
#pragma once

#include <cstdint>

namespace pexal {

enum class ElementKind : std::uint8_t {
    Tri3 = 0,
    Tri3Opt = 1,
    Tri6 = 2,
    Quad4 = 4,
    Quad8 = 5,
    Quad9 = 6
};

// Nodes per element of a kind; 0 for a value that is not a kind.
constexpr std::uint32_t nodesPerElement(ElementKind k) noexcept {
    switch (k) {
        case ElementKind::Tri3:
        case ElementKind::Tri3Opt:
            return 3;
        case ElementKind::Tri6:
            return 6;
        case ElementKind::Quad4:
            return 4;
        case ElementKind::Quad8:
            return 8;
        case ElementKind::Quad9:
            return 9;
    }
    return 0;
}

enum class ShaderKind : std::uint8_t {
    Nodal = 0,
    TexGrayU8 = 1,
    TexGrayU16 = 2,
    TexGrayF64 = 3,
    TexRgbU8 = 4,
    TexRgbU16 = 5,
    TexRgbF64 = 6,
    FuncGray = 7,
    FuncRgb = 8,
};
inline constexpr int kShaderKindCount = 9;

// The texture kinds: a texture array of texels and per-node UVs.
constexpr bool isTextureShader(ShaderKind k) noexcept {
    const auto v = static_cast<std::uint8_t>(k);
    return v >= 1 && v <= 6;
}
// The analytic function kinds.
constexpr bool isFunctionShader(ShaderKind k) noexcept {
    return k == ShaderKind::FuncGray || k == ShaderKind::FuncRgb;
}
// The kinds whose output has three planes (red, green, blue).
constexpr bool isRgbShader(ShaderKind k) noexcept {
    return k == ShaderKind::TexRgbU8 || k == ShaderKind::TexRgbU16 || k == ShaderKind::TexRgbF64 ||
           k == ShaderKind::FuncRgb;
}
// Output planes of a texture or function kind: 3 for the RGB kinds, else 1. A
// nodal field has as many planes as its field has components; 0 for it here.
constexpr std::uint32_t shaderPlanes(ShaderKind k) noexcept {
    if (k == ShaderKind::Nodal || static_cast<std::uint8_t>(k) >= kShaderKindCount) return 0;
    return isRgbShader(k) ? 3 : 1;
}
// A texture kind whose texels are doubles (and may be non-finite).
constexpr bool hasDoubleTexels(ShaderKind k) noexcept {
    return k == ShaderKind::TexGrayF64 || k == ShaderKind::TexRgbF64;
}

enum class ShaderTag : std::uint32_t {
    Texture = 0,
    RgbTexture = 1,
    NodalField = 2,
    Function = 3,
    RgbFunction = 4,
    RgbNodalField = 5
};
enum class TextureStorage : std::uint8_t { U8 = 0, U16 = 1, F64 = 2 };
enum class NormalType : std::uint8_t { None = 0, Element = 1, Smoothed = 2 };
enum class DistortionModel : std::uint8_t {
    None = 0,
    BrownConrady = 1,
    BrownConradyExt = 2,
    Polynomial = 3,
    BrownConradyPolynomial = 4,
    BrownConradyExtPolynomial = 5,
};
enum class PsfType : std::uint8_t { PixelBox = 0, Gaussian = 1, AnisotropicGaussian = 2 };
enum class PsfMode : std::uint8_t { BoxMean = 0, Separable = 1, TwoDimensional = 2 };
enum class CoordSys : std::uint8_t { OpenGl = 0, OpenCv = 1 };
enum class SubpixelCentreMapMode : std::uint8_t {
    PerSubpixel = 0,
    None = 1,
    PerPixelDerivatives = 2
};
enum class RenderMode : std::uint8_t { FrameByFrame = 0, AllJobs = 1 };
enum class SaveStrategy : std::uint8_t { ImageFiles = 0, Memory = 1, Both = 2, Neither = 3 };
enum class ValidateInputMode : std::uint32_t { None = 0, Request = 1, RequestAndElements = 2 };
enum class GeometrySchedulingMode : std::uint8_t { InFlight = 0, OneAtATime = 1, Automatic = 2 };
enum class ReportMode : std::uint8_t { None = 0, PerFrame = 1, Full = 2 };
enum class BufferMode : std::uint8_t { TileLocal = 0, GlobalSubpxFull = 1, GlobalSubpxStripe = 2 };
enum class HullMode : std::uint8_t { NodeTest = 0, Hull = 1, HullRefined = 2 };
enum class NewtonSeedMode : std::uint8_t { Centre = 0, Hull = 1 };
enum class FuncBuiltin : std::uint8_t {
    Constant = 0,
    Linear = 1,
    Quadratic = 2,
    SinCos = 3,
    SinCosPoly = 4,
    Checker = 5,
    Dots = 6,
    NormalZ = 7,
    CosGrid = 8,
};
enum class FuncCoordMode : std::uint8_t { Uv = 0, ElementLocal = 1, World = 2, WorldDeformed = 3 };
enum class TexSample : std::uint8_t {
    Nearest = 0,
    Bilinear = 1,
    CatmullRom = 2,
    MitchellNetravali = 3,
    Lanczos3 = 4,
    CubicBSpline = 5,
    QuinticBSpline = 6,
    Lanczos2 = 7,
};
enum class TexSampleMode : std::uint8_t { Exact = 0, TableNearest = 1, TableLinear = 2 };
enum class ScaleStrategy : std::uint8_t {
    AsIs = 0,
    OwnMinMax = 1,
    GivenBounds = 2,
    RangeIntoBounds = 3
};
enum class ImageFormat : std::uint8_t { Csv = 0, Fimg = 1, Ppm = 2, Bmp = 3, Tiff = 4 };
enum class ImageMode : std::uint8_t { Grey = 0, Rgb = 1, Fields = 2 };

enum class DiagMapIndex : std::uint8_t {
    Iters = 0,
    Xi = 1,
    Eta = 2,
    Conv = 3,
    SolverStatus = 4,
    PreDomConv = 5,
    HitIterLim = 6,
    Jdet = 7,
    ResidMag = 8,
    ResidX = 9,
    ResidY = 10,
    W = 11,
    NormResidMag = 12,
    DomViolation = 13,
    Occupancy = 14,
    Depth = 15,
    Normals = 16,
    Earlyout = 17,
    TileTiming = 18,
    TileDensity = 19,
    TileOccupancy = 20,
};
inline constexpr int kDiagMapCount = 21;

// The layout of a diagnostic map: one value per sub-pixel, per pixel, three
// per sub-pixel (the normals) or one per tile.
enum class DiagMapShape : std::uint8_t { Subpixel, Pixel, Normals, Tile };
constexpr DiagMapShape diagMapShape(DiagMapIndex i) noexcept {
    switch (i) {
        case DiagMapIndex::Occupancy:
            return DiagMapShape::Pixel;
        case DiagMapIndex::Normals:
            return DiagMapShape::Normals;
        case DiagMapIndex::TileTiming:
        case DiagMapIndex::TileDensity:
        case DiagMapIndex::TileOccupancy:
            return DiagMapShape::Tile;
        default:
            return DiagMapShape::Subpixel;
    }
}

enum class SolverStatus : std::uint8_t {
    ConvResid = 0,
    ConvStep = 1,
    ConvStagnated = 2,
    ConvTwoCycle = 3,
    FailDom = 4,
    FailIterLim = 5,
    FailNearSingular = 6,
    FailInvalidState = 7,
    FailInvalidStep = 8,
};

// Statistics level and buffer family of a tile rasteriser instance.
enum class StatsLevel : std::uint8_t { None = 0, Summary = 1, Full = 2 };
enum class BufferFamily : std::uint8_t { TileLocal = 0, Global = 1 };

// The statistics level a report mode asks for (values outside the
// enumeration count as no statistics).
constexpr StatsLevel statsLevelFor(ReportMode mode) noexcept {
    switch (mode) {
        case ReportMode::PerFrame:
            return StatsLevel::Summary;
        case ReportMode::Full:
            return StatsLevel::Full;
        default:
            return StatsLevel::None;
    }
}

// The buffer family of a buffer mode: both global modes draw into the shared
// sub-pixel buffer.
constexpr BufferFamily bufferFamilyOf(BufferMode mode) noexcept {
    return mode == BufferMode::TileLocal ? BufferFamily::TileLocal : BufferFamily::Global;
}

}  // namespace pexal
