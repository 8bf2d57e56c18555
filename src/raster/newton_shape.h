// Shape functions, derivatives and parametric domains of the curved element
// kinds whose projection is inverted by Newton's method (Tri6, Quad8, Quad9).
//
// Every value is formed as the product of the factors in the order written
// below, left to right; nothing is fused here. The value type T is double for
// one point, or an eight-lane type with element-wise operators for an octet
// (the same operations in the same order, lane by lane). The inverse mapping then sums
// them against node terms with fused multiply-add chains (newton.h).
#pragma once

#include <cmath>

#include "core/enums.h"

namespace pexal {

// Tolerances of the octet solver's domain test on the final point.
inline constexpr double kNewtonDomainUpper = 1.0000001;
inline constexpr double kNewtonTri6Lower = -1e-7;

template <ElementKind K>
struct NewtonShape;

// 6-node triangle: corners 0 (0,0), 1 (1,0), 2 (0,1); mid-edge nodes 3 (0-1),
// 4 (1-2), 5 (2-0). L = (1 - xi) - eta.
template <>
struct NewtonShape<ElementKind::Tri6> {
    static constexpr int kNodes = 6;

    template <class T>
    static inline void values(const T& xi, const T& eta, T* n) noexcept {
        const T L = (1.0 - xi) - eta;
        n[0] = ((2.0 * L) - 1.0) * L;
        n[1] = ((2.0 * xi) - 1.0) * xi;
        n[2] = ((2.0 * eta) - 1.0) * eta;
        n[3] = (4.0 * L) * xi;
        n[4] = (4.0 * xi) * eta;
        n[5] = (4.0 * eta) * L;
    }
    // The derivatives that are identically zero stay in the arrays as 0.0, so
    // the sums still take a term of every node (a non-finite node term then
    // turns the Jacobian entry into NaN).
    template <class T>
    static inline void derivatives(const T& xi, const T& eta, T* dxi, T* deta) noexcept {
        const T L = (1.0 - xi) - eta;
        dxi[0] = -((4.0 * L) - 1.0);
        deta[0] = -((4.0 * L) - 1.0);
        dxi[1] = (4.0 * xi) - 1.0;
        deta[1] = 0.0;
        dxi[2] = 0.0;
        deta[2] = (4.0 * eta) - 1.0;
        dxi[3] = 4.0 * (L - xi);
        deta[3] = -4.0 * xi;
        dxi[4] = 4.0 * eta;
        deta[4] = 4.0 * xi;
        dxi[5] = -4.0 * eta;
        deta[5] = 4.0 * (L - eta);
    }
    static inline bool inDomain(double xi, double eta) noexcept {
        return xi >= kNewtonTri6Lower && eta >= kNewtonTri6Lower && xi + eta <= kNewtonDomainUpper;
    }
    // How far a finite point lies outside the reference triangle (0 inside).
    static inline double domainViolation(double xi, double eta) noexcept {
        const double over = (xi + eta) - 1.0;
        const double negEta = -eta;
        const double negXi = -xi;
        return (over > 0.0 ? over : 0.0) +
               ((negEta > 0.0 ? negEta : 0.0) + (negXi > 0.0 ? negXi : 0.0));
    }
    static constexpr double kCentreXi = 1.0 / 3.0;
    static constexpr double kCentreEta = 1.0 / 3.0;
};

// 8-node serendipity quadrilateral: corners 0 (-1,-1), 1 (1,-1), 2 (1,1),
// 3 (-1,1); mid-edge nodes 4 (0,-1), 5 (1,0), 6 (0,1), 7 (-1,0).
template <>
struct NewtonShape<ElementKind::Quad8> {
    static constexpr int kNodes = 8;

