// Small images and save entries for the image output tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/model.h"
#include "core/ndarray.h"

namespace pexal::test {

// An owned contiguous image [C][H][W] with its view.
struct TestImage {
    // The view points into this vector, so resizing it later would leave the view dangling.
    std::vector<double> values;
    NdArray view;

    TestImage(std::uint32_t c, std::uint32_t h, std::uint32_t w, std::vector<double> v = {})
        : values(std::move(v)) {
        // Missing values become 0 and surplus ones are cut. Widening c first makes the product
        // std::size_t rather than 32 bits.
        values.resize(std::size_t{c} * h * w, 0.0);
        view = makeContiguousView(values.empty() ? nullptr : values.data(), {c, h, w});
    }
    // A copied view would still point into the other image's values.
    TestImage(const TestImage&) = delete;
    TestImage& operator=(const TestImage&) = delete;
};

inline ImageSaveOptions saveEntry(ImageFormat format, ScaleStrategy strategy = ScaleStrategy::AsIs,
                                  int bitDepth = -1, std::uint32_t channelsPerFile = 1,
                                  double rangeMin = 0, double rangeMax = 0) {
    ImageSaveOptions e;
    e.imageFormat = format;
    e.scaleStrategy = strategy;
    e.channelsPerFile = channelsPerFile;
    e.rangeMin = rangeMin;
    e.rangeMax = rangeMax;
    // A negative depth means none is given; 0 counts as given, which lets tests check that it is
    // refused.
    if (bitDepth >= 0) {
        e.bitDepth.present = true;
        e.bitDepth.value = static_cast<std::uint8_t>(bitDepth);
    }
    return e;
}

// Little-endian byte strings for expected file contents.
struct Bytes {
    std::string s;
    Bytes& str(const std::string& t) {
        s += t;
        return *this;
    }
    Bytes& u8(std::uint32_t v) {
        // The mask keeps the low byte, so u16 can pass its value unmasked: 0x1234 gives 34 12.
        s.push_back(static_cast<char>(v & 0xff));
        return *this;
    }
    Bytes& u16(std::uint32_t v) { return u8(v).u8(v >> 8); }
    Bytes& u32(std::uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
    Bytes& zeros(std::size_t n) {
        s.append(n, '\0');
        return *this;
    }
};

inline std::string hexBytes(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // As unsigned char, bytes from 0x80 up give digit indexes 0 to 15 and not negative ones.
    for (unsigned char c : s) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace pexal::test
