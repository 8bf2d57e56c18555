// The full-statistics instances of the tile rasteriser: the same images as
// without statistics; on the 3-node triangle kinds the per-sample maps (xi,
// eta, conv, Jdet, normals) worked out by hand, the tile maps, and no write
// outside a map for samples past the image's edges; on the Newton kinds the
// solver maps 0 to 13 of every solved lane, the same in both buffer
// families, and counters equal to the summary statistics' counters.
//
// The hand scene: the triangle (0, 0), (0, 16), (16, 0) over a 16 x 16
// image at S = 1. Its screen-space weights are L1 = y / 16 and L2 = x / 16;
// the sample centre of row i, column j is covered when i + j <= 15. At
// equal node depths the perspective-correct weights equal the screen-space
// ones, so xi = (i + 0.5) / 16 and eta = (j + 0.5) / 16 (to the last bits
// through the depth division of Tri3; exactly for Tri3Opt, which takes the
// weights as they are). The Jacobian determinant is -256 for Tri3 and +256
// for Tri3Opt, whose lattice has the opposite orientation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "diag_maps_fixture.h"
#include "raster/interp_weights.h"
#include "raster/stats_policy.h"
#include "raster_tile_fixture.h"
#include "report/frame_stats.h"
#include "support/counters_check.h"

