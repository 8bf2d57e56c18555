#include "platform/large_block.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace pexal {
namespace {

// Below this a block comes from the heap: huge pages would not pay.
constexpr std::size_t kMapThreshold = std::size_t{4} << 20;
// The huge page size of x86-64 and arm64 with 4 KiB base pages; an
// over-allocation of this much lets the block start on such a boundary.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kHeapAlign = 64;

std::size_t mappedBytes(std::size_t bytes) noexcept {
    return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

}  // namespace

void* allocLargeBlock(std::size_t bytes) noexcept {
    if (bytes == 0) return nullptr;
    if (bytes < kMapThreshold)
        return ::operator new (bytes, std::align_val_t{kHeapAlign}, std::nothrow);
    if (bytes > SIZE_MAX - 2 * kHugePage) return nullptr;
    const std::size_t length = mappedBytes(bytes);
    // Map one huge page more, then give back the parts before the first and
    // after the last huge-page boundary the block needs.
    const std::size_t span = length + kHugePage;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t start = (base + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
    const std::size_t head = start - base;
    const std::size_t tail = span - head - length;
    if (head != 0) munmap(raw, head);
    if (tail != 0) munmap(reinterpret_cast<void*>(start + length), tail);
    void* block = reinterpret_cast<void*>(start);
#ifdef MADV_HUGEPAGE
    // Advice only: without huge pages the block works the same.
    (void)madvise(block, length, MADV_HUGEPAGE);
#endif
    return block;
}

void freeLargeBlock(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) return;
    if (bytes < kMapThreshold) {
        ::operator delete (block, std::align_val_t{kHeapAlign});
        return;
    }
    munmap(block, mappedBytes(bytes));
}

void* LargeBlock::reserve(std::size_t bytes) noexcept {
    if (bytes <= size_ && data_ != nullptr) return data_;
    if (bytes == 0) return data_;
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
