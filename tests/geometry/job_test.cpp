// The geometry job (tile size, field ranges, diagnostic maps, collection and
// binning) and the scheduling of a batch of jobs.
#include "geometry/job.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "geometry/snapshot.h"
#include "scene_fixture.h"

namespace pexal {
namespace {

using test::makePlate;
using test::TestCamera;
using test::TestMesh;
using test::TestPool;

// Checks the rules that shape one geometry job, then whole jobs, then batches run as a stage. The
// small rules (tile size, field range, worker shares) are called directly with tables of inputs.
// The later tests build jobs through JobFixture, whose options, camera and mesh snapshot the jobs
// point to, so the fixture has to outlive them. A run fills the GeometryJob in place, and
// entriesOf copies the binning out so that different worker counts and scheduling modes can be
// compared byte for byte.
TEST(JobTileSize, HalvingRuleAndOverrides) {
    struct Case {
        const char* name;
        BufferMode mode;
        std::uint32_t w, h, s;
        std::uint16_t halo, tmin, tmax;
        OptionalU16 tileOverride, globalOverride;
        std::uint16_t expected;
    } cases[] = {
        {"S 2, h 0: 256 .. 32", BufferMode::TileLocal, 640, 480, 2, 0, 1, 256, {}, {}, 32},
        {"S 4, h 1: 256 .. 16", BufferMode::TileLocal, 640, 480, 4, 1, 1, 256, {}, {}, 16},
        {"stops at the minimum", BufferMode::TileLocal, 640, 480, 4, 0, 48, 256, {}, {}, 48},
        {"1 x 1 image", BufferMode::TileLocal, 1, 1, 2, 0, 1, 256, {}, {}, 1},
        {"maximum below the image", BufferMode::TileLocal, 640, 480, 1, 0, 1, 20, {}, {}, 20},
        {"tile override", BufferMode::TileLocal, 640, 480, 2, 0, 1, 256, {40, true}, {}, 40},
        {"global minimum / S", BufferMode::GlobalSubpxFull, 640, 480, 2, 0, 1, 256, {}, {}, 32},
        {"global override / S",
         BufferMode::GlobalSubpxStripe,
         640,
         480,
         4,
         3,
         1,
         256,
         {},
         {64, true},
         16},
    };
    // The size starts from the maximum, cut to the image, and is halved until a tile is small
    // enough. At S 2 the row 256, 128, 64, 32 ends at 32. With a minimum of 48, halving 64 would
    // go below it, so 48 itself is the result. The global modes divide a size in subpixels by S:
    // an override of 64 at S 4 gives 16.
    for (const Case& c : cases) {
        RenderOptions o;
        o.bufferMode = c.mode;
        o.tileSizeMin = c.tmin;
        o.tileSizeMax = c.tmax;
        o.tileSizeOverride = c.tileOverride;
        o.globalSubpxTileSizeOverride = c.globalOverride;
        CameraWorkRecord cam;
        cam.width = c.w;
        cam.height = c.h;
        cam.subSample = c.s;
        EXPECT_EQ(jobTileSize(o, cam, c.halo), c.expected) << c.name;
    }
}

// One mesh view is changed step by step, so each check inherits the settings made before it and
// the order of the blocks matters.
TEST(JobFieldRange, PerFrameScanAndWholeRun) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    TestMesh m = makePlate(ElementKind::Quad4, 1, 1, 0, 1, 0, 1);  // 9 nodes
    std::vector<double> f(2 * 9, 0.0);
    for (int i = 0; i < 9; ++i) {
        f[i] = i == 0 ? nan : 2.0 * i;  // frame 0: NaN, 2, 4, ..., 16
        f[9 + i] = nan;                 // frame 1: all NaN
    }
    m.setField(2, 1, f);
    TestPool pool;
    const WorkerGroup g = pool.group(4);
    m.view.common.scaleStrategy = ScaleStrategy::OwnMinMax;
    FieldRange r = jobFieldRange(g, m.view, 0, nullptr);
    EXPECT_EQ(r.valid, 1);
    EXPECT_EQ(r.minimum, 2.0);  // the leading NaN is replaced
    EXPECT_EQ(r.range, 14.0);
    r = jobFieldRange(g, m.view, 5, nullptr);  // past the last frame: frame 1
    // With no number in the frame the minimum stays NaN, while the range falls back to 1 and not
    // to a NaN difference.
    EXPECT_TRUE(std::isnan(r.minimum));
    EXPECT_EQ(r.range, 1.0);
    m.view.common.scaleStrategy = ScaleStrategy::GivenBounds;
    // Equal bounds span zero, and since value scaling divides by the range, 1 takes its place.
    m.view.common.rangeMin = m.view.common.rangeMax = 3.0;
    r = jobFieldRange(g, m.view, 0, nullptr);
    EXPECT_EQ(r.minimum, 3.0);
    EXPECT_EQ(r.range, 1.0);
    m.view.common.scaleStrategy = ScaleStrategy::AsIs;
    r = jobFieldRange(g, m.view, 0, nullptr);
    EXPECT_EQ(r.minimum, 0.0);
    EXPECT_EQ(r.range, 1.0);
    // Scale-over: the driver's whole-run range as it is.
    m.view.fieldShader.scaleOver = 1;
    // The second member is a width and not an upper bound: this range runs from -1 to 4. It wins
    // over the AsIs strategy still set, which gave 0 and 1 just before.
    const FieldRange whole{-1.0, 5.0, 1};
    r = jobFieldRange(g, m.view, 0, &whole);
    EXPECT_EQ(r.minimum, -1.0);
    EXPECT_EQ(r.range, 5.0);
    // Another shader: not valid.
    m.view.shaderKind = ShaderKind::FuncGray;
    EXPECT_EQ(jobFieldRange(g, m.view, 0, &whole).valid, 0);
}

TEST(GeometryStage, WorkerSharesOfAWave) {
    struct Case {
        std::uint32_t g, c, n;
        std::vector<std::uint16_t> shares;
    } cases[] = {{8, 4, 3, {3, 3, 2}},
                 {8, 4, 2, {4, 4}},
                 {16, 4, 2, {4, 4}},
                 {4, 1, 4, {1, 1, 1, 1}},
                 {3, 8, 1, {3}}};
    for (const Case& c : cases) {
        std::vector<std::uint16_t> s(c.n);
        // The first argument is split evenly, the remainder goes one each to the first entries,
        // and the second argument caps a share: 8 over 3 is 2 with 2 left, giving 3, 3, 2, while
        // 16 over 2 would be 8 but is cut to 4.
        dealWorkerShares(c.g, c.c, s.data(), c.n);
        EXPECT_EQ(s, c.shares);
    }
}

// A render job's geometry over a two-mesh scene.
struct JobFixture {
    TestCamera camera{320, 240};
    std::vector<TestMesh> meshes;
    Arena driverArena;
    MeshView* snapshot = nullptr;
    RenderOptions options;

