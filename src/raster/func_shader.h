// The analytic function shader of the tile rasteriser: the nine builtin
// patterns (one-channel and three-channel forms), the branch-free polynomial
// sine and cosine of builtin 4, and the input and output mappings.
//
// Every formula is evaluated in the order written here (products and sums
// left to right in the given grouping); the only fused multiply-adds are
// those of polySin / polyCos. Nothing is tested: non-finite inputs and zero
// divisors follow IEEE arithmetic, except where a conversion to an integer
// needs a defined value (checker cells, the polynomial's quadrant).
#pragma once

#include <cstdint>

#include "core/model.h"

namespace pexal {

// 2 pi and pi as the builtins use them.
inline constexpr double kFuncTwoPi = 6.283185307179586;
inline constexpr double kFuncPi = 3.141592653589793;

// sin and cos by a three-part reduction modulo pi/2 and Taylor polynomials
// (to x^15 and x^16), with fused multiply-adds; within about 2.3e-16 of the
// library functions for |x| up to 1e5. NaN and infinite arguments give NaN.
double polySin(double x) noexcept;
double polyCos(double x) noexcept;

// floor(v) as a signed 32-bit integer; NaN, infinities and values outside
// the 32-bit range give -2^31 (the cell index of the checker builtin).
std::int32_t floorToInt32Sat(double v) noexcept;

// True when the checker cell of (a, b) is even: the lowest bit of
// floor(a) + floor(b) taken modulo 2^32 is 0.
bool checkerEven(double a, double b) noexcept;

// One lane of a builtin: `builtin` is the mesh's builtin byte (its low four
// bits select it; values 9 to 15 give NaN), p the mesh's parameter record,
// (a, b) the mapped input coordinates and w the interpolated normal z (1.0
// without normals).
double evalFuncBuiltinGray(std::uint8_t builtin, const FuncShaderParams& p, double a, double b,
                           double w) noexcept;
void evalFuncBuiltinRgb(std::uint8_t builtin, const FuncShaderParams& p, double a, double b,
                        double w, double (&f)[3]) noexcept;

// The same for the eight lanes of an octet, the builtin chosen once.
void evalFuncBuiltinGrayOctet(std::uint8_t builtin, const FuncShaderParams& p, const double (&a)[8],
                              const double (&b)[8], const double (&w)[8], double (&f)[8]) noexcept;
void evalFuncBuiltinRgbOctet(std::uint8_t builtin, const FuncShaderParams& p, const double (&a)[8],
                             const double (&b)[8], const double (&w)[8],
                             double (&f)[3][8]) noexcept;

// Input mapping: a = A * scale + offset (multiply, then add).
inline double mapFuncInput(double x, double scale, double offset) noexcept {
    return x * scale + offset;
}

// Output mapping: ((f * gain) + bias) * valueScale, then + valueOffset.
inline double mapFuncOutput(double f, const FuncShaderParams& p, double valueScale,
                            double valueOffset) noexcept {
    return ((f * p.gain) + p.bias) * valueScale + valueOffset;
}

}  // namespace pexal
