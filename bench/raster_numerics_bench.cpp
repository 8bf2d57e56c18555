// Raster numerics throughput: Newton octets per second for the curved element
// kinds, tile resolves per tile and the global resolve per stripe.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "elements/kinds.h"
#include "raster/global_resolve.h"
#include "raster/newton.h"
#include "raster/tile_resolve.h"
#include "raster/triangle_setup.h"
#include "support/element_kinds.h"

namespace pexal {
namespace {

// A curved, slightly perspective element of kind K about 40 pixels wide, and
// a set of octets of targets on it (eight neighbouring samples of one row,
// as a rasteriser queues them).
template <ElementKind K>
struct SolverScene {
    using Shape = ElementShape<K>;
    static constexpr int n = Shape::kNodes;
    static constexpr bool kTri = Shape::kDomain == ParamDomain::Triangle;
    double X[n], Y[n], W[n];
    std::vector<double> tx, ty;
    SolverScene() {
        for (int i = 0; i < n; ++i) {
            const double xi = Shape::kNodePos[i].xi, eta = Shape::kNodePos[i].eta;
            // The weight varies linearly over the element, which gives the perspective; on the
            // square domain it stays between 2.7 and 3.3, so the divisions by it are well defined.
            W[i] = 3.0 + 0.2 * xi - 0.1 * eta;
            // Shifts every node that isn't a corner by 1.5 pixels in x and -1.5 in y, which bends
            // the edges. Corners keep their place: xi = eta = 1 projects to (23, 16).
            const double bend =
                testkinds::nodeRoleOf<K>(i) != testkinds::NodeRole::Corner ? 1.5 : 0.0;
            // Stored multiplied by W, so that dividing by the interpolated weight gives pixels.
            X[i] = (20 * xi + 3 * eta + bend) * W[i];
            Y[i] = (-2 * xi + 18 * eta - bend) * W[i];
        }
        std::mt19937 rng(3);
        // Both ranges keep the sampled point inside the element: u for the square domain, v for
        // the triangle, where xi + eta stays below 0.9.
        std::uniform_real_distribution<double> u(-0.8, 0.8), v(0.05, 0.45);
        for (int o = 0; o < 512; ++o) {
            double xi = kTri ? v(rng) : u(rng);
            double eta = kTri ? v(rng) : u(rng);
            double N[n], sx = 0, sy = 0, sw = 0;
            // Projects a known parametric point by interpolating X, Y and W separately and
            // dividing afterwards, so lane 0 of each octet has a solution inside the element.
            Shape::values(xi, eta, N);
            for (int i = 0; i < n; ++i) {
                sx += N[i] * X[i];
                sy += N[i] * Y[i];
                sw += N[i] * W[i];
            }
            for (int l = 0; l < 8; ++l) {
                // The other lanes step right by a quarter pixel, up to 1.75 pixels from lane 0, at
                // the same y.
                tx.push_back(sx / sw + 0.25 * l);
                ty.push_back(sy / sw);
            }
        }
    }
};

template <ElementKind K>
void BM_SolveOctet(benchmark::State& state) {
    SolverScene<K> scene;
    LaneDoubles seedXi, seedEta;
    for (int l = 0; l < 8; ++l) {
        // Every lane starts from the centre of the kind's domain, so no solve profits from the
        // result of the one before.
        seedXi[l] = ElementShape<K>::kCentreXi;
        seedEta[l] = ElementShape<K>::kCentreEta;
    }
    NewtonNodeLanes<K> nodes;  // prepared once per element, as the rasterisers do
    nodes.set(scene.X, scene.Y, scene.W);
    NewtonOctetResult result;
    ShapeWeightsOctet shape;
    const std::size_t octets = scene.tx.size() / 8;
    std::size_t o = 0;
    unsigned iterations = 0;
    for (auto _ : state) {
        // Views eight consecutive targets as one lane array without copying. tx holds 512 x 8
        // values and o stays below 512.
        const auto& tx = *reinterpret_cast<const LaneDoubles*>(&scene.tx[o * 8]);
        const auto& ty = *reinterpret_cast<const LaneDoubles*>(&scene.ty[o * 8]);
        benchmark::DoNotOptimize(
            solveNewtonBatchShape<K>(result, nodes, tx, ty, seedXi, seedEta, shape));
        iterations += result.iterations[0];
        o = o + 1 == octets ? 0 : o + 1;
    }
    // An item is one octet, not one lane.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["lane0 iters"] = benchmark::Counter(static_cast<double>(iterations) /
                                                       static_cast<double>(state.iterations()));
}
// SolveOctet/<kind> for every kind of the list solved by Newton's method.
[[maybe_unused]] const int kSolveOctetRegistered = [] {
    // The callback receives a tag object whose type carries the kind as a constant; BM_SolveOctet
    // needs it at compile time, which a run-time loop over kinds couldn't supply.
    testkinds::forEachNewtonKind([](auto kind) {
        constexpr ElementKind K = decltype(kind)::value;
        const std::string name = "SolveOctet/" + std::string(elementKindName(K));
        benchmark::RegisterBenchmark(name.c_str(), BM_SolveOctet<K>);
    });
    return 0;
}();

void BM_TriangleSetup(benchmark::State& state) {
    // The same triangle is set up in every iteration, with corners (10.3, 5.2), (40.7, 12.9) and
    // (22.1, 37.6).
    const double x[3] = {10.3, 40.7, 22.1}, y[3] = {5.2, 12.9, 37.6};
    for (auto _ : state) {
        benchmark::DoNotOptimize(setupTriangleFixed(x, y, 2, 20, 10, 63, 65));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_TriangleSetup);

// One fully covered tile of 32 x 32 pixels with a halo of 2 pixels, S = 2, three
// planes, resolved into a frame; items are output pixels.
void BM_TileResolve(benchmark::State& state) {
    const auto mode = static_cast<PsfMode>(state.range(0));
    // W is the side in sub-pixels including the halo: (32 + 4) x 2 = 72.
    const std::uint32_t S = 2, T = 32, h = 2, C = 3, W = (T + 2 * h) * S;
    // N serves as both the length of a plane and the distance between planes, so the C planes of
    // values and scratch lie one after another.
    const std::uint32_t N = static_cast<std::uint32_t>(tileSampleCount(W));
    std::vector<double> values(std::size_t{N} * C, 0.5), scratch(std::size_t{N} * C, 0.0);
    std::mt19937 rng(1);
    for (double& v : values) v = static_cast<double>(rng() % 1000) / 1000.0;
    // Marks each sub-pixel row as covered from column 0 to W - 1, so the resolve finds no row
    // empty or partly filled.
    std::vector<std::uint32_t> rowMin(W, 0), rowMax(W, W - 1);
    // Equals the halo h * S = 4, so the kernel around a core sample never reaches beyond the tile
    // buffer. A wider kernel would need a larger h.
    const std::uint32_t hw = 4;  // kernel half width in sub-pixels
    // Flat kernels whose weights sum to 1: nine of 1/9 in one dimension, and 81 of 1/81 in two,
    // filled in below.
    std::vector<double> k1(2 * hw + 1, 1.0 / (2 * hw + 1)), k2((2 * hw + 1) * (2 * hw + 1));
    for (double& v : k2) v = 1.0 / static_cast<double>(k2.size());
    PsfKernel kernel;
    kernel.mode = mode;
    // BoxMean keeps the default kernel. Separable uses one array for both axes, and the remaining
    // mode the two-dimensional one. The kernel only points at k1 and k2, which must outlive the
    // loop.
    if (mode != PsfMode::BoxMean) {
        kernel.halfWidthX = kernel.halfWidthY = hw;
        if (mode == PsfMode::Separable) {
            kernel.kernelX = KernelArray{k1.data(), static_cast<std::uint32_t>(k1.size())};
            kernel.kernelY = kernel.kernelX;
        } else {
            kernel.kernel2d = KernelArray{k2.data(), static_cast<std::uint32_t>(k2.size())};
        }
    }
    TileExtent ext{T, T, T + 2 * h, T + 2 * h, W, W, h * S, h * S};
    // The frame is 64 pixels wide and the tile 32, so output rows are written with gaps between
    // them, as in a real image.
    std::vector<double> frame(std::size_t{C} * 64 * 64, 0.0);
    NdArray out;
    out.data = frame.data();
    out.ndim = 3;
    out.strides[0] = 64 * 64;
    out.strides[1] = 64;
    out.strides[2] = 1;
    TileBuffer tile;
    tile.width = W;
    tile.values = PlaneBlock{values.data(), N * C, C, N};
    tile.resolveScratch = PlaneBlock{scratch.data(), N * C, C, N};
    tile.rowMin = rowMin.data();
    tile.rowMax = rowMax.data();
    for (auto _ : state) {
        resolveTileBuffer(tile, S, 8, 8, 0.0, kernel, ext, out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * T * T);
}
BENCHMARK(BM_TileResolve)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"mode"});

// A stripe of 128 sub-pixel rows of a 2448-pixel-wide image, S = 2, one
// plane, on one thread; items are output pixels.
void BM_GlobalResolveStripe(benchmark::State& state) {
    const auto mode = static_cast<PsfMode>(state.range(0));
    // BoxMean needs no samples beyond the stripe, so it gets no halo; otherwise the halo matches
    // the kernel half width of 4 sub-pixels.
    const std::uint32_t S = 2, Wpx = 2448, rows = 128, halo = mode == PsfMode::BoxMean ? 0 : 4;
    // With halo 0 this is a single weight of 1; with 4 it is nine weights of 1/9.
    std::vector<double> k1(2 * halo + 1, 1.0 / (2 * halo + 1));
    CameraWorkRecord cam;
    cam.subSample = S;
    cam.psfKernel.mode = mode;
    cam.psfKernel.halfWidthX = cam.psfKernel.halfWidthY = halo;
    if (mode == PsfMode::Separable) {
        cam.psfKernel.kernelX = KernelArray{k1.data(), static_cast<std::uint32_t>(k1.size())};
        cam.psfKernel.kernelY = cam.psfKernel.kernelX;
    }
    // The buffer is 2448 x 2 = 4896 sub-pixels wide and 128 high, with the halo passed separately.
    Result<GlobalSubpxBuffer> buf = allocGlobalSubpxBuffer(
        0.25, 1, Wpx * S, rows, static_cast<std::int32_t>(halo), static_cast<std::int32_t>(halo));
    // Leaves before the timed loop; there is nothing to free on this path.
    if (!buf.ok()) {
        state.SkipWithError("allocation failed");
        return;
    }
    std::vector<double> frame(std::size_t{Wpx} * (rows / S), 0.0);
    NdArray out;
    out.data = frame.data();
    out.ndim = 3;
    // The plane stride is the whole frame, 2448 x 64 = 156,672 values, as there is one plane.
    out.strides[0] = static_cast<std::uint32_t>(frame.size());
    out.strides[1] = Wpx;
    out.strides[2] = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            resolveGlobalBuffer(0.25, nullptr, buf.value, cam, out, 0, rows / S, 1));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * Wpx * (rows / S));
    freeGlobalSubpxBuffer(buf.value);
}
// Mode 2 isn't registered because the setup above fills kernel arrays for Separable alone.
BENCHMARK(BM_GlobalResolveStripe)->Arg(0)->Arg(1)->ArgNames({"mode"});

}  // namespace
}  // namespace pexal