    JobFixture() {
        // The two plates overlap for x from -0.2 to 0.4, and the second runs to 3.4, past the
        // image's right edge, so part of it is culled.
        meshes.push_back(makePlate(ElementKind::Tri3, 6, 4, -1.2, 0.4, -0.8, 0.8));
        meshes.push_back(makePlate(ElementKind::Quad8, 3, 3, -0.2, 3.4, -1.1, 1.4));
        std::vector<MeshView> views;
        for (auto& m : meshes) views.push_back(m.view);
        Result<MeshView*> s = snapshotMeshes(views.data(), 2, driverArena);
        // ASSERT_TRUE returns from its function with a void expression, which a constructor does
        // not allow, so this check is the non-fatal one.
        EXPECT_TRUE(s.ok());
        snapshot = s.value;
    }

    // A job with the arena it allocates from. Jobs of one wave can run at the same time, so each
    // has an arena of its own.
    struct Job {
        Arena arena;
        GeometryJob geometry;
    };
    // The job lives on the heap because geometry.arena points at its neighbour in the same object;
    // moving a Job by value would leave that pointer at the old place. Options and camera are
    // pointers as well, so a change in the fixture after this call still reaches the job.
    std::unique_ptr<Job> job(std::uint32_t frame = 0) {
        auto j = std::make_unique<Job>();
        j->geometry.options = &options;
        j->geometry.camera = &camera.rec;
        j->geometry.frameIndex = frame;
        j->geometry.meshes = snapshot;
        j->geometry.meshCount = 2;
        j->geometry.arena = &j->arena;
        return j;
    }
};

std::vector<ElemTileEntry> entriesOf(const GeometryJob& g) {
    return {g.binning.entries, g.binning.entries + g.binning.entryCount};
}

TEST(GeometryJobRun, CollectsMeshesAndBinsTheVisibleElements) {
    JobFixture f;
    TestPool pool;
    auto one = f.job();
    ASSERT_EQ(runGeometryJob(&pool.pool, one->geometry, 1), ErrorCode::Ok);
    const GeometryJob& g = one->geometry;
    EXPECT_TRUE(g.startTimeSet);
    EXPECT_EQ(g.tileSize, 30);  // 240, 120, 60, 30: (30 x 2)^2 < 5448
    ASSERT_EQ(g.meshResultCount, 2u);
    EXPECT_EQ(g.elementTotal, 6u * 4 * 2 + 9);
    EXPECT_EQ(g.nodeTotal, f.meshes[0].nodes() + f.meshes[1].nodes());
    EXPECT_EQ(g.visibleTotal, g.visibleCounts[0] + g.visibleCounts[1]);
    EXPECT_GT(g.visibleCounts[0], 0u);
    EXPECT_LT(g.visibleCounts[1], 9u);  // partly outside the image
    EXPECT_EQ(g.preparedMeshes[1].elementKind, ElementKind::Quad8);
    EXPECT_EQ(g.elementBounds[1].count, g.visibleCounts[1]);
    EXPECT_EQ(g.binning.present, 1);
    EXPECT_GT(g.binning.entryCount, g.visibleTotal);
    EXPECT_EQ(g.haloPx, f.camera.rec.psfKernel.haloPx);
    EXPECT_GE(g.times.geometryPrepNs, g.times.prepFrameNs);
    // Entries of a tile reference rows that exist.
    for (const ElemTileEntry& e : entriesOf(g)) ASSERT_LT(e.element, g.visibleCounts[e.mesh]);

    // The same job with 15 workers gives the same binning.
    auto many = f.job();
    ASSERT_EQ(runGeometryJob(&pool.pool, many->geometry, 15), ErrorCode::Ok);
    const auto a = entriesOf(g), b = entriesOf(many->geometry);
    // The sizes have to agree first, since memcmp reads a.size() entries from both. The byte
    // comparison then also demands the same order of entries.
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(ElemTileEntry)), 0);
}

