// The library's elementary functions against the C runtime's, in the same
// run: per call over the argument ranges the renderer uses, and the Lanczos
// weights of the texture filters (exact mode), which call sin per tap.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/emath.h"
#include "texture/filters.h"

namespace pexal {
namespace {

// Times each function pair through the same loop over the same arguments, so the implementation
// called is the only difference between two results. BM_Unary and BM_Binary take the pair as
// template arguments and a run-time argument selects one side; addPair registers both sides during
// static initialisation. The Lanczos benchmark instead sets the library's octet functions against
// the scalar versions defined here, which call std::sin for each lane.
constexpr int kArgs = 4096;

// Arguments are drawn before the timed loop to keep the generator's cost out of the result. The
// fixed seed repeats the same sequence, so both sides of a pair get equal inputs.
std::vector<double> uniformArgs(double lo, double hi, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(lo, hi);
    std::vector<double> v(kArgs);
    for (double& x : v) x = u(rng);
    return v;
}

// Which implementation and which argument range: range(0) picks the library
// (0) or the C runtime (1).
template <double (*Own)(double), double (*Libm)(double)>
void BM_Unary(benchmark::State& state, double lo, double hi) {
    const std::vector<double> xs = uniformArgs(lo, hi, 7);
    const bool libm = state.range(0) != 0;
    for (auto _ : state) {
        // Summing gives every call's result a use, so the compiler can't drop the calls. The
        // choice of side sits outside the inner loops and costs one branch per 4096 calls.
        double acc = 0;
        if (libm)
            for (double x : xs) acc += Libm(x);
        else
            for (double x : xs) acc += Own(x);
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(state.iterations() * kArgs);
    state.SetLabel(libm ? "libm" : "pexal");
}

template <double (*Own)(double, double), double (*Libm)(double, double)>
void BM_Binary(benchmark::State& state, double lo, double hi) {
    const std::vector<double> ys = uniformArgs(lo, hi, 7);
    // A different seed from ys: with the same one, y would equal x in each pair and atan2 would
    // see nothing but the diagonal.
    const std::vector<double> xs = uniformArgs(lo, hi, 8);
    const bool libm = state.range(0) != 0;
    for (auto _ : state) {
        double acc = 0;
        if (libm)
            for (int i = 0; i < kArgs; ++i) acc += Libm(ys[i], xs[i]);
        else
            for (int i = 0; i < kArgs; ++i) acc += Own(ys[i], xs[i]);
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(state.iterations() * kArgs);
    state.SetLabel(libm ? "libm" : "pexal");
}

// std::sin is overloaded; a plain function pins down the double version for use as a template
// argument. The other libm wrappers serve the same purpose.
double libmSin(double x) {
    return std::sin(x);
}
double libmCos(double x) {
    return std::cos(x);
}
double libmTan(double x) {
    return std::tan(x);
}
double libmExp(double x) {
    return std::exp(x);
}
double libmAtan(double x) {
    return std::atan(x);
}
double libmAtan2(double y, double x) {
    return std::atan2(y, x);
}
double libmHypot(double x, double y) {
    return std::hypot(x, y);
}
double ownSin(double x) {
    return emath::sin(x);
}
double ownCos(double x) {
    return emath::cos(x);
}

constexpr double kPi = 3.141592653589793;

template <class F>
void addPair(const char* name, F f, double lo, double hi) {
    // lo and hi are stored at registration and passed to f after the State on each run.
    benchmark::RegisterBenchmark(name, f, lo, hi)->ArgName("libm")->Arg(0)->Arg(1);
}

const bool kRegistered = [] {
    // The Lanczos-3 weight takes sin of pi times a distance below 3, so its arguments stay within
    // 3 pi.
    addPair("BM_Elementary/sin/lanczos_range", BM_Unary<ownSin, libmSin>, -3 * kPi, 3 * kPi);
    addPair("BM_Elementary/sin/100", BM_Unary<ownSin, libmSin>, -100.0, 100.0);
    addPair("BM_Elementary/sin/1e9", BM_Unary<ownSin, libmSin>, -1e9, 1e9);
    addPair("BM_Elementary/cos/100", BM_Unary<ownCos, libmCos>, -100.0, 100.0);
    // Stops short of the pole at pi/2, about 1.571.
    addPair("BM_Elementary/tan/1.5", BM_Unary<emath::tan, libmTan>, -1.5, 1.5);
    addPair("BM_Elementary/exp/psf_range", BM_Unary<emath::exp, libmExp>, -20.0, 0.0);
    // Results stay finite and normal here: a double exp overflows just above 709 and turns
    // subnormal below about -708.
    addPair("BM_Elementary/exp/700", BM_Unary<emath::exp, libmExp>, -700.0, 700.0);
    addPair("BM_Elementary/atan/10", BM_Unary<emath::atan, libmAtan>, -10.0, 10.0);
    addPair("BM_Elementary/atan2/10", BM_Binary<emath::atan2, libmAtan2>, -10.0, 10.0);
    addPair("BM_Elementary/hypot/10", BM_Binary<emath::hypot, libmHypot>, -10.0, 10.0);
    return true;
}();

// The Lanczos weights of an octet as the texture sampler forms them in its
// exact mode, with the library's sin (0) and with the C runtime's (1).
double lanczos2Libm(double d) {
    const double ad = std::fabs(d);
    // At zero both quotients below would be 0/0; their limit is 1.
    if (ad < 1e-6) return 1.0;
    if (ad >= 2.0) return 0.0;
    const double p = d * kPi;
    // The weight is sinc(d) times the window sinc(d / 2). For d = 0.5, p = pi/2 and q = pi/4,
    // giving 0.900 x 0.637 = 0.573.
    const double q = 0.5 * p;
    return (std::sin(q) / q) * (std::sin(p) / p);
}

double lanczos3Libm(double d) {
    const double ad = std::fabs(d);
    if (ad < 1e-6) return 1.0;
    if (ad >= 3.0) return 0.0;
    // Using |d| changes nothing, as sin(p) / p is even. For d = 1.5, q = pi/2 and p = 3 pi/2,
    // giving 0.637 x -0.212 = -0.135.
    const double p = ad * kPi;
    const double q = p / 3.0;
    return (std::sin(q) / q) * (std::sin(p) / p);
}

void BM_LanczosWeightsOctet(benchmark::State& state) {
    const int radius = static_cast<int>(state.range(0));
    const bool libm = state.range(1) != 0;
    const std::vector<double> ds = uniformArgs(-radius, radius, 9);
    double w[8];
    int o = 0;
    for (auto _ : state) {
        const double(&d)[8] = *reinterpret_cast<const double(*)[8]>(&ds[o]);
        if (libm) {
            for (int k = 0; k < 8; ++k)
                w[k] = radius == 2 ? lanczos2Libm(d[k]) : lanczos3Libm(d[k]);
        } else if (radius == 2) {
            lanczos2WeightsOctet(d, w);
        } else {
            lanczos3WeightsOctet(d, w);
        }
        benchmark::DoNotOptimize(w);
        // Runs 0, 8, ..., 4088 and back to 0. This needs kArgs to be a multiple of 8, or the octet
        // at &ds[o] would reach past the end.
        o = (o + 8) % kArgs;
    }
    state.SetItemsProcessed(state.iterations() * 8);
    state.SetLabel(libm ? "libm" : "pexal");
}
BENCHMARK(BM_LanczosWeightsOctet)->ArgNames({"radius", "libm"})->ArgsProduct({{2, 3}, {0, 1}});

}  // namespace
}  // namespace pexal
