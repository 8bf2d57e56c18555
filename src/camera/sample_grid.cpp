/*
 * Caches the sub-pixel centre coordinates of a camera image, plus an optional ring of pixels
 * around it, so that tiles can copy them instead of inverting the lens again. The caller asks
 * storageBytes for the size, provides the memory and calls attach before any thread uses the grid.
 * Two planes of doubles hold x and y, and one atomic byte per cell tells whether its part of the
 * planes may be read. Cells are filled either on demand, when copyBox claims them through
 * fillCell, or in bulk, by writing through imageRow, marking failures and then calling
 * publishImage. No thread waits for another: copyBox returns false and the tile does its own work.
 */
#include "camera/sample_grid.h"

#include <cstring>
#include <new>

#include "camera/subpixel_centres.h"
#include "core/checked.h"

namespace pexal {
namespace {

// Sizes are rounded up to this, so the second plane and the state bytes start at multiples of 64
// from the start of the storage.
constexpr std::uint64_t kAlign = 64;

std::uint64_t roundUp(std::uint64_t v) noexcept {
    return (v + kAlign - 1) / kAlign * kAlign;
}

std::uint8_t code(CameraSampleGrid::CellState s) noexcept {
    return static_cast<std::uint8_t>(s);
}

// The grid's shape: sub-pixel columns (the row stride) and rows, cell
// columns and rows; false when a size does not fit.
struct Shape {
    std::uint64_t stride = 0, rows = 0;
    std::uint64_t cellsX = 0, cellsY = 0;
    std::uint64_t planeBytes = 0, stateBytes = 0;
};

// Both storageBytes and attach take their layout from here, so the size requested and the offsets
// used agree.
bool shapeOf(const CameraWorkRecord& cam, std::uint16_t ring, std::uint16_t cell,
             Shape& out) noexcept {
    const std::uint64_t s = cam.subSample;
    if (s == 0 || cell == 0 || cam.width == 0 || cam.height == 0) return false;
    const std::uint64_t r = ring;
    // The ring is added on both sides: width 100, ring 2 and subSample 4 give a stride of (100 +
    // 4) * 4 = 416.
    const auto stride = checkedMul(std::uint64_t{cam.width} + 2 * r, s);
    const auto rows = checkedMul(std::uint64_t{cam.height} + 2 * r, s);
    // Fills and copies take the stride as 32 bits.
    if (!stride || !rows || *stride > UINT32_MAX || *rows > UINT32_MAX) return false;
    const auto planeBytes = checkedProduct({*stride, *rows, sizeof(double)});
    if (!planeBytes) return false;
    // The ring takes one extra cell at each end of an axis, however wide it is. Width 100 with
    // cell side 32 needs 4 image cells, so 6 with a ring.
    const std::uint64_t rings = ring > 0 ? 2 : 0;
    out.stride = *stride;
    out.rows = *rows;
    out.cellsX = (cam.width + std::uint64_t{cell} - 1) / cell + rings;
    out.cellsY = (cam.height + std::uint64_t{cell} - 1) / cell + rings;
    out.planeBytes = roundUp(*planeBytes);
    out.stateBytes = roundUp(out.cellsX * out.cellsY);
    return true;
}

}  // namespace

// A result of 0 means that no grid should be attached, either because the lens is the identity or
// because the sizes do not fit. attach does not test the lens itself.
std::uint64_t CameraSampleGrid::storageBytes(const CameraWorkRecord& camera, std::uint16_t ring,
                                             std::uint16_t cellSide) noexcept {
    if (camera.lensIdentity) return 0;
    Shape sh;
    if (!shapeOf(camera, ring, cellSide, sh)) return 0;
    const auto planes = checkedMul<std::uint64_t>(sh.planeBytes, 2);
    if (!planes || *planes > UINT64_MAX - sh.stateBytes) return 0;
    const std::uint64_t total = *planes + sh.stateBytes;
    return total > SIZE_MAX ? 0 : total;
}

// Keeps pointers to the camera and the storage, so both must outlive the use of the grid. Null
// storage or an impossible shape leaves the object as it was.
void CameraSampleGrid::attach(const CameraWorkRecord& camera, std::uint16_t ring,
                              std::uint16_t cellSide, void* storage) noexcept {
    Shape sh;
    if (storage == nullptr || !shapeOf(camera, ring, cellSide, sh)) return;
    camera_ = &camera;
    auto* bytes = static_cast<unsigned char*>(storage);
    xs_ = reinterpret_cast<double*>(bytes);
    ys_ = reinterpret_cast<double*>(bytes + sh.planeBytes);
    unsigned char* states = bytes + 2 * sh.planeBytes;
    const std::size_t cells = static_cast<std::size_t>(sh.cellsX * sh.cellsY);
    states_ = reinterpret_cast<std::atomic<std::uint8_t>*>(states);
    // The planes are left unwritten; the Empty states are what keeps copyBox from reading them.
    for (std::size_t i = 0; i < cells; ++i)
        new (states + i) std::atomic<std::uint8_t>(code(CellState::Empty));
    stride_ = sh.stride;
    s_ = camera.subSample;
    ring_ = ring;
    cell_ = cellSide;
    width_ = camera.width;
    height_ = camera.height;
    cellsX_ = static_cast<std::uint32_t>(sh.cellsX);
    cellsY_ = static_cast<std::uint32_t>(sh.cellsY);
}

std::uint32_t CameraSampleGrid::cellOf(std::int64_t p, Axis axis) const noexcept {
    const std::int64_t side = axis == Axis::X ? width_ : height_;
    const std::uint32_t cells = axis == Axis::X ? cellsX_ : cellsY_;
    if (ring_ == 0) return static_cast<std::uint32_t>(p / cell_);
    // Tested before dividing, since integer division truncates towards zero and would put pixel -1
    // in the first image cell. With width 100, cell side 32 and a ring, pixels -2, 0, 99 and 100
    // fall in cells 0, 1, 4 and 5.
    if (p < 0) return 0;
    if (p >= side) return cells - 1;
    return 1 + static_cast<std::uint32_t>(p / cell_);
}

// The inverse of cellOf, as a half-open pixel range [lo, hi).
void CameraSampleGrid::cellSpan(std::uint32_t i, Axis axis, std::int64_t& lo,
                                std::int64_t& hi) const noexcept {
    const std::int64_t side = axis == Axis::X ? width_ : height_;
    const std::uint32_t cells = axis == Axis::X ? cellsX_ : cellsY_;
    const std::int64_t ring = ring_;
    if (ring_ > 0 && i == 0) {
        lo = -ring;
        hi = 0;
        return;
    }
    if (ring_ > 0 && i + 1 == cells) {
        lo = side;
        hi = side + ring;
        return;
    }
    const std::int64_t k = ring_ > 0 ? std::int64_t{i} - 1 : std::int64_t{i};
    lo = k * cell_;
    // The last image cell may be narrower: for width 100 and side 32 it runs from 96 to 100, not
    // to 128.
    hi = std::min<std::int64_t>(lo + cell_, side);
}

std::size_t CameraSampleGrid::offsetOf(std::int64_t px, std::int64_t py) const noexcept {
    // Adding the ring makes the indices non-negative. With ring 2, subSample 4 and stride 416,
    // image pixel (0, 0) starts at 8 * 416 + 8 = 3336.
    const std::uint64_t col = static_cast<std::uint64_t>(px + ring_) * s_;
    const std::uint64_t row = static_cast<std::uint64_t>(py + ring_) * s_;
    return static_cast<std::size_t>(row * stride_ + col);
}

CameraSampleGrid::CellState CameraSampleGrid::fillCell(std::uint32_t cx,
                                                       std::uint32_t cy) noexcept {
    std::atomic<std::uint8_t>& st = state(cx, cy);
    std::uint8_t expected = code(CellState::Empty);
    // Only the thread that moves the cell from Empty to Filling goes on to write it. Any other
    // gets the state it found, and the acquire order lets it read the planes if that state is
    // Ready. A Failed cell is not tried again.
    if (!st.compare_exchange_strong(expected, code(CellState::Filling), std::memory_order_acq_rel,
                                    std::memory_order_acquire))
        return static_cast<CellState>(expected);
    std::int64_t x0, x1, y0, y1;
    cellSpan(cx, Axis::X, x0, x1);
    cellSpan(cy, Axis::Y, y0, y1);
    // The cell is written in place with the stride of the whole grid. Cells do not overlap, so
    // threads filling different cells write different doubles.
    const std::size_t at = offsetOf(x0, y0);
    // Cells lie within W + 2 ring columns and H + 2 ring rows of at most
    // 65535 + 2 x 65535 pixels each: the pixel bounds fit 32 bits.
    const ErrorCode err = fillSubpixelCentrePlanes(
        *camera_, static_cast<std::int32_t>(x0), static_cast<std::int32_t>(x1),
        static_cast<std::int32_t>(y0), static_cast<std::int32_t>(y1),
        static_cast<std::uint32_t>(stride_), xs_ + at, ys_ + at);
    const CellState now = err == ErrorCode::Ok ? CellState::Ready : CellState::Failed;
    // The release store comes after the coordinates are written and pairs with the acquire loads
    // in copyBox, so a reader that sees Ready also sees them.
    st.store(code(now), std::memory_order_release);
    return now;
}

// Takes a half-open pixel box that may reach into the ring. Every false return comes before the
// first copy, so the destination is then untouched. dstStride counts doubles and must be at least
// (x1 - x0) times the sub-sampling.
bool CameraSampleGrid::copyBox(std::int32_t x0, std::int32_t x1, std::int32_t y0, std::int32_t y1,
                               double* dstX, double* dstY, std::uint32_t dstStride) noexcept {
    if (!attached() || x1 <= x0 || y1 <= y0) return false;
    const std::int64_t ring = ring_;
    if (x0 < -ring || y0 < -ring || x1 > std::int64_t{width_} + ring ||
        y1 > std::int64_t{height_} + ring)
        return false;
    // The end is exclusive, hence the - 1: without a ring and with side 32, a box ending at 64
    // stops in cell 1.
    const std::uint32_t cx0 = cellOf(x0, Axis::X), cx1 = cellOf(std::int64_t{x1} - 1, Axis::X);
    const std::uint32_t cy0 = cellOf(y0, Axis::Y), cy1 = cellOf(std::int64_t{y1} - 1, Axis::Y);
    // A cell that is being filled or that failed sends the tile to its own
    // inversion at once, before it spends anything on the other cells.
    for (std::uint32_t cy = cy0; cy <= cy1; ++cy) {
        for (std::uint32_t cx = cx0; cx <= cx1; ++cx) {
            const auto s = static_cast<CellState>(state(cx, cy).load(std::memory_order_acquire));
            if (s == CellState::Filling || s == CellState::Failed) return false;
        }
    }
    for (std::uint32_t cy = cy0; cy <= cy1; ++cy) {
        for (std::uint32_t cx = cx0; cx <= cx1; ++cx) {
            // Loaded again because another thread may have changed the cell since the first pass.
            // Cells filled here stay Ready for other tiles even if a later one makes this call
            // fail.
            const auto s = static_cast<CellState>(state(cx, cy).load(std::memory_order_acquire));
            if (s == CellState::Ready) continue;
            if (fillCell(cx, cy) != CellState::Ready) return false;
        }
    }
    const std::size_t cols = static_cast<std::size_t>(std::int64_t{x1} - x0) * s_;
    const std::size_t rows = static_cast<std::size_t>(std::int64_t{y1} - y0) * s_;
    const std::size_t at = offsetOf(x0, y0);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t src = at + r * static_cast<std::size_t>(stride_);
        const std::size_t dst = r * dstStride;
        std::memcpy(dstX + dst, xs_ + src, cols * sizeof(double));
        std::memcpy(dstY + dst, ys_ + src, cols * sizeof(double));
    }
    return true;
}