// The halo a job renders with: the override when the options give one, else
// the camera's point-spread halo; the tile size is chosen with it.
TEST(GeometryJobRun, RecordsTheHaloItUsed) {
    JobFixture f;
    f.options.rasterHaloPxOverride = {7, true};
    TestPool pool;
    auto j = f.job();
    ASSERT_EQ(runGeometryJob(&pool.pool, j->geometry, 2), ErrorCode::Ok);
    EXPECT_EQ(j->geometry.haloPx, 7);
    EXPECT_EQ(j->geometry.tileSize, jobTileSize(f.options, f.camera.rec, 7));
}

TEST(GeometryJobRun, GlobalModesBinWithTheGlobalRules) {
    JobFixture f;
    f.options.bufferMode = BufferMode::GlobalSubpxFull;
    // Given in subpixels: 64 at two subpixels per pixel is the tile size of 32 pixels expected
    // below.
    f.options.globalSubpxTileSizeMin = 64;
    TestPool pool;
    auto j = f.job();
    ASSERT_EQ(runGeometryJob(&pool.pool, j->geometry, 3), ErrorCode::Ok);
    EXPECT_EQ(j->geometry.tileSize, 32);
    ASSERT_GT(j->geometry.binning.tileCount, 0u);
    const TileRecord& t = j->geometry.binning.tiles[0];
    EXPECT_EQ(t.coreSubpxX0, t.coreX0 * 2);
    for (const ElemTileEntry& e : entriesOf(j->geometry)) EXPECT_TRUE(e.x0 < e.x1 && e.y0 < e.y1);
}

// In stripe mode the job is binned as a whole only when it is one stripe:
// with several, each stripe is binned on its own (nothing would draw from a
// binning of the whole height), all in one pass where it can be, and the
// stripes are handed to the raster stage through the job's stripe binnings.
TEST(GeometryJobRun, StripeModeBinsTheWholeJobOnlyForOneStripe) {
    // The image has 240 pixel rows, 480 in subpixels, so a stripe of 480 or 1000 rows holds it
    // whole, 479 leaves a second stripe of one row and 64 makes eight.
    const struct {
        std::uint16_t stripeRows;
        bool binned;
    } cases[] = {{480, true}, {1000, true}, {479, false}, {64, false}};
    for (const auto& c : cases) {
        JobFixture f;
        f.options.bufferMode = BufferMode::GlobalSubpxStripe;
        f.options.globalSubpxStripeSizeOverride = {c.stripeRows, true};
        TestPool pool;
        StripeBinning storage;
        auto j = f.job();
        j->geometry.stripeStorage = &storage;
        ASSERT_EQ(runGeometryJob(&pool.pool, j->geometry, 2), ErrorCode::Ok);
        EXPECT_EQ(j->geometry.binning.present != 0, c.binned) << c.stripeRows;
        EXPECT_EQ(j->geometry.binning.tileCount != 0, c.binned) << c.stripeRows;
        EXPECT_EQ(j->geometry.stripes != nullptr, !c.binned) << c.stripeRows;
        EXPECT_EQ(storage.allBinned(), !c.binned) << c.stripeRows;
        EXPECT_GT(j->geometry.visibleTotal, 0u);
        if (c.binned) continue;
        // The stripes' binnings are those of binning each stripe's rows on
        // its own.
        const std::uint32_t stripes = (480 + c.stripeRows - 1) / c.stripeRows;
        for (std::uint32_t i = 0; i < stripes; ++i) {
            // Stripe bounds go from subpixel to pixel rows by integer division. With 479 rows the
            // first stripe is 0 to 239 (479 / 2) and the second 239 to 240.
            const std::uint32_t y0 = i * c.stripeRows / 2;
            const std::uint32_t y1 = std::min<std::uint32_t>((i + 1) * c.stripeRows, 480) / 2;
            Result<HeapTileBinning> own = binElementsToTilesHeap(
                j->geometry.tileSize, 2, 320, 240, y0, y1, j->geometry.haloPx,
                j->geometry.elementBounds, j->geometry.meshResultCount);
            ASSERT_TRUE(own.ok());
            const Result<TileBinning> got = j->geometry.stripes->binning(i, &pool.pool, 3);
            ASSERT_TRUE(got.ok());
            ASSERT_EQ(got.value.tileCount, own.value.view().tileCount) << i;
            ASSERT_EQ(got.value.entryCount, own.value.view().entryCount) << i;
        }
    }
}

