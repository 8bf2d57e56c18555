#include "camera/lens_fold.h"

#include <cmath>
#include <limits>

#include "camera/lens.h"

namespace pexal {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A polynomial in r with coefficients c[0] + c[1] r + ... (degree at most 15).
struct Poly {
    static constexpr int kMax = 16;
    double c[kMax] = {};
    int deg = 0;

    double operator()(double r) const noexcept {
        double v = c[deg];
        for (int i = deg - 1; i >= 0; --i) v = v * r + c[i];
        return v;
    }
    void trim() noexcept {
        while (deg > 0 && c[deg] == 0.0) --deg;
    }
};

Poly derivative(const Poly& p) noexcept {
    Poly d;
    d.deg = p.deg > 0 ? p.deg - 1 : 0;
    for (int i = 1; i <= p.deg; ++i) d.c[i - 1] = p.c[i] * i;
    d.trim();
    return d;
}

Poly product(const Poly& a, const Poly& b) noexcept {
    Poly p;
    p.deg = a.deg + b.deg;
    for (int i = 0; i <= a.deg; ++i)
        for (int j = 0; j <= b.deg; ++j) p.c[i + j] = p.c[i + j] + a.c[i] * b.c[j];
    p.trim();
    return p;
}

Poly difference(const Poly& a, const Poly& b) noexcept {
    Poly p;
    p.deg = a.deg > b.deg ? a.deg : b.deg;
    for (int i = 0; i <= p.deg; ++i) p.c[i] = a.c[i] - b.c[i];
    p.trim();
    return p;
}

// A polynomial in s = r^2 (coefficients of 1, s, s^2, s^3) as one in r.
Poly inSquare(const double (&s)[4]) noexcept {
    Poly p;
    for (int i = 0; i < 4; ++i) p.c[2 * i] = s[i];
    p.deg = 6;
    p.trim();
    return p;
}

// The point where p changes from positive to not positive inside (lo, hi),
// p monotonic there with p(lo) > 0: the last positive point found. A NaN
// value counts as not positive.
double lastPositive(const Poly& p, double lo, double hi) noexcept {
    for (int it = 0; it < 4000; ++it) {
        const double mid = lo + (hi - lo) * 0.5;
        if (!(mid > lo && mid < hi)) break;
        if (p(mid) > 0.0)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

// The real roots of p in (lo, hi), ascending, found between the roots of its
// derivative where p is monotonic.
int rootsIn(const Poly& p, double lo, double hi, double* out) noexcept {
    if (p.deg <= 0) return 0;
    double crit[Poly::kMax];
    const int nc = rootsIn(derivative(p), lo, hi, crit);
    int n = 0;
    double a = lo;
    for (int i = 0; i <= nc; ++i) {
        const double b = i < nc ? crit[i] : hi;
        const double fa = p(a);
        const double fb = p(b);
        if ((fa > 0.0) != (fb > 0.0)) {
            // Bisect on the sign of p(a), which is the one kept at a.
            double l = a, h = b;
            for (int it = 0; it < 4000; ++it) {
                const double mid = l + (h - l) * 0.5;
                if (!(mid > l && mid < h)) break;
                if ((p(mid) > 0.0) == (fa > 0.0))
                    l = mid;
                else
                    h = mid;
            }
            out[n++] = l;
        }
        a = b;
    }
    return n;
}

// The largest r such that p > 0 on [0, r], for p(0) > 0; +inf when p stays
// positive. Roots lie below the Cauchy bound 1 + max |c_i / c_deg|.
double firstFold(Poly p) noexcept {
    p.trim();
    if (!(p(0.0) > 0.0)) return 0.0;
    if (p.deg == 0) return kInf;
    double bound = 0.0;
    for (int i = 0; i < p.deg; ++i) bound = std::fmax(bound, std::fabs(p.c[i] / p.c[p.deg]));
    bound = 1.0 + bound;
    if (!(bound < 1e30)) bound = 1e30;
    double crit[Poly::kMax];
    const int nc = rootsIn(derivative(p), 0.0, bound, crit);
    double a = 0.0;
    for (int i = 0; i <= nc; ++i) {
        const double b = i < nc ? crit[i] : bound;
        if (!(p(b) > 0.0)) return lastPositive(p, a, b);
        a = b;
    }
    return kInf;
}

bool finiteCoefficients(const DistortionParams& d) noexcept {
    const double k[] = {d.k1, d.k2, d.k3, d.k4, d.k5, d.k6, d.p1, d.p2};
    for (double v : k)
        if (!std::isfinite(v)) return false;
    return true;
}

// Radial-tangential lens with factor N / M: the first radius at which M, the
// smallest radial eigenvalue or the bound on the symmetric Jacobian's
// smallest eigenvalue stops being positive.
double radialTangentialRadius(const DistortionParams& d, bool rational) noexcept {
    if (!finiteCoefficients(d)) return 0.0;
    const double ns[4] = {1.0, d.k1, d.k2, d.k3};
    const double ms[4] = {1.0, rational ? d.k4 : 0.0, rational ? d.k5 : 0.0, rational ? d.k6 : 0.0};
    // (N + 2 s N') M - 2 s N M': the numerator of F + 2 s F' over M^2.
    const double gs[4] = {1.0, 3.0 * d.k1, 5.0 * d.k2, 7.0 * d.k3};
    const double mps[4] = {0.0, 2.0 * ms[1], 4.0 * ms[2], 6.0 * ms[3]};  // 2 s M'
    const Poly n = inSquare(ns);
    const Poly m = inSquare(ms);
    const Poly radialEigen = difference(product(inSquare(gs), m), product(n, inSquare(mps)));
    // Largest tangential contribution per unit radius: the tangential
    // Jacobian T is symmetric with trace 8 (p1 y + p2 x) and deviatoric part
    // of norm 2 |p| r, so |T| <= 4 |p| r + 2 |p| r.
    const double c = 6.0 * std::sqrt(d.p1 * d.p1 + d.p2 * d.p2);
    Poly cr;
    cr.c[1] = c;
    cr.deg = 1;
    cr.trim();
    const double r1 = firstFold(m);
    const double r2 = firstFold(difference(n, product(cr, m)));
    const double r3 = firstFold(difference(radialEigen, product(cr, product(m, m))));
    return std::fmin(r1, std::fmin(r2, r3));
}

// Numeric scan of any lens: 256 radii up to scanRadius, 64 directions
// spread over the perimeter of a square (no trigonometry, so the grid is the
// same on every platform), and the central-difference Jacobian of the
// forward map at each point.
double scannedRadius(const DistortionParams& d, double scanRadius) noexcept {
    if (!(scanRadius > 0.0) || !std::isfinite(scanRadius)) return 0.0;
    constexpr int kRadii = 256;
    constexpr int kDirections = 64;
    double ux[kDirections], uy[kDirections];
    for (int k = 0; k < kDirections; ++k) {
        const double t = -1.0 + 2.0 * (k % 16) / 16.0;
        const int side = k / 16;
        const double x = side == 0 ? 1.0 : side == 1 ? -t : side == 2 ? -1.0 : t;
        const double y = side == 0 ? t : side == 1 ? 1.0 : side == 2 ? -t : -1.0;
        const double l = std::sqrt(x * x + y * y);
        ux[k] = x / l;
        uy[k] = y / l;
    }
    const double h = scanRadius / (4.0 * kRadii);
    auto map = [&](double x, double y, LensPoint& out) {
        ErrorCode err = ErrorCode::Ok;
        out = applyLensDistortion(d, x, y, &err);
        return err == ErrorCode::Ok && std::isfinite(out.x) && std::isfinite(out.y);
    };
    for (int i = 1; i <= kRadii; ++i) {
        const double r = scanRadius * i / kRadii;
        for (int k = 0; k < kDirections; ++k) {
            const double x = r * ux[k], y = r * uy[k];
            LensPoint xp, xm, yp, ym;
            const bool ok =
                map(x + h, y, xp) && map(x - h, y, xm) && map(x, y + h, yp) && map(x, y - h, ym);
            const double j00 = xp.x - xm.x, j10 = xp.y - xm.y;
            const double j01 = yp.x - ym.x, j11 = yp.y - ym.y;
            const double off = (j01 + j10) * 0.5;
            if (!ok || !(j00 > 0.0) || !(j11 > 0.0) || !(j00 * j11 - off * off > 0.0))
                return scanRadius * (i - 1) / kRadii;
        }
    }
    return scanRadius;
}

}  // namespace

LensFootprint undistortedFootprint(const CameraWorkRecord& cam, std::uint16_t haloPx) noexcept {
    LensFootprint fp;
    if (cam.lensIdentity || cam.width == 0 || cam.height == 0) return fp;
    const double r = cam.lensTrustRadius;
    const double r2 = r > 0.0 ? r * r : 0.0;
    const double fx = cam.focalLength / cam.pixelSizeX;
    const double fy = cam.focalLength / cam.pixelSizeY;
    const double cx = static_cast<double>(cam.width) * 0.5;
    const double cy = static_cast<double>(cam.height) * 0.5;
    const double s = static_cast<double>(cam.subSample == 0 ? 1u : cam.subSample);
    const double h = static_cast<double>(haloPx);
    // The outermost sub-pixel centres of the image and its halo.
    const double left = -h + 0.5 / s, right = static_cast<double>(cam.width) + h - 0.5 / s;
    const double top = -h + 0.5 / s, bottom = static_cast<double>(cam.height) + h - 0.5 / s;
    // Steps of one sample, or coarser for a very large image.
    const double spanX = right - left, spanY = bottom - top;
    const auto steps = [s](double span) {
        return static_cast<std::uint32_t>(std::fmax(std::fmin(std::ceil(span * s), 65536.0), 1.0));
    };
    const std::uint32_t nx = steps(spanX), ny = steps(spanY);
    bool first = true;
    double px = 0, py = 0, step = 0;
    double lo[2] = {0, 0}, hi[2] = {0, 0};
    auto visit = [&](double x, double y) {
        const Result<LensPoint> u = undistortPoint(cam.lens, (x - cx) / fx, (y - cy) / fy);
        if (!u.ok()) return false;
        const double ux = u.value.x, uy = u.value.y;
        if (!(ux * ux + uy * uy < r2)) return false;
        if (first) {
            lo[0] = hi[0] = ux;
            lo[1] = hi[1] = uy;
            first = false;
        } else {
            step = std::fmax(step, std::fmax(std::fabs(ux - px), std::fabs(uy - py)));
            lo[0] = std::fmin(lo[0], ux);
            hi[0] = std::fmax(hi[0], ux);
            lo[1] = std::fmin(lo[1], uy);
            hi[1] = std::fmax(hi[1], uy);
        }
        px = ux;
        py = uy;
        return true;
    };
    // Once around the rectangle: top, right, bottom, left, back to the start.
    for (std::uint32_t i = 0; i < nx; ++i)
        if (!visit(left + spanX * i / nx, top)) return fp;
    for (std::uint32_t i = 0; i < ny; ++i)
        if (!visit(right, top + spanY * i / ny)) return fp;
    for (std::uint32_t i = 0; i < nx; ++i)
        if (!visit(right - spanX * i / nx, bottom)) return fp;
    for (std::uint32_t i = 0; i <= ny; ++i)
        if (!visit(left, bottom - spanY * i / ny)) return fp;
    fp.x0 = lo[0] - step;
    fp.x1 = hi[0] + step;
    fp.y0 = lo[1] - step;
    fp.y1 = hi[1] + step;
    fp.valid = std::isfinite(fp.x0) && std::isfinite(fp.x1) && std::isfinite(fp.y0) &&
               std::isfinite(fp.y1);
    return fp;
}

double lensMonotonicRadius(const DistortionParams& lens, double scanRadius) noexcept {
    if (distortionIsIdentity(lens)) return kInf;
    const bool maps = lens.forwardPresent || lens.inversePresent;
    switch (lens.model) {
        case DistortionModel::None:
            return kInf;
        case DistortionModel::BrownConrady:
            return radialTangentialRadius(lens, false);
        case DistortionModel::BrownConradyExt:
            return radialTangentialRadius(lens, true);
        case DistortionModel::BrownConradyPolynomial:
            return maps ? scannedRadius(lens, scanRadius) : radialTangentialRadius(lens, false);
        case DistortionModel::BrownConradyExtPolynomial:
            return maps ? scannedRadius(lens, scanRadius) : radialTangentialRadius(lens, true);
        case DistortionModel::Polynomial:
            return scannedRadius(lens, scanRadius);
    }
    return 0.0;
}

}  // namespace pexal
