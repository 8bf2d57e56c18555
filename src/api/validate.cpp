/*
 * Checks a converted request before it renders and derives its frame, field and plane counts and
 * output extents. validateRenderRequest runs the group, option, mesh and camera checks in that
 * order, and computeFigures comes last because it builds on what they have bounded. These steps
 * take a full flag; without it many pure value checks are left out. checkImageFiles needs the
 * finished figures. Two separate passes read the mesh arrays themselves, one for node indices
 * alone, the other for indices, repeated nodes and finite values. No state is kept between calls.
 */
#include "api/validate.h"

#include <algorithm>
#include <cmath>

#include "camera/lens.h"
#include "core/mesh_arrays.h"
#include "output/image_encoders.h"
#include "output/name_format.h"
#include "raster/stats_wiring.h"

namespace pexal {
namespace {

bool finite(double v) noexcept {
    return std::isfinite(v);
}

bool positiveFinite(double v) noexcept {
    return std::isfinite(v) && v > 0.0;
}

// Folds the result over the whole array instead of stopping at the first bad value. A count of 0
// gives true without reading the pointer.
bool allFinite(const double* values, std::size_t count) noexcept {
    bool ok = true;
    for (std::size_t i = 0; i < count; ++i) ok &= std::isfinite(values[i]);
    return ok;
}

bool hasShape(const NdArray& a, std::initializer_list<std::uint32_t> extents) noexcept {
    // The dimension count is compared first, so the loop reads only extents the array has.
    if (a.ndim != extents.size()) return false;
    std::uint32_t i = 0;
    for (std::uint32_t e : extents) {
        if (a.shape[i++] != e) return false;
    }
    return true;
}

// Render groups. A statistics level that writes the job's statistics without
// synchronisation (full statistics) needs a single writer, so the raster
// stage gives such a job one raster worker whatever it asks for; the request
// checks refuse a request that asks for more, at mode 0 it simply runs with
// one.
ErrorCode checkGroups(std::span<const RenderGroup> groups, const RenderOptions& o,
                      bool full) noexcept {
    for (const RenderGroup& g : groups) {
        if (g.workerCount == 0) return ErrorCode::InvalidRenderGroupWorkers;
        // The smaller of the two numbers is what a job can really get: a group of 4 workers with 1
        // raster worker per job passes, with 2 per job it is refused.
        if (full && statsWiring(statsLevelFor(o.reportMode)).singleWriter &&
            std::min(g.workerCount, o.rasterWorkersPerJob) > 1)
            return ErrorCode::FullStatsRequiresSingleRasterWorker;
    }
    return ErrorCode::Ok;
}

// A size family: minimum, maximum and an optional override between them.
ErrorCode checkSizeFamily(std::uint16_t min, std::uint16_t max, OptionalU16 override,
                          ErrorCode minError, ErrorCode maxError, ErrorCode rangeError,
                          ErrorCode overrideError) noexcept {
    // Both bounds are tested for zero before they are compared, so a zero maximum reports itself
    // and not a bad range. Equal bounds are allowed and the override may sit on either one: with
    // 16 and 64, an override of 16 or 64 passes and 8 fails.
    if (min == 0) return minError;
    if (max == 0) return maxError;
    if (min > max) return rangeError;
    if (override.present && (override.value < min || override.value > max)) return overrideError;
    return ErrorCode::Ok;
}

// Options. The sizes, counts and name format are checked at every depth:
// later stages divide by and allocate from them, and the name becomes a file
// name. Only the background value is a pure value check.
ErrorCode checkOptions(const RenderOptions& o, bool full) noexcept {
    if (o.totalThreads == 0) return ErrorCode::InvalidTotalThreads;
    if (o.frameBatchSize == 0) return ErrorCode::InvalidFrameBatchSize;
    if (o.geomJobsInFlight == 0) return ErrorCode::InvalidGeomJobsInFlight;
    if (o.geomWorkersPerJob == 0) return ErrorCode::InvalidGeomWorkersPerJob;
    if (o.rasterWorkersPerJob == 0) return ErrorCode::InvalidRasterWorkersPerJob;
    PEXAL_TRY(checkSizeFamily(o.tileSizeMin, o.tileSizeMax, o.tileSizeOverride,
                              ErrorCode::InvalidTileSizeMin, ErrorCode::InvalidTileSizeMax,
                              ErrorCode::InvalidTileSizeRange, ErrorCode::InvalidTileSizeOverride));
    PEXAL_TRY(checkSizeFamily(
        o.globalSubpxTileSizeMin, o.globalSubpxTileSizeMax, o.globalSubpxTileSizeOverride,
        ErrorCode::InvalidGlobalSubpxTileSizeMin, ErrorCode::InvalidGlobalSubpxTileSizeMax,
        ErrorCode::InvalidGlobalSubpxTileSizeRange, ErrorCode::InvalidGlobalSubpxTileSizeOverride));
    PEXAL_TRY(checkSizeFamily(
        o.globalSubpxStripeSizeMin, o.globalSubpxStripeSizeMax, o.globalSubpxStripeSizeOverride,
        ErrorCode::InvalidGlobalSubpxStripeSizeMin, ErrorCode::InvalidGlobalSubpxStripeSizeMax,
        ErrorCode::InvalidGlobalSubpxStripeSizeRange,
        ErrorCode::InvalidGlobalSubpxStripeSizeOverride));
    if (full && !finite(o.backgroundValue)) return ErrorCode::InvalidBackgroundValue;
    if (o.saveFrameBuffCount == 0) return ErrorCode::InvalidSaveFrameBuffCount;
    const bool writesFiles =
        o.saveStrategy == SaveStrategy::ImageFiles || o.saveStrategy == SaveStrategy::Both;
    // The pointer and the count are both required, since a count without a list, or a list of no
    // entries, leaves nothing to save. The full statistics formats below follow the same rule.
    if (writesFiles && (o.imageSaveOpts == nullptr || o.imageSaveOptsCount == 0))
        return ErrorCode::InvalidImageSaveOpts;
    if (o.reportMode == ReportMode::Full &&
        (o.fullStatsFormats == nullptr || o.fullStatsFormatsCount == 0))
        return ErrorCode::InvalidFullStatsFormats;
    return validateNameFormat(o.outputNameFormat);
}

ErrorCode checkBitDepth(std::uint16_t bitDepth) noexcept {
    // Bit 8 marks a depth that is to be checked and the low byte holds it. 0x10C has the bit set
    // and a depth of 12, which passes; 0x109 carries 9 and fails; 0x009 lacks the bit and passes
    // unread.
    if ((bitDepth & 0x100) == 0) return ErrorCode::Ok;
    const unsigned depth = bitDepth & 0xFFu;
    const bool ok = depth == 8 || depth == 10 || depth == 12 || depth == 14 || depth == 16;
    return ok ? ErrorCode::Ok : ErrorCode::InvalidShaderBitDepth;
}

ErrorCode checkScalingBounds(const ShaderCommon& c) noexcept {
    // Only the two strategies that use the range have it checked; under any other the bounds may
    // hold anything. Equal bounds are accepted in both cases. RangeIntoBounds also has to stay
    // within 0 to 1, so 0.2 to 0.8 passes there while 0 to 255 passes only as GivenBounds.
    bool ok = true;
    if (c.scaleStrategy == ScaleStrategy::GivenBounds) {
        ok = finite(c.rangeMin) && finite(c.rangeMax) && c.rangeMin <= c.rangeMax;
    } else if (c.scaleStrategy == ScaleStrategy::RangeIntoBounds) {
        ok = finite(c.rangeMin) && finite(c.rangeMax) && 0.0 <= c.rangeMin &&
             c.rangeMin <= c.rangeMax && c.rangeMax <= 1.0;
    }
    return ok ? ErrorCode::Ok : ErrorCode::InvalidScalingBounds;
}

// Bit depth and scaling bounds, common to every shader.
ErrorCode checkShaderValues(const ShaderCommon& c) noexcept {
    PEXAL_TRY(checkBitDepth(c.bitDepth));
    return checkScalingBounds(c);
}

ErrorCode checkShader(const MeshView& m, bool full) noexcept {
    const std::uint32_t nodes = m.nodeCount();
    const ShaderKindFacts kind = shaderKindFacts(m.shaderKind);
    // A kind outside the known set has no family to choose checks by, so it passes here without
    // any.
    if (!kind.known) return ErrorCode::Ok;
    switch (kind.family) {
        case ShaderFamily::NodalField: {
            PEXAL_TRY(checkNodalFieldArray(m, ArrayRule::Exact));
            return full ? checkShaderValues(m.common) : ErrorCode::Ok;
        }
        case ShaderFamily::Texture: {
            const TextureShaderView& t = m.textureShader;
            const std::uint32_t channels = shaderPlanes(m.shaderKind);
            const NdArray& tex = t.texture;
            // The dimension count comes first because the later tests read all three extents. The
            // stored height and width must agree with the array, as both describe the same texels.
            // The texel product is formed in 64 bits: 3 x 40000 x 40000 is 4.8 billion and would
            // wrap in 32. A product equal to kMaxTexels is already refused.
            if (tex.ndim != 3 || tex.shape[0] != channels || tex.shape[1] == 0 ||
                tex.shape[2] == 0 || t.texHeight != tex.shape[1] || t.texWidth != tex.shape[2] ||
                std::uint64_t{channels} * tex.shape[1] * tex.shape[2] >= kMaxTexels)
                return ErrorCode::InvalidTextureDimensions;
            PEXAL_TRY(checkNodeUvArray(t.uvs, nodes, ArrayRule::Exact));
            // This compares enumerator order: every sample kind up to and including Bilinear
            // accepts only the Exact mode. A new enumerator placed before Bilinear would come
            // under this rule too.
            if (t.texSample <= TexSample::Bilinear && t.texSampleMode != TexSampleMode::Exact)
                return ErrorCode::InvalidTexSampleConfig;
            return full ? checkShaderValues(m.common) : ErrorCode::Ok;
        }
        case ShaderFamily::Function: {
            const FuncShaderView& s = m.funcShader;
            // Given coordinates must match the node count at every depth. That they are absent
            // although the coordinate mode asks for them is reported only by the full checks.
            if (s.hasUvs) PEXAL_TRY(checkNodeUvArray(s.uvs, nodes, ArrayRule::Exact));
            if (!full) return ErrorCode::Ok;
            if (!s.hasUvs && s.coordMode == FuncCoordMode::Uv) return ErrorCode::MissingUvs;
            PEXAL_TRY(checkShaderValues(m.common));
            return validateFuncShaderParams(s.params, s.builtin);
        }
    }
    return ErrorCode::Ok;
}

// Meshes.
ErrorCode checkMeshes(std::span<const MeshView> meshes, std::span<const CameraModel> cameras,
                      bool full) noexcept {
    if (full && meshes.empty()) return ErrorCode::NoMeshes;
    for (const MeshView& m : meshes) {
        const std::uint32_t nodes = m.nodeCount();
        // The zero counts are tested before the matching array shapes, so an empty mesh gets its
        // own error at full depth. Without the full checks it goes on to the shape checks, which
        // run at both depths.
        if (full && nodes == 0) return ErrorCode::ZeroCoordinateCount;
        PEXAL_TRY(checkCoordinateArray(m, ArrayRule::Exact));
        if (full && m.elementCount() == 0) return ErrorCode::ZeroElementCount;
        PEXAL_TRY(checkConnectivityArray(m, ArrayRule::Exact));
        PEXAL_TRY(checkDisplacementArray(m, ArrayRule::Exact));
        // The fixed-lattice kind covers the regular sub-pixel lattice: it has
        // no lens.
        if (full && elementCoverage(m.elementKind) == ElementCoverage::FixedLattice) {
            // Every camera is looked at for each such mesh, so a single camera with a real
            // distortion refuses the whole request.
            for (const CameraModel& c : cameras) {
                if (!distortionIsIdentity(c.distortion))
                    return ErrorCode::DistortionNotSuppedWithTri3Opt;
            }
        }
        PEXAL_TRY(checkShader(m, full));
    }
    return ErrorCode::Ok;
}

bool polyMapOk(const PolyMap& map) noexcept {
    // A polynomial of order n in two variables has (n + 1)(n + 2) / 2 terms: 3, 6 and 10 for
    // orders 1 to 3. Only the terms of the given order are tested, so leftovers behind them do no
    // harm; any other order fails.
    std::size_t n = 0;
    switch (map.order) {
        case 1:
            n = 3;
            break;
        case 2:
            n = 6;
            break;
        case 3:
            n = 10;
            break;
        default:
            return false;
    }
    return allFinite(map.u, n) && allFinite(map.v, n);
}

bool distortionOk(const DistortionParams& d) noexcept {
    const bool bc = finite(d.k1) && finite(d.k2) && finite(d.k3) && finite(d.p1) && finite(d.p2);
    const bool ext = bc && finite(d.k4) && finite(d.k5) && finite(d.k6);
    // At least one direction must be present, and each one that is must pass. A missing direction
    // is not examined, whatever its map holds.
    const bool maps = (d.forwardPresent || d.inversePresent) &&
                      (!d.forwardPresent || polyMapOk(d.forward)) &&
                      (!d.inversePresent || polyMapOk(d.inverse));
    // The model selects which of the results above count. A non-finite k4, for example, fails the
    // extended models but not BrownConrady, and None accepts any coefficients.
    switch (d.model) {
        case DistortionModel::None:
            return true;
        case DistortionModel::BrownConrady:
            return bc;
        case DistortionModel::BrownConradyExt:
            return ext;
        case DistortionModel::Polynomial:
            return maps;
        case DistortionModel::BrownConradyPolynomial:
            return bc && maps;
        case DistortionModel::BrownConradyExtPolynomial:
            return ext && maps;
    }
    return false;
}

bool psfOk(const PsfParams& p) noexcept {
    // The sigmas must be above zero, while a support of 0 is accepted. PixelBox leaves the switch
    // for the half width test at the end, where 0 is accepted as well. Each type is judged only by
    // its own parameters, so sigmaY is ignored for the plain Gaussian.
    switch (p.type) {
        case PsfType::Gaussian:
            return finite(p.sigmaX) && finite(p.supportPx) && p.sigmaX > 0.0 && p.supportPx >= 0.0;
        case PsfType::AnisotropicGaussian:
            return finite(p.sigmaX) && finite(p.sigmaY) && finite(p.angle) && finite(p.supportPx) &&
                   p.sigmaX > 0.0 && p.sigmaY > 0.0 && p.supportPx >= 0.0;
        case PsfType::PixelBox:
            break;
    }
    return finite(p.halfWidth) && p.halfWidth >= 0.0;
}

bool rotationOk(const double (&r)[3][3]) noexcept {
    if (!allFinite(&r[0][0], 9)) return false;
    auto dot = [&](int a, int b) {
        return r[a][0] * r[b][0] + r[a][1] * r[b][1] + r[a][2] * r[b][2];
    };
    // The rows must have unit length and be perpendicular to each other. The tolerance applies to
    // the squared length: a row (1.004, 0, 0) gives 1.008 and passes, (1.01, 0, 0) gives 1.0201
    // and fails.
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(dot(i, i) - 1.0) > 0.01) return false;
    }
    if (std::fabs(dot(0, 1)) > 0.01 || std::fabs(dot(0, 2)) > 0.01 || std::fabs(dot(1, 2)) > 0.01)
        return false;
    // A mirroring matrix such as diag(1, 1, -1) passes both row tests; only its determinant of -1
    // tells it from a rotation.
    const double det = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
                       r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                       r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
    return std::fabs(det - 1.0) <= 0.01;
}

