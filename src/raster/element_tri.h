// Coverage pipelines of the 3-node triangle kinds (internal to the raster
// folder).
//
// Tri3: closed-form edge functions at the tile's undistorted sample centres
// (the sample grid), barycentric weights lambda_i = e_i / D, interpolated
// reciprocal depth ((0 + l0 r0) + l1 r1) + l2 r2.
//
// Tri3Opt: the regular sub-pixel lattice, never the grid. Exact 16.16
// fixed-point edge functions stepped with 64-bit integer additions when the
// element's fixed-point setup is valid, else plane equations in doubles
// stepped with fused multiply-adds and running sums. Depth r0 when the three
// node depths are equal, else fma(w0, r0, fma(w1, r1, w2 r2)).
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "camera/lens.h"
#include "core/inline.h"
#include "raster/interp_weights.h"
#include "raster/tile_context.h"
#include "raster/tri3_runs.h"
#include "raster/triangle_setup.h"

namespace pexal::rasterize {

// The three projected nodes of a triangle element: x, y (pixels) and depth z.
struct TriNodes {
    double x[3], y[3], z[3];
};

inline bool readTriNodes(const PreparedMesh& mesh, std::uint32_t element, TriNodes& t) noexcept {
    const NdArray& a = mesh.projectedCoords;
    if (!blockUsable(a, element, 3, 3)) return false;
    for (std::uint32_t i = 0; i < 3; ++i) {
        t.x[i] = blockAt(a, element, 0, i);
        t.y[i] = blockAt(a, element, 1, i);
        t.z[i] = blockAt(a, element, 2, i);
    }
    return true;
}

// The octets of a box of `rows` rows of `cols` sub-pixels: each row starts
// an octet at its first column and every eighth after it.
constexpr std::uint64_t octetsOf(std::uint32_t rows, std::uint32_t cols) noexcept {
    return std::uint64_t{rows} * ((std::uint64_t{cols} + 7) / 8);
}

// The covered run of a row ends inside this octet: a box column of the
// octet lies past its last covered lane.
[[gnu::always_inline]] inline bool runEndsIn(std::uint8_t inside, std::uint8_t inBox) noexcept {
    return std::bit_width(inside) < std::bit_width(inBox);
}

template <class Ctx, class Shader>
ErrorCode runTri3(Ctx& ctx, const ElemTileEntry& e, const PreparedMesh& mesh,
                  Shader& shader) noexcept {
    TriNodes t;
    if (!readTriNodes(mesh, e.element, t)) return ErrorCode::Unexpected;
    const SubpxBox box = entryBox(ctx, e);
    if (box.r0 == box.r1 || box.c0 >= box.c1) return ErrorCode::Ok;
    // Every octet of the box counts as visited, also where the walk below
    // skips the uncovered part of a row.
    Ctx::Stats::onOctetsVisited(ctx.stats, octetsOf(box.r1 - box.r0, box.c1 - box.c0));

    TriWeights wt;
    wt.setNodeDepths(t.z);
    const double D = (t.x[2] - t.x[0]) * (t.y[1] - t.y[0]) - (t.x[1] - t.x[0]) * (t.y[2] - t.y[0]);
    const double invD = 1.0 / D;
    // Edge constants, formed once per element.
    const double ey0 = t.y[2] - t.y[1], ex0 = t.x[2] - t.x[1];
    const double ey1 = t.y[0] - t.y[2], ex1 = t.x[0] - t.x[2];
    const double ey2 = t.y[1] - t.y[0], ex2 = t.x[1] - t.x[0];
    // The element constants the lane statistics read.
    const TriElementFacts facts{
        std::fma(t.x[1] - t.x[0], t.y[2] - t.y[0], -((t.y[1] - t.y[0]) * (t.x[2] - t.x[0]))),
        false};

    // Local copies the octet loop's stores cannot touch.
    Shader sh = shader;
    const OctetTargets<Ctx> tg(ctx);
    const std::uint32_t W = ctx.W;
    const double* gridX = ctx.tb->sampleGrid;
    const double* gridY = gridX + ctx.tb->sampleCount;
    const Oct8 lower(kTriInside);
    auto depthOf = [&]() noexcept PEXAL_LAMBDA_INLINE {
        return ((Oct8(0.0) + wt.lambda[0] * wt.r[0]) + wt.lambda[1] * wt.r[1]) +
               wt.lambda[2] * wt.r[2];
    };

    // An undistorted lens puts the samples on the regular lattice: every row
    // holds the same x values, growing with the column, and one y value. Each
    // edge value (px - x_j) ey - (py - y_j) ex is then monotonic along a row
    // (every rounding step is), its y term is the row's one value, and the
    // covered columns of a row form a single run. The loop visits the run
    // only: from the octet where the previous row's run began, outwards
    // until the run ends (or, when that octet is empty, left to right until
    // the run ends). Octets are independent within an element, so their
    // order changes nothing. With finite edge terms (coordinates within
    // 2^60, a finite 1 / D) no edge value is NaN. Per-lane statistics look
    // at every octet of the box, so the levels with them skip none.
    const auto modest = [](double v) noexcept { return std::fabs(v) <= 0x1p60; };
    const bool lattice = !Ctx::Stats::kVisitsEveryOctet && ctx.camera->lensIdentity &&
                         modest(t.x[0]) && modest(t.x[1]) && modest(t.x[2]) && modest(t.y[0]) &&
                         modest(t.y[1]) && modest(t.y[2]) && std::isfinite(invD);
    if constexpr (!Ctx::Stats::kWritesNormals && requires(const Shader& s) { s.shadesHalves(); }) {
        if (lattice && sh.shadesHalves()) {
            walkTri3Runs(ctx, sh, tg, t, box, wt, invD);
            return ErrorCode::Ok;
        }
    }
    if (lattice) {
        const std::uint32_t octets = (box.c1 - box.c0 + 7) / 8;
        std::uint32_t hint = 0;
        for (std::uint32_t row = box.r0; row < box.r1; ++row) {
            const double py = gridY[row * W + box.c0];
            const double b0 = (py - t.y[1]) * ex0;
            const double b1 = (py - t.y[2]) * ex1;
            const double b2 = (py - t.y[0]) * ex2;
            RowSpan span;
            // The covered lanes of octet k of the row, its weights in wt.
            auto cover = [&](std::uint32_t k) noexcept PEXAL_LAMBDA_INLINE {
                const std::uint32_t col0 = box.c0 + 8 * k;
                const Oct8 px = Oct8::load(gridX + col0);
                wt.lambda[0] = ((px - t.x[1]) * ey0 - b0) * invD;
                wt.lambda[1] = ((px - t.x[2]) * ey1 - b1) * invD;
                wt.lambda[2] = ((px - t.x[0]) * ey2 - b2) * invD;
                return static_cast<std::uint8_t>(columnMask(col0, box.c1) &
                                                 bits((wt.lambda[0] >= lower) &
                                                      (wt.lambda[1] >= lower) &
                                                      (wt.lambda[2] >= lower)));
            };
            auto shadeOctet = [&](std::uint32_t k,
                                  std::uint8_t inside) noexcept PEXAL_LAMBDA_INLINE {
                const std::uint32_t col0 = box.c0 + 8 * k;
                wt.d = depthOf();
                finishOctet(ctx, sh, tg, span, wt, wt.d, inside, row, col0, row * W + col0);
            };
            auto endsIn = [&](std::uint32_t k, std::uint8_t inside) noexcept PEXAL_LAMBDA_INLINE {
                return runEndsIn(inside, columnMask(box.c0 + 8 * k, box.c1));
            };
            std::uint8_t m = cover(hint);
            if (m != 0) {
                shadeOctet(hint, m);
                std::uint32_t first = hint;
                if (m & 1u) {
                    while (first > 0) {
                        const std::uint8_t left = cover(first - 1);
                        if (left == 0) break;
                        --first;
                        shadeOctet(first, left);
                        if ((left & 1u) == 0) break;
                    }
                }
                if (!endsIn(hint, m)) {
                    for (std::uint32_t k = hint + 1; k < octets; ++k) {
                        const std::uint8_t right = cover(k);
                        if (right == 0) break;
                        shadeOctet(k, right);
                        if (endsIn(k, right)) break;
                    }
                }
                hint = first;
            } else {
                bool seen = false;
                for (std::uint32_t k = 0; k < octets; ++k) {
                    if (k == hint) {
                        if (seen) break;
                        continue;  // known empty
                    }
                    m = cover(k);
                    if (m == 0) {
                        if (seen) break;
                        continue;
                    }
                    if (!seen) hint = k;
                    seen = true;
                    shadeOctet(k, m);
                    if (endsIn(k, m)) break;
                }
            }
            span.flush(tg, row);
        }
        return ErrorCode::Ok;
    }

    for (std::uint32_t row = box.r0; row < box.r1; ++row) {
        RowSpan span;
        for (std::uint32_t col0 = box.c0; col0 < box.c1; col0 += 8) {
            const std::uint8_t inBox = columnMask(col0, box.c1);
            const std::uint32_t k0 = row * W + col0;
            const Oct8 px = Oct8::load(gridX + k0);
            const Oct8 py = Oct8::load(gridY + k0);
            const Oct8 e0 = (px - t.x[1]) * ey0 - (py - t.y[1]) * ex0;
            const Oct8 e1 = (px - t.x[2]) * ey1 - (py - t.y[2]) * ex1;
            const Oct8 e2 = (px - t.x[0]) * ey2 - (py - t.y[0]) * ex2;
            wt.lambda[0] = e0 * invD;
            wt.lambda[1] = e1 * invD;
            wt.lambda[2] = e2 * invD;
            const std::uint8_t inside = static_cast<std::uint8_t>(
                inBox &
                bits((wt.lambda[0] >= lower) & (wt.lambda[1] >= lower) & (wt.lambda[2] >= lower)));
            if constexpr (Ctx::Stats::kWritesMaps) {
                wt.d = depthOf();
                Ctx::Stats::onTriLanes(ctx.stats, facts, inBox, inside, wt, row, col0);
            }
            if (inside == 0) continue;
            wt.d = depthOf();
            finishOctet(ctx, sh, tg, span, wt, wt.d, inside, row, col0, k0);
        }
        span.flush(tg, row);
    }
    return ErrorCode::Ok;
}

using V4l = V4m;

// Eight 64-bit edge values, stepped with wrapping unsigned additions and
// compared as signed numbers.
struct EdgeOct {
    V4u lo, hi;
};

inline std::uint8_t edgeInside(const EdgeOct& e, std::int64_t tol) noexcept {
    const V4l lo = reinterpret_cast<V4l>(e.lo), hi = reinterpret_cast<V4l>(e.hi);
    const V4l t{-tol, -tol, -tol, -tol};
    const Cmp8 c{lo >= t, hi >= t};
    return bits(c);
}

inline Oct8 edgeToDouble(const EdgeOct& e) noexcept {
    const V4l lo = reinterpret_cast<V4l>(e.lo), hi = reinterpret_cast<V4l>(e.hi);
    return Oct8(__builtin_convertvector(lo, V4d), __builtin_convertvector(hi, V4d));
}

// Tri3Opt's two ways of stepping the edge functions over the lattice, behind
// one interface: startRow(r) places the edges at the box's first octet of
// row r, inside() gives the lanes inside all three edges, weights() the
// octet's barycentric weights, next() moves on to the next octet of the row.

// Exact 16.16 fixed-point edges stepped with wrapping 64-bit additions
// (values past a row's last octet may wrap and are never compared).
struct FixedEdgeStepper {
    const TriangleSetup& setup;
    V4u laneLo[3], laneHi[3];  // lane offsets k * stepX, formed once
    std::uint64_t octStep[3];
    EdgeOct ed[3];

