// Small render requests for the render driver tests: a plate of 3-node
// triangles with a nodal field that moves from frame to frame, seen by a few
// pinhole cameras, rendered on real render groups with their worker pools.
//
// The tile rasteriser instances are stubs that paint "coverage sums": a pixel
// gets the sum of (mesh x 1000 + visible element + 1) over the elements whose
// pixel box contains it, plus 0.25 per plane index; pixels no box contains
// keep the background. That value does not depend on the tiling, so every
// buffer mode, worker count and schedule must give the same image, and a
// frame or camera mix-up shows.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/camera_model.h"
#include "core/model.h"
#include "output/byte_sink.h"
#include "platform/clock.h"
#include "platform/worker_pool.h"
#include "render/driver.h"
#include "render/render_hooks.h"

namespace pexal::test {

// A plate of n x n squares (two 3-node triangles each, or one 4-node
// quadrilateral) over [-0.2, 0.2]^2 at z = 0, moved along x by 0.03 per
// frame, with a one-component nodal field. Other kinds are refused.
struct TestPlate {
    std::vector<double> coords;
    std::vector<std::uint32_t> conn;
    std::vector<double> field;
    std::vector<double> disp;
    MeshView view;

    TestPlate(std::uint32_t n, std::uint32_t frames, std::uint32_t components = 1,
              ElementKind kind = ElementKind::Tri3) {
        const std::uint32_t per = nodesPerElement(kind);
        EXPECT_TRUE(per == 3 || per == 4)
            << "TestPlate lays out 3- and 4-node kinds only, not " << elementKindName(kind);
        const std::uint32_t side = n + 1;
        for (std::uint32_t j = 0; j < side; ++j) {
            for (std::uint32_t i = 0; i < side; ++i) {
                coords.push_back(-0.2 + 0.4 * i / n);
                coords.push_back(-0.2 + 0.4 * j / n);
                coords.push_back(0.0);
            }
        }
        for (std::uint32_t j = 0; j < n; ++j) {
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint32_t a = j * side + i, b = a + 1, c = a + side + 1, d = a + side;
                if (per == 4)
                    conn.insert(conn.end(), {a, b, c, d});
                else
                    conn.insert(conn.end(), {a, b, c, a, c, d});
            }
        }
        const std::uint32_t nodes = side * side;
        for (std::uint32_t f = 0; f < frames; ++f) {
            for (std::uint32_t q = 0; q < nodes; ++q) {
                disp.insert(disp.end(), {0.03 * f, 0.0, 0.0});
                for (std::uint32_t c = 0; c < components; ++c) field.push_back(f + q * 0.01 + c);
            }
        }
        view.elementKind = kind;
        view.coords = {coords.data(), nodes * 3, nodes, 3};
        const auto elems = static_cast<std::uint32_t>(conn.size() / per);
        view.connectivity = {conn.data(), elems * per, elems, per};
        view.shaderKind = ShaderKind::Nodal;
        view.fieldShader.field = makeContiguousView(field.data(), {frames, nodes, components});
        view.displacements = makeContiguousView(disp.data(), {frames, nodes, 3});
        view.hasDisplacements = true;
    }
    TestPlate(const TestPlate&) = delete;
    TestPlate& operator=(const TestPlate&) = delete;
};

// A pinhole camera above (x, 0) looking down -z from z = 10: 100 pixels per
// world unit at the plate.
inline CameraModel testCamera(std::uint32_t w, std::uint32_t h, double x = 0.0) {
    CameraModel m;
    m.pixelSizeX = 1e-5;
    m.pixelSizeY = 1e-5;
    m.position[0] = x;
    m.position[2] = 10.0;
    m.roiCent[0] = x;
    m.rotation[0][0] = m.rotation[1][1] = m.rotation[2][2] = 1.0;
    m.focalLength = 0.01;
    m.pixelsX = w;
    m.pixelsY = h;
    m.subSample = 2;
    m.subpxCentreMap = SubpixelCentreMapMode::None;
    return m;
}

// The render groups of a call of T threads over C cameras, as the render
// entry builds them: one single-worker group per thread when C > T, else the
// largest divisor of T not above C groups of T / groups workers.
struct TestGroups {
    std::vector<std::unique_ptr<WorkerPool>> pools;
    std::vector<RenderGroup> groups;

