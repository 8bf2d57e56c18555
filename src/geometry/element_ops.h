// Per-element operations of the geometry pass, written once for every element
// kind: the visibility tests (near plane, orientation, lens distortion of the
// points, pixel box), the hull polygons and the raw node normals. They are
// pure functions of their inputs, allocate nothing and never fail: an element
// that cannot be shown is culled.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "camera/work_record.h"
#include "core/lanes.h"
#include "elements/kinds.h"
#include "scene/scene.h"

namespace pexal {

// Camera values the per-element tests read, prepared once per pass.
struct CullCamera {
    const DistortionParams* lens = nullptr;
    double width = 0;   // W as a double
    double height = 0;  // H as a double
    double halfW = 0;   // W * 0.5
    double halfH = 0;   // H * 0.5
    double fx = 1;      // focal length / pixel size x: pixels per normalised unit
    double fy = 1;
    double halo = 0;                            // h
    double loX = 0, hiX = 0, loY = 0, hiY = 0;  // -h, W + h, -h, H + h (clamped to int32)
    // Square of the lens's monotonic radius (normalised): forward-distorted
    // points are trusted to bound an element only strictly inside it.
    double trustRadius2 = std::numeric_limits<double>::infinity();
    // Undistorted pixel box of every sample the job renders (lens_fold.h),
    // when the camera has one for a halo at least as wide as this job's.
    double footX0 = 0, footX1 = 0, footY0 = 0, footY1 = 0;
    bool footprint = false;
    bool identityLens = true;
};

CullCamera makeCullCamera(const CameraWorkRecord& camera, std::uint16_t haloPx) noexcept;

// Forward lens distortion of n pixel points in place (x values, y values).
// Nothing happens for a lens that leaves points unchanged. Returns false
// when the distorted points cannot bound the element: some point lies at or
// beyond the lens's monotonic radius (where the lens folds back and a vertex
// further out lands nearer the centre), or a point is not finite before or
// after the distortion. An identity lens always returns true.
bool distortPixelPoints(const CullCamera& cam, double* x, double* y, std::uint32_t n) noexcept;

struct CullResult {
    ElementBounds bounds;
    std::uint8_t visible = 0;
};

namespace geom {

// Smallest and largest value of n values, a NaN skipped unless all are NaN.
[[gnu::always_inline]] inline void minMaxSkipNan(const double* v, std::uint32_t n, double& lo,
                                                 double& hi) noexcept {
    lo = v[0];
    hi = v[0];
    for (std::uint32_t i = 1; i < n; ++i) {
        const double a = v[i];
        if (lo != lo || a < lo) lo = a;
        if (hi != hi || a > hi) hi = a;
    }
}

// A bound clipped to [lo, hi] before its conversion to a 32-bit integer.
[[gnu::always_inline]] inline std::int32_t clipBound(double v, double lo, double hi) noexcept {
    if (!(v > lo)) return static_cast<std::int32_t>(lo);
    if (v > hi) return static_cast<std::int32_t>(hi);
    return static_cast<std::int32_t>(v);
}

// The extent of n points (a NaN skipped unless all are NaN) and the margin
// of the box rules: 0.15 x the larger side (node tests) or 0.
struct PointExtent {
    double minx, maxx, miny, maxy, m;
};
[[gnu::always_inline]] inline PointExtent pointExtent(const double* x, const double* y,
                                                      std::uint32_t n, bool withMargin) noexcept {
    PointExtent b;
    minMaxSkipNan(x, n, b.minx, b.maxx);
    minMaxSkipNan(y, n, b.miny, b.maxy);
    b.m = 0.0;
    if (withMargin) {
        const double w = b.maxx - b.minx;
        const double h = b.maxy - b.miny;
        b.m = 0.15 * (w > h ? w : h);  // a NaN width yields the height
    }
    return b;
}

// The pixel box rule over n points (after distortion) with the margin factor
// 0.15 (node tests) or 0 (Tri3 and hull tests). False when culled.
[[gnu::always_inline]] inline bool pixelBox(const CullCamera& cam, const double* x, const double* y,
                                            std::uint32_t n, bool withMargin, std::uint32_t element,
                                            ElementBounds& out) noexcept {
    const auto [minx, maxx, miny, maxy, m] = pointExtent(x, y, n, withMargin);
    if (!(minx - m < cam.width + cam.halo)) return false;
    if (!(maxx + m >= -cam.halo)) return false;
    if (!(miny - m < cam.height + cam.halo)) return false;
    if (!(maxy + m >= -cam.halo)) return false;
    out.element = element;
    out.x0 = clipBound(std::floor(minx - m), cam.loX, cam.hiX);
    out.x1 = clipBound(std::ceil(maxx + m), cam.loX, cam.hiX);
    out.y0 = clipBound(std::floor(miny - m), cam.loY, cam.hiY);
    out.y1 = clipBound(std::ceil(maxy + m), cam.loY, cam.hiY);
    return true;
}

// The box of an element whose distorted points cannot be trusted: the whole
// image with its halo, so that the rasteriser's own coverage test (on the
// undistorted sample centres) decides. Always visible.
inline void wholeImageBox(const CullCamera& cam, std::uint32_t element,
                          ElementBounds& out) noexcept {
    out.element = element;
    out.x0 = static_cast<std::int32_t>(cam.loX);
    out.x1 = static_cast<std::int32_t>(cam.hiX);
    out.y0 = static_cast<std::int32_t>(cam.loY);
    out.y1 = static_cast<std::int32_t>(cam.hiY);
}

// The box of an element whose distorted points cannot be trusted, from its
// undistorted points (pixels): culled when their box (with the node tests'
// margin) misses the undistorted footprint of the samples, which then
// cannot lie inside the element; otherwise the whole image. A NaN point
// leaves it to the rasteriser. False when culled.
inline bool untrustedBox(const CullCamera& cam, const double* x, const double* y, std::uint32_t n,
                         bool withMargin, std::uint32_t element, ElementBounds& out) noexcept {
    bool nan = false;
    for (std::uint32_t i = 0; i < n; ++i) nan |= x[i] != x[i] || y[i] != y[i];
    if (cam.footprint && !nan) {
        const auto [minx, maxx, miny, maxy, m] = pointExtent(x, y, n, withMargin);
        if (maxx + m < cam.footX0 || minx - m > cam.footX1 || maxy + m < cam.footY0 ||
            miny - m > cam.footY1)
            return false;
    }
    wholeImageBox(cam, element, out);
    return true;
}

// Distorts n points and boxes them by the pixel box rule; an element with an
// untrusted point is boxed by untrustedBox. False when culled.
inline bool distortedBox(const CullCamera& cam, double* x, double* y, std::uint32_t n,
                         bool withMargin, std::uint32_t element, ElementBounds& out) noexcept {
    if (cam.identityLens) return pixelBox(cam, x, y, n, withMargin, element, out);
    constexpr std::uint32_t kMaxPoints = 9;  // a Quad9's nodes
    double ux[kMaxPoints] = {}, uy[kMaxPoints] = {};
    for (std::uint32_t i = 0; i < n; ++i) {
        ux[i] = x[i];
        uy[i] = y[i];
    }
    if (!distortPixelPoints(cam, x, y, n))
        return untrustedBox(cam, ux, uy, n, withMargin, element, out);
    return pixelBox(cam, x, y, n, withMargin, element, out);
}

// Near-plane tests: some depth above 0.001 (a NaN never counts) and no depth
// at or below 1e-12 (a NaN never fails).
template <std::uint32_t N>
inline bool passesNearPlane(const double* d) noexcept {
    bool someAhead = false;
    for (std::uint32_t k = 0; k < N; ++k)
        if (d[k] > 0.001) someAhead = true;
    if (!someAhead) return false;
    for (std::uint32_t k = 0; k < N; ++k)
        if (d[k] <= 1e-12) return false;
    return true;
}

// Orientation test: true when the element faces away from the camera (or is
// edge-on) at every node: no pixel-space Jacobian determinant
// x_xi y_eta - x_eta y_xi below -0.001 (pixel y down; a NaN never counts).
template <ElementKind K>
inline bool facesAway(const double* px, const double* py) noexcept {
    using Tr = ShapeAtNodes<K>;
    constexpr std::uint32_t N = nodesPerElement(K);
    for (std::uint32_t j = 0; j < N; ++j) {
        double xXi = 0.0, xEta = 0.0, yXi = 0.0, yEta = 0.0;
        for (std::uint32_t k = 0; k < N; ++k) {
            xXi = xXi + Tr::dXi[j][k] * px[k];
            xEta = xEta + Tr::dEta[j][k] * px[k];
            yXi = yXi + Tr::dXi[j][k] * py[k];
            yEta = yEta + Tr::dEta[j][k] * py[k];
        }
        const double det = xXi * yEta - xEta * yXi;
        if (det < -0.001) return false;
    }
    return true;
}

// Hull polygon of a curved element (Tri6, Quad8, Quad9) from its projected
// node positions: corner, edge control point, corner, ... A control point is
// 2m - (a + b)/2 when the mid node m lies outside the chord a-b, else m. With
// repair set, a corner whose two mid-node directions are 20 degrees apart or
// less (or opposite, or of zero length) triggers convexifyHull.
// At most 10 passes over the K points in order; a point inside the chord of
// its (current) neighbours moves to their midpoint. Stops after a pass
// without a move.
inline void convexifyHull(double* x, double* y, std::uint32_t k) noexcept {
    for (int pass = 0; pass < 10; ++pass) {
        bool moved = false;
        for (std::uint32_t i = 0; i < k; ++i) {
            const std::uint32_t p = (i + k - 1) % k;
            const std::uint32_t n = (i + 1) % k;
            if ((x[i] - x[p]) * (y[n] - y[p]) > (x[n] - x[p]) * (y[i] - y[p])) {
                x[i] = (x[p] + x[n]) * 0.5;
                y[i] = (y[p] + y[n]) * 0.5;
                moved = true;
            }
        }
        if (!moved) return;
    }
}

// Whether a corner with mid-node directions u and v needs the hull repair.
inline bool cornerFlags(double ux, double uy, double vx, double vy) noexcept {
    const double lu2 = ux * ux + uy * uy;
    const double lv2 = vx * vx + vy * vy;
    if (lu2 <= 0.0 || lv2 <= 0.0) return true;
    const double lu = std::sqrt(lu2);
    const double lv = std::sqrt(lv2);
    const double c = (ux / lu) * (vx / lv) + (uy / lu) * (vy / lv);
    if (c >= 0.9396926207859084) return true;
    return c <= -1.0;
}

template <ElementKind K>
inline void buildHull(const double* px, const double* py, bool repair, double* hx,
                      double* hy) noexcept {
    using Shape = ElementShape<K>;
    constexpr std::uint32_t C = Shape::kHullCorners;
    for (std::uint32_t i = 0; i < C; ++i) {
        const std::uint32_t a = Shape::kHullEdges[i][0], m = Shape::kHullEdges[i][1],
                            b = Shape::kHullEdges[i][2];
        hx[2 * i] = px[a];
        hy[2 * i] = py[a];
        if ((px[b] - px[a]) * (py[m] - py[a]) > (py[b] - py[a]) * (px[m] - px[a])) {
            hx[2 * i + 1] = (px[m] + px[m]) - (px[a] + px[b]) * 0.5;
            hy[2 * i + 1] = (py[m] + py[m]) - (py[a] + py[b]) * 0.5;
        } else {
            hx[2 * i + 1] = px[m];
            hy[2 * i + 1] = py[m];
        }
    }
    if (!repair) return;
    for (std::uint32_t k = 0; k < C; ++k) {
        const std::uint32_t mPrev = Shape::kHullEdges[(k + C - 1) % C][1];
        const std::uint32_t mNext = Shape::kHullEdges[k][1];
        if (cornerFlags(px[mPrev] - px[k], py[mPrev] - py[k], px[mNext] - px[k],
                        py[mNext] - py[k])) {
            convexifyHull(hx, hy, 2 * C);
            return;
        }
    }
}

// Reads the N node triples of element e into three planes.
template <std::uint32_t N>
inline void readNodes(const double* coords, const std::uint32_t* conn, std::uint32_t e, double* x,
                      double* y, double* d) noexcept {
    const std::uint32_t* row = conn + static_cast<std::size_t>(e) * N;
    for (std::uint32_t k = 0; k < N; ++k) {
        const double* p = coords + static_cast<std::size_t>(row[k]) * 3;
        x[k] = p[0];
        y[k] = p[1];
        d[k] = p[2];
    }
}

// Undistorted pixel positions of pixel-scaled camera coordinates.
template <std::uint32_t N>
inline void projectPlanes(const CullCamera& cam, const double* x, const double* y, const double* d,
                          double* px, double* py) noexcept {
    for (std::uint32_t k = 0; k < N; ++k) {
        px[k] = x[k] / d[k] + cam.halfW;
        py[k] = y[k] / d[k] + cam.halfH;
    }
}

}  // namespace geom

// The visibility test of one 3-node triangle whose node coordinates are
// (pixel x, pixel y, depth): true when visible, its box then written to out
// (out is left alone when culled). The box goes straight to its destination:
// built in a local record and copied, its narrow stores would be reloaded as
// one wide value, which stalls.
[[gnu::always_inline]] inline bool cullTri3(const CullCamera& cam, const double* coords,
                                            const std::uint32_t* conn, std::uint32_t e,
                                            ElementBounds& out) noexcept {
    double x[3], y[3], d[3];
    geom::readNodes<3>(coords, conn, e, x, y, d);
    if (!(d[0] > 0.001 || d[1] > 0.001 || d[2] > 0.001)) return false;
    const double w = (y[1] - y[0]) * (x[2] - x[0]) - (x[1] - x[0]) * (y[2] - y[0]);
    if (w <= 1e-6) return false;  // a NaN winding does not cull
    if (d[0] <= 1e-12 || d[1] <= 1e-12 || d[2] <= 1e-12) return false;
    // The lens-free box inline; a lens takes the out-of-line path.
    if (cam.identityLens) return geom::pixelBox(cam, x, y, 3, false, e, out);
    return geom::distortedBox(cam, x, y, 3, false, e, out);
}

inline CullResult cullTestTri3(const CullCamera& cam, const double* coords,
                               const std::uint32_t* conn, std::uint32_t e) noexcept {
    CullResult r;
    if (!cullTri3(cam, coords, conn, e, r.bounds)) return CullResult{};
    r.visible = 1;
    return r;
}

// The node coordinates of four consecutive triangles, one lane each: x[k],
// y[k], d[k] hold node k's pixel x, pixel y and depth.
struct Tri3Lanes {
    lanes::V4d x[3], y[3], d[3];
};

namespace geom {

// std::floor (Up false) or std::ceil (Up true) per lane, then clipBound's
// clipping to [lo, hi], in place. (Vectors go by reference: passed by value
// their calling convention would depend on the build's AVX.)
template <bool Up>
[[gnu::always_inline]] inline void roundClipLanes(lanes::V4d& v, double lo, double hi) noexcept {
#if defined(__AVX__)
    v = _mm256_round_pd(v,
                        (Up ? _MM_FROUND_TO_POS_INF : _MM_FROUND_TO_NEG_INF) | _MM_FROUND_NO_EXC);
#else
    for (int l = 0; l < 4; ++l) v[l] = Up ? std::ceil(v[l]) : std::floor(v[l]);
#endif
    const lanes::V4d l = {lo, lo, lo, lo}, h = {hi, hi, hi, hi};
    const lanes::V4d below = v > h ? h : v;
    v = v > l ? below : l;
}

// minMaxSkipNan of three values per lane.
[[gnu::always_inline]] inline void minMaxLanes(const lanes::V4d* v, lanes::V4d& lo,
                                               lanes::V4d& hi) noexcept {
    lo = v[0];
    hi = v[0];
    for (int i = 1; i < 3; ++i) {
        const lanes::V4d a = v[i];
        lo = ((lo != lo) | (a < lo)) ? a : lo;
        hi = ((hi != hi) | (a > hi)) ? a : hi;
    }
}

}  // namespace geom

// cullTri3 of the four triangles e .. e + 3 at once, for a camera without a
// lens (cam.identityLens): bit l of the result is set when triangle e + l is
// visible, and then out[l] holds its box exactly as cullTri3 gives it (for a
// culled lane out[l] holds meaningless values). Every lane makes the same
// IEEE comparisons and roundings as the one-triangle test, so the decisions
// and boxes are the same bit for bit. The node coordinates read are left in
// nodes.
[[gnu::always_inline]] inline unsigned cullTri3x4(const CullCamera& cam, const double* coords,
                                                  const std::uint32_t* conn, std::uint32_t e,
                                                  Tri3Lanes& nodes, ElementBounds* out) noexcept {
    using lanes::V4d;
    using lanes::V4m;
    const std::uint32_t* row = conn + static_cast<std::size_t>(e) * 3;
    for (int k = 0; k < 3; ++k) {
        const double* p0 = coords + static_cast<std::size_t>(row[k]) * 3;
        const double* p1 = coords + static_cast<std::size_t>(row[3 + k]) * 3;
        const double* p2 = coords + static_cast<std::size_t>(row[6 + k]) * 3;
        const double* p3 = coords + static_cast<std::size_t>(row[9 + k]) * 3;
        nodes.x[k] = V4d{p0[0], p1[0], p2[0], p3[0]};
        nodes.y[k] = V4d{p0[1], p1[1], p2[1], p3[1]};
        nodes.d[k] = V4d{p0[2], p1[2], p2[2], p3[2]};
    }
    const V4d* x = nodes.x;
    const V4d* y = nodes.y;
    const V4d* d = nodes.d;
    const V4m ahead = (d[0] > 0.001) | (d[1] > 0.001) | (d[2] > 0.001);
    const V4d w = (y[1] - y[0]) * (x[2] - x[0]) - (x[1] - x[0]) * (y[2] - y[0]);
    const V4m behind = (d[0] <= 1e-12) | (d[1] <= 1e-12) | (d[2] <= 1e-12);
    V4d minx, maxx, miny, maxy;
    geom::minMaxLanes(x, minx, maxx);
    geom::minMaxLanes(y, miny, maxy);
    // The box rule without margin (minx - 0 is minx, bit for bit).
    const V4m visible = ahead & ~(w <= 1e-6) & ~behind & (minx < cam.width + cam.halo) &
                        (maxx >= -cam.halo) & (miny < cam.height + cam.halo) & (maxy >= -cam.halo);
    V4d x0 = minx, x1 = maxx, y0 = miny, y1 = maxy;
    geom::roundClipLanes<false>(x0, cam.loX, cam.hiX);
    geom::roundClipLanes<true>(x1, cam.loX, cam.hiX);
    geom::roundClipLanes<false>(y0, cam.loY, cam.hiY);
    geom::roundClipLanes<true>(y1, cam.loY, cam.hiY);
    unsigned bits = 0;
    for (int l = 0; l < 4; ++l) {
        bits |= static_cast<unsigned>(visible[l] & 1) << l;
        out[l].element = e + static_cast<std::uint32_t>(l);
        out[l].x0 = static_cast<std::int32_t>(x0[l]);
        out[l].x1 = static_cast<std::int32_t>(x1[l]);
        out[l].y0 = static_cast<std::int32_t>(y0[l]);
        out[l].y1 = static_cast<std::int32_t>(y1[l]);
    }
    return bits;
}

// The node test (HullMode::NodeTest) or the hull test (the other modes, with
// the repair at HullMode::HullRefined) of
// one element of a kind other than Tri3, whose node coordinates are the
// pixel-scaled camera coordinates (x', y', depth).
template <ElementKind K>
inline CullResult cullTestElement(const CullCamera& cam, const double* coords,
                                  const std::uint32_t* conn, std::uint32_t e,
                                  HullMode hullMode) noexcept {
    constexpr std::uint32_t N = nodesPerElement(K);
    CullResult r;
    double x[N], y[N], d[N];
    geom::readNodes<N>(coords, conn, e, x, y, d);
    if (!geom::passesNearPlane<N>(d)) return r;
    double px[N], py[N];
    geom::projectPlanes<N>(cam, x, y, d, px, py);
    if (geom::facesAway<K>(px, py)) return r;
    bool visible;
    if constexpr (kHullIsCorners<K>) {
        // A hull of the corners alone (Quad4) holds every node: the hull
        // test is the node test without margin.
        visible = geom::distortedBox(cam, px, py, N, hullMode == HullMode::NodeTest, e, r.bounds);
    } else if (hullMode == HullMode::NodeTest) {
        visible = geom::distortedBox(cam, px, py, N, true, e, r.bounds);
    } else {
        constexpr std::uint32_t H = ElementShape<K>::kHullPoints;
        double hx[H], hy[H];
        geom::buildHull<K>(px, py, hullMode == HullMode::HullRefined, hx, hy);
        visible = geom::distortedBox(cam, hx, hy, H, false, e, r.bounds);
    }
    if (!visible) return CullResult{};
    r.visible = 1;
    return r;
}

// The raw normals t_xi x t_eta of element e at each of its N nodes, from the
// node coordinates as the coordinate stage left them: out[c][j] is component
// c at node j. The tangent sums run over every node in node order, zero
// coefficients included, each node's term added to the sums of all N sample
// nodes at once so that the loops vectorise across the sample nodes.
template <ElementKind K>
inline void elementRawNormals(const double* coords, const std::uint32_t* conn, std::uint32_t e,
                              double (*out)[nodesPerElement(K)]) noexcept {
    constexpr std::uint32_t N = nodesPerElement(K);
    const std::uint32_t* row = conn + static_cast<std::size_t>(e) * N;
    double tx[3][N], te[3][N];
    if constexpr (isTri3Kind(K)) {
        const double* a = coords + static_cast<std::size_t>(row[0]) * 3;
        const double* b = coords + static_cast<std::size_t>(row[1]) * 3;
        const double* c = coords + static_cast<std::size_t>(row[2]) * 3;
        for (int i = 0; i < 3; ++i) {
            const double u = b[i] - a[i];
            const double w = c[i] - a[i];
            for (std::uint32_t j = 0; j < N; ++j) {
                tx[i][j] = u;
                te[i][j] = w;
            }
        }
    } else {
        // Transposed tables: [node k][sample node j].
        using Tr = ShapeAtNodes<K>;
        using Table = typename Tr::Table;
        static constexpr Table dXiT = [] {
            Table t{};
            for (std::uint32_t j = 0; j < N; ++j)
                for (std::uint32_t k = 0; k < N; ++k) t[k][j] = Tr::dXi[j][k];
            return t;
        }();
        static constexpr Table dEtaT = [] {
            Table t{};
            for (std::uint32_t j = 0; j < N; ++j)
                for (std::uint32_t k = 0; k < N; ++k) t[k][j] = Tr::dEta[j][k];
            return t;
        }();
        for (int i = 0; i < 3; ++i)
            for (std::uint32_t j = 0; j < N; ++j) tx[i][j] = te[i][j] = 0.0;
        for (std::uint32_t k = 0; k < N; ++k) {
            const double* p = coords + static_cast<std::size_t>(row[k]) * 3;
            for (int i = 0; i < 3; ++i) {
                const double v = p[i];
                for (std::uint32_t j = 0; j < N; ++j) {
                    tx[i][j] = tx[i][j] + dXiT[k][j] * v;
                    te[i][j] = te[i][j] + dEtaT[k][j] * v;
                }
            }
        }
    }
    for (std::uint32_t j = 0; j < N; ++j) {
        out[0][j] = tx[1][j] * te[2][j] - tx[2][j] * te[1][j];
        out[1][j] = tx[2][j] * te[0][j] - tx[0][j] * te[2][j];
        out[2][j] = tx[0][j] * te[1][j] - tx[1][j] * te[0][j];
    }
}

// v / |v| when |v| > 1e-12, else v unchanged.
inline void normaliseSmall(const double v[3], double out[3]) noexcept {
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (l > 1e-12) {
        out[0] = v[0] / l;
        out[1] = v[1] / l;
        out[2] = v[2] / l;
    } else {
        out[0] = v[0];
        out[1] = v[1];
        out[2] = v[2];
    }
}

}  // namespace pexal
