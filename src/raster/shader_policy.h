// The shader policies of the tile rasteriser (internal to the raster
// folder): nodal field, function and texture shading. prepare() runs once
// per element before the kind's coverage and reads everything the octets
// need; shade() runs per octet with a passing lane, after the depth test and
// the row spans, and stores through the buffer policy.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/enums.h"
#include "core/error.h"
#include "core/inline.h"
#include "core/lanes.h"
#include "core/ndarray.h"
#include "raster/func_shader.h"
#include "raster/interp_weights.h"
#include "raster/tile_context.h"
#include "scene/scene.h"
#include "texture/shade_octet.h"
#include "texture/texture_view.h"

namespace pexal::rasterize {

// The element's row of a normals record, as 3 x n values (x, y, z rows).
// False when the record has no usable row for the element.
template <int N>
inline bool readNormals(const ElementNormals& nr, std::uint32_t element,
                        double (&out)[3][N]) noexcept {
    if (nr.elementIndex == nullptr || element >= nr.elementIndexCount) return false;
    const std::uint32_t row = nr.elementIndex[element];
    if (!blockUsable(nr.values, row, 3, N)) return false;
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < N; ++i) out[c][i] = blockAt(nr.values, row, c, i);
    }
    return true;
}

// The per-element scratch of the nodal shader.
template <int N>
struct ShadeContext {
    double values[8][N];   // channel c of node i
    double normals[3][N];  // node normals (x, y, z rows), zero without normals
    std::uint8_t channels;
};

// Nodal field: every plane of the buffer up to the eighth.
template <int N>
struct NodalShader {
    ShadeContext<N> sc;
    double scale = 1;
    double offset = 0;
    std::uint32_t planes = 0;
    bool hasNormals = false;

    static constexpr std::uint32_t kPlanesNeeded = 0;
    // Triangle lanes that did not pass are shaded from node 0's values.
    static constexpr bool kPlainInactiveLanes = true;

    template <class Ctx>
    ErrorCode prepare(const Ctx& ctx, const PreparedMesh& mesh, std::uint32_t element) noexcept {
        std::memset(&sc, 0, sizeof(sc));
        const FieldShader& f = mesh.field;
        scale = f.valueScale;
        offset = f.valueOffset;
        planes = Ctx::Buf::nodalPlanes(ctx.out);
        const NdArray& a = f.elementField;
        // (V, C, n) or (frames, V, C, n); a field with fewer frames shows its
        // last one, a field without frames or channels reads as zero.
        std::size_t base = 0;
        std::uint32_t channels = 0, cStride = 0, nStride = 0, nodes = 0;
        if (a.ndim == 3) {
            if (element >= a.shape[0]) return ErrorCode::Unexpected;
            base = static_cast<std::size_t>(element) * a.strides[0];
            channels = a.shape[1];
            nodes = a.shape[2];
            cStride = a.strides[1];
            nStride = a.strides[2];
        } else if (a.ndim == 4) {
            if (a.shape[0] != 0) {
                if (element >= a.shape[1]) return ErrorCode::Unexpected;
                const std::uint32_t frame = std::min(ctx.frameIndex, a.shape[0] - 1);
                base = static_cast<std::size_t>(frame) * a.strides[0] +
                       static_cast<std::size_t>(element) * a.strides[1];
                channels = a.shape[2];
            }
            nodes = a.shape[3];
            cStride = a.strides[2];
            nStride = a.strides[3];
        } else {
            return ErrorCode::Unexpected;
        }
        if (channels != 0 && (a.data == nullptr || nodes != static_cast<std::uint32_t>(N)))
            return ErrorCode::Unexpected;
        channels = std::min<std::uint32_t>(channels, 8);
        const double* src = a.as<const double>();
        for (std::uint32_t c = 0; c < channels; ++c) {
            for (int i = 0; i < N; ++i) {
                sc.values[c][i] = src[base + static_cast<std::size_t>(c) * cStride +
                                      static_cast<std::size_t>(i) * nStride];
            }
        }
        if (f.normals.present) hasNormals = readNormals<N>(f.normals, element, sc.normals);
        sc.channels = static_cast<std::uint8_t>(channels);
        return ErrorCode::Ok;
    }

    template <class Ctx, class Weights>
    void shade(Ctx& ctx, const Weights& wt, std::uint8_t pass, const OctetAt& at) noexcept {
        Ctx::Stats::onNormalsOctet(ctx.stats, wt, pass, hasNormals ? &sc.normals[0][0] : nullptr,
                                   at.row, at.col0);
        for (std::uint32_t c = 0; c < planes; ++c) {
            const Oct8 v = wt.nodal(sc.values[c]) * scale + offset;
            Ctx::Buf::store(ctx.out, c, at.out, pass, v);
        }
    }
};

