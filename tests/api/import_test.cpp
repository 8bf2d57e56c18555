// What the imports build from valid records. Their error names and check
// order are covered through pexalRaster in tests/e2e.
#include "api/import.h"

#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "core/emath.h"
#include "e2e/host_scene.h"

namespace pexal {
namespace {

using pexal_test::HostScene;

// The tests change fields of a host scene or of a zeroed options record, import it and check the
// typed result or the error code. Mesh views keep pointers into the scene's arrays, so the scene
// has to stay alive while a view is used, and address comparisons show that nothing was copied.
// The import decodes enumerations, applies defaults and refuses null pointers to non-empty arrays.
// Numeric camera values such as a zero pixel size pass through it unchanged for the validation to
// judge.
const void* const kNeverRead = reinterpret_cast<const void*>(std::uintptr_t{64});

// The shader tag chooses gray or RGB and the storage value chooses 8-bit, 16-bit or double
// samples; together they select one of six kinds.
TEST(ImportMesh, ShaderKindFromTagAndStorage) {
    struct Row {
        std::uint32_t tag, storage;
        ShaderKind kind;
        std::uint32_t channels;
    };
    const Row rows[] = {
        {0, 0, ShaderKind::TexGrayU8, 1},  {0, 1, ShaderKind::TexGrayU16, 1},
        {0, 2, ShaderKind::TexGrayF64, 1}, {1, 0, ShaderKind::TexRgbU8, 3},
        {1, 1, ShaderKind::TexRgbU16, 3},  {1, 2, ShaderKind::TexRgbF64, 3},
    };
    for (const Row& r : rows) {
        HostScene s;
        s.useTexture(r.tag, r.storage);
        const Result<MeshView> m = importMesh(s.mesh);
        ASSERT_TRUE(m.ok()) << errorName(m.code);
        EXPECT_EQ(m.value.shaderKind, r.kind);
        const TextureShaderView& t = m.value.textureShader;
        // The three arrays have different element types, so each arm is cast to give the
        // conditional expression a single pointer type.
        const void* picked = r.storage == 0   ? static_cast<const void*>(s.textureU8.data())
                             : r.storage == 1 ? static_cast<const void*>(s.textureU16.data())
                                              : static_cast<const void*>(s.textureF64.data());
        EXPECT_EQ(t.texture.data, picked);
        // Channels are the leading axis of the texture, so this extent is 1 for gray and 3 for
        // RGB.
        EXPECT_EQ(t.texture.shape[0], r.channels);
        EXPECT_EQ(t.texHeight, 4u);
        EXPECT_EQ(t.texWidth, 4u);
        EXPECT_EQ(t.uvs.data, s.uvs.data());
        EXPECT_EQ(t.uvs.shape[0], 4u);
    }

    HostScene s;
    s.mesh.shader_tag = 5;
    // Assigning may move the vector's storage, so the descriptor below takes the pointer only
    // afterwards. Four nodes with three values make the 12 elements.
    s.field.assign(3 * 4, 1.0);
    s.mesh.nodal_field = {s.field.data(), 1, 4, 3};
    ASSERT_TRUE(importMesh(s.mesh).ok());
    EXPECT_EQ(importMesh(s.mesh).value.shaderKind, ShaderKind::Nodal);
    // Tags 3 and 4 are the gray and RGB function shaders; no storage value takes part in the
    // choice here.
    s.useFunction(3, 0);
    EXPECT_EQ(importMesh(s.mesh).value.shaderKind, ShaderKind::FuncGray);
    s.useFunction(4, 0);
    EXPECT_EQ(importMesh(s.mesh).value.shaderKind, ShaderKind::FuncRgb);
}

TEST(ImportMesh, ViewsPointIntoCallerArrays) {
    HostScene s;
    s.useDisplacements();
    const Result<MeshView> m = importMesh(s.mesh);
    ASSERT_TRUE(m.ok());
    const MeshView& v = m.value;
    EXPECT_EQ(v.elementKind, ElementKind::Tri3);
    EXPECT_EQ(v.coords.data, s.coords.data());
    // Four nodes with three coordinates each.
    EXPECT_EQ(v.coords.count, 12u);
    EXPECT_EQ(v.connectivity.data, s.connectivity.data());
    EXPECT_EQ(v.connectivity.rows, 2u);
    EXPECT_EQ(v.connectivity.cols, 3u);
    ASSERT_TRUE(v.hasDisplacements);
    EXPECT_EQ(v.displacements.data, s.displacements.data());
    EXPECT_EQ(v.displacements.count, 36u);
    // One frame spans 12 values, so the 36 displacements make three frames.
    EXPECT_EQ(v.displacements.strides[0], 12u);
    EXPECT_EQ(v.fieldShader.field.data, s.field.data());
    EXPECT_EQ(v.fieldShader.field.shape[0], 2u);
}

TEST(ImportMesh, AbsentAndEmptyArrays) {
    HostScene s;
    s.mesh.displacements = {s.displacements.data(), 5, 100, 0};  // one zero extent: absent
    // Null is accepted here because zero rows leave nothing to read. The column counts still have
    // to suit the mesh, hence the 3 for the triangle's connectivity below.
    s.mesh.coords = {nullptr, 0, 3};
    s.mesh.connectivity = {nullptr, 0, 3};
    const Result<MeshView> m = importMesh(s.mesh);
    ASSERT_TRUE(m.ok()) << errorName(m.code);
    EXPECT_FALSE(m.value.hasDisplacements);
    EXPECT_EQ(m.value.coords.rows, 0u);

    // Ten rows of three would mean 30 values behind a null pointer, which is refused.
    s.mesh.coords = {nullptr, 10, 3};
    EXPECT_EQ(importMesh(s.mesh).code, ErrorCode::NullPointer);
}

TEST(ImportMesh, ConnectivityColumnsFollowTheKind) {
    HostScene s;
    // The pointer leads to no real array, so the import has to decide from the extents alone;
    // reading through it would most likely crash the test.
    s.mesh.coords = {kNeverRead, 9, 3};
    s.mesh.connectivity = {kNeverRead, 1, 9};
    s.mesh.nodal_field = {kNeverRead, 1, 9, 1};
    s.mesh.mesh_type = 5;  // Quad8
    // Quad8 has eight nodes, so nine columns do not fit it, while the same record passes as Quad9
    // just below.
    EXPECT_EQ(importMesh(s.mesh).code, ErrorCode::InvalidConnectShape);
    s.mesh.mesh_type = 6;  // Quad9
    EXPECT_TRUE(importMesh(s.mesh).ok());
    // Type 3 is left out because it is not a valid mesh type, and type 6 has just been checked.
    for (std::uint32_t type : {0u, 1u, 2u, 4u, 5u}) {
        s.mesh.mesh_type = type;
        s.mesh.connectivity.cols = nodesPerElement(static_cast<ElementKind>(type));
        EXPECT_TRUE(importMesh(s.mesh).ok()) << type;
    }
}

// A given bit depth is stored with 0x100 added, so 8 becomes 0x108 and an explicit 0 becomes
// 0x100. That keeps it distinct from -1, which means absent and is stored as 0.
TEST(ImportMesh, BitDepthAndBounds) {
    HostScene s;
    struct Row {
        std::int32_t given;
        std::uint16_t stored;
    };
    for (const Row& r : {Row{-1, 0}, Row{0, 0x100}, Row{8, 0x108}, Row{255, 0x1FF}}) {
        s.mesh.bit_depth = r.given;
        EXPECT_EQ(importMesh(s.mesh).value.common.bitDepth, r.stored) << r.given;
    }
    s.mesh.range_min = 2.0;
    s.mesh.range_max = 5.0;
    // Strategies 0 and 1 reset the bounds to zero; 2 and 3 keep the given 2.0 and 5.0.
    for (std::uint32_t strategy : {0u, 1u, 2u, 3u}) {
        s.mesh.scale_strategy = strategy;
        const ShaderCommon c = importMesh(s.mesh).value.common;
        EXPECT_EQ(c.rangeMin, strategy >= 2 ? 2.0 : 0.0) << strategy;
        EXPECT_EQ(c.rangeMax, strategy >= 2 ? 5.0 : 0.0) << strategy;
    }
}

// A field is looked at only when the chosen shader needs it, so leftovers from another shader must
// not make the import fail.
TEST(ImportMesh, FieldsOtherShadersDoNotUseAreIgnored) {
    HostScene s;
    s.useFunction(3, 0);
    s.mesh.scale_over = 2;
    s.mesh.tex_sample = 99;
    s.mesh.nodal_field = {nullptr, 0, 0, 0};
    s.mesh.uvs = {nullptr, 10, 0};  // rows without columns: no UVs
    const Result<MeshView> m = importMesh(s.mesh);
    ASSERT_TRUE(m.ok()) << errorName(m.code);
    EXPECT_FALSE(m.value.funcShader.hasUvs);

    HostScene t;
    t.mesh.shader_tag = 2;
    t.field.assign(4 * 4, 0.0);
    t.mesh.nodal_field = {t.field.data(), 1, 4, 4};  // 4 components pass the import
    // A null pointer with 7 by 5 extents would be refused if it were examined; this nodal shader
    // has no use for UVs, so it passes.
    t.mesh.uvs = {nullptr, 7, 5};
    EXPECT_TRUE(importMesh(t.mesh).ok());
}

// The blocks are filled with separate number ranges, so a value tells both its block and its
// index. Element 0 of the selected block becomes lead and element i + 1 becomes builtinParams[i]:
// quadratic entry 23, holding 123, arrives at index 22.
TEST(ImportMesh, FunctionParameterBlocks) {
    HostScene s;
    s.useFunction(3, 0);
    s.mesh.func_header[2] = 0.25;
    s.mesh.func_header[5] = -1.0;
    for (int i = 0; i < 24; ++i) s.mesh.func_quadratic[i] = 100.0 + i;
    for (int i = 0; i < 12; ++i) s.mesh.func_linear[i] = 200.0 + i;

    s.mesh.func_builtin = 2;
    FuncShaderParams p = importMesh(s.mesh).value.funcShader.params;
    EXPECT_EQ(p.offset0, 0.25);
    EXPECT_EQ(p.bias, -1.0);
    EXPECT_EQ(p.lead, 100.0);
    EXPECT_EQ(p.builtinParams[0], 101.0);
    EXPECT_EQ(p.builtinParams[22], 123.0);
    EXPECT_EQ(p.builtin, FuncBuiltin::Quadratic);

    // Builtin 1 reads the linear block, whose last entry, 211, lands at index 10.
    s.mesh.func_builtin = 1;
    p = importMesh(s.mesh).value.funcShader.params;
    EXPECT_EQ(p.lead, 200.0);
    EXPECT_EQ(p.builtinParams[10], 211.0);

    // The checker's block holds two values; the rest of its parameters are fixed.
    s.mesh.func_builtin = 5;
    s.mesh.func_checker[0] = 0.2;
    s.mesh.func_checker[1] = 0.8;
    s.mesh.func_coord_mode = 1;
    const MeshView v = importMesh(s.mesh).value;
    p = v.funcShader.params;
    EXPECT_EQ(p.lead, 0.2);
    EXPECT_EQ(p.builtinParams[0], 0.8);
    // After the two given values come three zeros and then three ones, whatever the caller's other
    // blocks hold.
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(p.builtinParams[i], 0.0);
    for (int i = 4; i <= 6; ++i) EXPECT_EQ(p.builtinParams[i], 1.0);
    EXPECT_EQ(v.funcShader.builtin, FuncBuiltin::Checker);
    EXPECT_EQ(v.funcShader.coordMode, FuncCoordMode::ElementLocal);
}

TEST(ImportMeshes, ArrayAndFailures) {
    Arena arena;
    // A null array is fine with a count of 0, and the arena must not reserve memory for it.
    const Result<std::span<MeshView>> none = importMeshes(arena, nullptr, 0);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none.value.empty());
    EXPECT_EQ(arena.bytesReserved(), 0u);

