// Texture sampling throughput: samples per second per filter and weight mode
// (octet entry the kernels use), and per texture shading kernel.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "texture/octet_sampling.h"

namespace pexal {
namespace {

constexpr std::uint32_t kTexSize = 1024;

template <class T>
struct BenchTexture {
    std::vector<T> texels;
    TextureView view;
    explicit BenchTexture(std::uint32_t channels) {
        texels.resize(std::size_t{channels} * kTexSize * kTexSize);
        std::mt19937 rng(1);
        for (T& t : texels) t = static_cast<T>(rng() % 256);
        view.texels.data = texels.data();
        view.texels.count = static_cast<std::uint32_t>(texels.size());
        view.texels.ndim = 3;
        view.texels.shape[0] = channels;
        view.texels.shape[1] = kTexSize;
        view.texels.shape[2] = kTexSize;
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
    const auto filter = static_cast<std::uint8_t>(state.range(0));
    const auto mode = static_cast<std::uint8_t>(state.range(1));
    static const BenchTexture<T> tex(C);
    constexpr int kOctets = 4096;
    std::vector<double> xs(kOctets * 8);
    std::vector<double> ys(kOctets * 8);
    for (int o = 0; o < kOctets; ++o)
        for (int k = 0; k < 8; ++k) {
            const double sx = (o % 64) * 8 + k;
            const double sy = o / 64;
            xs[o * 8 + k] = 20 + 0.7 * sx + 0.05 * sy + 0.123;
            ys[o * 8 + k] = 20 + 0.7 * sy - 0.05 * sx + 0.456;
        }
    double out[C][8];
    int o = 0;
    for (auto _ : state) {
        const double(&x)[8] = *reinterpret_cast<const double(*)[8]>(&xs[o * 8]);
        const double(&y)[8] = *reinterpret_cast<const double(*)[8]>(&ys[o * 8]);
        sampleTextureOctet<T, C>(tex.view, filter, mode, x, y, 0xFF, out);
        benchmark::DoNotOptimize(out);
        o = (o + 1) % kOctets;
    }
    state.SetItemsProcessed(state.iterations() * 8);
}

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

}  // namespace
}  // namespace pexal