// Function shader, one channel (plane 0) or three (planes 0 to 2).
template <int N, bool Rgb>
struct FuncShaderPolicy {
    double c[2 * N];  // the two interpolated coordinate rows (none element-local)
    double nz[N];     // normal z of the nodes
    double normals[3][N];
    const FuncShaderParams* p = nullptr;
    double outScale = 1;
    double outOffset = 0;
    FuncBuiltin builtin = FuncBuiltin::Constant;
    bool elementLocal = false;
    bool hasNormals = false;

    static constexpr std::uint32_t kPlanesNeeded = Rgb ? 3 : 1;
    static constexpr bool kPlainInactiveLanes = true;

    template <class Ctx>
    ErrorCode prepare(const Ctx&, const PreparedMesh& mesh, std::uint32_t element) noexcept {
        const FuncShader& f = mesh.func;
        p = &f.params;
        outScale = f.outputScale;
        outOffset = f.outputOffset;
        builtin = f.builtin;
        const FuncCoordMode mode = f.coordMode;
        elementLocal = mode == FuncCoordMode::ElementLocal;
        if (!elementLocal) {
            const OptionalNdArray& rec =
                mode == FuncCoordMode::Uv
                    ? f.uvCoords
                    : (mode == FuncCoordMode::World ? f.worldCoords : f.deformedWorldCoords);
            if (!rec.present || !blockUsable(rec.values, element, 2, N))
                return ErrorCode::Unexpected;
            for (int i = 0; i < N; ++i) {
                c[i] = blockAt(rec.values, element, 0, i);
                c[N + i] = blockAt(rec.values, element, 1, i);
            }
        }
        hasNormals = false;
        if (f.normals.present && readNormals<N>(f.normals, element, normals)) {
            hasNormals = true;
            for (int i = 0; i < N; ++i) nz[i] = normals[2][i];
        }
        return ErrorCode::Ok;
    }

    template <class Ctx, class Weights>
    void shade(Ctx& ctx, const Weights& wt, std::uint8_t pass, const OctetAt& at) noexcept {
        Ctx::Stats::onNormalsOctet(ctx.stats, wt, pass, hasNormals ? &normals[0][0] : nullptr,
                                   at.row, at.col0);
        Oct8 A, B;
        wt.funcPair(c, elementLocal, A, B);
        const Oct8 w = hasNormals ? wt.normalZ(nz) : Oct8(1.0);
        alignas(32) double a[8], b[8], wz[8];
        (A * p->scale0 + p->offset0).store(a);
        (B * p->scale1 + p->offset1).store(b);
        w.store(wz);
        if constexpr (Rgb) {
            alignas(32) double f[3][8];
            evalFuncBuiltinRgbOctet(static_cast<std::uint8_t>(builtin), *p, a, b, wz, f);
            for (std::uint32_t ch = 0; ch < 3; ++ch) {
                const Oct8 v = ((Oct8::load(f[ch]) * p->gain) + p->bias) * outScale + outOffset;
                Ctx::Buf::store(ctx.out, ch, at.out, pass, v);
            }
        } else {
            alignas(32) double f[8];
            evalFuncBuiltinGrayOctet(static_cast<std::uint8_t>(builtin), *p, a, b, wz, f);
            const Oct8 v = ((Oct8::load(f) * p->gain) + p->bias) * outScale + outOffset;
            Ctx::Buf::store(ctx.out, 0, at.out, pass, v);
        }
    }
};

// "InvalidTexShape" unless the view can be sampled with the channels of H.
inline ErrorCode checkTextureFor(const TextureView& view, ShaderKind h) noexcept {
    return checkTextureView(view, shaderPlanes(h));
}

// Texture shaders: the nodes' (u, v) of the element; per octet the texture
// shading steps of texture/shade_octet.h run inline on the kind's weights
// (interpolation, filter, mapping, store of the passing lanes).
// The node normals a texture routine hands to the statistics, kept only when
// the level writes normals.
template <int N, bool Keep>
struct TextureNormals {
    static const double* at() noexcept { return nullptr; }
    void read(const ElementNormals&, std::uint32_t) noexcept {}
};
template <int N>
struct TextureNormals<N, true> {
    double values[3][N];
    bool present = false;
    const double* at() const noexcept { return present ? &values[0][0] : nullptr; }
    void read(const ElementNormals& nr, std::uint32_t element) noexcept {
        present = nr.present && readNormals<N>(nr, element, values);
    }
};