    HostScene s;
    // Copying the record copies only its pointers, so the three meshes share the scene's arrays.
    MeshDesc meshes[3] = {s.mesh, s.mesh, s.mesh};
    // Only the middle mesh differs, so finding the change at index 1 shows that the order is kept.
    meshes[1].normal_type = 2;
    const Result<std::span<MeshView>> three = importMeshes(arena, meshes, 3);
    ASSERT_TRUE(three.ok());
    ASSERT_EQ(three.value.size(), 3u);
    EXPECT_EQ(three.value[1].common.normalType, NormalType::Smoothed);

    // One bad mesh fails the whole array, even when it comes last.
    meshes[2].mesh_type = 3;
    EXPECT_EQ(importMeshes(arena, meshes, 3).code, ErrorCode::InvalidMeshType);
}

TEST(ImportCamera, RotationAndCopies) {
    HostScene s;
    const Result<CameraModel> id = importCamera(s.camera);
    ASSERT_TRUE(id.ok());
    // Zero angles must give the identity exactly, hence no tolerance.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(id.value.rotation[r][c], r == c ? 1.0 : 0.0);
    }
    EXPECT_EQ(id.value.pixelsX, 64u);
    EXPECT_EQ(id.value.focalLength, 0.025);
    EXPECT_EQ(id.value.roiCent[1], 0.05);
    EXPECT_EQ(id.value.subSample, 2u);
    EXPECT_EQ(id.value.psf.type, PsfType::PixelBox);
    EXPECT_EQ(id.value.psf.halfWidth, 0.5);

