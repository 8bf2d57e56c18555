// Interpolation weights the element kinds hand to the shading (internal to
// the raster folder): barycentric weights of the 3-node triangles and shape
// function values of the kinds mapped by Newton's method.
#pragma once

#include "core/lanes.h"
#include "raster/newton.h"

namespace pexal::rasterize {

using namespace pexal::lanes;

// 3-node triangles (Tri3 and Tri3Opt): screen-space barycentric weights,
// per-node reciprocal depths and the interpolated reciprocal depth d.
struct TriWeights {
    Oct8 lambda[3];
    double r[3];
    V4d rv[3];  // r in every lane of a half
    Oct8 d;
    // Tri3Opt at flat depth in the tile-local family: element-local
    // coordinates are lambda1, lambda2 as they are.
    bool flatShortcut = false;
    // Formed by prepare(): q_i = lambda_i r_i and 1 / d.
    Oct8 q[3];
    Oct8 invD;

    // The nodes' reciprocal depths from their depths z.
    void setNodeDepths(const double (&z)[3]) noexcept {
        for (int i = 0; i < 3; ++i) {
            r[i] = 1.0 / z[i];
            rv[i] = V4d{r[i], r[i], r[i], r[i]};
        }
    }
    // Lanes outside `pass` become a sample at node 0.
    [[gnu::always_inline]] void settleInactive(std::uint8_t pass) noexcept {
        const Cmp8 on = laneMask(pass);
        lambda[0] = select(on, lambda[0], Oct8(1.0));
        lambda[1] = select(on, lambda[1], Oct8(0.0));
        lambda[2] = select(on, lambda[2], Oct8(0.0));
        d = select(on, d, Oct8(r[0]));
    }
    [[gnu::always_inline]] void prepare() noexcept {
        q[0] = lambda[0] * r[0];
        q[1] = lambda[1] * r[1];
        q[2] = lambda[2] * r[2];
        invD = 1.0 / d;
    }
    // Perspective-correct interpolation of node values v[0..2]:
    // (((0 + q0 v0) + q1 v1) + q2 v2) (1 / d).
    Oct8 nodal(const double* v) const noexcept {
        return (((Oct8(0.0) + q[0] * v[0]) + q[1] * v[1]) + q[2] * v[2]) * invD;
    }
    // The function shader's coordinate pair: element-local (the
    // perspective-correct weights of nodes 1 and 2), or the perspective-correct
    // interpolation of the rows c[0..2] and c[3..5].
    void funcPair(const double* c, bool elementLocal, Oct8& A, Oct8& B) const noexcept {
        if (elementLocal) {
            if (flatShortcut) {
                A = lambda[1];
                B = lambda[2];
            } else {
                A = q[1] / d;
                B = q[2] / d;
            }
            return;
        }
        Oct8 sa = (c[0] * lambda[0]) * r[0];
        sa = (c[1] * lambda[1]) * r[1] + sa;
        sa = (c[2] * lambda[2]) * r[2] + sa;
        Oct8 sb = (c[3] * lambda[0]) * r[0];
        sb = (c[4] * lambda[1]) * r[1] + sb;
        sb = (c[5] * lambda[2]) * r[2] + sb;
        A = sa * invD;
        B = sb * invD;
    }
    // Normal z with the screen-space weights.
    Oct8 normalZ(const double* nz) const noexcept {
        Oct8 s = lambda[0] * nz[0];
        s = lambda[1] * nz[1] + s;
        s = lambda[2] * nz[2] + s;
        return s;
    }
};

// Kinds with shape functions (Tri6, Quad4, Quad8, Quad9): N_i at the lanes'
// solved parametric coordinates.
template <int N>
struct ShapeWeights {
    Oct8 n[N];
    Oct8 xi, eta;

    // Lanes without a solution already hold the values at (0, 0).
    void settleInactive(std::uint8_t) noexcept {}
    void prepare() noexcept {}
    Oct8 nodal(const double* v) const noexcept {
        Oct8 s(0.0);
        for (int i = 0; i < N; ++i) s = s + n[i] * v[i];
        return s;
    }
    void funcPair(const double* c, bool elementLocal, Oct8& A, Oct8& B) const noexcept {
        if (elementLocal) {
            A = xi;
            B = eta;
            return;
        }
        Oct8 sa = c[0] * n[0];
        Oct8 sb = c[N] * n[0];
        for (int i = 1; i < N; ++i) {
            sa = c[i] * n[i] + sa;
            sb = c[N + i] * n[i] + sb;
        }
        A = sa;
        B = sb;
    }
    Oct8 normalZ(const double* nz) const noexcept {
        Oct8 s = n[0] * nz[0];
        for (int i = 1; i < N; ++i) s = n[i] * nz[i] + s;
        return s;
    }
    void toShapeWeightsOctet(ShapeWeightsOctet& out) const noexcept {
        for (int i = 0; i < N; ++i) n[i].store(out.w[i]);
    }
};

}  // namespace pexal::rasterize
