// Resolve of a finished tile-local tile: the sub-pixel samples of the tile's
// core become output pixels of the job's frame buffer, through the camera's
// point-spread function when it has one. Only the columns the tile touched
// are worked on: each output row gets a covered span from the per-row
// touched-column bounds, and pixels outside it are not written (they keep the
// background value the frame buffer was filled with).
//
// Output views are [planes][height][width] with column stride 1; pixel
// (c, y, x) is at c * strides[0] + y * strides[1] + x.
#pragma once

#include <cstdint>

#include "camera/work_record.h"
#include "core/ndarray.h"
#include "raster/raster_buffers.h"

namespace pexal {

// Per-tile geometry in the TileBuffer's sample grid: the rendered box (core
// grown by the halo) has sample row 0 and column 0 at its top-left sub-pixel;
// the core occupies columns [coreOffsetX, coreOffsetX + coreWidth * S) and
// rows [coreOffsetY, coreOffsetY + coreHeight * S). The rendered region must
// fit in the W x W grid and contain the core.
struct TileExtent {
    std::uint32_t coreWidth = 0;           // pixels
    std::uint32_t coreHeight = 0;          // pixels
    std::uint32_t renderedWidth = 0;       // pixels
    std::uint32_t renderedHeight = 0;      // pixels
    std::uint32_t renderedWidthSubpx = 0;  // rendered width * S
    std::uint32_t renderedHeightSubpx = 0;
    std::uint32_t coreOffsetX = 0;  // (core x0 - rendered x0) * S
    std::uint32_t coreOffsetY = 0;  // (core y0 - rendered y0) * S
};

// S = 1: copies the covered span of each core row. (y0, x0) is the core's
// top-left pixel in the image; d and e widen the spans by sample columns and
// rows.
void resolveTileCopy(std::uint16_t y0, std::uint16_t x0, const TileExtent& extent, std::uint32_t W,
                     std::uint8_t C, const PlaneBlock& source, const std::uint32_t* rowMin,
                     const std::uint32_t* rowMax, std::uint32_t d, std::uint32_t e,
                     const NdArray& out) noexcept;

// Each covered pixel becomes the sum of its S x S samples times 1 / (S x S).
void resolveTileBoxMean(std::uint16_t y0, std::uint16_t x0, const TileExtent& extent,
                        std::uint32_t S, std::uint32_t W, std::uint8_t C, const PlaneBlock& source,
                        const std::uint32_t* rowMin, const std::uint32_t* rowMax, std::uint32_t d,
                        std::uint32_t e, const NdArray& out) noexcept;

// Filters the samples with the kernel (separable: horizontal pass into the
// scratch planes, vertical pass back into the value planes; two-dimensional:
// one pass into the scratch planes), then reduces the filtered planes with
// spans widened by the kernel half widths. Taps outside the rendered region
// read the background value. Overwrites parts of values and scratch.
void resolveTilePsf(std::uint32_t S, std::uint16_t y0, std::uint16_t x0, double background,
                    std::uint32_t W, std::uint8_t C, const PsfKernel& kernel,
                    const TileExtent& extent, const PlaneBlock& values, const PlaneBlock& scratch,
                    const std::uint32_t* rowMin, const std::uint32_t* rowMax,
                    const NdArray& out) noexcept;

// The tile rasteriser's epilogue: the point-spread resolve when the kernel's
// mode is not the box mean, else the box mean (S >= 2) or the copy (S = 1) of
// the value planes.
void resolveTileBuffer(const TileBuffer& tile, std::uint32_t S, std::uint16_t y0, std::uint16_t x0,
                       double background, const PsfKernel& kernel, const TileExtent& extent,
                       const NdArray& out) noexcept;

}  // namespace pexal
