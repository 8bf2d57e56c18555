#include <sys/mman.h>

#include <cstdint>

#include "platform/page_map.h"

namespace pexal {
namespace {

// The huge page size of x86-64 and arm64 with 4 KiB base pages; an
// over-allocation of this much lets the block start on such a boundary, so
// the first touch of a large block costs a few page faults, not thousands.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t mappedBytes(std::size_t bytes) noexcept {
    return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

}  // namespace

void* mapPages(std::size_t bytes) noexcept {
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

void unmapPages(void* block, std::size_t bytes) noexcept {
    munmap(block, mappedBytes(bytes));
}

}  // namespace pexal
