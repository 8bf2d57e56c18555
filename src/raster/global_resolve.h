// Resolve of a stripe of the global sub-pixel buffer into output pixels, in
// the global buffer modes: after all tiles of a stripe are stored, the output
// rows the stripe covers are computed through the camera's point-spread
// function, the rows spread over the job's raster workers.
//
// A separable kernel runs in two passes through a temporary (horizontal
// filter and decimation of every buffer row, then the vertical filter of the
// decimated columns); every other form runs in one pass, as the plain mean of
// each pixel's S x S samples or with the full two-dimensional kernel. Samples
// outside the buffer read the background value.
#pragma once

#include <cstdint>

#include "camera/work_record.h"
#include "core/error.h"
#include "core/ndarray.h"
#include "platform/worker_pool.h"
#include "raster/raster_buffers.h"

namespace pexal {

struct GlobalResolveResult {
    std::uint32_t rangeCount = 0;  // ranges run (the resolve parallelism)
    ErrorCode code = ErrorCode::Ok;
};

// Output rows [yBegin, yEnd) of `out` ([planes][height][width], column stride
// 1) from the buffer; `workers` >= 1 bounds the ranges per pass. The
// separable temporary comes from the heap and is freed before the return.
// Errors: "Overflow" or "OutOfMemory" for the temporary (nothing written), or
// the worker pool's await error.
//
// With `restore` set (only allowed when restoresBackground() holds) every
// buffer row is set back to the background value right after the last read
// of it: the rows the resolve covers leave it holding the background only, as
// a fresh buffer would, at no extra pass over memory.
GlobalResolveResult resolveGlobalBuffer(double background, WorkerPool* pool,
                                        const GlobalSubpxBuffer& buffer,
                                        const CameraWorkRecord& camera, const NdArray& out,
                                        std::uint32_t yBegin, std::uint32_t yEnd,
                                        std::uint16_t workers, bool restore = false) noexcept;

// True when each buffer row is read by one output row only (the box mean of a
// buffer without halo), so that the resolve can restore the background as it
// goes.
bool restoresBackground(const GlobalSubpxBuffer& buffer, const CameraWorkRecord& camera) noexcept;

// Contexts of the range functions, shared read-only by the ranges of a pass.
struct SinglePassContext {
    double background;
    const GlobalSubpxBuffer* buffer;
    const CameraWorkRecord* camera;
    NdArray out;
    std::uint32_t yBegin;
    bool restore = false;  // the rows of each output row back to the background
};
struct SeparableRowsContext {
    double background;
    const GlobalSubpxBuffer* buffer;
    const CameraWorkRecord* camera;
    double* temp;  // [C][paddedHeight][outW]
    std::uint32_t tempCount;
    std::uint32_t outW;
    std::uint32_t paddedHeight;
};
struct SeparableColumnsContext {
    double background;
    const GlobalSubpxBuffer* buffer;
    const CameraWorkRecord* camera;
    const double* temp;
    std::uint32_t tempCount;
    NdArray out;
    std::uint32_t outW;
    std::uint32_t paddedHeight;
    std::uint32_t yBegin;
};

// Output rows yBegin + [begin, end): box mean (kernel mode 0) or the
// two-dimensional kernel (any other mode), each sum divided by S x S.
void resolveRowsSinglePass(const SinglePassContext& ctx, std::uint32_t rangeIndex,
                           std::uint32_t begin, std::uint32_t end) noexcept;
// Buffer rows [begin, end) into the temporary: horizontal filter and
// decimation.
void resolveSeparableRows(const SeparableRowsContext& ctx, std::uint32_t rangeIndex,
                          std::uint32_t begin, std::uint32_t end) noexcept;
// Output rows yBegin + [begin, end) from the temporary: vertical filter, times
// the reciprocal of S x S.
void resolveSeparableColumns(const SeparableColumnsContext& ctx, std::uint32_t rangeIndex,
                             std::uint32_t begin, std::uint32_t end) noexcept;

}  // namespace pexal
