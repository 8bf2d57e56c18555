/*
 * Pins how calcOutputDims derives the extents of an output from cameras, meshes and an image mode.
 * The test runs a table of requests through one loop and compares the error code first, then the
 * five extents. The mesh views come from a small helper that sets shapes, kind and flags but no
 * data, which is enough for the calls made here.
 */
#include "api/output_dims.h"

#include <gtest/gtest.h>

#include <vector>

namespace pexal {
namespace {

// A dispFrames of 0 builds a mesh without displacements. The field shape is written whatever the
// kind, so texture meshes pass zeros.
MeshView mesh(ShaderKind kind, std::uint32_t fieldFrames, std::uint32_t components,
              std::uint32_t dispFrames) {
    MeshView m;
    m.shaderKind = kind;
    m.fieldShader.field.ndim = 3;
    m.fieldShader.field.shape[0] = fieldFrames;
    m.fieldShader.field.shape[2] = components;
    if (dispFrames != 0) {
        m.hasDisplacements = true;
        m.displacements.ndim = 3;
        m.displacements.shape[0] = dispFrames;
        m.displacements.shape[2] = 3;
    }
    return m;
}

TEST(OutputDims, FramesPlanesAndLargestCamera) {
    CameraModel a, b;
    a.pixelsX = 640;
    a.pixelsY = 480;
    b.pixelsX = 320;
    b.pixelsY = 960;
    // Camera a is wider and b is taller, so the pair must give 960 x 640: the largest extent per
    // axis, which is neither camera's own size.
    const std::vector<CameraModel> one{a}, two{a, b};
    const MeshView grey = mesh(ShaderKind::TexGrayU8, 0, 0, 0);
    const MeshView rgb = mesh(ShaderKind::TexRgbF64, 0, 0, 0);
    const struct {
        const char* what;
        std::vector<MeshView> meshes;
        const std::vector<CameraModel>* cams;
        ImageMode mode;
        ErrorCode error;
        // Field frames 5 beside displacement frames 3 in another mesh give 5, while 7 and 2 within
        // one mesh give 2. A component count of 259 is 256 + 3, so 3 planes remain in 8 bits.
        OutputDims dims;
    } cases[] = {
        {"grey texture", {grey}, &one, ImageMode::Fields, ErrorCode::Ok, {1, 1, 1, 480, 640}},
        {"field frames beside displacement frames",
         {mesh(ShaderKind::Nodal, 5, 1, 0), mesh(ShaderKind::FuncGray, 0, 0, 3)},
         &one,
         ImageMode::Fields,
         ErrorCode::Ok,
         {1, 5, 1, 480, 640}},
        {"displacements win over the field",
         {mesh(ShaderKind::Nodal, 7, 1, 2)},
         &one,
         ImageMode::Fields,
         ErrorCode::Ok,
         {1, 2, 1, 480, 640}},
        {"grey of rgb and grey meshes",
         {rgb, grey},
         &one,
         ImageMode::Grey,
         ErrorCode::Ok,
         {1, 1, 1, 480, 640}},
        {"rgb of grey meshes",
         {grey, grey},
         &one,
         ImageMode::Rgb,
         ErrorCode::Ok,
         {1, 1, 3, 480, 640}},
        {"grey of two components",
         {mesh(ShaderKind::Nodal, 1, 2, 0)},
         &one,
         ImageMode::Grey,
         ErrorCode::UnsuppedImageModeFieldCount,
         {}},
        {"fields of two components",
         {mesh(ShaderKind::Nodal, 1, 2, 0)},
         &one,
         ImageMode::Fields,
         ErrorCode::Ok,
         {1, 1, 2, 480, 640}},
        {"component count in 8 bits",
         {mesh(ShaderKind::Nodal, 1, 259, 0)},
         &one,
         ImageMode::Fields,
         ErrorCode::Ok,
         {1, 1, 3, 480, 640}},
        {"two cameras", {grey}, &two, ImageMode::Fields, ErrorCode::Ok, {2, 1, 1, 960, 640}},
    };
    for (const auto& c : cases) {
        const Result<OutputDims> r = calcOutputDims(*c.cams, c.meshes, c.mode);
        EXPECT_EQ(r.code, c.error) << c.what;
        // A failing row has no extents to compare; its empty dims are a filler.
        if (!r) continue;
        EXPECT_EQ(r.value.cameras, c.dims.cameras) << c.what;
        EXPECT_EQ(r.value.frames, c.dims.frames) << c.what;
        EXPECT_EQ(r.value.planes, c.dims.planes) << c.what;
        EXPECT_EQ(r.value.height, c.dims.height) << c.what;
        EXPECT_EQ(r.value.width, c.dims.width) << c.what;
    }
}

}  // namespace
}  // namespace pexal
