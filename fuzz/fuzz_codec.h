// The byte codec of the fuzz targets: a reader that turns the fuzzer's bytes
// into values, and a writer that turns values back into bytes (the seed
// builder uses it). Both go through the same description of a record
// (`template <class IO> void codec(IO&, Case&)`), so a seed written by the
// writer decodes to exactly the values it was built from.
//
// Encodings, all little-endian:
// - u8, u16, u32: raw.
// - extent: one byte; below 0xF0 the value itself, else a few escapes to the
//   values that matter for size checks (a raw u16 or u32, 2^32-1, 2^31, 2^16,
//   2^16+1).
// - index: one byte; 0xFE a raw u16, 0xFF a raw u32.
// - real: one tag byte; 0 zero, 1 a raw double, 2 NaN, 3 +inf, 4 -inf,
//   5 the largest double, 6 the smallest subnormal, 7 -0.0; a tag t >= 8 is a
//   signed 16-bit mantissa m, the value m * 2^(t - 48).
// Past the end of the bytes every read yields 0, so every input decodes.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace pexal_fuzz {

inline constexpr int kRealExponentBias = 48;

class ByteReader {
  public:
    static constexpr bool kReading = true;

    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    void u8(std::uint8_t& v) { v = next(); }
    void u16(std::uint16_t& v) {
        v = next();
        v = static_cast<std::uint16_t>(v | next() << 8);
    }
    void u32(std::uint32_t& v) {
        v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t{next()} << (8 * i);
    }
    void extent(std::uint32_t& v) {
        const std::uint8_t b = next();
        switch (b) {
            case 0xF0: {
                std::uint16_t w = 0;
                u16(w);
                v = w;
                return;
            }
            case 0xF1:
                u32(v);
                return;
            case 0xF2:
                v = 0xFFFFFFFFu;
                return;
            case 0xF3:
                v = 0x80000000u;
                return;
            case 0xF4:
                v = 0x10000u;
                return;
            case 0xF5:
                v = 0x10001u;
                return;
            default:
                v = b;
                return;
        }
    }
    void index(std::uint32_t& v) {
        const std::uint8_t b = next();
        if (b == 0xFE) {
            std::uint16_t w = 0;
            u16(w);
            v = w;
        } else if (b == 0xFF) {
            u32(v);
        } else {
            v = b;
        }
    }
    void real(double& v) {
        const std::uint8_t t = next();
        switch (t) {
            case 0:
                v = 0.0;
                return;
            case 1: {
                std::uint64_t bits = 0;
                for (int i = 0; i < 8; ++i) bits |= std::uint64_t{next()} << (8 * i);
                std::memcpy(&v, &bits, sizeof v);
                return;
            }
            case 2:
                v = std::numeric_limits<double>::quiet_NaN();
                return;
            case 3:
                v = std::numeric_limits<double>::infinity();
                return;
            case 4:
                v = -std::numeric_limits<double>::infinity();
                return;
            case 5:
                v = std::numeric_limits<double>::max();
                return;
            case 6:
                v = std::numeric_limits<double>::denorm_min();
                return;
            case 7:
                v = -0.0;
                return;
            default: {
                std::uint16_t m = 0;
                u16(m);
                v = std::ldexp(static_cast<double>(static_cast<std::int16_t>(m)),
                               static_cast<int>(t) - kRealExponentBias);
                return;
            }
        }
    }
    // Raw bytes (text and the like).
    void bytes(std::vector<std::uint8_t>& v, std::size_t n) {
        v.resize(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = next();
    }

    bool exhausted() const { return pos_ >= size_; }

  private:
    std::uint8_t next() { return pos_ < size_ ? data_[pos_++] : std::uint8_t{0}; }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

class ByteWriter {
  public:
    static constexpr bool kReading = false;

    void u8(const std::uint8_t& v) { out.push_back(v); }
    void u16(const std::uint16_t& v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(const std::uint32_t& v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void extent(const std::uint32_t& v) {
        if (v < 0xF0) {
            out.push_back(static_cast<std::uint8_t>(v));
        } else if (v <= 0xFFFF) {
            out.push_back(0xF0);
            u16(static_cast<std::uint16_t>(v));
        } else {
            out.push_back(0xF1);
            u32(v);
        }
    }
    void index(const std::uint32_t& v) {
        if (v < 0xFE) {
            out.push_back(static_cast<std::uint8_t>(v));
        } else if (v <= 0xFFFF) {
            out.push_back(0xFE);
            u16(static_cast<std::uint16_t>(v));
        } else {
            out.push_back(0xFF);
            u32(v);
        }
    }
    void real(const double& v) {
        if (v == 0.0) return out.push_back(std::signbit(v) ? 7 : 0);
        if (std::isnan(v)) return out.push_back(2);
        // A short form when the value is m * 2^e with a 16-bit m.
        for (int t = 8; t < 256; ++t) {
            const double m = std::ldexp(v, kRealExponentBias - t);
            if (m == std::trunc(m) && m >= -32768.0 && m <= 32767.0 &&
                std::ldexp(m, t - kRealExponentBias) == v) {
                out.push_back(static_cast<std::uint8_t>(t));
                return u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(m)));
            }
        }
        out.push_back(1);
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof v);
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    void bytes(const std::vector<std::uint8_t>& v, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) out.push_back(i < v.size() ? v[i] : 0);
    }

    std::vector<std::uint8_t> out;
};

// Enumerations and small counts travel as one byte.
template <class IO>
void enum8(IO& io, std::uint32_t& v) {
    std::uint8_t b = static_cast<std::uint8_t>(v);
    io.u8(b);
    v = b;
}

}  // namespace pexal_fuzz
