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
