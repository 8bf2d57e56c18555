/*
 * Builds NdArray views in three ways: over caller memory after checks, over fresh arena or heap
 * storage, and over part of an existing view. The extents go through setShape, which fills in the
 * shape and row-major strides and reports a 64-bit element count, so that each caller can apply
 * its own limit before narrowing the count to 32 bits. The external entry points check their
 * particular shape first, then pass to viewExternal for the null, size and stride checks. Arrays
 * without elements from either allocator share one static placeholder, which the heap release has
 * to recognise.
 */
#include "core/ndarray.h"

#include <cstdlib>

#include "core/checked.h"

namespace pexal {
namespace {

// A never-read placeholder for arrays without elements.
alignas(8) double emptyStorage[1];

// Returns false for a bad dimension count before writing anything, so neither a nor *count is set
// in that case.
bool setShape(NdArray& a, const std::uint32_t* extents, std::uint32_t ndim,
              std::uint64_t* count) noexcept {
    if (ndim == 0 || ndim > kMaxDims) return false;
    a.ndim = ndim;
    std::uint64_t n = 1;
    for (std::uint32_t i = 0; i < ndim; ++i) {
        a.shape[i] = extents[i];
        // An overflowing product sticks at UINT64_MAX, so it fails any later limit, unless a
        // following zero extent brings the count back to 0.
        if (__builtin_mul_overflow(n, std::uint64_t{extents[i]}, &n)) n = UINT64_MAX;
    }
    // Strides of a contiguous layout; they fit 32 bits whenever the count does.
    std::uint64_t stride = 1;
    for (std::uint32_t i = ndim; i-- > 0;) {
        a.strides[i] = static_cast<std::uint32_t>(stride);
        stride *= extents[i];
        // Resetting to 0 keeps the next product within 64 bits. Extents {2, 65536, 65536} give
        // strides 1 and 65536 from the right, then 2^32 becomes 0 for the outermost one.
        if (stride > UINT32_MAX) stride = 0;
    }
    *count = n;
    return true;
}

}  // namespace

NdArray makeContiguousView(void* data, std::initializer_list<std::uint32_t> extents) noexcept {
    NdArray a;
    std::uint64_t n = 0;
    if (!setShape(a, extents.begin(), static_cast<std::uint32_t>(extents.size()), &n))
        return NdArray{};
    a.data = data;
    // The count saturates instead of wrapping; viewExternal refuses such sizes before it gets
    // here.
    a.count = n > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(n);
    return a;
}

Result<NdArray> allocNdArray(Arena& arena, const std::uint32_t* extents,
                             std::uint32_t ndim) noexcept {
    NdArray a;
    std::uint64_t n = 0;
    if (!setShape(a, extents, ndim, &n)) return ErrorCode::OutOfMemory;
    // The limit must be tested on the 64-bit count, ahead of the narrowing cast below.
    if (n >= kMaxNdArrayElements) return ErrorCode::OutOfMemory;
    a.count = static_cast<std::uint32_t>(n);
    if (n == 0) {
        a.data = emptyStorage;
        return a;
    }
    // n < 2^29: n doubles are fewer than 2^32 bytes, a count every size_t holds.
    a.data = arena.allocArray<double>(static_cast<std::size_t>(n));
    if (!a.data) return ErrorCode::OutOfMemory;
    return a;
}

Result<NdArray> allocNdArray(Arena& arena, std::initializer_list<std::uint32_t> extents) noexcept {
    return allocNdArray(arena, extents.begin(), static_cast<std::uint32_t>(extents.size()));
}

Result<NdArray> allocHeapNdArray(std::initializer_list<std::uint32_t> extents) noexcept {
    NdArray a;
    std::uint64_t n = 0;
    if (!setShape(a, extents.begin(), static_cast<std::uint32_t>(extents.size()), &n))
        return ErrorCode::OutOfMemory;
    if (n >= kMaxNdArrayElements) return ErrorCode::OutOfMemory;
    a.count = static_cast<std::uint32_t>(n);
    if (n == 0) {
        a.data = emptyStorage;
        return a;
    }
    a.data = std::malloc(static_cast<std::size_t>(n) * sizeof(double));  // n < 2^29, as above
    if (!a.data) return ErrorCode::OutOfMemory;
    return a;
}

void freeHeapNdArray(NdArray& array) noexcept {
    // The placeholder is static storage and must not reach free. Arena arrays must not be passed
    // here either, since they did not come from malloc.
    if (array.data != emptyStorage) std::free(array.data);
    array = NdArray{};
}

Result<NdArray> viewExternal(const void* data, std::initializer_list<std::uint32_t> extents,
                             std::size_t elementSize) noexcept {
    const auto ndim = static_cast<std::uint32_t>(extents.size());
    if (ndim == 0 || ndim > kMaxDims || elementSize == 0) return ErrorCode::OutOfMemory;
    const std::uint32_t* e = extents.begin();
    std::uint64_t count = 1;
    bool overflow = false;
    for (std::uint32_t i = 0; i < ndim; ++i)
        overflow |= __builtin_mul_overflow(count, e[i], &count);
    // The overflow flag stays set even if a later zero extent makes count 0, so it is tested
    // beside the count.
    if (data == nullptr && (overflow || count != 0)) return ErrorCode::NullPointer;
    // Dividing SIZE_MAX avoids overflowing the byte size; a zero elementSize was refused above.
    if (overflow || count > UINT32_MAX || count > SIZE_MAX / elementSize)
        return ErrorCode::OutOfMemory;
    // With a zero extent in front the count is 0 while a stride may still be
    // too large for 32 bits.
    std::uint64_t stride = 1;
    // The loop stops before extent 0, which enters no stride. Extents {0, 65536, 65536} hold no
    // elements, yet the outermost stride would be 2^32, so they are refused.
    for (std::uint32_t i = ndim; i-- > 1;) {
        stride *= e[i];  // both factors below 2^32: no 64-bit overflow
        if (stride > UINT32_MAX) return ErrorCode::OutOfMemory;
    }
    return makeContiguousView(const_cast<void*>(data), extents);
}

Result<NdArray> fromExternal2D(const void* data, std::uint32_t rows, std::uint32_t cols) noexcept {
    if (cols != 2) return ErrorCode::InvalidArray2DShape;
    return viewExternal(data, {rows, 2}, sizeof(double));
}

Result<NdArray> fromExternalTexture(const void* data, std::uint32_t dim0, std::uint32_t dim1,
                                    std::uint32_t dim2, std::uint32_t expectedChannels,
                                    std::size_t texelSize) noexcept {
    // Zero height or width is refused here, so a null pointer is an error for whatever texture
    // gets past this line.
    if (dim0 != expectedChannels || dim1 == 0 || dim2 == 0) return ErrorCode::InvalidTexShape;
    if (data == nullptr) return ErrorCode::NullPointer;
    const std::optional<std::uint64_t> texels = checkedProduct({dim0, dim1, dim2});
    if (!texels || *texels >= kMaxTexels) return ErrorCode::InvalidTextureDimensions;
    return viewExternal(data, {dim0, dim1, dim2}, texelSize);
}

NdArray subView(const NdArray& parent, std::initializer_list<std::uint32_t> indices) noexcept {
    const auto k = static_cast<std::uint32_t>(indices.size());
    if (k == 0 || k >= parent.ndim) return NdArray{};
    std::size_t offset = 0;
    std::uint32_t i = 0;
    // For a {2, 3, 4} parent with strides 12, 4, 1, the indices {1, 2} give offset 12 + 8 = 20,
    // leaving a view of shape {4} and count 4.
    for (std::uint32_t idx : indices) offset += static_cast<std::size_t>(idx) * parent.strides[i++];
    NdArray v;
    std::uint64_t n = 0;
    // The result can be ignored because k < ndim leaves at least one extent.
    setShape(v, parent.shape + k, parent.ndim - k, &n);
    v.data = static_cast<double*>(parent.data) + offset;
    v.count = parent.strides[k - 1];
    return v;
}

}  // namespace pexal