// Cameras. Pixel counts are checked at every depth: every later stage
// sizes its images and tiles from them.
ErrorCode checkCameras(std::span<const CameraModel> cameras, const RenderOptions& o,
                       bool full) noexcept {
    if (full && cameras.empty()) return ErrorCode::NoCameras;
    for (const CameraModel& c : cameras) {
        if (c.pixelsX == 0 || c.pixelsY == 0) return ErrorCode::InvalidCameraPixels;
        if (!full) {
            // Without the request checks a sub-sampling factor of 0 renders
            // as the default, 2. The stripes of the global buffer hold whole
            // pixel rows: the raster stage cannot render a stripe that splits
            // a pixel's sub-pixel rows.
            const std::uint32_t s = c.subSample == 0 ? 2u : c.subSample;
            // A stripe of 30 sub-pixel rows fits a factor of 2 but not 4, where 2 rows would be
            // left over. Replacing 0 above also keeps this remainder from dividing by zero.
            if (o.bufferMode == BufferMode::GlobalSubpxStripe && stripeRowsSubpx(o) % s != 0)
                return ErrorCode::GlobalSubpxStripeSizeNotAligned;
            continue;
        }
        if (!positiveFinite(c.pixelSizeX) || !positiveFinite(c.pixelSizeY))
            return ErrorCode::InvalidCameraPixelSize;
        if (!positiveFinite(c.focalLength)) return ErrorCode::InvalidCameraFocalLength;
        // The request checks take a factor of 0 for a mistake, not for the
        // default that mode 0 substitutes.
        if (c.subSample == 0) return ErrorCode::InvalidCameraSubSample;
        const std::uint32_t s = c.subSample;
        // This has to precede the distance test: a NaN would make that comparison false and so let
        // the camera through.
        if (!allFinite(c.position, 3) || !allFinite(c.roiCent, 3))
            return ErrorCode::InvalidCameraRoi;
        const double dx = c.position[0] - c.roiCent[0];
        const double dy = c.position[1] - c.roiCent[1];
        const double dz = c.position[2] - c.roiCent[2];
        // Compares the squared distance, so the camera must be at least 1e-6 length units away
        // from the centre it looks at. Closer than that, the two points count as the same.
        if (dx * dx + dy * dy + dz * dz < 1e-12) return ErrorCode::InvalidCameraRoi;
        if (!rotationOk(c.rotation)) return ErrorCode::InvalidCameraRotation;
        if (!distortionOk(c.distortion)) return ErrorCode::InvalidCameraDistortion;
        if (!psfOk(c.psf)) return ErrorCode::InvalidCameraPsf;
        // Both global buffer modes need tiles that hold whole pixels; the stripe mode needs whole
        // pixel rows per stripe in addition. The factor s was found non-zero above, so the
        // remainders are defined.
        if (o.bufferMode != BufferMode::TileLocal) {
            if (globalTileSubpx(o) % s != 0) return ErrorCode::GlobalSubpxTileSizeNotAligned;
        }
        if (o.bufferMode == BufferMode::GlobalSubpxStripe && stripeRowsSubpx(o) % s != 0)
            return ErrorCode::GlobalSubpxStripeSizeNotAligned;
    }
    return ErrorCode::Ok;
}

