/*
 * Fills two planes with the undistorted positions of a pixel box's sub-pixel centres. The
 * one-buffer entry checks that its buffer is large enough, halves it and hands both halves to the
 * two-plane entry, which trusts its caller on sizes. There an identity lens gets its centres by
 * plain arithmetic, while for other lenses each sub-pixel row is packed into masked octets,
 * inverted in batches and unpacked.
 */
#include "camera/subpixel_centres.h"

#include <algorithm>
#include <cstring>

#include "camera/undistort8.h"
#include "core/checked.h"

namespace pexal {

ErrorCode fillSubpixelCentres(const CameraWorkRecord& cam, std::int32_t x0, std::int32_t x1,
                              std::int32_t y0, std::int32_t y1, std::uint32_t rowStride,
                              double* grid, std::size_t gridLength) noexcept {
    const std::uint64_t s = cam.subSample;
    // Must come first: a reversed box would turn into a huge unsigned count below, and nrows - 1
    // would wrap for an empty one.
    if (x1 <= x0 || y1 <= y0 || s == 0) return ErrorCode::Ok;
    // Pixel spans are below 2^32 and S is below 2^32: the products fit 64 bits.
    const std::uint64_t ncols = static_cast<std::uint64_t>(std::int64_t{x1} - x0) * s;
    const std::uint64_t nrows = static_cast<std::uint64_t>(std::int64_t{y1} - y0) * s;
    if (ncols > rowStride) return ErrorCode::BufferTooSmall;
    const std::uint64_t plane = gridLength / 2;
    const auto rowsBefore = checkedMul<std::uint64_t>(nrows - 1, rowStride);
    // The second test keeps the subtraction in the third from wrapping. With 4 columns, 4 rows and
    // stride 5, 15 elements precede the last row, so a plane needs 19.
    if (!rowsBefore || *rowsBefore > plane || plane - *rowsBefore < ncols)
        return ErrorCode::BufferTooSmall;
    if (grid == nullptr) return ErrorCode::NullPointer;
    return fillSubpixelCentrePlanes(cam, x0, x1, y0, y1, rowStride, grid,
                                    grid + static_cast<std::size_t>(plane));
}

ErrorCode fillSubpixelCentrePlanes(const CameraWorkRecord& cam, std::int32_t x0, std::int32_t x1,
                                   std::int32_t y0, std::int32_t y1, std::uint32_t rowStride,
                                   double* xs, double* ys) noexcept {
    const std::uint64_t s = cam.subSample;
    if (x1 <= x0 || y1 <= y0 || s == 0) return ErrorCode::Ok;
    const std::uint64_t ncols = static_cast<std::uint64_t>(std::int64_t{x1} - x0) * s;
    const std::uint64_t nrows = static_cast<std::uint64_t>(std::int64_t{y1} - y0) * s;
    // |x0| <= 2^31 and S < 2^32: the first global sub-pixel indices fit.
    const std::int64_t gx = std::int64_t{x0} * static_cast<std::int64_t>(s);
    const std::int64_t gy = std::int64_t{y0} * static_cast<std::int64_t>(s);
    const double inv = 1.0 / static_cast<double>(s);
    const double half = 0.5 / static_cast<double>(s);
    // Works from the global index, so a sub-pixel gets the same bits whichever box asks for it.
    // With S = 2, index -1 gives -0.25 and index 3 gives 1.75.
    auto centre = [&](std::int64_t index) { return static_cast<double>(index) * inv + half; };

    const LensInverter inverter(cam);
    if (inverter.identity()) {
        for (std::uint64_t c = 0; c < ncols; ++c) xs[c] = centre(gx + static_cast<std::int64_t>(c));
        for (std::uint64_t r = 0; r < nrows; ++r) {
            const std::size_t row = static_cast<std::size_t>(r * rowStride);
            // Row 0 is the source of the copies; memcpy must not be given overlapping ranges.
            if (r > 0) std::memcpy(xs + row, xs, static_cast<std::size_t>(ncols) * sizeof(double));
            const double yc = centre(gy + static_cast<std::int64_t>(r));
            std::fill(ys + row, ys + row + ncols, yc);
        }
        return ErrorCode::Ok;
    }

    // The octets of a row go through the inverter a batch at a time; their
    // results are stored in row order, up to the first octet that fails.
    PointOctet in[kInvertBatch];
    PointOctet out[kInvertBatch];
    std::uint8_t masks[kInvertBatch];
    ErrorCode codes[kInvertBatch];
    const std::uint64_t batchCols = 8 * kInvertBatch;
    for (std::uint64_t r = 0; r < nrows; ++r) {
        const std::size_t row = static_cast<std::size_t>(r * rowStride);
        const double yc = centre(gy + static_cast<std::int64_t>(r));
        for (std::uint64_t b0 = 0; b0 < ncols; b0 += batchCols) {
            const std::uint64_t cols = std::min(batchCols, ncols - b0);
            // Rounds up: 70 columns make a batch of 64 in 8 octets, then one of 6 in a single
            // octet with mask 0x3F.
            const auto octets = static_cast<std::uint32_t>((cols + 7) / 8);
            for (std::uint32_t o = 0; o < octets; ++o) {
                const std::uint64_t c0 = b0 + 8 * std::uint64_t{o};
                const std::int64_t first = gx + static_cast<std::int64_t>(c0);
                for (int l = 0; l < 8; ++l) {
                    in[o].x[l] = centre(first + l);
                    in[o].y[l] = yc;
                }
                masks[o] = firstLanesMask(
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(8, ncols - c0)));
            }
            inverter.runBatch(in, masks, octets, out, codes);
            for (std::uint32_t o = 0; o < octets; ++o) {
                // Later octets of this batch may be solved already, but dropping them keeps the
                // stored results a prefix in row order.
                if (codes[o] != ErrorCode::Ok) return codes[o];
                const std::uint64_t c0 = b0 + 8 * std::uint64_t{o};
                const std::uint64_t n = std::min<std::uint64_t>(8, ncols - c0);
                // Storing all eight lanes of a short octet could overwrite the next row or run
                // past the plane's end.
                for (std::uint64_t l = 0; l < n; ++l) {
                    xs[row + c0 + l] = out[o].x[l];
                    ys[row + c0 + l] = out[o].y[l];
                }
            }
        }
    }
    return ErrorCode::Ok;
}

}  // namespace pexal
