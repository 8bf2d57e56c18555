#include "raster/newton.h"

#include <cmath>
#include <cstdint>

#include "raster/newton_lanes.h"
#include "raster/newton_shape.h"

namespace pexal {
namespace {

using lanes::B8;
using lanes::D8;

template <ElementKind K>
std::uint8_t solveOctet(NewtonOctetResult& result, const double* nodeX, const LaneDoubles& targetX,
                        const LaneDoubles& targetY, const double* nodeY, const double* nodeW,
                        const LaneDoubles& seedXi, const LaneDoubles& seedEta,
                        ShapeWeightsOctet& shape) noexcept {
    using Shape = NewtonShape<K>;
    constexpr int n = Shape::kNodes;

    // Node terms of the residual, once per call: a_i = px W_i - X_i and
    // b_i = py W_i - Y_i, each rounded once.
    const D8 px = D8::load(targetX), py = D8::load(targetY);
    D8 a[n], b[n], nw[n];
    for (int i = 0; i < n; ++i) {
        nw[i] = D8(nodeW[i]);
        a[i] = lanes::fmaLanes(px, nw[i], D8(-nodeX[i]));
        b[i] = lanes::fmaLanes(py, nw[i], D8(-nodeY[i]));
    }

    const D8 zero(0.0);
    const D8 convFactor(kNewtonConvergenceFactor);
    const D8 singularBound(kNewtonSingularDet);
    D8 xi = D8::load(seedXi), eta = D8::load(seedEta);
    D8 rx = zero, ry = zero;
    B8 active = B8::all(true), converged = B8::all(false), singular = B8::all(false);
    std::uint8_t iters[8] = {};

    for (int pass = 1; pass <= kNewtonMaxPasses; ++pass) {
        const std::uint8_t activeBits = active.bits();
        for (int l = 0; l < 8; ++l) {
            if (activeBits & (1u << l)) iters[l] = static_cast<std::uint8_t>(pass);
        }

        // Shape functions, weight and residual at the current point of every
        // lane; inactive lanes repeat the values of the pass they left in.
        D8 nv[n];
        Shape::values(xi, eta, nv);
        D8 w = zero;
        rx = zero;
        ry = zero;
        for (int i = 0; i < n; ++i) {
            nv[i].store(shape.w[i]);
            w = lanes::fmaLanes(nv[i], nw[i], w);
            rx = lanes::fmaLanes(nv[i], a[i], rx);
            ry = lanes::fmaLanes(nv[i], b[i], ry);
        }
        const D8 bound = lanes::abs(w) * convFactor;
        const B8 hit = active & lanes::ordered(w) & lanes::notEqual(w, zero) &
                       lanes::lessEqual(lanes::abs(ry), bound) &
                       lanes::lessEqual(lanes::abs(rx), bound);
        converged = converged | hit;
        active = active & ~hit;
        if (!active.any()) break;

        // Jacobian of the residual, singular test and the Newton update of the
        // lanes still active; the others keep their point.
        D8 dx[n], de[n];
        Shape::derivatives(xi, eta, dx, de);
        D8 jxx = zero, jxy = zero, jyx = zero, jyy = zero;
        for (int i = 0; i < n; ++i) {
            jxx = lanes::fmaLanes(dx[i], a[i], jxx);
            jxy = lanes::fmaLanes(de[i], a[i], jxy);
            jyx = lanes::fmaLanes(dx[i], b[i], jyx);
            jyy = lanes::fmaLanes(de[i], b[i], jyy);
        }
        const D8 det = lanes::fmaLanes(jxx, jyy, (-jyx) * jxy);
        const B8 drop = active & lanes::lessEqual(lanes::abs(det), singularBound);
        singular = singular | drop;
        active = active & ~drop;
        // The reciprocal is formed in every lane so the code stays branch free;
        // only lanes still active take the step.
        const D8 r = 1.0 / det;
        const D8 nxi = xi - lanes::fmaLanes(jyy, rx, jxy * (-ry)) * r;
        const D8 neta = eta - lanes::fmaLanes(jxx, ry, jyx * (-rx)) * r;
        xi = lanes::select(active, nxi, xi);
        eta = lanes::select(active, neta, eta);
        if (!active.any()) break;
    }

    rx.store(result.residualX);
    ry.store(result.residualY);
    xi.store(result.xi);
    eta.store(result.eta);
    unsigned inside = 0;
    for (int l = 0; l < 8; ++l) {
        result.iterations[l] = iters[l];
        if (Shape::inDomain(result.xi[l], result.eta[l])) inside |= 1u << l;
    }
    const std::uint8_t conv = converged.bits();
    result.preDomConvMask = conv;
    result.convMask = static_cast<std::uint8_t>(conv & inside);
    result.hitIterLimMask = static_cast<std::uint8_t>(~(conv | singular.bits()));
    return result.convMask;
}

}  // namespace

template <ElementKind K>
std::uint8_t solveInverseMapOctet(NewtonOctetResult& result, const double* nodeX,
                                  const LaneDoubles& targetX, const LaneDoubles& targetY,
                                  const double* nodeY, const double* nodeW,
                                  const LaneDoubles& seedXi, const LaneDoubles& seedEta,
                                  ShapeWeightsOctet& shape) noexcept {
    return solveOctet<K>(result, nodeX, targetX, targetY, nodeY, nodeW, seedXi, seedEta, shape);
}

template std::uint8_t solveInverseMapOctet<ElementKind::Tri6>(
    NewtonOctetResult&, const double*, const LaneDoubles&, const LaneDoubles&, const double*,
    const double*, const LaneDoubles&, const LaneDoubles&, ShapeWeightsOctet&) noexcept;
template std::uint8_t solveInverseMapOctet<ElementKind::Quad8>(
    NewtonOctetResult&, const double*, const LaneDoubles&, const LaneDoubles&, const double*,
    const double*, const LaneDoubles&, const LaneDoubles&, ShapeWeightsOctet&) noexcept;
template std::uint8_t solveInverseMapOctet<ElementKind::Quad9>(
    NewtonOctetResult&, const double*, const LaneDoubles&, const LaneDoubles&, const double*,
    const double*, const LaneDoubles&, const LaneDoubles&, ShapeWeightsOctet&) noexcept;

std::uint8_t solveInverseMapOctetTri6(NewtonOctetResult& result, const double* nodeX,
                                      const LaneDoubles& targetX, const LaneDoubles& targetY,
                                      const double* nodeY, const double* nodeW,
                                      const LaneDoubles& seedXi, const LaneDoubles& seedEta,
                                      ShapeWeightsOctet& shape) noexcept {
    return solveOctet<ElementKind::Tri6>(result, nodeX, targetX, targetY, nodeY, nodeW, seedXi,
                                         seedEta, shape);
}

std::uint8_t solveInverseMapOctetQuad8(NewtonOctetResult& result, const double* nodeX,
                                       const LaneDoubles& targetX, const LaneDoubles& targetY,
                                       const double* nodeY, const double* nodeW,
                                       const LaneDoubles& seedXi, const LaneDoubles& seedEta,
                                       ShapeWeightsOctet& shape) noexcept {
    return solveOctet<ElementKind::Quad8>(result, nodeX, targetX, targetY, nodeY, nodeW, seedXi,
                                          seedEta, shape);
}

std::uint8_t solveInverseMapOctetQuad9(NewtonOctetResult& result, const double* nodeX,
                                       const LaneDoubles& targetX, const LaneDoubles& targetY,
                                       const double* nodeY, const double* nodeW,
                                       const LaneDoubles& seedXi, const LaneDoubles& seedEta,
                                       ShapeWeightsOctet& shape) noexcept {
    return solveOctet<ElementKind::Quad9>(result, nodeX, targetX, targetY, nodeY, nodeW, seedXi,
                                          seedEta, shape);
}

}  // namespace pexal
