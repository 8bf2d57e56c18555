#include "raster/newton.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__AVX__)
#include <immintrin.h>
#endif

#include "core/lanes.h"
#include "raster/newton_shape.h"

namespace pexal {
namespace {

using lanes::K4;
using lanes::L4;
using M4 = lanes::V4m;

// Calls f(0), ..., f(G - 1), written out.
template <int G, class F>
inline void eachGroup(F&& f) noexcept {
    [&]<int... g>(std::integer_sequence<int, g...>) {
        (f(g), ...);
    }
    (std::make_integer_sequence<int, G>{});
}

// Calls f.template operator()<I>() for I = 0, ..., N - 1, written out.
template <int N, class F>
inline void eachNode(F&& f) noexcept {
    [&]<int... I>(std::integer_sequence<int, I...>) {
        (f.template operator()<I>(), ...);
    }
    (std::make_integer_sequence<int, N>{});
}

template <int G>
inline bool anyOn(const K4 (&k)[G]) noexcept {
    K4 o = k[0];
    for (int g = 1; g < G; ++g) o = o | k[g];
    return bits(o) != 0;
}

template <int G>
inline unsigned maskBits(const K4 (&k)[G]) noexcept {
    unsigned b = 0;
    for (int g = 0; g < G; ++g) b |= bits(k[g]) << (4 * g);
    return b;
}

// Whether every lane of the G groups holds (x, e), bit for bit.
template <int G>
inline bool atPoint(const L4 (&xi)[G], const L4 (&eta)[G], double x, double e) noexcept {
    const M4 xb = reinterpret_cast<M4>(L4(x).v), eb = reinterpret_cast<M4>(L4(e).v);
    M4 diff = M4{0, 0, 0, 0};
    for (int g = 0; g < G; ++g) {
        diff |= reinterpret_cast<M4>(xi[g].v) ^ xb;
        diff |= reinterpret_cast<M4>(eta[g].v) ^ eb;
    }
#if defined(__AVX__)
    const __m256i d = reinterpret_cast<__m256i>(diff);
    return _mm256_testz_si256(d, d) != 0;
#else
    return (diff[0] | diff[1] | diff[2] | diff[3]) == 0;
#endif
}

// The kind's domain test on the final points, as a lane mask.
template <ElementKind K>
inline K4 inDomain(const L4& xi, const L4& eta) noexcept {
    if constexpr (K == ElementKind::Tri6) {
        return greaterEqual(xi, kNewtonTri6Lower) & greaterEqual(eta, kNewtonTri6Lower) &
               lessEqual(xi + eta, kNewtonDomainUpper);
    } else {
        return lessEqual(absLanes(xi), kNewtonDomainUpper) &
               lessEqual(absLanes(eta), kNewtonDomainUpper);
    }
}

// Solves lanes first .. first + 4G - 1 of the call, in G groups of four
// lanes that iterate together (their chains of dependent operations are
// independent, so the processor overlaps them). Each lane runs its own
// passes: it leaves the active set when it converges or turns singular, and
// a lane that left keeps its point, so evaluating it again repeats its
// values. The loop ends when no lane is active, which changes no lane's
// result. kShape: the scratch receives the shape values of every evaluation.
// Flattened: every helper and lambda is inlined, so the lane values live in
// registers and the compiler schedules the groups' chains side by side.
template <ElementKind K, int G, bool kShape>
[[gnu::flatten]] inline void solveGroups(const NewtonNodeLanes<K>& nd, const double* targetX,
                                         const double* targetY, const double* seedXi,
                                         const double* seedEta, int first,
                                         NewtonOctetResult& result, ShapeWeightsOctet* shape,
                                         unsigned& conv, unsigned& singular,
                                         unsigned& inside) noexcept {
    using Shape = NewtonShape<K>;
    using Point = typename Shape::template Point<L4>;
    constexpr int n = Shape::kNodes;
    const NewtonCentreRows<K>& centre = kNewtonCentreRows<K>;

    // Node terms of the residual, once per call: a_i = px W_i - X_i and
    // b_i = py W_i - Y_i, each rounded once.
    L4 a[n][G], b[n][G];
    L4 xi[G], eta[G], rx[G], ry[G];
    K4 active[G], converged[G], dropped[G], iters[G];
    eachGroup<G>([&](int g) {
        const int l0 = first + 4 * g;
        const L4 px = L4::load(targetX + l0), py = L4::load(targetY + l0);
        eachNode<n>([&]<int I>() {
            const L4 w = L4::load(nd.w[I]);
            a[I][g] = fmaLanes(px, w, L4::load(nd.negX[I]));
            b[I][g] = fmaLanes(py, w, L4::load(nd.negY[I]));
        });
        xi[g] = L4::load(seedXi + l0);
        eta[g] = L4::load(seedEta + l0);
        rx[g] = 0.0;
        ry[g] = 0.0;
        active[g] = K4{M4{-1, -1, -1, -1}};
        converged[g] = K4{M4{0, 0, 0, 0}};
        dropped[g] = K4{M4{0, 0, 0, 0}};
        iters[g] = K4{M4{0, 0, 0, 0}};
    });

    // One pass; false when no lane is left active. kCentre: every lane sits
    // at the kind's centre seed, whose shape values, derivatives and weight
    // the node rows carry (formed by the same operations).
    auto runPass = [&]<bool kCentre>() -> bool {
        // A lane active at the start of the pass has been active in every
        // earlier pass, so counting its active passes gives the pass number.
        eachGroup<G>([&](int g) { iters[g].m -= active[g].m; });

        // Shape functions, weight and residual at the current point, node
        // by node in node order, each value summed right where it is formed.
        L4 w[G];
        {
            Point pt[G];
            eachGroup<G>([&](int g) {
                if constexpr (kCentre) {
                    w[g] = L4::load(nd.centreW);
                } else {
                    pt[g] = Point(xi[g], eta[g]);
                    w[g] = 0.0;
                }
                rx[g] = 0.0;
                ry[g] = 0.0;
            });
            eachNode<n>([&]<int I>() {
                eachGroup<G>([&](int g) {
                    L4 v;
                    if constexpr (kCentre) {
                        v = L4::load(centre.n[I]);
                    } else {
                        v = Shape::template value<I>(pt[g]);
                        w[g] = fmaLanes(v, L4::load(nd.w[I]), w[g]);
                    }
                    if constexpr (kShape) v.store(&shape->w[I][first + 4 * g]);
                    rx[g] = fmaLanes(v, a[I][g], rx[g]);
                    ry[g] = fmaLanes(v, b[I][g], ry[g]);
                });
            });
        }
        eachGroup<G>([&](int g) {
            const L4 bound = absLanes(w[g]) * kNewtonConvergenceFactor;
            const K4 hit = active[g] & equal(w[g], w[g]) & notEqual(w[g], 0.0) &
                           lessEqual(absLanes(ry[g]), bound) & lessEqual(absLanes(rx[g]), bound);
            converged[g] = converged[g] | hit;
            active[g] = active[g] & ~hit;
        });
        if (!anyOn(active)) return false;

        // Jacobian of the residual, singular test and the Newton update of
        // the lanes still active.
        L4 jxx[G], jxy[G], jyx[G], jyy[G];
        {
            Point pt[G];
            eachGroup<G>([&](int g) {
                if constexpr (!kCentre) pt[g] = Point(xi[g], eta[g]);
                jxx[g] = 0.0;
                jxy[g] = 0.0;
                jyx[g] = 0.0;
                jyy[g] = 0.0;
            });
            eachNode<n>([&]<int I>() {
                eachGroup<G>([&](int g) {
                    L4 dxi, deta;
                    if constexpr (kCentre) {
                        dxi = L4::load(centre.dXi[I]);
                        deta = L4::load(centre.dEta[I]);
                    } else {
                        dxi = Shape::template dXi<I>(pt[g]);
                        deta = Shape::template dEta<I>(pt[g]);
                    }
                    jxx[g] = fmaLanes(dxi, a[I][g], jxx[g]);
                    jxy[g] = fmaLanes(deta, a[I][g], jxy[g]);
                    jyx[g] = fmaLanes(dxi, b[I][g], jyx[g]);
                    jyy[g] = fmaLanes(deta, b[I][g], jyy[g]);
                });
            });
        }
        eachGroup<G>([&](int g) {
            const L4 det = fmaLanes(jxx[g], jyy[g], (-jyx[g]) * jxy[g]);
            const K4 drop = active[g] & lessEqual(absLanes(det), kNewtonSingularDet);
            dropped[g] = dropped[g] | drop;
            active[g] = active[g] & ~drop;
            // The reciprocal is formed in every lane so the code stays branch
            // free; only lanes still active take the step.
            const L4 r = 1.0 / det;
            const L4 nxi = xi[g] - fmaLanes(jyy[g], rx[g], jxy[g] * (-ry[g])) * r;
            const L4 neta = eta[g] - fmaLanes(jxx[g], ry[g], jyx[g] * (-rx[g])) * r;
            xi[g] = select(active[g], nxi, xi[g]);
            eta[g] = select(active[g], neta, eta[g]);
        });
        return anyOn(active);
    };

    // The first pass: without seed reuse the rasterisers start most
    // batches at the centre seed.
    bool more = atPoint<G>(xi, eta, Shape::kCentreXi, Shape::kCentreEta)
                    ? runPass.template operator()<true>()
                    : runPass.template operator()<false>();
    for (int pass = 2; more && pass <= kNewtonMaxPasses; ++pass) {
        more = runPass.template operator()<false>();
    }

    // The pass counts (1 to 10) packed a byte per lane, lane l at byte l.
    M4 packed = M4{0, 0, 0, 0};
    eachGroup<G>([&](int g) {
        const int l0 = first + 4 * g;
        rx[g].store(result.residualX + l0);
        ry[g].store(result.residualY + l0);
        xi[g].store(result.xi + l0);
        eta[g].store(result.eta + l0);
        const long long b = 8 * l0;
        packed |= iters[g].m << M4{b, b + 8, b + 16, b + 24};
        inside |= bits(inDomain<K>(xi[g], eta[g])) << l0;
    });
    {
        const auto bytes =
            static_cast<std::uint64_t>((packed[0] | packed[1]) | (packed[2] | packed[3]));
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(result.iterations + first,
                        reinterpret_cast<const unsigned char*>(&bytes) + first,
                        static_cast<std::size_t>(4 * G));
        } else {
            for (int l = first; l < first + 4 * G; ++l)
                result.iterations[l] = static_cast<std::uint8_t>(bytes >> (8 * l));
        }
    }
    conv |= maskBits(converged) << first;
    singular |= maskBits(dropped) << first;
}

template <ElementKind K, bool kShape>
inline std::uint8_t solveLanes(NewtonOctetResult& result, const NewtonNodeLanes<K>& nd,
                               const LaneDoubles& targetX, const LaneDoubles& targetY,
                               const LaneDoubles& seedXi, const LaneDoubles& seedEta,
                               ShapeWeightsOctet* shape) noexcept {
    unsigned conv = 0, singular = 0, inside = 0;
    solveGroups<K, 2, kShape>(nd, targetX, targetY, seedXi, seedEta, 0, result, shape, conv,
                              singular, inside);
    result.preDomConvMask = static_cast<std::uint8_t>(conv);
    result.convMask = static_cast<std::uint8_t>(conv & inside);
    result.hitIterLimMask = static_cast<std::uint8_t>(~(conv | singular));
    return result.convMask;
}

}  // namespace

