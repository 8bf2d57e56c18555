// Large working blocks (image-sized sample buffers) straight from the
// operating system, in whole pages, backed by huge pages where the system
// allows it: the first touch of a block of tens of megabytes then costs a few
// page faults instead of thousands, and a block that is kept and reused costs
// none. Contents of a new block are unspecified.
#pragma once

#include <cstddef>

namespace pexal {

// A block of at least `bytes` bytes, aligned to 64 bytes at least, or null
// when the system refuses it (or bytes is 0). Free with freeLargeBlock and the
// same size.
void* allocLargeBlock(std::size_t bytes) noexcept;
// The same with every byte 0: pages fresh from the system read 0 already, so
// only a block from the heap is cleared here.
void* allocZeroedLargeBlock(std::size_t bytes) noexcept;
void freeLargeBlock(void* block, std::size_t bytes) noexcept;

// A reusable block that only grows: reserve() keeps the block when it is
// large enough, else replaces it (the old contents are lost).
class LargeBlock {
  public:
    LargeBlock() noexcept = default;
    ~LargeBlock() { release(); }
    LargeBlock(const LargeBlock&) = delete;
    LargeBlock& operator=(const LargeBlock&) = delete;

    // At least `bytes` bytes; null when the system refuses them (the block
    // then holds nothing). reserve(0) keeps what is held and may return null.
    void* reserve(std::size_t bytes) noexcept;
    void* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    void release() noexcept;

  private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace pexal
