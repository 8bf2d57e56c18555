/*
 * Serves buffers from the aligned heap below 4 MiB and from mapped pages at that size and above,
 * and lets LargeBlock keep one for reuse. The size alone tells the two sources apart, so a block
 * has to be freed with the byte count it was requested with.
 */
#include "platform/large_block.h"

#include <cstring>
#include <new>

#include "platform/page_map.h"

namespace pexal {
namespace {

// Below this a block comes from the heap: mapping whole pages would not pay.
constexpr std::size_t kMapThreshold = std::size_t{4} << 20;
constexpr std::size_t kHeapAlign = 64;

}  // namespace

void* allocLargeBlock(std::size_t bytes) noexcept {
    if (bytes == 0) return nullptr;
    if (bytes < kMapThreshold)
        return ::operator new (bytes, std::align_val_t{kHeapAlign}, std::nothrow);
    return mapPages(bytes);
}

void* allocZeroedLargeBlock(std::size_t bytes) noexcept {
    void* block = allocLargeBlock(bytes);
    if (block != nullptr && bytes < kMapThreshold) std::memset(block, 0, bytes);
    return block;
}

void freeLargeBlock(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) return;
    if (bytes < kMapThreshold) {
        ::operator delete (block, std::align_val_t{kHeapAlign});
        return;
    }
    unmapPages(block, bytes);
}

void* LargeBlock::reserve(std::size_t bytes) noexcept {
    if (bytes <= size_ && data_ != nullptr) return data_;
    if (bytes == 0) return data_;
    // Freed before the new request, so old and new block are not held together; if that request
    // fails, size_ is already 0.
    release();
    data_ = allocLargeBlock(bytes);
    if (data_ != nullptr) size_ = bytes;
    return data_;
}

void LargeBlock::release() noexcept {
    freeLargeBlock(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace pexal