namespace pexal::testing_raster {
namespace {

RenderResult renderFull(Scene& s, FrameStats& st, bool global) {
    return global ? renderGlobal<StatsLevel::Full>(s, nullptr, nullptr, &st, &st)
                  : renderLocal<StatsLevel::Full>(s, nullptr, &st, &st);
}

// Renders s with full statistics into `local` (tile-local buffers) and
// `global` (global buffers); both images must be those drawn without
// statistics.
void renderBothFamilies(Scene& s, Maps& local, Maps& global) {
    const RenderResult l = renderFull(s, local.st, false);
    const RenderResult g = renderFull(s, global.st, true);
    ASSERT_EQ(l.code, ErrorCode::Ok);
    ASSERT_EQ(g.code, ErrorCode::Ok);
    EXPECT_TRUE(sameBits(l.image.v, renderLocal(s).image.v));
    EXPECT_TRUE(sameBits(g.image.v, renderGlobal(s).image.v));
}

// The kinds the triangle routines draw by edge functions (every coverage but
// Newton's method): 3-node triangles, whose maps the triangle's weights fill.
std::vector<ElementKind> edgeFunctionKinds() {
    std::vector<ElementKind> out;
    for (ElementKind k : kAllKinds)
        if (elementCoverage(k) != ElementCoverage::Newton) out.push_back(k);
    return out;
}

MeshBuilder handTriangle(ElementKind kind, double z) {
    MeshBuilder b;
    b.kind = kind;
    ElementNodes e;
    e.x = {0, 0, 16};
    e.y = {0, 16, 0};
    e.z = {z, z, z};
    b.elements = {e};
    return b;
}

TEST(FullStatistics, HandValuesOfOneTriangle) {
    for (ElementKind kind : edgeFunctionKinds()) {
        for (bool global : {false, true}) {
            SCOPED_TRACE(testing::Message() << kindName(kind) << (global ? " global" : " local"));
            // The Jacobian's sign is that of the coverage's sample lattice.
            const ElementCoverage coverage = elementCoverage(kind);
            ASSERT_TRUE(coverage == ElementCoverage::EdgeGrid ||
                        coverage == ElementCoverage::FixedLattice)
                << "no worked values for the coverage of " << kindName(kind);
            Scene s;
            s.cam = makeCamera(16, 16, 1);
            s.tileSize = 8;
            s.add(handTriangle(kind, 2.0));
            Maps m(s);
            const RenderResult r = renderFull(s, m.st, global);
            ASSERT_EQ(r.code, ErrorCode::Ok);
            const double jdet = coverage == ElementCoverage::EdgeGrid ? -256.0 : 256.0;
            for (std::uint32_t i = 0; i < 16; ++i) {
                for (std::uint32_t j = 0; j < 16; ++j) {
                    const std::size_t k = i * 16 + j;
                    if (i + j <= 15) {
                        EXPECT_EQ(m.at(DiagMapIndex::Conv, k), 1.0);
                        EXPECT_EQ(m.at(DiagMapIndex::Jdet, k), jdet);
                        const double xi = m.at(DiagMapIndex::Xi, k);
                        const double eta = m.at(DiagMapIndex::Eta, k);
                        if (coverage == ElementCoverage::FixedLattice) {
                            EXPECT_EQ(xi, (i + 0.5) / 16);
                            EXPECT_EQ(eta, (j + 0.5) / 16);
                        } else {
                            EXPECT_NEAR(xi, (i + 0.5) / 16, 1e-14);
                            EXPECT_NEAR(eta, (j + 0.5) / 16, 1e-14);
                        }
                    } else {
                        // The box [0, 17) clipped to the image holds every
                        // sample: the uncovered ones are written too.
                        EXPECT_EQ(m.at(DiagMapIndex::Conv, k), 0.0);
                        EXPECT_TRUE(std::isnan(m.at(DiagMapIndex::Jdet, k)));
                        EXPECT_TRUE(std::isnan(m.at(DiagMapIndex::Xi, k)));
                        EXPECT_TRUE(std::isnan(m.at(DiagMapIndex::Eta, k)));
                    }
                }
            }
            // 136 covered samples; every octet of the four 8 x 8 tiles is
            // visited (the box reaches the image's edge).
            EXPECT_EQ(m.st.shadedSubpx, 136u);
            EXPECT_EQ(m.st.solverCalls, 8u * 32u);
            EXPECT_EQ(m.st.depthTests, 0u);
            EXPECT_EQ(m.st.depthTestsFailed, 0u);
            EXPECT_EQ(m.st.maxEntriesPerTile, 1u);
            // Tile maps, row-major: each tile's entry count and the samples
            // it wrote (64 + 36 + 36 + 0 = 136).
            const std::vector<double> density = m.copy(DiagMapIndex::TileDensity);
            const std::vector<double> occupancy = m.copy(DiagMapIndex::TileOccupancy);
            const std::vector<double> timing = m.copy(DiagMapIndex::TileTiming);
            EXPECT_EQ(density, (std::vector<double>{1, 1, 1, 1}));
            EXPECT_EQ(occupancy, (std::vector<double>{64, 36, 36, 0}));
            for (double t : timing) EXPECT_GT(t, 0.0);
            // The maps the triangles leave alone keep their initial values.
            EXPECT_TRUE(std::isnan(m.at(DiagMapIndex::ResidMag, 0)));
            EXPECT_EQ(m.at(DiagMapIndex::Iters, 0), 0.0);
        }
    }
}

// Two overlapping triangles, the nearer one first: the image keeps the
// nearer, the maps what the later element wrote.
TEST(FullStatistics, MapsHoldTheLaterElementTheImageTheNearer) {
    for (ElementKind kind : edgeFunctionKinds()) {
        SCOPED_TRACE(kindName(kind));
        Scene s;
        s.cam = makeCamera(16, 16, 1);
        s.tileSize = 16;
        MeshBuilder nearer = handTriangle(kind, 1.0);
        nearer.field = [](std::uint32_t, double, double) { return 1.0; };
        MeshBuilder farther;
        farther.kind = kind;
        farther.field = [](std::uint32_t, double, double) { return 2.0; };
        ElementNodes e;
        e.x = {4, 4, 14};
        e.y = {4, 14, 4};
        e.z = {5, 5, 5};
        farther.elements = {e};
        s.add(nearer);
        s.add(farther);
        Maps m(s);
        const RenderResult r = renderFull(s, m.st, false);
        ASSERT_EQ(r.code, ErrorCode::Ok);
        // Pixel (5, 5) lies in both: the nearer value, the later maps.
        EXPECT_EQ(r.image.at(0, 5, 5), 1.0);
        const std::size_t k = 5 * 16 + 5;
        EXPECT_EQ(m.at(DiagMapIndex::Conv, k), 1.0);
        EXPECT_NEAR(m.at(DiagMapIndex::Xi, k), 1.5 / 10, 1e-14);
        EXPECT_NEAR(m.at(DiagMapIndex::Eta, k), 1.5 / 10, 1e-14);
        EXPECT_EQ(std::fabs(m.at(DiagMapIndex::Jdet, k)), 100.0);
        // Pixel (1, 1): only the nearer one's box.
        EXPECT_NEAR(m.at(DiagMapIndex::Xi, 16 + 1), 1.5 / 16, 1e-14);
    }
}

// Statistics never change an image: every element kind and shader kind
// draws the same image at full statistics as without, in both families.
TEST(FullStatistics, ImagesEqualTheImagesWithoutStatistics) {
    const ShaderKind shaders[] = {
        ShaderKind::Nodal,      ShaderKind::FuncGray,  ShaderKind::FuncRgb,
        ShaderKind::TexGrayF64, ShaderKind::TexGrayU8, ShaderKind::TexGrayU16,
        ShaderKind::TexRgbF64,  ShaderKind::TexRgbU8,  ShaderKind::TexRgbU16};
    for (ElementKind kind : kAllKinds) {
        for (ShaderKind sh : shaders) {
            for (std::uint32_t S : {1u, 3u}) {
                SCOPED_TRACE(testing::Message()
                             << kindName(kind) << " shader " << int(sh) << " S " << S);
                Scene s;
                s.cam = makeCamera(24, 20, S);
                s.planes = 3;
                MeshBuilder b;
                b.kind = kind;
                b.shader = sh;
                b.elements = plate(kind, 2.5, 21.5, 1.5, 18.5, 4, 3, 10.0, 0.25);
                b.coords = [](double x, double y, double(&c)[3]) {
                    c[0] = x / 24.0;
                    c[1] = y / 20.0;
                    c[2] = 0.5;
                };
                b.normalZ = [](double x, double) { return x / 24.0; };
                const bool rgb = sh == ShaderKind::TexRgbF64 || sh == ShaderKind::TexRgbU8 ||
                                 sh == ShaderKind::TexRgbU16;
                b.texChannels = rgb ? 3 : 1;
                b.texHeight = b.texWidth = 2;
                b.texels = {0, 200, 10, 250, 0, 40, 1, 50, 3, 100, 7, 90};
                b.texels.resize(4 * b.texChannels);
                s.add(b);
                Maps a(s), g(s);
                ASSERT_NO_FATAL_FAILURE(renderBothFamilies(s, a, g));
                if (elementCoverage(kind) == ElementCoverage::Newton) continue;
                // The triangle routines: both families address the maps alike
                // (Tri3Opt's equal-depth coordinates included), and the
                // normals are written for every shader kind alike.
                for (DiagMapIndex i : {DiagMapIndex::Xi, DiagMapIndex::Eta, DiagMapIndex::Conv,
                                       DiagMapIndex::Jdet, DiagMapIndex::Normals})
                    EXPECT_TRUE(sameBits(a.copy(i), g.copy(i))) << int(i);
                EXPECT_EQ(a.st.shadedSubpx, g.st.shadedSubpx);
            }
        }
    }
}

// The normals map: the node normals weighted by the screen-space weights,
// n x 0.5 + 0.5, at the passing samples only; the initial 0 elsewhere.
TEST(FullStatistics, NormalsOfThePassingSamples) {
    for (ShaderKind sh : {ShaderKind::Nodal, ShaderKind::FuncGray, ShaderKind::TexGrayF64}) {
        SCOPED_TRACE(int(sh));
        Scene s;
        s.cam = makeCamera(16, 16, 1);
        s.tileSize = 16;
        MeshBuilder b = handTriangle(ElementKind::Tri3, 2.0);
        b.shader = sh;
        b.normalZ = [](double x, double y) { return x + 2 * y; };
        b.texHeight = b.texWidth = 2;
        b.texels = {0.5, 0.5, 0.5, 0.5};
        s.add(b);
        Maps m(s);
        ASSERT_EQ(renderFull(s, m.st, false).code, ErrorCode::Ok);
        const std::size_t plane = 16 * 16;
        for (std::uint32_t i = 0; i < 16; ++i) {
            for (std::uint32_t j = 0; j < 16; ++j) {
                const std::size_t k = i * 16 + j;
                if (i + j <= 15) {
                    EXPECT_EQ(m.at(DiagMapIndex::Normals, k), 0.5);
                    EXPECT_EQ(m.at(DiagMapIndex::Normals, plane + k), 0.5);
                    // nz at the nodes: 0, 32, 16; interpolated linearly.
                    const double nz = (j + 0.5) + 2 * (i + 0.5);
                    EXPECT_NEAR(m.at(DiagMapIndex::Normals, 2 * plane + k), nz * 0.5 + 0.5, 1e-12);
                } else {
                    EXPECT_EQ(m.at(DiagMapIndex::Normals, 2 * plane + k), 0.0);  // as allocated
                }
            }
        }
    }
}

// The map writer on its own: a tile whose rendered box starts two
// sub-pixels left of and above the image (a halo) and whose octets reach
// past its right edge. Every lane goes to its own image sub-pixel; lanes
// outside [0, S W) x [0, S H) are dropped, not moved onto the border.
TEST(FullStatistics, LanesOutsideTheImageAreDropped) {
    using Policy = rasterize::StatsPolicy<StatsLevel::Full>;
    BoundTileStats tile(everyMap(), {.originX = -2,
                                     .originY = -2,
                                     .S = 2,
                                     .imageWidthSubpx = 6,  // 3 x 2 pixels
                                     .imageHeightSubpx = 4,
                                     .tileSize = 8,
                                     .imageWidth = 3});
    ASSERT_EQ(tile.alloc, ErrorCode::Ok);
    const FrameStats& st = tile.st;
    Policy::TileState& s = tile.s;
    rasterize::TriWeights wt;
    const double z[3] = {1.0, 1.0, 1.0};
    wt.setNodeDepths(z);
    for (int l = 0; l < 8; ++l) {
        wt.lambda[0].set(l, 0.5);
        wt.lambda[1].set(l, 0.0625 * l);  // xi tells the lane
        wt.lambda[2].set(l, 0.25);
        wt.d.set(l, 1.0);
    }
    const rasterize::TriElementFacts facts{-3.0, true};
    // Tile rows 0 .. 7 (image rows -2 .. 5), every lane in the box and
    // covered but lane 7, which is in the box only.
    for (std::uint32_t row = 0; row < 8; ++row)
        Policy::onTriLanes(s, facts, 0xff, 0x7f, wt, row, 0);
    // Normals of the passing lanes 0 .. 3 of tile row 3 (image row 1).
    const double nodeNormals[9] = {1, 1, 1, 0, 0, 0, -1, -1, -1};
    Policy::onNormalsOctet(s, wt, 0x0f, nodeNormals, 3, 0);
    const double* xi = st.map(DiagMapIndex::Xi).values();
    const double* conv = st.map(DiagMapIndex::Conv).values();
    const double* jdet = st.map(DiagMapIndex::Jdet).values();
    const double* nrm = st.map(DiagMapIndex::Normals).values();
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const int lane = x + 2;  // image column x is lane x + 2 of the octet
            const std::size_t k = static_cast<std::size_t>(y) * 6 + x;
            EXPECT_EQ(conv[k], lane == 7 ? 0.0 : 1.0);
            if (lane == 7) {
                EXPECT_TRUE(std::isnan(xi[k]));
                EXPECT_TRUE(std::isnan(jdet[k]));
            } else {
                EXPECT_EQ(xi[k], 0.0625 * lane);
                EXPECT_EQ(jdet[k], -3.0);
            }
            // Normals: lanes 2 and 3 of image row 1 (x = 0, 1) only.
            const bool normal = y == 1 && x < 2;
            if (normal) {
                const double n = (0.5 * 1 + 0.0625 * lane * 1) + 0.25 * 1;
                EXPECT_EQ(nrm[k], n * 0.5 + 0.5);
                EXPECT_EQ(nrm[24 + k], 0.5);
                EXPECT_EQ(nrm[48 + k], -n * 0.5 + 0.5);
            } else {
                EXPECT_EQ(nrm[k], 0.0);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The Newton kinds: maps 0 to 13 of every solved lane.

constexpr DiagMapIndex kLaneMaps[] = {
    DiagMapIndex::Iters,        DiagMapIndex::Xi,           DiagMapIndex::Eta,
    DiagMapIndex::Conv,         DiagMapIndex::SolverStatus, DiagMapIndex::PreDomConv,
    DiagMapIndex::HitIterLim,   DiagMapIndex::Jdet,         DiagMapIndex::ResidMag,
    DiagMapIndex::ResidX,       DiagMapIndex::ResidY,       DiagMapIndex::W,
    DiagMapIndex::NormResidMag, DiagMapIndex::DomViolation};

// A 3 x 2 cell plate of a Newton kind over most of a 24 x 20 image, its
// node depths rising with x (1 + x / 20), with or without a hull.
MeshBuilder perspectivePlate(ElementKind kind, bool hull) {
    MeshBuilder b;
    b.kind = kind;
    b.withHull = hull;
    b.elements = plate(kind, 2.5, 21.5, 1.5, 18.5, 3, 2, 1.0, 0.25);
    for (ElementNodes& e : b.elements)
        for (std::size_t i = 0; i < e.z.size(); ++i) e.z[i] = 1.0 + 0.05 * e.x[i];
    return b;
}

// The lane maps of one sub-pixel agree with each other: a status the
// solver gives (0, 4, 5 or 6), conv, pre_dom_conv and hit_iter_lim as the
// status says, ten iterations for a lane stopped by the limit. Returns the
// status (-1 for a cell no lane wrote: iters 0).
int checkLaneCell(const Maps& m, std::size_t k) {
    const double iters = m.at(DiagMapIndex::Iters, k);
    if (iters == 0.0) return -1;
    const double status = m.at(DiagMapIndex::SolverStatus, k);
    EXPECT_TRUE(status == 0.0 || status == 4.0 || status == 5.0 || status == 6.0) << status;
    EXPECT_EQ(m.at(DiagMapIndex::Conv, k), status == 0.0 ? 1.0 : 0.0);
    EXPECT_EQ(m.at(DiagMapIndex::PreDomConv, k), status == 0.0 || status == 4.0 ? 1.0 : 0.0);
    EXPECT_EQ(m.at(DiagMapIndex::HitIterLim, k), status == 5.0 ? 1.0 : 0.0);
    EXPECT_GE(iters, 1.0);
    EXPECT_LE(iters, 10.0);
    if (status == 5.0) EXPECT_EQ(iters, 10.0);
    // Converged inside: within the domain's tolerance of 1e-7.
    if (status == 0.0) EXPECT_LE(m.at(DiagMapIndex::DomViolation, k), 1e-7);
    if (status == 4.0) EXPECT_GT(m.at(DiagMapIndex::DomViolation, k), 0.0);
    return static_cast<int>(status);
}

// One affine element of each kind over pixels [3.5, 12.5] x [2.5, 11.5]
// at depth 2, without a hull, so that every sample of its box (pixels
// [2, 14) x [1, 13)) goes to the solver. Inside: converged in the domain,
// the residual within the solver's tolerance, W the depth, one Jacobian
// determinant everywhere (|J| = 4 x 81 for the triangle, 4 x 20.25 for the
// quadrilaterals). Box samples outside: converged outside the domain
// (an affine map takes one update to any point). Outside the box: nothing.
// The counters match the maps.
TEST(FullStatistics, NewtonKindsOnAnAffineElement) {
    for (ElementKind kind : kNewtonKinds) {
        for (std::uint32_t S : {1u, 2u}) {
            for (bool global : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << kindName(kind) << " S " << S << (global ? " global" : " local"));
                Scene s;
                s.cam = makeCamera(16, 16, S);
                s.tileSize = 8;
                MeshBuilder b;
                b.kind = kind;
                b.withHull = false;
                b.elements = {plate(kind, 3.5, 12.5, 2.5, 11.5, 1, 1, 2.0).front()};
                s.add(b);
                Maps m(s);
                ASSERT_EQ(renderFull(s, m.st, global).code, ErrorCode::Ok);
                const bool tri = paramDomainOf(kind) == ParamDomain::Triangle;
                const std::uint32_t n = 16 * S;
                double jdet = 0.0;
                std::uint64_t calls = 0, iterations = 0, inside = 0;
                for (std::uint32_t y = 0; y < n; ++y) {
                    for (std::uint32_t x = 0; x < n; ++x) {
                        const std::size_t k = std::size_t{y} * n + x;
                        const bool inBox = x >= 2 * S && x < 14 * S && y >= S && y < 13 * S;
                        const int status = checkLaneCell(m, k);
                        if (!inBox) {
                            EXPECT_EQ(status, -1) << x << "," << y;
                            EXPECT_TRUE(std::isnan(m.at(DiagMapIndex::W, k)));
                            continue;
                        }
                        ++calls;
                        iterations += static_cast<std::uint64_t>(m.at(DiagMapIndex::Iters, k));
                        const double px = (x + 0.5) / S, py = (y + 0.5) / S;
                        // The element's own test of the sample centre
                        // (the triangle: below the diagonal x - 3.5 <= y - 2.5).
                        const bool in = px > 3.5 && px < 12.5 && py > 2.5 && py < 11.5 &&
                                        (!tri || px - 3.5 < py - 2.5);
                        const bool out = px < 3.5 || px > 12.5 || py < 2.5 || py > 11.5 ||
                                         (tri && px - 3.5 > py - 2.5);
                        if (!in && !out) continue;  // on an edge
                        EXPECT_EQ(status, in ? 0 : 4) << x << "," << y;
                        EXPECT_NEAR(m.at(DiagMapIndex::W, k), 2.0, 1e-14);
                        const double w = m.at(DiagMapIndex::W, k);
                        if (in) {
                            ++inside;
                            EXPECT_LE(std::fabs(m.at(DiagMapIndex::ResidX, k)), 3e-11 * w);
                            EXPECT_LE(std::fabs(m.at(DiagMapIndex::ResidY, k)), 3e-11 * w);
                            EXPECT_LE(m.at(DiagMapIndex::NormResidMag, k), 5e-11);
                            EXPECT_EQ(m.at(DiagMapIndex::DomViolation, k), 0.0);
                        }
                        if (jdet == 0.0) jdet = m.at(DiagMapIndex::Jdet, k);
                        EXPECT_NEAR(m.at(DiagMapIndex::Jdet, k), jdet, 1e-9);
                    }
                }
                EXPECT_NEAR(std::fabs(jdet), tri ? 4 * 81.0 : 4 * 20.25, 1e-9);
                EXPECT_EQ(m.st.solverCalls, calls);
                EXPECT_EQ(m.st.solverIterations, iterations);
                EXPECT_GE(m.st.shadedSubpx, inside);
                EXPECT_EQ(m.st.solverFailed + m.st.shadedSubpx, calls);
                EXPECT_EQ(m.st.tessChecks, 0u);
            }
        }
    }
}

// With a hull the samples outside it are counted as tessellation checks
// only: never solved, never in a map.
TEST(FullStatistics, NewtonSamplesOutsideTheHullAreNotRecorded) {
    for (ElementKind kind : kNewtonKinds) {
        SCOPED_TRACE(kindName(kind));
        Scene s;
        s.cam = makeCamera(16, 16, 2);
        s.tileSize = 16;
        MeshBuilder b;
        b.kind = kind;
        b.elements = {plate(kind, 3.5, 12.5, 2.5, 11.5, 1, 1, 2.0).front()};
        s.add(b);
        Maps m(s);
        ASSERT_EQ(renderFull(s, m.st, false).code, ErrorCode::Ok);
        std::uint64_t written = 0, converged = 0;
        for (std::size_t k = 0; k < 32 * 32; ++k) {
            const int status = checkLaneCell(m, k);
            if (status < 0) continue;
            ++written;
            if (status == 0) ++converged;
        }
        EXPECT_EQ(m.st.tessChecks, 12u * 12u * 4u);  // the box at S = 2
        EXPECT_EQ(m.st.tessPasses, written);
        EXPECT_EQ(m.st.solverCalls, written);
        EXPECT_EQ(m.st.shadedSubpx, converged);
        EXPECT_LT(written, m.st.tessChecks);
    }
}

// A folded 4-node quadrilateral (its edges 1-2 and 3-0 cross) seen with
// perspective: targets beyond the fold have no solution, and the solver
// runs out of passes there. Such lanes are recorded with status
// fail_iter_lim, ten iterations, and the diagnostics of their final point.
TEST(FullStatistics, LanesStoppedByTheIterationLimit) {
    for (bool global : {false, true}) {
        Scene s;
        s.cam = makeCamera(16, 16, 1);
        s.tileSize = 8;
        MeshBuilder b;
        b.kind = ElementKind::Quad4;
        b.withHull = false;
        ElementNodes e;
        e.x = {2, 14, 2, 14};
        e.y = {2, 3, 13, 14};
        e.z = {1.0, 2.0, 1.5, 3.0};
        b.elements = {e};
        s.add(b);
        Maps m(s);
        ASSERT_EQ(renderFull(s, m.st, global).code, ErrorCode::Ok);
        int byStatus[7] = {0, 0, 0, 0, 0, 0, 0};
        for (std::size_t k = 0; k < 16 * 16; ++k) {
            const int status = checkLaneCell(m, k);
            if (status >= 0) ++byStatus[status];
        }
        EXPECT_GT(byStatus[5], 0);
        EXPECT_GT(byStatus[0], 0);
        EXPECT_EQ(static_cast<std::uint64_t>(byStatus[0] + byStatus[4] + byStatus[5] + byStatus[6]),
                  m.st.solverCalls);
    }
}

// Without seed reuse, at S a power of two and through an undistorted lens,
// both buffer families solve the same lanes from the same seeds: maps 0 to
// 13 and the normals are identical, and so are the counters. Images are
// those drawn without statistics. Perspective plates (node depths rising
// with x) of every Newton kind, with and without a hull, in both seed
// modes.
TEST(FullStatistics, NewtonMapsEqualAcrossBufferFamilies) {
    for (ElementKind kind : kNewtonKinds) {
        for (std::uint32_t S : {1u, 2u, 4u}) {
            for (bool hull : {false, true}) {
                for (std::uint8_t seedMode : {0, 1}) {
                    SCOPED_TRACE(testing::Message() << kindName(kind) << " S " << S << " hull "
                                                    << hull << " seed mode " << int(seedMode));
                    Scene s;
                    s.cam = makeCamera(24, 20, S);
                    s.seedMode = seedMode;
                    MeshBuilder b = perspectivePlate(kind, hull);
                    b.normalZ = [](double x, double) { return x / 24.0; };
                    s.add(b);
                    Maps a(s), g(s);
                    ASSERT_NO_FATAL_FAILURE(renderBothFamilies(s, a, g));
                    for (DiagMapIndex i : kLaneMaps)
                        EXPECT_TRUE(sameBits(a.copy(i), g.copy(i))) << int(i);
                    EXPECT_TRUE(
                        sameBits(a.copy(DiagMapIndex::Normals), g.copy(DiagMapIndex::Normals)));
                    test::expectSameCounts(a.st, g.st);
                    std::uint64_t written = 0;
                    const std::size_t cells = a.copy(DiagMapIndex::Iters).size();
                    for (std::size_t k = 0; k < cells; ++k) written += checkLaneCell(a, k) >= 0;
                    EXPECT_GT(written, 0u);
                }
            }
        }
    }
}

// Full statistics count what summary statistics count, with seed reuse on
// and off, with and without a hull, in both families; with seed reuse the
// images stay those drawn without statistics and every recorded cell is
// consistent.
TEST(FullStatistics, NewtonCountersEqualTheSummaryCounters) {
    for (ElementKind kind : kNewtonKinds) {
        for (bool reuse : {false, true}) {
            for (bool hull : {false, true}) {
                for (bool global : {false, true}) {
                    SCOPED_TRACE(testing::Message() << kindName(kind) << " reuse " << reuse
                                                    << " hull " << hull << " global " << global);
                    Scene s;
                    s.cam = makeCamera(24, 20, 2);
                    s.seedMode = 1;
                    s.seedReuse = reuse;
                    MeshBuilder b = perspectivePlate(kind, hull);
                    s.add(b);
                    Maps m(s);
                    FrameStatsHead summary;
                    const RenderResult full = renderFull(s, m.st, global);
                    const RenderResult sum =
                        global ? renderGlobal<StatsLevel::Summary>(s, nullptr, nullptr, &summary)
                               : renderLocal<StatsLevel::Summary>(s, nullptr, &summary);
                    ASSERT_EQ(full.code, ErrorCode::Ok);
                    ASSERT_EQ(sum.code, ErrorCode::Ok);
                    EXPECT_TRUE(sameBits(full.image.v, sum.image.v));
                    EXPECT_TRUE(sameBits(
                        full.image.v, global ? renderGlobal(s).image.v : renderLocal(s).image.v));
                    test::expectSameCounts(m.st, summary);
                    EXPECT_GT(m.st.solverCalls, 0u);
                    const std::size_t cells = m.copy(DiagMapIndex::Iters).size();
                    for (std::size_t k = 0; k < cells; ++k) checkLaneCell(m, k);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Where the maps were written: a set of maps handed on to the next job is
// reset only in the maps and the box the job's record names, so every cell
// that a render changes must lie there, in every kind, shader path and
// buffer family; and the box stays near the elements, not the whole image.
TEST(FullStatistics, RecordedWritesHoldEveryChangedCell) {
    for (ElementKind kind : kAllKinds) {
        for (bool global : {false, true}) {
            for (std::uint32_t S : {1u, 2u}) {
                SCOPED_TRACE(testing::Message()
                             << kindName(kind) << (global ? " global" : " local") << " S " << S);
                Scene s;
                s.cam = makeCamera(48, 40, S);
                s.tileSize = 8;
                MeshBuilder b;
                b.kind = kind;
                b.elements = plate(kind, 3.5, 20.5, 2.5, 17.5, 3, 2, 2.0, 0.25);
                b.normalZ = [](double x, double) { return x / 48.0; };
                s.add(b);
                Maps fresh(s), m(s);
                ASSERT_EQ(renderFull(s, m.st, global).code, ErrorCode::Ok);
                const DiagMapWrites& w = m.st.mapWrites;
                bool anyChange = false;
                for (std::size_t i = 0; i < kDiagMapCount; ++i) {
                    const auto index = static_cast<DiagMapIndex>(i);
                    const std::vector<double> before = fresh.copy(index), after = m.copy(index);
                    const NdArray& a = m.st.map(index).array;
                    const DiagMapShape shape = diagMapShape(index);
                    const bool perSample =
                        shape == DiagMapShape::Subpixel || shape == DiagMapShape::Normals;
                    for (std::size_t k = 0; k < after.size(); ++k) {
                        if (std::memcmp(&before[k], &after[k], sizeof(double)) == 0) continue;
                        anyChange = true;
                        ASSERT_TRUE((w.maps >> i) & 1u) << "map " << i;
                        if (!perSample) continue;
                        const std::uint32_t d = a.ndim;
                        const std::uint64_t x = k % a.shape[d - 1];
                        const std::uint64_t y = (k / a.shape[d - 1]) % a.shape[d - 2];
                        ASSERT_TRUE(x >= w.x0 && x < w.x1 && y >= w.y0 && y < w.y1)
                            << "map " << i << " cell " << x << "," << y;
                    }
                }
                EXPECT_TRUE(anyChange);
                // The plate spans pixels 3.5 to 24.25 of 48 (sheared) and
                // 2.5 to 17.5 of 40: the tiles of 8 pixels that hold it end
                // at pixels 32 and 24.
                EXPECT_LE(w.x1, 32u * S);
                EXPECT_LE(w.y1, 24u * S);
                EXPECT_FALSE((w.maps >> static_cast<int>(DiagMapIndex::Occupancy)) & 1u);
            }
        }
    }
}

}  // namespace
}  // namespace pexal::testing_raster
