// Whole-render benchmarks on fixed scenes, run through the C interface
// (pexalRaster) as a host runs them (the program pexal_bench_scenes). The
// program links the library statically, the same objects libpexal.so is
// made of, so that it can also read the library's own per-frame timers
// (phase counters below).
//
// Every case renders the plate of scenes.h, 2448 x 2048 pixels at
// sub-sampling 2, shaded with the speckle texture (bilinear, 8-bit) or, in
// the "_nodal" cases, with a nodal field, without saving (save strategy
// "neither"). One iteration renders kFrames frames: in one call, or (the
// "frames_per_call:1" cases) in kFrames calls of one frame each, as a host
// driving the library from a time-stepping loop does. Figures:
//   ms_per_frame     wall time of the calls divided by the frames rendered;
//   items_per_second shaded sub-pixel samples per second: the sub-pixels
//                    whose centres lie inside the plate's outline on the
//                    image, counted once per frame from the scene geometry
//                    (subpx_per_frame), times the frames rendered;
//   cpu_ms_per_frame the process's processor time (every thread, user and
//                    system) during the timed calls per frame; busy_cpus is
//                    that over the wall time: the mean number of threads
//                    busy (a worker spinning for work counts as busy);
//   peak_rss_MiB     the process's peak resident memory during the case:
//                    the peak is reset before the case where the system
//                    allows it (peak_reset 1), down to the resident size at
//                    that moment (rss_start_MiB), which holds what earlier
//                    cases freed but the allocator kept; otherwise it is the
//                    peak of the process so far. Run one case per process
//                    for a clean figure.
//   warmup_ms        one call of the case's shape runs before the timed
//                    ones, untimed there, so that they measure the render's
//                    steady state: this is its wall time per frame. It holds
//                    what a first call costs over the later ones: working
//                    memory that grows to the case's shape and its first
//                    touch (fresh pages, slow where a virtual machine's host
//                    backs its memory lazily), cold caches and whatever an
//                    earlier case did not leave in place; timed with the
//                    calls, it would weigh as much as a whole call in a
//                    one-iteration case (1 thread);
//   faults_per_frame the process's page faults (minor and major) during the
//                    timed calls per frame; warmup_faults the same during
//                    the warm-up call (a fault maps one page: 4 KiB, or
//                    2 MiB where the memory has huge pages);
//   phase counters   after the timed calls, kPhaseCalls more calls of the
//                    same shape run with the library's per-frame timers
//                    captured; means over the frames, in ms per frame (means,
//                    so that the parts add up to the whole: fb_ms + geom_ms +
//                    bin_ms + raster_ms + copy_ms + call_ms is phase_sum_ms,
//                    the phase calls' wall time per frame, to be read against
//                    ms_per_frame, and phase_cpu_ms their processor time per
//                    frame, against cpu_ms_per_frame: the two passes run
//                    at different moments, and on a machine shared with
//                    other work their wall times, and at 1 thread even
//                    their processor times, can differ by more than the
//                    phases' own spread):
//                    geom_ms (the per-mesh geometry passes; of it
//                    geom_coord_ms deforming and projecting the nodes,
//                    geom_cull_ms culling and gathering the visible
//                    elements, geom_prep_ms hulls, shader inputs and
//                    normals), bin_ms (binning into tiles), fb_ms (frame
//                    buffer set-up), raster_ms (the raster dispatch, wall
//                    time; in "tile_local" each tile is resolved inside
//                    it, right after it is rendered; of it raster_busy_ms
//                    the workers' time in tiles summed over the workers,
//                    raster_cpu_ms the processor time their threads used
//                    in tiles (below raster_busy_ms when they waited for a
//                    processor; above the 1-thread figure when each tile
//                    costs more with more threads; reading it costs
//                    about two system calls per chunk of tiles, in the
//                    phase pass only),
//                    raster_tail_ms the time from the first worker running
//                    out of tiles to the last one finishing, raster_lag_ms
//                    the time until the last worker began its first tile,
//                    each summed over the frame's dispatches), resolve_ms
//                    (global buffer modes only: the stripe resolves, part
//                    of raster_ms), plan_ms (global buffer modes only: the
//                    buffer and stripe planning, with the stripe binning of
//                    "global_subpx_stripe"; that binning is not in bin_ms
//                    and its time is not part of a frame's own time, so it
//                    shows in call_ms, the rest of plan_ms in raster_ms),
//                    copy_ms (image mode conversion and copy-out), call_ms
//                    (the rest of the calls' wall time, the calls' set-up
//                    and tear-down, per frame).
//
// Cases: P1 (80,000 Tri3) in each buffer mode over a scaling curve of 1, 2,
// 4, 8 threads and the machine's core count (and that plus one); P1 one
// frame per call; the nodal P1; the same plate as 40,000 Quad4, 10,000 Quad8
// and 10,000 Quad9 elements, and 5,000 and 320,000 Tri3, at 1 thread and the
// core count. The "/report:1" cases render P1 ("tile_local" and
// "global_subpx_full"), the Quad4 and the Quad8 plate at report mode 1
// (summary statistics and a per-frame report per frame, printed to
// /dev/null), at 1 thread and the core count: what the statistics cost over
// the same case without them. The "/report:2" cases render P1, the Quad4 and
// the Quad8 plate at report mode 2 (full statistics with the maps every job
// at that mode has, 1.44 GB at S = 2; one raster worker, the other threads
// running the geometry; no output directory, so no file is written) at 1
// thread and the core count, next to their report-mode-0 and report-mode-1
// cases.
//
// P2 is the setting of accurate images: P1's plate and camera seen through a
// Brown-Conrady lens (k1 0.05, k2 -0.01) and shaded with the cubic B-spline
// filter (exact weights), as 80,000 Tri3 ("P2_tri3_80k") and as 40,000
// Quad4 ("P2_quad4_40k"), at 1 thread and the core count; the "/lens:none"
// cases are the same without the lens, which is what the lens costs; their
// "frames_per_call:1" forms at the core count render each frame in a call
// of its own. The
// "/filter:NAME" cases render P1 and the Quad4 plate (no lens) with another
// filter than bilinear at the core count: what each filter costs over the
// bilinear case of the same name. Through the lens the shaded sub-pixels are
// counted as the render finds them: those whose undistorted centre lies
// inside the plate's outline.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "api/raster_entry.h"
#include "camera/lens.h"
#include "core/camera_model.h"
#include "pexal/pexal.h"
#include "render/driver.h"
#include "render/render_hooks.h"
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
    std::uint32_t framesPerCall = kFrames;
    bool nodal = false;
    std::uint32_t reportMode = 0;
    std::uint32_t texSample = 1;  // the mesh's tex_sample: bilinear
    bool lens = false;            // the camera sees through the lens of scenes.h
    // Raster workers per job: the thread count, or 1 at report mode 2 (full
    // statistics have one raster worker; the other threads still run the
    // geometry and set up the job's maps).
    std::uint16_t rasterWorkers() const { return reportMode == 2 ? 1 : threads; }
};

