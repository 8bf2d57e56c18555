// The per-lane solver diagnostics of the Newton kinds (internal to the
// raster folder): what the full statistics record of a solved lane,
// recomputed from the solver's final (xi, eta) whatever its outcome.
//
// The solver's own residuals are those of the lane's last evaluation, which
// for a lane stopped by the iteration limit is the point before its last
// update; the maps describe the returned point instead, so everything is
// evaluated again there. One routine serves every kind: the kind's shape
// functions, derivatives and domain come from ElementShape<K>.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/enums.h"
#include "elements/kinds.h"
#include "raster/newton.h"

namespace pexal::rasterize {

struct NewtonLaneDiagnostics {
    double residualX = 0;     // sum N_i (px W_i - X_i)
    double residualY = 0;     // sum N_i (py W_i - Y_i)
    double w = 0;             // sum N_i W_i
    double jdet = 0;          // Jacobian determinant of the node X and Y rows
    double domViolation = 0;  // the kind's domain excess, NaN terms counting 0

    double residualMagnitude() const noexcept {
        return std::sqrt(residualX * residualX + residualY * residualY);
    }
    // The default quiet NaN (sign clear) when w is 0 or NaN, whatever NaN
    // the residuals hold.
    double normalisedResidualMagnitude() const noexcept {
        if (std::isnan(w) || w == 0.0) return std::numeric_limits<double>::quiet_NaN();
        const double x = residualX / w, y = residualY / w;
        return std::sqrt(x * x + y * y);
    }
};

// The diagnostics at (xi, eta) of the target (px, py) (pixels relative to
// the image centre, as the solver takes it) for an element with node rows
// X, Y, W of kind K. Every sum starts from +0 and takes the nodes in order
// with one fused multiply-add each; a derivative that is identically 0 is
// still accumulated, so a non-finite node value reaches the sum.
template <ElementKind K>
inline NewtonLaneDiagnostics newtonLaneDiagnostics(const double* X, const double* Y,
                                                   const double* W, double px, double py, double xi,
                                                   double eta) noexcept {
    using Shape = ElementShape<K>;
    constexpr int N = Shape::kNodes;
    double n[N], dxi[N], deta[N];
    Shape::values(xi, eta, n);
    Shape::derivatives(xi, eta, dxi, deta);
    double rx = 0.0, ry = 0.0, w = 0.0, xXi = 0.0, xEta = 0.0, yXi = 0.0, yEta = 0.0;
    for (int i = 0; i < N; ++i) {
        const double a = std::fma(px, W[i], -X[i]);
        const double b = std::fma(py, W[i], -Y[i]);
        rx = std::fma(n[i], a, rx);
        ry = std::fma(n[i], b, ry);
        w = std::fma(n[i], W[i], w);
        xXi = std::fma(dxi[i], X[i], xXi);
        xEta = std::fma(deta[i], X[i], xEta);
        yXi = std::fma(dxi[i], Y[i], yXi);
        yEta = std::fma(deta[i], Y[i], yEta);
    }
    NewtonLaneDiagnostics d;
    d.residualX = rx;
    d.residualY = ry;
    d.w = w;
    d.jdet = std::fma(xXi, yEta, -(yXi * xEta));
    d.domViolation = Shape::domainViolation(xi, eta);
    return d;
}

}  // namespace pexal::rasterize
