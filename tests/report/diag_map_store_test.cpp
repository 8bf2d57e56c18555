// The store of diagnostic map sets: what a job takes from it is exactly what
// allocDiagMaps gives (shapes, initial values, bit for bit), whether the set
// is new or handed on from a job that wrote into it; a set is handed on only
// to maps of the same shapes, and the store holds one set at a time when
// each job gives its set back before the next takes one.
#include "report/diag_map_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "platform/worker_pool.h"

namespace pexal {
namespace {

DiagFlags allFlags() {
    DiagFlags f;
    f.solverTable = f.iters = f.xi = f.eta = f.conv = f.jdet = true;
    f.tileTiming = f.tileDensity = f.tileOccupancy = true;
    f.depth = f.earlyout = f.occupancy = f.normals = true;
    return f;
}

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
