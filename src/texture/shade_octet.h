// The steps of texture shading for one octet, as inline templates over
// four-lane halves held in registers: interpolation of the nodes' (u, v),
// texel coordinates, the filter, the value mapping and the store. The named
// kernels of shade_kernel.h are built from them, and the tile rasteriser calls
// them directly from its octet loop so that the whole step inlines there.
//
// Every lane performs the operations shade_kernel.h describes, in that order;
// lanes outside the mask may be computed from any input and are never stored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/enums.h"
#include "texture/octet_sampling.h"
#include "texture/shade_types.h"
#include "texture/texel_coord.h"

// Without AVX the compiler notes that 32-byte vectors passed by value have
// another calling convention; the vector helpers are all inline, so it is moot.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace pexal::texshade {

using texvec::V4d;

// u and v of the eight lanes from shape weights w[i] (node i, two halves):
// sums from +0.0 in node order, each product rounded before it is added.
template <int N>
[[gnu::always_inline]] inline void interpolateUv(const V4d (&w)[N][2], const double* nodalUv,
                                                 V4d (&u)[2], V4d (&v)[2]) noexcept {
    for (int h = 0; h < 2; ++h) {
        V4d su = texvec::splat(0.0);
        V4d sv = texvec::splat(0.0);
        for (int i = 0; i < N; ++i) {
            su = su + w[i][h] * texvec::splat(nodalUv[i]);
            sv = sv + w[i][h] * texvec::splat(nodalUv[N + i]);
        }
        u[h] = su;
        v[h] = sv;
    }
}

// Perspective-correct u and v of a 3-node triangle: each barycentric weight
// times the nodal value, times the node's reciprocal depth, summed from +0.0;
// the finished sum times the lane's normaliser n.
[[gnu::always_inline]] inline void interpolateUvPerspective(const V4d (&lambda)[3][2],
                                                            const V4d (&recipDepth)[3][2],
                                                            const V4d (&n)[2],
                                                            const double* nodalUv, V4d (&u)[2],
                                                            V4d (&v)[2]) noexcept {
    for (int h = 0; h < 2; ++h) {
        V4d su = texvec::splat(0.0);
        V4d sv = texvec::splat(0.0);
        for (int j = 0; j < 3; ++j) {
            su = su + (lambda[j][h] * texvec::splat(nodalUv[j])) * recipDepth[j][h];
            sv = sv + (lambda[j][h] * texvec::splat(nodalUv[3 + j])) * recipDepth[j][h];
        }
        u[h] = su * n[h];
        v[h] = sv * n[h];
    }
}

// What the octet steps read of a texture shader, taken once per element so
// that it stays in registers: the texel grid of the bilinear form, the texel
// space factors W - 1 and H - 1 (as signed 32-bit values), the value mapping
// and the filter (TexSample, low three bits).
template <class T>
struct OctetTexture {
    texdetail::TexelGrid<T> grid;
    const TextureShader* shader = nullptr;  // the other filters read it whole
    double wm = 0;
    double hm = 0;
    double scale = 1;
    double offset = 0;
    std::uint8_t filter = 0;

    OctetTexture() = default;
    explicit OctetTexture(const TextureShader& s) noexcept
        : grid(s.texture),
          shader(&s),
          wm(static_cast<double>(static_cast<std::int32_t>(s.texture.width - 1u))),
          hm(static_cast<double>(static_cast<std::int32_t>(s.texture.height - 1u))),
          scale(s.valueScale),
          offset(s.valueOffset),
          filter(static_cast<std::uint8_t>(static_cast<unsigned>(s.texSample) & 7u)) {}
};

// The filter of the shader (with its TexSampleMode, low two bits) at texel
// coordinates x, y. Lanes outside `active` may come out as anything.
template <class T, int C>
[[gnu::always_inline]] inline void sampleOctet(const OctetTexture<T>& tex, const V4d (&x)[2],
                                               const V4d (&y)[2], std::uint8_t active,
                                               V4d (&out)[C][2]) noexcept {
#if defined(__AVX2__)
    if constexpr (sizeof(T) <= 2) {
        if (tex.filter == static_cast<std::uint8_t>(TexSample::Bilinear) &&
            texdetail::bilinearOctetAvx2<T, C>(tex.grid, x, y, active, out))
            return;
    }
#endif
    alignas(32) double xs[8];
    alignas(32) double ys[8];
    for (int h = 0; h < 2; ++h) {
        texvec::store(&xs[4 * h], x[h]);
        texvec::store(&ys[4 * h], y[h]);
    }
    alignas(32) double values[C][8];
    sampleTextureOctet<T, C>(tex.shader->texture, tex.filter,
                             static_cast<std::uint8_t>(tex.shader->texSampleMode), xs, ys, active,
                             values);
    for (int c = 0; c < C; ++c) {
        out[c][0] = texvec::load(&values[c][0]);
        out[c][1] = texvec::load(&values[c][4]);
    }
}

// Lanes of the mask as all-ones / all-zeros 64-bit elements, one half.
inline texvec::V4l laneSelect(std::uint8_t mask, int h) noexcept {
    const auto m = static_cast<std::int64_t>(mask >> (4 * h));
    const texvec::V4l bits = {m, m, m, m};
    return (bits & texvec::V4l{1, 2, 4, 8}) != 0;
}

// Maps the values (v * scale + offset) and stores them into plane c at
// slot + c * planeStride. PerLane: only the lanes of the mask, nothing else
// read or written; otherwise a whole-octet blend that gives the other lanes
// back what they held.
template <int C, bool PerLane>
[[gnu::always_inline]] inline void mapAndStore(double* slot, std::size_t planeStride,
                                               std::uint8_t mask, const V4d (&values)[C][2],
                                               double scale, double offset) noexcept {
    const V4d s = texvec::splat(scale);
    const V4d o = texvec::splat(offset);
    for (int c = 0; c < C; ++c) {
        double* p = slot + static_cast<std::size_t>(c) * planeStride;
        V4d mapped[2];
        for (int h = 0; h < 2; ++h) mapped[h] = values[c][h] * s + o;
        if constexpr (PerLane) {
            for (int k = 0; k < 8; ++k)
                if ((mask >> k) & 1u) p[k] = mapped[k >> 2][k & 3];
        } else {
            for (int h = 0; h < 2; ++h) {
                const V4d old = texvec::load(p + 4 * h);
                texvec::store(p + 4 * h, laneSelect(mask, h) ? mapped[h] : old);
            }
        }
    }
}

// Everything after the interpolation: texel coordinates x = u (W - 1),
// y = v (H - 1), the filter, the mapping and the store of the lanes of the
// mask.
template <class T, int C, bool PerLane>
[[gnu::always_inline]] inline void sampleAndStore(const OctetTexture<T>& tex, const V4d (&u)[2],
                                                  const V4d (&v)[2], std::uint8_t mask,
                                                  double* slot, std::size_t planeStride) noexcept {
    const V4d wm = texvec::splat(tex.wm);
    const V4d hm = texvec::splat(tex.hm);
    const V4d x[2] = {u[0] * wm, u[1] * wm};
    const V4d y[2] = {v[0] * hm, v[1] * hm};
    V4d values[C][2];
    sampleOctet<T, C>(tex, x, y, mask, values);
    mapAndStore<C, PerLane>(slot, planeStride, mask, values, tex.scale, tex.offset);
}

}  // namespace pexal::texshade

#pragma GCC diagnostic pop
