// Whole render calls through the render driver: a plate of 80,000 3-node
// triangles with a nodal field filling a 2448 x 2048 camera at S = 2, several
// frames per call, on one render group of T workers (geometry and raster
// workers per job T), nothing saved. The time is per call of four frames;
// frames_per_s is the frame rate.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/model.h"
#include "platform/clock.h"
#include "platform/worker_pool.h"
#include "render/driver.h"

namespace pexal {
namespace {

// Builds a flat triangulated plate and its camera in memory, then times the render driver on them.
// The scene owns the arrays and its mesh view only points into them, so the vectors must not be
// resized once the view is set. One scene serves every thread count, while each run has its own
// pool, which a render group hands to the driver.
struct PlateScene {
    std::vector<double> coords;
    std::vector<std::uint32_t> conn;
    std::vector<double> field;
    std::vector<double> disp;
    MeshView view;
    CameraModel camera;
    static constexpr std::uint32_t kFrames = 4;

    PlateScene() {
        const std::uint32_t n = 200;  // 200 x 200 squares: 80,000 triangles
        const std::uint32_t side = n + 1;
        // Rows of nodes with i running fastest: node (i, j) has index j * side + i, which the
        // connectivity relies on.
        for (std::uint32_t j = 0; j < side; ++j)
            for (std::uint32_t i = 0; i < side; ++i)
                coords.insert(coords.end(), {-0.6 + 1.2 * i / n, -0.5 + 1.0 * j / n, 0.0});
        for (std::uint32_t j = 0; j < n; ++j) {
            for (std::uint32_t i = 0; i < n; ++i) {
                // Corners in order around the square: at i = j = 0 they are 0, 1, 202, 201, giving
                // triangles (0, 1, 202) and (0, 202, 201) with the same winding.
                const std::uint32_t a = j * side + i, b = a + 1, c = a + side + 1, d = a + side;
                conn.insert(conn.end(), {a, b, c, a, c, d});
            }
        }
        const std::uint32_t nodes = side * side;
        // The frame is the outermost index of both arrays, as the view shapes below expect.
        for (std::uint32_t f = 0; f < kFrames; ++f) {
            for (std::uint32_t q = 0; q < nodes; ++q) {
                disp.insert(disp.end(), {0.001 * f, 0.0, 0.0});
                field.push_back(std::sin(0.01 * q + f));
            }
        }
        view.elementKind = ElementKind::Tri3;
        view.coords = {coords.data(), nodes * 3, nodes, 3};
        const auto elems = static_cast<std::uint32_t>(conn.size() / 3);
        view.connectivity = {conn.data(), elems * 3, elems, 3};
        view.shaderKind = ShaderKind::Nodal;
        view.common.scaleStrategy = ScaleStrategy::OwnMinMax;
        view.fieldShader.field = makeContiguousView(field.data(), {kFrames, nodes, 1});
        view.displacements = makeContiguousView(disp.data(), {kFrames, nodes, 3});
        view.hasDisplacements = true;

        // At distance 2 one length unit spans 0.016 / 3.45e-6 / 2, about 2319 pixels, so the plate
        // projects to about 2783 x 2319 and still covers the image after the last frame's shift of
        // 7 pixels.
        camera.pixelSizeX = camera.pixelSizeY = 3.45e-6;
        camera.position[2] = 2.0;
        camera.rotation[0][0] = camera.rotation[1][1] = camera.rotation[2][2] = 1.0;
        camera.focalLength = 0.016;
        camera.pixelsX = 2448;
        camera.pixelsY = 2048;
        camera.subSample = 2;
        camera.subpxCentreMap = SubpixelCentreMapMode::None;
    }
};

void BM_RenderPlate(benchmark::State& state) {
    static PlateScene scene;
    const auto threads = static_cast<std::uint16_t>(state.range(0));
    WorkerPool pool;
    // One thread fewer than the group's count, as the calling thread is the remaining worker; for
    // one worker the pool is not started.
    if (threads > 1) (void)pool.start(threads - 1u);
    const RenderGroup group{&pool, threads};
    RenderOptions options;
    options.saveStrategy = SaveStrategy::Neither;
    options.imageMode = ImageMode::Fields;
    options.outputNameFormat = kDefaultOutputNameFormat;
    options.rasterWorkersPerJob = threads;
    options.geomWorkersPerJob = threads;
    options.totalThreads = threads;
    options.renderMode = RenderMode::AllJobs;
    for (auto _ : state) {
        const ErrorCode code =
            renderDriver({&group, 1}, {&scene.camera, 1}, {&scene.view, 1}, options, nullptr, 0,
                         nullptr, PlateScene::kFrames, 1, monotonicNs());
        if (code != ErrorCode::Ok) state.SkipWithError(std::string(errorName(code)).c_str());
    }
    state.counters["frames_per_s"] = benchmark::Counter(
        static_cast<double>(PlateScene::kFrames) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
// Wall time, because the main thread's processor time would miss the work done in the pool; the
// frame rate is divided by it too.
BENCHMARK(BM_RenderPlate)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pexal