bool writesMemory(SaveStrategy s) noexcept {
    return s == SaveStrategy::Memory || s == SaveStrategy::Both;
}

// Figures and output array.
Result<RequestFigures> computeFigures(std::span<const CameraModel> cameras,
                                      std::span<const MeshView> meshes, const RenderOptions& o,
                                      const NdArray* output, bool full) noexcept {
    RequestFigures r;
    r.frameCount = requestFrameCount(meshes);
    std::uint32_t fields = 0;
    for (const MeshView& m : meshes) fields = std::max(fields, meshFieldCount(m));
    // Without meshes nothing renders but the background: one field.
    if (!full && meshes.empty()) fields = 1;
    if (fields == 0) return ErrorCode::NoOutputFields;
    // The mesh checks bound every field count by 8.
    r.fieldCount = static_cast<std::uint8_t>(fields);
    // Job ids are 32-bit: frame x cameras + camera.
    if (std::uint64_t{r.frameCount} * cameras.size() > UINT32_MAX) return ErrorCode::OutOfMemory;

    std::uint32_t planes = fields;
    if (o.imageMode != ImageMode::Fields) {
        // Without the full checks another field count goes through, and grey still gets 1 plane
        // and RGB 3.
        if (full && fields != 1 && fields != 3) return ErrorCode::UnsuppedImageModeFieldCount;
        planes = o.imageMode == ImageMode::Grey ? 1 : 3;
    }
    r.planeCount = static_cast<std::uint8_t>(planes);

    r.dims.cameras = static_cast<std::uint32_t>(cameras.size());
    r.dims.frames = r.frameCount;
    r.dims.planes = planes;
    for (const CameraModel& c : cameras) {
        r.dims.height = std::max(r.dims.height, c.pixelsY);
        r.dims.width = std::max(r.dims.width, c.pixelsX);
    }

    const bool memory = writesMemory(o.saveStrategy);
    // A missing array counts as a wrong shape, which the full checks below rely on to demand one.
    const bool shapeOk =
        output != nullptr && hasShape(*output, {r.dims.cameras, r.dims.frames, r.dims.planes,
                                                r.dims.height, r.dims.width});
    if (full) {
        // At full depth the array and the strategy must agree both ways: saving to memory needs an
        // array of exactly this shape, and any other strategy must come without one.
        if (memory ? !shapeOk : output != nullptr) return ErrorCode::InvalidOutputBuff;
    } else if (memory && output != nullptr && !shapeOk) {
        // The render stages write every [camera][frame] image into a given
        // array; a missing one is their own error ("NoResult").
        return ErrorCode::InvalidOutputBuff;
    }
    return r;
}

}  // namespace

