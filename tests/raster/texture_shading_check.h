// The tile rasteriser's texture shader against the octet shading the texture
// tests check in detail (support/texture_octet.h): for an element kind, every
// texture kind, filter, weight mode and buffer family, an octet shaded both
// ways leaves the same bits in every slot of every plane. One test per
// element kind of the list, each in a translation unit of its own that the
// build generates from the kind list (tests/CMakeLists.txt): the 12 shader
// instances of a kind compile in parallel with the other kinds'.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/enums.h"
#include "core/ndarray.h"
#include "raster/buffer_policy.h"
#include "raster/interp_weights.h"
#include "raster/shader_policy.h"
#include "raster/stats_policy.h"
#include "raster/tile_context.h"
#include "support/texture_octet.h"

namespace pexal::rasterize::texture_shading {

// An octet of random texels, node coordinates and weights is shaded twice, into separate buffers
// that start out alike, and the buffers are then compared slot by slot. checkElementKind seeds one
// generator and passes it by reference through checkTextureKinds to checkKind, so the inputs of an
// instance depend on how many draws came before it. In checkKind the mesh, the texture and the
// weights are filled first, then the policy is prepared and shades, then the reference shades from
// the same arrays.
constexpr std::uint32_t kTexW = 7, kTexH = 5;
constexpr std::uint32_t kStride = 32;  // plane stride of both buffers
// Lanes 0 to 7 land in slots 12 to 19 of a plane, which leaves 12 slots on either side to show a
// stray write.
constexpr std::uint32_t kBase = 12;    // lane 0's slot
constexpr double kSentinel = -777.25;

// Stricter than ==: 0.0 and -0.0 differ here, while two NaNs with the same bits are equal.
inline bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

template <class T>
std::vector<T> randomTexels(std::mt19937& rng, std::uint32_t count) {
    std::vector<T> t(count);
    if constexpr (std::is_same_v<T, double>) {
        std::uniform_real_distribution<double> d(-3.0, 9.0);
        for (T& v : t) v = d(rng);
    } else {
        // Drawn as 32-bit values because the standard distribution is not defined for 8-bit types.
        // The cast keeps the low byte of an 8-bit texel, so 300 becomes 44.
        std::uniform_int_distribution<std::uint32_t> d(0, 65535);
        for (T& v : t) v = static_cast<T>(d(rng));
    }
    return t;
}

// One instance compares 8 filters x 3 modes x 4 trials = 96 octets. A failed ASSERT returns from
// this instance only; the caller goes on to the next texture kind, with the generator at a
// different point than after a full run.
template <ElementKind K, ShaderKind H, BufferFamily B>
void checkKind(std::mt19937& rng) {
    using Texel = typename TextureKindTraits<H>::Texel;
    constexpr int C = TextureKindTraits<H>::kChannels;
    constexpr int N = static_cast<int>(nodesPerElement(K));
    constexpr bool kTri = kTriangleWeights<K>;
    using Ctx = TileCtx<StatsLevel::None, B>;

    std::vector<Texel> texels = randomTexels<Texel>(rng, C * kTexH * kTexW);
    std::vector<double> uvs(2 * N);
    PreparedMesh mesh;
    mesh.elementKind = K;
    mesh.shaderKind = H;
    // The trials overwrite uvs in place and never resize it, so its address stays valid.
    const Result<NdArray> uvView = viewExternal(uvs.data(), {1, 2, N}, sizeof(double));
    ASSERT_TRUE(uvView.ok());
    mesh.texture.uvs = uvView.value;
    TextureShader& shader = mesh.texture.sampling;
    // Channels come first, then rows, then columns; with 7 columns and 5 rows, a mix-up of width
    // and height is not hidden by a square texture.
    const Result<NdArray> texelView = viewExternal(texels.data(), {C, kTexH, kTexW}, sizeof(Texel));
    ASSERT_TRUE(texelView.ok());
    shader.texture.texels = texelView.value;
    shader.texture.height = kTexH;
    shader.texture.width = kTexW;
    shader.valueScale = 0.75;
    shader.valueOffset = -0.5;

    // Coordinates reach past 0 and 1 on both sides, and weights may be negative and need not sum
    // to one. Depths stay positive, so their reciprocals are finite.
    std::uniform_real_distribution<double> coord(-0.2, 1.2), weight(-0.1, 1.1), depth(0.5, 4.0);
    std::uniform_int_distribution<int> maskBits(1, 255);
    const TexSampleMode modes[] = {TexSampleMode::Exact, TexSampleMode::TableNearest,
                                   TexSampleMode::TableLinear};
    for (int f = 0; f < 8; ++f) {
        for (TexSampleMode mode : modes) {
            shader.texSample = static_cast<TexSample>(f);
            shader.texSampleMode = mode;
            for (int trial = 0; trial < 4; ++trial) {
                for (double& v : uvs) v = coord(rng);
                alignas(64) double w[9][8];
                alignas(64) double r[3][8];
                alignas(64) double norm[8];
                for (auto& row : w)
                    for (double& v : row) v = weight(rng);
                // One reciprocal depth per node, repeated over all eight lanes; the triangle
                // branch below depends on this.
                for (int j = 0; j < 3; ++j) {
                    const double rj = 1.0 / depth(rng);
                    for (double& v : r[j]) v = rj;
                }
                for (int l = 0; l < 8; ++l) {
                    // For reciprocal depths 0.5, 0.25, 1 and weights 0.2, 0.3, 0.5 the sum is
                    // 0.675 and norm about 1.48.
                    norm[l] = 1.0 / (r[0][l] * w[0][l] + r[1][l] * w[1][l] + r[2][l] * w[2][l]);
                }
                // The first trial covers all eight lanes, the later ones random masks. The range
                // starts at 1, so an empty mask is not tried.
                const auto pass = static_cast<std::uint8_t>(trial == 0 ? 0xFF : maskBits(rng));

                // The rasteriser's texture shader, as the tile body calls it.
                std::vector<double> got(3 * kStride, kSentinel);
                // Context and policy are new in each trial and prepared after the coordinates and
                // the filter are set, so nothing carries over from the trial before.
                Ctx ctx;
                ctx.out.planes = got.data();
                ctx.out.planeStride = kStride;
                ctx.out.planeCount = C;
                TextureShaderPolicy<K, H, false> policy;
                ASSERT_EQ(policy.prepare(ctx, mesh, 0), ErrorCode::Ok);
                const OctetAt at{0, 0, kBase, kBase};
                if constexpr (kTri) {
                    TriWeights wt;
                    for (int j = 0; j < 3; ++j) {
                        wt.lambda[j] = Oct8::load(w[j]);
                        // Lane 0 can stand for the whole octet only because each row of r holds a
                        // single value.
                        wt.rv[j] = V4d{r[j][0], r[j][0], r[j][0], r[j][0]};
                    }
                    wt.invD = Oct8::load(norm);
                    policy.shade(ctx, wt, pass, at);
                } else {
                    ShapeWeights<N> wt;
                    // Only the first N rows are used; the rows of w past them hold random values
                    // too.
                    for (int i = 0; i < N; ++i) wt.n[i] = Oct8::load(w[i]);
                    policy.shade(ctx, wt, pass, at);
                }

                // The same octet through the tested octet shading.
                std::vector<double> want(3 * kStride, kSentinel);
                FieldOutView out;
                out.data = want.data();
                out.count = static_cast<std::uint32_t>(want.size());
                out.channels = C;
                out.planeStride = kStride;
                OctetPos pos;
                pos.baseIndex = kBase;
                // The policy gets the store rule through the type of its context, the reference as
                // a run-time field; reading it from the same Ctx keeps the two in step.
                pos.perLaneStore = Ctx::Buf::kPerLaneStore ? 1 : 0;
                if constexpr (kTri) {
                    const PerspectiveWeightsOctet pw{w, r, norm};
                    shadeTextureOctet<K, Texel, C>(pos, pw, LaneMaskOctet::fromBits(pass),
                                                   uvs.data(), shader, out);
                } else {
                    ShapeWeightsOctet sw;
                    // Copies all nine rows, also for kinds with fewer nodes, so sw.w has to have
                    // the same 9 x 8 layout.
                    std::memcpy(sw.w, w, sizeof w);
                    shadeTextureOctet<K, Texel, C>(pos, sw, LaneMaskOctet::fromBits(pass),
                                                   uvs.data(), shader, out);
                }
                // Every slot is compared, including masked lanes and the gaps between octets. Slot
                // 45, for example, is lane 1 of plane 1: 45 - 32 - 12 = 1.
                for (std::size_t i = 0; i < got.size(); ++i) {
                    ASSERT_TRUE(sameBits(got[i], want[i]))
                        << "slot " << i << " filter " << f << " mode " << static_cast<int>(mode)
                        << " mask " << int{pass} << ": " << got[i] << " vs " << want[i];
                }
            }
        }
    }
}

template <ElementKind K, BufferFamily B>
void checkTextureKinds(std::mt19937& rng) {
    checkKind<K, ShaderKind::TexGrayU8, B>(rng);
    checkKind<K, ShaderKind::TexGrayU16, B>(rng);
    checkKind<K, ShaderKind::TexGrayF64, B>(rng);
    checkKind<K, ShaderKind::TexRgbU8, B>(rng);
    checkKind<K, ShaderKind::TexRgbU16, B>(rng);
    checkKind<K, ShaderKind::TexRgbF64, B>(rng);
}

// Both buffer families of one element kind, from the kind's own seed.
template <ElementKind K>
void checkElementKind(std::uint32_t seed) {
    // The generator is not seeded again between the families, so the global buffer is checked on
    // different random data than the tile-local one.
    std::mt19937 rng(seed);
    {
        SCOPED_TRACE("tile-local buffer");
        checkTextureKinds<K, BufferFamily::TileLocal>(rng);
    }
    {
        SCOPED_TRACE("global buffer");
        checkTextureKinds<K, BufferFamily::Global>(rng);
    }
}

}  // namespace pexal::rasterize::texture_shading
