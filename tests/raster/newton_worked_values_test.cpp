// The Newton kinds' full statistics against values worked out here, bit for
// bit:
// - the normals map: the node normals weighted by the kind's shape
//   functions, written out below from their definitions (the library's own
//   shape code is not used), at the (xi, eta) the solver recorded;
// - the seed reuse between batches: the element's batches replayed with the
//   solver, each later batch seeded from the lane the reuse rule picks,
//   give the solver maps the rasteriser recorded; the rules a careless
//   reuse would follow give other maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "diag_maps_fixture.h"
#include "raster/newton.h"
#include "raster_tile_fixture.h"
#include "report/frame_stats.h"
#include "support/element_kinds.h"

namespace pexal::testing_raster {
namespace {

std::uint64_t bitsOf(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The shape functions of each Newton kind, written out here from their
// definitions, each operation rounded on its own, grouped as the kinds define
// them. A kind of the list without its entry here fails to compile.
template <ElementKind K>
struct WorkedShape {
    static_assert(K != K,
                  "write out the kind's shape functions in a WorkedShape specialisation "
                  "(newton_worked_values_test.cpp)");
    static std::vector<double> at(double, double);
};

template <>
struct WorkedShape<ElementKind::Tri6> {
    static std::vector<double> at(double xi, double eta) {
        const double L = (1 - xi) - eta;
        return {((L + L) - 1) * L, ((xi + xi) - 1) * xi, ((eta + eta) - 1) * eta,
                (L * 4) * xi,      (xi * 4) * eta,       (eta * 4) * L};
    }
};

template <>
struct WorkedShape<ElementKind::Quad4> {
    static std::vector<double> at(double xi, double eta) {
        const double mx = (1 - xi) * 0.25, px = (1 + xi) * 0.25, me = 1 - eta, pe = 1 + eta;
        return {me * mx, me * px, pe * px, pe * mx};
    }
};

template <>
struct WorkedShape<ElementKind::Quad8> {
    static std::vector<double> at(double xi, double eta) {
        const double a = (1 - xi) * -0.25, b = (xi + 1) * -0.25;
        return {((xi + 1) + eta) * (a * (1 - eta)), ((1 - xi) + eta) * (b * (1 - eta)),
                ((1 - xi) - eta) * (b * (eta + 1)), ((xi + 1) - eta) * (a * (eta + 1)),
                (1 - eta) * ((1 - xi * xi) * 0.5),  ((xi + 1) * 0.5) * (1 - eta * eta),
                ((1 - xi * xi) * 0.5) * (eta + 1),  ((1 - xi) * 0.5) * (1 - eta * eta)};
    }
};

template <>
struct WorkedShape<ElementKind::Quad9> {
    static std::vector<double> at(double xi, double eta) {
        auto m = [](double s) { return (s + -1.0) * (s * 0.5); };
        auto z = [](double s) { return 1.0 - s * s; };
        auto p = [](double s) { return (s * 0.5) * (s + 1.0); };
        return {m(xi) * m(eta), p(xi) * m(eta), p(xi) * p(eta), m(xi) * p(eta), z(xi) * m(eta),
                p(xi) * z(eta), z(xi) * p(eta), m(xi) * z(eta), z(xi) * z(eta)};
    }
};

// One element of the kind over pixels [x0, x1] x [y0, y1] at depth 10,
// sheared, with its mid-side nodes pushed off the straight sides so that the
// element is curved and the solver iterates.
ElementNodes curvedElement(ElementKind kind, double x0, double x1, double y0, double y1) {
    ElementNodes e = plate(kind, x0, x1, y0, y1, 1, 1, 10.0, 0.2).front();
    for (std::size_t i = 0; i < e.x.size(); ++i) {
        if (testkinds::nodeRoleOf(kind, static_cast<int>(i)) == testkinds::NodeRole::Corner)
            continue;
        e.x[i] += 0.35;
        e.y[i] += 0.55;
    }
    return e;
}

void nodeNormal(double x, double y, double (&n)[3]) {
    n[0] = x / 24.0 - 0.5;
    n[1] = 0.3 - y / 40.0;
    n[2] = 0.75 + x * y / 2000.0;
}

// At every sample the element shaded (the solver converged inside it), the
// normals map holds sum_i N_i(xi, eta) n_i, added in node order from 0, as
// n x 0.5 + 0.5 per component, for the shape functions above at the
// solver's (xi, eta); every other sample keeps the map's initial 0. The
// three-channel texture shaders of every texel storage, the nodal field and
// the three-channel function shader write the same normals, in both buffer
// families.
template <ElementKind K>
void checkNormalsFollowTheShapeFunctions() {
    constexpr ElementKind kind = K;
    const ShaderKind shaders[] = {ShaderKind::TexRgbF64, ShaderKind::TexRgbU8,
                                  ShaderKind::TexRgbU16, ShaderKind::Nodal, ShaderKind::FuncRgb};
    for (ShaderKind sh : shaders) {
        for (bool global : {false, true}) {
            SCOPED_TRACE(testing::Message() << kindName(kind) << " shader " << int(sh)
                                            << (global ? " global" : " local"));
            Scene s;
            s.cam = makeCamera(24, 20, 2);
            s.tileSize = 24;
            s.planes = 3;
            MeshBuilder b;
            b.kind = kind;
            b.shader = sh;
            b.channels = 3;
            const ElementNodes e = curvedElement(kind, 2.5, 19.5, 1.5, 18.5);
            b.elements = {e};
            b.coords = [](double x, double y, double(&c)[3]) {
                c[0] = x / 24.0;
                c[1] = y / 20.0;
                c[2] = 0.5;
            };
            b.normal = nodeNormal;
            b.builtin = FuncBuiltin::Linear;
            b.funcParams.scale0 = b.funcParams.scale1 = b.funcParams.gain = 1.0;
            b.texChannels = 3;
            b.texHeight = b.texWidth = 2;
            b.texels = {0, 200, 10, 250, 0, 40, 1, 50, 3, 100, 7, 90};
            s.add(b);
            Maps m(s);
            const RenderResult r =
                global ? renderGlobal<StatsLevel::Full>(s, nullptr, nullptr, &m.st, &m.st)
                       : renderLocal<StatsLevel::Full>(s, nullptr, &m.st, &m.st);
            ASSERT_EQ(r.code, ErrorCode::Ok);

            const std::size_t N = e.x.size();
            std::vector<std::array<double, 3>> n(N);
            for (std::size_t i = 0; i < N; ++i) {
                double v[3];
                nodeNormal(e.x[i], e.y[i], v);
                n[i] = {v[0], v[1], v[2]};
            }
            const std::size_t plane = 48 * 40;
            std::size_t shaded = 0;
            for (std::size_t k = 0; k < plane; ++k) {
                const double status = m.at(DiagMapIndex::SolverStatus, k);
                if (status != static_cast<double>(SolverStatus::ConvResid)) {
                    for (std::size_t c = 0; c < 3; ++c)
                        EXPECT_EQ(bitsOf(m.at(DiagMapIndex::Normals, c * plane + k)), 0u)
                            << "sample " << k;
                    continue;
                }
                ++shaded;
                const std::vector<double> w =
                    WorkedShape<K>::at(m.at(DiagMapIndex::Xi, k), m.at(DiagMapIndex::Eta, k));
                ASSERT_EQ(w.size(), N);
                for (std::size_t c = 0; c < 3; ++c) {
                    double sum = 0.0;
                    for (std::size_t i = 0; i < N; ++i) sum = sum + w[i] * n[i][c];
                    EXPECT_EQ(bitsOf(m.at(DiagMapIndex::Normals, c * plane + k)),
                              bitsOf(sum * 0.5 + 0.5))
                        << "sample " << k << " component " << c;
                }
            }
            // The element covers a good part of the image's 1,920 samples.
            EXPECT_GT(shaded, 400u);
        }
    }
}

TEST(NewtonWorkedValues, NormalsFollowTheShapeFunctions) {
    testkinds::forEachNewtonKind(
        [](auto kind) { checkNormalsFollowTheShapeFunctions<decltype(kind)::value>(); });
}

// ---------------------------------------------------------------------------
// Seed reuse.

// Which solved lane of a batch seeds the later ones.
enum class Pick {
    Rule,          // least Rx^2 + Ry^2, the first of equal ones
    FirstSolved,   // the first solved lane
    LastSolved,    // the last solved lane
    AnyConverged,  // the rule, over every converged lane, inside the element or not
};

struct LaneRecord {
    std::uint32_t row, col;
    std::uint8_t iterations;
    double xi, eta;
};

// The element's batches of the tile-local routine replayed with the solver:
// the in-box samples of the element's box row by row, eight to a batch, each
// from the centre seed until a batch solves a lane, later ones from the pair
// `pick` chooses in the latest batch that solved any. S = 1, no hull, seed
// mode 0. Returns every queued lane's solver outcome.
template <ElementKind K>
std::vector<LaneRecord> replay(const Scene& s, const ElemTileEntry& entry, Pick pick) {
    using Shape = ElementShape<K>;
    constexpr int kN = Shape::kNodes;
    const std::vector<double>& p = s.built[0]->projected;  // X, Y, W rows of the element
    NewtonNodeLanes<K> nodes;
    nodes.set(&p[0], &p[kN], &p[2 * kN]);
    const double hw = s.cam.width * 0.5, hh = s.cam.height * 0.5;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> queue;  // (row, col)
    for (std::int32_t y = entry.y0; y < entry.y1; ++y)
        for (std::int32_t x = entry.x0; x < entry.x1; ++x)
            queue.emplace_back(static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(x));

    std::vector<LaneRecord> out;
    bool kept = false;
    double keptXi = 0.0, keptEta = 0.0;
    for (std::size_t first = 0; first < queue.size(); first += 8) {
        const std::size_t count = std::min<std::size_t>(8, queue.size() - first);
        alignas(32) LaneDoubles tx, ty, sx, sy;
        for (std::size_t l = 0; l < 8; ++l) {
            const auto [row, col] = queue[first + (l < count ? l : 0)];
            tx[l] = (col + 0.5) - hw;
            ty[l] = (row + 0.5) - hh;
            sx[l] = kept ? keptXi : Shape::kCentreXi;
            sy[l] = kept ? keptEta : Shape::kCentreEta;
        }
        NewtonOctetResult res;
        const std::uint8_t solved = solveNewtonBatch<K>(res, nodes, tx, ty, sx, sy);
        const std::uint8_t candidates = static_cast<std::uint8_t>(
            (pick == Pick::AnyConverged ? res.preDomConvMask : solved) & ((1u << count) - 1));
        int best = -1;
        double bestR = 0.0;
        for (std::size_t l = 0; l < count; ++l) {
            out.push_back({queue[first + l].first, queue[first + l].second, res.iterations[l],
                           res.xi[l], res.eta[l]});
            if (((candidates >> l) & 1u) == 0) continue;
            const double rx2 = res.residualX[l] * res.residualX[l];
            const double ry2 = res.residualY[l] * res.residualY[l];
            const double r = rx2 + ry2;
            const bool take = best < 0 || pick == Pick::LastSolved ||
                              ((pick == Pick::Rule || pick == Pick::AnyConverged) && r < bestR);
            if (take) {
                best = static_cast<int>(l);
                bestR = r;
            }
        }
        if (best >= 0) {
            kept = true;
            keptXi = res.xi[best];
            keptEta = res.eta[best];
        }
    }
    return out;
}

// Lanes whose recorded iterations, xi or eta differ from the maps.
std::size_t mismatches(const std::vector<LaneRecord>& lanes, const Maps& m, std::uint32_t width) {
    std::size_t n = 0;
    for (const LaneRecord& l : lanes) {
        const std::size_t k = static_cast<std::size_t>(l.row) * width + l.col;
        if (m.at(DiagMapIndex::Iters, k) != l.iterations ||
            bitsOf(m.at(DiagMapIndex::Xi, k)) != bitsOf(l.xi) ||
            bitsOf(m.at(DiagMapIndex::Eta, k)) != bitsOf(l.eta))
            ++n;
    }
    return n;
}

template <ElementKind K>
void checkSeedReuse() {
    SCOPED_TRACE(kindName(K));
    Scene s;
    s.cam = makeCamera(16, 12, 1);
    s.tileSize = 16;
    s.seedReuse = true;
    s.seedMode = 0;
    MeshBuilder b;
    b.kind = K;
    b.withHull = false;
    // Rows above and below the element: batches that solve nothing.
    b.elements = {curvedElement(K, 2.3, 13.6, 3.2, 9.7)};
    s.add(b);
    Maps m(s);
    ASSERT_EQ(renderLocal<StatsLevel::Full>(s, nullptr, &m.st, &m.st).code, ErrorCode::Ok);
    const Binning bin = binScene(s);
    ASSERT_EQ(bin.entries.size(), 1u);
    const ElemTileEntry& entry = bin.entries[0];

    const std::vector<LaneRecord> rule = replay<K>(s, entry, Pick::Rule);
    ASSERT_GT(rule.size(), 8u * 8u);
    EXPECT_EQ(mismatches(rule, m, s.cam.width), 0u);
    // The scene tells the rule from the picks it is not.
    for (Pick other : {Pick::FirstSolved, Pick::LastSolved, Pick::AnyConverged}) {
        EXPECT_GT(mismatches(replay<K>(s, entry, other), m, s.cam.width), 0u)
            << "pick " << static_cast<int>(other);
    }
}

TEST(NewtonWorkedValues, SeedReuseTakesTheLeastResidualSolvedLane) {
    testkinds::forEachNewtonKind([](auto kind) { checkSeedReuse<decltype(kind)::value>(); });
}

}  // namespace
}  // namespace pexal::testing_raster