std::uint32_t meshFrameCount(const MeshView& mesh) noexcept {
    // Displacements take precedence: a mesh with 10 displacement frames counts 10 even if its
    // nodal field has another number. The result 0 means that the mesh does not vary over frames.
    if (mesh.hasDisplacements) return mesh.displacements.shape[0];
    if (mesh.shaderKind == ShaderKind::Nodal) return mesh.fieldShader.field.shape[0];
    return 0;
}

std::uint32_t meshFieldCount(const MeshView& mesh) noexcept {
    if (mesh.shaderKind == ShaderKind::Nodal) return mesh.fieldShader.field.shape[2];
    return shaderPlanes(mesh.shaderKind);
}

std::uint32_t requestFrameCount(std::span<const MeshView> meshes) noexcept {
    // Starting from 1 gives a scene of unvarying meshes one frame. Meshes with 0, 10 and 25 frames
    // give 25.
    std::uint32_t frames = 1;
    for (const MeshView& m : meshes) frames = std::max(frames, meshFrameCount(m));
    return frames;
}

Result<RequestFigures> validateRenderRequest(std::span<const RenderGroup> groups,
                                             std::span<const CameraModel> cameras,
                                             std::span<const MeshView> meshes,
                                             const RenderOptions& options, const NdArray* output,
                                             ValidationDepth depth) noexcept {
    const bool full = depth == ValidationDepth::Full;
    // The order decides which error a request with several mistakes reports. The figures have to
    // come after the mesh checks, since they read array extents and narrow the field count to 8
    // bits.
    PEXAL_TRY(checkGroups(groups, options, full));
    PEXAL_TRY(checkOptions(options, full));
    PEXAL_TRY(checkMeshes(meshes, cameras, full));
    PEXAL_TRY(checkCameras(cameras, options, full));
    return computeFigures(cameras, meshes, options, output, full);
}

