// pexalRaster as a host sees it: every import and validation error of a
// render request comes back by name through pexalGetLastError, in the order
// the checks run. Rows that expect kPassed only claim that no check of the
// request failed: the call then reaches the render stages.
#ifdef _WIN32
#include <windows.h>
// windows.h defines these as empty macros; the library uses them as names.
#undef far
#undef near
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/c_errors.h"
#include "e2e/host_scene.h"
#include "pexal/pexal.h"

namespace {

using pexal_test::HostScene;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Stands in the expected column of a table in place of an error name. Its brackets and spaces keep
// it from ever equalling one, since the error names are single words.
const char* const kPassed = "(reaches the render stages)";

// The outcomes of a request that passed every check: success, or the render
// stages' own error for memory output without an array (below
// validate-input mode 1).
bool reachedRenderStages(const std::string& name) {
    return name.empty() || name == "NoResult";
}

// Compares a call's outcome with a table's expectation.
void expectOutcome(const std::string& name, const char* expected) {
    // Wrapping the expectation in a std::string makes this a comparison of text; == on two char
    // pointers would compare addresses.
    if (std::string(expected) == kPassed) {
        EXPECT_TRUE(reachedRenderStages(name)) << name;
    } else {
        EXPECT_EQ(name, expected);
    }
}

using e2e::lastError;

// Runs the scene's request; returns the error name ("" on success).
std::string run(const HostScene& s) {
    // The error text must be read right after the call, because the next request replaces it.
    const int32_t rc = s.call(pexalRaster);
    const std::string name = lastError();
    // Ties the two results together for every request that goes through here: a return of 1 with
    // no name, or of 0 with one, fails the test even when the name is what the table expects. It
    // is an EXPECT, so the name still reaches the caller.
    EXPECT_EQ(rc, name.empty() ? 0 : 1) << name;
    return name;
}

// Not a real array: the call must refuse the extents before it reads anything.
const void* const kNeverRead = reinterpret_cast<const void*>(std::uintptr_t{64});

// One table row. The lambdas in the tables capture nothing, so they convert to plain function
// pointers and the tables can be simple constant arrays.
struct Case {
    const char* what;
    // Edits a fresh scene in place. It takes a reference because rows point descriptors such as
    // mesh.uvs at vectors the scene itself owns.
    void (*mutate)(HostScene&);
    // Either the exact error name or kPassed. A row that should succeed uses kPassed, not an empty
    // string.
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.what;
}

// Test names from the case descriptions.
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    // GoogleTest accepts only ASCII letters, digits and underscores in a parameter name, so each
    // run of other characters becomes one underscore. "element (0, 1, 1)", at index 1 of its
    // table, turns into "element_0_1_1__1": the closing bracket gives one underscore and the index
    // suffix adds the second.
    std::string name;
    for (const char* p = info.param.what; *p != '\0'; ++p) {
        const char c = *p;
        // Explicit ranges do not depend on the locale, and a negative char simply fails them,
        // whereas std::isalnum needs a cast to unsigned char first.
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum) {
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    // GoogleTest refuses two equal names in one suite. The index keeps rows apart even when their
    // descriptions fold to the same letters.
    return name + "_" + std::to_string(info.index);
}

// Shared by the import, output array, validation and element tables. None of their rows sets a
// valid validate-input mode, so they run at the scene's own; the element table relies on that mode
// reaching the per-element checks.
class RequestErrors : public ::testing::TestWithParam<Case> {};

TEST_P(RequestErrors, NamedThroughLastError) {
    // Each row starts from a new valid scene, so the one thing it breaks is the only possible
    // cause of the error, and rows can run in any order.
    HostScene s;
    GetParam().mutate(s);
    expectOutcome(run(s), GetParam().expected);
}

// The base request is valid: it passes every check of every depth.
TEST(RasterRequest, ValidRequestReachesTheRenderStages) {
    // One scene serves all three modes. That works because run takes it as const and only the mode
    // changes between calls.
    HostScene s;
    for (uint32_t mode : {0u, 1u, 2u}) {
        s.options.validate_input_mode = mode;
        SCOPED_TRACE(mode);
        expectOutcome(run(s), kPassed);
    }
}

// Mesh import, in its check order. Each row breaks one thing of a valid mesh;
// rows that break two expect the earlier check's error.
const Case kMeshImport[] = {
    {"mesh type 3 is not assigned", [](HostScene& s) { s.mesh.mesh_type = 3; }, "InvalidMeshType"},
    {"mesh type 7", [](HostScene& s) { s.mesh.mesh_type = 7; }, "InvalidMeshType"},
    {"mesh type before coordinate shape",
     [](HostScene& s) {
         s.mesh.mesh_type = 0x103;
         s.mesh.coords.cols = 2;
     },
     "InvalidMeshType"},
    {"coordinates with 2 columns", [](HostScene& s) { s.mesh.coords.cols = 2; },
     "InvalidCoordsShape"},
    {"Tri3 connectivity with 4 columns", [](HostScene& s) { s.mesh.connectivity.cols = 4; },
     "InvalidConnectShape"},
    {"connectivity shape before null coordinates",
     [](HostScene& s) {
         s.mesh.connectivity.cols = 4;
         s.mesh.coords.data = nullptr;
     },
     "InvalidConnectShape"},
    {"null coordinates with rows", [](HostScene& s) { s.mesh.coords.data = nullptr; },
     "NullPointer"},
    {"null connectivity with rows", [](HostScene& s) { s.mesh.connectivity.data = nullptr; },
     "NullPointer"},
    {"coordinates beyond 32-bit counts",
     [](HostScene& s) {
         // 0x80000000 is 2^31, one more than a signed 32-bit count can hold. The pointer is not
         // null, so the refusal has to come from the extents, and it must come before any
         // coordinate is read.
         s.mesh.coords = {kNeverRead, 0x80000000u, 3};
     },
     "OutOfMemory"},
    {"null displacements",
     [](HostScene& s) {
         // The extents are plausible, 3 frames of 4 nodes with 3 components, so the null pointer
         // is the only thing wrong.
         s.mesh.displacements = {nullptr, 3, 4, 3};
     },
     "NullPointer"},
    {"bit depth 256", [](HostScene& s) { s.mesh.bit_depth = 256; }, "InvalidBits"},
    {"scale strategy 4", [](HostScene& s) { s.mesh.scale_strategy = 4; }, "InvalidScaleStrategy"},
    {"normal type 3", [](HostScene& s) { s.mesh.normal_type = 3; }, "InvalidNormalType"},
    {"texture storage 3 on a nodal field", [](HostScene& s) { s.mesh.texture_storage = 3; },
     "InvalidTextureStorage"},
    {"texture storage before shader tag",
     [](HostScene& s) {
         // Both fields are wrong, and the next row shows that tag 6 alone is reported as
         // InvalidShaderTag. Getting the storage error here therefore fixes the order of the two
         // checks.
         s.mesh.texture_storage = 3;
         s.mesh.shader_tag = 6;
     },
     "InvalidTextureStorage"},
    {"shader tag 6", [](HostScene& s) { s.mesh.shader_tag = 6; }, "InvalidShaderTag"},
    // Texture shaders.
    {"texture UVs with 3 columns",
     [](HostScene& s) {
         // The second argument picks the texel type: rows that pass 0 go on to edit texture_u8, 1
         // goes with texture_u16 and 2 with texture_f64. A row that edits another array than the
         // one it picked would test nothing.
         s.useTexture(0, 0);
         s.mesh.uvs.cols = 3;
     },
     "InvalidUVShape"},
    {"texture with null UVs",
     [](HostScene& s) {
         s.useTexture(0, 0);
         s.mesh.uvs.data = nullptr;
     },
     "NullPointer"},
    {"sampling filter 8",
     [](HostScene& s) {
         s.useTexture(0, 0);
         s.mesh.tex_sample = 8;
     },
     "InvalidTexSample"},
    {"sampling mode 3",
     [](HostScene& s) {
         s.useTexture(0, 0);
         s.mesh.tex_sample_mode = 3;
     },
     "InvalidTexSampleMode"},
    {"bilinear with a weight table",
     [](HostScene& s) {
         // Filter 1 and mode 2 lie below the values the two rows above refuse, 8 and 3, so it is
         // the pair that is refused here and not either value.
         s.useTexture(0, 2);
         s.mesh.tex_sample = 1;
         s.mesh.tex_sample_mode = 2;
     },
     "InvalidTexSampleConfig"},
    {"RGB texture whose picked texture has 1 channel",
     [](HostScene& s) {
         s.useTexture(1, 1);
         s.mesh.texture_u16.dim0 = 1;
     },
     "InvalidTexShape"},
    {"texture with height 0 and a null pointer",
     [](HostScene& s) {
         s.useTexture(0, 0);
         // The extents are 1 channel, height 0 and width 64. The pointer is null as well, so the
         // shape error shows that the shape is checked before the pointer.
         s.mesh.texture_u8 = {nullptr, 1, 0, 64};
     },
     "InvalidTexShape"},
    {"null texture",
     [](HostScene& s) {
         s.useTexture(0, 2);
         s.mesh.texture_f64.data = nullptr;
     },
     "NullPointer"},
    {"texture of 2^31 texels",
     [](HostScene& s) {
         s.useTexture(0, 0);
         // 32768 * 65536 is exactly 2^31 texels. Each side is harmless alone; only the product
         // passes the signed 32-bit range. The error must come from the extents, as the pointer
         // cannot be read.
         s.mesh.texture_u8 = {kNeverRead, 1, 32768, 65536};
     },
     "InvalidTextureDimensions"},
    // Nodal fields.
    {"nodal field without components", [](HostScene& s) { s.mesh.nodal_field.dim2 = 0; },
     "MissingNodalField"},
    {"null nodal field", [](HostScene& s) { s.mesh.nodal_field.data = nullptr; }, "NullPointer"},
    {"RGB nodal field of 1 component", [](HostScene& s) { s.mesh.shader_tag = 5; },
     "InvalidNodalRgbFieldCount"},
    {"scale-over 2 on a nodal field", [](HostScene& s) { s.mesh.scale_over = 2; },
     "InvalidScaleOver"},
    // Function shaders.
    {"function UVs with 3 columns",
     [](HostScene& s) {
         // Two things differ from a usable array: 3 columns, and 2 rows for 4 nodes. The column
         // count is an import check and comes first; a wrong row count with 2 columns gives
         // InvalidUvDimensions later, in the validation table.
         s.useFunction(3, 0);
         s.mesh.uvs = {s.uvs.data(), 2, 3};
     },
     "InvalidArray2DShape"},
    {"builtin 9",
     [](HostScene& s) {
         s.useFunction(3, 0);
         s.mesh.func_builtin = 9;
     },
     "InvalidFuncShaderBuiltin"},
    {"coordinate mode 4",
     [](HostScene& s) {
         s.useFunction(4, 0);
         s.mesh.func_coord_mode = 4;
     },
     "InvalidFuncCoordMode"},
    // The call level.
    {"null meshes with a count", [](HostScene& s) { s.meshArg = nullptr; }, "NullPointer"},
    {"more meshes than a call can hold", [](HostScene& s) { s.meshCount = 7456541; },
     "OutOfMemory"},
};
// The first argument prefixes the test names, so one table can be run by a filter, for example
// MeshImport/RequestErrors.NamedThroughLastError/mesh_type_7_1.
INSTANTIATE_TEST_SUITE_P(MeshImport, RequestErrors, ::testing::ValuesIn(kMeshImport), caseName);

// The rows with two faults pin the order inside one camera record: polynomial order before
// distortion model, a missing polynomial map before the PSF type, and coordinate system before the
// sub-pixel centre map. Swapping two of these checks in the library breaks such a row though each
// check still works alone.
const Case kCameraImport[] = {
    {"null cameras with a count",
     [](HostScene& s) {
         s.cameraArg = nullptr;
         s.cameraCount = 3;
     },
     "NullPointer"},
    {"mesh errors come before camera errors",
     [](HostScene& s) {
         s.cameraArg = nullptr;
         s.mesh.normal_type = 9;
     },
     "InvalidNormalType"},
    {"more cameras than a call can hold", [](HostScene& s) { s.cameraCount = 6547207; },
     "OutOfMemory"},
    {"polynomial order 4 with model 9",
     [](HostScene& s) {
         s.camera.poly_order = 4;
         s.camera.distortion_model = 9;
     },
     "InvalidPolynomialOrder"},
    {"distortion model 6", [](HostScene& s) { s.camera.distortion_model = 6; },
     "InvalidDistortionModel"},
    {"polynomial model without a map and PSF type 9",
     [](HostScene& s) {
         // Model 3 needs an inverse map, which the scene does not supply by itself; the validation
         // rows that use this model set poly_has_inv to 1 first.
         s.camera.distortion_model = 3;
         s.camera.psf_type = 9;
     },
     "MissingPolynomialMap"},
    {"PSF type 3", [](HostScene& s) { s.camera.psf_type = 3; }, "InvalidPsfType"},
    {"gaussian with separable flag 2",
     [](HostScene& s) {
         s.camera.psf_type = 1;
         s.camera.psf_separable = 2;
     },
     "InvalidSeparablePSF"},
    {"coordinate system 2 with map mode 3",
     [](HostScene& s) {
         s.camera.coord_sys = 2;
         s.camera.subpx_centre_map = 3;
     },
     "InvalidCoordSys"},
    {"sub-pixel centre map 0x100", [](HostScene& s) { s.camera.subpx_centre_map = 0x100; },
     "InvalidSubPixelCenterMap"},
};
INSTANTIATE_TEST_SUITE_P(CameraImport, RequestErrors, ::testing::ValuesIn(kCameraImport), caseName);

// A name does not always tell which record failed: scale strategy 4 gives InvalidScaleStrategy for
// a mesh and for the image options alike. Bit depth 256 does tell, being InvalidBits on a mesh and
// InvalidImageSaveOpts here.
const Case kOptionsImport[] = {
    {"null options", [](HostScene& s) { s.optionsArg = nullptr; }, "NullPointer"},
    {"render mode 2 with report mode 7",
     [](HostScene& s) {
         s.options.render_mode = 2;
         s.options.report_mode = 7;
     },
     "InvalidRenderMode"},
    {"geometry scheduling 3", [](HostScene& s) { s.options.geometry_scheduling_mode = 3; },
     "InvalidGeometrySchedulingMode"},
    {"save strategy 4", [](HostScene& s) { s.options.save_strategy = 4; }, "InvalidSaveStrategy"},
    {"image mode 3", [](HostScene& s) { s.options.image_mode = 3; }, "InvalidImageMode"},
    {"hull mode 3", [](HostScene& s) { s.options.hull_mode = 3; }, "InvalidHullMode"},
    {"Newton seed mode 2", [](HostScene& s) { s.options.newton_seed_mode = 2; },
     "InvalidNewtonSeedMode"},
    {"Newton seed reuse 2", [](HostScene& s) { s.options.newton_seed_reuse = 2; },
     "InvalidNewtonSeedReuse"},
    {"validate-input mode 3", [](HostScene& s) { s.options.validate_input_mode = 3; },
     "InvalidValidateInputMode"},
    {"report mode UINT32_MAX", [](HostScene& s) { s.options.report_mode = UINT32_MAX; },
     "InvalidReportMode"},
    {"buffer mode 3 with image format 5",
     [](HostScene& s) {
         // Both values are out of range. Image format 5 alone has its own row below, so this one
         // shows that the buffer mode is looked at first.
         s.options.buffer_mode = 3;
         s.options.image_format = 5;
     },
     "InvalidBufferMode"},
    {"image format 5", [](HostScene& s) { s.options.image_format = 5; }, "InvalidImageFormat"},
    {"image bit depth 256", [](HostScene& s) { s.options.bit_depth = 256; },
     "InvalidImageSaveOpts"},
    {"image scale strategy 4", [](HostScene& s) { s.options.scale_strategy = 4; },
     "InvalidScaleStrategy"},
    {"camera errors come before option errors",
     [](HostScene& s) {
         s.camera.psf_type = 3;
         s.options.render_mode = 2;
     },
     "InvalidPsfType"},
};
INSTANTIATE_TEST_SUITE_P(OptionsImport, RequestErrors, ::testing::ValuesIn(kOptionsImport),
                         caseName);

const Case kOutputArray[] = {
    {"null output data with a non-zero shape",
     [](HostScene& s) {
         s.useMemoryOutput();
         s.outputDesc.data = nullptr;
     },
     "NullPointer"},
    {"null output data with a zero extent is an empty array",
     [](HostScene& s) {
         // The extents multiply to 1 * 2 * 1 * 0 * 64 = 0 values, so a null pointer is acceptable
         // at import. The request then fails later, in validation, because an empty array cannot
         // hold the images that strategy 1 asks for.
         s.options.save_strategy = 1;
         s.outputDesc = {nullptr, 1, 2, 1, 0, 64};
         s.outputArg = &s.outputDesc;
     },
     "InvalidOutputBuff"},
    {"output beyond 32-bit counts",
     [](HostScene& s) {
         s.useMemoryOutput();
         // 65536 frames times a height of 65536 is 2^32, which wraps to 0 in 32-bit arithmetic. A
         // product computed in 32 bits would take this for an empty array instead of refusing it.
         s.outputDesc.frames = 0x10000;
         s.outputDesc.height = 0x10000;
     },
     "OutOfMemory"},
    {"output descriptor before validation",
     [](HostScene& s) {
         s.useMemoryOutput();
         s.outputDesc.data = nullptr;
         // Without meshes validation would report NoMeshes. NullPointer shows that the output
         // descriptor is imported before any validation starts.
         s.meshCount = 0;
     },
     "NullPointer"},
};
INSTANTIATE_TEST_SUITE_P(OutputArray, RequestErrors, ::testing::ValuesIn(kOutputArray), caseName);

// The request validation, in its group order: render groups, options,
// meshes, cameras, figures and output array.
const Case kValidation[] = {
    {"full statistics with two raster workers",
     [](HostScene& s) {
         // A tile minimum of 300 is an error of its own, InvalidTileSizeRange in a row below. It
         // is added so that the expected name proves the render group check runs before the option
         // checks.
         s.options.report_mode = 2;
         s.options.total_threads = 2;
         s.options.raster_workers_per_job = 2;
         s.options.tile_size_min = 300;
     },
     "FullStatsRequiresSingleRasterWorker"},
    {"full statistics with one worker per group",
     [](HostScene& s) {
         // Asks for four raster workers per job and still passes, while two are refused in the row
         // above. With two threads and a second camera to share them, each group ends up with one
         // worker, and that resolved number is what the check uses.
         s.options.report_mode = 2;
         s.options.total_threads = 2;
         s.options.raster_workers_per_job = 4;
         s.useCameras(2);
     },
     kPassed},
    {"tile minimum above maximum", [](HostScene& s) { s.options.tile_size_min = 300; },
     "InvalidTileSizeRange"},
    {"tile override above maximum, global buffer mode",
     [](HostScene& s) {
         // 257 is the first value above the maximum; the next row shows that 256 is accepted.
         // Buffer mode 1 is set to show that this range is checked in a global mode too.
         s.options.tile_size_override = 257;
         s.options.buffer_mode = 1;
     },
     "InvalidTileSizeOverride"},
    {"tile override equal to maximum passes",
     [](HostScene& s) { s.options.tile_size_override = 256; }, kPassed},
    {"global tile minimum above maximum",
     [](HostScene& s) { s.options.global_subpx_tile_size_min = 2000; },
     "InvalidGlobalSubpxTileSizeRange"},
    {"global tile override below minimum",
     [](HostScene& s) { s.options.global_subpx_tile_size_override = 32; },
     "InvalidGlobalSubpxTileSizeOverride"},
    {"stripe minimum above maximum",
     [](HostScene& s) { s.options.global_subpx_stripe_size_min = 5000; },
     "InvalidGlobalSubpxStripeSizeRange"},
    {"stripe override below minimum",
     [](HostScene& s) { s.options.global_subpx_stripe_size_override = 100; },
     "InvalidGlobalSubpxStripeSizeOverride"},
    {"background 1e308 passes", [](HostScene& s) { s.options.background_value = 1e308; }, kPassed},
    {"infinite background", [](HostScene& s) { s.options.background_value = kInf; },
     "InvalidBackgroundValue"},
    {"empty name format",
     [](HostScene& s) {
         // Both the name format and the background are wrong, and the background is reported. The
         // empty format has a row of its own further down, so the two rows together fix the order.
         s.options.output_name_format = "";
         s.options.background_value = kNaN;
     },
     "InvalidBackgroundValue"},
    {"name format with a separator",
     [](HostScene& s) { s.options.output_name_format = "img/{frame}"; }, "InvalidOutputNameFormat"},
    {"name format leaving the directory",
     [](HostScene& s) { s.options.output_name_format = "..{frame}"; }, "InvalidOutputNameFormat"},
    {"empty name format alone", [](HostScene& s) { s.options.output_name_format = ""; },
     "InvalidOutputNameFormat"},
    {"option errors come before mesh errors",
     [](HostScene& s) {
         s.options.output_name_format = "{frames}";
         s.meshCount = 0;
     },
     "InvalidOutputNameFormat"},
    // Meshes.
    {"no mesh", [](HostScene& s) { s.meshCount = 0; }, "NoMeshes"},
    {"mesh without nodes",
     [](HostScene& s) {
         // Nodes and elements are both missing, so the expected name shows that nodes are counted
         // first. The next row removes the elements alone.
         s.mesh.coords.rows = 0;
         s.mesh.connectivity.rows = 0;
     },
     "ZeroCoordinateCount"},
    {"mesh without elements", [](HostScene& s) { s.mesh.connectivity.rows = 0; },
     "ZeroElementCount"},
    {"displacements of another node count",
     [](HostScene& s) {
         // The helper fills in a valid descriptor, so it has to run before the edit. dim1 is the
         // node count, here 3 against the mesh's 4 nodes.
         s.useDisplacements();
         s.mesh.displacements.dim1 = 3;
     },
     "InvalidDisplacementDimensions"},
    {"displacements of 2 components",
     [](HostScene& s) {
         s.useDisplacements();
         s.mesh.displacements.dim2 = 2;
     },
     "InvalidDisplacementDimensions"},
    {"Tri3Opt with a zero-coefficient Brown-Conrady lens",
     [](HostScene& s) {
         // The lens coefficients stay at zero, so this lens bends nothing. It is refused all the
         // same: the check goes by the chosen model, not by its effect.
         s.mesh.mesh_type = 1;
         s.camera.distortion_model = 1;
     },
     "DistortionNotSuppedWithTri3Opt"},
    {"Tri3Opt without a camera",
     [](HostScene& s) {
         // The Tri3Opt rule compares a mesh with the cameras' lenses. With no camera it has
         // nothing to object to, and the request goes on to fail the camera checks.
         s.mesh.mesh_type = 1;
         s.cameraCount = 0;
     },
     "NoCameras"},
    {"nodal field of another node count", [](HostScene& s) { s.mesh.nodal_field.dim1 = 2; },
     "InvalidNodalFieldDimensions"},
    {"nodal field of 9 components",
     [](HostScene& s) {
         // 1 frame * 4 nodes * 9 components takes 36 values. The vector must be resized before the
         // descriptor takes its data pointer, since assign may move the storage.
         s.field.assign(9 * 4, 0.0);
         s.mesh.nodal_field = {s.field.data(), 1, 4, 9};
         s.options.image_mode = 2;
     },
     "InvalidNodalFieldDimensions"},
    {"nodal field bit depth 9", [](HostScene& s) { s.mesh.bit_depth = 9; },
     "InvalidShaderBitDepth"},
    {"nodal field bit depth 16 passes", [](HostScene& s) { s.mesh.bit_depth = 16; }, kPassed},
    {"range-into-bounds above 1",
     [](HostScene& s) {
         // The lower bound is left as the scene has it, so the tiny step above 1 is what fails.
         // The next row does the reverse: an upper bound of exactly 1 and a negative lower one.
         s.mesh.scale_strategy = 3;
         s.mesh.range_max = 1.0000001;
     },
     "InvalidScalingBounds"},
    {"range-into-bounds from -0.5",
     [](HostScene& s) {
         s.mesh.scale_strategy = 3;
         s.mesh.range_min = -0.5;
         s.mesh.range_max = 1.0;
     },
     "InvalidScalingBounds"},
    {"given bounds -5 to 5 pass",
     [](HostScene& s) {
         // The same kind of range outside 0 to 1 is fine here, because strategy 2 takes the bounds
         // as given; the limit belongs to strategy 3.
         s.mesh.scale_strategy = 2;
         s.mesh.range_min = -5;
         s.mesh.range_max = 5;
     },
     kPassed},
    {"texture UVs of another node count",
     [](HostScene& s) {
         s.useTexture(0, 1);
         s.mesh.uvs.rows = 3;
     },
     "InvalidUvDimensions"},
    {"texture bit depth 12 passes",
     [](HostScene& s) {
         s.useTexture(1, 2);
         s.mesh.bit_depth = 12;
     },
     kPassed},
    {"texture bit depth 7",
     [](HostScene& s) {
         s.useTexture(1, 2);
         s.mesh.bit_depth = 7;
     },
     "InvalidShaderBitDepth"},
    {"function UVs of another node count",
     [](HostScene& s) {
         // 3 rows of 2 columns have the right shape for UVs and pass import. Only the comparison
         // with the mesh's 4 nodes, made in validation, refuses them.
         s.useFunction(3, 0);
         s.mesh.uvs = {s.uvs.data(), 3, 2};
     },
     "InvalidUvDimensions"},
    {"function in UV coordinates without UVs",
     [](HostScene& s) {
         s.useFunction(3, 0);
         s.mesh.func_coord_mode = 0;
     },
     "MissingUvs"},
    {"function bounds",
     [](HostScene& s) {
         s.useFunction(3, 0);
         s.mesh.scale_strategy = 2;
         // Every ordered comparison with NaN is false, so a bare test for minimum above maximum
         // would let this through. The row needs a check that also asks for finite bounds.
         s.mesh.range_min = kNaN;
     },
     "InvalidScalingBounds"},
    {"function scale 0",
     [](HostScene& s) {
         s.useFunction(3, 0);
         s.mesh.func_header[0] = 0.0;
     },
     "InvalidFuncShaderParams"},
    {"dots with lead 0",
     [](HostScene& s) {
         s.useFunction(3, 6);
         s.mesh.func_dots[0] = 0.0;
     },
     "InvalidFuncShaderParams"},
    {"linear with an infinite last parameter",
     [](HostScene& s) {
         s.useFunction(4, 1);
         // Index 11 is the last of the parameters, so the row fails unless the check covers them
         // to the end.
         s.mesh.func_linear[11] = kInf;
     },
     "InvalidFuncShaderParams"},
    {"RGB function passes", [](HostScene& s) { s.useFunction(4, 8); }, kPassed},
    {"mesh errors come before camera errors",
     [](HostScene& s) {
         s.mesh.nodal_field.dim1 = 2;
         s.camera.pixels_x = 0;
     },
     "InvalidNodalFieldDimensions"},
    // Cameras.
    {"no camera", [](HostScene& s) { s.cameraCount = 0; }, "NoCameras"},
    {"camera without pixels", [](HostScene& s) { s.camera.pixels_y = 0; }, "InvalidCameraPixels"},
    {"pixel size 0", [](HostScene& s) { s.camera.pixel_size_x = 0.0; }, "InvalidCameraPixelSize"},
    {"negative focal length", [](HostScene& s) { s.camera.focal_length = -0.025; },
     "InvalidCameraFocalLength"},
    {"sub-sampling 0", [](HostScene& s) { s.camera.sub_sample = 0; }, "InvalidCameraSubSample"},
    {"sub-sampling 0 after a negative focal length",
     [](HostScene& s) {
         s.camera.focal_length = -0.025;
         s.camera.sub_sample = 0;
     },
     "InvalidCameraFocalLength"},
    {"sub-sampling 0 before the region of interest",
     [](HostScene& s) {
         s.camera.sub_sample = 0;
         s.camera.roi_cent_z = s.camera.pos_z;
     },
     "InvalidCameraSubSample"},
    {"sub-sampling 0 before the global tile alignment",
     [](HostScene& s) {
         // Three settings meet here: a global buffer mode, a tile minimum of 65 and a sub-sampling
         // of 0. The alignment rule asks whether the tile is a multiple of the sub-sampling, and a
         // remainder by 0 is undefined in C++, so the zero must be refused before that rule is
         // evaluated.
         s.options.buffer_mode = 1;
         s.options.global_subpx_tile_size_min = 65;
         s.camera.sub_sample = 0;
     },
     "InvalidCameraSubSample"},
    {"camera at its region of interest", [](HostScene& s) { s.camera.roi_cent_z = s.camera.pos_z; },
     "InvalidCameraRoi"},
    {"camera position NaN", [](HostScene& s) { s.camera.pos_x = kNaN; }, "InvalidCameraRoi"},
    {"rotation angle NaN", [](HostScene& s) { s.camera.rot_beta_y = kNaN; },
     "InvalidCameraRotation"},
    {"Brown-Conrady k1 NaN",
     [](HostScene& s) {
         s.camera.distortion_model = 1;
         s.camera.k1 = kNaN;
     },
     "InvalidCameraDistortion"},
    {"polynomial map with an infinite used term",
     [](HostScene& s) {
         // A first-order polynomial in two variables has three terms, a constant and one per
         // variable, at indices 0 to 2. Index 2 is thus the last one used and index 3, in the next
         // row, the first one unused; the pair marks the exact border of the check.
         s.camera.distortion_model = 3;
         s.camera.poly_has_inv = 1;
         s.camera.poly_order = 1;
         s.camera.poly_inv_v[2] = kInf;
     },
     "InvalidCameraDistortion"},
    {"polynomial map with an infinite unused term passes",
     [](HostScene& s) {
         s.camera.distortion_model = 3;
         s.camera.poly_has_inv = 1;
         s.camera.poly_order = 1;
         s.camera.poly_inv_v[3] = kInf;
     },
     kPassed},
    {"gaussian of sigma 0",
     [](HostScene& s) {
         // The support is given a usable value, so the sigma of 0 that the scene leaves in place
         // is the only thing wrong with the PSF.
         s.camera.psf_type = 1;
         s.camera.psf_support_px = 2.0;
     },
     "InvalidCameraPsf"},
    {"global tiles not a multiple of the sub-sampling",
     [](HostScene& s) {
         s.options.buffer_mode = 1;
         s.camera.sub_sample = 3;
     },
     "GlobalSubpxTileSizeNotAligned"},
    {"tile-local has no alignment rule",
     [](HostScene& s) {
         s.options.buffer_mode = 0;
         s.camera.sub_sample = 3;
     },
     kPassed},
    {"stripes not a multiple of the sub-sampling",
     [](HostScene& s) {
         // The override of 66 is 22 * 3, so the tiles pass the alignment rule for sub-sampling 3.
         // That leaves the stripe height as the value that fails; without the override the tile
         // error could come first.
         s.options.buffer_mode = 2;
         s.options.global_subpx_tile_size_override = 66;
         s.camera.sub_sample = 3;
     },
     "GlobalSubpxStripeSizeNotAligned"},
    {"camera errors come before output errors",
     [](HostScene& s) {
         s.camera.focal_length = 0.0;
         s.outputArg = &s.outputDesc;
     },
     "InvalidCameraFocalLength"},
    // Figures and output array.
    {"grey image of a 2-component field",
     [](HostScene& s) {
         s.field.assign(2 * 4, 0.0);
         s.mesh.nodal_field = {s.field.data(), 1, 4, 2};
     },
     "UnsuppedImageModeFieldCount"},
    {"field image of a 2-component field passes",
     [](HostScene& s) {
         s.field.assign(2 * 4, 0.0);
         s.mesh.nodal_field = {s.field.data(), 1, 4, 2};
         s.options.image_mode = 2;
     },
     kPassed},
    {"image files with an output array",
     [](HostScene& s) {
         // useMemoryOutput has to come first, so that strategy 0 is the value the call sees. The
         // array itself is well formed; what is refused is passing it when image files alone are
         // asked for.
         s.useMemoryOutput();
         s.options.save_strategy = 0;
     },
     "InvalidOutputBuff"},
    {"memory output without an array", [](HostScene& s) { s.options.save_strategy = 2; },
     "InvalidOutputBuff"},
    {"memory output of the right shape passes", [](HostScene& s) { s.useMemoryOutput(); }, kPassed},
    {"memory output with one frame too few",
     [](HostScene& s) {
         s.useMemoryOutput();
         s.outputDesc.frames = 1;
     },
     "InvalidOutputBuff"},
    {"memory output shaped by the displacement frames",
     [](HostScene& s) {
         // The displacements have to be in place before the output array is shaped, because their
         // frame count decides how many frames the array needs.
         s.useDisplacements();
         s.useMemoryOutput();
     },
     kPassed},
    {"RGB images need 3 planes",
     [](HostScene& s) {
         s.options.image_mode = 1;
         s.useMemoryOutput(3);
     },
     kPassed},
};
INSTANTIATE_TEST_SUITE_P(Validation, RequestErrors, ::testing::ValuesIn(kValidation), caseName);

// The per-element checks of validate-input mode 2.
const Case kElements[] = {
    {"node index equal to the node count", [](HostScene& s) { s.connectivity[4] = 4; },
     "InvalidConnectivityIndex"},
    {"element (0, 1, 1)", [](HostScene& s) { s.connectivity[2] = 1; }, "DegenerateElementIndices"},
    {"repeated and out-of-range index in one element",
     [](HostScene& s) {
         // The first element becomes (0, 0, 9). It repeats node 0 and also points past the last
         // node, 3; the range error is the one reported.
         s.connectivity[1] = 0;
         s.connectivity[2] = 9;
     },
     "InvalidConnectivityIndex"},
    {"NaN coordinate", [](HostScene& s) { s.coords[11] = kNaN; }, "NonFiniteCoordinates"},
    {"NaN displacement in the last frame",
     [](HostScene& s) {
         // The last value of the vector belongs to the last frame, so a scan that stopped after
         // the first frame would miss it.
         s.useDisplacements();
         s.displacements.back() = kNaN;
     },
     "NonFiniteDisplacements"},
    {"infinite nodal value", [](HostScene& s) { s.field[7] = -kInf; }, "NonFiniteNodalFields"},
    {"NaN UV of an 8-bit texture",
     [](HostScene& s) {
         s.useTexture(0, 0);
         s.uvs[3] = kNaN;
     },
     "NonFiniteUvs"},
    {"infinite texel of a double texture",
     [](HostScene& s) {
         s.useTexture(0, 2);
         s.textureF64[5] = kInf;
     },
     "NonFiniteTexels"},
    {"NaN UV before an infinite texel",
     [](HostScene& s) {
         // The expected name shows that UVs are scanned before texels, whatever the position of
         // the bad value in its own array.
         s.useTexture(1, 2);
         s.textureF64[40] = kInf;
         s.uvs[0] = kNaN;
     },
     "NonFiniteUvs"},
    {"function shader without UVs passes", [](HostScene& s) { s.useFunction(3, 5); }, kPassed},
    {"NaN UV of a function shader",
     [](HostScene& s) {
         // The row above shows that this function needs no UVs. Once they are supplied, 4 rows of
         // 2 columns as the mesh requires, their values are checked anyway.
         s.useFunction(3, 5);
         s.mesh.uvs = {s.uvs.data(), 4, 2};
         s.uvs[1] = kNaN;
     },
     "NonFiniteUvs"},
};
INSTANTIATE_TEST_SUITE_P(Elements, RequestErrors, ::testing::ValuesIn(kElements), caseName);

// Validate-input mode 0 skips the checks of values, but never the checks that
// keep the render stages inside the caller's arrays and their own buffers.
const Case kModeZero[] = {
    {"node index out of range", [](HostScene& s) { s.connectivity[5] = 4; },
     "InvalidConnectivityIndex"},
    {"nodal field of another node count", [](HostScene& s) { s.mesh.nodal_field.dim1 = 5; },
     "InvalidNodalFieldDimensions"},
    {"nodal field of 256 components",
     [](HostScene& s) {
         s.field.assign(256 * 4, 0.0);
         s.mesh.nodal_field = {s.field.data(), 1, 4, 256};
     },
     "InvalidNodalFieldDimensions"},
    {"displacements of another node count",
     [](HostScene& s) {
         s.useDisplacements();
         s.mesh.displacements.dim1 = 2;
     },
     "InvalidDisplacementDimensions"},
    {"texture UVs of another node count",
     [](HostScene& s) {
         s.useTexture(0, 0);
         s.mesh.uvs.rows = 2;
     },
     "InvalidUvDimensions"},
    {"camera without pixels", [](HostScene& s) { s.camera.pixels_x = 0; }, "InvalidCameraPixels"},
    {"output array of the wrong shape",
     [](HostScene& s) {
         s.useMemoryOutput();
         // One column short of the 64 the image has, so the row fails only if the extents are
         // compared for equality or size at this mode too.
         s.outputDesc.width = 63;
     },
     "InvalidOutputBuff"},
    {"name format with a separator",
     [](HostScene& s) { s.options.output_name_format = "x\\{frame}"; }, "InvalidOutputNameFormat"},
    {"inconsistent tile sizes", [](HostScene& s) { s.options.tile_size_min = 300; },
     "InvalidTileSizeRange"},
    // Value checks do not run.
    {"NaN coordinate", [](HostScene& s) { s.coords[0] = kNaN; }, kPassed},
    {"repeated node index", [](HostScene& s) { s.connectivity[1] = 0; }, kPassed},
    {"no mesh", [](HostScene& s) { s.meshCount = 0; }, kPassed},
    {"no camera", [](HostScene& s) { s.cameraCount = 0; }, kPassed},
    {"sub-sampling 0 selects the default", [](HostScene& s) { s.camera.sub_sample = 0; }, kPassed},
    {"NaN background", [](HostScene& s) { s.options.background_value = kNaN; }, kPassed},
    {"bit depth 9", [](HostScene& s) { s.mesh.bit_depth = 9; }, kPassed},
    {"Tri3Opt with a distorting lens",
     [](HostScene& s) {
         s.mesh.mesh_type = 1;
         s.camera.distortion_model = 2;
     },
     kPassed},
    {"memory output without an array is the render stages' error",
     [](HostScene& s) { s.options.save_strategy = 1; }, kPassed},
    {"an unasked-for array is not used",
     [](HostScene& s) {
         // The array is deliberately one column wide and would be refused if it were used.
         // Strategy 3 asks for no memory output, so at mode 0 its shape does not matter.
         s.useMemoryOutput();
         s.options.save_strategy = 3;
         s.outputDesc.width = 1;
     },
     kPassed},
};

// Separate from RequestErrors because the same edit can have another outcome here: a repeated node
// index or an empty mesh list is an error in the tables above and passes in this one.
class ModeZero : public ::testing::TestWithParam<Case> {};

TEST_P(ModeZero, OnlyBoundsChecksRun) {
    HostScene s;
    // Set before the row's edit, so a row could still choose another mode.
    s.options.validate_input_mode = 0;
    GetParam().mutate(s);
    expectOutcome(run(s), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Checks, ModeZero, ::testing::ValuesIn(kModeZero), caseName);

// The single raster worker of full statistics is a request check; without
// it a full-statistics job asked to use two raster workers runs with one,
// and draws the image of report mode 0, in every buffer mode (the global
// modes still resolve with both workers).
TEST(RasterRequest, FullStatisticsWithTwoRasterWorkersRunAtModeZero) {
    for (std::uint32_t bufferMode : {0u, 1u, 2u}) {
        SCOPED_TRACE("buffer mode " + std::to_string(bufferMode));
        HostScene s;
        s.useMemoryOutput();
        s.options.buffer_mode = bufferMode;
        s.options.total_threads = 2;
        s.options.raster_workers_per_job = 2;
        s.options.validate_input_mode = 0;
        // ASSERT, because the image of this run is the reference for the rest of the iteration.
        ASSERT_EQ(run(s), "");
        const std::vector<double> plain = s.output;
        // Clears the first image. Otherwise a second run that wrote nothing would still compare
        // equal to it.
        std::fill(s.output.begin(), s.output.end(), -1.0);
        s.options.report_mode = 2;
        ::testing::internal::CaptureStdout();  // the run summary
        // The result is kept and checked after the capture ends, so that the summary of the run is
        // off the standard output and out of the test log by then.
        const std::string error = run(s);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(error, "");
        EXPECT_EQ(s.output, plain);
        for (uint32_t mode : {1u, 2u}) {
            s.options.validate_input_mode = mode;
            EXPECT_EQ(run(s), "FullStatsRequiresSingleRasterWorker") << "mode " << mode;
        }
    }
}

TEST(RasterRequest, ModeOneChecksIndexRangeButNotRepeatsOrValues) {
    HostScene s;
    s.options.validate_input_mode = 1;
    s.connectivity[1] = 0;  // repeated
    s.coords[4] = kNaN;
    expectOutcome(run(s), kPassed);
    // The repeated index and the NaN are still in place and were just accepted. Index 4 on a mesh
    // of 4 nodes is the one new fault, so the error can only come from the range check.
    s.connectivity[2] = 4;
    EXPECT_EQ(run(s), "InvalidConnectivityIndex");
}

// A sub-sampling factor of 0 is a mistake to the request checks; without
// them it renders as the default, 2: the image of sub_sample 2, bit for bit,
// and not that of 1 or 3, in every buffer mode (the global tile and stripe
// of the global modes take it as 2 too).
TEST(RasterRequest, SubSamplingZeroIsRefusedByTheChecksAndRendersAsTwoWithout) {
    for (std::uint32_t bufferMode : {0u, 1u, 2u}) {
        SCOPED_TRACE("buffer mode " + std::to_string(bufferMode));
        HostScene s;
        // The square's corner at the image centre: its edges cross the image,
        // where the sub-sampling shows.
        s.camera.pos_x = s.camera.pos_y = 0.0;
        s.camera.roi_cent_x = s.camera.roi_cent_y = 0.0;
        s.options.background_value = 5.0;
        s.options.buffer_mode = bufferMode;
        // A global tile and stripe height that 1, 2 and 3 all divide.
        s.options.global_subpx_tile_size_min = 48;
        // 48 is 16 * 3 and 30 is 10 * 3, and both are even. A size that 3 does not divide would
        // fail the alignment checks at mode 2 and leave no image to compare with.
        s.options.global_subpx_stripe_size_min = 30;
        s.useMemoryOutput();
        // Renders the scene with one factor at one mode. The fill wipes the previous image first,
        // so a call that drew nothing cannot pass as a match, and the vector is returned by copy
        // because the next call writes to the same storage.
        auto image = [&](std::uint32_t subSample, std::uint32_t mode) {
            s.camera.sub_sample = subSample;
            s.options.validate_input_mode = mode;
            std::fill(s.output.begin(), s.output.end(), -1.0);
            const std::string error = run(s);
            EXPECT_EQ(error, "") << "sub_sample " << subSample << " mode " << mode;
            return s.output;
        };
        const std::vector<double> two = image(2, 2);
        // Without these two comparisons the equality below would prove little: if the factor did
        // not change this picture, 0 would match 2 whatever default it stood for.
        EXPECT_NE(image(1, 2), two);
        EXPECT_NE(image(3, 2), two);
        // Mode 0 is the only one that can be used here, as modes 1 and 2 refuse the zero.
        EXPECT_EQ(image(0, 0), two);
        for (uint32_t mode : {1u, 2u}) {
            s.camera.sub_sample = 0;
            s.options.validate_input_mode = mode;
            EXPECT_EQ(run(s), "InvalidCameraSubSample") << "mode " << mode;
        }
    }
}

TEST(RasterRequest, JobIdsMustFit32Bits) {
    // 3e8 frames of displacements, never read: an output array of the wrong
    // shape, checked after the job count, stops every call before rendering.
    HostScene s;
    // The job count is cameras times frames. 14 * 3e8 = 4.2e9 stays below 2^32 = 4294967296, and
    // 15 * 3e8 = 4.5e9 exceeds it, so one more camera crosses the limit.
    s.mesh.displacements = {s.displacements.data(), 300000000u, 4, 3};
    s.options.save_strategy = 1;
    s.outputArg = &s.outputDesc;
    // Mode 2 is left out because it scans displacement values, and this descriptor claims far more
    // frames than the vector behind it holds.
    for (uint32_t mode : {0u, 1u}) {
        s.options.validate_input_mode = mode;
        s.useCameras(14);
        // 4.2e9 jobs fit; a 32-bit process cannot hold their records, and
        // says so before it looks at the output array.
        EXPECT_EQ(run(s), sizeof(void*) == 4 ? "OutOfMemory" : "InvalidOutputBuff")
            << "mode " << mode;
        s.useCameras(15);
        EXPECT_EQ(run(s), "OutOfMemory") << "mode " << mode;
    }
}

// Meshes before cameras, cameras before the output array, and the first
// failing mesh of an array decides.
TEST(RasterRequest, FirstFailureAcrossRecordsWins) {
    HostScene s;
    // The copied descriptors still point into the scene's own vectors, so the scene has to outlive
    // the calls.
    std::vector<MeshDesc> meshes(3, s.mesh);
    std::vector<CameraDesc> cameras(2, s.camera);
    s.meshArg = meshes.data();
    s.meshCount = 3;
    s.cameraArg = cameras.data();
    s.cameraCount = 2;
    s.useMemoryOutput();
    s.outputDesc.cameras = 2;
    // Room for the second camera. The resize may move the storage, so the descriptor's pointer has
    // to be taken again afterwards.
    s.output.resize(s.output.size() * 2);
    s.outputDesc.data = s.output.data();
    expectOutcome(run(s), kPassed);

    // From here on the faults pile up and none is repaired. Each step adds one that is checked
    // earlier than all those before it, so each new name shows it has overtaken them: output
    // array, camera, mesh, then mesh import.
    s.outputDesc.planes = 3;
    EXPECT_EQ(run(s), "InvalidOutputBuff");
    cameras[0].pixel_size_y = -1.0;
    EXPECT_EQ(run(s), "InvalidCameraPixelSize");
    // The fault sits in the last mesh, so the mesh checks have to go through the whole array
    // before the cameras are looked at.
    meshes[2].scale_strategy = 2;
    meshes[2].range_min = 2.0;
    meshes[2].range_max = 1.0;
    EXPECT_EQ(run(s), "InvalidScalingBounds");
    meshes[2].shader_tag = 7;  // an import error beats every validation error
    // Also an import error, in a camera record. The mesh's shader tag is reported, so meshes are
    // imported before cameras.
    cameras[1].coord_sys = 5;
    EXPECT_EQ(run(s), "InvalidShaderTag");
}

TEST(RasterRequest, TwoCamerasOfDifferentSizesShapeTheOutput) {
    HostScene s;
    std::vector<CameraDesc> cameras(2, s.camera);
    cameras[0].pixels_x = 640;
    cameras[0].pixels_y = 480;
    cameras[1].pixels_x = 800;
    cameras[1].pixels_y = 600;
    s.cameraArg = cameras.data();
    s.cameraCount = 2;
    s.options.save_strategy = 1;
    // 2 cameras * 2 frames * 1 plane * 600 * 800 = 1920000 values. Both cameras share one height
    // and width, so the array has to be sized for the larger one and the 640 by 480 image uses
    // part of its slot.
    std::vector<double> out(std::size_t{2} * 2 * 1 * 600 * 800);
    OutputArrayDesc desc{out.data(), 2, 2, 1, 600, 800};
    s.outputArg = &desc;
    expectOutcome(run(s), kPassed);
    // 480 rows would suit the first camera but not the second, which needs 600.
    desc.height = 480;
    EXPECT_EQ(run(s), "InvalidOutputBuff");
}

// The last-error text: truncation, zero-length buffers and repeated reads.
TEST(LastError, TruncatesAndTerminates) {
    HostScene s;
    s.cameraArg = nullptr;
    s.cameraCount = 3;
    ASSERT_EQ(s.call(pexalRaster), 1);

    char buf[64];
    // The filler makes it visible which bytes the call writes, here and before each of the later
    // reads.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(pexalGetLastError(buf, 64), 11u);
    EXPECT_STREQ(buf, "NullPointer");
    // 12 bytes are exactly the 11 letters and the terminator: the smallest buffer that holds the
    // whole name.
    EXPECT_EQ(pexalGetLastError(buf, 12), 11u);
    EXPECT_STREQ(buf, "NullPointer");

    std::memset(buf, 'x', sizeof buf);
    // With 5 bytes there is room for 4 letters and the terminator. The result is the number of
    // characters written, not the full length of 11, so a caller cannot learn from it how large a
    // buffer it needs.
    EXPECT_EQ(pexalGetLastError(buf, 5), 4u);
    EXPECT_STREQ(buf, "Null");
    EXPECT_EQ(buf[5], 'x');

    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(pexalGetLastError(buf, 1), 0u);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], 'x');

