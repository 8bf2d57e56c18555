// The statistics levels side by side: every one of the 54 element routines
// (6 element kinds x 9 shader kinds) at no, summary and full statistics, in
// the tile-local and in the global buffer family.
//
// - Within a family the three levels draw the same image, bit for bit.
// - The summary counters equal the counters the full level writes.
// - The fixture tiles both families alike (halo 0, the same tile grid), so
//   the counters agree across the families too, and so do the normals and,
//   at S a power of two with seed reuse off, every per-sample map.
//
// The scene: a sheared plate of 4 x 3 cells at depth 10 and, in front of
// part of it, a second plate of the same kind at depth 8 (depth tests that
// fail and pass), over a 24 x 20 image whose width is not a multiple of the
// 8-pixel tiles' octets at S = 3. Both plates hang over the image's top and
// right edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "raster_tile_fixture.h"
#include "report/frame_stats.h"

namespace pexal::testing_raster {
namespace {

const ShaderKind kShaders[] = {
    ShaderKind::Nodal,      ShaderKind::TexGrayU8, ShaderKind::TexGrayU16,
    ShaderKind::TexGrayF64, ShaderKind::TexRgbU8,  ShaderKind::TexRgbU16,
    ShaderKind::TexRgbF64,  ShaderKind::FuncGray,  ShaderKind::FuncRgb};

bool isRgbTexture(ShaderKind sh) {
    return sh == ShaderKind::TexRgbF64 || sh == ShaderKind::TexRgbU8 || sh == ShaderKind::TexRgbU16;
}

MeshBuilder plateMesh(ElementKind kind, ShaderKind sh, double x0, double x1, double y0, double y1,
                      int nx, int ny, double z) {
    MeshBuilder b;
    b.kind = kind;
    b.shader = sh;
    b.channels = 3;
    b.field = [](std::uint32_t c, double x, double y) { return x * (c + 1) - 0.5 * y; };
    b.elements = plate(kind, x0, x1, y0, y1, nx, ny, z, 0.25);
    b.coords = [](double x, double y, double(&c)[3]) {
        c[0] = x / 24.0;
        c[1] = y / 20.0;
        c[2] = 0.5;
    };
    b.funcParams.scale0 = 0.75;
    b.funcParams.scale1 = 1.25;
    b.funcParams.offset0 = 0.375;
    b.funcParams.gain = 1.5;
    b.funcParams.bias = 0.25;
    b.funcParams.lead = 0.5;
    for (int k = 0; k < 23; ++k) b.funcParams.builtinParams[k] = 0.3 + 0.1 * k;
    b.outputScale = 2.0;
    b.outputOffset = 0.125;
    b.normalZ = [](double x, double y) { return x / 24.0 - y / 40.0; };
    b.texChannels = isRgbTexture(sh) ? 3 : 1;
    b.texHeight = b.texWidth = 2;
    b.texels = {0, 200, 10, 250, 0, 40, 1, 50, 3, 100, 7, 90};
    b.texels.resize(4 * b.texChannels);
    return b;
}

Scene sceneOf(ElementKind kind, ShaderKind sh, std::uint32_t S, std::uint8_t seedMode) {
    Scene s;
    s.cam = makeCamera(24, 20, S);
    s.planes = 3;
    s.tileSize = 8;
    s.seedMode = seedMode;
    s.add(plateMesh(kind, sh, 2.5, 25.5, -1.5, 18.5, 4, 3, 10.0));
    s.add(plateMesh(kind, sh, 6.25, 14.75, 4.5, 12.5, 2, 1, 8.0));
    return s;
}

DiagFlags everyMap() {
    DiagFlags f;
    f.solverTable = f.iters = f.xi = f.eta = f.conv = f.jdet = true;
    f.tileTiming = f.tileDensity = f.tileOccupancy = true;
    f.depth = f.earlyout = f.occupancy = f.normals = true;
    return f;
}

struct Maps {
    FrameStats st;
    explicit Maps(const Scene& s) {
        EXPECT_EQ(
            allocDiagMaps(st, everyMap(), {s.cam.width, s.cam.height, s.cam.subSample, s.tileSize}),
            ErrorCode::Ok);
    }
    ~Maps() { releaseDiagMaps(st); }
    Maps(const Maps&) = delete;
    Maps& operator=(const Maps&) = delete;
    std::vector<double> copy(DiagMapIndex i) const {
        const DiagMapView& m = st.map(i);
        return {m.values(), m.values() + m.array.count};
    }
};

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The counters of a block that do not depend on a clock.
void expectSameCounters(const FrameStatsHead& a, const FrameStatsHead& b, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(a.solverCalls, b.solverCalls);
    EXPECT_EQ(a.solverIterations, b.solverIterations);
    EXPECT_EQ(a.solverFailed, b.solverFailed);
    EXPECT_EQ(a.tessChecks, b.tessChecks);
    EXPECT_EQ(a.tessPasses, b.tessPasses);
    EXPECT_EQ(a.shadedSubpx, b.shadedSubpx);
    EXPECT_EQ(a.depthTests, b.depthTests);
    EXPECT_EQ(a.depthTestsFailed, b.depthTestsFailed);
    EXPECT_EQ(a.maxEntriesPerTile, b.maxEntriesPerTile);
}

// One family at the three levels.
struct FamilyRun {
    RenderResult none, summary, full;
    FrameStatsHead counters;
};

template <bool Global>
void runFamily(Scene& s, Maps& maps, FamilyRun& out) {
    if constexpr (Global) {
        out.none = renderGlobal(s);
        out.summary = renderGlobal<StatsLevel::Summary>(s, nullptr, nullptr, &out.counters);
        out.full = renderGlobal<StatsLevel::Full>(s, nullptr, nullptr, &maps.st, &maps.st);
    } else {
        out.none = renderLocal(s);
        out.summary = renderLocal<StatsLevel::Summary>(s, nullptr, &out.counters);
        out.full = renderLocal<StatsLevel::Full>(s, nullptr, &maps.st, &maps.st);
    }
}

// The maps compared across the families: every per-sample map (the tile
// timings hold clock readings).
const DiagMapIndex kSampleMaps[] = {
    DiagMapIndex::Iters,         DiagMapIndex::Xi,           DiagMapIndex::Eta,
    DiagMapIndex::Conv,          DiagMapIndex::SolverStatus, DiagMapIndex::PreDomConv,
    DiagMapIndex::HitIterLim,    DiagMapIndex::Jdet,         DiagMapIndex::ResidMag,
    DiagMapIndex::ResidX,        DiagMapIndex::ResidY,       DiagMapIndex::W,
    DiagMapIndex::NormResidMag,  DiagMapIndex::DomViolation, DiagMapIndex::Occupancy,
    DiagMapIndex::Depth,         DiagMapIndex::Earlyout,     DiagMapIndex::TileDensity,
    DiagMapIndex::TileOccupancy,
};

TEST(StatisticsConformance, LevelsAndFamiliesOfEveryRoutineAgree) {
    for (ElementKind kind : kAllKinds) {
        for (ShaderKind sh : kShaders) {
            for (std::uint32_t S : {2u, 3u}) {
                const std::uint8_t seedMode = S == 2 ? 1 : 0;
                SCOPED_TRACE(testing::Message() << kindName(kind) << " shader " << int(sh) << " S "
                                                << S << " seed mode " << int(seedMode));
                Scene s = sceneOf(kind, sh, S, seedMode);
                Maps localMaps(s), globalMaps(s);
                FamilyRun local, global;
                runFamily<false>(s, localMaps, local);
                runFamily<true>(s, globalMaps, global);
                for (const FamilyRun* f : {&local, &global}) {
                    ASSERT_EQ(f->none.code, ErrorCode::Ok);
                    ASSERT_EQ(f->summary.code, ErrorCode::Ok);
                    ASSERT_EQ(f->full.code, ErrorCode::Ok);
                    EXPECT_TRUE(sameBits(f->summary.image.v, f->none.image.v));
                    EXPECT_TRUE(sameBits(f->full.image.v, f->none.image.v));
                }
                // Something was drawn, hidden and (for the Newton kinds) solved.
                EXPECT_GT(local.counters.shadedSubpx, 0u);
                EXPECT_GT(maxDiff(local.none.image, makeImage(3, 20, 24, 0.0)), 0.0);
                if (kind != ElementKind::Tri3 && kind != ElementKind::Tri3Opt) {
                    EXPECT_GT(local.counters.solverIterations, 0u);
                    EXPECT_GT(local.counters.tessChecks, local.counters.tessPasses);
                }
                expectSameCounters(local.counters, localMaps.st, "tile-local summary and full");
                expectSameCounters(global.counters, globalMaps.st, "global summary and full");
                expectSameCounters(local.counters, global.counters, "summary across families");

                // The normals of the passing samples agree across the families
                // everywhere: the fixture has no halo, so no sample is drawn by
                // one family only.
                const std::vector<double> nl = localMaps.copy(DiagMapIndex::Normals);
                EXPECT_TRUE(sameBits(nl, globalMaps.copy(DiagMapIndex::Normals)));
                double written = 0;
                for (double v : nl) written += v != 0.0 ? 1 : 0;
                EXPECT_GT(written, 0.0);
                if (S != 2) continue;
                for (DiagMapIndex i : kSampleMaps)
                    EXPECT_TRUE(sameBits(localMaps.copy(i), globalMaps.copy(i)))
                        << "map " << int(i);
            }
        }
    }
}

}  // namespace
}  // namespace pexal::testing_raster