template <ElementKind K>
std::uint8_t solveNewtonBatch(NewtonOctetResult& result, const NewtonNodeLanes<K>& nodes,
                              const LaneDoubles& targetX, const LaneDoubles& targetY,
                              const LaneDoubles& seedXi, const LaneDoubles& seedEta) noexcept {
    return solveLanes<K, false>(result, nodes, targetX, targetY, seedXi, seedEta, nullptr);
}

template <ElementKind K>
std::uint8_t solveNewtonBatchShape(NewtonOctetResult& result, const NewtonNodeLanes<K>& nodes,
                                   const LaneDoubles& targetX, const LaneDoubles& targetY,
                                   const LaneDoubles& seedXi, const LaneDoubles& seedEta,
                                   ShapeWeightsOctet& shape) noexcept {
    return solveLanes<K, true>(result, nodes, targetX, targetY, seedXi, seedEta, &shape);
}

#define PEXAL_NEWTON_INSTANTIATE(K)                                                             \
    template std::uint8_t solveNewtonBatch<K>(NewtonOctetResult&, const NewtonNodeLanes<K>&,    \
                                              const LaneDoubles&, const LaneDoubles&,           \
                                              const LaneDoubles&, const LaneDoubles&) noexcept; \
    template std::uint8_t solveNewtonBatchShape<K>(                                             \
        NewtonOctetResult&, const NewtonNodeLanes<K>&, const LaneDoubles&, const LaneDoubles&,  \
        const LaneDoubles&, const LaneDoubles&, ShapeWeightsOctet&) noexcept;
PEXAL_NEWTON_INSTANTIATE(ElementKind::Tri6)
PEXAL_NEWTON_INSTANTIATE(ElementKind::Quad4)
PEXAL_NEWTON_INSTANTIATE(ElementKind::Quad8)
PEXAL_NEWTON_INSTANTIATE(ElementKind::Quad9)
#undef PEXAL_NEWTON_INSTANTIATE

}  // namespace pexal
