// Throughput of the tile rasteriser: a 200 x 200-cell plate covering a
// 2448 x 2048 image at sub-sampling 2 (80,000 Tri3, or 40,000 quadrilaterals),
// rendered tile by tile through the tile-local instance (clear, elements,
// resolve) on one or more threads. Reports sub-pixel samples per second
// (every sub-pixel of the image is covered and shaded once).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "camera/work_record.h"
#include "core/arena.h"
#include "raster/raster_buffers.h"
#include "raster/raster_tile.h"
#include "scene/scene.h"
#include "support/element_kinds.h"

namespace pexal {
namespace {

// Lays out a flat plate of elements, bins it into tiles and times the rendering of all tiles into
// one frame. makeScene fills the vectors of a BenchScene with node, field, texture and hull data,
// points the mesh's array views at them and writes the tile records with their element entries.
// runRender then sets up a RasterJob, one scratch buffer per worker and a shared counter from
// which the workers claim tiles. Scene building and scratch allocation lie outside the timed loop;
// starting and joining threads lies inside it.
constexpr std::uint32_t kWidth = 2448, kHeight = 2048, kS = 2, kTile = 32, kCells = 200;

// Wraps v without copying, so v must outlive the view and must not reallocate. Strides count
// elements, not bytes: with shape (V, 3, N), entry (e, k, i) sits at e * 3N + k * N + i.
NdArray view3(std::vector<double>& v, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    NdArray r;
    r.data = v.data();
    r.count = a * b * c;
    r.ndim = 3;
    r.shape[0] = a;
    r.shape[1] = b;
    r.shape[2] = c;
    r.strides[0] = b * c;
    r.strides[1] = c;
    r.strides[2] = 1;
    return r;
}

// Owns the storage that the views in mesh and aux point into, so the vectors must keep their size
// once makeScene has taken the views. Each TileRecord names its slice of entries by first and
// count.
struct BenchScene {
    CameraWorkRecord cam;
    std::vector<double> projected, field, hull, uvs;
    std::vector<std::uint8_t> texels;
    PreparedMesh mesh;
    MeshAux aux;
    std::vector<TileRecord> tiles;
    std::vector<ElemTileEntry> entries;
    std::uint8_t planes = 1;
    // Side of the tile buffer in sub-pixels, 32 x 2 = 64; there is no halo to add.
    std::uint32_t W = kTile * kS;
};

// Node positions of one cell's elements in the kind's node order; cell
// corners A B C D as in the tests (quadrilateral A B C D, triangles A B C
// and A C D), every node where the kind's parametric position puts it.
void cellElements(ElementKind kind, double xa, double xb, double ya, double yb,
                  std::vector<std::vector<std::pair<double, double>>>& out) {
    // The first coordinate runs along x and the second along y, so B lies at (xa, yb) and D at
    // (xb, ya). Swapping B and D would reverse the winding of every element.
    const testkinds::CellPoint corners[4] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (const auto& places : testkinds::cellElements(kind, corners)) {
        std::vector<std::pair<double, double>> e;
        for (const testkinds::CellPoint& p : places)
            e.push_back({testkinds::lerp(xa, xb, p.s), testkinds::lerp(ya, yb, p.t)});
        out.push_back(e);
    }
}

BenchScene* makeScene(ElementKind kind, ShaderKind shader) {
    auto* s = new BenchScene;
    s->cam.width = kWidth;
    s->cam.height = kHeight;
    s->cam.subSample = kS;
    s->cam.psfKernel.mode = PsfMode::BoxMean;
    // The geometry projects the 3-node kinds straight to pixels.
    const bool tri = isTri3Kind(kind);
    const std::uint32_t N = nodesPerElement(kind);
    const double z = 1000.0, hw = kWidth * 0.5, hh = kHeight * 0.5;
    std::vector<std::vector<std::pair<double, double>>> elems;
    for (std::uint32_t j = 0; j < kCells; ++j) {
        for (std::uint32_t i = 0; i < kCells; ++i) {
            // The plate overhangs the image by one pixel on each side so that border samples are
            // covered too. A cell is then 2450 / 200 = 12.25 pixels wide and 2050 / 200 = 10.25
            // high.
            const double x0 = -1.0, x1 = kWidth + 1.0, y0 = -1.0, y1 = kHeight + 1.0;
            cellElements(kind, x0 + (x1 - x0) * i / kCells, x0 + (x1 - x0) * (i + 1) / kCells,
                         y0 + (y1 - y0) * j / kCells, y0 + (y1 - y0) * (j + 1) / kCells, elems);
        }
    }
    const std::uint32_t V = static_cast<std::uint32_t>(elems.size());
    const std::vector<int> order = testkinds::hullNodeOrder(kind);
    const std::uint32_t K = static_cast<std::uint32_t>(order.size());
    s->projected.resize(static_cast<std::size_t>(V) * 3 * N);
    s->field.resize(static_cast<std::size_t>(V) * N);
    s->uvs.resize(static_cast<std::size_t>(V) * 2 * N);
    // K is 0 for kinds without hull nodes; the vector still gets some elements then, but no view
    // of it is made below.
    s->hull.resize(static_cast<std::size_t>(V) * 2 * std::max<std::uint32_t>(K, 1));
    std::vector<ElemTileEntry> bounds(V);
    for (std::uint32_t e = 0; e < V; ++e) {
        double minx = 1e300, maxx = -1e300, miny = 1e300, maxy = -1e300;
        for (std::uint32_t i = 0; i < N; ++i) {
            const auto [x, y] = elems[e][i];
            double* p = &s->projected[static_cast<std::size_t>(e) * 3 * N];
            // Other kinds get homogeneous coordinates relative to the image centre: dividing by z
            // gives back x - hw. A node at x = 1 is stored as (1 - 1224) * 1000 = -1223000. The N
            // x values come first, then N y values, then N depths.
            p[i] = tri ? x : (x - hw) * z;
            p[N + i] = tri ? y : (y - hh) * z;
            p[2 * N + i] = z;
            s->field[static_cast<std::size_t>(e) * N + i] = 0.001 * x + 0.002 * y;
            // Texture coordinates run slightly below 0 and above 1 at the plate's rim, because the
            // plate overhangs the image.
            s->uvs[static_cast<std::size_t>(e) * 2 * N + i] = x / kWidth;
            s->uvs[static_cast<std::size_t>(e) * 2 * N + N + i] = y / kHeight;
            minx = std::min(minx, x);
            maxx = std::max(maxx, x);
            miny = std::min(miny, y);
            maxy = std::max(maxy, y);
        }
        for (std::uint32_t j = 0; j < K; ++j) {
            // Hull points are in pixels for every kind, also where projected holds homogeneous
            // coordinates; K x values are followed by K y values, as the (V, 2, K) view expects.
            s->hull[static_cast<std::size_t>(e) * 2 * K + j] = elems[e][order[j]].first;
            s->hull[static_cast<std::size_t>(e) * 2 * K + K + j] = elems[e][order[j]].second;
        }
        // A half-open pixel box: the upper bounds are floor + 1. The first cell spans x from -1 to
        // 11.25 and gets -1 to 12, so boxes may start outside the image and are clipped during
        // binning.
        bounds[e] = ElemTileEntry{0,
                                  e,
                                  static_cast<std::int32_t>(std::floor(minx)),
                                  static_cast<std::int32_t>(std::floor(maxx)) + 1,
                                  static_cast<std::int32_t>(std::floor(miny)),
                                  static_cast<std::int32_t>(std::floor(maxy)) + 1};
    }
    PreparedMesh& m = s->mesh;
    m.elementKind = kind;
    m.shaderKind = shader;
    m.projectedCoords = view3(s->projected, V, 3, N);
    m.field.elementField = view3(s->field, V, 1, N);
    m.texture.uvs = view3(s->uvs, V, 2, N);
    // Maps the 8-bit texels to the range 0 to 1.
    m.texture.sampling.valueScale = 1.0 / 255.0;
    m.texture.sampling.texSample = TexSample::Bilinear;
    // A 2048 x 2048 texture laid once over the image, as the scene
    // benchmarks' speckle texture is: about half a texel per sub-pixel.
    const std::uint32_t tw = 2048, th = 2048;
    std::uint32_t state = 12345;
    for (std::uint32_t i = 0; i < tw * th; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, and the fixed start value gives the same texture
        // in each run. The texel takes the top byte, since the low bits of such a generator repeat
        // with short periods.
        state = state * 1664525u + 1013904223u;
        s->texels.push_back(static_cast<std::uint8_t>(state >> 24));
    }
    NdArray& t = m.texture.sampling.texture.texels;
    // Taken after the last push_back, because growing the vector could move the texels and leave
    // this pointer dangling.
    t.data = s->texels.data();
    t.count = tw * th;
    t.ndim = 3;
    t.shape[0] = 1;
    t.shape[1] = th;
    t.shape[2] = tw;
    t.strides[0] = tw * th;
    t.strides[1] = tw;
    t.strides[2] = 1;
    m.texture.sampling.texture.width = tw;
    m.texture.sampling.texture.height = th;
    if (K != 0) {
        s->aux.values = view3(s->hull, V, 2, K);
        s->aux.present = 1;
    }

    // Binning: tiles of kTile pixels (halo 0), entries in element order.
    const std::uint32_t tx = (kWidth + kTile - 1) / kTile, ty = (kHeight + kTile - 1) / kTile;
    // There are 77 tile columns, as 2448 = 76 x 32 + 16 leaves a last column 16 pixels wide, and
    // 64 full rows.
    std::vector<std::vector<ElemTileEntry>> lists(static_cast<std::size_t>(tx) * ty);
    for (const ElemTileEntry& b : bounds) {
        const std::int32_t T = kTile;
        // x1 is exclusive, so the last tile comes from x1 - 1; clamping to the image keeps the
        // list index in range. The third cell of a row has the box 23 to 36 and falls into tile
        // columns 0 and 1.
        const std::int32_t cx0 = std::max(b.x0, 0) / T,
                           cx1 = std::min(b.x1 - 1, int(kWidth) - 1) / T;
        const std::int32_t cy0 = std::max(b.y0, 0) / T,
                           cy1 = std::min(b.y1 - 1, int(kHeight) - 1) / T;
        for (std::int32_t cy = cy0; cy <= cy1; ++cy) {
            for (std::int32_t cx = cx0; cx <= cx1; ++cx) {
                // Each tile gets its own copy of the entry, clipped to tile and image: the box 23
                // to 36 becomes 23 to 32 in column 0 and 32 to 36 in column 1.
                ElemTileEntry e = b;
                e.x0 = std::max(b.x0, cx * T);
                e.x1 = std::min({b.x1, (cx + 1) * T, int(kWidth)});
                e.y0 = std::max(b.y0, cy * T);
                e.y1 = std::min({b.y1, (cy + 1) * T, int(kHeight)});
                if (e.x0 < e.x1 && e.y0 < e.y1)
                    lists[static_cast<std::size_t>(cy) * tx + cx].push_back(e);
            }
        }
    }
    for (std::uint32_t cy = 0; cy < ty; ++cy) {
        for (std::uint32_t cx = 0; cx < tx; ++cx) {
            const auto& l = lists[static_cast<std::size_t>(cy) * tx + cx];
            if (l.empty()) continue;
            TileRecord r{};
            // Must be read before the insert below, while the size of entries is still the offset
            // of this tile's first entry.
            r.first = static_cast<std::uint32_t>(s->entries.size());
            r.count = static_cast<std::uint32_t>(l.size());
            r.renderedX0 = static_cast<std::int32_t>(cx * kTile);
            r.renderedY0 = static_cast<std::int32_t>(cy * kTile);
            r.renderedX1 = std::min<std::int32_t>(r.renderedX0 + kTile, kWidth);
            r.renderedY1 = std::min<std::int32_t>(r.renderedY0 + kTile, kHeight);
            // Without a halo the core box equals the rendered box. Image coordinates up to 2448
            // fit the 16-bit fields.
            r.coreX0 = static_cast<std::uint16_t>(r.renderedX0);
            r.coreY0 = static_cast<std::uint16_t>(r.renderedY0);
            r.coreX1 = static_cast<std::uint16_t>(r.renderedX1);
            r.coreY1 = static_cast<std::uint16_t>(r.renderedY1);
            s->entries.insert(s->entries.end(), l.begin(), l.end());
            s->tiles.push_back(r);
        }
    }
    return s;
}

// Renders every tile of the scene with `threads` workers, each with its own
// tile scratch, claiming tiles from a shared counter in chunks.
void runRender(benchmark::State& state, ElementKind kind, ShaderKind shader) {
    static BenchScene* scenes[kElementKindSlots][kShaderKindSlots] = {};
    // A scene is built on the first run that needs it and then reused for other thread counts and
    // repeats, since building one takes far longer than binding to it.
    BenchScene*& sp = scenes[static_cast<int>(kind)][static_cast<int>(shader)];
    if (sp == nullptr) sp = makeScene(kind, shader);
    BenchScene& s = *sp;
    const std::uint32_t threads = static_cast<std::uint32_t>(state.range(0));
    std::vector<double> frame(static_cast<std::size_t>(s.planes) * kWidth * kHeight, 0.0);
    NdArray fb = view3(frame, s.planes, kHeight, kWidth);
    TileTarget target;
    target.frameBuffer = &fb;
    target.channels = s.planes;
    // The scratch buffers are allocated from these arenas, so the arenas must live as long as the
    // buffers. One arena and one buffer per worker mean that no scratch is shared between threads.
    std::vector<Arena> arenas(threads);
    std::vector<TileBuffer> buffers;
    for (std::uint32_t t = 0; t < threads; ++t)
        buffers.push_back(allocTileScratch(arenas[t], s.planes, s.W).value);
    RasterJob job;
    job.camera = &s.cam;
    job.tileSize = kTile;
    job.meshes = &s.mesh;
    job.meshAux = &s.aux;
    job.meshCount = 1;
    const std::uint32_t tileCount = static_cast<std::uint32_t>(s.tiles.size());
    std::atomic<int> failures{0};
    auto work = [&](std::uint32_t t, std::atomic<std::uint32_t>& next) {
        for (;;) {
            // fetch_add returns the old value, so each worker gets its own run of up to eight
            // tiles and no tile is rendered twice. The tiles' core boxes don't overlap, which lets
            // the workers share one frame without a lock.
            const std::uint32_t first = next.fetch_add(8);
            if (first >= tileCount) return;
            const std::uint32_t end = std::min(first + 8, tileCount);
            for (std::uint32_t i = first; i < end; ++i) {
                // A failed tile is only counted, and the worker goes on; the count is looked at
                // after timing.
                if (RasterTile<StatsLevel::None, BufferFamily::TileLocal>::run(
                        job, nullptr, s.tiles[i], s.entries.data(), buffers[t], target) !=
                    ErrorCode::Ok)
                    failures.fetch_add(1);
            }
        }
    };
    for (auto _ : state) {
        // A fresh counter per iteration, so each one renders all tiles again.
        std::atomic<std::uint32_t> next{0};
        if (threads == 1) {
            work(0, next);
        } else {
            std::vector<std::thread> pool;
            // The calling thread acts as worker 0, so threads - 1 are started. std::ref is needed
            // because std::thread copies its arguments and an atomic can't be copied.
            for (std::uint32_t t = 1; t < threads; ++t) pool.emplace_back(work, t, std::ref(next));
            work(0, next);
            // All workers must have finished before next goes out of scope and before the
            // iteration's time is taken.
            for (auto& th : pool) th.join();
        }
        benchmark::DoNotOptimize(frame.data());
    }
    if (failures.load() != 0) state.SkipWithError("a tile failed");
    // 2448 x 2048 x 4 = 20,054,016 samples per iteration; kIsRate divides the total by the elapsed
    // time.
    const double samples = double(kWidth) * kHeight * kS * kS;
    state.counters["subpx_per_s"] = benchmark::Counter(
        samples * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["elements"] = static_cast<double>(s.mesh.projectedCoords.shape[0]);
}

// Every kind of the list with the nodal field (BM_<kind>Nodal), on 1 and 15
// threads, and Tri3 with an 8-bit texture.
[[maybe_unused]] const int kRegistered = [] {
    for (ElementKind kind : kElementKinds) {
        const std::string name = "BM_" + std::string(elementKindName(kind)) + "Nodal";
        // kind is captured by value because the benchmark runs long after this loop has ended.
        // Real time is used since the main thread's CPU time would leave out the work of the other
        // threads.
        benchmark::RegisterBenchmark(
            name.c_str(), [kind](benchmark::State& s) { runRender(s, kind, ShaderKind::Nodal); })
            ->Arg(1)
            ->Arg(15)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark(
        "BM_Tri3TexGrayU8",
        [](benchmark::State& s) { runRender(s, ElementKind::Tri3, ShaderKind::TexGrayU8); })
        ->Arg(1)
        ->Arg(15)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    return 0;
}();

}  // namespace
}  // namespace pexal