    TestGroups(std::uint32_t groupCount, std::uint16_t workers) { build(groupCount, workers); }
    static TestGroups forThreads(std::uint16_t threads, std::uint32_t cameras) {
        if (cameras > threads) return TestGroups(threads, 1);
        std::uint32_t g = 1;
        for (std::uint32_t d = cameras; d >= 1; --d) {
            if (threads % d == 0) {
                g = d;
                break;
            }
        }
        return TestGroups(g, static_cast<std::uint16_t>(threads / g));
    }
    TestGroups(TestGroups&&) = default;

  private:
    void build(std::uint32_t groupCount, std::uint16_t workers) {
        for (std::uint32_t i = 0; i < groupCount; ++i) {
            pools.push_back(std::make_unique<WorkerPool>());
            if (workers > 1) EXPECT_EQ(pools.back()->start(workers - 1u), ErrorCode::Ok);
            groups.push_back(RenderGroup{pools.back().get(), workers});
        }
    }
};

// The coverage sum of pixel (x, y) over the entries of one tile.
inline bool coverageSum(const TileRecord& tile, const ElemTileEntry* entries, std::int32_t x,
                        std::int32_t y, double& v) {
    bool hit = false;
    v = 0.0;
    for (std::uint32_t k = 0; k < tile.count; ++k) {
        const ElemTileEntry& e = entries[tile.first + k];
        if (x >= e.x0 && x < e.x1 && y >= e.y0 && y < e.y1) {
            v += e.mesh * 1000.0 + e.element + 1.0;
            hit = true;
        }
    }
    return hit;
}

inline void addStubStats(RasterStatsSink* sink, const TileRecord& tile, std::uint64_t hits) {
    if (sink == nullptr || sink->counters == nullptr) return;
    sink->counters->shadedSubpx += hits;
    sink->counters->maxEntriesPerTile = std::max(sink->counters->maxEntriesPerTile, tile.count);
}

// Tile-local stub: paints the tile's core pixels into the frame buffer.
inline ErrorCode stubLocalInstance(const RasterJob&, RasterStatsSink* stats, const TileRecord& tile,
                                   const ElemTileEntry* entries, const NdArray& fb, TileBuffer&,
                                   std::uint8_t channels) noexcept {
    std::uint64_t hits = 0;
    for (std::int32_t y = tile.coreY0; y < tile.coreY1; ++y) {
        for (std::int32_t x = tile.coreX0; x < tile.coreX1; ++x) {
            double v = 0;
            if (!coverageSum(tile, entries, x, y, v)) continue;
            ++hits;
            for (std::uint32_t p = 0; p < channels; ++p)
                fb.as<double>()[std::size_t{p} * fb.strides[0] + std::size_t(y) * fb.strides[1] +
                                std::size_t(x)] = v + 0.25 * p;
        }
    }
    addStubStats(stats, tile, hits);
    return ErrorCode::Ok;
}

// Global stub: stores the same value into every sample of a covered pixel of
// the tile's core, through the scratch's global fields.
inline ErrorCode stubGlobalInstance(const RasterJob& job, RasterStatsSink* stats,
                                    const TileRecord& tile, const ElemTileEntry* entries,
                                    TileBuffer& t) noexcept {
    const auto S = static_cast<std::int32_t>(job.camera->subSample);
    std::uint64_t hits = 0;
    for (std::int32_t Y = tile.coreSubpxY0; Y < tile.coreSubpxY1; ++Y) {
        for (std::int32_t X = tile.coreSubpxX0; X < tile.coreSubpxX1; ++X) {
            double v = 0;
            if (!coverageSum(tile, entries, X / S, Y / S, v)) continue;
            ++hits;
            const std::int64_t k =
                std::int64_t(Y - t.bufferOriginY) * t.globalRowStride + (X - t.bufferOriginX);
            for (std::uint32_t p = 0; p < t.values.channels; ++p)
                t.values.plane(p)[k] = v + 0.25 * p;
        }
    }
    addStubStats(stats, tile, hits);
    return ErrorCode::Ok;
}

