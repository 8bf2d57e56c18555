// Overflow-checked size arithmetic. Every size formed from caller extents goes
// through these before it is used for an allocation or an address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <utility>

namespace pexal {

// a * b, or nullopt when the product does not fit.
template <class T>
constexpr std::optional<T> checkedMul(T a, T b) noexcept {
    T r{};
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

template <class T>
constexpr std::optional<T> checkedAdd(T a, T b) noexcept {
    T r{};
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}

// Product of several extents in 64 bits, or nullopt on overflow.
constexpr std::optional<std::uint64_t> checkedProduct(
    std::initializer_list<std::uint64_t> xs) noexcept {
    std::uint64_t r = 1;
    for (std::uint64_t x : xs) {
        if (__builtin_mul_overflow(r, x, &r)) return std::nullopt;
    }
    return r;
}

// Narrowing that refuses values that do not fit the target type.
template <class To, class From>
constexpr std::optional<To> checkedNarrow(From v) noexcept {
    if (!std::in_range<To>(v)) return std::nullopt;
    return static_cast<To>(v);
}

// Clamp a double into [lo, hi] before converting it to an integer: NaN maps
// to lo, so no conversion of a non-finite or huge value is ever undefined.
template <class Int>
constexpr Int clampToInt(double v, Int lo, Int hi) noexcept {
    if (!(v >= static_cast<double>(lo))) return lo;  // also NaN
    if (v >= static_cast<double>(hi)) return hi;
    return static_cast<Int>(v);
}

}  // namespace pexal
