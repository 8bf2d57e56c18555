/*
 * Turns a camera model into a work record and tests whether the camera's lens can be inverted
 * across its image. prepareCameraWorkRecord refuses oversized tables, sets up the blur kernel,
 * then derives the geometry, transforms and lens footprint; from that point the record owns the
 * kernels. checkCentreRows then reads the finished record and sends row ranges to the sub-pixel or
 * the pixel walker, and centreCheckRowCount decides how many rows there are. buildCameraWorkRecord
 * chains both steps and releases the kernels when the check fails. A caller that runs the steps
 * itself has to do that release with releaseCameraTables.
 */
#include "camera/camera_setup.h"

#include <algorithm>
#include <cmath>

#include "camera/lens.h"
#include "camera/lens_fold.h"
#include "camera/psf.h"
#include "camera/sample_grid.h"
#include "camera/undistort8.h"
#include "core/checked.h"
#include "core/ndarray.h"

namespace pexal {

namespace {

// Expands along the first row; the nine arguments are the matrix in row-major order.
double det3(double a, double b, double c, double d, double e, double f, double g, double h,
            double k) noexcept {
    return a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
}

// General 4 x 4 inverse: the adjugate times 1 / determinant (not tested).
void invert4x4(const double (&m)[4][4], double (&out)[4][4]) noexcept {
    // Each cofactor is the determinant of the 3 x 3 minor left after dropping row i and column j,
    // with a checkerboard sign. All of them are computed before anything is written to the output.
    double cof[4][4];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            double minor[9];
            int n = 0;
            for (int r = 0; r < 4; ++r) {
                if (r == i) continue;
                for (int c = 0; c < 4; ++c) {
                    if (c == j) continue;
                    minor[n++] = m[r][c];
                }
            }
            const double d = det3(minor[0], minor[1], minor[2], minor[3], minor[4], minor[5],
                                  minor[6], minor[7], minor[8]);
            cof[i][j] = ((i + j) % 2 == 0) ? d : -d;
        }
    }
    // Expands along row 0 and reuses its cofactors. For the camera-to-world matrix, whose last row
    // is 0 0 0 1, this equals the determinant of the rotation block, so the camera position has no
    // influence on it.
    const double det =
        m[0][0] * cof[0][0] + m[0][1] * cof[0][1] + m[0][2] * cof[0][2] + m[0][3] * cof[0][3];
    const double invDet = 1.0 / det;
    // The swapped indices of cof transpose the cofactors into the adjugate.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out[i][j] = cof[j][i] * invDet;
}

// The size limits of the centre tables, checked although the tables are not
// kept: a camera whose table could not be allocated fails as before.
ErrorCode checkTableSizes(SubpixelCentreMapMode mode, std::uint64_t w, std::uint64_t h,
                          std::uint64_t s) noexcept {
    // The table would hold S x H by S x W entries of two values. At S = 2, an 8192 x 8192 image
    // gives 16384 x 16384 x 2 = 2^29 elements and is refused, while the six values per pixel of
    // the other mode give about 403 million and pass.
    if (mode == SubpixelCentreMapMode::PerSubpixel) {
        const auto rows = checkedMul(s, h);
        const auto cols = checkedMul(s, w);
        // Both products must also fit 32 bits, because the row check counts sub-pixel rows in a
        // 32-bit integer.
        if (!rows || !cols || *rows > UINT32_MAX || *cols > UINT32_MAX)
            return ErrorCode::OutOfMemory;
        const auto count = checkedProduct({*rows, *cols, 2});
        if (!count || *count >= kMaxNdArrayElements) return ErrorCode::OutOfMemory;
    } else if (mode == SubpixelCentreMapMode::PerPixelDerivatives) {
        const auto count = checkedProduct({h, w, 6});
        if (!count || *count >= kMaxNdArrayElements) return ErrorCode::OutOfMemory;
    }
    return ErrorCode::Ok;
}

