// Texture sampling throughput: samples per second per filter and weight mode
// (octet entry of the shading steps), and per octet of texture shading.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/texture_octet.h"
#include "texture/octet_sampling.h"

namespace pexal {
namespace {

// Times texture reads at two depths over one kind of synthetic texture: BM_SampleOctet calls the
// sampler alone on ready-made texel positions, while BM_Kernel calls the shading step, which
// starts from weights and nodal UVs and writes a plane. Both prepare their inputs before the timed
// loop, so an iteration is one octet plus index upkeep, counted as 8 items. Data type, channel
// count and element kind are template arguments; filter and mode arrive at run time through
// state.range, in the order that filterArgs and kernelArgs list them.
constexpr std::uint32_t kTexSize = 1024;

template <class T>
struct BenchTexture {
    // The view points into this vector, so it must stay unresized for as long as the view is used.
    std::vector<T> texels;
    TextureView view;
    explicit BenchTexture(std::uint32_t channels) {
        texels.resize(std::size_t{channels} * kTexSize * kTexSize);
        std::mt19937 rng(1);
        // The fixed seed gives the same texels on every run. Values stay in 0..255 even for 16-bit
        // and double texels.
        for (T& t : texels) t = static_cast<T>(rng() % 256);
        view.texels.data = texels.data();
        view.texels.count = static_cast<std::uint32_t>(texels.size());
        view.texels.ndim = 3;
        view.texels.shape[0] = channels;
        view.texels.shape[1] = kTexSize;
        view.texels.shape[2] = kTexSize;
        // Strides count elements, not bytes: channels are whole planes, so texel (c, y, x) is at c
        // * 1048576 + y * 1024 + x.
        view.texels.strides[0] = kTexSize * kTexSize;
        view.texels.strides[1] = kTexSize;
        view.texels.strides[2] = 1;
        view.height = kTexSize;
        view.width = kTexSize;
    }
};

// Octets walk the texture in rows, about 0.7 texel per sub-pixel, with a
// slight rotation, as a textured plate seen by a camera would.
template <class T, int C>
void BM_SampleOctet(benchmark::State& state) {
    const auto filter = static_cast<TexSample>(state.range(0));
    const auto mode = static_cast<TexSampleMode>(state.range(1));
    // Static, so repeated runs of one instantiation share a texture that is filled once, outside
    // the timed loop. With three double channels it takes 24 MiB.
    static const BenchTexture<T> tex(C);
    constexpr int kOctets = 4096;
    std::vector<double> xs(kOctets * 8);
    std::vector<double> ys(kOctets * 8);
    for (int o = 0; o < kOctets; ++o)
        for (int k = 0; k < 8; ++k) {
            const double sx = (o % 64) * 8 + k;
            // The integer division is wanted: 64 octets make one row. Octet 65, lane 3 has sx = 11
            // and sy = 1, giving x = 27.873 and y = 20.606.
            const double sy = o / 64;
            xs[o * 8 + k] = 20 + 0.7 * sx + 0.05 * sy + 0.123;
            ys[o * 8 + k] = 20 + 0.7 * sy - 0.05 * sx + 0.456;
        }
    double out[C][8];
    int o = 0;
    for (auto _ : state) {
        // Views 8 consecutive doubles as an array without copying them; o stays below kOctets, so
        // the last view ends at the vector's end.
        const double(&x)[8] = *reinterpret_cast<const double(*)[8]>(&xs[o * 8]);
        const double(&y)[8] = *reinterpret_cast<const double(*)[8]>(&ys[o * 8]);
        sampleTextureOctet<T, C>(tex.view, filter, mode, x, y, 0xFF, out);
        benchmark::DoNotOptimize(out);
        o = (o + 1) % kOctets;
    }
    state.SetItemsProcessed(state.iterations() * 8);
}

// Filters 0 and 1 run in mode 0 only, filters 2 to 7 in modes 0 to 2: 20 cases per registration.
void filterArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"filter", "mode"});
    b->Args({0, 0});
    b->Args({1, 0});
    for (int f = 2; f < 8; ++f)
        for (int m = 0; m < 3; ++m) b->Args({f, m});
}