TEST(GeometryStage, EveryModeGivesTheResultsOfSingleJobs) {
    JobFixture f;
    TestPool pool(7);
    auto reference = f.job(0);
    ASSERT_EQ(runGeometryJob(&pool.pool, reference->geometry, 1), ErrorCode::Ok);
    const auto want = entriesOf(reference->geometry);
    struct Case {
        GeometrySchedulingMode mode;
        std::uint16_t inFlight, perJob, groupWorkers;
        std::uint32_t sceneElements;
    } cases[] = {{GeometrySchedulingMode::InFlight, 3, 4, 8, 0},
                 {GeometrySchedulingMode::InFlight, 6, 1, 4, 0},
                 {GeometrySchedulingMode::OneAtATime, 1, 3, 8, 0},
                 {GeometrySchedulingMode::Automatic, 3, 2, 8, 99999},
                 {GeometrySchedulingMode::Automatic, 3, 2, 8, 100000},
                 {GeometrySchedulingMode::InFlight, 0, 0, 0, 0}};
    // Five jobs at three in flight take two waves, three and two; with six in flight one wave
    // holds them. The two Automatic rows differ just in the scene's element count, 99999 against
    // 100000, and the last row passes zeros throughout, which has to work too.
    for (const Case& c : cases) {
        f.options.geometrySchedulingMode = c.mode;
        f.options.geomJobsInFlight = c.inFlight;
        f.options.geomWorkersPerJob = c.perJob;
        std::vector<std::unique_ptr<JobFixture::Job>> jobs;
        std::vector<GeometryJob*> ptrs;
        for (int i = 0; i < 5; ++i) {
            jobs.push_back(f.job(0));
            // The pointer stays good when the jobs vector grows, because growth moves the
            // unique_ptr and not the Job behind it.
            ptrs.push_back(&jobs.back()->geometry);
        }
        ASSERT_EQ(runGeometryStage(&pool.pool, c.groupWorkers, f.options, c.sceneElements,
                                   ptrs.data(), 5),
                  ErrorCode::Ok);
        for (GeometryJob* g : ptrs) {
            const auto got = entriesOf(*g);
            ASSERT_EQ(got.size(), want.size());
            EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(ElemTileEntry)), 0);
        }
    }
    EXPECT_EQ(runGeometryStage(&pool.pool, 8, f.options, 0, nullptr, 0), ErrorCode::Ok);
}

TEST(GeometryStage, FirstErrorEndsTheStage) {
    JobFixture f;
    TestPool pool(7);
    // A camera whose image is too wide for the tile binning fails its job.
    TestCamera wide(70000, 10);
    f.options.geometrySchedulingMode = GeometrySchedulingMode::InFlight;
    f.options.geomJobsInFlight = 3;
    f.options.geomWorkersPerJob = 2;
    // Job 3 is the first of the second wave, so its case shows that an error is also reported
    // after a wave that succeeded.
    for (std::uint32_t failing : {0u, 2u, 3u}) {
        std::vector<std::unique_ptr<JobFixture::Job>> jobs;
        std::vector<GeometryJob*> ptrs;
        for (std::uint32_t i = 0; i < 6; ++i) {
            jobs.push_back(f.job(0));
            if (i == failing) jobs.back()->geometry.camera = &wide.rec;
            ptrs.push_back(&jobs.back()->geometry);
        }
        // Waves of three: a failing task (0) or calling-thread job (2) ends the
        // first wave; the second wave (3 .. 5) never starts.
        EXPECT_EQ(runGeometryStage(&pool.pool, 6, f.options, 0, ptrs.data(), 6),
                  ErrorCode::Overflow)
            << failing;
        // With job 3 failing, job 4 is in the same wave and may have started, so nothing is
        // asserted about it.
        if (failing < 3) EXPECT_FALSE(jobs[4]->geometry.startTimeSet) << failing;
    }
}

}  // namespace
}  // namespace pexal
