// Inverse mapping of the element kinds whose coverage is Newton's method
// (PEXAL_NEWTON_ELEMENT_KINDS: Tri6, Quad4, Quad8, Quad9): the eight-lane
// Newton solver that finds the parametric point (xi, eta) of sub-pixel samples.
//
// A pure computation: no allocation, no error path, no shared state.
// The element's nodes are given as homogeneous projected coordinates: node i
// lies at (nodeX[i] / nodeW[i], nodeY[i] / nodeW[i]) pixels relative to the
// image centre. Residuals are (w px - sum N_i X_i, w py - sum N_i Y_i) and are
// never divided by w here.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "core/enums.h"
#include "elements/kinds.h"
#include "texture/shade_types.h"  // ShapeWeightsOctet: node-major shape values of an octet

namespace pexal {

// Eight lanes of doubles, lane l at index l.
using LaneDoubles = double[8];

// Eight sub-pixel samples of one element waiting for the solver, queued by the
// tile rasterisers' seed pass. Targets are sample positions in pixels relative
// to the image centre, like the node coordinates; lanes laneCount..7 are unused.
struct NewtonBatch {
    double targetX[8];
    double targetY[8];
    double seedXi[8];
    double seedEta[8];
    std::uint32_t column[8];
    std::uint32_t row[8];
    std::uint32_t laneCount;
};

// Per-lane outcome of one solver call. Bit l of every mask is lane l.
struct NewtonOctetResult {
    double residualX[8];          // Rx at the lane's last evaluated point
    double residualY[8];          // Ry at the lane's last evaluated point
    double xi[8];                 // final xi
    double eta[8];                // final eta
    std::uint8_t iterations[8];   // passes the lane entered active (1..10)
    std::uint8_t convMask;        // converged and inside the domain
    std::uint8_t preDomConvMask;  // converged, whatever the domain test says
    std::uint8_t hitIterLimMask;  // neither converged nor dropped as singular
};

// Solver constants.
inline constexpr int kNewtonMaxPasses = 10;
inline constexpr double kNewtonConvergenceFactor = 3e-11;
inline constexpr double kNewtonSingularDet = 1e-12;

// The range of node coordinates, weights and targets within which the
// solver's first pass at the centre seed may leave out the terms whose
// shape value or derivative there is zero (their bits are the same either
// way): each value zero or of a magnitude in [kNewtonTermMin,
// kNewtonTermMax]. Outside it (NaN, infinities, tiny or huge values) the
// full sums run.
inline constexpr double kNewtonTermMin = 0x1p-398;
inline constexpr double kNewtonTermMax = 0x1p300;
constexpr bool newtonTermInRange(double v) noexcept {
    const double m = v < 0.0 ? -v : v;
    return v == 0.0 || (m >= kNewtonTermMin && m <= kNewtonTermMax);
}

// The shape values and derivatives of kind K at its centre seed, each
// repeated over four lanes: the first pass of lanes that start there takes
// them from here. Formed by the same operations as the solver's own, at
// compile time: products and differences of doubles round the same there as
// at run time, and a table formed while the library loads would run code
// built for the library's instruction set before the CPU check.
template <ElementKind K>
struct NewtonCentreRows {
    using Shape = ElementShape<K>;
    static constexpr int kNodes = Shape::kNodes;
    alignas(32) double n[kNodes][4] = {};
    alignas(32) double dXi[kNodes][4] = {};
    alignas(32) double dEta[kNodes][4] = {};

    static constexpr NewtonCentreRows make() noexcept {
        NewtonCentreRows r;
        double v[kNodes] = {}, dx[kNodes] = {}, de[kNodes] = {};
        Shape::values(Shape::kCentreXi, Shape::kCentreEta, v);
        Shape::derivatives(Shape::kCentreXi, Shape::kCentreEta, dx, de);
        for (int i = 0; i < kNodes; ++i) {
            for (int l = 0; l < 4; ++l) {
                r.n[i][l] = v[i];
                r.dXi[i][l] = dx[i];
                r.dEta[i][l] = de[i];
            }
        }
        return r;
    }
};

template <ElementKind K>
inline constexpr NewtonCentreRows<K> kNewtonCentreRows = NewtonCentreRows<K>::make();

// One element's node rows as the solver reads them: every value repeated over
// four lanes and the coordinates negated, so that the node terms
// fma(p, W_i, -X_i) take them as they are. The rasterisers build it once per
// element and solve all of the element's batches with it.
template <ElementKind K>
struct NewtonNodeLanes {
    using Shape = ElementShape<K>;
    static constexpr int kNodes = Shape::kNodes;
    alignas(32) double w[kNodes][4];
    alignas(32) double negX[kNodes][4];
    alignas(32) double negY[kNodes][4];
    // The weight at the kind's centre seed (see NewtonCentreRows).
    alignas(32) double centreW[4];
    // Every node coordinate and weight is newtonTermInRange.
    bool termsInRange;
    // The solver leaves the shape values of each lane's last point in the
    // rows of a ShapeWeightsOctet, one row per node.
    static_assert(
        kNodes <= static_cast<int>(std::extent_v<decltype(ShapeWeightsOctet::w)>),
        "the kind has more nodes than ShapeWeightsOctet (texture/shade_types.h) has rows");

