#include "report/frame_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/worker_pool.h"
#include "report/diag_map_store.h"
#include "support/counters_check.h"

namespace pexal {
namespace {

DiagFlags allFlags() {
    DiagFlags f;
    f.solverTable = f.iters = f.xi = f.eta = f.conv = f.jdet = true;
    f.tileTiming = f.tileDensity = f.tileOccupancy = true;
    f.depth = f.earlyout = f.occupancy = f.normals = true;
    return f;
}

TEST(DiagMaps, ShapesAndInitialValues) {
    FrameStats st;
    // W = 10, H = 5, S = 2, T = 4: 3 x 2 tiles.
    ASSERT_EQ(allocDiagMaps(st, allFlags(), {10, 5, 2, 4}), ErrorCode::Ok);
    struct Expect {
        DiagMapIndex index;
        std::uint32_t count;
        double initial;  // NaN: every value NaN
    };
    const double nan = std::nan("");
    const Expect table[] = {
        {DiagMapIndex::Iters, 200, 0},          {DiagMapIndex::Xi, 200, nan},
        {DiagMapIndex::Eta, 200, nan},          {DiagMapIndex::Conv, 200, 0},
        {DiagMapIndex::SolverStatus, 200, 5},   {DiagMapIndex::PreDomConv, 200, 0},
        {DiagMapIndex::HitIterLim, 200, 0},     {DiagMapIndex::Jdet, 200, nan},
        {DiagMapIndex::ResidMag, 200, nan},     {DiagMapIndex::ResidX, 200, nan},
        {DiagMapIndex::ResidY, 200, nan},       {DiagMapIndex::W, 200, nan},
        {DiagMapIndex::NormResidMag, 200, nan}, {DiagMapIndex::DomViolation, 200, nan},
        {DiagMapIndex::Occupancy, 50, 0},       {DiagMapIndex::Depth, 200, 0},
        {DiagMapIndex::Normals, 600, 0},        {DiagMapIndex::Earlyout, 200, 0},
        {DiagMapIndex::TileTiming, 6, 0},       {DiagMapIndex::TileDensity, 6, 0},
        {DiagMapIndex::TileOccupancy, 6, 0},
    };
    for (const Expect& e : table) {
        const DiagMapView& m = st.map(e.index);
        const int i = static_cast<int>(e.index);
        ASSERT_TRUE(m.present) << i;
        ASSERT_EQ(m.array.count, e.count) << i;
        for (std::uint32_t k = 0; k < m.array.count; ++k) {
            const double v = m.values()[k];
            if (std::isnan(e.initial)) {
                ASSERT_TRUE(std::isnan(v) && !std::signbit(v)) << i;
            } else {
                ASSERT_EQ(v, e.initial) << i;
            }
        }
    }
    EXPECT_EQ(st.map(DiagMapIndex::Xi).array.shape[0], 10u);  // S H rows of S W
    EXPECT_EQ(st.map(DiagMapIndex::Xi).array.shape[1], 20u);
    EXPECT_EQ(st.map(DiagMapIndex::Normals).array.ndim, 3u);
    releaseDiagMaps(st);
    for (const DiagMapView& m : st.diagMaps) EXPECT_FALSE(m.present);
    releaseDiagMaps(st);  // again: nothing to do
}

TEST(DiagMaps, FlagsSelectTheOptionalMaps) {
    FrameStats st;
    ASSERT_EQ(allocDiagMaps(st, DiagFlags{}, {4, 3, 1, 16}), ErrorCode::Ok);
    for (int i = 0; i < kDiagMapCount; ++i) {
        const bool always = (i >= 4 && i <= 6) || (i >= 8 && i <= 13);
        EXPECT_EQ(st.diagMaps[i].present, always) << i;
    }
    releaseDiagMaps(st);
}

TEST(DiagMaps, Refusals) {
    FrameStats st;
    EXPECT_EQ(allocDiagMaps(st, allFlags(), {10, 5, 2, 0}), ErrorCode::DivisionByZero);
    // 2^29 elements or more: refused, and nothing stays allocated.
    EXPECT_EQ(allocDiagMaps(st, allFlags(), {16384, 16384, 2, 16}), ErrorCode::OutOfMemory);
    for (const DiagMapView& m : st.diagMaps) EXPECT_FALSE(m.present);
    EXPECT_EQ(allocDiagMaps(st, allFlags(), {0xffffffffu, 0xffffffffu, 255, 1}),
              ErrorCode::OutOfMemory);
    for (const DiagMapView& m : st.diagMaps) EXPECT_FALSE(m.present);
}

static_assert(!std::is_copy_constructible_v<FrameStats> && !std::is_copy_assignable_v<FrameStats>);
static_assert(std::is_nothrow_move_constructible_v<FrameStats> &&
              std::is_nothrow_move_assignable_v<FrameStats>);

// One owner at a time: a move takes the maps and the head along and leaves
// the source without maps; a move onto a record with maps frees those first
// (the leak checker of the sanitizer build sees any that stay).
TEST(DiagMaps, MovesHandTheMapsOver) {
    FrameStats a;
    ASSERT_EQ(allocDiagMaps(a, allFlags(), {10, 5, 2, 4}), ErrorCode::Ok);
    a.shadedSubpx = 17;
    double* xi = a.map(DiagMapIndex::Xi).values();

    FrameStats b(std::move(a));
    EXPECT_EQ(b.shadedSubpx, 17u);
    EXPECT_EQ(b.map(DiagMapIndex::Xi).values(), xi);
    for (const DiagMapView& m : a.diagMaps) EXPECT_FALSE(m.present);

    FrameStats c;
    ASSERT_EQ(allocDiagMaps(c, DiagFlags{}, {4, 3, 1, 16}), ErrorCode::Ok);
    c = std::move(b);
    EXPECT_EQ(c.shadedSubpx, 17u);
    EXPECT_EQ(c.map(DiagMapIndex::Xi).values(), xi);
    EXPECT_TRUE(c.map(DiagMapIndex::Normals).present);
    for (const DiagMapView& m : b.diagMaps) EXPECT_FALSE(m.present);

    // A record's head alone copies, without the maps.
    const FrameStatsHead head = c;
    EXPECT_EQ(head.shadedSubpx, 17u);
}

// ---------------------------------------------------------------------------
// The store of diagnostic map sets: what a job takes from it is exactly what
// allocDiagMaps gives (shapes, initial values, bit for bit), whether the set
// is new or handed on from a job that wrote into it; a set is handed on only
// to maps of the same shapes, and the store holds one set at a time when
// each job gives its set back before the next takes one.

// Every map of `got` has the presence, shape and bits of the same map of
// `want`.
void expectSameMaps(const FrameStats& got, const FrameStats& want) {
    for (std::size_t i = 0; i < kDiagMapCount; ++i) {
        SCOPED_TRACE("map " + std::to_string(i));
        const DiagMapView& g = got.diagMaps[i];
        const DiagMapView& w = want.diagMaps[i];
        ASSERT_EQ(g.present, w.present);
        if (!w.present) continue;
        ASSERT_EQ(g.array.ndim, w.array.ndim);
        for (std::uint32_t d = 0; d < w.array.ndim; ++d) {
            ASSERT_EQ(g.array.shape[d], w.array.shape[d]);
            ASSERT_EQ(g.array.strides[d], w.array.strides[d]);
        }
        ASSERT_EQ(g.array.count, w.array.count);
        EXPECT_EQ(std::memcmp(g.values(), w.values(), sizeof(double) * w.array.count), 0);
    }
}

// Writes `v` into every cell of every present map.
void scribble(FrameStats& st, double v) {
    for (DiagMapView& m : st.diagMaps)
        if (m.present)
            for (std::uint32_t k = 0; k < m.array.count; ++k) m.values()[k] = v;
}

struct Shape {
    DiagFlags flags;
    DiagMapGeometry geometry;
};

// Small maps (from the heap, filled by the calling thread) and maps past the
// size from which the fill is shared among the workers and bypasses the
// cache (several MiB each; every row of some maps ends off a 32-byte
// boundary).
const Shape kShapes[] = {
    {allFlags(), {10, 5, 2, 4}},
    {DiagFlags{}, {4, 3, 1, 16}},
    {allFlags(), {331, 257, 3, 16}},
    {DiagFlags{}, {640, 480, 2, 32}},
};

TEST(DiagMapStore, NewSetsHoldWhatAllocDiagMapsGives) {
    WorkerPool pool(3);
    for (const Shape& sh : kShapes) {
        for (const std::uint32_t workers : {1u, 4u}) {
            SCOPED_TRACE(std::to_string(sh.geometry.width) + " workers " + std::to_string(workers));
            FrameStats want;
            ASSERT_EQ(allocDiagMaps(want, sh.flags, sh.geometry), ErrorCode::Ok);
            DiagMapStore store;
            FrameStats got;
            ASSERT_EQ(store.acquire(got, sh.flags, sh.geometry, WorkerGroup{&pool, workers}),
                      ErrorCode::Ok);
            expectSameMaps(got, want);
        }
    }
}

// A set handed on is the same memory, reset where the last job said it
// wrote; where that job may have written anywhere (its raster stage did not
// end) every cell is reset.
TEST(DiagMapStore, HandedOnSetsAreResetWhereTheLastJobWrote) {
    WorkerPool pool(3);
    for (const Shape& sh : kShapes) {
        for (const bool complete : {true, false}) {
            SCOPED_TRACE(std::to_string(sh.geometry.width) + (complete ? " complete" : ""));
            FrameStats want;
            ASSERT_EQ(allocDiagMaps(want, sh.flags, sh.geometry), ErrorCode::Ok);
            DiagMapStore store;
            FrameStats job;
            const WorkerGroup workers{&pool, 4};
            ASSERT_EQ(store.acquire(job, sh.flags, sh.geometry, workers), ErrorCode::Ok);
            const double* first = job.diagMaps[4].values();
            const std::uint64_t sw = std::uint64_t{sh.geometry.width} * sh.geometry.subSample;
            const std::uint64_t shh = std::uint64_t{sh.geometry.height} * sh.geometry.subSample;
            if (complete) {
                // Writes into a box of every per-sample map and the tile
                // maps, recorded as the rasteriser records them.
                const std::uint64_t x0 = 1, y0 = 2, x1 = sw - 1, y1 = shh / 2 + 1;
                std::uint32_t bits = 0;
                for (std::size_t i = 0; i < kDiagMapCount; ++i) {
                    DiagMapView& m = job.diagMaps[i];
                    if (!m.present) continue;
                    const DiagMapShape shape = diagMapShape(static_cast<DiagMapIndex>(i));
                    if (shape == DiagMapShape::Pixel) continue;  // never written
                    bits |= 1u << i;
                    if (shape == DiagMapShape::Tile) {
                        for (std::uint32_t k = 0; k < m.array.count; ++k) m.values()[k] = 7.0;
                        continue;
                    }
                    const std::uint32_t d = m.array.ndim;
                    const std::uint32_t planes = d == 3 ? m.array.shape[0] : 1;
                    for (std::uint32_t c = 0; c < planes; ++c)
                        for (std::uint64_t y = y0; y < y1; ++y)
                            for (std::uint64_t x = x0; x < x1; ++x)
                                m.values()[(d == 3 ? c * m.array.strides[0] : 0) +
                                           y * m.array.strides[d - 2] + x] = -1.5;
                }
                job.mapWrites.add(bits, x0, y0, x1, y1);
                job.mapWrites.complete = true;
            } else {
                scribble(job, 3.25);
                job.mapWrites.add(1u << 4, 0, 0, 1, 1);  // far less than was written
            }
            releaseDiagMaps(job);
            FrameStats next;
            ASSERT_EQ(store.acquire(next, sh.flags, sh.geometry, workers), ErrorCode::Ok);
            EXPECT_EQ(next.diagMaps[4].values(), first);
            expectSameMaps(next, want);
        }
    }
}

// Maps of other shapes (another camera, tile side or flag set) get a set of
// their own; the sets nobody holds go first, so that jobs that give their
// sets back one after the other hold one set at a time. A set still held
// (a save slot's) is never handed out twice.
TEST(DiagMapStore, OneSetAtATimeAndNeverTwoHolders) {
    DiagMapStore store;
    const DiagMapGeometry a{64, 48, 2, 16}, b{64, 48, 2, 32}, c{80, 48, 2, 16};
    FrameStats job;
    ASSERT_EQ(store.acquire(job, DiagFlags{}, a, WorkerGroup{}), ErrorCode::Ok);
    const std::size_t oneA = store.bytesHeld();
    EXPECT_GE(oneA, 9u * 96 * 128 * sizeof(double));
    FrameStats held;  // a second job while the first still holds its set
    ASSERT_EQ(store.acquire(held, DiagFlags{}, a, WorkerGroup{}), ErrorCode::Ok);
    EXPECT_NE(held.diagMaps[4].values(), job.diagMaps[4].values());
    EXPECT_EQ(store.bytesHeld(), 2 * oneA);
    releaseDiagMaps(held);
    releaseDiagMaps(job);
    for (const auto& [flags, g] : {std::pair{DiagFlags{}, b}, std::pair{DiagFlags{}, c},
                                   std::pair{allFlags(), c}, std::pair{DiagFlags{}, a}}) {
        FrameStats next;
        ASSERT_EQ(store.acquire(next, flags, g, WorkerGroup{}), ErrorCode::Ok);
        const std::size_t one = store.bytesHeld();  // the set of the shape before is gone
        const double* status = next.map(DiagMapIndex::SolverStatus).values();
        FrameStats want;
        ASSERT_EQ(allocDiagMaps(want, flags, g), ErrorCode::Ok);
        expectSameMaps(next, want);
        scribble(next, 1.0);  // without a record of where: reset in full
        releaseDiagMaps(next);
        FrameStats again;
        ASSERT_EQ(store.acquire(again, flags, g, WorkerGroup{}), ErrorCode::Ok);
        EXPECT_EQ(again.map(DiagMapIndex::SolverStatus).values(), status);
        EXPECT_EQ(store.bytesHeld(), one);
        expectSameMaps(again, want);
    }
    EXPECT_EQ(store.bytesHeld(), oneA);  // the last shape was a's: one set of it
    store.releaseUnused();
    EXPECT_EQ(store.bytesHeld(), 0u);
}

// A record gives its set back from whatever thread finishes it (the save
// thread of an asynchronous saver), and a move hands the set over with it.
TEST(DiagMapStore, SetsGoBackFromAnyThreadAndMoveWithTheirRecord) {
    DiagMapStore store;
    const DiagMapGeometry g{32, 16, 2, 8};
    FrameStats job;
    ASSERT_EQ(store.acquire(job, allFlags(), g, WorkerGroup{}), ErrorCode::Ok);
    double* xi = job.map(DiagMapIndex::Xi).values();
    FrameStats moved(std::move(job));
    EXPECT_EQ(job.mapSet, nullptr);
    EXPECT_EQ(moved.map(DiagMapIndex::Xi).values(), xi);
    std::thread saver([&moved] { releaseDiagMaps(moved); });
    saver.join();
    FrameStats next;
    ASSERT_EQ(store.acquire(next, allFlags(), g, WorkerGroup{}), ErrorCode::Ok);
    EXPECT_EQ(next.map(DiagMapIndex::Xi).values(), xi);
}

TEST(DiagMapStore, RefusalsLeaveNothingHeld) {
    DiagMapStore store;
    FrameStats st;
    EXPECT_EQ(store.acquire(st, allFlags(), {10, 5, 2, 0}, WorkerGroup{}),
              ErrorCode::DivisionByZero);
    EXPECT_EQ(store.acquire(st, allFlags(), {16384, 16384, 2, 16}, WorkerGroup{}),
              ErrorCode::OutOfMemory);
    EXPECT_EQ(store.acquire(st, allFlags(), {0xffffffffu, 0xffffffffu, 255, 1}, WorkerGroup{}),
              ErrorCode::OutOfMemory);
    for (const DiagMapView& m : st.diagMaps) EXPECT_FALSE(m.present);
    EXPECT_EQ(st.mapSet, nullptr);
    EXPECT_EQ(store.bytesHeld(), 0u);
}

}  // namespace
}  // namespace pexal