BENCHMARK(BM_SampleOctet<std::uint8_t, 1>)->Apply(filterArgs);
BENCHMARK(BM_SampleOctet<std::uint8_t, 3>)->Apply(filterArgs);
BENCHMARK(BM_SampleOctet<std::uint16_t, 1>)->Apply(filterArgs);
BENCHMARK(BM_SampleOctet<double, 1>)->Apply(filterArgs);
BENCHMARK(BM_SampleOctet<double, 3>)->Apply(filterArgs);

// One shaded octet per iteration over a plate mapped onto the texture at about 0.7
// texel per sub-pixel, writing a tile-local plane (blend store). The octets'
// weights stay in the first-level cache, as they do in a rasteriser; the
// plate moves across the texture from pass to pass.
template <ElementKind K, class T, int C>
void BM_Kernel(benchmark::State& state) {
    constexpr bool kTri3 = kTriangleWeights<K>;
    constexpr int kNodes = static_cast<int>(nodesPerElement(K));
    static const BenchTexture<T> tex(C);
    TextureShader shader;
    shader.texture = tex.view;
    shader.texSample = static_cast<TexSample>(state.range(0));
    shader.texSampleMode = static_cast<TexSampleMode>(state.range(1));
    // Brings the 0..255 texels of BenchTexture to 0..1, whatever T is.
    shader.valueScale = 1.0 / 255.0;
    shader.valueOffset = 0.0;

    constexpr int kRows = 8;
    constexpr int kOctetsPerRow = 8;
    constexpr int kOctets = kRows * kOctetsPerRow;
    constexpr int kPlacements = 64;
    // UV width of a row of 64 sub-pixels: 44.8 texels / 1023, about 0.0438.
    const double span = 0.7 * kOctetsPerRow * 8 / (kTexSize - 1);
    // Nodal UVs: an affine map of the parametric coordinates, so every kind
    // samples the same positions; one set per placement of the plate.
    const double ps[9] = {0, 1, 1, 0, 0.5, 1, 0.5, 0, 0.5};
    const double pt[9] = {0, 0, 1, 1, 0, 0.5, 1, 0.5, 0.5};
    const double ts[3] = {0, 1, 0};  // triangle (0,0), (1,0), (0,1)
    const double tt[3] = {0, 0, 1};
    // Room for 9 nodes with two coordinates each. Kinds with fewer nodes use only the front of
    // their 18 values.
    std::vector<double> nodalUv(kPlacements * 18);
    for (int p = 0; p < kPlacements; ++p) {
        // An 8 x 8 grid of placements. The largest offset is 0.8075, so with span and skew the UVs
        // stay between 0.01 and about 0.862.
        const double du = 0.02 + 0.9 * (p % 8) / 8.0;
        const double dv = 0.02 + 0.9 * (p / 8) / 8.0;
        double* uv = &nodalUv[p * 18];
        for (int i = 0; i < kNodes; ++i) {
            const double s = kTri3 ? ts[i] : ps[i];
            const double t = kTri3 ? tt[i] : pt[i];
            uv[i] = du + span * s + 0.01 * t;
            // All u values come first, then all v values, so the v block starts at kNodes, not at
            // 9.
            uv[kNodes + i] = dv + span * t - 0.01 * s;
        }
    }
    // Only one of shape and tri is filled; the other stays empty and the if constexpr branches
    // never index it.
    std::vector<ShapeWeightsOctet> shape(kTri3 ? 0 : kOctets);
    struct Tri {
        double lambda[3][8];
        double r[3][8];
        double n[8];
    };
    std::vector<Tri> tri(kTri3 ? kOctets : 0);
    for (int o = 0; o < kOctets; ++o)
        for (int k = 0; k < 8; ++k) {
            // Sub-pixel centres in 0..1: octet 9, lane 2 gives s = 10.5 / 64 and t = 1.5 / 8.
            const double s = ((o % kOctetsPerRow) * 8 + k + 0.5) / (kOctetsPerRow * 8);
            const double t = (o / kOctetsPerRow + 0.5) / kRows;
            if constexpr (kTri3) {
                // Halving keeps a + b below 1, so the whole square of samples lies inside the
                // triangle and no weight is negative.
                const double a = s * 0.5;
                const double b = t * 0.5;
                const double l[3] = {1 - a - b, a, b};
                const double r[3] = {1 / 2.0, 1 / 2.5, 1 / 3.0};
                double d = 0;
                for (int j = 0; j < 3; ++j) {
                    tri[o].lambda[j][k] = l[j];
                    tri[o].r[j][k] = r[j];
                    d = d + r[j] * l[j];
                }
                // Reciprocal of the interpolated r, so that the products lambda * r * n sum to 1
                // over the nodes. For octet 0, lane 0, d is about 0.4944 and n about 2.023.
                tri[o].n[k] = 1 / d;
            } else {
                // Bilinear corner weights; higher nodes get 0 (any values do).
                for (int i = 0; i < 9; ++i) shape[o].w[i][k] = 0.0;
                // The corner order matches ps and pt, and the four weights sum to 1, so the
                // interpolated UV equals the affine map at (s, t).
                shape[o].w[0][k] = (1 - s) * (1 - t);
                shape[o].w[1][k] = s * (1 - t);
                shape[o].w[2][k] = s * t;
                shape[o].w[3][k] = (1 - s) * t;
            }
        }
    const std::uint32_t tileWidth = kOctetsPerRow * 8;
    std::vector<double> planes(std::size_t{C} * (tileWidth * kRows + 8));
    FieldOutView out;
    out.data = planes.data();
    out.count = static_cast<std::uint32_t>(planes.size());
    out.channels = C;
    // Must match the allocation above: channel c starts at c * 520.
    out.planeStride = tileWidth * kRows + 8;
    const LaneMaskOctet mask = LaneMaskOctet::fromBits(0xFF);
    int o = 0;
    int placement = 0;
    for (auto _ : state) {
        OctetPos pos;
        // Octets lie end to end in the plane; the last one covers 504 to 511.
        pos.baseIndex = static_cast<std::uint32_t>(o * 8);
        const double* uv = &nodalUv[placement * 18];
        if constexpr (kTri3) {
            const PerspectiveWeightsOctet w{tri[o].lambda, tri[o].r, tri[o].n};
            shadeTextureOctet<K, T, C>(pos, w, mask, uv, shader, out);
        } else {
            shadeTextureOctet<K, T, C>(pos, shape[o], mask, uv, shader, out);
        }
        // The same 64 octets of weights are reused while only the UV set changes, so the pattern
        // repeats after 64 * 64 = 4096 iterations.
        if (++o == kOctets) {
            o = 0;
            placement = (placement + 1) % kPlacements;
        }
    }
    benchmark::DoNotOptimize(planes.data());
    state.SetItemsProcessed(state.iterations() * 8);
}

