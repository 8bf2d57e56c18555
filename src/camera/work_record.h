// The per-camera record of one render call, built once before any render
// group starts and read-only afterwards, and its point-spread block.
#pragma once

#include <cstdint>
#include <limits>

#include "core/camera_model.h"
#include "core/ndarray.h"

namespace pexal {

// Heap array of doubles owned by a camera record until its tables are released.
struct KernelArray {
    double* data = nullptr;
    std::uint32_t length = 0;
};

struct PsfKernel {
    std::uint32_t haloSubpx = 0;   // haloPx * S
    std::uint32_t halfWidthX = 0;  // h: taps cover offsets -h..h sub-pixels
    std::uint32_t halfWidthY = 0;  // always equal to halfWidthX
    KernelArray kernelX;           // 2h+1 taps, PsfMode::Separable only
    KernelArray kernelY;           // 2h+1 taps, PsfMode::Separable only
    KernelArray kernel2d;      // (2h+1)^2 taps row-major (row = y), PsfMode::TwoDimensional only
    std::uint16_t haloPx = 0;  // ceil(support radius); 0 for the box mean
    PsfMode mode = PsfMode::BoxMean;
};

struct CameraWorkRecord {
    double pixelSizeX = 0, pixelSizeY = 0;
    double position[3] = {};
    double alphaZ = 0, betaY = 0, gammaX = 0;
    double rotation[3][3] = {};
    double roiCent[3] = {};
    double focalLength = 0;
    double sensorSizeX = 0, sensorSizeY = 0;
    double roiPlaneSizeX = 0, roiPlaneSizeY = 0;
    double roiDistance = 0;  // d: camera position to ROI centre
    double camToWorld[4][4] = {};
    double worldToCam[4][4] = {};
    DistortionParams lens;
    // distortionIsIdentity(lens), taken once with the lens: every stage asks
    // this before any lens work. setWorkRecordLens (camera/lens.h) sets both;
    // a record built by hand keeps the identity lens of its defaults.
    bool lensIdentity = true;
    PsfParams psf;
    std::uint32_t width = 0;      // W, pixels
    std::uint32_t height = 0;     // H, pixels
    std::uint32_t subSample = 2;  // S >= 1
    PsfKernel psfKernel;
    // The sub-pixel centre table of map mode 0 (S H, S W, 2) and the pixel
    // affine table of map mode 2 (H, W, 6) are never read by the render; the
    // setup checks that they could be filled but keeps neither, so both are
    // empty views of shape (0, 0, 2) and (0, 0, 6) (see camera_setup.h).
    NdArray subpxCentreTable;
    NdArray pixelAffineTable;
    std::uint8_t coordSys = 0;
    SubpixelCentreMapMode subpxCentreMap = SubpixelCentreMapMode::PerSubpixel;
    // Radius (normalised undistorted coordinates) inside which the forward
    // lens map keeps points in order (lens_fold.h); set up once per camera.
    // Vertices beyond it are not trusted to bound an element. +inf for a
    // record built by hand, which keeps the forward boxes everywhere.
    double lensTrustRadius = std::numeric_limits<double>::infinity();
    // Box (normalised, x0 x1 y0 y1) of the undistorted positions of every
    // sample of the image and a halo of lensFootprintHaloPx pixels, valid
    // only where the inversion is well defined over them (lens_fold.h). An
    // element beyond the monotonic radius is culled when it misses this box.
    double lensFootprint[4] = {};
    std::uint16_t lensFootprintHaloPx = 0;
    bool lensFootprintValid = false;
};

}  // namespace pexal