// r counts sub-pixel rows of the image without the ring, and the pointers start at image column 0.
// Nothing is checked, so the grid must be attached and r within height times sub-sampling.
void CameraSampleGrid::imageRow(std::uint32_t r, double*& x, double*& y) noexcept {
    const std::size_t at = offsetOf(0, 0) + static_cast<std::size_t>(std::uint64_t{r} * stride_);
    x = xs_ + at;
    y = ys_ + at;
}

void CameraSampleGrid::markImageOctetFailed(std::uint32_t r, std::uint64_t c0,
                                            std::uint64_t n) noexcept {
    if (!attached() || n == 0) return;
    const std::uint32_t cy = cellOf(r / s_, Axis::Y);
    // A run can cross a cell border. With subSample 4 and side 32, columns 124 to 131 lie in
    // pixels 31 and 32, so two cells are marked.
    const std::uint32_t cxa = cellOf(static_cast<std::int64_t>(c0 / s_), Axis::X);
    const std::uint32_t cxb = cellOf(static_cast<std::int64_t>((c0 + n - 1) / s_), Axis::X);
    // The relaxed store orders nothing, so the caller must make the writing threads finish before
    // publishImage runs.
    for (std::uint32_t cx = cxa; cx <= cxb; ++cx)
        state(cx, cy).store(code(CellState::Failed), std::memory_order_relaxed);
}

