/*
 * Hands out memory by advancing an offset through a list of chunks, adding a chunk when no
 * remaining one fits. The pair current_ and offset_ marks the fill position; chunks before it are
 * not revisited until reset() rewinds it. Single allocations cannot be freed: memory goes back
 * only when the whole arena is released, destroyed or assigned over.
 */
#include "core/arena.h"

#include <new>
#include <utility>

namespace pexal {

namespace {
constexpr std::size_t kChunkAlign = 64;

// Needs a power of two for a: alignUp(70, 64) is 133 with its low six bits cleared, 128.
std::size_t alignUp(std::size_t v, std::size_t a) noexcept {
    return (v + (a - 1)) & ~(a - 1);
}
}  // namespace

Arena::Arena(std::size_t chunkBytes) noexcept : chunkBytes_(chunkBytes < 256 ? 256 : chunkBytes) {}

Arena::~Arena() {
    release();
}

Arena::Arena(Arena&& other) noexcept
    : chunks_(std::move(other.chunks_)),
      current_(other.current_),
      offset_(other.offset_),
      chunkBytes_(other.chunkBytes_),
      reserved_(other.reserved_) {
    // The source must end up owning no chunks, or both destructors would free them.
    other.chunks_.clear();
    other.current_ = 0;
    other.offset_ = 0;
    other.reserved_ = 0;
}

Arena& Arena::operator=(Arena&& other) noexcept {
    if (this != &other) {
        release();
        chunks_ = std::move(other.chunks_);
        current_ = other.current_;
        offset_ = other.offset_;
        chunkBytes_ = other.chunkBytes_;
        reserved_ = other.reserved_;
        other.chunks_.clear();
        other.current_ = 0;
        other.offset_ = 0;
        other.reserved_ = 0;
    }
    return *this;
}

bool Arena::addChunk(std::size_t minBytes) noexcept {
    std::size_t size = alignUp(minBytes > chunkBytes_ ? minBytes : chunkBytes_, kChunkAlign);
    if (size < minBytes) return false;  // overflow in alignUp
    void* p = ::operator new (size, std::align_val_t{kChunkAlign}, std::nothrow);
    if (!p) return false;
    // push_back may throw while growing the list; the block is not yet recorded, so it is freed
    // here.
    try {
        chunks_.push_back(Chunk{static_cast<std::byte*>(p), size});
    } catch (...) {
        ::operator delete (p, std::align_val_t{kChunkAlign});
        return false;
    }
    reserved_ += size;
    return true;
}

void* Arena::allocate(std::size_t size, std::size_t align) noexcept {
    if (align == 0 || (align & (align - 1)) != 0) return nullptr;
    if (align > kChunkAlign) {
        // Over-aligned requests: ask for slack and align inside the block.
        if (size > SIZE_MAX - align) return nullptr;
        // The slack covers the shift: 100 bytes aligned to 256 request 356, and the shift is at
        // most 192.
        std::byte* raw = static_cast<std::byte*>(allocate(size + align, kChunkAlign));
        if (!raw) return nullptr;
        auto addr = reinterpret_cast<std::uintptr_t>(raw);
        return raw + (alignUp(addr, align) - addr);
    }
    if (size == 0) size = 1;
    // Try the current chunk, then the chunks kept by reset(), then a new one.
    while (current_ < chunks_.size()) {
        Chunk& c = chunks_[current_];
        const auto base = reinterpret_cast<std::uintptr_t>(c.data);
        // Aligns the real address, not the offset, then converts back to an offset.
        const std::size_t start = alignUp(base + offset_, align) - base;
        // Testing start first keeps the subtraction from wrapping.
        if (start <= c.size && size <= c.size - start) {
            offset_ = start + size;
            return c.data + start;
        }
        ++current_;
        offset_ = 0;
    }
    if (size > SIZE_MAX - kChunkAlign) return nullptr;
    if (!addChunk(size)) return nullptr;
    current_ = chunks_.size() - 1;
    // A fresh chunk begins on a 64-byte boundary, enough for any align reaching this point, so no
    // padding is needed.
    offset_ = size;
    return chunks_[current_].data;
}

// Earlier pointers become invalid, since later allocations reuse their bytes; no destructors run.
void Arena::reset() noexcept {
    current_ = 0;
    offset_ = 0;
}

void Arena::release() noexcept {
    for (Chunk& c : chunks_) ::operator delete (c.data, std::align_val_t{kChunkAlign});
    chunks_.clear();
    current_ = 0;
    offset_ = 0;
    reserved_ = 0;
}

}  // namespace pexal
