#include "core/ndarray.h"

#include <cstdlib>

namespace pexal {
namespace {

// A never-read placeholder for arrays without elements.
alignas(8) double emptyStorage[1];

bool setShape(NdArray& a, const std::uint32_t* extents, std::uint32_t ndim,
              std::uint64_t* count) noexcept {
    if (ndim == 0 || ndim > kMaxDims) return false;
    a.ndim = ndim;
    std::uint64_t n = 1;
    for (std::uint32_t i = 0; i < ndim; ++i) {
        a.shape[i] = extents[i];
        if (__builtin_mul_overflow(n, std::uint64_t{extents[i]}, &n)) n = UINT64_MAX;
    }
    // Strides of a contiguous layout; they fit 32 bits whenever the count does.
    std::uint64_t stride = 1;
    for (std::uint32_t i = ndim; i-- > 0;) {
        a.strides[i] = static_cast<std::uint32_t>(stride);
        stride *= extents[i];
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
    a.count = n > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(n);
    return a;
}

Result<NdArray> allocNdArray(Arena& arena, const std::uint32_t* extents,
                             std::uint32_t ndim) noexcept {
    NdArray a;
    std::uint64_t n = 0;
    if (!setShape(a, extents, ndim, &n)) return ErrorCode::OutOfMemory;
    if (n >= kMaxNdArrayElements) return ErrorCode::OutOfMemory;
    a.count = static_cast<std::uint32_t>(n);
    if (n == 0) {
        a.data = emptyStorage;
        return a;
    }
    a.data = arena.allocArray<double>(n);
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
    a.data = std::malloc(n * sizeof(double));
    if (!a.data) return ErrorCode::OutOfMemory;
    return a;
}

void freeHeapNdArray(NdArray& array) noexcept {
    if (array.data != emptyStorage) std::free(array.data);
    array = NdArray{};
}

NdArray subView(const NdArray& parent, std::initializer_list<std::uint32_t> indices) noexcept {
    const auto k = static_cast<std::uint32_t>(indices.size());
    if (k == 0 || k >= parent.ndim) return NdArray{};
    std::size_t offset = 0;
    std::uint32_t i = 0;
    for (std::uint32_t idx : indices) offset += static_cast<std::size_t>(idx) * parent.strides[i++];
    NdArray v;
    std::uint64_t n = 0;
    setShape(v, parent.shape + k, parent.ndim - k, &n);
    v.data = static_cast<double*>(parent.data) + offset;
    v.count = parent.strides[k - 1];
    return v;
}

}  // namespace pexal
