/*
 * Evaluates one candidate (xi, eta) against a target in a single pass: node terms first, then the
 * residual from the shape values, then the Jacobian from the derivatives, both summed over the
 * same terms. The three measures go into the caller's record together with the verdict. The
 * template holds all the arithmetic, and the named functions only fix the element kind.
 */
#include "raster/inverse_map_check.h"

#include <cmath>
#include <limits>

#include "elements/kinds.h"

namespace pexal {

template <ElementKind K>
std::uint8_t checkInverseMapPoint(InverseMapCheck& result, const double* nodeX, double targetX,
                                  double targetY, const double* nodeY, const double* nodeW,
                                  double xi, double eta) noexcept {
    using Shape = ElementShape<K>;
    constexpr int n = Shape::kNodes;

    // Tested before any shape function runs, so a NaN or infinite candidate yields this fixed
    // failing record instead of NaN measures.
    if (!std::isfinite(xi) || !std::isfinite(eta)) {
        result.domViolation = std::numeric_limits<double>::infinity();
        result.residualSq = std::numeric_limits<double>::infinity();
        result.absDet = 0.0;
        result.ok = 0;
        return 0;
    }

    const double dom = Shape::domainViolation(xi, eta);

    // The same node terms, sums and Jacobian as one solver pass.
    double a[n], b[n], nv[n], dx[n], de[n];
    // With the target held fixed, each term is constant in xi and eta, so one set serves both
    // residual and Jacobian. For target 3, weight 2 and coordinate 5 the term is 3 * 2 - 5 = 1.
    for (int i = 0; i < n; ++i) {
        a[i] = std::fma(targetX, nodeW[i], -nodeX[i]);
        b[i] = std::fma(targetY, nodeW[i], -nodeY[i]);
    }
    Shape::values(xi, eta, nv);
    double rx = 0.0, ry = 0.0;
    for (int i = 0; i < n; ++i) {
        rx = std::fma(nv[i], a[i], rx);
        ry = std::fma(nv[i], b[i], ry);
    }
    // The residual scales with the interpolated weight: at w = 2, a miss of 0.003 pixels in x
    // alone gives rx = 0.006 and 3.6e-5, which passes, while 0.006 pixels gives 1.44e-4 and fails.
    const double residualSq = ry * ry + rx * rx;

    Shape::derivatives(xi, eta, dx, de);
    double jxx = 0.0, jxy = 0.0, jyx = 0.0, jyy = 0.0;
    for (int i = 0; i < n; ++i) {
        jxx = std::fma(dx[i], a[i], jxx);
        jxy = std::fma(de[i], a[i], jxy);
        jyx = std::fma(dx[i], b[i], jyx);
        jyy = std::fma(de[i], b[i], jyy);
    }
    // The sign depends on the node orientation, so only the magnitude is judged. The bound is
    // stricter than the solver's singular test: 1e-11 fails here, yet the solver would still take
    // a step.
    const double det = std::fma(jxx, jyy, (-jyx) * jxy);
    const double absDet = std::fabs(det);

    // Any NaN fails the comparison it enters.
    const bool ok = dom <= kCheckMaxDomViolation && absDet >= kCheckMinAbsDet &&
                    residualSq <= kCheckMaxResidualSq;
    // The measures are stored on rejection too, so a caller can see which bound failed.
    result.domViolation = dom;
    result.residualSq = residualSq;
    result.absDet = absDet;
    result.ok = ok ? 1 : 0;
    return result.ok;
}

// Emits the definitions that the header's extern declarations promise for each listed kind.
#define PEXAL_CHECK_INSTANTIATE(K)                                                                 \
    template std::uint8_t checkInverseMapPoint<K>(InverseMapCheck&, const double*, double, double, \
                                                  const double*, const double*, double,            \
                                                  double) noexcept;
PEXAL_NEWTON_ELEMENT_KINDS(PEXAL_CHECK_INSTANTIATE)
#undef PEXAL_CHECK_INSTANTIATE

std::uint8_t checkInverseMapPointTri6(InverseMapCheck& result, const double* nodeX, double targetX,
                                      double targetY, const double* nodeY, const double* nodeW,
                                      double xi, double eta) noexcept {
    // nodeY and nodeW share a type, so swapping them would still compile; keep this order when
    // forwarding.
    return checkInverseMapPoint<ElementKind::Tri6>(result, nodeX, targetX, targetY, nodeY, nodeW,
                                                   xi, eta);
}

std::uint8_t checkInverseMapPointQuad8(InverseMapCheck& result, const double* nodeX, double targetX,
                                       double targetY, const double* nodeY, const double* nodeW,
                                       double xi, double eta) noexcept {
    return checkInverseMapPoint<ElementKind::Quad8>(result, nodeX, targetX, targetY, nodeY, nodeW,
                                                    xi, eta);
}

std::uint8_t checkInverseMapPointQuad9(InverseMapCheck& result, const double* nodeX, double targetX,
                                       double targetY, const double* nodeY, const double* nodeW,
                                       double xi, double eta) noexcept {
    return checkInverseMapPoint<ElementKind::Quad9>(result, nodeX, targetX, targetY, nodeY, nodeW,
                                                    xi, eta);
}

}  // namespace pexal
