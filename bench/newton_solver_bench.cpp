// Time per call of the Newton solver on the calls a summary-statistics
// render of the plate scenes makes: the plate of scenes.h as 10,000 Quad8 or
// 40,000 Quad4 elements, seen straight on from 0.3 m, 2448 x 2048 pixels at
// sub-sampling 2. For each element the node-test box of sub-pixels is cut
// into octets of eight columns from its left edge, as the Newton rasteriser
// walks it when every lane of the box is solved: a full octet is solved at
// once with the shape values (solveNewtonBatchShape), the lanes of the part
// octets at the box's right edge are queued and solved eight at a time
// (solveNewtonBatch). Every lane starts at the kind's centre seed. The calls
// of every 331st element are timed (a few thousand calls, a working set that
// stays in the caches as a tile's does); items are solver calls, s_per_call
// the wall time per call, full_octets the share of full-octet calls.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "elements/kinds.h"
#include "raster/newton.h"
#include "scenes.h"

namespace pexal {
namespace {

// One recorded solver call: the element it belongs to, whether it is a
// full octet (solved with the shape values), and its targets and seeds.
struct SolverCall {
    std::uint32_t element;
    bool fullOctet;
    alignas(32) double targetX[8];
    alignas(32) double targetY[8];
    alignas(32) double seedXi[8];
    alignas(32) double seedEta[8];
};

template <ElementKind K>
struct PlateCalls {
    std::vector<NewtonNodeLanes<K>> nodes;
    std::vector<SolverCall> calls;
};

// The plate's elements of kind K (Quad4: four corners, Quad8: and the edge
// middles) on `cells` x `cells` cells, projected as the geometry stage does
// for a camera looking straight down at the plate: node rows are the
// pixel-scaled camera coordinates relative to the image centre and the
// depth, X = fx (x - cx), Y = fy (cy - y), W = distance.
template <ElementKind K>
PlateCalls<K> plateCalls(std::uint32_t cells, std::uint32_t elementStep) {
    using Shape = ElementShape<K>;
    constexpr int n = Shape::kNodes;
    static_assert(Shape::kDomain == ParamDomain::Square, "the plate's cells are quadrilaterals");
    const double fx = scenes::kFocalLength / scenes::kPixelSize;
    const double side = scenes::kPlateSide / cells;
    const double S = scenes::kSubSample;
    const double halfW = 0.5 * scenes::kPixelsX, halfH = 0.5 * scenes::kPixelsY;
    const double cx = 0.5 * scenes::kPlateSide, cy = 0.5 * scenes::kPlateSide;
    const double depth = scenes::kDistance;
    PlateCalls<K> out;
    SolverCall queued{};
    std::uint32_t queuedLanes = 0;
    const std::uint32_t count = cells * cells;
    for (std::uint32_t e = 0; e < count; e += elementStep) {
        const double x0 = (e % cells) * side, y0 = (e / cells) * side;
        double X[n], Y[n], W[n];
        double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
        for (int i = 0; i < n; ++i) {
            const double x = x0 + 0.5 * (Shape::kNodePos[i].xi + 1.0) * side;
            const double y = y0 + 0.5 * (Shape::kNodePos[i].eta + 1.0) * side;
            X[i] = fx * (x - cx);
            Y[i] = fx * (cy - y);
            W[i] = depth;
            minX = std::fmin(minX, X[i] / W[i]);
            maxX = std::fmax(maxX, X[i] / W[i]);
            minY = std::fmin(minY, Y[i] / W[i]);
            maxY = std::fmax(maxY, Y[i] / W[i]);
        }
        const auto element = static_cast<std::uint32_t>(out.nodes.size());
        out.nodes.emplace_back().set(X, Y, W);
        // The box of sub-pixels whose centres (i + 0.5) / S lie within one
        // pixel of the nodes' image box.
        const auto c0 = static_cast<std::int64_t>(std::floor((minX + halfW - 1.0) * S));
        const auto c1 = static_cast<std::int64_t>(std::ceil((maxX + halfW + 1.0) * S));
        const auto r0 = static_cast<std::int64_t>(std::floor((minY + halfH - 1.0) * S));
        const auto r1 = static_cast<std::int64_t>(std::ceil((maxY + halfH + 1.0) * S));
        for (std::int64_t row = r0; row < r1; ++row) {
            const double ty = (static_cast<double>(row) + 0.5) / S - halfH;
            for (std::int64_t col0 = c0; col0 < c1; col0 += 8) {
                const std::int64_t lanes = c1 - col0 < 8 ? c1 - col0 : 8;
                if (lanes == 8) {
                    SolverCall& c = out.calls.emplace_back();
                    c.element = element;
                    c.fullOctet = true;
                    for (int l = 0; l < 8; ++l) {
                        c.targetX[l] = (static_cast<double>(col0 + l) + 0.5) / S - halfW;
                        c.targetY[l] = ty;
                        c.seedXi[l] = Shape::kCentreXi;
                        c.seedEta[l] = Shape::kCentreEta;
                    }
                    continue;
                }
                for (std::int64_t l = 0; l < lanes; ++l) {
                    queued.targetX[queuedLanes] = (static_cast<double>(col0 + l) + 0.5) / S - halfW;
                    queued.targetY[queuedLanes] = ty;
                    queued.seedXi[queuedLanes] = Shape::kCentreXi;
                    queued.seedEta[queuedLanes] = Shape::kCentreEta;
                    if (++queuedLanes == 8) {
                        queued.element = element;
                        queued.fullOctet = false;
                        out.calls.push_back(queued);
                        queuedLanes = 0;
                    }
                }
            }
        }
        // The element's last batch: its unused lanes repeat lane 0.
        if (queuedLanes > 0) {
            for (std::uint32_t l = queuedLanes; l < 8; ++l) {
                queued.targetX[l] = queued.targetX[0];
                queued.targetY[l] = queued.targetY[0];
                queued.seedXi[l] = queued.seedXi[0];
                queued.seedEta[l] = queued.seedEta[0];
            }
            queued.element = element;
            queued.fullOctet = false;
            out.calls.push_back(queued);
            queuedLanes = 0;
        }
    }
    return out;
}

template <ElementKind K>
void BM_NewtonPlateCalls(benchmark::State& state) {
    const std::uint32_t cells = K == ElementKind::Quad4 ? 200 : 100;
    const PlateCalls<K> plate = plateCalls<K>(cells, 331);
    NewtonOctetResult result;
    ShapeWeightsOctet shape;
    std::uint64_t converged = 0, passes = 0;
    for (auto _ : state) {
        for (const SolverCall& c : plate.calls) {
            const NewtonNodeLanes<K>& nd = plate.nodes[c.element];
            const std::uint8_t m =
                c.fullOctet
                    ? solveNewtonBatchShape<K>(result, nd, c.targetX, c.targetY, c.seedXi,
                                               c.seedEta, shape)
                    : solveNewtonBatch<K>(result, nd, c.targetX, c.targetY, c.seedXi, c.seedEta);
            converged += static_cast<std::uint64_t>(std::popcount(m));
            passes += result.iterations[0];
        }
        benchmark::ClobberMemory();
    }
    const auto calls = static_cast<double>(state.iterations()) * plate.calls.size();
    state.SetItemsProcessed(static_cast<std::int64_t>(calls));
    state.counters["s_per_call"] =
        benchmark::Counter(calls, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    std::size_t full = 0;
    for (const SolverCall& c : plate.calls) full += c.fullOctet;
    state.counters["calls"] = benchmark::Counter(static_cast<double>(plate.calls.size()));
    state.counters["full_octets"] =
        benchmark::Counter(static_cast<double>(full) / static_cast<double>(plate.calls.size()));
    state.counters["conv_lanes_per_call"] =
        benchmark::Counter(static_cast<double>(converged) / calls);
    state.counters["lane0_passes"] = benchmark::Counter(static_cast<double>(passes) / calls);
}
BENCHMARK(BM_NewtonPlateCalls<ElementKind::Quad8>)->Name("NewtonPlateCalls/quad8_10k");
BENCHMARK(BM_NewtonPlateCalls<ElementKind::Quad4>)->Name("NewtonPlateCalls/quad4_40k");

}  // namespace
}  // namespace pexal