template <ElementKind K, ShaderKind H, bool Normals>
struct TextureShaderPolicy {
    static constexpr int N = static_cast<int>(nodesPerElement(K));
    // The triangle kinds shade from barycentric weights, the others from shape rows.
    static constexpr bool kTri = elementCoverage(K) != ElementCoverage::Newton;
    static constexpr std::uint32_t kPlanesNeeded = shaderPlanes(H);
    // Lanes that did not pass may hold anything: every texel read is
    // clamped into the texture, and only passing lanes are stored.
    static constexpr bool kPlainInactiveLanes = false;
    using Texel = typename TextureKindTraits<H>::Texel;
    static constexpr int kChannels = TextureKindTraits<H>::kChannels;

    texshade::NodalUv<N> uv;
    texshade::OctetTexture<Texel> tex;
    double* planes = nullptr;
    std::uint32_t planeStride = 0;
    [[no_unique_address]] TextureNormals<N, Normals> normals;

    template <class Ctx>
    ErrorCode prepare(const Ctx& ctx, const PreparedMesh& mesh, std::uint32_t element) noexcept {
        const PreparedTextureShader& t = mesh.texture;
        normals.read(t.normals, element);
        if (!blockUsable(t.uvs, element, 2, N)) return ErrorCode::Unexpected;
        const ErrorCode view = checkTextureFor(t.sampling.texture, H);
        if (view != ErrorCode::Ok) return view;
        double nodal[2 * N];  // the nodes' u, then their v
        for (int i = 0; i < N; ++i) {
            nodal[i] = blockAt(t.uvs, element, 0, i);
            nodal[N + i] = blockAt(t.uvs, element, 1, i);
        }
        uv = texshade::NodalUv<N>(nodal);
        tex = texshade::OctetTexture<Texel>(t.sampling);
        planes = ctx.out.planes;
        planeStride = ctx.out.planeStride;
        return ErrorCode::Ok;
    }

    template <class Ctx, class Weights>
    [[gnu::always_inline]] void shade(Ctx& ctx, const Weights& wt, std::uint8_t pass,
                                      const OctetAt& at) noexcept {
        Ctx::Stats::onNormalsOctet(ctx.stats, wt, pass, normals.at(), at.row, at.col0);
        auto interp = [&](int h, V4d& u, V4d& v,
                          [[maybe_unused]] auto zeroSignFree) noexcept PEXAL_LAMBDA_INLINE {
            if constexpr (kTri) {
                const V4d lambda[3] = {h ? wt.lambda[0].hi : wt.lambda[0].lo,
                                       h ? wt.lambda[1].hi : wt.lambda[1].lo,
                                       h ? wt.lambda[2].hi : wt.lambda[2].lo};
                const V4d recipDepth[3] = {wt.rv[0], wt.rv[1], wt.rv[2]};
                texshade::interpolateUvPerspective<decltype(zeroSignFree)::value>(
                    lambda, recipDepth, h ? wt.invD.hi : wt.invD.lo, uv, u, v);
            } else {
                V4d w[N];
                for (int i = 0; i < N; ++i) w[i] = h ? wt.n[i].hi : wt.n[i].lo;
                texshade::interpolateUv<N>(w, uv, u, v);
            }
        };
        texshade::shadeOctet<Texel, kChannels, Ctx::Buf::kPerLaneStore>(tex, pass, planes + at.out,
                                                                        planeStride, interp);
    }

