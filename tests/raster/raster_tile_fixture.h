// Hand-built scenes for the tile rasteriser tests: flat plates of every
// element kind seen straight on, a simple binning, and renders through the
// tile-local and the global instances.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "camera/work_record.h"
#include "core/arena.h"
#include "core/enums.h"
#include "core/ndarray.h"
#include "elements/kinds.h"
#include "raster/global_resolve.h"
#include "raster/raster_buffers.h"
#include "raster/raster_tile.h"
#include "report/frame_stats.h"
#include "scene/scene.h"
#include "support/element_kinds.h"

namespace pexal::testing_raster {

inline CameraWorkRecord makeCamera(std::uint32_t width, std::uint32_t height, std::uint32_t S) {
    CameraWorkRecord cam{};
    cam.width = width;
    cam.height = height;
    cam.subSample = S;
    cam.psfKernel = PsfKernel{};
    cam.psfKernel.mode = PsfMode::BoxMean;
    cam.lens = DistortionParams{};
    cam.subpxCentreMap = SubpixelCentreMapMode::PerSubpixel;
    return cam;
}

inline NdArray view3(std::vector<double>& v, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    NdArray r;
    r.data = v.data();
    r.count = a * b * c;
    r.ndim = 3;
    r.shape[0] = a;
    r.shape[1] = b;
    r.shape[2] = c;
    r.strides[0] = b * c;
    r.strides[1] = c;
    r.strides[2] = 1;
    return r;
}

inline NdArray view4(std::vector<double>& v, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                     std::uint32_t d) {
    NdArray r;
    r.data = v.data();
    r.count = a * b * c * d;
    r.ndim = 4;
    r.shape[0] = a;
    r.shape[1] = b;
    r.shape[2] = c;
    r.shape[3] = d;
    r.strides[0] = b * c * d;
    r.strides[1] = c * d;
    r.strides[2] = d;
    r.strides[3] = 1;
    return r;
}

// One element given by its nodes in image pixels (x, y) and depth z, in the
// kind's node order.
struct ElementNodes {
    std::vector<double> x, y, z;
};

// A mesh under construction. Node values of every per-element array are
// functions of the node's pixel position.
struct MeshBuilder {
    ElementKind kind = ElementKind::Tri3;
    ShaderKind shader = ShaderKind::Nodal;
    std::vector<ElementNodes> elements;
    bool withHull = true;

    // Nodal field: channel c at pixel (x, y).
    std::uint32_t channels = 1;
    std::function<double(std::uint32_t, double, double)> field = [](std::uint32_t, double x,
                                                                    double) { return x; };
    double valueScale = 1.0;
    double valueOffset = 0.0;

    // Function shader.
    FuncShaderParams funcParams{};
    FuncCoordMode coordMode = FuncCoordMode::Uv;
    FuncBuiltin builtin = FuncBuiltin::Linear;
    double outputScale = 1.0;
    double outputOffset = 0.0;
    // Coordinate rows at pixel (x, y): (u, v) or world (x, y, z).
    std::function<void(double, double, double (&)[3])> coords = [](double x, double y,
                                                                   double (&c)[3]) {
        c[0] = x;
        c[1] = y;
        c[2] = 0.0;
    };
    std::function<double(double, double)> normalZ;  // empty: no normals
    // All three components of the node normals at pixel (x, y); when set it
    // takes the place of normalZ.
    std::function<void(double, double, double (&)[3])> normal;

