// The cost of one fan-out of the worker pool, the step every parallel pass of
// a frame (geometry passes, binning, raster dispatch, copy-out) pays once:
// parallelForEven over T workers with next to no work per range. Two cases:
// fan-outs back to back (the workers are still spinning from the last one),
// and fan-outs after a pause longer than the pool's spin (the workers sleep
// and must be woken). The time per iteration is one fan-out.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/parallel_for.h"
#include "platform/worker_pool.h"

namespace pexal {
namespace {

void BM_FanOut(benchmark::State& state) {
    const auto workers = static_cast<std::uint32_t>(state.range(0));
    const bool asleep = state.range(1) != 0;
    WorkerPool pool(workers - 1);
    std::atomic<std::uint64_t> sum{0};
    for (auto _ : state) {
        if (asleep) {
            state.PauseTiming();
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            state.ResumeTiming();
        }
        (void)parallelForEven(WorkerGroup{&pool, workers}, workers,
                              [&sum](std::uint32_t, std::uint32_t first, std::uint32_t end) {
                                  sum.fetch_add(end - first, std::memory_order_relaxed);
                              });
    }
    benchmark::DoNotOptimize(sum.load());
}
BENCHMARK(BM_FanOut)
    ->ArgNames({"workers", "asleep"})
    ->ArgsProduct({{2, 4, 8, 15}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pexal
