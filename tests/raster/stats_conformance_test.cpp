// The statistics levels side by side: every element routine (each element
// kind of the list with each shader kind) at no, summary and full
// statistics, in the tile-local and in the global buffer family.
//
// - Within a family the three levels draw the same image, bit for bit.
// - The summary counters equal the counters the full level writes, every
//   count and maximum of RasterCounters.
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

#include "diag_maps_fixture.h"
#include "raster_tile_fixture.h"
#include "report/frame_stats.h"
#include "support/counters_check.h"
#include "support/element_kinds.h"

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

Scene sceneOf(ElementKind kind, ShaderKind sh, std::uint32_t S, std::uint8_t seedMode,
              bool seedReuse) {
    Scene s;
    s.cam = makeCamera(24, 20, S);
    s.planes = 3;
    s.tileSize = 8;
    s.seedMode = seedMode;
    s.seedReuse = seedReuse;
    s.add(plateMesh(kind, sh, 2.5, 25.5, -1.5, 18.5, 4, 3, 10.0));
    s.add(plateMesh(kind, sh, 6.25, 14.75, 4.5, 12.5, 2, 1, 8.0));
    return s;
}

// Every counter of two blocks that does not depend on a clock.
void expectSameCounters(const FrameStatsHead& a, const FrameStatsHead& b, const char* what) {
    SCOPED_TRACE(what);
    test::expectSameCounts(a, b);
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
                // S = 3: centre seeds, reused from batch to batch (the maps
                // are compared at S = 2 only, with hull seeds and no reuse).
                const std::uint8_t seedMode = S == 2 ? 1 : 0;
                const bool seedReuse = S == 3;
                SCOPED_TRACE(testing::Message()
                             << kindName(kind) << " shader " << int(sh) << " S " << S
                             << " seed mode " << int(seedMode) << " seed reuse " << seedReuse);
                Scene s = sceneOf(kind, sh, S, seedMode, seedReuse);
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
                if (elementCoverage(kind) == ElementCoverage::Newton) {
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

// Elements the solver cannot always invert, without a hull, so that every
// lane of the box is solved: one element per scene, so each solved lane is
// recorded once and the maps add up to the counters.
// - "dart": a corner (a kind of corners alone) or mid nodes 4 and 5 (the
//   curved kinds) pulled 12 pixels in; some lanes converge inside, some
//   outside the domain, some run into the iteration limit.
// - "collinear": every node on one line; the Jacobian vanishes everywhere
//   and every lane stops as near singular (on the triangle nearly every
//   lane, the rest at the iteration limit).
TEST(StatisticsConformance, CraftedElementsRecordEveryFailure) {
    enum class Shape { Dart, Collinear };
    struct Row {
        ElementKind kind;
        Shape shape;
    };
    std::vector<Row> rows;
    for (ElementKind kind : kNewtonKinds) {
        rows.push_back({kind, Shape::Dart});
        rows.push_back({kind, Shape::Collinear});
    }
    for (const Row& row : rows) {
        for (bool global : {false, true}) {
            SCOPED_TRACE(testing::Message() << kindName(row.kind)
                                            << (row.shape == Shape::Dart ? " dart" : " collinear")
                                            << (global ? " global" : " tile-local"));
            Scene s;
            s.cam = makeCamera(24, 24, 1);
            s.tileSize = 8;
            MeshBuilder b;
            b.kind = row.kind;
            b.withHull = false;
            b.elements = plate(row.kind, 4.25, 19.75, 4.25, 19.75, 1, 1, 10.0);
            b.elements.resize(1);
            ElementNodes& e = b.elements[0];
            if (row.shape == Shape::Collinear) {
                for (std::size_t i = 0; i < e.x.size(); ++i) e.y[i] = 0.5 * e.x[i] + 2.0;
            } else if (testkinds::cornerNodes(row.kind) == static_cast<int>(e.x.size())) {
                e.x[2] -= 12.0;
                e.y[2] -= 12.0;
            } else {
                ASSERT_GE(e.x.size(), 6u);
                ASSERT_NE(testkinds::nodeRoleOf(row.kind, 4), testkinds::NodeRole::Corner);
                ASSERT_NE(testkinds::nodeRoleOf(row.kind, 5), testkinds::NodeRole::Corner);
                e.x[4] += 12.0;
                e.y[4] += 6.0;
                e.x[5] -= 3.6;
            }
            s.add(b);
            Maps maps(s);
            FrameStatsHead summary;
            const RenderResult full =
                global ? renderGlobal<StatsLevel::Full>(s, nullptr, nullptr, &maps.st, &maps.st)
                       : renderLocal<StatsLevel::Full>(s, nullptr, &maps.st, &maps.st);
            const RenderResult counted =
                global ? renderGlobal<StatsLevel::Summary>(s, nullptr, nullptr, &summary)
                       : renderLocal<StatsLevel::Summary>(s, nullptr, &summary);
            const RenderResult plain = global ? renderGlobal(s) : renderLocal(s);
            ASSERT_EQ(full.code, ErrorCode::Ok);
            EXPECT_TRUE(sameBits(full.image.v, plain.image.v));
            EXPECT_TRUE(sameBits(counted.image.v, plain.image.v));
            expectSameCounters(summary, maps.st, "summary and full");

            const std::vector<double> iters = maps.copy(DiagMapIndex::Iters);
            const std::vector<double> status = maps.copy(DiagMapIndex::SolverStatus);
            const std::vector<double> conv = maps.copy(DiagMapIndex::Conv);
            const std::vector<double> preDom = maps.copy(DiagMapIndex::PreDomConv);
            const std::vector<double> hit = maps.copy(DiagMapIndex::HitIterLim);
            const std::vector<double> dom = maps.copy(DiagMapIndex::DomViolation);
            const std::vector<double> rx = maps.copy(DiagMapIndex::ResidX);
            const std::vector<double> ry = maps.copy(DiagMapIndex::ResidY);
            const std::vector<double> mag = maps.copy(DiagMapIndex::ResidMag);
            std::uint64_t solved = 0, failed = 0, iterations = 0, byStatus[9] = {};
            double limit = 0;
            for (std::size_t k = 0; k < iters.size(); ++k) {
                if (!(iters[k] > 0)) continue;
                SCOPED_TRACE(testing::Message() << "cell " << k);
                ++solved;
                iterations += static_cast<std::uint64_t>(iters[k]);
                const int st = static_cast<int>(status[k]);
                ASSERT_GE(st, 0);
                ASSERT_LE(st, 8);
                ++byStatus[st];
                failed += st != 0 ? 1 : 0;
                EXPECT_EQ(conv[k], st == 0 ? 1.0 : 0.0);
                EXPECT_EQ(hit[k], st == 5 ? 1.0 : 0.0);
                EXPECT_EQ(preDom[k], st == 0 || st == 4 ? 1.0 : 0.0);
                if (st == 0) EXPECT_EQ(dom[k], 0.0);
                if (st == 4) EXPECT_GT(dom[k], 0.0);
                if (st == 5) limit = std::max(limit, iters[k]);
                EXPECT_EQ(mag[k], std::sqrt(rx[k] * rx[k] + ry[k] * ry[k]));
            }
            // Every lane stopped by the limit took the same, largest, count.
            for (std::size_t k = 0; k < iters.size(); ++k) {
                if (iters[k] > 0 && status[k] == 5.0) EXPECT_EQ(iters[k], limit);
                EXPECT_LE(iters[k], limit == 0 ? 1e300 : limit);
            }
            EXPECT_EQ(solved, maps.st.solverCalls);
            EXPECT_EQ(failed, maps.st.solverFailed);
            EXPECT_EQ(iterations, maps.st.solverIterations);
            EXPECT_EQ(byStatus[0], maps.st.shadedSubpx);
            if (row.shape == Shape::Dart) {
                EXPECT_GT(byStatus[0], 0u);
                EXPECT_GT(byStatus[4], 0u);
                EXPECT_GT(byStatus[5], 0u);
            } else if (paramDomainOf(row.kind) == ParamDomain::Square) {
                EXPECT_EQ(byStatus[6], solved);
                EXPECT_GT(solved, 0u);
            } else {
                // On the collinear triangle a few lanes' determinant rounds
                // above the singular bound: those run into the limit.
                EXPECT_EQ(byStatus[6] + byStatus[5], solved);
                EXPECT_GT(byStatus[6], 9 * byStatus[5]);
            }
        }
    }
}

}  // namespace
}  // namespace pexal::testing_raster