namespace pexal {
namespace {

// The per-worker blocks of a dispatch are added into the job's head: every
// counter and time is a sum, the entries per tile a maximum, and what the
// report writes (the run record, the three counts) is not touched.
TEST(FrameStatsHeadMerge, SumsCountersAndTimesAndTakesTheLargestTile) {
    FrameStatsHead into;
    into.solverCalls = 5;
    into.elemLoopNs = 1.5;
    into.maxEntriesPerTile = 9;
    into.nodeCount = 77;
    into.run.rasterWorkersUsed = 3;
    FrameStatsHead w;
    w.solverCalls = 8;
    w.solverIterations = 21;
    w.solverFailed = 2;
    w.tessChecks = 40;
    w.tessPasses = 33;
    w.shadedSubpx = 64;
    w.depthTests = 1;
    w.depthTestsFailed = 1;
    w.camInvertNs = 2.0;
    w.elemLoopNs = 4.0;
    w.tileResolveNs = 0.5;
    w.maxEntriesPerTile = 4;
    w.nodeCount = 5;
    w.elementCount = 6;
    w.visibleElementCount = 7;
    w.run.rasterWorkersUsed = 8;
    // A counter added to RasterCounters needs its value and its merged
    // result here.
    EXPECT_EQ(test::zeroCounters(w), std::vector<const char*>{});
    into.addCounters(w);
    into.addCounters(w);
    EXPECT_EQ(into.solverCalls, 21u);
    EXPECT_EQ(into.solverIterations, 42u);
    EXPECT_EQ(into.solverFailed, 4u);
    EXPECT_EQ(into.tessChecks, 80u);
    EXPECT_EQ(into.tessPasses, 66u);
    EXPECT_EQ(into.shadedSubpx, 128u);
    EXPECT_EQ(into.depthTests, 2u);
    EXPECT_EQ(into.depthTestsFailed, 2u);
    EXPECT_EQ(into.camInvertNs, 4.0);
    EXPECT_EQ(into.elemLoopNs, 9.5);
    EXPECT_EQ(into.tileResolveNs, 1.0);
    EXPECT_EQ(into.maxEntriesPerTile, 9u);
    w.maxEntriesPerTile = 12;
    into.addCounters(w);
    EXPECT_EQ(into.maxEntriesPerTile, 12u);
    EXPECT_EQ(into.nodeCount, 77u);
    EXPECT_EQ(into.elementCount, 0u);
    EXPECT_EQ(into.visibleElementCount, 0u);
    EXPECT_EQ(into.run.rasterWorkersUsed, 3u);
}

}  // namespace
}  // namespace pexal