ErrorCode checkImageFiles(const RenderOptions& o, const RequestFigures& f) noexcept {
    const bool writesFiles =
        o.saveStrategy == SaveStrategy::ImageFiles || o.saveStrategy == SaveStrategy::Both;
    if (!writesFiles || o.imageSaveOpts == nullptr) return ErrorCode::Ok;
    for (std::uint32_t i = 0; i < o.imageSaveOptsCount; ++i) {
        // Channels per file: the whole image in grey and RGB mode, the entry's
        // own count when the fields are saved as they are.
        ImageSaveOptions e = o.imageSaveOpts[i];
        // The entry was copied, so this override does not reach the caller's options.
        if (o.imageMode != ImageMode::Fields) e.channelsPerFile = f.planeCount;
        // The saver makes the same check before its first file; made here, a
        // bit depth the format cannot store fails before anything renders.
        PEXAL_TRY(checkImageSaveOptions(e));
        const std::uint32_t perFile = e.channelsPerFile;
        // Six planes saved with 2 channels per file give the pair {3, 2}. In grey and RGB mode the
        // channels equal the planes, so the quotient is 1. Each entry of the list is checked for
        // distinct names by itself.
        const NameValueRange fields{f.planeCount / perFile, perFile};
        PEXAL_TRY(
            checkNamesDistinct(o.outputNameFormat, {f.dims.cameras, 1}, {f.frameCount, 1}, fields));
    }
    return ErrorCode::Ok;
}

