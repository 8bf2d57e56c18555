// Single-point inverse-map check of the curved element kinds: before a
// candidate seed enters the octet solver, it tells how far the point lies
// outside the parameter domain, how well it maps onto the target and how well
// conditioned the map is there. Uses the node data, shape functions, residual
// and Jacobian of the octet solver (newton.h) for one point, without iterating.
#pragma once

#include <cstdint>

#include "core/enums.h"

namespace pexal {

struct InverseMapCheck {
    double domViolation;  // 0 inside the parameter domain, else the summed excess
    double residualSq;    // Rx^2 + Ry^2 at the point, not divided by w
    double absDet;        // |det| of the residual's Jacobian at the point
    std::uint8_t ok;      // 1 when all three are acceptable
};

// Acceptance bounds (each inclusive).
inline constexpr double kCheckMaxDomViolation = 1e-5;
inline constexpr double kCheckMinAbsDet = 1e-10;
inline constexpr double kCheckMaxResidualSq = 1e-4;

// Writes the whole record and returns its ok byte. A non-finite candidate
// gives (+inf, +inf, 0, 0). K is a kind of the list whose coverage is
// Newton's method: the check is instantiated for each of them
// (PEXAL_NEWTON_ELEMENT_KINDS), and their rasterisers call it as
// checkInverseMapPoint<K>.
template <ElementKind K>
std::uint8_t checkInverseMapPoint(InverseMapCheck& result, const double* nodeX, double targetX,
                                  double targetY, const double* nodeY, const double* nodeW,
                                  double xi, double eta) noexcept;

// The named entry points of Tri6, Quad8 and Quad9, forwarding to the
// template. A kind added to the list needs none: its rasteriser calls the
// template.
std::uint8_t checkInverseMapPointTri6(InverseMapCheck& result, const double* nodeX, double targetX,
                                      double targetY, const double* nodeY, const double* nodeW,
                                      double xi, double eta) noexcept;
std::uint8_t checkInverseMapPointQuad8(InverseMapCheck& result, const double* nodeX, double targetX,
                                       double targetY, const double* nodeY, const double* nodeW,
                                       double xi, double eta) noexcept;
std::uint8_t checkInverseMapPointQuad9(InverseMapCheck& result, const double* nodeX, double targetX,
                                       double targetY, const double* nodeY, const double* nodeW,
                                       double xi, double eta) noexcept;

#define PEXAL_CHECK_EXTERN(K)                                                                     \
    extern template std::uint8_t checkInverseMapPoint<K>(InverseMapCheck&, const double*, double, \
                                                         double, const double*, const double*,    \
                                                         double, double) noexcept;
PEXAL_NEWTON_ELEMENT_KINDS(PEXAL_CHECK_EXTERN)
#undef PEXAL_CHECK_EXTERN

}  // namespace pexal
