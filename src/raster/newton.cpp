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
#include "elements/kinds.h"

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

// Whether every lane of the G groups holds a target that keeps the node
// terms in the range the centre pass needs (newtonTermInRange).
template <int G>
inline bool inTermRange(const L4 (&x)[G], const L4 (&y)[G]) noexcept {
    K4 ok = K4{M4{-1, -1, -1, -1}};
    for (int g = 0; g < G; ++g) {
        for (const L4* v : {&x[g], &y[g]}) {
            const L4 m = absLanes(*v);
            ok = ok & (equal(*v, 0.0) |
                       (greaterEqual(m, kNewtonTermMin) & lessEqual(m, kNewtonTermMax)));
        }
    }
    return bits(ok) == 0xF;
}

// Which entries of the centre rows of kind K are not zero. The rows are
// formed at run time by these same operations (NewtonCentreRows), so an
// entry that evaluates to zero here is zero there.
//
// Why a zero entry may be left out of a sum: every sum starts from +0 and
// takes one fused multiply-add per node. With every input zero or of a
// magnitude in [2^-398, 2^300] (newtonTermInRange) a node term
// a_i = fma(px, W_i, -X_i) is an exact multiple of 2^-900 rounded, so it is
// zero or at least 2^-900 in magnitude, and below 2^601. Times a non-zero
// entry (between 2^-60 and 16 in magnitude, checked below) every exact
// product, and so every exact sum, is a multiple of 2^-1064 and far below
// overflow: a non-zero sum never rounds to zero, and a sum that is exactly
// zero is +0. So no sum is ever -0 or non-finite, and adding the zero
// product of a zero entry and a finite term returns the sum unchanged.
template <ElementKind K>
struct CentreTerms {
    using Shape = ElementShape<K>;
    using P = typename Shape::template Point<double>;
    static constexpr P kAt{Shape::kCentreXi, Shape::kCentreEta};
    template <int I>
    static constexpr bool kValue = Shape::template value<I>(kAt) != 0.0;
    template <int I>
    static constexpr bool kDXi = Shape::template dXi<I>(kAt) != 0.0;
    template <int I>
    static constexpr bool kDEta = Shape::template dEta<I>(kAt) != 0.0;

    static constexpr bool fits(double v) noexcept {
        const double m = v < 0.0 ? -v : v;
        return v == 0.0 || (m >= 0x1p-60 && m <= 16.0);
    }
    static constexpr bool allFit() noexcept {
        return [&]<int... I>(std::integer_sequence<int, I...>) {
            return ((fits(Shape::template value<I>(kAt)) && fits(Shape::template dXi<I>(kAt)) &&
                     fits(Shape::template dEta<I>(kAt))) &&
                    ...);
        }
        (std::make_integer_sequence<int, Shape::kNodes>{});
    }
    static_assert(allFit(),
                  "a shape value or derivative of the kind at its centre seed is neither 0 nor of "
                  "a magnitude in [2^-60, 16], the range the centre pass's sparse sums rely on "
                  "(CentreTerms, raster/newton.cpp)");

    // Whether any entry is zero: without one the sums are the full ones and
    // need no range test.
    static constexpr bool anyZero() noexcept {
        return [&]<int... I>(std::integer_sequence<int, I...>) {
            return ((!kValue<I> || !kDXi<I> || !kDEta<I>) || ...);
        }
        (std::make_integer_sequence<int, Shape::kNodes>{});
    }
};

