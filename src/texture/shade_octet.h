// The steps of texture shading for one octet, as inline templates over
// four-lane halves held in registers: interpolation of the nodes' (u, v),
// texel coordinates, the filter, the value mapping and the store. The tile
// rasteriser calls them directly from its octet loop so that the whole step
// inlines there.
//
// Over the element kind (node count and interpolation), the texel type
// (uint8_t, uint16_t, double) and the channel count (1 grey, 3 RGB), every
// lane performs, in this order:
//   u = sum_i N_i u_i (from +0.0, node order, each product rounded), v alike;
//   3-node triangles interpolate perspective-correct instead:
//   u = ((0 + (l_0 u_0) r_0) + (l_1 u_1) r_1 + (l_2 u_2) r_2) * n;
//   x = u (W - 1), y = v (H - 1) in texel units;
// then the filter of TexSample (low three bits) with the weight mode of
// TexSampleMode (low two bits), and every channel value v is stored as
// v * valueScale + valueOffset into value plane c.
// Lanes outside the mask may be computed from any input and are never stored.
// Bilinear 8-bit and 16-bit texels (with AVX2) go half an octet at a time and
// skip a half without a lane in the mask, interpolation included: its slots
// are left as they are, which is what storing nothing there means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/enums.h"
#include "core/inline.h"
#include "core/lanes.h"
#include "texture/octet_sampling.h"
#include "texture/shade_types.h"
#include "texture/texel_coord.h"

// Without AVX the compiler notes that 32-byte vectors passed by value have
// another calling convention; the vector helpers are all inline, so it is moot.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace pexal {

// Texel type and channel count of a texture shader kind.
template <ShaderKind H>
struct TextureKindTraits {
    static_assert(isTextureShader(H), "not a texture kind");
    static constexpr TexelType kTexel = shaderKindFacts(H).texel;
    using Texel =
        std::conditional_t<kTexel == TexelType::U8, std::uint8_t,
                           std::conditional_t<kTexel == TexelType::U16, std::uint16_t, double>>;
    static_assert(kTexel == TexelType::U8 || kTexel == TexelType::U16 || kTexel == TexelType::F64);
    static constexpr int kChannels = static_cast<int>(shaderPlanes(H));
};

}  // namespace pexal

namespace pexal::texshade {

using texvec::V4d;

// The nodes' u then v, each in every lane of a vector, for the interpolation.
template <int N>
struct NodalUv {
    V4d uv[2 * N];

    NodalUv() = default;
    explicit NodalUv(const double* nodalUv) noexcept {
        for (int i = 0; i < 2 * N; ++i) uv[i] = texvec::splat(nodalUv[i]);
    }
};

// u and v of four lanes from shape weights w[i] (node i): sums from +0.0 in
// node order, each product rounded before it is added.
template <int N>
[[gnu::always_inline]] inline void interpolateUv(const V4d (&w)[N], const NodalUv<N>& nodal, V4d& u,
                                                 V4d& v) noexcept {
    V4d su = texvec::splat(0.0);
    V4d sv = texvec::splat(0.0);
#pragma GCC unroll 9
    for (int i = 0; i < N; ++i) {
        su = su + w[i] * nodal.uv[i];
        sv = sv + w[i] * nodal.uv[N + i];
    }
    u = su;
    v = sv;
}

// Perspective-correct u and v of four lanes of a 3-node triangle: each
// barycentric weight times the nodal value, times the node's reciprocal
// depth, summed from +0.0; the finished sum times the lane's normaliser n.
//
// ZeroSignFree: the caller's use of u and v cannot tell +0.0 from -0.0, so
// the sum starts from the first product (0 + p differs from p only when p is
// -0.0, and the sums then differ only in the sign of a zero).
template <bool ZeroSignFree = false>
[[gnu::always_inline]] inline void interpolateUvPerspective(const V4d (&lambda)[3],
                                                            const V4d (&recipDepth)[3], V4d n,
                                                            const NodalUv<3>& nodal, V4d& u,
                                                            V4d& v) noexcept {
    V4d su = (lambda[0] * nodal.uv[0]) * recipDepth[0];
    V4d sv = (lambda[0] * nodal.uv[3]) * recipDepth[0];
    if constexpr (!ZeroSignFree) {
        su = texvec::splat(0.0) + su;
        sv = texvec::splat(0.0) + sv;
    }
#pragma GCC unroll 2
    for (int j = 1; j < 3; ++j) {
        su = su + (lambda[j] * nodal.uv[j]) * recipDepth[j];
        sv = sv + (lambda[j] * nodal.uv[3 + j]) * recipDepth[j];
    }
    u = su * n;
    v = sv * n;
}

// Tells interp whether the sign of a zero u or v can change what the caller
// makes of them.
template <bool B>
using ZeroSignFree = std::bool_constant<B>;

// What the octet steps read of a texture shader, taken once per element so
// that it stays in registers: the texel grid of the bilinear form, the texel
// space factors W - 1 and H - 1 (as signed 32-bit values), the value mapping
// and the filter (TexSample, low three bits).
template <class T>
struct OctetTexture {
    texdetail::TexelGrid<T> grid;
    const TextureShader* shader = nullptr;  // the other filters read it whole
    V4d wm{};                               // in every lane
    V4d hm{};
    V4d scale{};
    V4d offset{};
    TexSample filter = TexSample::Nearest;