ErrorCode validateFuncShaderParams(const FuncShaderParams& p, FuncBuiltin builtin) noexcept {
    constexpr ErrorCode bad = ErrorCode::InvalidFuncShaderParams;
    if (!finite(p.scale0) || !finite(p.scale1)) return bad;
    // A scale of zero is refused in either direction, with -0.0 included because it compares equal
    // to 0.0.
    if (p.scale0 == 0.0 || p.scale1 == 0.0) return bad;
    if (!finite(p.offset0) || !finite(p.offset1) || !finite(p.gain) || !finite(p.bias)) return bad;
    // Only the low four bits are compared, so 0x12 and 0x02 count as the same builtin. The
    // record's own tag must agree with the shader's, because the switch below reads the parameters
    // by the shader's tag.
    if ((static_cast<unsigned>(p.builtin) & 0xFu) != (static_cast<unsigned>(builtin) & 0xFu))
        return bad;
    if (!finite(p.lead)) return bad;
    // The parameters after the lead value that each builtin reads.
    std::size_t used = 0;
    switch (builtin) {
        case FuncBuiltin::Constant:
            used = 3;
            break;
        case FuncBuiltin::Linear:
            used = 11;
            break;
        case FuncBuiltin::Quadratic:
            used = 23;
            break;
        case FuncBuiltin::SinCos:
        case FuncBuiltin::SinCosPoly:
            used = 13;
            break;
        case FuncBuiltin::Checker:
        case FuncBuiltin::NormalZ:
            used = 7;
            break;
        case FuncBuiltin::Dots:
            // Dots needs a lead value above zero and none of the parameters behind it, hence the
            // count of 0.
            if (!(p.lead > 0.0)) return bad;
            used = 0;
            break;
        case FuncBuiltin::CosGrid:
            used = 5;
            break;
    }
    // Parameters past the used count are not looked at: Checker may hold a NaN in its eighth, but
    // not in its seventh. CosGrid must in addition have non-zero second and third parameters.
    if (!allFinite(p.builtinParams, used)) return bad;
    if (builtin == FuncBuiltin::CosGrid && (p.builtinParams[1] == 0.0 || p.builtinParams[2] == 0.0))
        return bad;
    return ErrorCode::Ok;
}