    std::memset(buf, 'x', sizeof buf);
    // A size of 0 leaves no room even for a terminator, so the buffer must stay untouched. A null
    // buffer also gives 0, whatever size is passed with it.
    EXPECT_EQ(pexalGetLastError(buf, 0), 0u);
    EXPECT_EQ(pexalGetLastError(nullptr, 64), 0u);
    EXPECT_EQ(buf[0], 'x');

    // Reading does not clear it.
    EXPECT_EQ(lastError(), "NullPointer");
    EXPECT_EQ(lastError(), "NullPointer");
}

TEST(LastError, EachCallReplacesTheText) {
    HostScene s;
    s.options.global_subpx_stripe_size_override = 100;
    EXPECT_EQ(run(s), "InvalidGlobalSubpxStripeSizeOverride");  // the longest name, whole
    // Checks the length as well, so that a read cut short by the helper's own buffer would be
    // noticed.
    EXPECT_EQ(lastError().size(), 36u);
    s.options.global_subpx_stripe_size_override = 0;
    s.meshArg = nullptr;
    // The new name has 11 letters and the one before it 36, so any rest of the old text left
    // behind would show up here.
    EXPECT_EQ(run(s), "NullPointer");
}

// The library loads like a plugin and exports its C functions only.
TEST(SharedLibrary, LoadsAndExportsOnlyTheCInterface) {
#ifdef _WIN32
    // pexal.dll lies beside the test program.
    HMODULE lib = LoadLibraryA("pexal.dll");
    ASSERT_NE(lib, nullptr) << GetLastError();
    const auto symbol = [lib](const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(lib, name));
    };
