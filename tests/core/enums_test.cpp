// The facts kept next to the enumerations: the rasteriser's instance axes of
// the report and buffer modes (values outside an enumeration fall back to the
// plain instance), the shader kinds' facts and the diagnostic maps' shapes.
#include "core/enums.h"

#include <gtest/gtest.h>

namespace pexal {
namespace {

TEST(InstanceAxes, ReportModeGivesTheStatisticsLevel) {
    const struct {
        ReportMode mode;
        StatsLevel level;
    } cases[] = {{ReportMode::None, StatsLevel::None},
                 {ReportMode::PerFrame, StatsLevel::Summary},
                 {ReportMode::Full, StatsLevel::Full},
                 {static_cast<ReportMode>(3), StatsLevel::None},
                 {static_cast<ReportMode>(255), StatsLevel::None}};
    for (const auto& c : cases)
        EXPECT_EQ(statsLevelFor(c.mode), c.level) << static_cast<int>(c.mode);
}

TEST(InstanceAxes, BufferModeGivesTheFamily) {
    EXPECT_EQ(bufferFamilyOf(BufferMode::TileLocal), BufferFamily::TileLocal);
    EXPECT_EQ(bufferFamilyOf(BufferMode::GlobalSubpxFull), BufferFamily::Global);
    EXPECT_EQ(bufferFamilyOf(BufferMode::GlobalSubpxStripe), BufferFamily::Global);
}

// Every shader kind's facts in one row: texture, function, output planes,
// double texels. A value past the enumeration is none of them.
TEST(ShaderKindFacts, OneRowPerKind) {
    const struct {
        ShaderKind kind;
        bool texture, function;
        std::uint32_t planes;
        bool doubles;
    } cases[] = {
        {ShaderKind::Nodal, false, false, 0, false},
        {ShaderKind::TexGrayU8, true, false, 1, false},
        {ShaderKind::TexGrayU16, true, false, 1, false},
        {ShaderKind::TexGrayF64, true, false, 1, true},
        {ShaderKind::TexRgbU8, true, false, 3, false},
        {ShaderKind::TexRgbU16, true, false, 3, false},
        {ShaderKind::TexRgbF64, true, false, 3, true},
        {ShaderKind::FuncGray, false, true, 1, false},
        {ShaderKind::FuncRgb, false, true, 3, false},
        {static_cast<ShaderKind>(9), false, false, 0, false},
        {static_cast<ShaderKind>(255), false, false, 0, false},
    };
    for (const auto& c : cases) {
        const int k = static_cast<int>(c.kind);
        EXPECT_EQ(isTextureShader(c.kind), c.texture) << k;
        EXPECT_EQ(isFunctionShader(c.kind), c.function) << k;
        EXPECT_EQ(shaderPlanes(c.kind), c.planes) << k;
        EXPECT_EQ(isRgbShader(c.kind), c.planes == 3) << k;
        EXPECT_EQ(hasDoubleTexels(c.kind), c.doubles) << k;
    }
}

// The element kind list as the import, the geometry and the rasteriser read
// it: which mesh types name a kind, its node count and its coverage; every
// other value names none and has no nodes.
TEST(ElementKindFacts, OneRowPerKind) {
    const struct {
        std::uint32_t value;
        bool kind;
        std::uint32_t nodes;
        ElementCoverage coverage;
    } cases[] = {
        {0, true, 3, ElementCoverage::EdgeGrid},    {1, true, 3, ElementCoverage::FixedLattice},
        {2, true, 6, ElementCoverage::Newton},      {3, false, 0, ElementCoverage::EdgeGrid},
        {4, true, 4, ElementCoverage::Newton},      {5, true, 8, ElementCoverage::Newton},
        {6, true, 9, ElementCoverage::Newton},      {7, false, 0, ElementCoverage::EdgeGrid},
        {255, false, 0, ElementCoverage::EdgeGrid}, {256, false, 0, ElementCoverage::EdgeGrid},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isElementKind(c.value), c.kind) << c.value;
        if (c.value > 255) continue;
        const auto k = static_cast<ElementKind>(c.value);
        EXPECT_EQ(nodesPerElement(k), c.nodes) << c.value;
        EXPECT_EQ(elementCoverage(k), c.coverage) << c.value;
        const int visited = visitElementKind(
            k, [](auto kind) { return static_cast<int>(decltype(kind)::value); }, -1);
        EXPECT_EQ(visited, c.kind ? static_cast<int>(c.value) : -1) << c.value;
    }
    // Every kind of the list has its row above.
    for (ElementKind k : kElementKinds) {
        bool listed = false;
        for (const auto& c : cases)
            listed = listed || (c.kind && c.value == static_cast<std::uint32_t>(k));
        EXPECT_TRUE(listed) << "no row for " << elementKindName(k) << " (value "
                            << static_cast<int>(k) << ")";
    }
    EXPECT_EQ(kElementKindSlots, 7u);
    int count = 0;
    forEachElementKind([&](auto) { ++count; });
    EXPECT_EQ(count, 6);
}

// The import picks a texture kind by texel type and plane count.
TEST(ShaderKindFacts, TextureKindOfTexelTypeAndPlanes) {
    EXPECT_EQ(textureShaderKind(TexelType::U8, 1), ShaderKind::TexGrayU8);
    EXPECT_EQ(textureShaderKind(TexelType::U16, 1), ShaderKind::TexGrayU16);
    EXPECT_EQ(textureShaderKind(TexelType::F64, 1), ShaderKind::TexGrayF64);
    EXPECT_EQ(textureShaderKind(TexelType::U8, 3), ShaderKind::TexRgbU8);
    EXPECT_EQ(textureShaderKind(TexelType::U16, 3), ShaderKind::TexRgbU16);
    EXPECT_EQ(textureShaderKind(TexelType::F64, 3), ShaderKind::TexRgbF64);
    for (ShaderKind k : kShaderKinds) {
        const ShaderKindFacts f = shaderKindFacts(k);
        EXPECT_TRUE(f.known);
        EXPECT_EQ(f.family == ShaderFamily::Texture, f.texel != TexelType::None)
            << static_cast<int>(k);
    }
    EXPECT_EQ(kShaderKindSlots, 9u);
}

TEST(DiagMapShapes, PixelNormalsAndTileMapsAmongSubpixelOnes) {
    for (int i = 0; i < kDiagMapCount; ++i) {
        const auto index = static_cast<DiagMapIndex>(i);
        DiagMapShape expected = DiagMapShape::Subpixel;
        if (index == DiagMapIndex::Occupancy) expected = DiagMapShape::Pixel;
        if (index == DiagMapIndex::Normals) expected = DiagMapShape::Normals;
        if (i >= 18) expected = DiagMapShape::Tile;
        EXPECT_EQ(diagMapShape(index), expected) << i;
    }
}

}  // namespace
}  // namespace pexal