// Call once all image rows are written: a cell that is still Empty counts as filled without
// failure. Ring cells are left out and stay Empty until copyBox needs them.
void CameraSampleGrid::publishImage() noexcept {
    if (!attached()) return;
    const std::uint32_t first = ring_ > 0 ? 1 : 0;
    const std::uint32_t endX = ring_ > 0 ? cellsX_ - 1 : cellsX_;
    const std::uint32_t endY = ring_ > 0 ? cellsY_ - 1 : cellsY_;
    for (std::uint32_t cy = first; cy < endY; ++cy) {
        for (std::uint32_t cx = first; cx < endX; ++cx) {
            std::atomic<std::uint8_t>& st = state(cx, cy);
            // The load and the store are separate steps, so this must not run while copyBox may be
            // claiming cells.
            if (st.load(std::memory_order_relaxed) == code(CellState::Empty))
                st.store(code(CellState::Ready), std::memory_order_release);
        }
    }
}

CameraSampleGrid::CellState CameraSampleGrid::cellState(std::uint32_t cx,
                                                        std::uint32_t cy) const noexcept {
    // Empty is also the answer for an unattached grid or an index out of range.
    if (!attached() || cx >= cellsX_ || cy >= cellsY_) return CellState::Empty;
    return static_cast<CellState>(state(cx, cy).load(std::memory_order_acquire));
}

}  // namespace pexal