    // Whether the element can be shaded four lanes at a time (shadeHalf):
    // the bilinear filter of 8-bit and 16-bit texels on a 3-node triangle,
    // where the AVX2 form works half an octet at a time anyway.
    bool shadesHalves() const noexcept {
#if defined(__AVX2__)
        if constexpr (kTri && sizeof(Texel) <= 2) return tex.filter == TexSample::Bilinear;
#endif
        return false;
    }
    // The perspective-correct u and v of four lanes: barycentric weights
    // lambda, node reciprocal depths recipDepth, 1 / (interpolated reciprocal
    // depth) invD. The first step of shadeHalf, apart so that a caller can
    // have the next lanes' u and v under way while it shades these.
    [[gnu::always_inline]] void halfUv(const V4d (&lambda)[3], const V4d (&recipDepth)[3], V4d invD,
                                       V4d& u, V4d& v) const noexcept {
        texshade::interpolateUvPerspective<true>(lambda, recipDepth, invD, uv, u, v);
    }
    // Shades the lanes of `mask` (bits 0..3) of four consecutive samples of
    // one row whose first slot is `out` at the u and v of halfUv; `on` holds
    // the same lanes as all-ones / all-zeros 64-bit elements. Only where
    // shadesHalves() holds.
    template <class Ctx>
    [[gnu::always_inline]] void shadeHalfUv(V4d u, V4d v, unsigned mask, V4m on,
                                            std::uint32_t out) noexcept {
#if defined(__AVX2__)
        if constexpr (kTri && sizeof(Texel) <= 2) {
            if constexpr (Ctx::Buf::kPerLaneStore) {
                texshade::shadeBilinearHalf<Texel, kChannels, true>(
                    tex, mask, static_cast<std::uint8_t>(mask), 0, planes + out, planeStride, u, v);
            } else {
                texshade::shadeBilinearHalfBlend<Texel, kChannels>(
                    tex, mask, reinterpret_cast<texvec::V4l>(on), planes + out, planeStride, u, v);
            }
        }
#else
        (void)u;
        (void)v;
        (void)mask;
        (void)on;
        (void)out;
#endif
    }
#if defined(__AVX2__)
    // Lanes shadeHalfUv has begun (startHalfUv) and not finished.
    using Deferred = texshade::DeferredHalf<kChannels>;
    // shadeHalfUv in two steps: the texel reads, then (finishHalf) the
    // blend and the store. Lanes started are finished in the order they were
    // started, before any lanes started after them. Only where
    // shadesHalves() holds.
    template <class Ctx>
    [[gnu::always_inline]] void startHalfUv(V4d u, V4d v, unsigned mask, V4m on, std::uint32_t out,
                                            Deferred& d) noexcept {
        if constexpr (kTri && sizeof(Texel) <= 2) {
            texshade::startBilinearHalf<Texel, kChannels, Ctx::Buf::kPerLaneStore>(
                tex, mask, reinterpret_cast<texvec::V4l>(on), planes + out, planeStride, u, v, d);
        }
    }
    template <class Ctx>
    [[gnu::always_inline]] void finishHalf(const Deferred& d) noexcept {
        if constexpr (kTri && sizeof(Texel) <= 2) {
            texshade::finishBilinearHalf<Texel, kChannels, Ctx::Buf::kPerLaneStore>(tex,
                                                                                    planeStride, d);
        }
    }
#else
    struct Deferred {
        unsigned mask = 0;
    };
    template <class Ctx>
    void startHalfUv(V4d, V4d, unsigned, V4m, std::uint32_t, Deferred&) noexcept {}
    template <class Ctx>
    void finishHalf(const Deferred&) noexcept {}
#endif
    // Shades the lanes of `mask` (bits 0..3) of four consecutive samples of
    // one row whose first slot is `out`: barycentric weights lambda, node
    // reciprocal depths recipDepth, 1 / (interpolated reciprocal depth)
    // invD. Every lane computes what shade() computes for it. Only where
    // shadesHalves() holds.
    template <class Ctx>
    [[gnu::always_inline]] void shadeHalf(const V4d (&lambda)[3], const V4d (&recipDepth)[3],
                                          V4d invD, unsigned mask, std::uint32_t out) noexcept {
        V4d u;
        V4d v;
        halfUv(lambda, recipDepth, invD, u, v);
        const V4m bit{1, 2, 4, 8};
        const V4m on =
            reinterpret_cast<V4m>(((V4m{0, 0, 0, 0} + static_cast<long long>(mask)) & bit) != 0);
        shadeHalfUv<Ctx>(u, v, mask, on, out);
    }
};

// The shader policy of shader kind H on element kind K, chosen by the kind's
// family; Stats decides whether texture shading keeps the node normals for
// its hook.
template <ShaderKind H, ElementKind K, class Stats, ShaderFamily F = shaderKindFacts(H).family>
struct ShaderFor;
template <ShaderKind H, ElementKind K, class Stats>
struct ShaderFor<H, K, Stats, ShaderFamily::Texture> {
    using type = TextureShaderPolicy<K, H, Stats::kWritesNormals>;
};
template <ShaderKind H, ElementKind K, class Stats>
struct ShaderFor<H, K, Stats, ShaderFamily::NodalField> {
    using type = NodalShader<static_cast<int>(nodesPerElement(K))>;
};
template <ShaderKind H, ElementKind K, class Stats>
struct ShaderFor<H, K, Stats, ShaderFamily::Function> {
    using type = FuncShaderPolicy<static_cast<int>(nodesPerElement(K)), shaderPlanes(H) == 3>;
};

}  // namespace pexal::rasterize