    s.camera.rot_alpha_z = std::numbers::pi / 2;
    // A quarter turn about z takes the x axis to y, as the first column (0, 1, 0) shows. The
    // cosine of a rounded pi / 2 is not exactly zero, so this comparison needs a tolerance.
    const double expected[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
    CameraModel m = importCamera(s.camera).value;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(m.rotation[r][c], expected[r][c], 1e-15);
    }

    // Beta and gamma together: R = Rz Ry Rx written out.
    s.camera.rot_alpha_z = 0.3;
    s.camera.rot_beta_y = -0.7;
    s.camera.rot_gamma_x = 1.1;
    m = importCamera(s.camera).value;
    // The expected terms use emath and not the standard library, because the exact comparisons
    // below would fail on a difference in the last bit.
    const double ca = emath::cos(0.3), sa = emath::sin(0.3), cb = emath::cos(-0.7);
    const double sb = emath::sin(-0.7), cg = emath::cos(1.1), sg = emath::sin(1.1);
    EXPECT_EQ(m.rotation[0][1], ca * sb * sg - sa * cg);
    EXPECT_EQ(m.rotation[1][2], sa * sb * cg - ca * sg);
    EXPECT_EQ(m.rotation[2][0], -sb);
    EXPECT_EQ(m.rotation[2][1], cb * sg);