#else
    // RTLD_NOW resolves every symbol during the load, so a missing dependency fails here and not
    // at a later call. RTLD_LOCAL keeps the library's symbols out of the lookup for others.
    void* lib = dlopen(PEXAL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    const auto symbol = [lib](const char* name) { return dlsym(lib, name); };
#endif
    using RasterFn = decltype(&pexalRaster);
    using LastErrorFn = decltype(&pexalGetLastError);
    // The pointer types are taken from the declarations in the header, so a change of signature
    // there carries over to these calls.
    auto raster = reinterpret_cast<RasterFn>(symbol("pexalRaster"));
    auto getLastError = reinterpret_cast<LastErrorFn>(symbol("pexalGetLastError"));
    // ASSERT, since calling through a null pointer below would crash the test program.
    ASSERT_NE(raster, nullptr);
    ASSERT_NE(getLastError, nullptr);
    // Symbols are looked up by their linker name, so the C++ function has to be spelled in its
    // mangled form.
    EXPECT_EQ(symbol("_ZN5pexal9errorNameENS_9ErrorCodeE"), nullptr);  // pexal::errorName

    HostScene s;
    s.options.hull_mode = 7;
    // The request and the error text both go through the loaded library's own functions, which
    // shows that the two work together when found by name alone.
    EXPECT_EQ(s.call(raster), 1);
    char text[32];
    const uint32_t n = getLastError(text, sizeof text);
    // The string is built from the returned length, so the test also fails if that length does not
    // match the text.
    EXPECT_EQ(std::string(text, n), "InvalidHullMode");
#ifdef _WIN32
    FreeLibrary(lib);
#else
    // Comes last because the function pointers taken from the library are invalid once it is
    // unloaded.
    dlclose(lib);
#endif
}

}  // namespace