    // Texture shaders: texels (channels, height, width) as doubles, stored as
    // the shader's texel type; the UVs are the first two coordinate rows.
    std::uint32_t texChannels = 1, texHeight = 0, texWidth = 0;
    std::vector<double> texels;
    TexSample texSample = TexSample::Bilinear;
    TexSampleMode texSampleMode = TexSampleMode::Exact;
};

// The prepared records of one mesh, owning their arrays.
struct BuiltMesh {
    std::vector<double> projected, field, hull, coords, normals, uvs, texF64;
    std::vector<std::uint8_t> texU8;
    std::vector<std::uint16_t> texU16;
    std::vector<std::uint32_t> normalIndex;
    PreparedMesh mesh;
    MeshAux aux;
    std::vector<ElemTileEntry> bounds;  // element pixel boxes (mesh, element filled)
};

// The kind's hull points (0 for the 3-node triangles).
inline std::uint32_t hullCount(ElementKind k) {
    return visitElementKind(
        k,
        [](auto kind) { return std::uint32_t{ElementShape<decltype(kind)::value>::kHullPoints}; },
        0u);
}

using testkinds::hullNodeOrder;

inline std::unique_ptr<BuiltMesh> buildMesh(const MeshBuilder& b, const CameraWorkRecord& cam,
                                            std::uint32_t meshIndex) {
    auto m = std::make_unique<BuiltMesh>();
    const std::uint32_t V = static_cast<std::uint32_t>(b.elements.size());
    const std::uint32_t N = nodesPerElement(b.kind);
    const double hw = cam.width * 0.5, hh = cam.height * 0.5;
    // The geometry projects the 3-node kinds straight to pixels.
    const bool tri = isTri3Kind(b.kind);
    m->projected.resize(static_cast<std::size_t>(V) * 3 * N);
    m->field.resize(static_cast<std::size_t>(V) * b.channels * N);
    m->coords.resize(static_cast<std::size_t>(V) * 3 * N);
    m->normals.resize(static_cast<std::size_t>(V) * 3 * N);
    const std::uint32_t K = hullCount(b.kind);
    m->hull.resize(static_cast<std::size_t>(V) * 2 * std::max<std::uint32_t>(K, 1));
    const std::vector<int> order = hullNodeOrder(b.kind);
    for (std::uint32_t e = 0; e < V; ++e) {
        const ElementNodes& en = b.elements[e];
        double minx = 1e300, maxx = -1e300, miny = 1e300, maxy = -1e300;
        for (std::uint32_t i = 0; i < N; ++i) {
            const double x = en.x[i], y = en.y[i], z = en.z[i];
            double* p = &m->projected[static_cast<std::size_t>(e) * 3 * N];
            if (tri) {
                p[i] = x;
                p[N + i] = y;
            } else {
                p[i] = (x - hw) * z;
                p[N + i] = (y - hh) * z;
            }
            p[2 * N + i] = z;
            for (std::uint32_t c = 0; c < b.channels; ++c)
                m->field[(static_cast<std::size_t>(e) * b.channels + c) * N + i] = b.field(c, x, y);
            double cc[3];
            b.coords(x, y, cc);
            for (int r = 0; r < 3; ++r)
                m->coords[(static_cast<std::size_t>(e) * 3 + r) * N + i] = cc[r];
            m->uvs.resize(static_cast<std::size_t>(V) * 2 * N);
            for (int r = 0; r < 2; ++r)
                m->uvs[(static_cast<std::size_t>(e) * 2 + r) * N + i] = cc[r];
            if (b.normal) {
                double n[3];
                b.normal(x, y, n);
                for (int r = 0; r < 3; ++r)
                    m->normals[(static_cast<std::size_t>(e) * 3 + r) * N + i] = n[r];
            } else if (b.normalZ) {
                m->normals[(static_cast<std::size_t>(e) * 3 + 2) * N + i] = b.normalZ(x, y);
            }
            minx = std::min(minx, x);
            maxx = std::max(maxx, x);
            miny = std::min(miny, y);
            maxy = std::max(maxy, y);
        }
        for (std::uint32_t j = 0; j < K; ++j) {
            m->hull[(static_cast<std::size_t>(e) * 2) * K + j] = en.x[order[j]];
            m->hull[(static_cast<std::size_t>(e) * 2 + 1) * K + j] = en.y[order[j]];
        }
        ElemTileEntry box;
        box.mesh = meshIndex;
        box.element = e;
        box.x0 = static_cast<std::int32_t>(std::floor(minx)) - 1;
        box.x1 = static_cast<std::int32_t>(std::floor(maxx)) + 2;
        box.y0 = static_cast<std::int32_t>(std::floor(miny)) - 1;
        box.y1 = static_cast<std::int32_t>(std::floor(maxy)) + 2;
        m->bounds.push_back(box);
        m->normalIndex.push_back(e);
    }
    PreparedMesh& pm = m->mesh;
    pm.elementKind = b.kind;
    pm.shaderKind = b.shader;
    pm.projectedCoords = view3(m->projected, V, 3, N);
    pm.field.valueScale = b.valueScale;
    pm.field.valueOffset = b.valueOffset;
    pm.field.elementField = view3(m->field, V, b.channels, N);
    ElementNormals nr;
    if (b.normal || b.normalZ) {
        nr.values = view3(m->normals, V, 3, N);
        nr.elementIndex = m->normalIndex.data();
        nr.elementIndexCount = V;
        nr.present = 1;
    }
    pm.field.normals = nr;
    FuncShader& f = pm.func;
    f.params = b.funcParams;
    f.outputScale = b.outputScale;
    f.outputOffset = b.outputOffset;
    f.coordMode = b.coordMode;
    f.builtin = b.builtin;
    f.normals = nr;
    if (b.coordMode == FuncCoordMode::Uv) {
        f.uvCoords.values = view3(m->coords, V, 3, N);
        f.uvCoords.values.shape[1] = 2;
        f.uvCoords.present = 1;
    } else if (b.coordMode == FuncCoordMode::World) {
        f.worldCoords.values = view3(m->coords, V, 3, N);
        f.worldCoords.present = 1;
    } else if (b.coordMode == FuncCoordMode::WorldDeformed) {
        f.deformedWorldCoords.values = view3(m->coords, V, 3, N);
        f.deformedWorldCoords.present = 1;
    }
    PreparedTextureShader& prep = pm.texture;
    prep.uvs = view3(m->uvs, V, 2, N);
    prep.normals = nr;
    TextureShader& ts = prep.sampling;
    ts.valueScale = b.valueScale;
    ts.valueOffset = b.valueOffset;
    ts.texSample = b.texSample;
    ts.texSampleMode = b.texSampleMode;
    if (!b.texels.empty()) {
        NdArray& t = ts.texture.texels;
        t.ndim = 3;
        t.shape[0] = b.texChannels;
        t.shape[1] = b.texHeight;
        t.shape[2] = b.texWidth;
        t.strides[0] = b.texHeight * b.texWidth;
        t.strides[1] = b.texWidth;
        t.strides[2] = 1;
        t.count = static_cast<std::uint32_t>(b.texels.size());
        ts.texture.height = b.texHeight;
        ts.texture.width = b.texWidth;
        if (b.shader == ShaderKind::TexGrayU8 || b.shader == ShaderKind::TexRgbU8) {
            for (double v : b.texels) m->texU8.push_back(static_cast<std::uint8_t>(v));
            t.data = m->texU8.data();
        } else if (b.shader == ShaderKind::TexGrayU16 || b.shader == ShaderKind::TexRgbU16) {
            for (double v : b.texels) m->texU16.push_back(static_cast<std::uint16_t>(v));
            t.data = m->texU16.data();
        } else {
            m->texF64 = b.texels;
            t.data = m->texF64.data();
        }
    }
    if (K != 0 && b.withHull) {
        m->aux.values = view3(m->hull, V, 2, K);
        m->aux.present = 1;
    }
    return m;
}

// Flat plate over pixels [x0, x1] x [y0, y1] at depth z, nx x ny cells, as
// elements of `kind`. Cell corners A (xa, ya), B (xa, yb), C (xb, yb),
// D (xb, ya) (y downwards); quadrilaterals A B C D, triangles A B C and
// A C D (the quadrilateral's diagonal A C); every node where the kind's
// parametric position puts it (testkinds::cellElements), mid nodes at the
// edge midpoints. shear moves every node by shear * (y - y0) in x (a
// parallelogram plate).
inline std::vector<ElementNodes> plate(ElementKind kind, double x0, double x1, double y0, double y1,
                                       int nx, int ny, double z, double shear = 0.0) {
    using testkinds::lerp;
    std::vector<ElementNodes> out;
    const testkinds::CellPoint corners[4] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    const std::vector<std::vector<testkinds::CellPoint>> cell =
        testkinds::cellElements(kind, corners);
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            const double xa = x0 + (x1 - x0) * i / nx, xb = x0 + (x1 - x0) * (i + 1) / nx;
            const double ya = y0 + (y1 - y0) * j / ny, yb = y0 + (y1 - y0) * (j + 1) / ny;
            for (const std::vector<testkinds::CellPoint>& places : cell) {
                ElementNodes e;
                for (const testkinds::CellPoint& p : places) {
                    e.x.push_back(lerp(xa, xb, p.s));
                    e.y.push_back(lerp(ya, yb, p.t));
                    e.z.push_back(z);
                }
                out.push_back(e);
            }
        }
    }
    for (ElementNodes& e : out) {
        for (std::size_t i = 0; i < e.x.size(); ++i) e.x[i] += shear * (e.y[i] - y0);
    }
    return out;
}

