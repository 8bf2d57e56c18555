// Definitions of the sampler templates declared in samplers.h. Included only
// by samplers.cpp, which instantiates every member once.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "texture/samplers.h"

namespace pexal {

namespace texdetail {

// A tap index base + offset, formed in 64 bits, clamped into [0, last].
inline std::int64_t clampTap(std::int64_t v, std::int64_t last) noexcept {
    // Cutting at last first and at 0 second lets the lower bound win: with last = 3, -2 gives 0, 2
    // stays 2 and 5 gives 3.
    v = v < last ? v : last;
    return v > 0 ? v : 0;
}

}  // namespace texdetail

// Computes the n weights of each axis once, then takes one of two paths: a separable sum when no
// tap needs clamping, or a full two-dimensional sum over clamped taps. The two round differently,
// so reordering the operations in either can change result bits.
template <class T, int C, TexSample F, TexSampleMode M>
void sampleLane(const TextureView& view, const TexelPos& pos, double (&out)[C]) noexcept {
    using Tr = FilterTraits<F>;
    constexpr int n = Tr::kTaps;
    // Tap i on an axis lies at offset o0 + i from the base texel, so the taps cover o0 to o0 + n -
    // 1.
    constexpr int o0 = Tr::kFirstOffset;
    double wx[n];
    double wy[n];
    tapWeights<F, M>(pos.fx, wx);
    tapWeights<F, M>(pos.fy, wy);

    const T* data = view.data<T>();
    const std::int64_t lastCol = std::int64_t{view.width} - 1;
    const std::int64_t lastRow = std::int64_t{view.height} - 1;
    const std::size_t rowStride = view.rowStride();
    const std::size_t planeStride = C > 1 ? view.planeStride() : 0;
    const std::int64_t x0 = std::int64_t{pos.ix} + o0;
    const std::int64_t y0 = std::int64_t{pos.iy} + o0;

    // The last tap is x0 + (n - 1): with four taps and width 8, x0 = 4 ends at column 7 and
    // passes, while x0 = 5 would need column 8 and takes the clamped path.
    if (x0 >= 0 && x0 + (n - 1) <= lastCol && y0 >= 0 && y0 + (n - 1) <= lastRow) {
        // Whole footprint inside: separable sums, reciprocal of the axis sums.
        double sx = wx[0];
        double sy = wy[0];
        for (int i = 1; i < n; ++i) {
            sx = sx + wx[i];
            sy = sy + wy[i];
        }
        // In exact arithmetic sx * sy equals the sum of all n * n tap weights, so two short sums
        // replace the full one.
        const double prod = sx * sy;
        const double factor = std::fabs(prod) > 1e-9 ? 1.0 / prod : 1.0;
        // Both casts to unsigned rely on the test above, which has shown x0 and y0 to be
        // non-negative.
        const std::size_t first =
            static_cast<std::size_t>(y0) * rowStride + static_cast<std::size_t>(x0);
        for (int c = 0; c < C; ++c) {
            const T* plane = data + static_cast<std::size_t>(c) * planeStride + first;
            double a = 0.0;
            for (int j = 0; j < n; ++j) {
                const T* row = plane + static_cast<std::size_t>(j) * rowStride;
                double r = static_cast<double>(row[0]) * wx[0];
                for (int i = 1; i < n; ++i) r = r + static_cast<double>(row[i]) * wx[i];
                a = a + wy[j] * r;
            }
            out[c] = a * factor;
        }
        return;
    }

    // Some tap outside: clamp each tap to the nearest edge texel, keep its weight.
    std::size_t cols[n];
    std::size_t rows[n];
    for (int i = 0; i < n; ++i) {
        // Clamping can name one texel several times: with width 4 and x0 = 2, four taps read
        // columns 2, 3, 3, 3.
        cols[i] = static_cast<std::size_t>(texdetail::clampTap(x0 + i, lastCol));
        // Row entries are already multiplied by the stride, so a tap index needs only one
        // addition.
        rows[i] = static_cast<std::size_t>(texdetail::clampTap(y0 + i, lastRow)) * rowStride;
    }
    double z = 0.0;
    double v[C];
    for (int c = 0; c < C; ++c) v[c] = 0.0;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const double w = wx[i] * wy[j];
            // Repeated edge texels still add their full weight, so z does not depend on how many
            // taps were clamped.
            z = z + w;
            const std::size_t idx = rows[j] + cols[i];
            for (int c = 0; c < C; ++c)
                v[c] =
                    v[c] +
                    static_cast<double>(data[static_cast<std::size_t>(c) * planeStride + idx]) * w;
        }
    }
    const bool normalise = std::fabs(z) > 1e-9;
    for (int c = 0; c < C; ++c) out[c] = normalise ? v[c] / z : v[c];
}