// The filters of the "/filter:NAME" cases, by tex_sample.
const char* const kFilterNames[] = {"nearest",  "bilinear",      "catmull_rom",     "mitchell",
                                    "lanczos3", "cubic_bspline", "quintic_bspline", "lanczos2"};
constexpr std::uint32_t kCubicBspline = 5;

// Standard output sent to /dev/null while the object lives: the per-frame
// reports of report mode 1 would otherwise mix with the benchmark's own
// output.
class QuietStdout {
  public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY);
        if (saved_ >= 0 && null >= 0) ::dup2(null, 1);
        if (null >= 0) ::close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            ::dup2(saved_, 1);
            ::close(saved_);
        }
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

  private:
    int saved_ = -1;
};

// Calls of the phase pass of a case.
constexpr std::uint32_t kPhaseCalls = 3;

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

// Processor time of the whole process (every thread), seconds.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto sec = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + 1e-6 * t.tv_usec;
    };
    return sec(usage.ru_utime) + sec(usage.ru_stime);
}

// Page faults of the whole process so far (minor and major).
double processPageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt) + static_cast<double>(usage.ru_majflt);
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

// Where the plate shows on the image of a camera: the shaded sub-pixels of
// one frame, and the pixels all of whose sub-pixels are shaded (they show the
// plate on a correct image) and those with at least one (every pixel that
// shows it is one of them).
struct Coverage {
    std::uint64_t subpixels = 0;
    std::uint64_t pixelsInside = 0;
    std::uint64_t pixelsTouched = 0;
};