    // The opencv flag changes no pose.
    s.camera.coord_sys = 1;
    // The flag is carried along in coordSys, while the rotation stays as it was for the same
    // angles.
    const CameraModel cv = importCamera(s.camera).value;
    EXPECT_EQ(cv.coordSys, CoordSys::OpenCv);
    EXPECT_EQ(cv.rotation[0][1], m.rotation[0][1]);
}

TEST(ImportCamera, LensRecords) {
    HostScene s;
    s.camera.k1 = 0.1;
    s.camera.k4 = 0.4;
    s.camera.p2 = 0.02;
    s.camera.distortion_model = 1;  // ignores k4 to k6
    DistortionParams d = importCamera(s.camera).value.distortion;
    EXPECT_EQ(d.model, DistortionModel::BrownConrady);
    EXPECT_EQ(d.k1, 0.1);
    // The record still holds 0.4, but model 1 has no such term and the import sets it to zero;
    // model 2 keeps it.
    EXPECT_EQ(d.k4, 0.0);
    EXPECT_EQ(d.p2, 0.02);
    s.camera.distortion_model = 2;
    EXPECT_EQ(importCamera(s.camera).value.distortion.k4, 0.4);

    // Model 3 is purely polynomial, so k1 comes back as zero although the record still holds 0.1.
    s.camera.distortion_model = 3;
    s.camera.poly_has_forward = 5;  // any non-zero byte
    s.camera.poly_forward_u[9] = 0.9;
    s.camera.poly_inv_v[0] = -0.1;
    d = importCamera(s.camera).value.distortion;
    EXPECT_TRUE(d.forwardPresent);
    // The inverse counts as absent because its flag is zero, yet its coefficients are copied all
    // the same. Callers must test the flag, not the coefficients.
    EXPECT_FALSE(d.inversePresent);
    EXPECT_EQ(d.forward.order, 2);  // poly_order 0 selects 2
    EXPECT_EQ(d.inverse.order, 2);
    EXPECT_EQ(d.forward.u[9], 0.9);  // all ten always copied
    EXPECT_EQ(d.inverse.v[0], -0.1);
    EXPECT_EQ(d.k1, 0.0);
    s.camera.poly_order = 1;
    EXPECT_EQ(importCamera(s.camera).value.distortion.forward.order, 1);

    // Model 5 combines both groups: the k terms and the polynomial are kept together.
    s.camera.distortion_model = 5;
    d = importCamera(s.camera).value.distortion;
    EXPECT_EQ(d.k4, 0.4);
    EXPECT_TRUE(d.forwardPresent);
}