// Map mode 0: every sub-pixel centre of rows [first, end), the octets of a
// row a batch at a time; with `keep`, each octet that comes out of the
// eight-lane inversion is stored there, and one that does not fails its
// cells there.
ErrorCode checkSubpixelRows(const CameraWorkRecord& cam, std::uint32_t first, std::uint32_t end,
                            CameraSampleGrid* keep) noexcept {
    const LensInverter inverter(cam);
    const std::uint64_t s = cam.subSample;
    const std::uint64_t ncols = s * cam.width;
    // A sub-pixel centre lies at index / S + 0.5 / S in pixel units: for S = 2 the first pixel has
    // centres at 0.25 and 0.75.
    const double inv = 1.0 / static_cast<double>(s);
    const double half = 0.5 / static_cast<double>(s);
    const double fx = cam.focalLength / cam.pixelSizeX;
    const double fy = cam.focalLength / cam.pixelSizeY;
    const double cx = static_cast<double>(cam.width) * 0.5;
    const double cy = static_cast<double>(cam.height) * 0.5;
    constexpr std::uint64_t kBatchCols = 8 * kInvertBatch;
    PointOctet in[kInvertBatch];
    PointOctet out[kInvertBatch];
    std::uint8_t masks[kInvertBatch];
    ErrorCode codes[kInvertBatch];
    for (std::uint32_t r = first; r < end; ++r) {
        const double yc = static_cast<double>(r) * inv + half;
        double* keepX = nullptr;
        double* keepY = nullptr;
        if (keep != nullptr) keep->imageRow(r, keepX, keepY);
        for (std::uint64_t b0 = 0; b0 < ncols; b0 += kBatchCols) {
            // Rounds up so that a partly filled last octet is still processed: 20 remaining
            // columns that fit one batch make 3 octets, the last with 4 active lanes.
            const auto octets =
                static_cast<std::uint32_t>((std::min(kBatchCols, ncols - b0) + 7) / 8);
            for (std::uint32_t o = 0; o < octets; ++o) {
                const std::uint64_t c0 = b0 + 8 * std::uint64_t{o};
                for (std::uint64_t l = 0; l < 8; ++l) {
                    // All eight lanes get a coordinate, even those past the end of the row; the
                    // mask below limits the octet to its real columns.
                    in[o].x[l] = static_cast<double>(c0 + l) * inv + half;
                    in[o].y[l] = yc;
                }
                masks[o] = firstLanesMask(
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(8, ncols - c0)));
            }
            inverter.runBatch(in, masks, octets, out, codes);
            for (std::uint32_t o = 0; o < octets; ++o) {
                const std::uint64_t c0 = b0 + 8 * std::uint64_t{o};
                const std::uint64_t n = std::min<std::uint64_t>(8, ncols - c0);
                if (codes[o] == ErrorCode::Ok) {
                    // Copies only the n real lanes, since a full eight would run past the row's
                    // last column.
                    if (keepX != nullptr) {
                        for (std::uint64_t l = 0; l < n; ++l) {
                            keepX[c0 + l] = out[o].x[l];
                            keepY[c0 + l] = out[o].y[l];
                        }
                    }
                    continue;
                }
                // The eight-lane solvers never pass a NaN where the
                // single-point ones let the other component decide, and they
                // report the octet's error rather than the first centre's:
                // redo the octet one centre at a time. An octet that succeeds
                // took the very same steps in every lane as the single-point
                // solvers.
                for (std::uint64_t l = 0; l < n; ++l) {
                    // Converts pixels to normalised lens coordinates by subtracting the image
                    // centre and dividing by the focal length in pixels. Going left to right makes
                    // the returned error that of the first failing centre.
                    const Result<LensPoint> p =
                        undistortPoint(cam.lens, (in[o].x[l] - cx) / fx, (yc - cy) / fy);
                    if (!p.ok()) return p.code;
                }
                // Reached only when every centre of the octet passed on its own. The check goes
                // on, but nothing was stored for these cells, so they have to be marked.
                if (keep != nullptr) keep->markImageOctetFailed(r, c0, n);
            }
        }
    }
    return ErrorCode::Ok;
}

