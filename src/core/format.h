// The one number formatter of the library, shared by the reports and the
// camera files. It never uses printf, streams or the locale:
//
// - integers: plain decimal, no grouping, no fill;
// - fixed N decimals: the shortest digit string that reads back to the same
//   double is rounded at the N-th decimal, half-up in magnitude (0.125 at 2
//   decimals is "0.13", 2.675 is "2.68", 1234.5 at 0 decimals is "1235");
//   exactly N decimals, no point when N is 0, a single "0" before the point
//   of a magnitude below 1, never an exponent;
// - shortest: the shortest round-trip digits in positional notation (1e21 is
//   a 1 and 21 zeros, 0.1 is "0.1", 100 is "100"), no trailing point;
// - special values: "nan", "-nan" (sign bit set), "inf", "-inf".
//
// Negative values carry a leading "-", by default also -0.0 and values that
// round to zero ("-0.000"); ZeroSign::Drop prints those without the sign.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pexal {

enum class ZeroSign : std::uint8_t {
    Keep,  // -0.0 and negative values that print as zero keep their "-"
    Drop,  // a value that prints as zero never has a "-"
};

// Fixed decimals beyond this many are printed as this many.
inline constexpr int kMaxFixedDecimals = 64;
// Room for any number text of this formatter: a sign, 309 integer digits, a
// point and kMaxFixedDecimals decimals, or the about 330 characters of the
// longest shortest form (a subnormal: "0." and some 325 digits).
inline constexpr std::size_t kNumberTextMax = 400;

// Writes the text into out (at least kNumberTextMax bytes) and returns its
// length. decimals < 0 is taken as 0.
std::size_t formatFixed(char* out, double v, int decimals,
                        ZeroSign zeroSign = ZeroSign::Keep) noexcept;
std::size_t formatShortest(char* out, double v, ZeroSign zeroSign = ZeroSign::Keep) noexcept;

void appendFixed(std::string& out, double v, int decimals, ZeroSign zeroSign = ZeroSign::Keep);
void appendShortest(std::string& out, double v, ZeroSign zeroSign = ZeroSign::Keep);
void appendInt(std::string& out, std::int64_t v);
void appendUint(std::string& out, std::uint64_t v);

enum class Align : std::uint8_t { Left, Right };

// text filled with fill up to width characters (nothing added when text is
// at least that long); Left puts the fill after the text.
void appendPadded(std::string& out, std::string_view text, std::size_t width, char fill = ' ',
                  Align align = Align::Left);

}  // namespace pexal
