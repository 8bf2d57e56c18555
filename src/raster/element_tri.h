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

// Tri3 on the regular lattice with a shader that shades four lanes at a time
// (shadesHalves): each row's covered run (a single run, as in runTri3) is
// found near the previous row's, then covered, depth-tested and shaded in
// groups of four columns that start at the run's first column, so that every group but the run's
// last is full. Every lane computes what the octet walk computes for it (the
// same operations on the same sample centre), so the images do not change.
// Groups stay within the columns the octet walk reads and writes, the box's
// first column up to its last octet's end.
template <class Ctx, class Shader>
[[gnu::always_inline]] inline void walkTri3Runs(Ctx& ctx, Shader& sh, const OctetTargets<Ctx>& tg,
                                                const TriNodes& t, const SubpxBox& box,
                                                const TriWeights& wt, double invD) noexcept {
    const std::uint32_t W = ctx.W;
    const double* gridX = ctx.tb->sampleGrid;
    const double* gridY = gridX + ctx.tb->sampleCount;
    const double ey0 = t.y[2] - t.y[1], ex0 = t.x[2] - t.x[1];
    const double ey1 = t.y[0] - t.y[2], ex1 = t.x[0] - t.x[2];
    const double ey2 = t.y[1] - t.y[0], ex2 = t.x[1] - t.x[0];
    const std::uint32_t octets = (box.c1 - box.c0 + 7) / 8;
    const std::uint32_t lastStart = box.c0 + 8 * octets - 4;
    const V4d lower4 = {kTriInside, kTriInside, kTriInside, kTriInside};
    const V4m laneBit{1, 2, 4, 8};
    // Edges whose weight grows along a row (a constant one counts as
    // falling): ey and 1 / D of the same sign, taken from the signs (their
    // product could round to zero).
    const bool posD = invD > 0.0;
    const bool grows[3] = {ey0 != 0.0 && (ey0 > 0.0) == posD, ey1 != 0.0 && (ey1 > 0.0) == posD,
                           ey2 != 0.0 && (ey2 > 0.0) == posD};
    // The previous row's first covered column and how far it moved.
    std::uint32_t hintCol = box.c0;
    std::int64_t step = 0;
    bool tracked = false;
    // A group whose depth test is done and whose u and v are under way;
    // its colours are stored by shadeGroup. The last one of a row is
    // shaded after the next row's first group has been started.
    struct Pending {
        unsigned in = 0;
        unsigned pass = 0;
        std::uint32_t out = 0;
        V4m on;  // pass as all-ones / all-zeros lanes
        V4d u, v;
    };
    // The group before it, whose texels are read and whose colours are
    // still to be blended and stored: shadeGroup finishes it, then starts
    // the reads of its own group, so that one group's reads are under way
    // while the blend of the one before waits for nothing.
    typename Shader::Deferred deferred;
    auto shadeGroup = [&](const Pending& pg) noexcept PEXAL_LAMBDA_INLINE {
        sh.template finishHalf<Ctx>(deferred);
        deferred.mask = 0;
        if (pg.pass != 0)
            sh.template startHalfUv<Ctx>(pg.u, pg.v, pg.pass, pg.on, pg.out, deferred);
    };
    // Bits 0..3 of m as all-ones / all-zeros lanes.
    auto lanesOf = [&](unsigned m) noexcept PEXAL_LAMBDA_INLINE {
        return reinterpret_cast<V4m>(((V4m{0, 0, 0, 0} + static_cast<long long>(m)) & laneBit) !=
                                     0);
    };
    const V4m allLanes = lanesOf(15u);
    Pending pending;
    // Never shaded (pass 0), but set: the groups it is copied from leave
    // these unset when nothing passes.
    pending.on = V4m{0, 0, 0, 0};
    pending.u = pending.v = V4d{0.0, 0.0, 0.0, 0.0};
    for (std::uint32_t row = box.r0; row < box.r1; ++row) {
        const double py = gridY[row * W + box.c0];
        const double b0 = (py - t.y[1]) * ex0;
        const double b1 = (py - t.y[2]) * ex1;
        const double b2 = (py - t.y[0]) * ex2;
        // The weights of the four columns from s.
        auto weights4 = [&](std::uint32_t s, V4d(&l)[3]) noexcept PEXAL_LAMBDA_INLINE {
            V4d px;
            std::memcpy(&px, gridX + s, sizeof px);
            l[0] = ((px - t.x[1]) * ey0 - b0) * invD;
            l[1] = ((px - t.x[2]) * ey1 - b1) * invD;
            l[2] = ((px - t.x[0]) * ey2 - b2) * invD;
        };
        // Covered lanes of the four columns from s, within the box.
        auto cover4 = [&](std::uint32_t s) noexcept PEXAL_LAMBDA_INLINE {
            V4d l[3];
            weights4(s, l);
            return columnMask(s, box.c1) &
                   bits4((l[0] >= lower4) & (l[1] >= lower4) & (l[2] >= lower4));
        };
        // The run's first column: four columns from one before where the
        // first columns of the rows before point are looked at; when the
        // first of them is covered, the four before them, and so on.
        const std::int64_t guess = std::int64_t{hintCol} + step - 1;
        std::uint32_t p = static_cast<std::uint32_t>(
            std::clamp<std::int64_t>(guess, box.c0, std::min(lastStart, box.c1 - 1)));
        V4d probe[3];
        weights4(p, probe);
        unsigned q = columnMask(p, box.c1) &
                     bits4((probe[0] >= lower4) & (probe[1] >= lower4) & (probe[2] >= lower4));
        if (q == 0) {
            // None of them is covered. An edge whose weight grows along the
            // row and fails at the last of them (in the box) fails at every
            // column before it: the run, if any, lies to the right. One that
            // falls or stays and fails at the first of them: to the left.
            // Both, or neither (then the run would lie between them), leave
            // the row empty.
            const unsigned last = std::min(3u, box.c1 - 1 - p);
            const unsigned fails[3] = {~bits4(probe[0] >= lower4), ~bits4(probe[1] >= lower4),
                                       ~bits4(probe[2] >= lower4)};
            bool right = false, left = false;
            for (int i = 0; i < 3; ++i) {
                right = right || (grows[i] && ((fails[i] >> last) & 1u) != 0);
                left = left || (!grows[i] && (fails[i] & 1u) != 0);
            }
            if (right == left) continue;
            if (right) {
                for (std::uint32_t next = p + 4; next < box.c1; next += 4) {
                    const std::uint32_t s = std::min(next, lastStart);
                    q = cover4(s) & (15u << (next - s));
                    if (q != 0) {
                        p = s;
                        break;
                    }
                }
            } else {
                while (p > box.c0) {
                    const std::uint32_t before = p - std::min(p - box.c0, 4u);
                    q = cover4(before) & firstLanes(p - before);
                    p = before;
                    if (q != 0) break;
                }
            }
            if (q == 0) continue;
        }
        while ((q & 1u) != 0 && p > box.c0) {
            const std::uint32_t left = p - std::min(p - box.c0, 4u);
            const unsigned before = cover4(left) & firstLanes(p - left);
            if (before == 0) break;
            p = left;
            q = before;
        }
        const std::uint32_t lo = p + static_cast<std::uint32_t>(std::countr_zero(q));
        step = tracked ? static_cast<std::int64_t>(lo) - hintCol : 0;
        tracked = true;
        hintCol = lo;

        const std::uint32_t rowStart = row * W;
        // The row's passing columns run from the first passing group's first
        // lane to the last passing group's last lane (groups go left to right).
        std::uint32_t spanLo = UINT32_MAX;
        std::uint32_t lastGroup = 0;
        unsigned lastPass = 0;
        // Covers the group of four columns from s, keeps its lanes `valid`,
        // depth-tests them and starts their u and v.
        // The lane masks stay vectors from the coverage test to the stores.
        auto prepGroup = [&](std::uint32_t s, unsigned valid,
                             V4m validLanes) noexcept PEXAL_LAMBDA_INLINE {
            Pending pg;
            V4d px;
            std::memcpy(&px, gridX + s, sizeof px);
            const V4d lambda[3] = {((px - t.x[1]) * ey0 - b0) * invD,
                                   ((px - t.x[2]) * ey1 - b1) * invD,
                                   ((px - t.x[0]) * ey2 - b2) * invD};
            const V4m inLanes = reinterpret_cast<V4m>(
                (lambda[0] >= lower4) & (lambda[1] >= lower4) & (lambda[2] >= lower4));
            pg.in = valid & bits4(inLanes);
            if (pg.in == 0) return pg;
            const V4d d = ((V4d{0.0, 0.0, 0.0, 0.0} + lambda[0] * wt.r[0]) + lambda[1] * wt.r[1]) +
                          lambda[2] * wt.r[2];
            double* depth = tg.depth + rowStart + s;
            V4d stored;
            std::memcpy(&stored, depth, sizeof stored);
            pg.on = inLanes & validLanes & reinterpret_cast<V4m>(stored <= d + kDepthTieTolerance);
            pg.pass = bits4(pg.on);
            if (pg.pass != 0) {
                const V4d kept = pg.on ? d : stored;
                std::memcpy(depth, &kept, sizeof kept);
                if (spanLo == UINT32_MAX)
                    spanLo = s + static_cast<std::uint32_t>(std::countr_zero(pg.pass));
                lastGroup = s;
                lastPass = pg.pass;
                Ctx::Stats::onOctetWritten(ctx.stats, static_cast<std::uint8_t>(pg.pass));
                const V4d invDepth = 1.0 / d;
                sh.halfUv(lambda, wt.rv, invDepth, pg.u, pg.v);
                pg.out = Ctx::Buf::outIndex(tg.out, row, s, rowStart + s);
            }
            return pg;
        };
        // Whole groups while the run goes on: a group not covered in full
        // holds the run's end. Each group is covered, depth-tested and given
        // its u and v before the group before it is shaded, so that its
        // divide overlaps the texel reads and the blend of that one.
        std::uint32_t g = hintCol;
        bool open = true;
        while (g + 4 <= box.c1) {
            const Pending next = prepGroup(g, 15u, allLanes);
            shadeGroup(pending);
            pending = next;
            if (next.in != 15u) {
                open = false;
                break;
            }
            g += 4;
        }
        if (open && g < box.c1) {
            // The box ends inside the group: it starts earlier when it would
            // pass the last octet's end, its lanes before g (done already)
            // and past the box left out.
            const std::uint32_t s = std::min(g, lastStart);
            const unsigned valid = columnMask(s, box.c1) & (15u << (g - s));
            const Pending next = prepGroup(s, valid, lanesOf(valid));
            shadeGroup(pending);
            pending = next;
        }
        if (lastPass != 0) {
            RowSpan span;
            span.lo = spanLo;
            span.hi = lastGroup + 31u - static_cast<std::uint32_t>(std::countl_zero(lastPass));
            span.flush(tg, row);
        }
    }
    shadeGroup(pending);
    sh.template finishHalf<Ctx>(deferred);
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