// Arrays are indexed by tap first and lane second, so the inner loops run over the eight lanes.
// There is no mask: all eight positions must be filled in.
template <class T, TexSample F>
void sampleExactOctetGray(const TextureView& view, const OctetTexelPos& pos,
                          double (&out)[8]) noexcept {
    using Tr = FilterTraits<F>;
    constexpr int n = Tr::kTaps;
    constexpr int o0 = Tr::kFirstOffset;

    // Axis weights, one per lane and offset.
    alignas(32) double wx[n][8];
    alignas(32) double wy[n][8];
    for (int i = 0; i < n; ++i) {
        alignas(32) double dx[8];
        alignas(32) double dy[8];
        for (int k = 0; k < 8; ++k) {
            dx[k] = tapDistance(pos.fx[k], o0 + i);
            dy[k] = tapDistance(pos.fy[k], o0 + i);
        }
        // The two Lanczos filters have routines that take eight distances at once; the other
        // filters evaluate their weight lane by lane.
        if constexpr (F == TexSample::Lanczos2) {
            lanczos2WeightsOctet(dx, wx[i]);
            lanczos2WeightsOctet(dy, wy[i]);
        } else if constexpr (F == TexSample::Lanczos3) {
            lanczos3WeightsOctet(dx, wx[i]);
            lanczos3WeightsOctet(dy, wy[i]);
        } else {
            for (int k = 0; k < 8; ++k) {
                wx[i][k] = Tr::weight(dx[k]);
                wy[i][k] = Tr::weight(dy[k]);
            }
        }
    }

    // Tap columns and row offsets, every tap clamped.
    const std::int64_t lastCol = std::int64_t{view.width} - 1;
    const std::int64_t lastRow = std::int64_t{view.height} - 1;
    const std::size_t rowStride = view.rowStride();
    alignas(32) std::size_t cols[n][8];
    alignas(32) std::size_t rows[n][8];
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 8; ++k) {
            cols[i][k] = static_cast<std::size_t>(
                texdetail::clampTap(std::int64_t{pos.ix[k]} + (o0 + i), lastCol));
            rows[i][k] = static_cast<std::size_t>(
                             texdetail::clampTap(std::int64_t{pos.iy[k]} + (o0 + i), lastRow)) *
                         rowStride;
        }
    }

    const T* data = view.data<T>();
    alignas(32) double s[8] = {};
    alignas(32) double v[8] = {};
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            alignas(32) std::size_t idx[8];
            // run holds when the lanes read consecutive texels, such as indices 10 to 17, which
            // load as one block. Lanes clamped to an edge repeat an index, such as 6, 7, 7, and
            // use the indexed loads; both branches fetch the same texels.
            bool run = true;
            for (int k = 0; k < 8; ++k) {
                idx[k] = rows[j][k] + cols[i][k];
                run = run && idx[k] == idx[0] + static_cast<std::size_t>(k);
            }
            alignas(32) double t[8];
            if (run) {
                const T* block = data + idx[0];
                for (int k = 0; k < 8; ++k) t[k] = static_cast<double>(block[k]);
            } else {
                for (int k = 0; k < 8; ++k) t[k] = static_cast<double>(data[idx[k]]);
            }
            for (int k = 0; k < 8; ++k) {
                const double p = wx[i][k] * wy[j][k];
                s[k] = s[k] + p;
                v[k] = v[k] + t[k] * p;
            }
        }
    }
    for (int k = 0; k < 8; ++k) {
        // A NaN sum fails this comparison and so passes through the reciprocal into the result.
        const double r = std::fabs(s[k]) < 1e-9 ? 1.0 : 1.0 / s[k];
        out[k] = v[k] * r;
    }
}

}  // namespace pexal
