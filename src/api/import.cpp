/*
 * Turns the records of the C interface into the library's own meshes, cameras and render options.
 * Each record is copied, its selector numbers are tested before they are cast to enums, and the
 * first test that fails decides the error code, so reordering tests changes what a caller sees.
 * importMesh picks a shader importer by tag, and importMeshes and importCameras build arrays in
 * the caller's Arena. The results point into that arena and into memory the caller passed in, such
 * as coordinates and the output name format, so both must outlive them.
 */
#include "api/import.h"

#include <cmath>
#include <cstring>

#include "api/abi_layout.h"
#include "camera/pose.h"

namespace pexal {
namespace {

// T must be the element type the caller stored, since the pointer is cast without any conversion:
// double for coordinates, std::uint32_t for connectivity.
template <class T>
Result<MatrixView<const T>> viewMatrix(const ArrayDesc2D& desc) noexcept {
    // The untyped view serves for its checks and its element count; the typed matrix then takes
    // pointer, rows and columns from the descriptor itself and so borrows the caller's memory.
    const Result<NdArray> view = viewExternal(desc.data, {desc.rows, desc.cols}, sizeof(T));
    if (!view) return view.code;
    MatrixView<const T> m;
    m.data = static_cast<const T*>(desc.data);
    m.count = view.value.count;
    m.rows = desc.rows;
    m.cols = desc.cols;
    return m;
}

// One zero dimension is enough to make an array count as absent, so 4 x 0 x 3 is absent whatever
// its data pointer holds. Displacements may be absent, a nodal field may not.
bool allNonZero(const ArrayDesc3D& d) noexcept {
    return d.dim0 != 0 && d.dim1 != 0 && d.dim2 != 0;
}

// Texture tags 0 (one channel) and 1 (three channels).
ErrorCode importTextureShader(const MeshDesc& d, std::uint32_t channels, MeshView& view) noexcept {
    if (d.uvs.cols != 2) return ErrorCode::InvalidUVShape;
    const Result<NdArray> uvs = fromExternal2D(d.uvs.data, d.uvs.rows, d.uvs.cols);
    if (!uvs) return uvs.code;
    if (d.tex_sample > 7) return ErrorCode::InvalidTexSample;
    if (d.tex_sample_mode > 2) return ErrorCode::InvalidTexSampleMode;
    // Samplers 0 and 1 go with sample mode 0 alone: sampler 1 with mode 2 is refused here, sampler
    // 2 with mode 2 passes.
    if (d.tex_sample <= 1 && d.tex_sample_mode != 0) return ErrorCode::InvalidTexSampleConfig;

    const ArrayDesc3D* picked = nullptr;
    std::size_t texelSize = 0;
    TexelType texel = TexelType::F64;
    // The default case is storage 2, because importMesh refuses larger values before it calls this
    // function. It sets no texel type since texel already starts as F64. texelSize must stay the
    // byte size of the type chosen beside it.
    switch (d.texture_storage) {
        case 0:
            picked = &d.texture_u8;
            texelSize = 1;
            texel = TexelType::U8;
            break;
        case 1:
            picked = &d.texture_u16;
            texelSize = 2;
            texel = TexelType::U16;
            break;
        default:
            picked = &d.texture_f64;
            texelSize = 8;
            break;
    }
    const Result<NdArray> texture = fromExternalTexture(picked->data, picked->dim0, picked->dim1,
                                                        picked->dim2, channels, texelSize);
    if (!texture) return texture.code;

    TextureShaderView& t = view.textureShader;
    t.uvs = uvs.value;
    t.texture = texture.value;
    // Height and width are the last two dimensions of the array, not the first two.
    t.texHeight = picked->dim1;
    t.texWidth = picked->dim2;
    t.texSample = static_cast<TexSample>(d.tex_sample);
    t.texSampleMode = static_cast<TexSampleMode>(d.tex_sample_mode);
    // The texel type and the channel count are folded into the shader kind, so later code can tell
    // the variants apart without the descriptor.
    view.shaderKind = textureShaderKind(texel, channels);
    return ErrorCode::Ok;
}

// Nodal-field tags 2 and 5 (RGB: exactly 3 components).
ErrorCode importFieldShader(const MeshDesc& d, bool rgb, MeshView& view) noexcept {
    const ArrayDesc3D& f = d.nodal_field;
    // The dimensions are tested before the pointer, so a record left at zero reports
    // MissingNodalField and NullPointer is kept for a field that has a size but no data.
    if (!allNonZero(f)) return ErrorCode::MissingNodalField;
    if (f.data == nullptr) return ErrorCode::NullPointer;
    const Result<NdArray> field = viewExternal(f.data, {f.dim0, f.dim1, f.dim2}, sizeof(double));
    if (!field) return field.code;
    // dim2 is the number of components per entry. The form that is not RGB accepts any nonzero
    // count here.
    if (rgb && f.dim2 != 3) return ErrorCode::InvalidNodalRgbFieldCount;
    if (d.scale_over > 1) return ErrorCode::InvalidScaleOver;
    view.fieldShader.field = field.value;
    view.fieldShader.scaleOver = static_cast<std::uint8_t>(d.scale_over);
    // Both field tags end in the same shader kind; the rgb flag has no effect beyond the component
    // check above.
    view.shaderKind = ShaderKind::Nodal;
    return ErrorCode::Ok;
}

// Copies the lead value and n further values of a builtin's parameter block.
void copyBlock(FuncShaderParams& p, const double* block, std::size_t n) noexcept {
    // Block entry i + 1 lands in builtinParams[i], so the block must hold n + 1 values. With n =
    // 3, block[0] becomes the lead and block[1] to block[3] become builtinParams[0] to [2].
    p.lead = block[0];
    for (std::size_t i = 0; i < n; ++i) p.builtinParams[i] = block[i + 1];
}

// Function tags 3 and 4.
ErrorCode importFuncShader(const MeshDesc& d, bool rgb, MeshView& view) noexcept {
    FuncShaderView& s = view.funcShader;
    // UVs are optional for function shaders: with zero rows or columns they are skipped without an
    // error and hasUvs is not set.
    if (d.uvs.rows != 0 && d.uvs.cols != 0) {
        const Result<NdArray> uvs = fromExternal2D(d.uvs.data, d.uvs.rows, d.uvs.cols);
        if (!uvs) return uvs.code;
        s.uvs = uvs.value;
        s.hasUvs = true;
    }
    // The switch below has no default case, so a number let through without a builtin of its own
    // would leave the lead and the parameters unfilled.
    if (d.func_builtin > 8) return ErrorCode::InvalidFuncShaderBuiltin;
    if (d.func_coord_mode > 3) return ErrorCode::InvalidFuncCoordMode;

    FuncShaderParams& p = s.params;
    // These six header values are taken for every builtin; the switch adds the block that belongs
    // to the chosen one.
    p.scale0 = d.func_header[0];
    p.scale1 = d.func_header[1];
    p.offset0 = d.func_header[2];
    p.offset1 = d.func_header[3];
    p.gain = d.func_header[4];
    p.bias = d.func_header[5];
    const auto builtin = static_cast<FuncBuiltin>(d.func_builtin);
    switch (builtin) {
        case FuncBuiltin::Constant:
            copyBlock(p, d.func_constant, 3);
            break;
        case FuncBuiltin::Linear:
            copyBlock(p, d.func_linear, 11);
            break;
        case FuncBuiltin::Quadratic:
            copyBlock(p, d.func_quadratic, 23);
            break;
        // The two builtins share one parameter block and differ just in the builtin stored below.
        case FuncBuiltin::SinCos:
        case FuncBuiltin::SinCosPoly:
            copyBlock(p, d.func_sin_cos, 13);
            break;
        case FuncBuiltin::Checker:
            // The checker's two given values; the rest of its block is fixed.
            copyBlock(p, d.func_checker, 1);
            // copyBlock has filled the lead and builtinParams[0], so the fixed part starts at
            // index 1: entries 1 to 3 are 0 and entries 4 to 6 are 1.
            for (int i = 1; i <= 3; ++i) p.builtinParams[i] = 0.0;
            for (int i = 4; i <= 6; ++i) p.builtinParams[i] = 1.0;
            break;
        case FuncBuiltin::Dots:
            // With n = 0 the lead is the one value copied.
            copyBlock(p, d.func_dots, 0);
            break;
        case FuncBuiltin::NormalZ:
            copyBlock(p, d.func_normal_z, 7);
            break;
        case FuncBuiltin::CosGrid:
            copyBlock(p, d.func_cos_grid, 5);
            break;
    }
    // The builtin is kept both in the parameters and in the view; a change to one must be made to
    // the other.
    p.builtin = builtin;
    s.builtin = builtin;
    s.coordMode = static_cast<FuncCoordMode>(d.func_coord_mode);
    view.shaderKind = rgb ? ShaderKind::FuncRgb : ShaderKind::FuncGray;
    return ErrorCode::Ok;
}

}  // namespace

// Fills one MeshView from top to bottom: geometry, optional displacements, shading settings common
// to all shaders, then the shader chosen by the tag. On an error the partly filled view is dropped
// and just the code is returned.
Result<MeshView> importMesh(const MeshDesc& desc) noexcept {
    MeshDesc d;  // the caller's record is read once
    // Tests and later uses see the same values even if the caller changes the record meanwhile.
    // The copy is shallow: the arrays it points to remain the caller's.
    std::memcpy(&d, &desc, sizeof d);
    MeshView view;

    // This test has to come first, because the element kind decides how many connectivity columns
    // are expected below.
    if (!isElementKind(d.mesh_type)) return ErrorCode::InvalidMeshType;
    view.elementKind = static_cast<ElementKind>(d.mesh_type);
    if (d.coords.cols != 3) return ErrorCode::InvalidCoordsShape;
    if (d.connectivity.cols != nodesPerElement(view.elementKind))
        return ErrorCode::InvalidConnectShape;

    const Result<MatrixView<const double>> coords = viewMatrix<double>(d.coords);
    if (!coords) return coords.code;
    view.coords = coords.value;
    const Result<MatrixView<const std::uint32_t>> connectivity =
        viewMatrix<std::uint32_t>(d.connectivity);
    if (!connectivity) return connectivity.code;
    view.connectivity = connectivity.value;

    const ArrayDesc3D& disp = d.displacements;
    // A mesh without displacements is valid; hasDisplacements is what tells the two cases apart.
    if (allNonZero(disp)) {
        const Result<NdArray> v =
            viewExternal(disp.data, {disp.dim0, disp.dim1, disp.dim2}, sizeof(double));
        if (!v) return v.code;
        view.displacements = v.value;
        view.hasDisplacements = true;
    }

    ShaderCommon& common = view.common;
    if (d.bit_depth > 255) return ErrorCode::InvalidBits;
    // Bit 8 marks a depth that was given, which keeps "none" apart from a depth of 0: -1 becomes
    // 0, 0 becomes 0x100 and 8 becomes 0x108. The test against 255 above keeps the depth itself
    // out of that bit.
    common.bitDepth =
        d.bit_depth < 0 ? std::uint16_t{0} : static_cast<std::uint16_t>(0x100 | d.bit_depth);
    if (d.scale_strategy > 3) return ErrorCode::InvalidScaleStrategy;
    common.scaleStrategy = static_cast<ScaleStrategy>(d.scale_strategy);
    // Strategies 2 and 3 take their range from the record. For 0 and 1 the record's range is
    // ignored and the view's initial values stay.
    if (d.scale_strategy >= 2) {
        common.rangeMin = d.range_min;
        common.rangeMax = d.range_max;
    }
    if (d.normal_type > 2) return ErrorCode::InvalidNormalType;
    common.normalType = static_cast<NormalType>(d.normal_type);
    // Tested for every mesh, so a function or nodal-field shader also needs a storage number from
    // 0 to 2 even though it reads no texture.
    if (d.texture_storage > 2) return ErrorCode::InvalidTextureStorage;
    if (d.shader_tag > 5) return ErrorCode::InvalidShaderTag;

    ErrorCode code = ErrorCode::Ok;
    switch (static_cast<ShaderTag>(d.shader_tag)) {
        case ShaderTag::Texture:
            code = importTextureShader(d, 1, view);
            break;
        case ShaderTag::RgbTexture:
            code = importTextureShader(d, 3, view);
            break;
        case ShaderTag::NodalField:
            code = importFieldShader(d, false, view);
            break;
        case ShaderTag::RgbNodalField:
            code = importFieldShader(d, true, view);
            break;
        case ShaderTag::Function:
            code = importFuncShader(d, false, view);
            break;
        case ShaderTag::RgbFunction:
            code = importFuncShader(d, true, view);
            break;
    }
    if (code != ErrorCode::Ok) return code;
    return view;
}

// Imports all meshes or none: the first bad one ends the call with its code, without telling its
// index. Views built before it are left in the arena; nothing is released here.
Result<std::span<MeshView>> importMeshes(Arena& arena, const MeshDesc* meshes,
                                         std::uint32_t count) noexcept {
    // A null pointer is accepted with a count of 0, which yields an empty span and takes nothing
    // from the arena.
    if (meshes == nullptr && count != 0) return ErrorCode::NullPointer;
    // Too many meshes are reported as OutOfMemory, before any allocation is tried.
    if (count > kMaxMeshCount) return ErrorCode::OutOfMemory;
    if (count == 0) return std::span<MeshView>{};
    MeshView* views = arena.allocArray<MeshView>(count);
    if (views == nullptr) return ErrorCode::OutOfMemory;
    for (std::uint32_t i = 0; i < count; ++i) {
        Result<MeshView> v = importMesh(meshes[i]);
        if (!v) return v.code;
        // Constructs the view in the arena's storage instead of assigning to an element already
        // there.
        new (views + i) MeshView(v.value);
    }
    return std::span<MeshView>(views, count);
}

// Measures, position and angles are carried over as given; the tests cover the selectors and the
// polynomial settings. The rotation matrix is derived once here and stored beside the angles it
// came from, so changing the angles later would leave it stale.
Result<CameraModel> importCamera(const CameraDesc& desc) noexcept {
    CameraDesc d;  // the caller's record is read once
    std::memcpy(&d, &desc, sizeof d);
    CameraModel m;

    m.pixelsX = d.pixels_x;
    m.pixelsY = d.pixels_y;
    m.pixelSizeX = d.pixel_size_x;
    m.pixelSizeY = d.pixel_size_y;
    m.position[0] = d.pos_x;
    m.position[1] = d.pos_y;
    m.position[2] = d.pos_z;
    m.rotAlphaZ = d.rot_alpha_z;
    m.rotBetaY = d.rot_beta_y;
    m.rotGammaX = d.rot_gamma_x;
    m.roiCent[0] = d.roi_cent_x;
    m.roiCent[1] = d.roi_cent_y;
    m.roiCent[2] = d.roi_cent_z;
    m.focalLength = d.focal_length;
    m.subSample = d.sub_sample;

    // R = Rz(alpha) Ry(beta) Rx(gamma), camera-to-world.
    rotationFromAngles(d.rot_alpha_z, d.rot_beta_y, d.rot_gamma_x, m.rotation);

    // Order 0 stands for the default of 2, while 1 to 3 are taken as they are. The test applies to
    // every camera, so order 4 fails even when the model has no polynomial.
    if (d.poly_order > 3) return ErrorCode::InvalidPolynomialOrder;
    const auto order = static_cast<std::uint8_t>(d.poly_order == 0 ? 2 : d.poly_order);

    if (d.distortion_model > 5) return ErrorCode::InvalidDistortionModel;
    DistortionParams& lens = m.distortion;
    lens.model = static_cast<DistortionModel>(d.distortion_model);
    switch (lens.model) {
        // The polynomial variants take the same coefficients as their plain forms here and get
        // their maps in the block below. Coefficients a model does not use are ignored, whatever
        // the record holds.
        case DistortionModel::BrownConrady:
        case DistortionModel::BrownConradyPolynomial:
            lens.k1 = d.k1;
            lens.k2 = d.k2;
            lens.k3 = d.k3;
            lens.p1 = d.p1;
            lens.p2 = d.p2;
            break;
        case DistortionModel::BrownConradyExt:
        case DistortionModel::BrownConradyExtPolynomial:
            lens.k1 = d.k1;
            lens.k2 = d.k2;
            lens.k3 = d.k3;
            lens.k4 = d.k4;
            lens.k5 = d.k5;
            lens.k6 = d.k6;
            lens.p1 = d.p1;
            lens.p2 = d.p2;
            break;
        case DistortionModel::None:
        case DistortionModel::Polynomial:
            break;
    }
    // Models 3 to 5 carry polynomial maps, so this test depends on the numbering of
    // DistortionModel. One direction is enough.
    if (d.distortion_model >= 3) {
        if (d.poly_has_forward == 0 && d.poly_has_inv == 0) return ErrorCode::MissingPolynomialMap;
        // Both directions are copied even when one is absent, so readers must consult
        // forwardPresent and inversePresent before using a map. The sizes are those of the
        // destination arrays, which the record's arrays must match.
        std::memcpy(lens.forward.u, d.poly_forward_u, sizeof lens.forward.u);
        std::memcpy(lens.forward.v, d.poly_forward_v, sizeof lens.forward.v);
        std::memcpy(lens.inverse.u, d.poly_inv_u, sizeof lens.inverse.u);
        std::memcpy(lens.inverse.v, d.poly_inv_v, sizeof lens.inverse.v);
        lens.forward.order = order;
        lens.inverse.order = order;
        lens.forwardPresent = d.poly_has_forward != 0;
        lens.inversePresent = d.poly_has_inv != 0;
    }

    if (d.psf_type > 2) return ErrorCode::InvalidPsfType;
    PsfParams& psf = m.psf;
    psf.type = static_cast<PsfType>(d.psf_type);
    // The pixel box has a fixed half width of 0.5, a full width of 1, and ignores the record's
    // other PSF fields; even an invalid psf_separable passes. The other types set the half width
    // to 0 and take sigma and support from the record.
    if (psf.type == PsfType::PixelBox) {
        psf.halfWidth = 0.5;
    } else {
        if (d.psf_separable > 1) return ErrorCode::InvalidSeparablePSF;
        psf.halfWidth = 0.0;
        psf.sigmaX = d.psf_sigma_x;
        psf.supportPx = d.psf_support_px;
        psf.separable = d.psf_separable != 0;
        // sigmaY and angle are read for the anisotropic type alone; otherwise they keep their
        // initial values.
        if (psf.type == PsfType::AnisotropicGaussian) {
            psf.sigmaY = d.psf_sigma_y;
            psf.angle = d.psf_angle;
        }
    }

    if (d.coord_sys > 1) return ErrorCode::InvalidCoordSys;
    m.coordSys = static_cast<CoordSys>(d.coord_sys);
    if (d.subpx_centre_map > 2) return ErrorCode::InvalidSubPixelCenterMap;
    m.subpxCentreMap = static_cast<SubpixelCentreMapMode>(d.subpx_centre_map);
    return m;
}

// Follows the same rules as importMeshes for null, zero and excessive counts, and likewise stops
// at the first camera that fails.
Result<std::span<CameraModel>> importCameras(Arena& arena, const CameraDesc* cameras,
                                             std::uint32_t count) noexcept {
    if (cameras == nullptr && count != 0) return ErrorCode::NullPointer;
    if (count > kMaxCameraCount) return ErrorCode::OutOfMemory;
    if (count == 0) return std::span<CameraModel>{};
    CameraModel* models = arena.allocArray<CameraModel>(count);
    if (models == nullptr) return ErrorCode::OutOfMemory;
    for (std::uint32_t i = 0; i < count; ++i) {
        Result<CameraModel> m = importCamera(cameras[i]);
        if (!m) return m.code;
        new (models + i) CameraModel(m.value);
    }
    return std::span<CameraModel>(models, count);
}

namespace {

// The two fixed formats of the full-statistics files: diagnostic maps as
// 8-bit bmp images normalised by their own range, and as csv tables of the
// values as they are.
constexpr ImageSaveOptions kFullStatsFormats[2] = {
    {0.0, 0.0, ScaleStrategy::OwnMinMax, 1, ImageFormat::Bmp, {8, true}},
    {0.0, 0.0, ScaleStrategy::AsIs, 1, ImageFormat::Csv, {0, false}},
};

// Zero in the record means "not given": with a default of 256, 0 becomes 256 and 32 stays 32. A
// caller therefore cannot ask for a real 0.
std::uint16_t orDefault(std::uint16_t v, std::uint16_t def) noexcept {
    return v == 0 ? def : v;
}

// An override of 0 counts as absent; 16 becomes {16, true}.
OptionalU16 optional16(std::uint16_t v) noexcept {
    return OptionalU16{v, v != 0};
}

}  // namespace

Result<RenderOptions> importRenderOptions(Arena& arena, const RenderOptionsDesc* desc) noexcept {
    if (desc == nullptr) return ErrorCode::NullPointer;
    RenderOptionsDesc d;  // the caller's record is read once
    std::memcpy(&d, desc, sizeof d);

    // These selectors are tested before the arena is touched. The image-save tests further down
    // come after the allocation, so a failure there leaves the unused save options in the arena.
    if (d.render_mode > 1) return ErrorCode::InvalidRenderMode;
    if (d.geometry_scheduling_mode > 2) return ErrorCode::InvalidGeometrySchedulingMode;
    if (d.save_strategy > 3) return ErrorCode::InvalidSaveStrategy;
    if (d.image_mode > 2) return ErrorCode::InvalidImageMode;
    if (d.hull_mode > 2) return ErrorCode::InvalidHullMode;
    if (d.newton_seed_mode > 1) return ErrorCode::InvalidNewtonSeedMode;
    if (d.newton_seed_reuse > 1) return ErrorCode::InvalidNewtonSeedReuse;
    if (d.validate_input_mode > 2) return ErrorCode::InvalidValidateInputMode;
    if (d.report_mode > 2) return ErrorCode::InvalidReportMode;
    if (d.buffer_mode > 2) return ErrorCode::InvalidBufferMode;

    // The returned options hold a pointer to this object, so it lives in the arena and not on the
    // stack.
    ImageSaveOptions* save = arena.allocArray<ImageSaveOptions>(1);
    if (save == nullptr) return ErrorCode::OutOfMemory;
    new (save) ImageSaveOptions{};
    if (d.image_format > 4) return ErrorCode::InvalidImageFormat;
    save->imageFormat = static_cast<ImageFormat>(d.image_format);
    // A depth above 255 cannot be represented; keeping its low 8 bits would
    // silently write another depth (256 would become 0).
    if (d.bit_depth > 255) return ErrorCode::InvalidImageSaveOpts;
    // Depth 0 leaves bitDepth at its initial value; 8 becomes {8, true}.
    if (d.bit_depth != 0) save->bitDepth = OptionalU8{static_cast<std::uint8_t>(d.bit_depth), true};
    if (d.scale_strategy > 3) return ErrorCode::InvalidScaleStrategy;
    save->scaleStrategy = static_cast<ScaleStrategy>(d.scale_strategy);
    if (d.scale_strategy >= 2) {
        save->rangeMin = d.range_min;
        save->rangeMax = d.range_max;
    }
    save->channelsPerFile = 1;

    RenderOptions o;
    o.imageSaveOpts = save;
    o.imageSaveOptsCount = 1;
    // The two formats are constants with static storage, so they need no arena. The count below
    // must equal the length of the array.
    o.fullStatsFormats = kFullStatsFormats;
    o.fullStatsFormatsCount = 2;
    o.totalThreads = orDefault(d.total_threads, 1);
    o.frameBatchSize = orDefault(d.frame_batch_size, 1);
    o.geomJobsInFlight = orDefault(d.geom_jobs_in_flight, 1);
    o.geomWorkersPerJob = orDefault(d.geom_workers_per_job, 1);
    o.rasterWorkersPerJob = orDefault(d.raster_workers_per_job, 1);
    o.tileSizeMin = orDefault(d.tile_size_min, 1);
    o.tileSizeMax = orDefault(d.tile_size_max, 256);
    o.tileSizeOverride = optional16(d.tile_size_override);
    o.globalSubpxTileSizeMin = orDefault(d.global_subpx_tile_size_min, 64);
    o.globalSubpxTileSizeMax = orDefault(d.global_subpx_tile_size_max, 1024);
    o.globalSubpxTileSizeOverride = optional16(d.global_subpx_tile_size_override);
    o.globalSubpxStripeSizeMin = orDefault(d.global_subpx_stripe_size_min, 256);
    o.globalSubpxStripeSizeMax = orDefault(d.global_subpx_stripe_size_max, 4096);
    o.globalSubpxStripeSizeOverride = optional16(d.global_subpx_stripe_size_override);
    // Left empty for every call; no value from the record goes into it.
    o.rasterHaloPxOverride = OptionalU16{};
    o.saveFrameBuffCount = d.save_frame_buff_count == 0 ? 3 : d.save_frame_buff_count;
    o.backgroundValue = d.background_value;
    // Here and in the diagnostic switches below, any nonzero value means on and no value is
    // refused.
    o.asyncSave = d.async_save != 0;
    o.diag.solverTable = d.diag_solver_table != 0;
    o.diag.iters = d.diag_iters != 0;
    o.diag.xi = d.diag_xi != 0;
    o.diag.eta = d.diag_eta != 0;
    o.diag.conv = d.diag_conv != 0;
    o.diag.jdet = d.diag_jdet != 0;
    o.diag.tileTiming = d.diag_tile_timing != 0;
    o.diag.tileDensity = d.diag_tile_density != 0;
    o.diag.tileOccupancy = d.diag_tile_occupancy != 0;
    o.diag.depth = d.diag_depth != 0;
    o.diag.earlyout = d.diag_earlyout != 0;
    o.diag.occupancy = d.diag_occupancy != 0;
    o.diag.normals = d.diag_normals != 0;
    // Null selects the default format, while an empty string is kept as it is. The view does not
    // copy the text, which must be null-terminated and stay alive as long as the options are used.
    o.outputNameFormat = d.output_name_format == nullptr ? kDefaultOutputNameFormat
                                                         : std::string_view(d.output_name_format);
    o.renderMode = static_cast<RenderMode>(d.render_mode);
    o.geometrySchedulingMode = static_cast<GeometrySchedulingMode>(d.geometry_scheduling_mode);
    o.saveStrategy = static_cast<SaveStrategy>(d.save_strategy);
    o.imageMode = static_cast<ImageMode>(d.image_mode);
    o.hullMode = static_cast<HullMode>(d.hull_mode);
    o.newtonSeedMode = static_cast<NewtonSeedMode>(d.newton_seed_mode);
    o.newtonSeedReuse = d.newton_seed_reuse != 0;
    o.validateInputMode = static_cast<ValidateInputMode>(d.validate_input_mode);
    o.reportMode = static_cast<ReportMode>(d.report_mode);
    o.bufferMode = static_cast<BufferMode>(d.buffer_mode);
    return o;
}

}  // namespace pexal