// A scene: meshes, the camera, the tiling and the options of a render.
struct Scene {
    CameraWorkRecord cam;
    std::vector<std::unique_ptr<BuiltMesh>> built;
    std::vector<PreparedMesh> meshes;
    std::vector<MeshAux> aux;
    std::uint32_t tileSize = 8;
    std::uint8_t planes = 1;
    double background = 0.0;
    std::uint8_t seedMode = 0;
    bool seedReuse = false;
    std::uint32_t frameIndex = 0;

    void add(const MeshBuilder& b) {
        built.push_back(buildMesh(b, cam, static_cast<std::uint32_t>(built.size())));
    }
    void finish() {
        meshes.clear();
        aux.clear();
        for (auto& m : built) {
            meshes.push_back(m->mesh);
            aux.push_back(m->aux);
        }
    }
    // The raster job of the scene (halo 0) once finish() has run.
    RasterJob job() const {
        RasterJob j;
        j.options.backgroundValue = background;
        j.options.newtonSeedMode = static_cast<NewtonSeedMode>(seedMode);
        j.options.newtonSeedReuse = seedReuse;
        j.camera = &cam;
        j.frameIndex = frameIndex;
        j.tileSize = static_cast<std::uint16_t>(tileSize);
        j.meshes = meshes.data();
        j.meshAux = aux.data();
        j.meshCount = static_cast<std::uint32_t>(meshes.size());
        return j;
    }
};

