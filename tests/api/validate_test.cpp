// The request validation on native records: the checks that no record coming
// through the imports can fail (they guard the native records as such), the
// lens, point-spread and rotation rules in detail, the function-shader
// parameter checks and the per-element checks. The checks a host can reach
// are covered through pexalRaster in tests/e2e.
#include "api/validate.h"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "api/import.h"
#include "e2e/host_scene.h"

namespace pexal {
namespace {

using pexal_test::HostScene;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A valid request as the entry hands it to the validation.
struct Request {
    HostScene scene;
    Arena arena;
    std::vector<MeshView> meshes;
    std::vector<CameraModel> cameras;
    RenderOptions options;
    std::vector<RenderGroup> groups{RenderGroup{nullptr, 1}};
    std::optional<NdArray> output;

    Request() { import(); }
    // Rebuilds meshes, cameras and options from the scene and overwrites what was there, so a case
    // must first change the scene, then import, then edit the native records. The groups and the
    // output are left alone.
    void import() {
        meshes = {importMesh(scene.mesh).value};
        cameras = {importCamera(scene.camera).value};
        options = importRenderOptions(arena, &scene.options).value;
    }
    // Runs the validation on the current native records and keeps just the code; tests that need
    // the figures call validateRenderRequest themselves. An unset output is passed as a null
    // pointer.
    ErrorCode validate(ValidationDepth depth = ValidationDepth::Full) const {
        return validateRenderRequest(groups, cameras, meshes, options, output ? &*output : nullptr,
                                     depth)
            .code;
    }
    MeshView& mesh() { return meshes[0]; }
    CameraModel& camera() { return cameras[0]; }
};

// One edit to a valid request and the code it must lead to. The edit is a plain function pointer,
// so the lambdas in the table capture nothing and take what they need from namespace scope.
struct Case {
    const char* what;
    void (*mutate)(Request&);
    ErrorCode expected;
};

class NativeChecks : public ::testing::TestWithParam<Case> {};

// The unchanged request has to pass first; otherwise a broken baseline could be mistaken for the
// effect of the edit. Rows that carry two faults at once also fix the order of the checks, because
// a single code comes back.
TEST_P(NativeChecks, FirstFailingCheckDecides) {
    Request r;
    ASSERT_EQ(r.validate(), ErrorCode::Ok);
    GetParam().mutate(r);
    EXPECT_EQ(r.validate(), GetParam().expected) << errorName(r.validate());
}

// One default entry gives the save-options row a valid pointer, so its failure comes from the
// count of 0 and not from a null pointer.
const ImageSaveOptions kNoSaveOptions[1] = {};

const Case kNativeCases[] = {
    {"full statistics of the first group before the second group's workers",
     [](Request& r) {
         // Two faults: the first group has two workers under full statistics, the second has none.
         // The first group's code must win, so the groups are checked one after the other and not
         // rule by rule. The next row swaps the faults.
         r.groups = {RenderGroup{nullptr, 2}, RenderGroup{nullptr, 0}};
         r.options.reportMode = ReportMode::Full;
         r.options.rasterWorkersPerJob = 2;
     },
     ErrorCode::FullStatsRequiresSingleRasterWorker},
    {"group without workers",
     [](Request& r) {
         r.groups = {RenderGroup{nullptr, 0}, RenderGroup{nullptr, 2}};
         r.options.reportMode = ReportMode::Full;
         r.options.rasterWorkersPerJob = 2;
     },
     ErrorCode::InvalidRenderGroupWorkers},
    {"full statistics, single-worker groups",
     [](Request& r) {
         r.groups = {RenderGroup{nullptr, 1}, RenderGroup{nullptr, 1}};
         r.options.reportMode = ReportMode::Full;
         // Four raster workers per job are accepted with full statistics because neither group has
         // more than one worker.
         r.options.rasterWorkersPerJob = 4;
     },
     ErrorCode::Ok},
    {"total threads 0", [](Request& r) { r.options.totalThreads = 0; },
     ErrorCode::InvalidTotalThreads},
    {"frame batch 0", [](Request& r) { r.options.frameBatchSize = 0; },
     ErrorCode::InvalidFrameBatchSize},
    {"geometry jobs 0", [](Request& r) { r.options.geomJobsInFlight = 0; },
     ErrorCode::InvalidGeomJobsInFlight},
    {"geometry workers 0", [](Request& r) { r.options.geomWorkersPerJob = 0; },
     ErrorCode::InvalidGeomWorkersPerJob},
    {"raster workers 0", [](Request& r) { r.options.rasterWorkersPerJob = 0; },
     ErrorCode::InvalidRasterWorkersPerJob},
    {"tile minimum 0", [](Request& r) { r.options.tileSizeMin = 0; },
     ErrorCode::InvalidTileSizeMin},
    {"tile maximum 0", [](Request& r) { r.options.tileSizeMax = 0; },
     ErrorCode::InvalidTileSizeMax},
    {"global tile minimum 0", [](Request& r) { r.options.globalSubpxTileSizeMin = 0; },
     ErrorCode::InvalidGlobalSubpxTileSizeMin},
    {"global tile maximum 0", [](Request& r) { r.options.globalSubpxTileSizeMax = 0; },
     ErrorCode::InvalidGlobalSubpxTileSizeMax},
    {"stripe minimum 0", [](Request& r) { r.options.globalSubpxStripeSizeMin = 0; },
     ErrorCode::InvalidGlobalSubpxStripeSizeMin},
    {"stripe maximum 0", [](Request& r) { r.options.globalSubpxStripeSizeMax = 0; },
     ErrorCode::InvalidGlobalSubpxStripeSizeMax},
    {"save buffers 0", [](Request& r) { r.options.saveFrameBuffCount = 0; },
     ErrorCode::InvalidSaveFrameBuffCount},
    {"image files without save options",
     [](Request& r) {
         r.options.saveStrategy = SaveStrategy::Both;
         r.options.imageSaveOptsCount = 0;
         r.options.imageSaveOpts = kNoSaveOptions;
     },
     ErrorCode::InvalidImageSaveOpts},
    {"memory output needs no save options",
     [](Request& r) {
         r.options.saveStrategy = SaveStrategy::Memory;
         r.options.imageSaveOptsCount = 0;
         // The extents are 1 camera, 2 frames, 1 plane and 48 x 64 pixels. The null data pointer
         // passes, so the validation judges the shape of the view and not its memory.
         r.output = makeContiguousView(nullptr, {1, 2, 1, 48, 64});
     },
     ErrorCode::Ok},
    {"full statistics without formats",
     [](Request& r) {
         r.options.reportMode = ReportMode::Full;
         r.options.fullStatsFormatsCount = 0;
     },
     ErrorCode::InvalidFullStatsFormats},
    {"coordinates of 2 columns", [](Request& r) { r.mesh().coords.cols = 2; },
     ErrorCode::InvalidCoordinateDimensions},
    {"coordinate count not 3 x nodes", [](Request& r) { r.mesh().coords.count = 11; },
     ErrorCode::InvalidCoordinateDimensions},
    {"connectivity count not elements x nodes", [](Request& r) { r.mesh().connectivity.count = 5; },
     ErrorCode::InvalidConnectivityDimensions},
    {"connectivity columns of another kind",
     [](Request& r) { r.mesh().elementKind = ElementKind::Quad4; },
     ErrorCode::InvalidConnectivityDimensions},
    {"displacement count not frames x nodes x 3",
     [](Request& r) {
         // The displacements have to be imported before the count is broken, because import()
         // would replace the edited mesh. 35 is not a multiple of 3, so no product of frames,
         // nodes and 3 coordinates can equal it.
         r.scene.useDisplacements();
         r.import();
         r.mesh().displacements.count = 35;
     },
     ErrorCode::InvalidDisplacementDimensions},
    {"texture height not the view's",
     [](Request& r) {
         r.scene.useTexture(0, 0);
         r.import();
         r.mesh().textureShader.texHeight = 5;
     },
     ErrorCode::InvalidTextureDimensions},
    {"RGB texture view of one channel",
     [](Request& r) {
         r.scene.useTexture(1, 0);
         r.import();
         // The first extent of the texture view is the channel count. The shader kind stays as
         // imported, so the two contradict each other.
         r.mesh().textureShader.texture.shape[0] = 1;
     },
     ErrorCode::InvalidTextureDimensions},
    {"nearest filter with a weight table",
     [](Request& r) {
         r.scene.useTexture(0, 0);
         r.import();
         r.mesh().textureShader.texSampleMode = TexSampleMode::TableNearest;
     },
     ErrorCode::InvalidTexSampleConfig},
    {"a shader kind without fields", [](Request& r) { r.mesh().shaderKind = ShaderKind{9}; },
     ErrorCode::NoOutputFields},
    // Tri3Opt and lenses: the rule looks at the model and, for the
    // polynomial models, at the coefficients and maps.
    {"Tri3Opt, Brown-Conrady polynomial, all zero, no map",
     [](Request& r) {
         // No coefficient and no map means nothing distorts, so the Tri3Opt rule lets the lens
         // through. The request still fails, with the code of the distortion check, because a
         // polynomial model needs a map.
         r.mesh().elementKind = ElementKind::Tri3Opt;
         r.camera().distortion.model = DistortionModel::BrownConradyPolynomial;
     },
     ErrorCode::InvalidCameraDistortion},
    {"Tri3Opt, Brown-Conrady polynomial with a NaN coefficient",
     [](Request& r) {
         r.mesh().elementKind = ElementKind::Tri3Opt;
         r.camera().distortion.model = DistortionModel::BrownConradyPolynomial;
         // A NaN counts as a coefficient that is not zero, so the Tri3Opt rule answers before the
         // check for finite values gets its turn.
         r.camera().distortion.p2 = kNaN;
     },
     ErrorCode::DistortionNotSuppedWithTri3Opt},
    {"Tri3Opt, extended polynomial with k6",
     [](Request& r) {
         r.mesh().elementKind = ElementKind::Tri3Opt;
         r.camera().distortion.model = DistortionModel::BrownConradyExtPolynomial;
         // A tiny value is enough: the comparison with zero has no tolerance.
         r.camera().distortion.k6 = 1e-300;
     },
     ErrorCode::DistortionNotSuppedWithTri3Opt},
    {"Tri3Opt, polynomial model with a map",
     [](Request& r) {
         r.mesh().elementKind = ElementKind::Tri3Opt;
         r.camera().distortion.model = DistortionModel::Polynomial;
         r.camera().distortion.forwardPresent = true;
         r.camera().distortion.forward.order = 1;
     },
     ErrorCode::DistortionNotSuppedWithTri3Opt},
    {"Tri3Opt, second camera distorts",
     [](Request& r) {
         r.mesh().elementKind = ElementKind::Tri3Opt;
         // Copies the first camera; push_back accepts an element of its own vector even when it
         // has to reallocate. The first camera stays undistorted, so a rule that looked at it
         // alone would miss the lens.
         r.cameras.push_back(r.camera());
         r.cameras[1].distortion.model = DistortionModel::BrownConradyExt;
     },
     ErrorCode::DistortionNotSuppedWithTri3Opt},
    {"polynomial model without a map",
     [](Request& r) { r.camera().distortion.model = DistortionModel::Polynomial; },
     ErrorCode::InvalidCameraDistortion},
    {"map of order 0",
     [](Request& r) {
         r.camera().distortion.model = DistortionModel::Polynomial;
         r.camera().distortion.inversePresent = true;
     },
     ErrorCode::InvalidCameraDistortion},
    {"extended model with an infinite k5",
     [](Request& r) {
         r.camera().distortion.model = DistortionModel::BrownConradyExt;
         // The extended model reads k5, so it has to be finite; plain Brown-Conrady does not, and
         // the next row passes with the same value.
         r.camera().distortion.k5 = kInf;
     },
     ErrorCode::InvalidCameraDistortion},
    {"Brown-Conrady ignores k5",
     [](Request& r) {
         r.camera().distortion.model = DistortionModel::BrownConrady;
         r.camera().distortion.k5 = kInf;
     },
     ErrorCode::Ok},
    {"anisotropic gaussian with sigma y 0",
     [](Request& r) {
         r.camera().psf.type = PsfType::AnisotropicGaussian;
         r.camera().psf.sigmaX = 1.0;
     },
     ErrorCode::InvalidCameraPsf},
    {"anisotropic gaussian with a NaN angle",
     [](Request& r) {
         // The initialiser runs type, half width, sigma x, sigma y, angle, support, separable.
         // Both sigmas and the support are valid, which leaves the angle as the one fault.
         r.camera().psf = {PsfType::AnisotropicGaussian, 0.0, 1.0, 1.0, kNaN, 2.0, false};
     },
     ErrorCode::InvalidCameraPsf},
    {"gaussian with negative support",
     [](Request& r) { r.camera().psf = {PsfType::Gaussian, 0.0, 1.0, 0.0, 0.0, -1.0, true}; },
     ErrorCode::InvalidCameraPsf},
    {"gaussian with support 0",
     [](Request& r) { r.camera().psf = {PsfType::Gaussian, 0.0, 1.0, 0.0, 0.0, 0.0, true}; },
     ErrorCode::Ok},
    {"pixel box of negative half width", [](Request& r) { r.camera().psf.halfWidth = -0.5; },
     ErrorCode::InvalidCameraPsf},
    {"rotation row 2% too long",
     [](Request& r) {
         for (double& v : r.camera().rotation[1]) v *= 1.02;
     },
     ErrorCode::InvalidCameraRotation},
    {"rotation row 0.4% too long passes",
     [](Request& r) {
         // A unit row scaled by 1.002 has a squared length of 1.004004, which the tolerance has to
         // admit, while the factor 1.02 above gives 1.0404 and must fail.
         for (double& v : r.camera().rotation[1]) v *= 1.002;
     },
     ErrorCode::Ok},
    {"rotation rows not orthogonal",
     [](Request& r) {
         // On an otherwise identity rotation the first row's squared length is 1.0004, close
         // enough to pass the length rule, and the determinant stays 1. The dot product of rows 0
         // and 1 is 0.02, so the orthogonality rule has to catch it.
         r.camera().rotation[0][1] = 0.02;
         r.camera().rotation[1][0] = 0.0;
     },
     ErrorCode::InvalidCameraRotation},
    {"reflection", [](Request& r) { r.camera().rotation[2][2] = -1.0; },
     ErrorCode::InvalidCameraRotation},
    {"stripe override aligned, minimum not",
     [](Request& r) {
         r.options.bufferMode = BufferMode::GlobalSubpxStripe;
         r.options.globalSubpxStripeSizeOverride = OptionalU16{258, true};
         r.options.globalSubpxTileSizeMin = 66;
         r.camera().subSample = 3;
     },
     ErrorCode::Ok},
    {"range-into-bounds from negative zero",
     [](Request& r) {
         r.mesh().common.scaleStrategy = ScaleStrategy::RangeIntoBounds;
         // Negative zero compares equal to zero, so a test for a negative minimum lets it pass; a
         // test of the sign bit would not.
         r.mesh().common.rangeMin = -0.0;
         r.mesh().common.rangeMax = 1.0;
     },
     ErrorCode::Ok},
    {"given bounds reversed",
     [](Request& r) {
         r.mesh().common.scaleStrategy = ScaleStrategy::GivenBounds;
         r.mesh().common.rangeMin = 1.0;
         r.mesh().common.rangeMax = 0.5;
     },
     ErrorCode::InvalidScalingBounds},
    {"bit depth 18", [](Request& r) { r.mesh().common.bitDepth = 0x112; },
     ErrorCode::InvalidShaderBitDepth},
    {"output array of 4 dimensions",
     [](Request& r) {
         r.options.saveStrategy = SaveStrategy::Memory;
         // The plane extent is left out. The element count, 1 x 2 x 48 x 64 = 6144, is the same as
         // with a plane extent of 1, so a check of the count alone would accept it.
         r.output = makeContiguousView(nullptr, {1, 2, 48, 64});
     },
     ErrorCode::InvalidOutputBuff},
};
INSTANTIATE_TEST_SUITE_P(Validation, NativeChecks, ::testing::ValuesIn(kNativeCases));

TEST(Validation, FiguresOfTheRequest) {
    Request r;
    r.scene.useDisplacements();  // 3 frames beat the field's 2
    r.import();
    // Wider but lower than the first camera, so the output takes its width of 800 from this one
    // and its height of 48 from the other.
    CameraModel wide = r.camera();
    wide.pixelsX = 800;
    wide.pixelsY = 20;
    r.cameras.push_back(wide);
    // Rgb turns the single field into three planes, which is why fieldCount and planeCount differ
    // below.
    r.options.imageMode = ImageMode::Rgb;
    const Result<RequestFigures> f = validateRenderRequest(r.groups, r.cameras, r.meshes, r.options,
                                                           nullptr, ValidationDepth::Full);
    ASSERT_TRUE(f.ok()) << errorName(f.code);
    EXPECT_EQ(f.value.frameCount, 3u);
    EXPECT_EQ(f.value.fieldCount, 1);
    EXPECT_EQ(f.value.planeCount, 3);
    EXPECT_EQ(f.value.dims.cameras, 2u);
    EXPECT_EQ(f.value.dims.frames, 3u);
    EXPECT_EQ(f.value.dims.planes, 3u);
    EXPECT_EQ(f.value.dims.height, 48u);
    EXPECT_EQ(f.value.dims.width, 800u);
}

TEST(Validation, WithoutMeshesModeZeroRendersOneFieldOfOneFrame) {
    Request r;
    r.meshes.clear();
    // At the memory-safety depth an empty mesh list is accepted, and the figures fall back to one
    // frame and one field instead of 0. Full depth refuses the same request.
    const Result<RequestFigures> f = validateRenderRequest(r.groups, r.cameras, r.meshes, r.options,
                                                           nullptr, ValidationDepth::MemorySafety);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f.value.frameCount, 1u);
    EXPECT_EQ(f.value.fieldCount, 1);
    EXPECT_EQ(r.validate(ValidationDepth::Full), ErrorCode::NoMeshes);
}

TEST(RequestFrameCount, DisplacementsDecideOverTheirOwnField) {
    HostScene s;
    std::vector<double> disp(5 * 4 * 3, 0.0), field(9 * 4, 0.0);
    s.mesh.displacements = {disp.data(), 5, 4, 3};
    s.mesh.nodal_field = {field.data(), 9, 4, 1};
    std::vector<MeshView> meshes{importMesh(s.mesh).value};
    // One mesh with both: its displacements win, although the field has more frames.
    EXPECT_EQ(requestFrameCount(meshes), 5u);
    s.mesh.displacements = {};
    meshes.push_back(importMesh(s.mesh).value);
    // The added mesh has no displacements, so its 9 field frames count, and the larger of 5 and 9
    // wins across meshes.
    EXPECT_EQ(requestFrameCount(meshes), 9u);
    s.useFunction(3, 0);
    // A function shader without displacements has no frames of its own, so the mesh reports 0. The
    // request as a whole does not go below 1, as the empty list shows.
    EXPECT_EQ(meshFrameCount(importMesh(s.mesh).value), 0u);
    EXPECT_EQ(requestFrameCount(std::span<const MeshView>{}), 1u);
}

// validateFuncShaderParams: which values each builtin reads and its own
// conditions.
TEST(FuncShaderParams, EveryBuiltinsRules) {
    // Starts from parameters that satisfy the builtin's rules: scales, lead and the whole builtin
    // array are 1, the rest keeps its defaults. A failing row then owes its failure to its own
    // edit.
    auto valid = [](FuncBuiltin b) {
        FuncShaderParams p;
        p.scale0 = 1.0;
        p.scale1 = 1.0;
        p.lead = 1.0;
        for (double& v : p.builtinParams) v = 1.0;
        p.builtin = b;
        return p;
    };
    struct Row {
        const char* what;
        FuncBuiltin builtin;
        void (*mutate)(FuncShaderParams&);
        bool ok;
    };
    // The rows bracket how far a builtin reads its array: Constant fails on an infinite value 2
    // and ignores value 3, Linear fails on value 10 and ignores 11. Scales must be finite and not
    // zero but may be negative, while a gain of 0 is fine.
    const Row rows[] = {
        {"scale0 0", FuncBuiltin::Constant, [](FuncShaderParams& p) { p.scale0 = 0.0; }, false},
        {"scale0 -2", FuncBuiltin::Constant, [](FuncShaderParams& p) { p.scale0 = -2.0; }, true},
        {"scale1 NaN", FuncBuiltin::Constant, [](FuncShaderParams& p) { p.scale1 = kNaN; }, false},
        {"gain 0", FuncBuiltin::Constant, [](FuncShaderParams& p) { p.gain = 0.0; }, true},
        {"offset1 inf", FuncBuiltin::Constant, [](FuncShaderParams& p) { p.offset1 = kInf; },
         false},
        {"bias NaN", FuncBuiltin::Constant, [](FuncShaderParams& p) { p.bias = kNaN; }, false},
        {"constant p3 inf unread", FuncBuiltin::Constant,
         [](FuncShaderParams& p) { p.builtinParams[3] = kInf; }, true},
        {"constant p2 inf", FuncBuiltin::Constant,
         [](FuncShaderParams& p) { p.builtinParams[2] = kInf; }, false},
        {"linear p10 inf", FuncBuiltin::Linear,
         [](FuncShaderParams& p) { p.builtinParams[10] = kInf; }, false},
        {"linear p11 unread", FuncBuiltin::Linear,
         [](FuncShaderParams& p) { p.builtinParams[11] = kNaN; }, true},
        {"quadratic p22 NaN", FuncBuiltin::Quadratic,
         [](FuncShaderParams& p) { p.builtinParams[22] = kNaN; }, false},
        {"sinCosPoly p12 NaN", FuncBuiltin::SinCosPoly,
         [](FuncShaderParams& p) { p.builtinParams[12] = kNaN; }, false},
        {"sinCos p13 unread", FuncBuiltin::SinCos,
         [](FuncShaderParams& p) { p.builtinParams[13] = kNaN; }, true},
        {"checker p6 inf", FuncBuiltin::Checker,
         [](FuncShaderParams& p) { p.builtinParams[6] = kInf; }, false},
        {"dots lead 0", FuncBuiltin::Dots, [](FuncShaderParams& p) { p.lead = 0.0; }, false},
        {"dots lead 1e-300, other values anything", FuncBuiltin::Dots,
         [](FuncShaderParams& p) {
             // The lead has to be finite and not zero, however small. The NaN in the array shows
             // that Dots leaves that value unread.
             p.lead = 1e-300;
             p.builtinParams[0] = kNaN;
         },
         true},
        {"dots lead NaN", FuncBuiltin::Dots, [](FuncShaderParams& p) { p.lead = kNaN; }, false},
        {"normalZ p6 NaN", FuncBuiltin::NormalZ,
         [](FuncShaderParams& p) { p.builtinParams[6] = kNaN; }, false},
        {"cosGrid p1 0", FuncBuiltin::CosGrid,
         [](FuncShaderParams& p) { p.builtinParams[1] = 0.0; }, false},
        {"cosGrid p1 1e-12, p2 -3", FuncBuiltin::CosGrid,
         [](FuncShaderParams& p) {
             p.builtinParams[1] = 1e-12;
             p.builtinParams[2] = -3.0;
         },
         true},
        {"cosGrid p4 inf", FuncBuiltin::CosGrid,
         [](FuncShaderParams& p) { p.builtinParams[4] = kInf; }, false},
        {"record builtin differs", FuncBuiltin::Linear,
         [](FuncShaderParams& p) { p.builtin = FuncBuiltin::Quadratic; }, false},
        {"record builtin equal in its low four bits", FuncBuiltin::Linear,
         [](FuncShaderParams& p) { p.builtin = FuncBuiltin{0x11}; }, true},
    };
    for (const Row& row : rows) {
        FuncShaderParams p = valid(row.builtin);
        row.mutate(p);
        // The builtin arrives twice, in the record and as an argument, and the two have to agree
        // in their low four bits: 0x11 is taken as 1, so it matches Linear.
        EXPECT_EQ(validateFuncShaderParams(p, row.builtin),
                  row.ok ? ErrorCode::Ok : ErrorCode::InvalidFuncShaderParams)
            << row.what;
    }
}

// A Quad9 element compares all 36 pairs of its node indices.
TEST(MeshElements, EveryPairOfAQuad9) {
    // Ten nodes for nine indices: node 9 is in range but belongs to no element, and 10 is the
    // first invalid index.
    std::vector<double> coords(10 * 3, 0.0);
    std::vector<std::uint32_t> conn{0, 1, 2, 3, 4, 5, 6, 7, 8};
    MeshView m;
    m.elementKind = ElementKind::Quad9;
    m.shaderKind = ShaderKind::FuncGray;
    m.coords = {coords.data(), 30, 10, 3};
    m.connectivity = {conn.data(), 9, 1, 9};
    // The span refers to m, and m to both vectors, so the edits below reach the checks without a
    // new view.
    const std::span<const MeshView> one(&m, 1);
    EXPECT_EQ(validateMeshElements(one), ErrorCode::Ok);
    // Positions 7 and 8 now share an index. This is the last of the 9 x 8 / 2 = 36 pairs, the one
    // that a loop ending too early would miss.
    conn[8] = 7;
    EXPECT_EQ(validateMeshElements(one), ErrorCode::DegenerateElementIndices);
    // The connectivity check by itself looks at the range of the indices, so a repeated index
    // passes here.
    EXPECT_EQ(checkConnectivityIndices(one), ErrorCode::Ok);
    // The duplicate is still in place, yet the index out of range decides.
    conn[0] = 10;
    EXPECT_EQ(validateMeshElements(one), ErrorCode::InvalidConnectivityIndex);
    EXPECT_EQ(checkConnectivityIndices(one), ErrorCode::InvalidConnectivityIndex);
    // Values come after the connectivity of the same mesh.
    coords[29] = kInf;
    EXPECT_EQ(validateMeshElements(one), ErrorCode::InvalidConnectivityIndex);
    // With the indices repaired, the infinity at coords[29] is left, the last coordinate of node
    // 9. The element does not use that node, so the coordinates are checked for the whole mesh and
    // not just for referenced nodes.
    conn[0] = 0;
    conn[8] = 8;
    EXPECT_EQ(validateMeshElements(one), ErrorCode::NonFiniteCoordinates);
}

}  // namespace
}  // namespace pexal
