/*
 * Gathers the small writes of the encoders into blocks and hands these to a destination. The text
 * and integer appends all end in the raw append, which copies into the buffer and drains it
 * through the sink whenever it is full. The last partial block leaves only on a flush, so a caller
 * that omits it loses those bytes.
 */
#include "output/byte_sink.h"

#include <charconv>
#include <cstring>
#include <new>
#include <stdexcept>

#include "platform/fs.h"

namespace pexal {

ErrorCode FileWriterSink::write(const void* data, std::size_t size) noexcept {
    const ErrorCode e = file_.write(data, size);
    return e == ErrorCode::Ok || refused_ == ErrorCode::Ok ? e : refused_;
}

ErrorCode StringSink::write(const void* data, std::size_t size) noexcept {
    try {
        out_.append(static_cast<const char*>(data), size);
    } catch (const std::bad_alloc&) {
        return ErrorCode::OutOfMemory;
    } catch (const std::length_error&) {
        return ErrorCode::OutOfMemory;
    }
    return ErrorCode::Ok;
}

ErrorCode OutBuffer::drain() noexcept {
    if (error_ != ErrorCode::Ok) return error_;
    if (used_ == 0) return ErrorCode::Ok;
    error_ = sink_.write(buf_, used_);
    // Reset even after a failure: the refused block is dropped and never offered to the sink
    // again.
    used_ = 0;
    return error_;
}

ErrorCode OutBuffer::append(const void* data, std::size_t size) noexcept {
    const auto* p = static_cast<const char*>(data);
    while (size > 0 && error_ == ErrorCode::Ok) {
        // Drains only when more bytes follow: 5000 bytes into an empty buffer copy 4096, drain,
        // then leave 904 waiting.
        if (used_ == kCapacity && drain() != ErrorCode::Ok) break;
        const std::size_t n = size < kCapacity - used_ ? size : kCapacity - used_;
        std::memcpy(buf_ + used_, p, n);
        used_ += n;
        p += n;
        size -= n;
    }
    return error_;
}

ErrorCode OutBuffer::appendU16le(std::uint16_t v) noexcept {
    const char b[2] = {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
    return append(b, 2);
}

ErrorCode OutBuffer::appendU32le(std::uint32_t v) noexcept {
    char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return append(b, 4);
}

ErrorCode OutBuffer::appendU64le(std::uint64_t v) noexcept {
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return append(b, 8);
}

ErrorCode OutBuffer::appendUint(std::uint64_t v) noexcept {
    // Twenty digits hold the largest 64-bit value, so the conversion cannot run out of room.
    char b[20];
    const auto r = std::to_chars(b, b + sizeof b, v);
    return append(b, static_cast<std::size_t>(r.ptr - b));
}

}  // namespace pexal