    OctetTexture() = default;
    explicit OctetTexture(const TextureShader& s) noexcept
        : grid(s.texture),
          shader(&s),
          wm(texvec::splat(static_cast<double>(static_cast<std::int32_t>(s.texture.width - 1u)))),
          hm(texvec::splat(static_cast<double>(static_cast<std::int32_t>(s.texture.height - 1u)))),
          scale(texvec::splat(s.valueScale)),
          offset(texvec::splat(s.valueOffset)),
          filter(s.texSample) {}
};

// The filter of the shader (with its TexSampleMode) at the
// texel coordinates x, y of an octet. Lanes outside `active` may come out as
// anything.
template <class T, int C>
inline void sampleOctet(const OctetTexture<T>& tex, const V4d (&x)[2], const V4d (&y)[2],
                        std::uint8_t active, V4d (&out)[C][2]) noexcept {
    alignas(32) double xs[8];
    alignas(32) double ys[8];
    for (int h = 0; h < 2; ++h) {
        texvec::store(&xs[4 * h], x[h]);
        texvec::store(&ys[4 * h], y[h]);
    }
    alignas(32) double values[C][8];
    sampleTextureOctet<T, C>(tex.shader->texture, tex.filter, tex.shader->texSampleMode, xs, ys,
                             active, values);
    for (int c = 0; c < C; ++c) {
        out[c][0] = texvec::load(&values[c][0]);
        out[c][1] = texvec::load(&values[c][4]);
    }
}

// Lanes 4h to 4h + 3 of the octet mask as all-ones / all-zeros 64-bit
// elements, formed as the depth test forms its lane masks (lanes.h), so
// that the compiler can take the ones the depth test already made.
[[gnu::always_inline]] inline texvec::V4l halfLanes(std::uint8_t mask, int h) noexcept {
    const lanes::Cmp8 on = lanes::laneMask(mask);
    return reinterpret_cast<texvec::V4l>(h ? on.hi : on.lo);
}

// Maps four values per plane (v * scale + offset) and stores the lanes
// that are all ones in `on` into plane c at p + c * planeStride, as a
// four-wide blend that gives the other lanes back what they held.
template <int C>
[[gnu::always_inline]] inline void mapAndBlend(double* p, std::size_t planeStride, texvec::V4l on,
                                               const V4d (&values)[C], V4d scale,
                                               V4d offset) noexcept {
    for (int c = 0; c < C; ++c) {
        double* q = p + static_cast<std::size_t>(c) * planeStride;
        const V4d mapped = values[c] * scale + offset;
        texvec::store(q, texvec::blend(on, mapped, texvec::load(q)));
    }
}

// Maps the values of half h of an octet (v * scale + offset) and stores
// them into plane c at p + c * planeStride (p: the half's first slot).
// PerLane: only the lanes of the octet mask, nothing else read or written;
// otherwise a four-wide blend that gives the other lanes back what they held.
template <int C, bool PerLane>
[[gnu::always_inline]] inline void mapAndStore(double* p, std::size_t planeStride,
                                               std::uint8_t octetMask, int h,
                                               const V4d (&values)[C], V4d scale,
                                               V4d offset) noexcept {
    if constexpr (PerLane) {
        const unsigned mask = (octetMask >> (4 * h)) & 15u;
        for (int c = 0; c < C; ++c) {
            double* q = p + static_cast<std::size_t>(c) * planeStride;
            const V4d mapped = values[c] * scale + offset;
            for (int k = 0; k < 4; ++k)
                if ((mask >> k) & 1u) q[k] = mapped[k];
        }
    } else {
        mapAndBlend<C>(p, planeStride, halfLanes(octetMask, h), values, scale, offset);
    }
}

#if defined(__AVX2__)
// The portable bilinear form for the four lanes of a half, when the AVX2
// reads could reach past the texel array.
template <class T, int C>
[[gnu::noinline]] void bilinearHalfPortable(const TextureView& view, V4d x, V4d y,
                                            V4d (&out)[C]) noexcept {
    alignas(32) double xs[8];
    alignas(32) double ys[8];
    texvec::store(&xs[0], x);
    texvec::store(&xs[4], x);
    texvec::store(&ys[0], y);
    texvec::store(&ys[4], y);
    alignas(32) double values[C][8];
    filterBilinearOctetPortable<T, C>(view, xs, ys, values);
    for (int c = 0; c < C; ++c) out[c] = texvec::load(&values[c][0]);
}

// The bilinear form of 8-bit and 16-bit texels for half h of an octet mask
// (its lanes `active`, bits 0..3) at u, v: texel coordinates, the taps, the
// mapping and the store at `slot` (the half's first slot).
// The bilinear values of four lanes (its lanes `active`, bits 0..3) at u, v,
// handed to store(values).
template <class T, int C, class Store>
[[gnu::always_inline]] inline void bilinearHalfThen(const OctetTexture<T>& tex, unsigned active,
                                                    V4d u, V4d v, Store&& store) noexcept {
    const V4d x = u * tex.wm;
    const V4d y = v * tex.hm;
    // Each path stores its own values: one array for both would have to live
    // in memory for the out-of-line call, and the usual path would wait on a
    // store and a reload.
    V4d values[C];
    if (texdetail::bilinearHalfAvx2<T, C>(tex.grid, x, y, active, values)) {
        store(values);
    } else {
        V4d portable[C];
        bilinearHalfPortable<T, C>(tex.shader->texture, x, y, portable);
        store(portable);
    }
}

template <class T, int C, bool PerLane>
[[gnu::always_inline]] inline void shadeBilinearHalf(const OctetTexture<T>& tex, unsigned active,
                                                     std::uint8_t octetMask, int h, double* slot,
                                                     std::size_t planeStride, V4d u,
                                                     V4d v) noexcept {
    bilinearHalfThen<T, C>(
        tex, active, u, v, [&](const V4d(&values)[C]) noexcept PEXAL_LAMBDA_INLINE {
            mapAndStore<C, PerLane>(slot, planeStride, octetMask, h, values, tex.scale, tex.offset);
        });
}

// The same for four lanes whose stored lanes come as a vector mask (all
// ones or all zeros per 64-bit lane, `active` its bits), blended into the
// planes at `slot`: a caller that has the mask as a vector already saves
// forming it again from the bits.
template <class T, int C>
[[gnu::always_inline]] inline void shadeBilinearHalfBlend(const OctetTexture<T>& tex,
                                                          unsigned active, texvec::V4l on,
                                                          double* slot, std::size_t planeStride,
                                                          V4d u, V4d v) noexcept {
    bilinearHalfThen<T, C>(tex, active, u, v,
                           [&](const V4d(&values)[C]) noexcept PEXAL_LAMBDA_INLINE {
                               mapAndBlend<C>(slot, planeStride, on, values, tex.scale, tex.offset);
                           });
}

// Four lanes whose taps are read and whose blend and store are still to
// come (finishBilinearHalf): a caller that starts the next lanes' reads
// before it finishes these keeps the read latency of one group off the
// other's. `mask` 0: nothing left to do.
template <int C>
struct DeferredHalf {
    texdetail::HalfTaps<C> taps;
    texvec::V4l on{};
    double* slot = nullptr;
    unsigned mask = 0;
};

// The first step of shadeBilinearHalfBlend (PerLane false) or
// shadeBilinearHalf at h = 0 (PerLane true): texel coordinates and the
// reads. Where the reads take the portable path, the lanes are stored right
// away and nothing is left for finishBilinearHalf; so a caller that keeps
// its stores in order finishes the lanes before these first.
template <class T, int C, bool PerLane>
[[gnu::always_inline]] inline void startBilinearHalf(const OctetTexture<T>& tex, unsigned active,
                                                     texvec::V4l on, double* slot,
                                                     std::size_t planeStride, V4d u, V4d v,
                                                     DeferredHalf<C>& out) noexcept {
    const V4d x = u * tex.wm;
    const V4d y = v * tex.hm;
    out.on = on;
    out.slot = slot;
    if (texdetail::bilinearHalfTaps<T, C>(tex.grid, x, y, active, out.taps)) {
        out.mask = active;
        return;
    }
    out.mask = 0;
    V4d portable[C];
    bilinearHalfPortable<T, C>(tex.shader->texture, x, y, portable);
    if constexpr (PerLane) {
        mapAndStore<C, true>(slot, planeStride, static_cast<std::uint8_t>(active), 0, portable,
                             tex.scale, tex.offset);
    } else {
        mapAndBlend<C>(slot, planeStride, on, portable, tex.scale, tex.offset);
    }
}

// The blend, the mapping and the store of lanes startBilinearHalf began.
template <class T, int C, bool PerLane>
[[gnu::always_inline]] inline void finishBilinearHalf(const OctetTexture<T>& tex,
                                                      std::size_t planeStride,
                                                      const DeferredHalf<C>& d) noexcept {
    if (d.mask == 0) return;
    V4d values[C];
    for (int c = 0; c < C; ++c) values[c] = texdetail::blendTaps(d.taps, c);
    if constexpr (PerLane) {
        mapAndStore<C, true>(d.slot, planeStride, static_cast<std::uint8_t>(d.mask), 0, values,
                             tex.scale, tex.offset);
    } else {
        mapAndBlend<C>(d.slot, planeStride, d.on, values, tex.scale, tex.offset);
    }
}
#endif

// Shades the lanes of the mask: interp(h, u, v, z) gives u and v of half h
// (lanes 4h to 4h + 3), where z (a ZeroSignFree) says whether the filter
// that follows treats +0.0 and -0.0 alike (nearest and bilinear clamp and
// floor a coordinate before anything reads its sign); then the texel coordinates x = u (W - 1),
// y = v (H - 1), the filter, the mapping and the store into the planes at
// slot (lane 0) + c * planeStride.
template <class T, int C, bool PerLane, class Interp>
[[gnu::always_inline]] inline void shadeOctet(const OctetTexture<T>& tex, std::uint8_t mask,
                                              double* slot, std::size_t planeStride,
                                              Interp&& interp) noexcept {
    const V4d wm = tex.wm;
    const V4d hm = tex.hm;
#if defined(__AVX2__)
    if constexpr (sizeof(T) <= 2) {
        if (tex.filter == TexSample::Bilinear) {
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h) {
                const unsigned active = (mask >> (4 * h)) & 15u;
                if (active == 0) continue;
                V4d u;
                V4d v;
                interp(h, u, v, ZeroSignFree<true>{});
                shadeBilinearHalf<T, C, PerLane>(tex, active, mask, h, slot + 4 * h, planeStride, u,
                                                 v);
            }
            return;
        }
    }
#endif
    V4d x[2];
    V4d y[2];
    for (int h = 0; h < 2; ++h) {
        V4d u;
        V4d v;
        interp(h, u, v, ZeroSignFree<false>{});
        x[h] = u * wm;
        y[h] = v * hm;
    }
    V4d values[C][2];
    sampleOctet<T, C>(tex, x, y, mask, values);
    for (int h = 0; h < 2; ++h) {
        V4d half[C];
        for (int c = 0; c < C; ++c) half[c] = values[c][h];
        mapAndStore<C, PerLane>(slot + 4 * h, planeStride, mask, h, half, tex.scale, tex.offset);
    }
}

}  // namespace pexal::texshade

#pragma GCC diagnostic pop
