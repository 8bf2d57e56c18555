// The texture shading kernel template and its instances for every element
// kind, texel type and channel count.
#include <cstddef>
#include <cstdint>

#include "texture/octet_sampling.h"
#include "texture/shade_kernel.h"
#include "texture/texel_coord.h"

// Without AVX the compiler notes that 32-byte vectors passed by value have
// another calling convention; the vector helpers are all inline, so it is moot.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace pexal {

namespace {

using texvec::load;
using texvec::splat;
using texvec::V4d;

// u and v of the eight lanes (two halves of four) from the shape weights:
// sums from +0.0 in node order, each product rounded before it is added.
template <int N>
[[gnu::always_inline]] inline void interpolateUv(const ShapeWeightsOctet& weights,
                                                 const double* nodalUv, V4d (&u)[2],
                                                 V4d (&v)[2]) noexcept {
    for (int h = 0; h < 2; ++h) {
        V4d su = splat(0.0);
        V4d sv = splat(0.0);
        for (int i = 0; i < N; ++i) {
            const V4d w = load(&weights.w[i][4 * h]);
            su = su + w * splat(nodalUv[i]);
            sv = sv + w * splat(nodalUv[N + i]);
        }
        u[h] = su;
        v[h] = sv;
    }
}

// Perspective-correct u and v of a 3-node triangle: each barycentric weight
// times the nodal value, times the node's reciprocal depth, summed from +0.0;
// the finished sum times the lane's normaliser.
[[gnu::always_inline]] inline void interpolateUv(const PerspectiveWeightsOctet& weights,
                                                 const double* nodalUv, V4d (&u)[2],
                                                 V4d (&v)[2]) noexcept {
    for (int h = 0; h < 2; ++h) {
        V4d su = splat(0.0);
        V4d sv = splat(0.0);
        for (int j = 0; j < 3; ++j) {
            const V4d l = load(&weights.lambda[j][4 * h]);
            const V4d r = load(&weights.recipDepth[j][4 * h]);
            su = su + (l * splat(nodalUv[j])) * r;
            sv = sv + (l * splat(nodalUv[3 + j])) * r;
        }
        const V4d n = load(&weights.normaliser[4 * h]);
        u[h] = su * n;
        v[h] = sv * n;
    }
}

// Lanes of the mask as all-ones / all-zeros 64-bit elements, one half.
inline texvec::V4l laneSelect(std::uint8_t mask, int h) noexcept {
    const auto m = static_cast<std::int64_t>(mask >> (4 * h));
    const texvec::V4l bits = {m, m, m, m};
    return (bits & texvec::V4l{1, 2, 4, 8}) != 0;
}

// Maps the values (v * scale + offset) and stores them.
template <int C>
[[gnu::always_inline]] inline void mapAndStore(const OctetPos& octet, std::uint8_t mask,
                                               const double (&values)[C][8], double scale,
                                               double offset, const FieldOutView& planes) noexcept {
    const V4d s = splat(scale);
    const V4d o = splat(offset);
    for (int c = 0; c < C; ++c) {
        double* slot =
            planes.data + static_cast<std::size_t>(c) * planes.planeStride + octet.baseIndex;
        V4d mapped[2];
        for (int h = 0; h < 2; ++h) mapped[h] = load(&values[c][4 * h]) * s + o;
        if (octet.perLaneStore & 1u) {
            // Only the active lanes' slots, nothing else read or written.
            for (int k = 0; k < 8; ++k)
                if ((mask >> k) & 1u) slot[k] = mapped[k >> 2][k & 3];
        } else {
            // Whole-octet blend: inactive lanes get back what they held.
            for (int h = 0; h < 2; ++h) {
                const V4d old = load(slot + 4 * h);
                texvec::store(slot + 4 * h, laneSelect(mask, h) ? mapped[h] : old);
            }
        }
    }
}

}  // namespace

template <ElementKind K, class T, int C, bool WriteNormals>
void shadeTextureOctet(const OctetPos& octet, const KernelWeights<K>& weights, LaneMaskOctet mask,
                       const double* nodalUv, const TextureShader& shader,
                       const FieldOutView& planes) noexcept {
    static_assert(!WriteNormals, "the normal-output kernels are not built yet");
    const std::uint8_t bits = mask.bits;

    V4d u[2];
    V4d v[2];
    if constexpr (K == ElementKind::Tri3 || K == ElementKind::Tri3Opt) {
        interpolateUv(weights, nodalUv, u, v);
    } else {
        interpolateUv<static_cast<int>(nodesPerElement(K))>(weights, nodalUv, u, v);
    }

    // Texel space: W - 1 and H - 1 as signed 32-bit values, one product each.
    const TextureView& view = shader.texture;
    const V4d wm = splat(static_cast<double>(static_cast<std::int32_t>(view.width - 1u)));
    const V4d hm = splat(static_cast<double>(static_cast<std::int32_t>(view.height - 1u)));
    const V4d x[2] = {u[0] * wm, u[1] * wm};
    const V4d y[2] = {v[0] * hm, v[1] * hm};

    alignas(32) double values[C][8];
    const auto filter = static_cast<TexSample>(static_cast<unsigned>(shader.texSample) & 7u);
    bool sampled = false;
#if defined(__AVX2__)
    if constexpr (sizeof(T) <= 2) {
        if (filter == TexSample::Bilinear)
            sampled = texdetail::bilinearOctetAvx2<T, C>(view, x, y, values);
    }
#endif
    if (!sampled) {
        alignas(32) double xs[8];
        alignas(32) double ys[8];
        for (int h = 0; h < 2; ++h) {
            texvec::store(&xs[4 * h], x[h]);
            texvec::store(&ys[4 * h], y[h]);
        }
        sampleTextureOctet<T, C>(view, static_cast<std::uint8_t>(filter),
                                 static_cast<std::uint8_t>(shader.texSampleMode), xs, ys, bits,
                                 values);
    }
    mapAndStore<C>(octet, bits, values, shader.valueScale, shader.valueOffset, planes);
}

#define PEXAL_TEX_INST_KERNEL(K, T, C)                                                       \
    template void shadeTextureOctet<ElementKind::K, T, C, false>(                            \
        const OctetPos&, const KernelWeights<ElementKind::K>&, LaneMaskOctet, const double*, \
        const TextureShader&, const FieldOutView&) noexcept;
#define PEXAL_TEX_INST_KIND(K)                 \
    PEXAL_TEX_INST_KERNEL(K, double, 3)        \
    PEXAL_TEX_INST_KERNEL(K, std::uint16_t, 3) \
    PEXAL_TEX_INST_KERNEL(K, std::uint8_t, 3)  \
    PEXAL_TEX_INST_KERNEL(K, double, 1)        \
    PEXAL_TEX_INST_KERNEL(K, std::uint16_t, 1) \
    PEXAL_TEX_INST_KERNEL(K, std::uint8_t, 1)
PEXAL_TEX_INST_KIND(Tri3)
PEXAL_TEX_INST_KIND(Tri3Opt)
PEXAL_TEX_INST_KIND(Tri6)
PEXAL_TEX_INST_KIND(Quad4)
PEXAL_TEX_INST_KIND(Quad8)
PEXAL_TEX_INST_KIND(Quad9)

}  // namespace pexal

#pragma GCC diagnostic pop
