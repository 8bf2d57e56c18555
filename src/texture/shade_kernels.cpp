// The texture shading kernel template and its instances for every element
// kind, texel type and channel count.
#include <cstddef>
#include <cstdint>

#include "texture/shade_kernel.h"
#include "texture/shade_octet.h"

// Without AVX the compiler notes that 32-byte vectors passed by value have
// another calling convention; the vector helpers are all inline, so it is moot.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace pexal {

// Adapts one element kind to the shared octet steps: it wraps the kind's interpolation in a
// callable, gathers what is needed of the shader and lets shadeOctet do the sampling, mapping and
// store.
template <ElementKind K, class T, int C, bool WriteNormals>
void shadeTextureOctet(const OctetPos& octet, const KernelWeights<K>& weights, LaneMaskOctet mask,
                       const double* nodalUv, const TextureShader& shader,
                       const FieldOutView& planes) noexcept {
    static_assert(!WriteNormals, "the normal-output kernels are not built yet");
    using texvec::load;
    using texvec::V4d;
    constexpr int N = static_cast<int>(nodesPerElement(K));
    // Spreads the 2 * N nodal values into vectors once, so both halves of the octet reuse them.
    const texshade::NodalUv<N> nodal(nodalUv);
    // Called with h = 0 or 1 for half an octet. Only the type of zeroSignFree matters: it carries
    // a compile-time flag, which the shape-weight branch does not use.
    auto interp = [&](int h, V4d& u, V4d& v, [[maybe_unused]] auto zeroSignFree) noexcept {
        if constexpr (K == ElementKind::Tri3 || K == ElementKind::Tri3Opt) {
            V4d lambda[3];
            V4d recipDepth[3];
            for (int j = 0; j < 3; ++j) {
                // Half h starts at lane 4 * h, so h = 1 loads lanes 4 to 7.
                lambda[j] = load(&weights.lambda[j][4 * h]);
                recipDepth[j] = load(&weights.recipDepth[j][4 * h]);
            }
            texshade::interpolateUvPerspective<decltype(zeroSignFree)::value>(
                lambda, recipDepth, load(&weights.normaliser[4 * h]), nodal, u, v);
        } else {
            V4d w[N];
            for (int i = 0; i < N; ++i) w[i] = load(&weights.w[i][4 * h]);
            texshade::interpolateUv<N>(w, nodal, u, v);
        }
    };
    const texshade::OctetTexture<T> tex(shader);
    // Lane 0 of the octet in plane 0; the other planes follow at multiples of planeStride.
    double* slot = planes.data + octet.baseIndex;
    // Only bit 0 counts: a value of 3 selects the per-lane store and 2 the blend. Testing it here
    // keeps the branch out of the store loops.
    if (octet.perLaneStore & 1u) {
        texshade::shadeOctet<T, C, true>(tex, mask.bits, slot, planes.planeStride, interp);
    } else {
        texshade::shadeOctet<T, C, false>(tex, mask.bits, slot, planes.planeStride, interp);
    }
}

#define PEXAL_TEX_INST_KERNEL(K, T, C)                                                       \
    template void shadeTextureOctet<ElementKind::K, T, C, false>(                            \
        const OctetPos&, const KernelWeights<ElementKind::K>&, LaneMaskOctet, const double*, \
        const TextureShader&, const FieldOutView&) noexcept;
// Six instances per kind, 36 over the six kinds listed below.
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
