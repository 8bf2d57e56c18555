// Whole-render benchmarks on fixed scenes, run through the C interface of
// libpexal.so as a host runs them (the program pexal_bench_scenes).
//
// Every case renders the speckle-textured plate of scenes.h, 2448 x 2048
// pixels at sub-sampling 2, bilinear 8-bit texture, kFrames frames per
// pexalRaster call, without saving (save strategy "neither"), and reports:
//   ms_per_frame     wall time of the calls divided by the frames rendered;
//   items_per_second shaded sub-pixel samples per second: the sub-pixels
//                    whose centres lie inside the plate's outline on the
//                    image, counted once per frame from the scene geometry
//                    (subpx_per_frame), times the frames rendered;
//   peak_rss_MiB     the process's peak resident memory during the case:
//                    the peak is reset before the case where the system
//                    allows it (peak_reset 1), down to the resident size at
//                    that moment (rss_start_MiB), which holds what earlier
//                    cases freed but the allocator kept; otherwise it is the
//                    peak of the process so far. Run one case per process
//                    for a clean figure.
//
// Cases: P1 (80,000 Tri3) in each buffer mode at 1, 2, 4, 8 and 15 threads
// (the scaling curve); the same plate as 40,000 Quad4, 10,000 Quad8 and
// 10,000 Quad9 elements, and 5,000 and 320,000 Tri3, at 1 and 15 threads.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pexal/pexal.h"
#include "scenes.h"

namespace {

constexpr std::uint32_t kFrames = 4;

const char* const kBufferModeNames[] = {"tile_local", "global_subpx_full", "global_subpx_stripe"};

struct Case {
    std::string name;
    plate::Element element;
    std::uint32_t cells;  // per plate side
    std::uint16_t threads;
    std::uint32_t bufferMode;
};

// Clears the process's peak resident size (Linux: "5" into clear_refs), so
// that VmHWM then measures what follows. False where that is not allowed.
bool resetPeakRss() {
    std::ofstream f("/proc/self/clear_refs");
    if (!f) return false;
    f << "5";
    f.flush();
    return static_cast<bool>(f);
}

// A "Vm...:" line of /proc/self/status in MiB, or -1.
double statusMiB(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::strlen(key))) / 1024.0;
    }
    return -1.0;
}

// VmHWM in MiB, or getrusage's maximum resident size.
double peakRssMiB() {
    const double hwm = statusMiB("VmHWM:");
    if (hwm >= 0.0) return hwm;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::string lastError() {
    char text[512];
    pexalGetLastError(text, sizeof text);
    return text;
}

RenderOptionsDesc benchOptions(std::uint16_t threads, std::uint32_t bufferMode) {
    RenderOptionsDesc o{};
    o.render_mode = 1;
    o.total_threads = threads;
    o.geom_workers_per_job = threads;
    o.raster_workers_per_job = threads;
    o.geom_jobs_in_flight = 1;
    o.frame_batch_size = 1;
    o.save_strategy = 3;  // neither: the figures are the render's own
    o.validate_input_mode = 1;
    o.buffer_mode = bufferMode;
    return o;
}

// One render of the first frame into memory: the image must show the plate
// where the geometry puts it, or the figures would count work not done.
bool checkImage(const scenes::PlateScene& scene, const RenderOptionsDesc& base, std::string& why) {
    MeshDesc mesh = scene.mesh;
    mesh.displacements.dim0 = 1;
    RenderOptionsDesc o = base;
    o.save_strategy = 1;
    const CameraDesc& cam = scene.camera;
    std::vector<double> image(std::size_t{cam.pixels_x} * cam.pixels_y, -1.0);
    const OutputArrayDesc out{image.data(), 1, 1, 1, cam.pixels_y, cam.pixels_x};
    if (pexalRaster(&mesh, 1, &cam, 1, &o, nullptr, &out) != 0) {
        why = "pexalRaster: " + lastError();
        return false;
    }
    std::uint64_t shown = 0;
    for (double v : image) shown += v != o.background_value ? 1 : 0;
    const std::uint64_t lo = scenes::pixelsInside(cam), hi = scenes::pixelsTouched(cam);
    if (shown < lo || shown > hi) {
        why = "the image shows the plate on " + std::to_string(shown) +
              " pixels, the geometry on " + std::to_string(lo) + " to " + std::to_string(hi);
        return false;
    }
    return true;
}

void renderScene(benchmark::State& state, const Case& c) {
    const scenes::PlateScene scene(c.element, c.cells, kFrames);
    const RenderOptionsDesc options = benchOptions(c.threads, c.bufferMode);
    std::string why;
    if (!checkImage(scene, options, why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    const std::uint64_t shaded = scenes::shadedSubpixels(scene.camera);
    const double rssStart = statusMiB("VmRSS:");
    const bool peakReset = resetPeakRss();
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::int32_t rc =
            pexalRaster(&scene.mesh, 1, &scene.camera, 1, &options, nullptr, nullptr);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (rc != 0) {
            state.SkipWithError(("pexalRaster: " + lastError()).c_str());
            return;
        }
    }
    const auto frames = static_cast<double>(state.iterations()) * kFrames;
    state.SetItemsProcessed(static_cast<std::int64_t>(frames * static_cast<double>(shaded)));
    state.counters["ms_per_frame"] = benchmark::Counter(1e3 * seconds / frames);
    state.counters["subpx_per_frame"] = benchmark::Counter(static_cast<double>(shaded));
    state.counters["elements"] = benchmark::Counter(scene.plate.elementCount());
    state.counters["peak_rss_MiB"] = benchmark::Counter(peakRssMiB());
    state.counters["peak_reset"] = benchmark::Counter(peakReset ? 1 : 0);
    state.counters["rss_start_MiB"] = benchmark::Counter(rssStart);
}

std::vector<Case> cases() {
    using plate::Element;
    std::vector<Case> list;
    const auto add = [&](const std::string& scene, Element e, std::uint32_t cells,
                         std::uint16_t threads, std::uint32_t mode) {
        list.push_back(
            {scene + "/" + kBufferModeNames[mode] + "/threads:" + std::to_string(threads), e, cells,
             threads, mode});
    };
    // P1 in every buffer mode over a scaling curve of 1 to 15 threads: (a), (d).
    for (std::uint32_t mode : {0u, 1u, 2u}) {
        for (const int t : {1, 2, 4, 8, 15})
            add("P1_tri3_80k", Element::Tri3, 200, static_cast<std::uint16_t>(t), mode);
    }
    for (const std::uint16_t t : {std::uint16_t{1}, std::uint16_t{15}}) {
        add("quad4_40k", Element::Quad4, 200, t, 0);  // (b)
        add("quad8_10k", Element::Quad8, 100, t, 0);
        add("quad9_10k", Element::Quad9, 100, t, 0);
        add("tri3_5k", Element::Tri3, 50, t, 0);  // (c)
        add("tri3_320k", Element::Tri3, 400, t, 0);
    }
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    static const std::vector<Case> list = cases();
    for (const Case& c : list) {
        benchmark::RegisterBenchmark(c.name.c_str(), renderScene, c)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