ErrorCode checkConnectivityIndices(std::span<const MeshView> meshes) noexcept {
    for (const MeshView& m : meshes) {
        const std::uint32_t nodes = m.nodeCount();
        const std::uint32_t* idx = m.connectivity.data;
        std::uint32_t largest = 0;
        for (std::uint32_t i = 0; i < m.connectivity.count; ++i)
            largest = std::max(largest, idx[i]);
        // Comparing the largest index once covers them all: with 4 nodes, 3 passes and 4 fails.
        // The count test is needed because an empty list leaves largest at 0, which a mesh without
        // nodes would otherwise fail.
        if (m.connectivity.count != 0 && largest >= nodes)
            return ErrorCode::InvalidConnectivityIndex;
    }
    return ErrorCode::Ok;
}

ErrorCode validateMeshElements(std::span<const MeshView> meshes) noexcept {
    for (const MeshView& m : meshes) {
        const std::uint32_t nodes = m.nodeCount();
        const MatrixView<const std::uint32_t>& conn = m.connectivity;
        // A mesh without elements skips only the index checks; its coordinates and shader arrays
        // are still read below.
        if (conn.rows != 0 && conn.cols != 0) {
            for (std::uint32_t e = 0; e < conn.rows; ++e) {
                // The row number is widened before the multiplication so that the offset is
                // computed in size_t.
                const std::uint32_t* el = conn.data + std::size_t{e} * conn.cols;
                for (std::uint32_t j = 0; j < conn.cols; ++j) {
                    if (el[j] >= nodes) return ErrorCode::InvalidConnectivityIndex;
                }
                // Compares each pair of nodes in the element once, 6 pairs for 4 nodes. The range
                // test ran over the whole element first, so an index that is both repeated and out
                // of range reports the range error.
                for (std::uint32_t a = 0; a + 1 < conn.cols; ++a) {
                    for (std::uint32_t b = a + 1; b < conn.cols; ++b) {
                        if (el[a] == el[b]) return ErrorCode::DegenerateElementIndices;
                    }
                }
            }
        }
        if (!allFinite(m.coords.data, m.coords.count)) return ErrorCode::NonFiniteCoordinates;
        if (m.hasDisplacements &&
            !allFinite(m.displacements.as<const double>(), m.displacements.count))
            return ErrorCode::NonFiniteDisplacements;
        const ShaderKindFacts kind = shaderKindFacts(m.shaderKind);
        if (!kind.known) continue;
        switch (kind.family) {
            case ShaderFamily::NodalField: {
                const NdArray& f = m.fieldShader.field;
                if (!allFinite(f.as<const double>(), f.count))
                    return ErrorCode::NonFiniteNodalFields;
                break;
            }
            case ShaderFamily::Texture: {
                const TextureShaderView& t = m.textureShader;
                if (!allFinite(t.uvs.as<const double>(), t.uvs.count))
                    return ErrorCode::NonFiniteUvs;
                // Only floating-point texels can be non-finite, and reading any other texel type
                // as double would misinterpret its bytes.
                if (hasDoubleTexels(m.shaderKind) &&
                    !allFinite(t.texture.as<const double>(), t.texture.count))
                    return ErrorCode::NonFiniteTexels;
                break;
            }
            case ShaderFamily::Function: {
                const FuncShaderView& s = m.funcShader;
                // Coordinates are the only array a function shader has here; its parameters belong
                // to validateFuncShaderParams.
                if (s.hasUvs && !allFinite(s.uvs.as<const double>(), s.uvs.count))
                    return ErrorCode::NonFiniteUvs;
                break;
            }
        }
    }
    return ErrorCode::Ok;
}

}  // namespace pexal