TEST(ImportCamera, PsfRecordsAndUncheckedValues) {
    HostScene s;
    s.camera.psf_separable = 7;  // not examined for the pixel box
    EXPECT_TRUE(importCamera(s.camera).ok());

    // For type 2 the separable field is read, unlike for the pixel box above.
    s.camera.psf_type = 2;
    s.camera.psf_separable = 1;
    s.camera.psf_sigma_x = 0.7;
    s.camera.psf_sigma_y = 0.9;
    s.camera.psf_angle = 0.3;
    s.camera.psf_support_px = 3.0;
    const PsfParams p = importCamera(s.camera).value.psf;
    EXPECT_EQ(p.type, PsfType::AnisotropicGaussian);
    EXPECT_EQ(p.sigmaX, 0.7);
    EXPECT_EQ(p.sigmaY, 0.9);
    EXPECT_EQ(p.angle, 0.3);
    EXPECT_EQ(p.supportPx, 3.0);
    EXPECT_TRUE(p.separable);

    // Range checks belong to the validation.
    s.camera.pixel_size_x = 0.0;
    s.camera.focal_length = -1.0;
    s.camera.pixels_x = 0;
    // This is an enumeration and not a range, so the import decodes it, while the zero and
    // negative values above pass unchanged.
    s.camera.subpx_centre_map = 2;
    const Result<CameraModel> m = importCamera(s.camera);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m.value.subpxCentreMap, SubpixelCentreMapMode::PerPixelDerivatives);
}

