// The records the geometry stage hands to the tile rasterisers for one job:
// per mesh a PreparedMesh (element kind, shader, per-element node data in
// visible order) and a MeshAux (optional hull polygons), and the binning of
// the visible elements into tiles (ElemTileEntry lists behind TileRecords).
//
// Layout of every per-element array: [visible element][component][node], the
// node index fastest, so that one element's values of one component are
// contiguous. Row k belongs to the k-th visible element of the mesh (visible
// elements in ascending mesh element order). Every array lives in the job's
// arena and is read-only for the rasterisers.
#pragma once

#include <cstdint>

#include "core/enums.h"
#include "core/model.h"
#include "core/ndarray.h"
#include "core/result.h"
#include "texture/shade_types.h"
#include "texture/texture_view.h"

namespace pexal {

// The pixel box of one visible element: columns [x0, x1), rows [y0, y1),
// clipped to the image grown by the halo h: -h <= x0 <= x1 <= W + h and
// -h <= y0 <= y1 <= H + h.
struct ElementBounds {
    std::uint32_t element = 0;  // visible index k once the geometry pass has finished
    std::int32_t x0 = 0;
    std::int32_t x1 = 0;
    std::int32_t y0 = 0;
    std::int32_t y1 = 0;
};
static_assert(sizeof(ElementBounds) == 20);

// Node normals of the visible elements.
struct ElementNormals {
    NdArray values;                               // (V, 3, N): [k][component][node]
    const std::uint32_t* elementIndex = nullptr;  // V entries, entry k = k: the row of element k
    std::uint32_t elementIndexCount = 0;
    std::uint8_t present = 0;  // 0: no normals (NormalType 0), every field zero
};

struct OptionalNdArray {
    NdArray values;
    std::uint8_t present = 0;  // 0: absent, every field zero
};

// ShaderKind 0: nodal field. A shaded value v becomes v * valueScale + valueOffset.
struct FieldShader {
    double rangeMin = 0;
    double rangeMax = 0;
    ScaleStrategy scaleStrategy = ScaleStrategy::AsIs;
    double valueScale = 1;
    double valueOffset = 0;
    NdArray elementField;  // (V, C, N): component c of the field at node j of element k
    ElementNormals normals;
    std::uint16_t bitDepth = 0;  // low 8 bits the depth, 256 or more when one was given
    std::uint8_t scaleOver = 0;
    NormalType normalType = NormalType::None;
};

// ShaderKind 1 to 6: texture. A filtered texel t shades as t * valueScale + valueOffset.
struct PreparedTextureShader {
    double rangeMin = 0;
    double rangeMax = 0;
    ScaleStrategy scaleStrategy = ScaleStrategy::AsIs;
    // What texture shading reads: value scale and offset, the mesh's whole
    // texture in caller memory, filter and weight mode.
    TextureShader sampling;
    NdArray uvs;  // (V, 2, N): [k][0][j] = u, [k][1][j] = v of node j
    ElementNormals normals;
    std::uint16_t bitDepth = 0;
    NormalType normalType = NormalType::None;
};

// ShaderKind 7 and 8: analytic function shader. The builtin's value, after the
// gain and bias of params, leaves as value * outputScale + outputOffset.
struct FuncShader {
    FuncShaderParams params;
    double rangeMin = 0;
    double rangeMax = 0;
    ScaleStrategy scaleStrategy = ScaleStrategy::AsIs;
    double outputScale = 1;
    double outputOffset = 0;
    // At most one of the three is present: the one the coordinate mode selects
    // (none in FuncCoordMode::ElementLocal).
    OptionalNdArray uvCoords;             // (V, 2, N), FuncCoordMode::Uv
    OptionalNdArray worldCoords;          // (V, 3, N) reference world X, Y, Z, FuncCoordMode::World
    OptionalNdArray deformedWorldCoords;  // (V, 3, N) at the job's frame, WorldDeformed
    ElementNormals normals;
    FuncCoordMode coordMode = FuncCoordMode::Uv;
    FuncBuiltin builtin = FuncBuiltin::Constant;
    std::uint16_t bitDepth = 0;
    NormalType normalType = NormalType::None;
};

// One mesh of one job as the tile rasterisers and texture shading read it.
// Only the shader member that shaderKind selects is filled.
struct PreparedMesh {
    FieldShader field;              // ShaderKind 0
    PreparedTextureShader texture;  // ShaderKind 1 to 6
    FuncShader func;                // ShaderKind 7 and 8
    ShaderKind shaderKind = ShaderKind::Nodal;
    // (V, 3, N). Tri3 and Tri3Opt: undistorted pixel column, pixel row (y down)
    // and depth of each node. Other kinds: pixel-scaled camera coordinates
    // (x', y', depth), whose undistorted pixel position is
    // (W/2 + x'/depth, H/2 + y'/depth). Every depth is above 1e-12.
    NdArray projectedCoords;
    ElementKind elementKind = ElementKind::Tri3;