// Tiles over the image (halo 0: rendered box = core box) with the entries of
// every element whose pixel box meets the tile, clipped to it, in mesh and
// element order.
struct Binning {
    std::vector<TileRecord> tiles;
    std::vector<ElemTileEntry> entries;
};

inline Binning binScene(const Scene& s) {
    Binning out;
    const std::int32_t T = static_cast<std::int32_t>(s.tileSize);
    const std::int32_t W = static_cast<std::int32_t>(s.cam.width);
    const std::int32_t H = static_cast<std::int32_t>(s.cam.height);
    const std::int32_t S = static_cast<std::int32_t>(s.cam.subSample);
    for (std::int32_t ty = 0; ty < H; ty += T) {
        for (std::int32_t tx = 0; tx < W; tx += T) {
            TileRecord t{};
            t.first = static_cast<std::uint32_t>(out.entries.size());
            t.renderedX0 = tx;
            t.renderedY0 = ty;
            t.renderedX1 = std::min(tx + T, W);
            t.renderedY1 = std::min(ty + T, H);
            t.coreX0 = static_cast<std::uint16_t>(t.renderedX0);
            t.coreY0 = static_cast<std::uint16_t>(t.renderedY0);
            t.coreX1 = static_cast<std::uint16_t>(t.renderedX1);
            t.coreY1 = static_cast<std::uint16_t>(t.renderedY1);
            t.renderedSubpxX0 = t.renderedX0 * S;
            t.renderedSubpxY0 = t.renderedY0 * S;
            t.renderedSubpxX1 = t.renderedX1 * S;
            t.renderedSubpxY1 = t.renderedY1 * S;
            for (const auto& m : s.built) {
                for (const ElemTileEntry& b : m->bounds) {
                    ElemTileEntry e = b;
                    e.x0 = std::max(b.x0, t.renderedX0);
                    e.x1 = std::min(b.x1, t.renderedX1);
                    e.y0 = std::max(b.y0, t.renderedY0);
                    e.y1 = std::min(b.y1, t.renderedY1);
                    if (e.x0 >= e.x1 || e.y0 >= e.y1) continue;
                    out.entries.push_back(e);
                }
            }
            t.count = static_cast<std::uint32_t>(out.entries.size()) - t.first;
            out.tiles.push_back(t);
        }
    }
    return out;
}

// A [C][H][W] image.
struct Image {
    std::uint32_t C = 0, H = 0, W = 0;
    std::vector<double> v;
    NdArray view;
    double at(std::uint32_t c, std::uint32_t y, std::uint32_t x) const {
        return v[(static_cast<std::size_t>(c) * H + y) * W + x];
    }
};

inline Image makeImage(std::uint32_t C, std::uint32_t H, std::uint32_t W, double fill) {
    Image im;
    im.C = C;
    im.H = H;
    im.W = W;
    im.v.assign(static_cast<std::size_t>(C) * H * W, fill);
    im.view = view3(im.v, C, H, W);
    return im;
}

struct RenderResult {
    ErrorCode code = ErrorCode::Ok;
    Image image;
};