    explicit FixedEdgeStepper(const TriangleSetup& s) noexcept : setup(s) {
        for (int i = 0; i < 3; ++i) {
            const std::uint64_t sx = static_cast<std::uint64_t>(setup.stepX[i]);
            laneLo[i] = V4u{0, sx, 2 * sx, 3 * sx};
            laneHi[i] = V4u{4 * sx, 5 * sx, 6 * sx, 7 * sx};
            octStep[i] = 8 * sx;
        }
    }
    [[gnu::always_inline]] void startRow(std::uint32_t r) noexcept {
        for (int i = 0; i < 3; ++i) {
            const std::uint64_t base =
                static_cast<std::uint64_t>(setup.edge[i]) +
                static_cast<std::uint64_t>(r) * static_cast<std::uint64_t>(setup.stepY[i]);
            ed[i].lo = base + laneLo[i];
            ed[i].hi = base + laneHi[i];
        }
    }
    [[gnu::always_inline]] std::uint8_t inside() const noexcept {
        return static_cast<std::uint8_t>(edgeInside(ed[0], setup.tolerance) &
                                         edgeInside(ed[1], setup.tolerance) &
                                         edgeInside(ed[2], setup.tolerance));
    }
    // w1, w2 from their edges, w0 = (1 - w1) - w2.
    [[gnu::always_inline]] void weights(TriWeights& wt) const noexcept {
        wt.lambda[1] = edgeToDouble(ed[1]) * setup.invArea;
        wt.lambda[2] = edgeToDouble(ed[2]) * setup.invArea;
        wt.lambda[0] = (1.0 - wt.lambda[1]) - wt.lambda[2];
    }
    [[gnu::always_inline]] void next() noexcept {
        for (int i = 0; i < 3; ++i) {
            ed[i].lo += octStep[i];
            ed[i].hi += octStep[i];
        }
    }
};

// The floating-point fallback: plane equations of the normalised weights,
// rows restarted by fma(r, b s, L0), octets accumulated by repeated
// addition; the weights are the plane values as they are.
struct FloatEdgeStepper {
    double L0[3], sx[3], sy[3], step8[3];
    Oct8 L[3];

