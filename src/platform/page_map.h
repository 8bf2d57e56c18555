// Whole pages straight from the operating system, for the large blocks
// (platform/large_block.h). One implementation per system.
#pragma once

#include <cstddef>

namespace pexal {

// At least `bytes` (> 0) bytes of zeroed read-write memory, aligned to 64
// bytes at least, or null when the system refuses them.
void* mapPages(std::size_t bytes) noexcept;
// Returns a block of mapPages with the same size.
void unmapPages(void* block, std::size_t bytes) noexcept;

}  // namespace pexal