Coverage plainCoverage(const CameraDesc& cam) {
    return {scenes::shadedSubpixels(cam), scenes::pixelsInside(cam), scenes::pixelsTouched(cam)};
}

// The same through the camera's Brown-Conrady lens: a sub-pixel is shaded
// when its centre, undistorted as the render undistorts it, lies inside the
// plate's undistorted outline. The lens moves the outline by a few pixels at
// most, so only the pixels near it are tested one by one.
Coverage lensCoverage(const CameraDesc& cam) {
    pexal::DistortionParams lens;
    lens.model = pexal::DistortionModel::BrownConrady;
    lens.k1 = cam.k1;
    lens.k2 = cam.k2;
    const scenes::ImageRect r = scenes::plateOnImage(cam);
    const std::uint32_t s = cam.sub_sample == 0 ? 2 : cam.sub_sample;
    const double fx = cam.focal_length / cam.pixel_size_x;
    const double fy = cam.focal_length / cam.pixel_size_y;
    const double cx = 0.5 * cam.pixels_x;
    const double cy = 0.5 * cam.pixels_y;
    const auto shaded = [&](std::uint32_t sx, std::uint32_t sy) {
        const double px = (sx + 0.5) / s;
        const double py = (sy + 0.5) / s;
        const pexal::Result<pexal::LensPoint> u =
            pexal::undistortPoint(lens, (px - cx) / fx, (py - cy) / fy);
        if (!u.ok()) return false;
        const double ux = u.value.x * fx + cx;
        const double uy = u.value.y * fy + cy;
        return ux >= r.x0 && ux <= r.x1 && uy >= r.y0 && uy <= r.y1;
    };
    constexpr double kBand = 8.0;  // pixels around the outline tested one by one
    Coverage c;
    for (std::uint32_t y = 0; y < cam.pixels_y; ++y) {
        const bool rowNear = y + 1 > r.y0 - kBand && y < r.y1 + kBand;
        const bool rowDeep = y > r.y0 + kBand && y + 1 < r.y1 - kBand;
        if (!rowNear) continue;
        for (std::uint32_t x = 0; x < cam.pixels_x; ++x) {
            const bool near = x + 1 > r.x0 - kBand && x < r.x1 + kBand;
            const bool deep = rowDeep && x > r.x0 + kBand && x + 1 < r.x1 - kBand;
            std::uint32_t n = 0;
            if (deep) {
                n = s * s;
            } else if (near) {
                for (std::uint32_t j = 0; j < s; ++j)
                    for (std::uint32_t i = 0; i < s; ++i) n += shaded(x * s + i, y * s + j) ? 1 : 0;
            }
            c.subpixels += n;
            c.pixelsInside += n == s * s ? 1 : 0;
            c.pixelsTouched += n > 0 ? 1 : 0;
        }
    }
    return c;
}

// One render of the first frame into memory: the image must show the plate
// where the geometry puts it, or the figures would count work not done.
bool checkImage(const scenes::PlateScene& scene, const RenderOptionsDesc& base,
                const Coverage& coverage, std::string& why) {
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
    const std::uint64_t lo = coverage.pixelsInside, hi = coverage.pixelsTouched;
    if (shown < lo || shown > hi) {
        why = "the image shows the plate on " + std::to_string(shown) +
              " pixels, the geometry on " + std::to_string(lo) + " to " + std::to_string(hi);
        return false;
    }
    return true;
}

// The phase pass: a render driver that runs the library's own with its
// per-frame timers captured.
struct PhaseCapture {
    std::vector<pexal::FrameStatsCapture> frames;
};
PhaseCapture* gPhaseCapture = nullptr;  // the pass runs on the benchmark's thread

pexal::ErrorCode capturingDriver(std::span<const pexal::RenderGroup> groups,
                                 std::span<const pexal::CameraModel> cameras,
                                 std::span<const pexal::MeshView> meshes,
                                 const pexal::RenderOptions& options, const char* outputDir,
                                 std::size_t outputDirLength, const pexal::NdArray* output,
                                 std::uint32_t frameCount, std::uint8_t fieldCount,
                                 std::uint64_t startNs) noexcept {
    pexal::RenderHooks hooks;
    PhaseCapture& capture = *gPhaseCapture;
    capture.frames.assign(std::size_t{frameCount} * cameras.size(), {});
    hooks.captures = capture.frames.data();
    hooks.captureCount = static_cast<std::uint32_t>(capture.frames.size());
    return pexal::renderDriverWithHooks(groups, cameras, meshes, options, outputDir,
                                        outputDirLength, output, frameCount, fieldCount, startNs,
                                        hooks);
}