    FloatEdgeStepper(const TriNodes& t, std::uint32_t S, std::int64_t firstColumn,
                     std::int64_t firstRow) noexcept {
        const double* x = t.x;
        const double* y = t.y;
        const double D = std::fma(x[2] - x[0], y[1] - y[0], -((x[1] - x[0]) * (y[2] - y[0])));
        const double iD = 1.0 / D;
        const double a[3] = {(y[2] - y[1]) * iD, (y[0] - y[2]) * iD, (y[1] - y[0]) * iD};
        const double b[3] = {(x[1] - x[2]) * iD, (x[2] - x[0]) * iD, (x[0] - x[1]) * iD};
        const double c[3] = {std::fma(x[2], y[1], -(y[2] * x[1])) * iD,
                             std::fma(x[0], y[2], -(y[0] * x[2])) * iD,
                             std::fma(x[1], y[0], -(y[1] * x[0])) * iD};
        const double Sd = static_cast<double>(S);
        const double s = 1.0 / Sd;
        const double h = 1.0 / (2.0 * Sd);
        const double px = std::fma(static_cast<double>(firstColumn), s, h);
        const double py = std::fma(static_cast<double>(firstRow), s, h);
        for (int j = 0; j < 3; ++j) {
            L0[j] = std::fma(a[j], px, std::fma(b[j], py, c[j]));
            sx[j] = a[j] * s;
            sy[j] = b[j] * s;
            step8[j] = 8.0 * sx[j];
        }
    }
    [[gnu::always_inline]] void startRow(std::uint32_t r) noexcept {
        const Oct8 laneIndex(V4d{0, 1, 2, 3}, V4d{4, 5, 6, 7});
        const double rr = static_cast<double>(r);
        for (int j = 0; j < 3; ++j)
            L[j] = fmaLanes(Oct8(sx[j]), laneIndex, Oct8(std::fma(rr, sy[j], L0[j])));
    }
    [[gnu::always_inline]] std::uint8_t inside() const noexcept {
        const Oct8 lower(kTriInside);
        return bits((L[0] >= lower) & (L[1] >= lower) & (L[2] >= lower));
    }
    [[gnu::always_inline]] void weights(TriWeights& wt) const noexcept {
        wt.lambda[0] = L[0];
        wt.lambda[1] = L[1];
        wt.lambda[2] = L[2];
    }
    [[gnu::always_inline]] void next() noexcept {
        for (int j = 0; j < 3; ++j) L[j] = L[j] + step8[j];
    }
};

// Tri3Opt's walk over its box: every octet of every row, with either edge
// stepper.
template <class Ctx, class Shader, class Stepper, class DepthOf>
[[gnu::always_inline]] inline void walkTri3Opt(Ctx& ctx, Shader& sh, const OctetTargets<Ctx>& tg,
                                               TriWeights& wt, Stepper& st, const SubpxBox& box,
                                               std::uint32_t cols, std::uint32_t rows,
                                               const TriElementFacts& facts,
                                               const DepthOf& depthOf) noexcept {
    const std::uint32_t W = ctx.W;
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint32_t row = box.r0 + r;
        st.startRow(r);
        RowSpan span;
        for (std::uint32_t o = 0; o < cols; o += 8) {
            const std::uint32_t col0 = box.c0 + o;
            const std::uint8_t inBox = firstLanes(cols - o);
            const std::uint8_t inside = static_cast<std::uint8_t>(inBox & st.inside());
            if (inside != 0 || Ctx::Stats::kWritesMaps) {
                st.weights(wt);
                wt.d = depthOf(wt);
                Ctx::Stats::onTriLanes(ctx.stats, facts, inBox, inside, wt, row, col0);
                if (inside != 0)
                    finishOctet(ctx, sh, tg, span, wt, wt.d, inside, row, col0, row * W + col0);
            }
            st.next();
        }
        span.flush(tg, row);
    }
}