// Zero in a count or size field means "not given" and selects the default, so a host may clear the
// record and set only what it needs.
TEST(ImportRenderOptions, AllZeroRecordGivesTheDefaults) {
    Arena arena;
    const RenderOptionsDesc desc{};
    const Result<RenderOptions> r = importRenderOptions(arena, &desc);
    ASSERT_TRUE(r.ok());
    const RenderOptions& o = r.value;
    EXPECT_EQ(o.renderMode, RenderMode::FrameByFrame);
    EXPECT_EQ(o.totalThreads, 1);
    EXPECT_EQ(o.frameBatchSize, 1);
    EXPECT_EQ(o.geomJobsInFlight, 1);
    EXPECT_EQ(o.geomWorkersPerJob, 1);
    EXPECT_EQ(o.rasterWorkersPerJob, 1);
    EXPECT_EQ(o.tileSizeMin, 1);
    EXPECT_EQ(o.tileSizeMax, 256);
    // An override of zero is absent, not a size of zero.
    EXPECT_FALSE(o.tileSizeOverride.present);
    EXPECT_EQ(o.globalSubpxTileSizeMin, 64);
    EXPECT_EQ(o.globalSubpxTileSizeMax, 1024);
    EXPECT_EQ(o.globalSubpxStripeSizeMin, 256);
    EXPECT_EQ(o.globalSubpxStripeSizeMax, 4096);
    EXPECT_FALSE(o.globalSubpxTileSizeOverride.present);
    EXPECT_FALSE(o.globalSubpxStripeSizeOverride.present);
    EXPECT_FALSE(o.rasterHaloPxOverride.present);
    EXPECT_EQ(o.saveFrameBuffCount, 3u);
    EXPECT_EQ(o.backgroundValue, 0.0);
    EXPECT_EQ(o.bufferMode, BufferMode::TileLocal);
    EXPECT_EQ(o.validateInputMode, ValidateInputMode::None);
    EXPECT_EQ(o.reportMode, ReportMode::None);
    EXPECT_EQ(o.saveStrategy, SaveStrategy::ImageFiles);
    EXPECT_FALSE(o.diag.solverTable || o.diag.normals);
    // The null name pointer selects this pattern; its length leaves out the terminating zero.
    EXPECT_EQ(o.outputNameFormat, "cam{camera}_frame{frame}_field{field}");
    EXPECT_EQ(o.outputNameFormat.size(), 37u);

    ASSERT_EQ(o.imageSaveOptsCount, 1u);
    const ImageSaveOptions& save = o.imageSaveOpts[0];
    EXPECT_EQ(save.imageFormat, ImageFormat::Csv);
    EXPECT_FALSE(save.bitDepth.present);
    EXPECT_EQ(save.scaleStrategy, ScaleStrategy::AsIs);
    EXPECT_EQ(save.channelsPerFile, 1u);

    // The full statistics are set up for two formats: an 8-bit BMP scaled to its own minimum and
    // maximum, and a CSV file without a bit depth.
    ASSERT_EQ(o.fullStatsFormatsCount, 2u);
    EXPECT_EQ(o.fullStatsFormats[0].imageFormat, ImageFormat::Bmp);
    EXPECT_EQ(o.fullStatsFormats[0].scaleStrategy, ScaleStrategy::OwnMinMax);
    EXPECT_TRUE(o.fullStatsFormats[0].bitDepth.present);
    EXPECT_EQ(o.fullStatsFormats[0].bitDepth.value, 8);
    EXPECT_EQ(o.fullStatsFormats[1].imageFormat, ImageFormat::Csv);
    EXPECT_FALSE(o.fullStatsFormats[1].bitDepth.present);
}

