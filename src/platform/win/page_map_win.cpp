#include <windows.h>

#include "platform/page_map.h"

namespace pexal {

void* mapPages(std::size_t bytes) noexcept {
    // VirtualAlloc rounds up to whole pages and aligns to the allocation
    // granularity (64 KiB); the pages read as zero until written.
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void unmapPages(void* block, std::size_t) noexcept {
    VirtualFree(block, 0, MEM_RELEASE);
}

}  // namespace pexal
