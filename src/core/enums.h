// The enumerations shared by every stage. Values are fixed: they are the
// numbers callers put into their records.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <type_traits>
#include <utility>

namespace pexal {

// The element kinds, one line each: name, value (the caller's mesh type),
// nodes per element, and how the tile rasteriser finds the samples an element
// covers (ElementCoverage). Every per-kind table, switch and instantiation of
// the library is formed from this list; each kind's shape functions and node
// order live in its own header under elements/. Each X is called with a fifth
// argument, whatever followed X in the list's call (empty when nothing did).
#define PEXAL_ELEMENT_KINDS(X, ...)             \
    X(Tri3, 0, 3, EdgeGrid, __VA_ARGS__)        \
    X(Tri3Opt, 1, 3, FixedLattice, __VA_ARGS__) \
    X(Tri6, 2, 6, Newton, __VA_ARGS__)          \
    X(Quad4, 4, 4, Newton, __VA_ARGS__)         \
    X(Quad8, 5, 8, Newton, __VA_ARGS__)         \
    X(Quad9, 6, 9, Newton, __VA_ARGS__)

// EdgeGrid: edge functions at the tile's sample-centre grid. FixedLattice:
// fixed-point edge functions on the regular sub-pixel lattice (no grid, no
// lens). Newton: the inverse of the element's map solved per sample.
enum class ElementCoverage : std::uint8_t { EdgeGrid, FixedLattice, Newton };

enum class ElementKind : std::uint8_t {
#define PEXAL_KIND_VALUE(name, value, ...) name = value,
    PEXAL_ELEMENT_KINDS(PEXAL_KIND_VALUE)
#undef PEXAL_KIND_VALUE
};

// Y(ElementKind::name) for every kind of the list whose inverse map is solved
// by Newton's method (the explicit instantiations of the solvers).
#define PEXAL_NEWTON_ELEMENT_KINDS(Y) PEXAL_ELEMENT_KINDS(PEXAL_NEWTON_KIND_ITEM, Y)
#define PEXAL_NEWTON_KIND_ITEM(name, value, nodes, coverage, Y) \
    PEXAL_NEWTON_KIND_ITEM_##coverage(Y, name)
#define PEXAL_NEWTON_KIND_ITEM_EdgeGrid(Y, name)
#define PEXAL_NEWTON_KIND_ITEM_FixedLattice(Y, name)
#define PEXAL_NEWTON_KIND_ITEM_Newton(Y, name) Y(ElementKind::name)

// Every element kind in list order, and a type holding them as a pack.
inline constexpr ElementKind kElementKinds[] = {
#define PEXAL_KIND_NAME(name, ...) ElementKind::name,
    PEXAL_ELEMENT_KINDS(PEXAL_KIND_NAME)
#undef PEXAL_KIND_NAME
};
inline constexpr std::size_t kElementKindCount = std::size(kElementKinds);

template <ElementKind... K>
struct ElementKindList {};

namespace kind_list_detail {
template <std::size_t... I>
constexpr auto allKinds(std::index_sequence<I...>) noexcept {
    return ElementKindList<kElementKinds[I]...>{};
}
}  // namespace kind_list_detail
using AllElementKinds =
    decltype(kind_list_detail::allKinds(std::make_index_sequence<kElementKindCount>{}));

// One past the largest kind value: the rows of a table indexed by the value.
inline constexpr std::size_t kElementKindSlots = [] {
    std::size_t n = 0;
    for (ElementKind k : kElementKinds)
        n = std::max<std::size_t>(n, std::size_t{1} + static_cast<std::uint8_t>(k));
    return n;
}();

// Whether a caller's mesh type names a kind of the list.
constexpr bool isElementKind(std::uint32_t value) noexcept {
    for (ElementKind k : kElementKinds)
        if (static_cast<std::uint32_t>(k) == value) return true;
    return false;
}

// Nodes per element of a kind; 0 for a value that is not a kind.
constexpr std::uint32_t nodesPerElement(ElementKind k) noexcept {
    switch (k) {
#define PEXAL_KIND_NODES(name, value, nodes, ...) \
    case ElementKind::name:                       \
        return nodes;
        PEXAL_ELEMENT_KINDS(PEXAL_KIND_NODES)
#undef PEXAL_KIND_NODES
    }
    return 0;
}

// The kind's name as the list writes it ("" for a value that is not a kind).
constexpr std::string_view elementKindName(ElementKind k) noexcept {
    switch (k) {
#define PEXAL_KIND_STRING(name, ...) \
    case ElementKind::name:          \
        return #name;
        PEXAL_ELEMENT_KINDS(PEXAL_KIND_STRING)
#undef PEXAL_KIND_STRING
    }
    return "";
}

// How the rasteriser covers an element of a kind (EdgeGrid for a value that
// is not a kind; nothing asks for one).
constexpr ElementCoverage elementCoverage(ElementKind k) noexcept {
    switch (k) {
#define PEXAL_KIND_COVERAGE(name, value, nodes, coverage, ...) \
    case ElementKind::name:                                    \
        return ElementCoverage::coverage;
        PEXAL_ELEMENT_KINDS(PEXAL_KIND_COVERAGE)
#undef PEXAL_KIND_COVERAGE
    }
    return ElementCoverage::EdgeGrid;
}

// The 3-node triangle kinds, whose nodes the geometry projects straight to
// pixels (the other kinds keep pixel-scaled camera coordinates).
constexpr bool isTri3Kind(ElementKind k) noexcept {
    return nodesPerElement(k) == 3;
}

// Calls f(std::integral_constant<ElementKind, K>{}) for the kind K of the
// list that k names, or returns `otherwise` when k names none.
template <class F, class R>
constexpr R visitElementKind(ElementKind k, F&& f, R otherwise) {
    switch (k) {
#define PEXAL_KIND_VISIT(name, ...) \
    case ElementKind::name:         \
        return f(std::integral_constant<ElementKind, ElementKind::name>{});
        PEXAL_ELEMENT_KINDS(PEXAL_KIND_VISIT)
#undef PEXAL_KIND_VISIT
    }
    return otherwise;
}

// f(std::integral_constant<ElementKind, K>{}) for every kind K of the list,
// in list order.
template <class F>
constexpr void forEachElementKind(F&& f) {
    [&]<ElementKind... K>(ElementKindList<K...>) {
        (f(std::integral_constant<ElementKind, K>{}), ...);
    }
    (AllElementKinds{});
}

// The families of shader kinds: what a mesh's shading reads. Nodal fields
// interpolate per-node values; textures filter a texel array at
// interpolated UVs; functions evaluate a builtin at interpolated coordinates.
enum class ShaderFamily : std::uint8_t { NodalField, Texture, Function };
// The texel type of a texture kind (None for the other families).
enum class TexelType : std::uint8_t { None, U8, U16, F64 };

// The shader kinds, one line each: name, value, family, texel type, output
// planes (0 for a nodal field, whose planes are its field's components).
// Every per-kind table, switch and instantiation is formed from this list;
// each X is called with a sixth argument as PEXAL_ELEMENT_KINDS does.
#define PEXAL_SHADER_KINDS(X, ...)                 \
    X(Nodal, 0, NodalField, None, 0, __VA_ARGS__)  \
    X(TexGrayU8, 1, Texture, U8, 1, __VA_ARGS__)   \
    X(TexGrayU16, 2, Texture, U16, 1, __VA_ARGS__) \
    X(TexGrayF64, 3, Texture, F64, 1, __VA_ARGS__) \
    X(TexRgbU8, 4, Texture, U8, 3, __VA_ARGS__)    \
    X(TexRgbU16, 5, Texture, U16, 3, __VA_ARGS__)  \
    X(TexRgbF64, 6, Texture, F64, 3, __VA_ARGS__)  \
    X(FuncGray, 7, Function, None, 1, __VA_ARGS__) \
    X(FuncRgb, 8, Function, None, 3, __VA_ARGS__)

enum class ShaderKind : std::uint8_t {
#define PEXAL_SHADER_VALUE(name, value, ...) name = value,
    PEXAL_SHADER_KINDS(PEXAL_SHADER_VALUE)
#undef PEXAL_SHADER_VALUE
};

inline constexpr ShaderKind kShaderKinds[] = {
#define PEXAL_SHADER_NAME(name, ...) ShaderKind::name,
    PEXAL_SHADER_KINDS(PEXAL_SHADER_NAME)
#undef PEXAL_SHADER_NAME
};
inline constexpr int kShaderKindCount = static_cast<int>(std::size(kShaderKinds));
// One past the largest shader value: the columns of a table indexed by it.
inline constexpr std::size_t kShaderKindSlots = [] {
    std::size_t n = 0;
    for (ShaderKind k : kShaderKinds)
        n = std::max<std::size_t>(n, std::size_t{1} + static_cast<std::uint8_t>(k));
    return n;
}();

// The facts of one shader kind; a value that is not a kind has `known` false
// and is of no family, no texel type and no planes.
struct ShaderKindFacts {
    bool known = false;
    ShaderFamily family = ShaderFamily::NodalField;
    TexelType texel = TexelType::None;
    std::uint32_t planes = 0;
};
constexpr ShaderKindFacts shaderKindFacts(ShaderKind k) noexcept {
    switch (k) {
#define PEXAL_SHADER_FACTS(name, value, family, texel, planes, ...) \
    case ShaderKind::name:                                          \
        return ShaderKindFacts{true, ShaderFamily::family, TexelType::texel, planes};
        PEXAL_SHADER_KINDS(PEXAL_SHADER_FACTS)
#undef PEXAL_SHADER_FACTS
    }
    return ShaderKindFacts{};
}

// The kinds of a family.
constexpr bool isShaderFamily(ShaderKind k, ShaderFamily f) noexcept {
    const ShaderKindFacts facts = shaderKindFacts(k);
    return facts.known && facts.family == f;
}
// The texture kinds: a texture array of texels and per-node UVs.
constexpr bool isTextureShader(ShaderKind k) noexcept {
    return isShaderFamily(k, ShaderFamily::Texture);
}
// The analytic function kinds.
constexpr bool isFunctionShader(ShaderKind k) noexcept {
    return isShaderFamily(k, ShaderFamily::Function);
}
// Output planes of a texture or function kind: 3 for the RGB kinds, else 1. A
// nodal field has as many planes as its field has components; 0 for it here.
constexpr std::uint32_t shaderPlanes(ShaderKind k) noexcept {
    return shaderKindFacts(k).planes;
}
// The kinds whose output has three planes (red, green, blue).
constexpr bool isRgbShader(ShaderKind k) noexcept {
    return shaderPlanes(k) == 3;
}
// A texture kind whose texels are doubles (and may be non-finite).
constexpr bool hasDoubleTexels(ShaderKind k) noexcept {
    return shaderKindFacts(k).texel == TexelType::F64;
}
// The texture kind of a texel type and plane count (Nodal when the list has
// none: the import asks only for pairs it has).
constexpr ShaderKind textureShaderKind(TexelType texel, std::uint32_t planes) noexcept {
    for (ShaderKind k : kShaderKinds) {
        const ShaderKindFacts f = shaderKindFacts(k);
        if (f.family == ShaderFamily::Texture && f.texel == texel && f.planes == planes) return k;
    }
    return ShaderKind::Nodal;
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