TEST(ImportRenderOptions, ValuesKeptAndNarrowed) {
    Arena arena;
    RenderOptionsDesc d{};
    d.render_mode = 1;
    d.total_threads = 12;
    d.tile_size_override = 32;
    d.global_subpx_stripe_size_override = 512;
    d.background_value = -3.5;
    // Flag bytes count as true for any non-zero value, so 0x80 and the 0xFF below work like 1.
    d.async_save = 0x80;
    d.image_format = 4;
    d.bit_depth = 16;
    d.scale_strategy = 1;
    d.range_min = 2.0;
    d.range_max = 5.0;
    d.diag_iters = 1;
    d.diag_normals = 0xFF;
    d.buffer_mode = 2;
    d.report_mode = 2;
    d.validate_input_mode = 1;
    const char name[] = "f{frame:04}";
    // The options refer to this buffer directly, so it has to live as long as they are used.
    d.output_name_format = name;
    RenderOptions o = importRenderOptions(arena, &d).value;
    EXPECT_EQ(o.renderMode, RenderMode::AllJobs);
    EXPECT_EQ(o.totalThreads, 12);
    EXPECT_TRUE(o.tileSizeOverride.present);
    EXPECT_EQ(o.tileSizeOverride.value, 32);
    EXPECT_EQ(o.globalSubpxStripeSizeOverride.value, 512);
    EXPECT_EQ(o.backgroundValue, -3.5);
    EXPECT_TRUE(o.asyncSave);
    EXPECT_EQ(o.imageSaveOpts[0].imageFormat, ImageFormat::Tiff);
    EXPECT_TRUE(o.imageSaveOpts[0].bitDepth.present);
    EXPECT_EQ(o.imageSaveOpts[0].bitDepth.value, 16);
    EXPECT_EQ(o.imageSaveOpts[0].rangeMin, 0.0);  // strategy 1 drops the bounds
    EXPECT_EQ(o.imageSaveOpts[0].rangeMax, 0.0);
    EXPECT_TRUE(o.diag.iters);
    EXPECT_FALSE(o.diag.xi);
    EXPECT_TRUE(o.diag.normals);
    EXPECT_EQ(o.bufferMode, BufferMode::GlobalSubpxStripe);
    EXPECT_EQ(o.reportMode, ReportMode::Full);
    EXPECT_EQ(o.validateInputMode, ValidateInputMode::Request);
    EXPECT_EQ(o.outputNameFormat.data(), name);  // referenced, not copied
    // The array has 12 bytes including the terminating zero, so the length must be 11.
    EXPECT_EQ(o.outputNameFormat.size(), sizeof name - 1);

    // Strategy 3 uses explicit bounds, so the same 2.0 and 5.0 that strategy 1 dropped now come
    // through.
    d.scale_strategy = 3;
    o = importRenderOptions(arena, &d).value;
    EXPECT_EQ(o.imageSaveOpts[0].rangeMin, 2.0);
    EXPECT_EQ(o.imageSaveOpts[0].rangeMax, 5.0);

    // An empty name stays empty; only a null pointer selects the default pattern.
    d.output_name_format = "";
    EXPECT_EQ(importRenderOptions(arena, &d).value.outputNameFormat.size(), 0u);
}

TEST(ImportRenderOptions, LargestValueOfEveryEnumerationFails) {
    struct Row {
        // A pointer to member lets a single loop set a different field for each row.
        std::uint32_t RenderOptionsDesc::*field;
        ErrorCode expected;
    };
    const Row rows[] = {
        {&RenderOptionsDesc::render_mode, ErrorCode::InvalidRenderMode},
        {&RenderOptionsDesc::geometry_scheduling_mode, ErrorCode::InvalidGeometrySchedulingMode},
        {&RenderOptionsDesc::save_strategy, ErrorCode::InvalidSaveStrategy},
        {&RenderOptionsDesc::image_mode, ErrorCode::InvalidImageMode},
        {&RenderOptionsDesc::hull_mode, ErrorCode::InvalidHullMode},
        {&RenderOptionsDesc::newton_seed_mode, ErrorCode::InvalidNewtonSeedMode},
        {&RenderOptionsDesc::newton_seed_reuse, ErrorCode::InvalidNewtonSeedReuse},
        {&RenderOptionsDesc::validate_input_mode, ErrorCode::InvalidValidateInputMode},
        {&RenderOptionsDesc::report_mode, ErrorCode::InvalidReportMode},
        {&RenderOptionsDesc::buffer_mode, ErrorCode::InvalidBufferMode},
        {&RenderOptionsDesc::image_format, ErrorCode::InvalidImageFormat},
        {&RenderOptionsDesc::scale_strategy, ErrorCode::InvalidScaleStrategy},
        {&RenderOptionsDesc::bit_depth, ErrorCode::InvalidImageSaveOpts},
    };
    Arena arena;
    for (const Row& r : rows) {
        // Starting from a zeroed record leaves one bad field per row, so the error can only come
        // from that field.
        RenderOptionsDesc d{};
        d.*r.field = UINT32_MAX;
        EXPECT_EQ(importRenderOptions(arena, &d).code, r.expected) << errorName(r.expected);
        // The low byte of 0x100 is zero, so narrowing to a byte before the check would turn it
        // into a valid 0 and hide the error.
        d.*r.field = 0x100;
        EXPECT_EQ(importRenderOptions(arena, &d).code, r.expected) << errorName(r.expected);
    }
}

}  // namespace
}  // namespace pexal
