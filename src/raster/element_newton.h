// Coverage pipeline of the element kinds mapped by Newton's method (internal
// to the raster folder): Tri6, Quad8 and Quad9 with the octet solver and
// single-point check of newton.h / inverse_map_check.h, and Quad4, whose
// bilinear map goes through the same check and solver.
//
// Passes over the entry's sub-pixel box:
//   1. seed: select the candidate samples (the whole box, or the samples
//      inside the element's hull when the mesh has one), give each a seed and
//      queue them densely in NewtonBatches;
//   2. clear the solved flags of the octets that may hold queued lanes;
//   3. solve the batches in order (optionally reseeding each from the best
//      solved lane so far) and mark the solved samples with their (xi, eta);
//   4. shade: shape functions and depth at the solved samples, depth test,
//      row spans, shading.
// What differs between the kinds is in NewtonKind<K>: node count, shape
// functions, hull test and hull seeds, centre seed, check and solver.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/inline.h"
#include "elements/kinds.h"
#include "raster/interp_weights.h"
#include "raster/inverse_map_check.h"
#include "raster/newton.h"
#include "raster/tile_context.h"

namespace pexal::rasterize {

// The element's node record: X, Y, W rows of n nodes (homogeneous pixel
// coordinates relative to the image centre; W the node depth).
template <int N>
struct NodeRecord {
    double X[N], Y[N], W[N];
};

template <int N>
inline bool readNodeRecord(const PreparedMesh& mesh, std::uint32_t element,
                           NodeRecord<N>& nr) noexcept {
    const NdArray& a = mesh.projectedCoords;
    if (!blockUsable(a, element, 3, N)) return false;
    for (int i = 0; i < N; ++i) {
        nr.X[i] = blockAt(a, element, 0, i);
        nr.Y[i] = blockAt(a, element, 1, i);
        nr.W[i] = blockAt(a, element, 2, i);
    }
    return true;
}

// ---------------------------------------------------------------------------
// A box on the sample grid outside of which the solver can find no covered
// sample of the element.
//
// A lane counts as covered only when its final point lies in the parametric
// domain (within the domain tolerance) and its residual there is at most
// 3e-11 |w|, i.e. when the target lies within about 3e-11 pixels of the image
// of a domain point. The homogeneous map of the element is a polynomial patch
// of degree two per parameter; written in Bernstein form over a domain a
// little wider than the solver's, it is a rational Bezier patch, and where
// every control weight is positive the patch lies in the convex hull of its
// control points (x / w, y / w). Their bounding box, widened by a margin far
// above the residual tolerance and the rounding of the solver's sums, holds
// every target the solver can cover. Lanes outside it are never queued: they
// would come back unsolved. (Only without seed reuse: with it, a lane's seed
// depends on the batches before it, so the queue order must stay.)
struct ImageBox {
    double x0, x1, y0, y1;  // sample-grid coordinates, pixels
};

// The homogeneous point sum_i N_i (X_i, Y_i, W_i) at (xi, eta).
struct HomPoint {
    double x, y, w;
};

template <ElementKind K, int N>
inline HomPoint homogeneousAt(const NodeRecord<N>& nr, double xi, double eta) noexcept {
    double n[N];
    ElementShape<K>::values(xi, eta, n);
    HomPoint p{0.0, 0.0, 0.0};
    for (int i = 0; i < N; ++i) {
        p.x = p.x + n[i] * nr.X[i];
        p.y = p.y + n[i] * nr.Y[i];
        p.w = p.w + n[i] * nr.W[i];
    }
    return p;
}

// The middle Bernstein coefficient of a quadratic from its values at both
// ends and in the middle of an interval (or of a triangle's edge).
inline HomPoint bernsteinMiddle(const HomPoint& a, const HomPoint& mid,
                                const HomPoint& b) noexcept {
    return HomPoint{2.0 * mid.x - 0.5 * (a.x + b.x), 2.0 * mid.y - 0.5 * (a.y + b.y),
                    2.0 * mid.w - 0.5 * (a.w + b.w)};
}

// False when no such box can be given (a control weight not positive, a value
// not finite, or weights so uneven that the margin would not hold).
template <ElementKind K, int N>
inline bool elementImageBox(const NodeRecord<N>& nr, double hw, double hh, ImageBox& box) noexcept {
    // The solver's domain tolerance is 1e-7; the patch is taken over a domain
    // wider by 1e-6 on every side.
    constexpr double kWiden = 1e-6;
    HomPoint c[9];
    int count = 0;
    if constexpr (ElementShape<K>::kDomain == ParamDomain::Triangle) {
        // The triangle (lo, lo), (hi, lo), (lo, hi) holds xi, eta >= -kWiden
        // and xi + eta <= 1 + kWiden.
        const double lo = -kWiden, hi = 1.0 + 2.0 * kWiden, mid = 0.5 * (lo + hi);
        const HomPoint a = homogeneousAt<K>(nr, lo, lo);
        const HomPoint b = homogeneousAt<K>(nr, hi, lo);
        const HomPoint d = homogeneousAt<K>(nr, lo, hi);
        c[0] = a;
        c[1] = b;
        c[2] = d;
        c[3] = bernsteinMiddle(a, homogeneousAt<K>(nr, mid, lo), b);
        c[4] = bernsteinMiddle(b, homogeneousAt<K>(nr, mid, mid), d);
        c[5] = bernsteinMiddle(d, homogeneousAt<K>(nr, lo, mid), a);
        count = 6;
    } else {
        // [-e, e]^2, as a patch of degree two in each parameter (the
        // bilinear and serendipity maps are such patches too).
        const double e = 1.0 + kWiden;
        const double s[3] = {-e, 0.0, e};
        HomPoint g[3][3];  // [eta][xi]: Bernstein along xi, values along eta
        for (int j = 0; j < 3; ++j) {
            const HomPoint f0 = homogeneousAt<K>(nr, s[0], s[j]);
            const HomPoint f1 = homogeneousAt<K>(nr, s[1], s[j]);
            const HomPoint f2 = homogeneousAt<K>(nr, s[2], s[j]);
            g[j][0] = f0;
            g[j][1] = bernsteinMiddle(f0, f1, f2);
            g[j][2] = f2;
        }
        for (int i = 0; i < 3; ++i) {
            c[count++] = g[0][i];
            c[count++] = bernsteinMiddle(g[0][i], g[1][i], g[2][i]);
            c[count++] = g[2][i];
        }
    }
    double minW = 0.0, x0 = 0.0, x1 = 0.0, y0 = 0.0, y1 = 0.0, reach = 0.0;
    for (int k = 0; k < count; ++k) {
        if (!(c[k].w > 0.0) || !std::isfinite(c[k].w) || !std::isfinite(c[k].x) ||
            !std::isfinite(c[k].y))
            return false;
        const double x = c[k].x / c[k].w, y = c[k].y / c[k].w;
        if (k == 0) {
            minW = c[k].w;
            x0 = x1 = x;
            y0 = y1 = y;
        } else {
            minW = std::min(minW, c[k].w);
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
        reach = std::max(reach, std::max(std::fabs(x), std::fabs(y)));
    }
    // The solver's sums carry the node terms px W_i - X_i: their rounding,
    // relative to w >= minW, grows with the node values over minW.
    double maxW = 0.0, maxXY = 0.0;
    for (int i = 0; i < N; ++i) {
        maxW = std::max(maxW, std::fabs(nr.W[i]));
        maxXY = std::max(maxXY, std::max(std::fabs(nr.X[i]), std::fabs(nr.Y[i])));
    }
    const double ratio = maxW / minW;
    if (!(ratio <= 1e6) || !std::isfinite(maxXY)) return false;
    const double margin = 1e-6 * (((1.0 + reach) + (maxXY / minW) * ratio) + (hw + hh));
    if (!std::isfinite(margin)) return false;
    box.x0 = (x0 - margin) + hw;
    box.x1 = (x1 + margin) + hw;
    box.y0 = (y0 - margin) + hh;
    box.y1 = (y1 + margin) + hh;
    return true;
}

// The element's hull points from its MeshAux: K x values, then K y values.
template <int K>
struct HullPoints {
    double x[K], y[K];
};

template <int K>
inline bool readHull(const MeshAux& aux, std::uint32_t element, HullPoints<K>& h) noexcept {
    if (!blockUsable(aux.values, element, 2, K)) return false;
    for (int j = 0; j < K; ++j) {
        h.x[j] = blockAt(aux.values, element, 0, j);
        h.y[j] = blockAt(aux.values, element, 1, j);
    }
    return true;
}

// Seeds of one octet: per lane (xi, eta), plus the mask of lanes inside the hull.
struct SeedOctet {
    Oct8 xi, eta;
    std::uint8_t hull;
};

// ---------------------------------------------------------------------------
// Hull fan of the curved kinds: K triangles (M, P_j, P_j+1) around the hull
// mean M. A lane is inside a triangle when its three unnormalised edge values
// are >= -1e-6; its seed is the linear interpolation of the parametric
// coordinates of the triangle's corners; a lane inside several triangles keeps
// the seed of the last.
template <int K>
struct FanHull {
    HullPoints<K> p;
    double mx = 0, my = 0;
    double inv[K];  // 1 / D of each fan triangle
    double tXi[K], tEta[K];
    double cXi = 0, cEta = 0;
    // Per point j: P_j - M (the spoke), M - P_j, and the hull edge P_j+1 - P_j.
    double sx[K], sy[K], rx[K], ry[K], hx[K], hy[K];

    // The mean is the sum divided by K (for K = 8 the same bits as the sum
    // times 0.125).
    void setup(const double (&txi)[K], const double (&teta)[K], double centreXi,
               double centreEta) noexcept {
        double sumx = 0.0, sumy = 0.0;
        for (int j = 0; j < K; ++j) {
            sumx = sumx + p.x[j];
            sumy = sumy + p.y[j];
        }
        mx = sumx / static_cast<double>(K);
        my = sumy / static_cast<double>(K);
        for (int j = 0; j < K; ++j) {
            const int j1 = j + 1 == K ? 0 : j + 1;
            sx[j] = p.x[j] - mx;
            sy[j] = p.y[j] - my;
            rx[j] = mx - p.x[j];
            ry[j] = my - p.y[j];
            hx[j] = p.x[j1] - p.x[j];
            hy[j] = p.y[j1] - p.y[j];
            const double D = (p.x[j1] - mx) * (p.y[j] - my) - (p.y[j1] - my) * (p.x[j] - mx);
            inv[j] = 1.0 / D;
            tXi[j] = txi[j];
            tEta[j] = teta[j];
        }
        cXi = centreXi;
        cEta = centreEta;
    }

    // Triangle j = (M, P_j, P_j+1). With g the sample:
    //   e_M   = cross(g - M, P_j - M),
    //   e_j   = cross(g - P_j, P_j+1 - P_j),
    //   e_j+1 = cross(g - P_j+1, M - P_j+1),
    // cross(a, b) = a.x b.y - a.y b.x. The spokes are tested first: they
    // reject most triangles of an octet, and a triangle no lane is inside of
    // is skipped as a whole. withSeeds: compute the triangles' seeds (seed
    // mode 1); otherwise only the inside test runs and the seeds stay.
    // Only the lanes of `lanes` (those in the box) are looked at.
    void test(const Oct8& gx, const Oct8& gy, std::uint8_t lanes, bool withSeeds,
              SeedOctet& s) const noexcept {
        const Oct8 lower(kHullInside);
        const Oct8 gmx = gx - mx, gmy = gy - my;
        const Cmp8 box = laneMask(lanes);
        std::uint8_t hull = 0;
        for (int j = 0; j < K; ++j) {
            const Oct8 eM = gmx * sy[j] - gmy * sx[j];
            const Cmp8 inM = box & (eM >= lower);
            if (bits(inM) == 0) continue;
            const int j1 = j + 1 == K ? 0 : j + 1;
            const Oct8 eJ1 = (gx - p.x[j1]) * ry[j1] - (gy - p.y[j1]) * rx[j1];
            const Cmp8 inMJ1 = inM & (eJ1 >= lower);
            if (bits(inMJ1) == 0) continue;
            const Oct8 eJ = (gx - p.x[j]) * hy[j] - (gy - p.y[j]) * hx[j];
            const std::uint8_t in = bits(inMJ1 & (eJ >= lower));
            if (in == 0) continue;
            hull = static_cast<std::uint8_t>(hull | in);
            if (!withSeeds) continue;
            const double f = inv[j];
            const Oct8 lJ1 = eM * f, lM = eJ * f, lJ = eJ1 * f;
            const Oct8 xi = (lJ * tXi[j] + lM * cXi) + lJ1 * tXi[j1];
            const Oct8 eta = (lJ * tEta[j] + lM * cEta) + lJ1 * tEta[j1];
            s.xi = select(in, xi, s.xi);
            s.eta = select(in, eta, s.eta);
        }
        s.hull = hull;
    }
};

// ---------------------------------------------------------------------------
// Kind traits.

// What every Newton kind shares: the kind's shape functions, its
// single-point check and its octet solver (inverse_map_check.h, newton.h).
// The node record is also kept as the solver reads it (each value over four
// lanes), built once per element.
template <ElementKind K, int HullK>
struct NewtonKindBase {
    using Shape = ElementShape<K>;
    static constexpr int kNodes = Shape::kNodes;
    static constexpr int kHull = HullK;
    static constexpr double kCentreXi = Shape::kCentreXi;
    static constexpr double kCentreEta = Shape::kCentreEta;
    using Nodes = NodeRecord<kNodes>;
    using SolverNodes = NewtonNodeLanes<K>;

    static void shape(const Oct8& xi, const Oct8& eta, Oct8* n) noexcept {
        Shape::values(xi, eta, n);
    }
    static bool check(const Nodes& nr, double tx, double ty, double xi, double eta) noexcept {
        InverseMapCheck c;
        return checkInverseMapPoint<K>(c, nr.X, tx, ty, nr.Y, nr.W, xi, eta) != 0;
    }
    static std::uint8_t solve(const SolverNodes& nodes, const double (&tx)[8],
                              const double (&ty)[8], const double (&sxi)[8],
                              const double (&seta)[8], NewtonOctetResult& res) noexcept {
        return solveNewtonBatch<K>(res, nodes, tx, ty, sxi, seta);
    }
};

// The curved kinds (a hull with control points between its corners): a fan
// hull whose points carry the parametric positions of the kind's hull
// layout. A kind whose hull is its corners has its own hull (Quad4 below).
template <ElementKind K>
struct NewtonKind : NewtonKindBase<K, ElementShape<K>::kHullPoints> {
    static_assert(!kHullIsCorners<K>);
    using Hull = FanHull<ElementShape<K>::kHullPoints>;
    static void setupHull(Hull& h) noexcept {
        constexpr auto& t = HullParams<K>::table;
        h.setup(t.xi, t.eta, ElementShape<K>::kCentreXi, ElementShape<K>::kCentreEta);
    }
};

// The two-triangle hull of a Quad4: A = (H0, H1, H2), B = (H0, H2, H3); a
// lane inside B takes B's seed even when it is inside A too.
struct Quad4Hull {
    HullPoints<4> p;
    double invA = 0, invB = 0;

    void setup() noexcept {
        const double* x = p.x;
        const double* y = p.y;
        invA = 1.0 / ((x[2] - x[0]) * (y[1] - y[0]) - (x[1] - x[0]) * (y[2] - y[0]));
        invB = 1.0 / ((y[2] - y[0]) * (x[3] - x[0]) - (y[3] - y[0]) * (x[2] - x[0]));
    }

    // Edge value of the directed edge a -> b at the lanes' samples.
    Oct8 edge(const Oct8& gx, const Oct8& gy, int a, int b) const noexcept {
        return (gx - p.x[a]) * (p.y[b] - p.y[a]) - (p.x[b] - p.x[a]) * (gy - p.y[a]);
    }

    // Only the lanes of `lanes` (those in the box) are looked at.
    void test(const Oct8& gx, const Oct8& gy, std::uint8_t lanes, bool withSeeds,
              SeedOctet& s) const noexcept {
        const Oct8 lower(kHullInside);
        const Oct8 e01 = edge(gx, gy, 0, 1), e12 = edge(gx, gy, 1, 2), e20 = edge(gx, gy, 2, 0);
        const std::uint8_t inA = static_cast<std::uint8_t>(
            lanes & bits((e01 >= lower) & (e12 >= lower) & (e20 >= lower)));
        const Oct8 f02 = edge(gx, gy, 0, 2), f23 = edge(gx, gy, 2, 3), f30 = edge(gx, gy, 3, 0);
        const std::uint8_t inB = static_cast<std::uint8_t>(
            lanes & bits((f02 >= lower) & (f23 >= lower) & (f30 >= lower)));
        if (withSeeds) {
            if (inA != 0) {
                const Oct8 w0 = e12 * invA, w1 = e20 * invA, w2 = e01 * invA;
                s.xi = select(inA, (w1 - w0) + w2, s.xi);
                s.eta = select(inA, w2 - (w0 + w1), s.eta);
            }
            if (inB != 0) {
                const Oct8 w0 = f23 * invB, w2 = f30 * invB, w3 = f02 * invB;
                const Oct8 d = w2 - w0;
                s.xi = select(inB, d - w3, s.xi);
                s.eta = select(inB, d + w3, s.eta);
            }
        }
        s.hull = static_cast<std::uint8_t>(inA | inB);
    }
};

// Quad4: the bilinear shape functions with the same check and Newton passes
// as the curved kinds, and a hull of two triangles.
template <>
struct NewtonKind<ElementKind::Quad4> : NewtonKindBase<ElementKind::Quad4, 4> {
    using Hull = Quad4Hull;
    static void setupHull(Hull& h) noexcept { h.setup(); }
};

// ---------------------------------------------------------------------------
// The pipeline.

// Solved flags of the eight lanes from k0 as a lane mask (bit 0 of each byte).
// Solved flags of the lanes from flags[0] that lie in the box (the first
// `lanes` of them, at most 8) as a lane mask; the flags past the box are
// never looked at.
inline std::uint8_t solvedMask(const std::uint8_t* flags, std::uint32_t lanes) noexcept {
    std::uint64_t v;
    std::memcpy(&v, flags, 8);
    const std::uint64_t keep = lanes >= 8 ? ~0ull : (1ull << (8 * lanes)) - 1;
    // Gathers bit 0 of byte l into bit l (the partial products never overlap).
    return static_cast<std::uint8_t>(((v & keep & 0x0101010101010101ull) * 0x0102040810204080ull) >>
                                     56);
}

// One entry of a Newton kind, pass by pass. The passes share the element's
// records and the tile's arrays through this object.
template <ElementKind K, class Ctx, class Shader>
struct NewtonEntry {
    using Kind = NewtonKind<K>;
    static constexpr int N = Kind::kNodes;

    Ctx& ctx;
    Shader& shader;
    typename Kind::Nodes nodes;
    typename Kind::SolverNodes solverNodes;
    typename Kind::Hull hull;
    bool hasHull = false;
    SubpxBox box{};
    TileBuffer& tb;
    std::uint32_t W;
    OctetTargets<Ctx> tg;
    DirectRowSpan span;
    ShapeWeights<N> wt;
    Oct8 atOrigin[N];  // the shape values at (0, 0)
    std::uint32_t queued = 0;
    // Set by the seed pass: only the last octet of a row can hold queued
    // lanes. So it is when the lanes are independent and every in-box lane
    // is a candidate (no hull, no image box): every other octet is full and
    // solved at once.
    bool rowEndsOnly = false;

    NewtonEntry(Ctx& c, Shader& sh) noexcept
        : ctx(c), shader(sh), tb(*c.tb), W(c.W), tg(c), span{tg.rowMin, tg.rowMax} {}

    // The element's node record and hull; false when a record is unusable.
    bool read(const ElemTileEntry& e, const PreparedMesh& mesh, const MeshAux& aux) noexcept {
        if (!readNodeRecord<N>(mesh, e.element, nodes)) return false;
        solverNodes.set(nodes.X, nodes.Y, nodes.W);
        hasHull = aux.present != 0;
        if (hasHull) {
            if (!readHull<Kind::kHull>(aux, e.element, hull.p)) return false;
            Kind::setupHull(hull);
        }
        box = entryBox(ctx, e);
        return true;
    }

    // Shades the lanes `take` of the octet at (row, col0) from the shape
    // values in wt: depth 1 / sum N_i W_i.
    [[gnu::always_inline]] void finish(std::uint32_t row, std::uint32_t col0, std::uint32_t k0,
                                       std::uint8_t take) noexcept {
        Oct8 w(0.0);
        for (int i = 0; i < N; ++i) w = w + nodes.W[i] * wt.n[i];
        const Oct8 d = 1.0 / w;
        finishOctet(ctx, shader, tg, span, wt, d, take, row, col0, k0);
    }

    // The first column of the octets that may hold queued lanes: the last
    // octet of each row when only row ends are queued (the box's end when its
    // width is a multiple of 8), else the box's first.
    std::uint32_t queuedFrom() const noexcept {
        return rowEndsOnly ? box.c0 + ((box.c1 - box.c0) & ~7u) : box.c0;
    }

    // Pass 2: clear the solved flags of the octets that may hold queued
    // lanes. Only the batch solve sets them, so this can follow the seed
    // pass and its octets solved at once.
    void clearSolved() noexcept {
        const std::uint32_t c0 = queuedFrom();
        if (c0 == box.c1) return;
        for (std::uint32_t row = box.r0; row < box.r1; ++row) {
            std::memset(tb.solved + static_cast<std::size_t>(row) * W + c0, 0, box.c1 - c0);
        }
    }

    // Pass 1: seeds and queue. Where the lanes are independent (no seed
    // reuse, no statistics on the batches), an octet with every lane a
    // candidate is solved and shaded right away instead: its lanes would
    // come out of any batch with the same bits, and octets do not overlap,
    // so the order in which they are shaded does not matter.
    void seed() noexcept {
        const double* gridX = tb.sampleGrid;
        const double* gridY = tb.sampleGrid + tb.sampleCount;
        const bool seedHull = ctx.seedFromHull;
        const double hw = ctx.hw, hh = ctx.hh;
        const Oct8 centreXi(Kind::kCentreXi), centreEta(Kind::kCentreEta);
        // Lanes outside the element's image box are left out of the queue
        // when nothing looks at the batches themselves or counts the lanes:
        // each lane's result depends on its own target and seed only (no
        // seed reuse), and no statistics count the solver's lanes.
        ImageBox image{};
        const bool independent = !Ctx::Stats::kSeesBatches && !ctx.seedReuse;
        const bool bounded = independent && !Ctx::Stats::kSolvesEveryCandidate &&
                             elementImageBox<K>(nodes, hw, hh, image);
        rowEndsOnly = independent && !bounded && !hasHull;
        NewtonBatch* batches = tb.newtonBatches;
        for (std::uint32_t row = box.r0; row < box.r1; ++row) {
            for (std::uint32_t col0 = box.c0; col0 < box.c1; col0 += 8) {
                const std::uint8_t inBox = columnMask(col0, box.c1);
                const std::uint32_t k0 = row * W + col0;
                const Oct8 gx = Oct8::load(gridX + k0);
                const Oct8 gy = Oct8::load(gridY + k0);
                std::uint8_t active = inBox;
                if (bounded) {
                    active = static_cast<std::uint8_t>(
                        active & bits((gx >= Oct8(image.x0)) & (gx <= Oct8(image.x1)) &
                                      (gy >= Oct8(image.y0)) & (gy <= Oct8(image.y1))));
                    if (active == 0) continue;
                }
                SeedOctet s{centreXi, centreEta, 0xFF};
                if (hasHull) {
                    hull.test(gx, gy, active, seedHull, s);
                    Ctx::Stats::onTessOctet(ctx.stats, inBox,
                                            static_cast<std::uint8_t>(inBox & s.hull));
                    active = static_cast<std::uint8_t>(active & s.hull);
                }
                if (active == 0) continue;
                // The queue holds the targets relative to the image centre,
                // as the check and the solver take them.
                alignas(32) double lx[8], ly[8], sx[8], sy[8];
                (gx - hw).store(lx);
                (gy - hh).store(ly);
                s.xi.store(sx);
                s.eta.store(sy);
                if (independent && active == 0xFF) {
                    solveAndShade(row, col0, k0, lx, ly, sx, sy, seedHull);
                    continue;
                }
                forEachLane(active, [&](int l) {
                    double xi = sx[l], eta = sy[l];
                    // Without a hull the check would run on the centre seed
                    // and could not change it.
                    if (seedHull && hasHull && !Kind::check(nodes, lx[l], ly[l], xi, eta)) {
                        xi = Kind::kCentreXi;
                        eta = Kind::kCentreEta;
                    }
                    NewtonBatch& b = batches[queued >> 3];
                    const std::uint32_t slot = queued & 7;
                    b.column[slot] = col0 + static_cast<std::uint32_t>(l);
                    b.row[slot] = row;
                    b.targetX[slot] = lx[l];
                    b.targetY[slot] = ly[l];
                    b.seedXi[slot] = xi;
                    b.seedEta[slot] = eta;
                    ++queued;
                });
            }
        }
    }

    // An octet of independent lanes, all candidates: checked seeds, one
    // solve, shaded at once.
    [[gnu::always_inline]] void solveAndShade(std::uint32_t row, std::uint32_t col0,
                                              std::uint32_t k0, const double (&lx)[8],
                                              const double (&ly)[8], double (&sx)[8],
                                              double (&sy)[8], bool seedHull) noexcept {
        if (seedHull && hasHull) {
            for (int l = 0; l < 8; ++l) {
                if (!Kind::check(nodes, lx[l], ly[l], sx[l], sy[l])) {
                    sx[l] = Kind::kCentreXi;
                    sy[l] = Kind::kCentreEta;
                }
            }
        }
        NewtonOctetResult res;
        ShapeWeightsOctet last;
        const std::uint8_t solved =
            solveNewtonBatchShape<K>(res, solverNodes, lx, ly, sx, sy, last);
        // Counted as the batch these eight lanes would have filled.
        Ctx::Stats::onBatchSolved(ctx.stats, 8, res, solved);
        if (solved == 0) return;
        // The solver's last shape values are those at the solved points;
        // lanes without a solution take those at (0, 0).
        wt.xi = select(solved, Oct8::load(res.xi), Oct8(0.0));
        wt.eta = select(solved, Oct8::load(res.eta), Oct8(0.0));
        for (int i = 0; i < N; ++i) wt.n[i] = select(solved, Oct8::load(last.w[i]), atOrigin[i]);
        finish(row, col0, k0, solved);
    }

    // Pass 3: solve the queued batches in order (optionally reseeding each
    // from the best solved lane so far) and mark the solved samples with
    // their (xi, eta).
    void solveQueued() noexcept {
        NewtonBatch* batches = tb.newtonBatches;
        const std::uint32_t batchCount = (queued + 7) / 8;
        const std::uint32_t lastCount = queued - 8 * (batchCount - 1);
        {
            // The last batch's unused lanes repeat its lane 0: their results
            // are ignored, and a copy of a real lane never makes the batch
            // iterate longer than its real lanes do.
            NewtonBatch& last = batches[batchCount - 1];
            for (std::uint32_t l = lastCount; l < 8; ++l) {
                last.targetX[l] = last.targetX[0];
                last.targetY[l] = last.targetY[0];
                last.seedXi[l] = last.seedXi[0];
                last.seedEta[l] = last.seedEta[0];
                last.column[l] = last.column[0];
                last.row[l] = last.row[0];
            }
        }
        double* const xiPlane = tb.xi;
        double* const etaPlane = tb.eta;
        std::uint8_t* const solvedFlags = tb.solved;
        const bool reuse = ctx.seedReuse;
        bool bestValid = false;
        double bestXi = 0.0, bestEta = 0.0;
        alignas(32) double bestSeedXi[8], bestSeedEta[8];
        for (std::uint32_t bi = 0; bi < batchCount; ++bi) {
            NewtonBatch& b = batches[bi];
            b.laneCount = bi + 1 < batchCount ? 8 : lastCount;
            const double(*sxi)[8] = &b.seedXi;
            const double(*seta)[8] = &b.seedEta;
            if (reuse && bestValid) {
                for (int l = 0; l < 8; ++l) {
                    bestSeedXi[l] = bestXi;
                    bestSeedEta[l] = bestEta;
                }
                sxi = &bestSeedXi;
                seta = &bestSeedEta;
            }
            NewtonOctetResult res;
            const std::uint8_t solved = static_cast<std::uint8_t>(
                Kind::solve(solverNodes, b.targetX, b.targetY, *sxi, *seta, res) &
                firstLanes(b.laneCount));
            Ctx::Stats::onBatchSolved(ctx.stats, b.laneCount, res, solved);
            Ctx::Stats::onBatchLanes(ctx.stats, std::integral_constant<ElementKind, K>{}, nodes, b,
                                     res);
            if (solved == 0) continue;
            forEachLane(solved, [&](int l) {
                const std::size_t k = static_cast<std::size_t>(b.row[l]) * W + b.column[l];
                xiPlane[k] = res.xi[l];
                etaPlane[k] = res.eta[l];
                solvedFlags[k] = 1;
            });
            if (reuse) {
                // The solved lane with the least squared residual; the first
                // one is taken, a later one only when strictly smaller.
                double bestR = 0.0;
                int bestLane = -1;
                forEachLane(solved, [&](int l) {
                    const double r2 =
                        res.residualX[l] * res.residualX[l] + res.residualY[l] * res.residualY[l];
                    if (bestLane < 0 || r2 < bestR) {
                        bestLane = l;
                        bestR = r2;
                    }
                });
                bestXi = res.xi[bestLane];
                bestEta = res.eta[bestLane];
                bestValid = true;
            }
        }
    }

    // Pass 4: shade the solved samples of the queued lanes (the lanes of
    // octets solved in pass 1 have no solved flag; where only row ends are
    // queued, only those octets are looked at) from the shape functions
    // at their solved points; lanes without a solution take (0, 0). Their
    // stale plane values are never looked at.
    void shadeSolved() noexcept {
        const std::uint32_t from = queuedFrom();
        for (std::uint32_t row = box.r0; row < box.r1; ++row) {
            for (std::uint32_t col0 = from; col0 < box.c1; col0 += 8) {
                const std::uint32_t k0 = row * W + col0;
                const std::uint8_t take = solvedMask(tb.solved + k0, box.c1 - col0);
                if (take == 0) continue;
                wt.xi = select(take, Oct8::load(tb.xi + k0), Oct8(0.0));
                wt.eta = select(take, Oct8::load(tb.eta + k0), Oct8(0.0));
                Kind::shape(wt.xi, wt.eta, wt.n);
                finish(row, col0, k0, take);
            }
        }
    }
};

template <ElementKind K, class Ctx, class Shader>
ErrorCode runNewton(Ctx& ctx, const ElemTileEntry& e, const PreparedMesh& mesh, const MeshAux& aux,
                    Shader& shader) noexcept {
    NewtonEntry<K, Ctx, Shader> run(ctx, shader);
    if (!run.read(e, mesh, aux)) return ErrorCode::Unexpected;
    if (run.box.r0 == run.box.r1 || run.box.c1 <= run.box.c0) return ErrorCode::Ok;
    NewtonKind<K>::shape(Oct8(0.0), Oct8(0.0), run.atOrigin);
    run.seed();
    if (run.queued == 0) return ErrorCode::Ok;
    run.clearSolved();
    run.solveQueued();
    run.shadeSolved();
    return ErrorCode::Ok;
}

}  // namespace pexal::rasterize
