// The four-lane walk of a textured Tri3 on the lattice (internal to the
// raster folder): the element routine of element_tri.h takes it for the
// shaders that shade half an octet at a time. It covers, depth-tests and
// shades with the same rules as the octet walk and its finish
// (tile_context.h), four columns at a time.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/inline.h"
#include "raster/interp_weights.h"
#include "raster/tile_context.h"

namespace pexal::rasterize {

// Tri3 on the regular lattice with a shader that shades four lanes at a time
// (shadesHalves): each row's covered run (a single run, as in runTri3) is
// found near the previous row's, then covered, depth-tested and shaded in
// groups of four columns that start at the run's first column, so that every
// group but the run's last is full. Every lane computes what the octet walk computes for it (the
// same operations on the same sample centre), so the images do not change.
// Groups stay within the columns the octet walk reads and writes, the box's
// first column up to its last octet's end.
template <class Ctx, class Shader, class Nodes>
[[gnu::always_inline]] inline void walkTri3Runs(Ctx& ctx, Shader& sh, const OctetTargets<Ctx>& tg,
                                                const Nodes& t, const SubpxBox& box,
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
            pg.on = inLanes & validLanes & reinterpret_cast<V4m>(depthPasses(stored, d));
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

}  // namespace pexal::rasterize