double mean(const std::vector<double>& v) {
    if (v.empty()) return 0.0;
    double sum = 0.0;
    for (const double x : v) sum += x;
    return sum / static_cast<double>(v.size());
}

// kPhaseCalls iterations of the case's calls with the timers captured; the
// means over their frames become the case's phase counters.
// Returns Ok or the error of a failed call.
pexal::ErrorCode phaseCounters(benchmark::State& state, const scenes::PlateScene& scene,
                               const RenderOptionsDesc& base, std::uint32_t framesPerCall) {
    const RenderOptionsDesc& o = base;
    std::vector<double> geom, coord, cull, prep, bin, plan, fb, raster, resolve, copy, call;
    std::vector<double> busy, cpu, tail, lag;
    PhaseCapture capture;
    gPhaseCapture = &capture;
    double wallMs = 0.0;
    std::uint32_t frames = 0;
    for (std::uint32_t i = 0; i < kPhaseCalls; ++i) {
        for (std::uint32_t first = 0; first < kFrames; first += framesPerCall) {
            const MeshDesc mesh = scene.framesOf(first, framesPerCall);
            const auto start = std::chrono::steady_clock::now();
            const pexal::ErrorCode code = pexal::runRasterRequest(
                &mesh, 1, &scene.camera, 1, &o, nullptr, nullptr, &capturingDriver);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            if (code != pexal::ErrorCode::Ok) return code;
            wallMs += ms;
            frames += framesPerCall;
            double active = 0.0;
            for (const pexal::FrameStatsCapture& f : capture.frames) {
                const pexal::FrameRunInfo& r = f.stats.run;
                geom.push_back(1e-6 * r.geometryPrepNs);
                coord.push_back(1e-6 * r.coordOpsNs);
                cull.push_back(1e-6 * r.cullOpsNs);
                prep.push_back(1e-6 * r.prepHullsShadersNs);
                bin.push_back(1e-6 * r.elemTileOverlapNs);
                fb.push_back(1e-6 * r.setupFrameBufferNs);
                raster.push_back(1e-6 * r.rasterLoopNs);
                busy.push_back(1e-6 * r.rasterBusyNs);
                cpu.push_back(1e-6 * r.rasterCpuNs);
                tail.push_back(1e-6 * r.rasterIdleTailNs);
                lag.push_back(1e-6 * r.rasterStartLagNs);
                if (r.usedGlobalBuffer) {
                    resolve.push_back(1e-6 * r.scratchResolveNs);
                    plan.push_back(1e-6 * r.globalPlanningNs);
                }
                copy.push_back(1e-6 * r.saveFrameNs);
                active += 1e-6 * r.activeFrameNs;
            }
            call.push_back((ms - active) / framesPerCall);
        }
    }
    gPhaseCapture = nullptr;
    state.counters["geom_ms"] = mean(geom);
    state.counters["geom_coord_ms"] = mean(coord);
    state.counters["geom_cull_ms"] = mean(cull);
    state.counters["geom_prep_ms"] = mean(prep);
    state.counters["bin_ms"] = mean(bin);
    state.counters["fb_ms"] = mean(fb);
    state.counters["raster_ms"] = mean(raster);
    state.counters["raster_busy_ms"] = mean(busy);
    state.counters["raster_cpu_ms"] = mean(cpu);
    state.counters["raster_tail_ms"] = mean(tail);
    state.counters["raster_lag_ms"] = mean(lag);
    if (!resolve.empty()) state.counters["resolve_ms"] = mean(resolve);
    if (!plan.empty()) state.counters["plan_ms"] = mean(plan);
    state.counters["copy_ms"] = mean(copy);
    state.counters["call_ms"] = mean(call);
    state.counters["phase_sum_ms"] = frames != 0 ? wallMs / frames : 0.0;
    return pexal::ErrorCode::Ok;
}