// A short list, since it is multiplied by the element kinds: filters 0 to 2 in mode 0, and filter
// 2 again in mode 1.
void kernelArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"filter", "mode"});
    b->Args({0, 0});
    b->Args({1, 0});
    b->Args({2, 0});
    b->Args({2, 1});
}

BENCHMARK(BM_Kernel<ElementKind::Tri3, std::uint8_t, 1>)->Apply(kernelArgs);
BENCHMARK(BM_Kernel<ElementKind::Tri3, std::uint8_t, 3>)->Apply(kernelArgs);
BENCHMARK(BM_Kernel<ElementKind::Tri3, std::uint16_t, 1>)->Apply(kernelArgs);
BENCHMARK(BM_Kernel<ElementKind::Tri3, double, 3>)->Apply(kernelArgs);
BENCHMARK(BM_Kernel<ElementKind::Tri6, std::uint8_t, 1>)->Apply(kernelArgs);
BENCHMARK(BM_Kernel<ElementKind::Quad4, std::uint8_t, 1>)->Apply(kernelArgs);
BENCHMARK(BM_Kernel<ElementKind::Quad4, double, 3>)->Apply(kernelArgs);
BENCHMARK(BM_Kernel<ElementKind::Quad8, std::uint8_t, 1>)->Apply(kernelArgs);
BENCHMARK(BM_Kernel<ElementKind::Quad9, std::uint8_t, 1>)->Apply(kernelArgs);
BENCHMARK(BM_Kernel<ElementKind::Quad9, std::uint16_t, 3>)->Apply(kernelArgs);

}  // namespace
}  // namespace pexal
