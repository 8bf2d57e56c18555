// NdArray: a view of an N-dimensional array (doubles for everything the
// library allocates; 8-bit, 16-bit or double texels for texture views). The
// view never owns its data. Shape and strides are held inline (at most five
// dimensions), so views are plain values that need no release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "core/arena.h"
#include "core/result.h"

namespace pexal {

inline constexpr std::uint32_t kMaxDims = 5;
// allocNdArray refuses arrays of this many elements or more.
inline constexpr std::uint64_t kMaxNdArrayElements = std::uint64_t{1} << 29;

struct NdArray {
    void* data = nullptr;
    std::uint32_t count = 0;  // elements the view covers
    std::uint32_t ndim = 0;
    std::uint32_t shape[kMaxDims] = {};
    std::uint32_t strides[kMaxDims] = {};  // in elements

    template <class T>
    T* as() const noexcept {
        return static_cast<T*>(data);
    }
    bool empty() const noexcept { return count == 0; }
};

// Views over caller arrays. The caller's memory is never copied; it must
// stay valid for the whole export call. Every extent product is formed in 64
// bits: an array whose element count or a stride does not fit 32 bits, or
// whose byte size exceeds the address space, is refused with "OutOfMemory"
// (no such array can be addressed through a view). A null data pointer is
// accepted only for an array without elements.

// The contiguous row-major view of extents (1 to kMaxDims of them) over data
// with elements of elementSize bytes: "NullPointer" for null data with a
// non-zero element count, then "OutOfMemory" as above.
Result<NdArray> viewExternal(const void* data, std::initializer_list<std::uint32_t> extents,
                             std::size_t elementSize) noexcept;

// A two-column array of doubles (UVs): "InvalidArray2DShape" unless cols is 2,
// then "NullPointer" for null data with rows, then "OutOfMemory".
Result<NdArray> fromExternal2D(const void* data, std::uint32_t rows, std::uint32_t cols) noexcept;

// Texture samplers index texels with 32-bit signed offsets: a texture holds
// fewer than 2^31 texels.
inline constexpr std::uint64_t kMaxTexels = std::uint64_t{1} << 31;

// A planar texture (channels, height, width) of texels of texelSize bytes:
// "InvalidTexShape" unless dim0 is expectedChannels and dim1, dim2 are non-zero,
// then "NullPointer" for null data, then "InvalidTextureDimensions" for 2^31
// texels or more, then "OutOfMemory".
Result<NdArray> fromExternalTexture(const void* data, std::uint32_t dim0, std::uint32_t dim1,
                                    std::uint32_t dim2, std::uint32_t expectedChannels,
                                    std::size_t texelSize) noexcept;

// A row-major two-dimensional view: row r, column c is data[r * cols + c].
template <class T>
struct MatrixView {
    T* data = nullptr;
    std::uint32_t count = 0;  // rows * cols
    std::uint32_t rows = 0;
    std::uint32_t cols = 0;

    T& at(std::uint32_t r, std::uint32_t c) const noexcept {
        return data[static_cast<std::size_t>(r) * cols + c];
    }
};

// Contiguous row-major view over existing storage (extents are not checked
// against the storage; the caller guarantees it).
NdArray makeContiguousView(void* data, std::initializer_list<std::uint32_t> extents) noexcept;

// A new contiguous array of doubles from the arena; "OutOfMemory" when the
// element count reaches 2^29 or the arena fails. Elements are not initialised.
// An array with a zero extent gets a non-null placeholder that is never read.
Result<NdArray> allocNdArray(Arena& arena, std::initializer_list<std::uint32_t> extents) noexcept;
Result<NdArray> allocNdArray(Arena& arena, const std::uint32_t* extents,
                             std::uint32_t ndim) noexcept;

// The same from the general-purpose heap; release with freeHeapNdArray.
Result<NdArray> allocHeapNdArray(std::initializer_list<std::uint32_t> extents) noexcept;
void freeHeapNdArray(NdArray& array) noexcept;

// The view of the sub-array under an index prefix of k indices (1 <= k <
// ndim), with contiguous strides computed from the remaining extents and the
// element count of the parent's stride at the last fixed index. The parent
// holds doubles. The caller guarantees the indices lie within the extents.
NdArray subView(const NdArray& parent, std::initializer_list<std::uint32_t> indices) noexcept;

}  // namespace pexal