    template <class T>
    static inline void values(const T& xi, const T& eta, T* n) noexcept {
        const T xm = 1.0 - xi, xp = 1.0 + xi, em = 1.0 - eta, ep = 1.0 + eta;
        const T xx = 1.0 - xi * xi, ee = 1.0 - eta * eta;
        n[0] = ((-0.25 * xm) * em) * ((1.0 + xi) + eta);
        n[1] = ((-0.25 * xp) * em) * ((1.0 - xi) + eta);
        n[2] = ((-0.25 * xp) * ep) * ((1.0 - xi) - eta);
        n[3] = ((-0.25 * xm) * ep) * ((1.0 + xi) - eta);
        n[4] = (0.5 * xx) * em;
        n[5] = (0.5 * xp) * ee;
        n[6] = (0.5 * xx) * ep;
        n[7] = (0.5 * xm) * ee;
    }
    template <class T>
    static inline void derivatives(const T& xi, const T& eta, T* dxi, T* deta) noexcept {
        const T xm = 1.0 - xi, xp = 1.0 + xi, em = 1.0 - eta, ep = 1.0 + eta;
        const T xx = 1.0 - xi * xi, ee = 1.0 - eta * eta;
        dxi[0] = (0.25 * em) * ((2.0 * xi) + eta);
        deta[0] = (0.25 * xm) * (xi + (2.0 * eta));
        dxi[1] = (0.25 * em) * ((2.0 * xi) - eta);
        deta[1] = (0.25 * xp) * ((2.0 * eta) - xi);
        dxi[2] = (0.25 * ep) * ((2.0 * xi) + eta);
        deta[2] = (0.25 * xp) * (xi + (2.0 * eta));
        dxi[3] = (0.25 * ep) * ((2.0 * xi) - eta);
        deta[3] = (0.25 * xm) * ((2.0 * eta) - xi);
        dxi[4] = (-xi) * em;
        deta[4] = -0.5 * xx;
        dxi[5] = 0.5 * ee;
        deta[5] = (-eta) * xp;
        dxi[6] = (-xi) * ep;
        deta[6] = 0.5 * xx;
        dxi[7] = -0.5 * ee;
        deta[7] = (-eta) * xm;
    }
    static inline bool inDomain(double xi, double eta) noexcept {
        return std::fabs(xi) <= kNewtonDomainUpper && std::fabs(eta) <= kNewtonDomainUpper;
    }
    static inline double domainViolation(double xi, double eta) noexcept {
        const double ex = std::fabs(xi) - 1.0;
        const double ee = std::fabs(eta) - 1.0;
        return (ee > 0.0 ? ee : 0.0) + (ex > 0.0 ? ex : 0.0);
    }
    static constexpr double kCentreXi = 0.0;
    static constexpr double kCentreEta = 0.0;
};

// 9-node Lagrange quadrilateral: the Quad8 nodes plus the centre node 8
// (0,0), built from m(s) = (s - 1)(s/2), c(s) = 1 - s^2, p(s) = (s/2)(s + 1).
template <>
struct NewtonShape<ElementKind::Quad9> {
    static constexpr int kNodes = 9;

    template <class T>
    static inline T m(const T& s) noexcept {
        return (s - 1.0) * (s / 2.0);
    }
    template <class T>
    static inline T c(const T& s) noexcept {
        return 1.0 - s * s;
    }
    template <class T>
    static inline T p(const T& s) noexcept {
        return (s / 2.0) * (s + 1.0);
    }
    template <class T>
    static inline T dm(const T& s) noexcept {
        return s - 0.5;
    }
    template <class T>
    static inline T dc(const T& s) noexcept {
        return -2.0 * s;
    }
    template <class T>
    static inline T dp(const T& s) noexcept {
        return s + 0.5;
    }

    template <class T>
    static inline void values(const T& xi, const T& eta, T* n) noexcept {
        const T mx = m(xi), cx = c(xi), px = p(xi);
        const T me = m(eta), ce = c(eta), pe = p(eta);
        n[0] = mx * me;
        n[1] = px * me;
        n[2] = px * pe;
        n[3] = mx * pe;
        n[4] = cx * me;
        n[5] = px * ce;
        n[6] = cx * pe;
        n[7] = mx * ce;
        n[8] = cx * ce;
    }
    template <class T>
    static inline void derivatives(const T& xi, const T& eta, T* dxi, T* deta) noexcept {
        const T mx = m(xi), cx = c(xi), px = p(xi);
        const T me = m(eta), ce = c(eta), pe = p(eta);
        const T dmx = dm(xi), dcx = dc(xi), dpx = dp(xi);
        const T dme = dm(eta), dce = dc(eta), dpe = dp(eta);
        dxi[0] = dmx * me;
        deta[0] = mx * dme;
        dxi[1] = dpx * me;
        deta[1] = px * dme;
        dxi[2] = dpx * pe;
        deta[2] = px * dpe;
        dxi[3] = dmx * pe;
        deta[3] = mx * dpe;
        dxi[4] = dcx * me;
        deta[4] = cx * dme;
        dxi[5] = dpx * ce;
        deta[5] = px * dce;
        dxi[6] = dcx * pe;
        deta[6] = cx * dpe;
        dxi[7] = dmx * ce;
        deta[7] = mx * dce;
        dxi[8] = dcx * ce;
        deta[8] = cx * dce;
    }
    static inline bool inDomain(double xi, double eta) noexcept {
        return NewtonShape<ElementKind::Quad8>::inDomain(xi, eta);
    }
    static inline double domainViolation(double xi, double eta) noexcept {
        return NewtonShape<ElementKind::Quad8>::domainViolation(xi, eta);
    }
    static constexpr double kCentreXi = 0.0;
    static constexpr double kCentreEta = 0.0;
};

}  // namespace pexal