template <class Ctx, class Shader>
ErrorCode runTri3Opt(Ctx& ctx, const ElemTileEntry& e, const PreparedMesh& mesh,
                     Shader& shader) noexcept {
    TriNodes t;
    if (!readTriNodes(mesh, e.element, t)) return ErrorCode::Unexpected;
    const SubpxBox box = entryBox(ctx, e);
    const std::uint32_t cols = box.c1 > box.c0 ? box.c1 - box.c0 : 0;
    const std::uint32_t rows = box.r1 - box.r0;
    const std::uint32_t lastCol = cols == 0 ? 0 : ((cols - 1) & ~7u) + 7;
    const std::uint32_t lastRow = rows == 0 ? 0 : rows - 1;
    const std::int64_t firstColumn = static_cast<std::int64_t>(ctx.S) * e.x0;
    const std::int64_t firstRow = static_cast<std::int64_t>(ctx.S) * e.y0;
    // A first sample beyond the 32-bit range cannot be set up in fixed point.
    const bool startFits = firstColumn >= INT32_MIN && firstColumn <= INT32_MAX &&
                           firstRow >= INT32_MIN && firstRow <= INT32_MAX;
    const TriangleSetup setup =
        startFits ? setupTriangleFixed(t.x, t.y, ctx.S, static_cast<std::int32_t>(firstColumn),
                                       static_cast<std::int32_t>(firstRow), lastCol, lastRow)
                  : TriangleSetup{};
    if (rows == 0 || cols == 0) return ErrorCode::Ok;
    Ctx::Stats::onOctetsVisited(ctx.stats, octetsOf(rows, cols));

    TriWeights wt;
    wt.setNodeDepths(t.z);
    const bool flat = t.z[0] == t.z[1] && t.z[2] == t.z[1];
    // The element constants the lane statistics read (the Jacobian with
    // the lattice's orientation, the opposite sign of Tri3's).
    const TriElementFacts facts{
        std::fma(t.x[2] - t.x[0], t.y[1] - t.y[0], -((t.x[1] - t.x[0]) * (t.y[2] - t.y[0]))), flat};
    // Local copies the octet loop's stores cannot touch.
    Shader sh = shader;
    const OctetTargets<Ctx> tg(ctx);
    wt.flatShortcut = flat && Ctx::Buf::kTri3OptFlatElemLocalShortcut;
    const Oct8 r0(wt.r[0]), r1(wt.r[1]), r2(wt.r[2]);
    auto depthOf = [&](const TriWeights& w) noexcept {
        return flat ? r0 : fmaLanes(w.lambda[0], r0, fmaLanes(w.lambda[1], r1, w.lambda[2] * r2));
    };

    if (setup.valid) {
        FixedEdgeStepper st(setup);
        walkTri3Opt(ctx, sh, tg, wt, st, box, cols, rows, facts, depthOf);
    } else {
        FloatEdgeStepper st(t, ctx.S, firstColumn, firstRow);
        walkTri3Opt(ctx, sh, tg, wt, st, box, cols, rows, facts, depthOf);
    }
    return ErrorCode::Ok;
}

}  // namespace pexal::rasterize
