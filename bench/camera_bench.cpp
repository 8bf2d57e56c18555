// Throughput of the lens inversions: one octet, one tile's sample centres,
// and the setup check of a full camera.
#include <benchmark/benchmark.h>

#include <vector>

#include "camera/camera_setup.h"
#include "camera/subpixel_centres.h"
#include "camera/undistort8.h"

namespace pexal {
namespace {

// Builds cameras that differ only in lens and map mode, turns each into a work record and times
// one stage of the lens inversion on it. The benchmark argument picks the lens: 0 keeps the
// default DistortionParams, 1 and 2 are Brown-Conrady sets and 3 is a polynomial. Preparing the
// record comes before the timed loop and releasing its tables after it, so neither is measured.
// The octet and tile benchmarks prepare with map mode None, the check benchmark with PerSubpixel.
DistortionParams benchLens(int which) {
    DistortionParams d;
    switch (which) {
        case 1:
            d.model = DistortionModel::BrownConrady;
            d.k1 = -0.12;
            d.k2 = 0.03;
            d.k3 = -0.004;
            d.p1 = 0.0005;
            d.p2 = -0.0003;
            break;
        case 2:
            // Shares k1 to k3, p1 and p2 with case 1, so results for arguments 1 and 2 differ by
            // the extended model and its k4 to k6 alone.
            d.model = DistortionModel::BrownConradyExt;
            d.k1 = -0.12;
            d.k2 = 0.03;
            d.k3 = -0.004;
            d.k4 = 0.02;
            d.k5 = 0.001;
            d.k6 = 0.0001;
            d.p1 = 0.0005;
            d.p2 = -0.0003;
            break;
        case 3: {
            d.model = DistortionModel::Polynomial;
            d.forwardPresent = true;
            d.forward.order = 3;
            // A polynomial of order 3 in two variables has 1 + 2 + 3 + 4 = 10 terms, hence ten
            // coefficients per axis; another order needs other array sizes and another loop bound.
            const double u[10] = {0.001, 0.01,  -0.004, 0.02, -0.01,
                                  0.005, -0.03, 0.01,   0.02, -0.01};
            const double v[10] = {-0.002, 0.005, 0.01, -0.01, 0.02, 0.01, 0.01, -0.02, 0.01, 0.03};
            for (int i = 0; i < 10; ++i) {
                d.forward.u[i] = u[i];
                d.forward.v[i] = v[i];
            }
            break;
        }
        default:
            break;
    }
    return d;
}

// The benchmark camera: 2448 x 2048 pixels of 3.45 um behind a 12 mm lens.
CameraModel benchCamera(int lens, SubpixelCentreMapMode mode) {
    CameraModel c;
    // Lengths are in metres. Half the image width is 1224 x 3.45 um = 4.22 mm, which over 12 mm
    // puts the left and right edges at about 0.35 in normalised coordinates.
    c.pixelSizeX = c.pixelSizeY = 3.45e-6;
    c.focalLength = 0.012;
    c.position[2] = 0.5;
    c.rotation[0][0] = c.rotation[1][1] = c.rotation[2][2] = 1.0;
    c.pixelsX = 2448;
    c.pixelsY = 2048;
    c.subSample = 2;
    c.distortion = benchLens(lens);
    c.subpxCentreMap = mode;
    return c;
}

void BM_UndistortPoints8(benchmark::State& state) {
    Result<CameraWorkRecord> rec = prepareCameraWorkRecord(
        benchCamera(static_cast<int>(state.range(0)), SubpixelCentreMapMode::None));
    PointOctet in;
    for (int l = 0; l < 8; ++l) {
        // Steps of half a pixel from .25 are neighbouring sub-pixel centres at S = 2: the lanes
        // run from 1900.25 to 1903.75, well away from the image middle at (1224, 1024).
        in.x[l] = 1900.25 + 0.5 * l;
        in.y[l] = 1700.75;
    }
    PointOctet out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(undistortPoints8(rec.value, in, kAllLanes, out));
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * 8);
    releaseCameraTables(rec.value);
}
BENCHMARK(BM_UndistortPoints8)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// One 32 x 32 pixel tile with a halo of 2 pixels at S = 2.
void BM_FillSubpixelCentresTile(benchmark::State& state) {
    Result<CameraWorkRecord> rec = prepareCameraWorkRecord(
        benchCamera(static_cast<int>(state.range(0)), SubpixelCentreMapMode::None));
    const std::uint32_t side = (32 + 4) * 2;
    // Two doubles per sample: 2 x 72 x 72 = 10368.
    std::vector<double> grid(2 * side * side);
    for (auto _ : state) {
        // Each pixel range spans 36 pixels, 32 plus a halo of 2 on either side, and must agree
        // with side = 72.
        benchmark::DoNotOptimize(
            fillSubpixelCentres(rec.value, 1598, 1634, 1398, 1434, side, grid.data(), grid.size()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * side * side);
    releaseCameraTables(rec.value);
}
BENCHMARK(BM_FillSubpixelCentresTile)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// The whole-image inversion check of the per-sub-pixel map mode.
void BM_CentreCheckSubpixelMode(benchmark::State& state) {
    Result<CameraWorkRecord> rec = prepareCameraWorkRecord(
        benchCamera(static_cast<int>(state.range(0)), SubpixelCentreMapMode::PerSubpixel));
    const std::uint32_t rows = centreCheckRowCount(rec.value);
    for (auto _ : state) benchmark::DoNotOptimize(checkCentreRows(rec.value, 0, rows));
    // Counts 2 x 2448 sub-pixels per row, so these constants have to follow subSample and pixelsX
    // in benchCamera.
    state.SetItemsProcessed(state.iterations() * std::int64_t{rows} * 2 * 2448);
    releaseCameraTables(rec.value);
}
BENCHMARK(BM_CentreCheckSubpixelMode)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pexal
