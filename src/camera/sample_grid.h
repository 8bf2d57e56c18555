// A camera's undistorted sub-pixel sample centres, kept for the frames of a
// render call. The centres of a camera are the same in every frame, so each
// is inverted through the lens once per call: by the camera set-up's check
// of the image (which inverts them anyway to find failures), or by the first
// tile of any frame that needs it. Every later tile copies its centres from
// here instead of inverting them again.
//
// The grid covers the image and a ring of `ring` pixels around it (the tile
// halo, so that every tile's rendered box lies inside): pixel columns
// -ring .. W + ring - 1 and rows -ring .. H + ring - 1, at S x S sub-pixels
// each. It is cut into cells along the pixel columns -ring, 0, C, 2C, ...,
// W, W + ring and the same rows (C the cell side, the job's tile side, so a
// tile without halo is one cell). A cell is written once, by whoever claims
// it first, and read only once it is marked ready:
//
//   empty -> filling (claimed by one thread) -> ready, or failed when an
//   octet of its inversion fails.
//
// A tile reads only ready cells. One that meets a cell another thread is
// filling, or a failed cell, inverts its own centres as it always did: the
// grid changes where the centres come from, never what they are. That holds
// because an octet of the eight-lane inversion that succeeds gives every lane
// the bits of that lane's point alone (undistort8.h), however the points are
// batched; a failing octet fails the cell, and the tiles that need that cell
// reproduce their own failure, error and all.
//
// Thread safety: the cell states are atomic (claim by compare-exchange,
// publish with a release store, read with acquire loads); no thread waits
// for another, and a cell's centres are written by its one claimer only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "camera/work_record.h"
#include "core/error.h"

namespace pexal {

class CameraSampleGrid {
  public:
    enum class CellState : std::uint8_t { Empty, Filling, Ready, Failed };

    CameraSampleGrid() noexcept = default;
    CameraSampleGrid(const CameraSampleGrid&) = delete;
    CameraSampleGrid& operator=(const CameraSampleGrid&) = delete;

    // The bytes of the grid of a camera with this ring and cell side (both
    // planes, their padding and the cell states), 0 when it has none: an
    // identity lens (its centres cost less to compute than to copy), S = 0,
    // a cell side of 0, or a size past 64 bits or the address space.
    static std::uint64_t storageBytes(const CameraWorkRecord& camera, std::uint16_t ring,
                                      std::uint16_t cellSide) noexcept;

    // Lays the grid out in `storage` (storageBytes of them, aligned to 64
    // bytes; the caller keeps it for the grid's life) with every cell empty.
    // The camera record must outlive the grid.
    void attach(const CameraWorkRecord& camera, std::uint16_t ring, std::uint16_t cellSide,
                void* storage) noexcept;
    bool attached() const noexcept { return xs_ != nullptr; }

    // Copies the centres of the pixel box [x0, x1) x [y0, y1) to the two
    // planes dstX, dstY with row stride dstStride (sub-pixel (r, c) of the
    // box to element r * dstStride + c, exactly as fillSubpixelCentres
    // writes them), inverting first every cell of the box that is still
    // empty. False, with the destination untouched, when the box does not
    // lie in the grid or one of its cells is being filled by another thread
    // or failed: the caller then computes the centres itself.
    bool copyBox(std::int32_t x0, std::int32_t x1, std::int32_t y0, std::int32_t y1, double* dstX,
                 double* dstY, std::uint32_t dstStride) noexcept;

    // The set-up's share. Before any tile runs, the check of the image's
    // sub-pixel centres stores what it inverts here: imageRow gives where
    // sub-pixel row r of the image (0 <= r < S H) starts, at image column 0,
    // in each plane; an octet it could not store (columns [c0, c0 + n) of
    // row r) fails the cells that hold it (threads may mark at once). Once
    // every row is stored, publishImage makes each cell inside the image
    // that no octet failed ready. The ring's cells stay to the tiles.
    void imageRow(std::uint32_t r, double*& x, double*& y) noexcept;
    void markImageOctetFailed(std::uint32_t r, std::uint64_t c0, std::uint64_t n) noexcept;
    void publishImage() noexcept;

    // For tests: a cell's state, by cell column and row.
    CellState cellState(std::uint32_t cx, std::uint32_t cy) const noexcept;
    std::uint32_t cellColumns() const noexcept { return cellsX_; }
    std::uint32_t cellRows() const noexcept { return cellsY_; }

  private:
    enum class Axis : std::uint8_t { X, Y };
    // The cell column of pixel column p (inside the grid), and a cell
    // column's pixel columns [lo, hi); the same for rows.
    std::uint32_t cellOf(std::int64_t p, Axis axis) const noexcept;
    void cellSpan(std::uint32_t i, Axis axis, std::int64_t& lo, std::int64_t& hi) const noexcept;
    std::size_t offsetOf(std::int64_t px, std::int64_t py) const noexcept;
    // Claims and fills cell (cx, cy) when it is empty; its state after.
    CellState fillCell(std::uint32_t cx, std::uint32_t cy) noexcept;
    std::atomic<std::uint8_t>& state(std::uint32_t cx, std::uint32_t cy) const noexcept {
        return states_[static_cast<std::size_t>(cy) * cellsX_ + cx];
    }

    const CameraWorkRecord* camera_ = nullptr;
    double* xs_ = nullptr;
    double* ys_ = nullptr;
    std::atomic<std::uint8_t>* states_ = nullptr;
    std::uint64_t stride_ = 0;  // sub-pixel columns of the grid
    std::uint32_t s_ = 1;
    std::uint32_t ring_ = 0;
    std::uint32_t cell_ = 1;
    std::uint32_t width_ = 0, height_ = 0;  // pixels of the image
    std::uint32_t cellsX_ = 0, cellsY_ = 0;
};

}  // namespace pexal