// Map mode 2: the centre and the four half-pixel neighbours of every pixel of
// rows [first, end), in the order the derivatives are formed.
ErrorCode checkPixelRows(const CameraWorkRecord& cam, std::uint32_t first,
                         std::uint32_t end) noexcept {
    const LensInverter inverter(cam);
    // Opposite neighbours are 0.25 pixel either side of the centre, so half a pixel apart. For
    // pixel column 3 the x values are 3.5, 3.75 and 3.25, then 3.5 twice while y moves.
    static constexpr double kOffX[5] = {0.0, 0.25, -0.25, 0.0, 0.0};
    static constexpr double kOffY[5] = {0.0, 0.0, 0.0, 0.25, -0.25};
    // The five calls of a batch of pixels go through the inverter side by
    // side; the first failing one, in call order, is the error.
    PointOctet in[5];
    // Needed by the inverter call but not read afterwards; this walk uses only the error codes.
    PointOctet out[5];
    std::uint8_t masks[5];
    ErrorCode codes[5];
    for (std::uint32_t y0 = first; y0 < end; ++y0) {
        const double yc = static_cast<double>(y0) + 0.5;
        for (std::uint32_t x0 = 0; x0 < cam.width; x0 += 8) {
            const std::uint32_t n = std::min<std::uint32_t>(8, cam.width - x0);
            for (int call = 0; call < 5; ++call) {
                for (std::uint32_t l = 0; l < 8; ++l) {
                    const bool on = l < n;
                    const double xc = static_cast<double>(x0 + l) + 0.5;
                    // Lanes beyond the image width get plain zeros and are masked off as well.
                    in[call].x[l] = on ? xc + kOffX[call] : 0.0;
                    in[call].y[l] = on ? yc + kOffY[call] : 0.0;
                }
                masks[call] = firstLanesMask(n);
            }
            inverter.runBatch(in, masks, 5, out, codes);
            for (const ErrorCode err : codes) {
                if (err != ErrorCode::Ok) return err;
            }
        }
    }
    return ErrorCode::Ok;
}

// The lens's monotonic radius; a lens with a polynomial map is scanned out to
// eight times the image's half-diagonal (normalised), which covers the
// vertices of elements that reach well beyond the image.
double trustRadius(const CameraModel& cam) noexcept {
    // Half the sensor width over the focal length, the normalised x of the image edge. With 1000
    // pixels of size 0.01 and focal length 50 this is 0.1; if the height matches, the
    // half-diagonal is about 0.141 and the scan limit about 1.13.
    const double hx = static_cast<double>(cam.pixelsX) * 0.5 * cam.pixelSizeX / cam.focalLength;
    const double hy = static_cast<double>(cam.pixelsY) * 0.5 * cam.pixelSizeY / cam.focalLength;
    return lensMonotonicRadius(cam.distortion, 8.0 * std::sqrt(hx * hx + hy * hy));
}

}  // namespace

Result<CameraWorkRecord> prepareCameraWorkRecord(const CameraModel& cam) noexcept {
    CameraWorkRecord rec;
    rec.pixelSizeX = cam.pixelSizeX;
    rec.pixelSizeY = cam.pixelSizeY;
    for (int i = 0; i < 3; ++i) rec.position[i] = cam.position[i];
    rec.alphaZ = cam.rotAlphaZ;
    rec.betaY = cam.rotBetaY;
    rec.gammaX = cam.rotGammaX;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rec.rotation[i][j] = cam.rotation[i][j];
    for (int i = 0; i < 3; ++i) rec.roiCent[i] = cam.roiCent[i];
    rec.focalLength = cam.focalLength;
    // Use this resolved value from here on, not cam.subSample: the size check, the kernel and the
    // record must agree on one factor.
    const std::uint32_t s = cam.subSample == 0 ? 2u : cam.subSample;
    const SubpixelCentreMapMode mapMode = cam.subpxCentreMap;

    // Runs before the kernel is set up, so a refusal here has nothing to release.
    PEXAL_TRY(checkTableSizes(mapMode, cam.pixelsX, cam.pixelsY, s));
    // Null data pointers make releaseCameraTables skip both tables.
    rec.subpxCentreTable = makeContiguousView(nullptr, {0, 0, 2});
    rec.pixelAffineTable = makeContiguousView(nullptr, {0, 0, 6});

    // The last step that can fail. Any new failing step placed after it would have to release the
    // kernels before returning.
    Result<PsfKernel> kernel = setupPsfKernel(cam.psf, s);
    if (!kernel.ok()) return kernel.code;
    rec.psfKernel = kernel.value;

    const double dx = cam.position[0] - cam.roiCent[0];
    const double dy = cam.position[1] - cam.roiCent[1];
    const double dz = cam.position[2] - cam.roiCent[2];
    const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
    const double w = static_cast<double>(cam.pixelsX);
    const double h = static_cast<double>(cam.pixelsY);
    rec.roiDistance = d;
    rec.sensorSizeX = w * cam.pixelSizeX;
    rec.sensorSizeY = h * cam.pixelSizeY;
    // Similar triangles scale the sensor to the distance of the region's centre: a sensor 10 wide
    // with focal length 50, seen from 1000 away, covers 200.
    rec.roiPlaneSizeX = (w * cam.pixelSizeX) * (d / cam.focalLength);
    rec.roiPlaneSizeY = (d / cam.focalLength) * (h * cam.pixelSizeY);
    // Rotation and position form the upper three rows, so a camera-space point is rotated and then
    // shifted by the camera position to reach world space.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) rec.camToWorld[i][j] = cam.rotation[i][j];
        rec.camToWorld[i][3] = cam.position[i];
    }
    rec.camToWorld[3][0] = 0.0;
    rec.camToWorld[3][1] = 0.0;
    rec.camToWorld[3][2] = 0.0;
    rec.camToWorld[3][3] = 1.0;
    invert4x4(rec.camToWorld, rec.worldToCam);

    setWorkRecordLens(rec, cam.distortion);
    rec.lensTrustRadius = trustRadius(cam);
    rec.psf = cam.psf;
    rec.width = cam.pixelsX;
    rec.height = cam.pixelsY;
    rec.subSample = s;
    rec.coordSys = static_cast<std::uint8_t>(cam.coordSys);
    rec.subpxCentreMap = mapMode;
    // The footprint is computed from the record itself, so this call belongs after the lens, image
    // size and kernel are filled in. The halo is stored beside the result to show which margin it
    // was made with.
    const LensFootprint fp = undistortedFootprint(rec, rec.psfKernel.haloPx);
    rec.lensFootprint[0] = fp.x0;
    rec.lensFootprint[1] = fp.x1;
    rec.lensFootprint[2] = fp.y0;
    rec.lensFootprint[3] = fp.y1;
    rec.lensFootprintHaloPx = rec.psfKernel.haloPx;
    rec.lensFootprintValid = fp.valid;
    return rec;
}