// The kind's domain test on the final points, as a lane mask.
template <ElementKind K>
inline K4 inDomain(const L4& xi, const L4& eta) noexcept {
    if constexpr (ElementShape<K>::kDomain == ParamDomain::Triangle) {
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
// registers. The sums of a pass run group by group, so that one group's
// shape factors and sums fit the registers; the groups' chains are
// independent, and the processor overlaps them.
template <ElementKind K, int G, bool kShape>
[[gnu::flatten]] inline void solveGroups(const NewtonNodeLanes<K>& nd, const double* targetX,
                                         const double* targetY, const double* seedXi,
                                         const double* seedEta, int first,
                                         NewtonOctetResult& result, ShapeWeightsOctet* shape,
                                         unsigned& conv, unsigned& singular,
                                         unsigned& inside) noexcept {
    using Shape = ElementShape<K>;
    using Point = typename Shape::template Point<L4>;
    constexpr int n = Shape::kNodes;
    const NewtonCentreRows<K>& centre = kNewtonCentreRows<K>;

    // Node terms of the residual, once per call: a_i = px W_i - X_i and
    // b_i = py W_i - Y_i, each rounded once.
    L4 a[n][G], b[n][G];
    L4 px[G], py[G], xi[G], eta[G], rx[G], ry[G];
    K4 active[G], converged[G], dropped[G], iters[G];
    eachGroup<G>([&](int g) {
        const int l0 = first + 4 * g;
        px[g] = L4::load(targetX + l0);
        py[g] = L4::load(targetY + l0);
        eachNode<n>([&]<int I>() {
            const L4 w = L4::load(nd.w[I]);
            a[I][g] = fmaLanes(px[g], w, L4::load(nd.negX[I]));
            b[I][g] = fmaLanes(py[g], w, L4::load(nd.negY[I]));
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

    // The Newton step of the lanes still active from the Jacobian sums and
    // the residual, after the singular test.
    auto step = [&](int g, const L4& jxx, const L4& jxy, const L4& jyx, const L4& jyy) {
        const L4 det = fmaLanes(jxx, jyy, (-jyx) * jxy);
        const K4 drop = active[g] & lessEqual(absLanes(det), kNewtonSingularDet);
        dropped[g] = dropped[g] | drop;
        active[g] = active[g] & ~drop;
        // The reciprocal is formed in every lane so the code stays branch
        // free; only lanes still active take the step.
        const L4 r = 1.0 / det;
        const L4 nxi = xi[g] - fmaLanes(jyy, rx[g], jxy * (-ry[g])) * r;
        const L4 neta = eta[g] - fmaLanes(jxx, ry[g], jyx * (-rx[g])) * r;
        xi[g] = select(active[g], nxi, xi[g]);
        eta[g] = select(active[g], neta, eta[g]);
    };
    // The convergence test of the pass's residual.
    auto converge = [&](int g, const L4& w) {
        const L4 bound = absLanes(w) * kNewtonConvergenceFactor;
        const K4 hit = active[g] & equal(w, w) & notEqual(w, 0.0) &
                       lessEqual(absLanes(ry[g]), bound) & lessEqual(absLanes(rx[g]), bound);
        converged[g] = converged[g] | hit;
        active[g] = active[g] & ~hit;
    };

    // The first pass of lanes that all start at the kind's centre seed,
    // whose shape values, derivatives and weight the centre rows and node
    // rows carry (formed by the same operations). Nothing in the Jacobian
    // depends on the residual here, so the six sums run side by side; a
    // lane that converges in this pass ignores its Jacobian. A term whose
    // centre-row entry is zero is left out of its sum: the caller takes
    // this pass only when every node term is zero or of a magnitude that
    // keeps each product and sum clear of underflow and overflow, and then
    // such a term adds a zero to a sum that is never -0, which returns the
    // sum unchanged (CentreTerms). The shape values are the centre rows:
    // they are written only when the solve ends with this pass (a later
    // pass overwrites them).
    auto centrePass = [&]() -> bool {
        using Terms = CentreTerms<K>;
        L4 jxx[G], jxy[G], jyx[G], jyy[G];
        eachGroup<G>([&](int g) {
            iters[g].m -= active[g].m;
            rx[g] = 0.0;
            ry[g] = 0.0;
            jxx[g] = 0.0;
            jxy[g] = 0.0;
            jyx[g] = 0.0;
            jyy[g] = 0.0;
        });
        eachGroup<G>([&](int g) {
            eachNode<n>([&]<int I>() {
                if constexpr (Terms::template kValue<I>) {
                    const L4 v = L4::load(centre.n[I]);
                    rx[g] = fmaLanes(v, a[I][g], rx[g]);
                    ry[g] = fmaLanes(v, b[I][g], ry[g]);
                }
                if constexpr (Terms::template kDXi<I>) {
                    const L4 dxi = L4::load(centre.dXi[I]);
                    jxx[g] = fmaLanes(dxi, a[I][g], jxx[g]);
                    jyx[g] = fmaLanes(dxi, b[I][g], jyx[g]);
                }
                if constexpr (Terms::template kDEta<I>) {
                    const L4 deta = L4::load(centre.dEta[I]);
                    jxy[g] = fmaLanes(deta, a[I][g], jxy[g]);
                    jyy[g] = fmaLanes(deta, b[I][g], jyy[g]);
                }
            });
            converge(g, L4::load(nd.centreW));
            step(g, jxx[g], jxy[g], jyx[g], jyy[g]);
        });
        const bool more = anyOn(active);
        if constexpr (kShape) {
            if (!more) {
                eachNode<n>([&]<int I>() {
                    eachGroup<G>(
                        [&](int g) { L4::load(centre.n[I]).store(&shape->w[I][first + 4 * g]); });
                });
            }
        }
        return more;
    };

    // One pass at the lanes' current points; false when no lane is left
    // active.
    auto runPass = [&]() -> bool {
        // A lane active at the start of the pass has been active in every
        // earlier pass, so counting its active passes gives the pass number.
        eachGroup<G>([&](int g) { iters[g].m -= active[g].m; });

        // Shape functions, weight and residual at the current point, node
        // by node in node order, each value summed right where it is formed.
        // Group by group: the groups' chains are independent, and one
        // group's values fit the registers.
        eachGroup<G>([&](int g) {
            const Point pt(xi[g], eta[g]);
            L4 w = 0.0;
            rx[g] = 0.0;
            ry[g] = 0.0;
            eachNode<n>([&]<int I>() {
                const L4 v = Shape::template value<I>(pt);
                w = fmaLanes(v, L4::load(nd.w[I]), w);
                if constexpr (kShape) v.store(&shape->w[I][first + 4 * g]);
                rx[g] = fmaLanes(v, a[I][g], rx[g]);
                ry[g] = fmaLanes(v, b[I][g], ry[g]);
            });
            converge(g, w);
        });
        if (!anyOn(active)) return false;

        // Jacobian of the residual, singular test and the Newton update of
        // the lanes still active.
        eachGroup<G>([&](int g) {
            const Point pt(xi[g], eta[g]);
            L4 jxx = 0.0, jxy = 0.0, jyx = 0.0, jyy = 0.0;
            eachNode<n>([&]<int I>() {
                const L4 dxi = Shape::template dXi<I>(pt);
                const L4 deta = Shape::template dEta<I>(pt);
                jxx = fmaLanes(dxi, a[I][g], jxx);
                jxy = fmaLanes(deta, a[I][g], jxy);
                jyx = fmaLanes(dxi, b[I][g], jyx);
                jyy = fmaLanes(deta, b[I][g], jyy);
            });
            step(g, jxx, jxy, jyx, jyy);
        });
        return anyOn(active);
    };

    // The first pass: without seed reuse the rasterisers start most
    // batches at the centre seed. Where the centre pass may not leave out
    // terms (inputs outside the range), the general pass runs instead: at
    // the centre it forms the same rows by the same operations, so the
    // full sums give the same bits. One copy of the general pass serves
    // every later pass.
    int pass = 1;
    bool more = true;
    constexpr bool kRangeTest = CentreTerms<K>::anyZero();
    if ((!kRangeTest || nd.termsInRange) &&
        atPoint<G>(xi, eta, Shape::kCentreXi, Shape::kCentreEta) &&
        (!kRangeTest || inTermRange<G>(px, py))) {
        more = centrePass();
        pass = 2;
    }
    for (; more && pass <= kNewtonMaxPasses; ++pass) more = runPass();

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
PEXAL_NEWTON_ELEMENT_KINDS(PEXAL_NEWTON_INSTANTIATE)
#undef PEXAL_NEWTON_INSTANTIATE

}  // namespace pexal