void renderScene(benchmark::State& state, const Case& c) {
    scenes::PlateScene scene(c.element, c.cells, kFrames, c.nodal);
    scene.mesh.tex_sample = c.texSample;
    if (c.lens) scene.addLens();
    RenderOptionsDesc options = benchOptions(c.threads, c.bufferMode);
    options.raster_workers_per_job = c.rasterWorkers();
    options.report_mode = c.reportMode;
    const QuietStdout quiet;
    Coverage coverage = plainCoverage(scene.camera);
    if (c.lens) {
        // Every lens case has the same camera: its coverage is counted once.
        static const Coverage throughLens = lensCoverage(scene.camera);
        coverage = throughLens;
    }
    std::string why;
    if (!checkImage(scene, options, coverage, why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    // One record per call: the frames [first, first + framesPerCall).
    std::vector<MeshDesc> calls;
    for (std::uint32_t first = 0; first < kFrames; first += c.framesPerCall)
        calls.push_back(scene.framesOf(first, c.framesPerCall));
    const std::uint64_t shaded = coverage.subpixels;
    const double warmFaults = processPageFaults();
    const auto warmStart = std::chrono::steady_clock::now();
    if (pexalRaster(&calls[0], 1, &scene.camera, 1, &options, nullptr, nullptr) != 0) {
        state.SkipWithError(("pexalRaster: " + lastError()).c_str());
        return;
    }
    const double warmupMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - warmStart)
            .count() /
        c.framesPerCall;
    const double warmupFaults = (processPageFaults() - warmFaults) / c.framesPerCall;
    const double rssStart = statusMiB("VmRSS:");
    const bool peakReset = resetPeakRss();
    double seconds = 0.0;
    const double cpuStart = processCpuSeconds();
    const double faultsStart = processPageFaults();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const MeshDesc& mesh : calls) {
            if (pexalRaster(&mesh, 1, &scene.camera, 1, &options, nullptr, nullptr) != 0) {
                state.SkipWithError(("pexalRaster: " + lastError()).c_str());
                return;
            }
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double cpuSeconds = processCpuSeconds() - cpuStart;
    const double faults = processPageFaults() - faultsStart;
    const double peakRss = peakRssMiB();
    const double phaseCpuStart = processCpuSeconds();
    const pexal::ErrorCode phases = phaseCounters(state, scene, options, c.framesPerCall);
    const double phaseCpuSeconds = processCpuSeconds() - phaseCpuStart;
    if (phases != pexal::ErrorCode::Ok) {
        state.SkipWithError(("phase pass: " + std::string(pexal::errorName(phases))).c_str());
        return;
    }
    const auto frames = static_cast<double>(state.iterations()) * kFrames;
    state.SetItemsProcessed(static_cast<std::int64_t>(frames * static_cast<double>(shaded)));
    state.counters["ms_per_frame"] = benchmark::Counter(1e3 * seconds / frames);
    state.counters["warmup_ms"] = benchmark::Counter(warmupMs);
    state.counters["faults_per_frame"] = benchmark::Counter(faults / frames);
    state.counters["warmup_faults"] = benchmark::Counter(warmupFaults);
    state.counters["cpu_ms_per_frame"] = benchmark::Counter(1e3 * cpuSeconds / frames);
    state.counters["phase_cpu_ms"] =
        benchmark::Counter(1e3 * phaseCpuSeconds / (double{kPhaseCalls} * kFrames));
    state.counters["busy_cpus"] = benchmark::Counter(seconds > 0.0 ? cpuSeconds / seconds : 0.0);
    state.counters["subpx_per_frame"] = benchmark::Counter(static_cast<double>(shaded));
    state.counters["elements"] = benchmark::Counter(scene.plate.elementCount());
    state.counters["peak_rss_MiB"] = benchmark::Counter(peakRss);
    state.counters["peak_reset"] = benchmark::Counter(peakReset ? 1 : 0);
    state.counters["rss_start_MiB"] = benchmark::Counter(rssStart);
}

// The top of the scaling curves: the machine's core count.
std::uint16_t coreCount() {
    const unsigned n = std::thread::hardware_concurrency();
    return static_cast<std::uint16_t>(std::clamp(n, 1u, 1024u));
}

std::vector<Case> cases() {
    using plate::Element;
    std::vector<Case> list;
    const auto add = [&](const std::string& scene, Element e, std::uint32_t cells,
                         std::uint16_t threads, std::uint32_t mode) -> Case& {
        list.push_back(
            {scene + "/" + kBufferModeNames[mode] + "/threads:" + std::to_string(threads), e, cells,
             threads, mode});
        return list.back();
    };
    const std::uint16_t cores = coreCount();
    std::vector<std::uint16_t> curve;
    for (const std::uint16_t t : {1, 2, 4, 8})
        if (t < cores) curve.push_back(t);
    curve.push_back(cores);
    curve.push_back(static_cast<std::uint16_t>(cores + 1));  // one thread more than cores
    // P1 in every buffer mode over the scaling curve: (a), (d).
    for (std::uint32_t mode : {0u, 1u, 2u}) {
        for (const std::uint16_t t : curve) add("P1_tri3_80k", Element::Tri3, 200, t, mode);
    }
    for (const std::uint16_t t : {std::uint16_t{1}, cores}) {
        // The same frames one per call, and the plate shaded by a nodal field.
        Case& single = add("P1_tri3_80k", Element::Tri3, 200, t, 0);
        single.name += "/frames_per_call:1";
        single.framesPerCall = 1;
        add("P1_tri3_80k_nodal", Element::Tri3, 200, t, 0).nodal = true;
    }
    for (const std::uint16_t t : {std::uint16_t{1}, cores}) {
        add("quad4_40k", Element::Quad4, 200, t, 0);  // (b)
        add("quad8_10k", Element::Quad8, 100, t, 0);
        add("quad9_10k", Element::Quad9, 100, t, 0);
        add("tri3_5k", Element::Tri3, 50, t, 0);  // (c)
        add("tri3_320k", Element::Tri3, 400, t, 0);
    }
    // P2: the lens and the cubic B-spline, with the lens and without it.
    for (const std::uint16_t t : {std::uint16_t{1}, cores}) {
        for (const bool lens : {true, false}) {
            for (const Element e : {Element::Tri3, Element::Quad4}) {
                const bool tri = e == Element::Tri3;
                Case& c = add(tri ? "P2_tri3_80k" : "P2_quad4_40k", e, 200, t, 0);
                c.texSample = kCubicBspline;
                c.lens = lens;
                if (!lens) c.name += "/lens:none";
            }
        }
    }
    // P2 one frame per call, at the core count: what the lens costs a host
    // that renders each frame in a call of its own.
    for (const bool lens : {true, false}) {
        for (const Element e : {Element::Tri3, Element::Quad4}) {
            Case& c = add(e == Element::Tri3 ? "P2_tri3_80k" : "P2_quad4_40k", e, 200, cores, 0);
            c.texSample = kCubicBspline;
            c.lens = lens;
            c.name += "/frames_per_call:1";
            if (!lens) c.name += "/lens:none";
            c.framesPerCall = 1;
        }
    }
    // Every filter on P1 and on the Quad4 plate, no lens.
    for (std::uint32_t f = 0; f < 8; ++f) {
        if (f == 1) continue;  // bilinear: the plain cases
        for (const Element e : {Element::Tri3, Element::Quad4}) {
            Case& c = add(e == Element::Tri3 ? "P1_tri3_80k" : "quad4_40k", e, 200, cores, 0);
            c.name += std::string("/filter:") + kFilterNames[f];
            c.texSample = f;
        }
    }
    // Summary statistics: cases of the above at report mode 1.
    struct Plate {
        const char* scene;
        Element element;
        std::uint32_t cells;
        std::uint32_t mode;
    };
    for (const std::uint16_t t : {std::uint16_t{1}, cores}) {
        for (const Plate& p : {Plate{"P1_tri3_80k", Element::Tri3, 200, 0},
                               Plate{"P1_tri3_80k", Element::Tri3, 200, 1},
                               Plate{"quad4_40k", Element::Quad4, 200, 0},
                               Plate{"quad8_10k", Element::Quad8, 100, 0}}) {
            Case& c = add(p.scene, p.element, p.cells, t, p.mode);
            c.name += "/report:1";
            c.reportMode = 1;
        }
    }
    // Full statistics: one raster worker whatever the thread count.
    for (const std::uint16_t t : {std::uint16_t{1}, cores}) {
        for (const Plate& p : {Plate{"P1_tri3_80k", Element::Tri3, 200, 0},
                               Plate{"quad4_40k", Element::Quad4, 200, 0},
                               Plate{"quad8_10k", Element::Quad8, 100, 0}}) {
            Case& c = add(p.scene, p.element, p.cells, t, p.mode);
            c.name += "/report:2";
            c.reportMode = 2;
        }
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
