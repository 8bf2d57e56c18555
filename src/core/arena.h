// Bump arenas. Memory follows lifetimes: the call's arena, each render
// group's arena (reset per batch), each job's arena. Allocation failure is
// reported as a null pointer, never as an exception, so callers turn it into
// "OutOfMemory".
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace pexal {

class Arena {
  public:
    explicit Arena(std::size_t chunkBytes = 64 * 1024) noexcept;
    ~Arena();
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    Arena(Arena&& other) noexcept;
    Arena& operator=(Arena&& other) noexcept;

    // size bytes aligned to align (a power of two); null on failure. A size
    // of 0 gives a valid, unique, non-null pointer that must not be read.
    void* allocate(std::size_t size, std::size_t align = alignof(std::max_align_t)) noexcept;

    // n uninitialised objects of T; null on failure or on overflow of n * sizeof(T).
    template <class T>
    T* allocArray(std::size_t n) noexcept {
        if (n > SIZE_MAX / sizeof(T)) return nullptr;
        return static_cast<T*>(allocate(n * sizeof(T), alignof(T)));
    }
    // n value-initialised objects of T.
    template <class T>
    T* allocZeroed(std::size_t n) noexcept {
        T* p = allocArray<T>(n);
        if (p) {
            for (std::size_t i = 0; i < n; ++i) new (p + i) T{};
        }
        return p;
    }

    // Forget every allocation but keep the chunks for reuse.
    void reset() noexcept;
    // Give every chunk back to the system.
    void release() noexcept;

    std::size_t bytesReserved() const noexcept { return reserved_; }

  private:
    struct Chunk {
        std::byte* data;
        std::size_t size;
    };
    bool addChunk(std::size_t minBytes) noexcept;

    std::vector<Chunk> chunks_;  // reserved up front; growth failure is reported as null
    std::size_t current_ = 0;    // index of the chunk being filled
    std::size_t offset_ = 0;     // bytes used in the current chunk
    std::size_t chunkBytes_;
    std::size_t reserved_ = 0;
};

// Arena shared by the threads of one call.
class SyncArena {
  public:
    explicit SyncArena(std::size_t chunkBytes = 64 * 1024) noexcept : arena_(chunkBytes) {}
    void* allocate(std::size_t size, std::size_t align = alignof(std::max_align_t)) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        return arena_.allocate(size, align);
    }
    template <class T>
    T* allocArray(std::size_t n) noexcept {
        if (n > SIZE_MAX / sizeof(T)) return nullptr;
        return static_cast<T*>(allocate(n * sizeof(T), alignof(T)));
    }
    void reset() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        arena_.reset();
    }
    void release() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        arena_.release();
    }

  private:
    std::mutex mutex_;
    Arena arena_;
};

}  // namespace pexal