// Tile-local render of every tile (in `order` when given), by the instance
// of statistics level L, which adds its counters to `counters` when given
// (and, at full statistics, writes the maps of `stats`).
template <StatsLevel L = StatsLevel::None>
RenderResult renderLocal(Scene& s, const std::vector<std::uint32_t>* order = nullptr,
                         FrameStatsHead* counters = nullptr, FrameStats* stats = nullptr) {
    s.finish();
    const Binning bin = binScene(s);
    RenderResult r;
    r.image = makeImage(s.planes, s.cam.height, s.cam.width, s.background);
    Arena arena;
    const std::uint32_t W = s.tileSize * s.cam.subSample;
    auto tb = allocTileScratch(arena, s.planes, W);
    EXPECT_TRUE(tb.ok());
    TileBuffer buf = tb.value;
    const RasterJob job = s.job();
    RasterStatsSink sink{counters, stats};
    const std::uint32_t n = static_cast<std::uint32_t>(bin.tiles.size());
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t t = order ? (*order)[i] : i;
        TileTarget target;
        target.frameBuffer = &r.image.view;
        target.channels = s.planes;
        const ErrorCode c = RasterTile<L, BufferFamily::TileLocal>::run(
            job, &sink, bin.tiles[t], bin.entries.data(), buf, target);
        if (c != ErrorCode::Ok) {
            r.code = c;
            break;
        }
    }
    return r;
}

// Global render: one buffer over the whole image, tiles stored into it, the
// global resolve into the image. `buffer` receives the sub-pixel buffer.
// Statistics as renderLocal.
template <StatsLevel L = StatsLevel::None>
RenderResult renderGlobal(Scene& s, const std::vector<std::uint32_t>* order = nullptr,
                          std::vector<double>* subpx = nullptr, FrameStatsHead* counters = nullptr,
                          FrameStats* stats = nullptr) {
    s.finish();
    const Binning bin = binScene(s);
    RenderResult r;
    r.image = makeImage(s.planes, s.cam.height, s.cam.width, s.background);
    const std::uint32_t S = s.cam.subSample;
    auto g =
        allocGlobalSubpxBuffer(s.background, s.planes, s.cam.width * S, s.cam.height * S, 0, 0);
    EXPECT_TRUE(g.ok());
    GlobalSubpxBuffer gb = g.value;
    Arena arena;
    const std::uint32_t W = s.tileSize * S;
    auto tb = allocTileScratch(arena, s.planes, W);
    EXPECT_TRUE(tb.ok());
    TileBuffer buf = tb.value;
    TileTarget target;
    target.global = &gb;
    const RasterJob job = s.job();
    RasterStatsSink sink{counters, stats};
    const std::uint32_t n = static_cast<std::uint32_t>(bin.tiles.size());
    for (std::uint32_t i = 0; i < n && r.code == ErrorCode::Ok; ++i) {
        const TileRecord& t = bin.tiles[order ? (*order)[i] : i];
        r.code = RasterTile<L, BufferFamily::Global>::run(job, &sink, t, bin.entries.data(), buf,
                                                          target);
    }
    if (r.code == ErrorCode::Ok) {
        const GlobalResolveResult rr =
            resolveGlobalBuffer(s.background, nullptr, gb, s.cam, r.image.view, 0, s.cam.height, 1);
        r.code = rr.code;
    }
    if (subpx) subpx->assign(gb.planes.data, gb.planes.data + gb.planes.count);
    freeGlobalSubpxBuffer(gb);
    return r;
}

// Largest |a - b| over two images of the same shape (NaN counts as infinite
// unless both are NaN).
inline double maxDiff(const Image& a, const Image& b) {
    double m = 0;
    for (std::size_t i = 0; i < a.v.size(); ++i) {
        if (std::isnan(a.v[i]) && std::isnan(b.v[i])) continue;
        const double d = std::fabs(a.v[i] - b.v[i]);
        if (!(d <= m)) m = std::isnan(d) ? std::numeric_limits<double>::infinity() : d;
    }
    return m;
}

// Optimised triangles over [x0, x1] x [y0, y1] (4 x 3 cells) at depth 3,
// shaded by the one-channel linear builtin of their element-local
// coordinates (f = a): the coordinates the buffer families form differently
// when the three node depths are equal.
inline MeshBuilder elementLocalTri3Opt(double x0, double x1, double y0, double y1) {
    MeshBuilder b;
    b.kind = ElementKind::Tri3Opt;
    b.shader = ShaderKind::FuncGray;
    b.coordMode = FuncCoordMode::ElementLocal;
    b.builtin = FuncBuiltin::Linear;
    b.funcParams.scale0 = 1.0;
    b.funcParams.scale1 = 1.0;
    b.funcParams.gain = 1.0;
    b.funcParams.builtinParams[0] = 1.0;
    b.elements = plate(ElementKind::Tri3Opt, x0, x1, y0, y1, 4, 3, 3.0);
    return b;
}

// Every kind of the list, and its kinds solved by Newton's method.
inline constexpr const auto& kAllKinds = kElementKinds;
inline constexpr const auto& kNewtonKinds = testkinds::kNewtonKinds;

inline std::string_view kindName(ElementKind k) {
    return elementKindName(k);
}

}  // namespace pexal::testing_raster