    void set(const double* nodeX, const double* nodeY, const double* nodeW) noexcept {
        const NewtonCentreRows<K>& c = kNewtonCentreRows<K>;
        double cw = 0.0;
        for (int i = 0; i < kNodes; ++i) cw = std::fma(c.n[i][0], nodeW[i], cw);
        for (int i = 0; i < kNodes; ++i) {
            for (int l = 0; l < 4; ++l) {
                w[i][l] = nodeW[i];
                negX[i][l] = -nodeX[i];
                negY[i][l] = -nodeY[i];
            }
        }
        for (int l = 0; l < 4; ++l) centreW[l] = cw;
        termsInRange = true;
        for (int i = 0; i < kNodes; ++i) {
            termsInRange = termsInRange && newtonTermInRange(nodeX[i]) &&
                           newtonTermInRange(nodeY[i]) && newtonTermInRange(nodeW[i]);
        }
    }
};

// Solves the eight lanes independently (at most ten Newton updates each) on
// an element's prepared node rows and returns convMask. All eight lanes are
// always computed: a caller with fewer valid lanes ands the masks with its
// own lane mask and ignores the rest; an invalid lane cannot change the
// result of another lane. K is one of Tri6, Quad4, Quad8, Quad9.
template <ElementKind K>
std::uint8_t solveNewtonBatch(NewtonOctetResult& result, const NewtonNodeLanes<K>& nodes,
                              const LaneDoubles& targetX, const LaneDoubles& targetY,
                              const LaneDoubles& seedXi, const LaneDoubles& seedEta) noexcept;

// solveNewtonBatch that also leaves in `shape` the shape values of each lane's
// last evaluation: for a converged lane, those at its final point.
template <ElementKind K>
std::uint8_t solveNewtonBatchShape(NewtonOctetResult& result, const NewtonNodeLanes<K>& nodes,
                                   const LaneDoubles& targetX, const LaneDoubles& targetY,
                                   const LaneDoubles& seedXi, const LaneDoubles& seedEta,
                                   ShapeWeightsOctet& shape) noexcept;

// The outcome of one lane as the diagnostics name it: conv_resid, fail_dom,
// fail_iter_lim or fail_near_singular (the solver has no other outcome).
constexpr SolverStatus laneSolverStatus(const NewtonOctetResult& r, unsigned lane) noexcept {
    const unsigned bit = 1u << lane;
    if (r.convMask & bit) return SolverStatus::ConvResid;
    if (r.preDomConvMask & bit) return SolverStatus::FailDom;
    if (r.hitIterLimMask & bit) return SolverStatus::FailIterLim;
    return SolverStatus::FailNearSingular;
}

#define PEXAL_NEWTON_BATCH_EXTERN(K)                                                           \
    extern template std::uint8_t solveNewtonBatch<K>(                                          \
        NewtonOctetResult&, const NewtonNodeLanes<K>&, const LaneDoubles&, const LaneDoubles&, \
        const LaneDoubles&, const LaneDoubles&) noexcept;                                      \
    extern template std::uint8_t solveNewtonBatchShape<K>(                                     \
        NewtonOctetResult&, const NewtonNodeLanes<K>&, const LaneDoubles&, const LaneDoubles&, \
        const LaneDoubles&, const LaneDoubles&, ShapeWeightsOctet&) noexcept;
PEXAL_NEWTON_ELEMENT_KINDS(PEXAL_NEWTON_BATCH_EXTERN)
#undef PEXAL_NEWTON_BATCH_EXTERN
}  // namespace pexal