    // The normals of the selected shader member.
    const ElementNormals& normals() const noexcept {
        if (shaderKind == ShaderKind::Nodal) return field.normals;
        if (shaderKind == ShaderKind::FuncGray || shaderKind == ShaderKind::FuncRgb)
            return func.normals;
        return texture.normals;
    }
};

// The hull polygons of a mesh's visible elements (HullMode 1 and 2, not for
// Tri3 and Tri3Opt): values[k][0][p] pixel x, values[k][1][p] pixel y of
// point p, undistorted pixels, origin at the image's top-left corner.
// K = 4 (Quad4: the corners), 6 (Tri6), 8 (Quad8, Quad9): corner 0, control
// point of edge 0-1, corner 1, ... ending with the edge back to corner 0.
struct MeshAux {
    NdArray values;  // (V, 2, K)
    std::uint8_t present = 0;
};

// One element in one tile: its pixel box clipped to the tile's rendered box.
struct ElemTileEntry {
    std::uint32_t mesh = 0;
    std::uint32_t element = 0;  // visible index in the mesh's PreparedMesh
    std::int32_t x0 = 0;
    std::int32_t x1 = 0;
    std::int32_t y0 = 0;
    std::int32_t y1 = 0;
};
static_assert(sizeof(ElemTileEntry) == 24);

// One tile with at least one entry. The core boxes of one binning partition
// the image (or stripe); the rendered box is what the tile rasteriser covers.
struct TileRecord {
    std::uint32_t first = 0;  // first entry in the binning's entry array
    std::uint32_t count = 0;  // entries, at least 1
    // Rendered box in pixels (note the order x0, y0, x1, y1).
    std::int32_t renderedX0 = 0;
    std::int32_t renderedY0 = 0;
    std::int32_t renderedX1 = 0;
    std::int32_t renderedY1 = 0;
    // Core and rendered box times S (global binning only, else 0); the first
    // corner of the rendered sub-pixel box is the tile's origin in the global
    // sub-pixel buffer.
    std::int32_t coreSubpxX0 = 0;
    std::int32_t coreSubpxY0 = 0;
    std::int32_t coreSubpxX1 = 0;
    std::int32_t coreSubpxY1 = 0;
    std::int32_t renderedSubpxX0 = 0;
    std::int32_t renderedSubpxY0 = 0;
    std::int32_t renderedSubpxX1 = 0;
    std::int32_t renderedSubpxY1 = 0;
    // Core box in pixels.
    std::uint16_t coreX0 = 0;
    std::uint16_t coreY0 = 0;
    std::uint16_t coreX1 = 0;
    std::uint16_t coreY1 = 0;
};
static_assert(sizeof(TileRecord) == 64);

// The element entries of a job (or stripe), grouped by tile: the entries of
// tile i are entries[tiles[i].first .. first + count), tiles in row-major
// order; within a tile the entries stand in ascending (mesh, visible element)
// order, whatever the number of workers that built them.
struct TileBinning {
    ElemTileEntry* entries = nullptr;
    std::uint32_t entryCount = 0;
    TileRecord* tiles = nullptr;
    std::uint32_t tileCount = 0;
    std::uint8_t present = 0;
};

class WorkerPool;

// The binnings of the stripes of a job drawn in several stripes
// ("global_subpx_stripe"): the geometry stage makes them (all in one pass
// over the elements where it can, else each stripe when it is asked for),
// the raster stage asks for them stripe by stripe, in stripe order.
class StripeBinnings {
  public:
    // The binning of stripe `index` of the job's stripe plan, valid until
    // the next call; a stripe that must be binned now is binned with
    // `workers` workers of `pool`. Errors: the binning's.
    virtual Result<TileBinning> binning(std::uint32_t index, WorkerPool* pool,
                                        std::uint32_t workers) noexcept = 0;

  protected:
    ~StripeBinnings() = default;
};

}  // namespace pexal