// The test instances are written per buffer family; an instance serves both
// through this adapter, which picks by the target and places a global tile
// as the library's global family does. A family without a routine (nullptr)
// refuses its tiles.
template <auto Local, auto Global>
ErrorCode bothFamilies(const RasterJob& job, RasterStatsSink* s, const TileRecord& t,
                       const ElemTileEntry* e, TileBuffer& tb, const TileTarget& target) noexcept {
    if (target.global != nullptr) {
        if constexpr (std::is_same_v<decltype(Global), std::nullptr_t>) {
            return ErrorCode::Unexpected;
        } else {
            placeGlobalTile(tb, *target.global, t);
            return Global(job, s, t, e, tb);
        }
    } else {
        if constexpr (std::is_same_v<decltype(Local), std::nullptr_t>) {
            return ErrorCode::Unexpected;
        } else {
            return Local(job, s, t, e, *target.frameBuffer, tb, target.channels);
        }
    }
}

inline RasterTileFn stubInstances(StatsLevel, BufferFamily) noexcept {
    return &bothFamilies<&stubLocalInstance, &stubGlobalInstance>;
}

// A byte sink that many threads may write to.
class LockedSink final : public ByteSink {
  public:
    ErrorCode write(const void* data, std::size_t size) noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.append(static_cast<const char*>(data), size);
        return ErrorCode::Ok;
    }
    std::string text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

  private:
    std::mutex mutex_;
    std::string text_;
};

// Records every probe event in arrival order; `inject` may fail a step.
struct ProbeLog {
    std::mutex mutex;
    std::vector<ProbeEvent> events;
    std::function<ErrorCode(const ProbeEvent&)> inject;

    static ErrorCode record(void* user, const ProbeEvent& e) noexcept {
        auto* self = static_cast<ProbeLog*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->events.push_back(e);
        return self->inject ? self->inject(e) : ErrorCode::Ok;
    }
    std::vector<ProbeEvent> of(RenderProbe p) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<ProbeEvent> r;
        for (const ProbeEvent& e : events)
            if (e.point == p) r.push_back(e);
        return r;
    }
    std::multiset<std::uint64_t> jobIds(RenderProbe p) {
        std::multiset<std::uint64_t> r;
        for (const ProbeEvent& e : of(p)) r.insert(e.jobId);
        return r;
    }
};

// One render call: the request, the hooks, and what it produced.
struct RenderCall {
    std::vector<CameraModel> cameras;
    std::vector<MeshView> meshes;
    RenderOptions options;
    ImageSaveOptions saveEntry;
    const char* outputDir = nullptr;
    std::vector<double> output;  // memory output storage
    NdArray outputView;
    bool withOutput = false;
    std::uint32_t frames = 1;
    std::uint8_t fields = 1;
    ProbeLog log;
    LockedSink out;
    LockedSink err;
    std::vector<FrameStatsCapture> captures;
    RasterInstanceSelector instances = &stubInstances;
    std::uint64_t sampleGridBudget = kSampleGridBudget;

    RenderCall() {
        options.imageSaveOpts = &saveEntry;
        options.imageSaveOptsCount = 1;
        options.imageMode = ImageMode::Fields;
        options.outputNameFormat = kDefaultOutputNameFormat;
        options.saveStrategy = SaveStrategy::Neither;
        options.globalSubpxTileSizeMin = 16;
        options.globalSubpxStripeSizeMin = 8;
    }

    // A memory output [cameras][frames][fields][max H][max W] filled with -7.
    void useMemoryOutput() {
        std::uint32_t w = 0, h = 0;
        for (const CameraModel& c : cameras) {
            w = std::max(w, c.pixelsX);
            h = std::max(h, c.pixelsY);
        }
        const auto cams = static_cast<std::uint32_t>(cameras.size());
        output.assign(std::size_t{cams} * frames * fields * h * w, -7.0);
        outputView = makeContiguousView(output.data(), {cams, frames, fields, h, w});
        withOutput = true;
    }

    ErrorCode run(const std::vector<RenderGroup>& groups) {
        RenderHooks hooks;
        hooks.probe = &ProbeLog::record;
        hooks.user = &log;
        hooks.instances = instances;
        hooks.sampleGridBudget = sampleGridBudget;
        hooks.streams.out = &out;
        hooks.streams.err = &err;
        if (!captures.empty()) {
            hooks.captures = captures.data();
            hooks.captureCount = static_cast<std::uint32_t>(captures.size());
        }
        const std::size_t dirLength = outputDir != nullptr ? std::strlen(outputDir) : 0;
        return renderDriverWithHooks(groups, cameras, meshes, options, outputDir, dirLength,
                                     withOutput ? &outputView : nullptr, frames, fields,
                                     monotonicNs(), hooks);
    }
};

}  // namespace pexal::test