std::uint32_t centreCheckRowCount(const CameraWorkRecord& rec) noexcept {
    // With no rows to walk, checkCentreRows succeeds at once and no centre is inverted.
    if (rec.lensIdentity) return 0;
    switch (rec.subpxCentreMap) {
        case SubpixelCentreMapMode::PerSubpixel: {
            // The table size check bounds S x H below 2^32.
            const std::uint64_t rows = std::uint64_t{rec.subSample} * rec.height;
            // For a height of 1080 and S = 2 this is 2160. The zero fallback cannot occur for a
            // record from prepareCameraWorkRecord, which has already refused such sizes.
            return rows > UINT32_MAX ? 0u : static_cast<std::uint32_t>(rows);
        }
        case SubpixelCentreMapMode::PerPixelDerivatives:
            return rec.height;
        default:
            return 0;
    }
}

bool checkKeepsCentres(const CameraWorkRecord& rec) noexcept {
    return rec.subpxCentreMap == SubpixelCentreMapMode::PerSubpixel &&
           centreCheckRowCount(rec) != 0;
}

ErrorCode checkCentreRows(const CameraWorkRecord& rec, std::uint32_t first, std::uint32_t end,
                          CameraSampleGrid* keep) noexcept {
    // Clamping lets a caller pass a generous end when splitting rows; a range that is empty or
    // wholly past the last row counts as passed.
    end = std::min(end, centreCheckRowCount(rec));
    if (first >= end) return ErrorCode::Ok;
    if (rec.subpxCentreMap == SubpixelCentreMapMode::PerSubpixel)
        return checkSubpixelRows(rec, first, end, keep);
    // The pixel walk takes no grid, so keep stays untouched in this mode.
    return checkPixelRows(rec, first, end);
}

Result<CameraWorkRecord> buildCameraWorkRecord(const CameraModel& camera) noexcept {
    Result<CameraWorkRecord> r = prepareCameraWorkRecord(camera);
    // A failed preparation holds no kernels, so the error can be passed on without a release.
    if (!r.ok()) return r;
    // Checks all rows in a single range and keeps no centres.
    const ErrorCode err = checkCentreRows(r.value, 0, centreCheckRowCount(r.value));
    if (err != ErrorCode::Ok) {
        // The record already owns its kernels here, and only the error code is returned, so they
        // would leak without this call.
        releaseCameraTables(r.value);
        return err;
    }
    return r;
}

void releaseCameraTables(CameraWorkRecord& rec) noexcept {
    freeKernelArray(rec.psfKernel.kernelX);
    freeKernelArray(rec.psfKernel.kernelY);
    freeKernelArray(rec.psfKernel.kernel2d);
    // Records prepared here carry null tables, so these two lines act only on a record that was
    // given table data elsewhere.
    if (rec.subpxCentreTable.data != nullptr) freeHeapNdArray(rec.subpxCentreTable);
    if (rec.pixelAffineTable.data != nullptr) freeHeapNdArray(rec.pixelAffineTable);
}

}  // namespace pexal
