// The thread and saving fields of RenderOptionsDesc on whole renders: what
// each setting of docs/performance.md gives on the plate of scenes.h (P1:
// 80,000 Tri3, 2448 x 2048 pixels at sub-sampling 2, bilinear speckle
// texture). Part of the program pexal_bench_scenes; the cases are named
// "settings/...":
//
//   settings/one_camera/...  one camera, no saving: a zeroed options record,
//                            total_threads alone, then the per-job counts
//                            added one by one, then batches of jobs whose
//                            geometry runs side by side;
//   settings/files/...       one camera writing 8-bit tiff files into a
//                            temporary directory in render mode 1, with and
//                            without the asynchronous saver, with a thread
//                            left for the save thread, and the saver in
//                            render mode 0;
//   settings/stereo/...      two cameras (P1's camera twice, so both jobs
//                            cost the same): one group with every thread,
//                            one group with half the threads per job, and
//                            two groups of half the threads in both render
//                            modes.
//
// One iteration renders kFrames frames of every camera in one call. Figures:
// ms_per_image (wall time per rendered image: per frame and camera),
// cpu_ms_per_image (the process's processor time per image) and busy_cpus
// (processor time over wall time). N in the names is the machine's core
// count unless PEXAL_BENCH_SETTINGS_CORES gives another (at least 2).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "pexal/pexal.h"
#include "scenes.h"

namespace {

constexpr std::uint32_t kFrames = 8;

struct Setting {
    std::string name;
    std::uint32_t cameras = 1;
    bool files = false;  // tiff files into a temporary directory, else no saving
    RenderOptionsDesc options{};
};

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto sec = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    return sec(usage.ru_utime) + sec(usage.ru_stime);
}

void renderSetting(benchmark::State& state, const Setting& s) {
    static scenes::PlateScene scene(plate::Element::Tri3, 200, kFrames);
    const std::vector<CameraDesc> cameras(s.cameras, scene.camera);
    RenderOptionsDesc options = s.options;
    std::filesystem::path dir;
    if (s.files) {
        dir = std::filesystem::temp_directory_path() /
              ("pexal-bench-settings-" + std::to_string(::getpid()));
        options.save_strategy = 0;
        options.image_format = 4;  // tiff
        options.bit_depth = 8;
        options.scale_strategy = 0;
    }
    const std::string dirText = dir.string();
    const char* outputDir = s.files ? dirText.c_str() : nullptr;
    double seconds = 0.0;
    const double cpuStart = cpuSeconds();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (pexalRaster(&scene.mesh, 1, cameras.data(), s.cameras, &options, outputDir, nullptr) !=
            0) {
            char text[512];
            pexalGetLastError(text, sizeof text);
            state.SkipWithError((std::string("pexalRaster: ") + text).c_str());
            break;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double cpu = cpuSeconds() - cpuStart;
    if (s.files) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    const double images = static_cast<double>(state.iterations()) * kFrames * s.cameras;
    if (images == 0.0) return;
    state.counters["ms_per_image"] = benchmark::Counter(1e3 * seconds / images);
    state.counters["cpu_ms_per_image"] = benchmark::Counter(1e3 * cpu / images);
    state.counters["busy_cpus"] = benchmark::Counter(seconds > 0.0 ? cpu / seconds : 0.0);
}

// N of the case names: the machine's core count, or PEXAL_BENCH_SETTINGS_CORES
// (on a machine shared with other work, a count that the run really gets).
unsigned settingsCores() {
    if (const char* text = std::getenv("PEXAL_BENCH_SETTINGS_CORES")) {
        const unsigned long n = std::strtoul(text, nullptr, 10);
        if (n >= 2 && n <= 1024) return static_cast<unsigned>(n);
    }
    return std::thread::hardware_concurrency();
}

std::vector<Setting> settings() {
    const auto n = static_cast<std::uint16_t>(std::clamp(settingsCores(), 2u, 1024u));
    const auto half = static_cast<std::uint16_t>(n / 2);
    const std::string N = std::to_string(n);
    std::vector<Setting> list;
    const auto add = [&](const std::string& name, std::uint32_t cameras, bool files,
                         std::uint16_t total, std::uint16_t raster,
                         std::uint16_t geom) -> Setting& {
        Setting s;
        s.name = "settings/" + name;
        s.cameras = cameras;
        s.files = files;
        s.options.save_strategy = 3;  // neither files nor memory
        s.options.total_threads = total;
        s.options.raster_workers_per_job = raster;
        s.options.geom_workers_per_job = geom;
        list.push_back(s);
        return list.back();
    };
    const std::string all = "total_threads:" + N + "/raster:" + N + "/geom:" + N;

    add("one_camera/zeroed", 1, false, 0, 0, 0);
    add("one_camera/total_threads:" + N, 1, false, n, 0, 0);
    add("one_camera/total_threads:" + N + "/raster:" + N, 1, false, n, n, 0);
    add("one_camera/" + all, 1, false, n, n, n);
    Setting& batched = add("one_camera/" + all + "/batch:4/in_flight:4", 1, false, n, n, n);
    batched.options.frame_batch_size = 4;
    batched.options.geom_jobs_in_flight = 4;

    // Files: render mode 1, where one saver serves the whole call; in render
    // mode 0 every frame starts and drains a saver of its own.
    for (const bool async : {false, true}) {
        Setting& f = add("files/" + all + (async ? "/async_save:1" : ""), 1, true, n, n, n);
        f.options.render_mode = 1;
        f.options.async_save = async ? 1 : 0;
    }
    const auto less = static_cast<std::uint16_t>(n - 1);
    const std::string L = std::to_string(less);
    Setting& spare =
        add("files/total_threads:" + L + "/raster:" + L + "/geom:" + L + "/async_save:1", 1, true,
            less, less, less);
    spare.options.render_mode = 1;
    spare.options.async_save = 1;
    add("files/" + all + "/async_save:1/render_mode:0", 1, true, n, n, n).options.async_save = 1;

    add("stereo/" + all, 2, false, n, n, n);
    const std::string H = std::to_string(half);
    add("stereo/total_threads:" + N + "/raster:" + H + "/geom:" + H, 2, false, n, half, half);
    const auto even = static_cast<std::uint16_t>(2 * half);
    const std::string E = std::to_string(even);
    for (const std::uint32_t mode : {0u, 1u}) {
        add("stereo/total_threads:" + E + "/raster:" + H + "/geom:" + H +
                "/render_mode:" + std::to_string(mode),
            2, false, even, half, half)
            .options.render_mode = mode;
    }
    return list;
}

// Registered before main runs: the cases join those of scenes_bench.cpp.
const bool kRegistered = [] {
    static const std::vector<Setting> list = settings();
    for (const Setting& s : list) {
        benchmark::RegisterBenchmark(s.name.c_str(), renderSetting, s)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
