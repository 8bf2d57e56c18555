/*
 * Samples a camera's point-spread function on the sub-pixel grid and hands back heap-allocated
 * weights that sum to 1 unless every tap is zero. setupPsfKernel is the entry that decides between
 * no kernel, two one-dimensional kernels and one square kernel, and derives the half width and
 * halos from the support. Both builders follow the same path: allocate, write each tap, then
 * normalise in place. Ownership of the taps passes to the caller with the result, and
 * freeKernelArray gives them back.
 */
#include "camera/psf.h"

#include <cmath>
#include <cstdlib>

#include "core/emath.h"

namespace pexal {

namespace {

// Keeps a tap that belongs exactly on the support edge when rounding puts its offset slightly
// beyond it.
constexpr double kSupportSlack = 1e-12;

// Heap taps of a kernel; n is below 2^29, so the byte count fits.
Result<KernelArray> allocKernel(std::uint64_t n) noexcept {
    if (n >= kMaxKernelTaps) return ErrorCode::OutOfMemory;
    // The memory is uninitialised, so a builder has to write every tap before normalise sums them.
    void* p = std::malloc(static_cast<std::size_t>(n) * sizeof(double));
    if (p == nullptr) return ErrorCode::OutOfMemory;
    return KernelArray{static_cast<double*>(p), static_cast<std::uint32_t>(n)};
}

// Offset of tap k of a kernel with half width h, in pixels.
double tapOffset(std::uint32_t k, std::uint32_t h, std::uint32_t subSample) noexcept {
    // Subtracted as signed numbers, because taps left of the centre have k < h and would wrap.
    // With h = 4 and subSample = 4, taps 0, 4 and 8 sit at -1, 0 and 1 pixels.
    const auto diff = static_cast<std::int64_t>(k) - static_cast<std::int64_t>(h);
    return static_cast<double>(diff) / static_cast<double>(subSample);
}

void normalise(KernelArray& k) noexcept {
    double sum = 0.0;
    for (std::uint32_t i = 0; i < k.length; ++i) sum += k.data[i];
    // An all-zero kernel, as a negative support produces, stays zero instead of turning into NaN.
    if (sum == 0.0) return;
    for (std::uint32_t i = 0; i < k.length; ++i) k.data[i] /= sum;
}

// One separable Gaussian of 2h + 1 taps.
Result<KernelArray> buildSeparableKernel(double sigma, double support, std::uint32_t h,
                                         std::uint32_t subSample) noexcept {
    // The largest half width let through, 2^28 - 1, gives 2^29 - 1 taps, just under the limit in
    // allocKernel.
    if (h >= kMaxSeparableHalfWidth) return ErrorCode::OutOfMemory;
    Result<KernelArray> r = allocKernel(2 * std::uint64_t{h} + 1);
    if (!r.ok()) return r;
    KernelArray& k = r.value;
    const double limit = support + kSupportSlack;
    const double sigma2 = sigma * sigma;
    for (std::uint32_t i = 0; i < k.length; ++i) {
        const double x = tapOffset(i, h, subSample);
        // Sigma must be nonzero, or the centre tap becomes 0 / 0. With sigma, support, h and
        // subSample all 1, the taps 0.607, 1, 0.607 normalise to about 0.274, 0.452, 0.274.
        k.data[i] = std::fabs(x) <= limit ? emath::exp((x * x * -0.5) / sigma2) : 0.0;
    }
    normalise(k);
    return r;
}

}  // namespace

// Clearing the struct drops the stale pointer, so a second call on the same kernel frees nothing.
void freeKernelArray(KernelArray& kernel) noexcept {
    if (kernel.length != 0) std::free(kernel.data);
    kernel = KernelArray{};
}

Result<KernelArray> buildPsfKernel(const PsfParams& psf, std::uint32_t a, std::uint32_t b,
                                   std::uint32_t subSample) noexcept {
    const std::uint64_t cols = 2 * std::uint64_t{a} + 1;
    const std::uint64_t rows = 2 * std::uint64_t{b} + 1;
    // Both factors are below 2^33, so the product cannot wrap.
    Result<KernelArray> r = allocKernel(cols * rows);
    if (!r.ok()) return r;
    // The pointer walks the kernel row by row, so each pass of an inner loop must write exactly
    // one tap, zeros included; a skipped write would shift all later taps.
    double* tap = r.value.data;
    switch (psf.type) {
        case PsfType::AnisotropicGaussian: {
            const double limit = psf.supportPx + kSupportSlack;
            const double c = emath::cos(psf.angle);
            const double s = emath::sin(psf.angle);
            const double sx2 = psf.sigmaX * psf.sigmaX;
            const double sy2 = psf.sigmaY * psf.sigmaY;
            for (std::uint32_t i = 0; i < rows; ++i) {
                const double y = tapOffset(i, b, subSample);
                for (std::uint32_t j = 0; j < cols; ++j) {
                    const double x = tapOffset(j, a, subSample);
                    // The support square is tested on the unrotated offsets, so it stays aligned
                    // with the pixel axes whatever the angle.
                    if (std::fabs(x) > limit || std::fabs(y) > limit) {
                        *tap++ = 0.0;
                        continue;
                    }
                    // Turns the offset into the Gaussian's own axes. At an angle of pi/2, u is y
                    // and v is -x, so sigmaX then spreads along y.
                    const double u = c * x + s * y;
                    const double v = c * y - s * x;
                    *tap++ = emath::exp(-0.5 * (u * u / sx2 + v * v / sy2));
                }
            }
            break;
        }
        case PsfType::Gaussian: {
            const double limit = psf.supportPx + kSupportSlack;
            const double sigma2 = psf.sigmaX * psf.sigmaX;
            for (std::uint32_t i = 0; i < rows; ++i) {
                const double y = tapOffset(i, b, subSample);
                for (std::uint32_t j = 0; j < cols; ++j) {
                    const double x = tapOffset(j, a, subSample);
                    if (limit < std::fabs(x) || limit < std::fabs(y)) {
                        *tap++ = 0.0;
                        continue;
                    }
                    *tap++ = emath::exp(-0.5 * (x * x + y * y) / sigma2);
                }
            }
            break;
        }
        case PsfType::PixelBox:
        // Unknown types are sampled as a box too. With halfWidth 0.5, subSample 2 and a = b = 1,
        // all nine taps are 1 and normalise to 1/9. setupPsfKernel does not come here for a box,
        // as it returns BoxMean earlier.
        default: {
            const double limit = psf.halfWidth + kSupportSlack;
            for (std::uint32_t i = 0; i < rows; ++i) {
                const double y = tapOffset(i, b, subSample);
                for (std::uint32_t j = 0; j < cols; ++j) {
                    const double x = tapOffset(j, a, subSample);
                    *tap++ = (std::fabs(x) <= limit && std::fabs(y) <= limit) ? 1.0 : 0.0;
                }
            }
            break;
        }
    }
    normalise(r.value);
    return r;
}

Result<PsfKernel> setupPsfKernel(const PsfParams& psf, std::uint32_t subSample) noexcept {
    PsfKernel k;
    if (psf.type != PsfType::Gaussian && psf.type != PsfType::AnisotropicGaussian) {
        // The pixel's own extent: the resolve takes the plain S x S mean.
        k.mode = PsfMode::BoxMean;
        return k;
    }
    const double support = psf.supportPx;
    const double supportSub = support * static_cast<double>(subSample);
    // Compared as doubles before any conversion: NaN and infinities fail here.
    if (!(supportSub < static_cast<double>(kMaxSeparableHalfWidth))) return ErrorCode::OutOfMemory;
    // Half width and halo are rounded up separately, one in sub-pixels and one in whole pixels. A
    // support of 1.5 with subSample 4 gives h = 6 and 13 taps per axis, but a halo of 2 pixels or
    // 8 sub-pixels.
    const double hCeil = std::ceil(supportSub);
    const auto h = hCeil > 0.0 ? static_cast<std::uint32_t>(hCeil) : 0u;
    const double haloCeil = std::ceil(support);
    const std::uint64_t haloPx = haloCeil > 0.0 ? static_cast<std::uint64_t>(haloCeil) : 0u;
    // The halo fields hold 16 and 32 bits, so both values are checked before they are narrowed.
    if (haloPx > UINT16_MAX) return ErrorCode::OutOfMemory;
    const std::uint64_t haloSubpx = haloPx * subSample;
    if (haloSubpx > UINT32_MAX) return ErrorCode::OutOfMemory;
    k.haloPx = static_cast<std::uint16_t>(haloPx);
    k.haloSubpx = static_cast<std::uint32_t>(haloSubpx);
    k.halfWidthX = h;
    k.halfWidthY = h;

    // The exponential splits into an x factor and a y factor only when the Gaussian's axes lie
    // along the pixel axes. Near angles 0 and pi the sine test accepts this; pi/2 takes the
    // two-dimensional path. For h = 6 the split needs 26 taps instead of 169.
    const bool separable = psf.separable && (psf.type == PsfType::Gaussian ||
                                             std::fabs(emath::sin(psf.angle)) < 1e-12);
    if (separable) {
        const double sigmaX = psf.sigmaX;
        const double sigmaY = psf.type == PsfType::Gaussian ? psf.sigmaX : psf.sigmaY;
        Result<KernelArray> kx = buildSeparableKernel(sigmaX, support, h, subSample);
        if (!kx.ok()) return kx.code;
        Result<KernelArray> ky = buildSeparableKernel(sigmaY, support, h, subSample);
        if (!ky.ok()) {
            // The x kernel already belongs to this function and would leak if only the error were
            // returned.
            freeKernelArray(kx.value);
            return ky.code;
        }
        k.kernelX = kx.value;
        k.kernelY = ky.value;
        k.mode = PsfMode::Separable;
        return k;
    }
    Result<KernelArray> k2 = buildPsfKernel(psf, h, h, subSample);
    if (!k2.ok()) return k2.code;
    k.kernel2d = k2.value;
    k.mode = PsfMode::TwoDimensional;
    return k;
}

}  // namespace pexal
