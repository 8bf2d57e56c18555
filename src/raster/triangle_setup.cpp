#include "raster/triangle_setup.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/int128.h"

namespace pexal {
namespace {

using I128 = Int128;

constexpr I128 kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr I128 kInt64Max = std::numeric_limits<std::int64_t>::max();

inline bool fitsInt64(I128 v) noexcept {
    return v >= kInt64Min && v <= kInt64Max;
}

// Nearest integer to v * 65536, halves away from zero, when it is finite and
// inside the signed 64-bit range. The scaling by a power of two is exact, so
// the only rounding is std::round's; the range test comes before the
// conversion, which would be undefined otherwise.
inline bool snapFixed(double v, std::int64_t& out) noexcept {
    const double r = std::round(v * 65536.0);
    if (!std::isfinite(r)) return false;
    // 2^63 is exactly representable; every double below it converts exactly.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return false;
    out = static_cast<std::int64_t>(r);
    return true;
}

// a * b - c * d in 128 bits. The factors stay below 2^63 + 2^48 in magnitude,
// so each product fits; only the difference can leave the 128-bit range, and
// then its exact value is far outside the 64-bit range the caller needs.
inline bool crossDiff(I128 a, I128 b, I128 c, I128 d, I128& out) noexcept {
    return !subOverflows(a * b, c * d, out);
}

}  // namespace

TriangleSetup setupTriangleFixed(const double x[3], const double y[3], std::uint32_t S,
                                 std::int32_t firstColumn, std::int32_t firstRow,
                                 std::uint32_t lastColumnOffset,
                                 std::uint32_t lastRowOffset) noexcept {
    const TriangleSetup invalid{};
    if (S == 0 || 65536u % (2u * static_cast<std::uint64_t>(S)) != 0) return invalid;
    const std::int64_t g = 65536 / static_cast<std::int64_t>(S);

    const I128 px = static_cast<I128>(firstColumn) * g + g / 2;
    const I128 py = static_cast<I128>(firstRow) * g + g / 2;

    std::int64_t X[3], Y[3];
    for (int i = 0; i < 3; ++i) {
        if (!snapFixed(x[i], X[i]) || !snapFixed(y[i], Y[i])) return invalid;
    }

    const I128 x0 = X[0] - px, y0 = Y[0] - py;
    const I128 x1 = X[1] - px, y1 = Y[1] - py;
    const I128 x2 = X[2] - px, y2 = Y[2] - py;

    I128 e[3];
    if (!crossDiff(x2, y1, x1, y2, e[0])) return invalid;
    if (!crossDiff(x0, y2, x2, y0, e[1])) return invalid;
    if (!crossDiff(x1, y0, x0, y1, e[2])) return invalid;

    // Vertex differences stay below 2^65 and g <= 2^16: no overflow here.
    I128 sx[3] = {g * (static_cast<I128>(Y[2]) - Y[1]), g * (static_cast<I128>(Y[0]) - Y[2]),
                  g * (static_cast<I128>(Y[1]) - Y[0])};
    I128 sy[3] = {g * (static_cast<I128>(X[1]) - X[2]), g * (static_cast<I128>(X[2]) - X[0]),
                  g * (static_cast<I128>(X[0]) - X[1])};

    // Every required value must fit in 64 bits; testing the edge values and
    // steps first keeps the sums below within 128 bits.
    for (int i = 0; i < 3; ++i) {
        if (!fitsInt64(e[i]) || !fitsInt64(sx[i]) || !fitsInt64(sy[i])) return invalid;
    }

    I128 area = e[0] + e[1] + e[2];
    if (area == 0) return invalid;
    if (area < 0) {
        for (int i = 0; i < 3; ++i) {
            e[i] = -e[i];
            sx[i] = -sx[i];
            sy[i] = -sy[i];
        }
        area = -area;
    }
    // Negation can push a value from -2^63 to 2^63.
    for (int i = 0; i < 3; ++i) {
        if (!fitsInt64(e[i]) || !fitsInt64(sx[i]) || !fitsInt64(sy[i])) return invalid;
    }
    if (area > kInt64Max) return invalid;

    const double areaD = static_cast<double>(static_cast<std::int64_t>(area));
    // area < 2^63 keeps 1e-9 * area far inside the 64-bit range.
    const std::int64_t tol = static_cast<std::int64_t>(std::ceil(areaD * 1e-9));

    const I128 ec = lastColumnOffset, fr = lastRowOffset;
    for (int i = 0; i < 3; ++i) {
        const I128 right = e[i] + ec * sx[i];
        const I128 down = e[i] + fr * sy[i];
        const I128 far = right + fr * sy[i];
        if (!fitsInt64(right) || !fitsInt64(down) || !fitsInt64(far)) return invalid;
    }

    TriangleSetup s{};
    for (int i = 0; i < 3; ++i) {
        s.edge[i] = static_cast<std::int64_t>(e[i]);
        s.stepX[i] = static_cast<std::int64_t>(sx[i]);
        s.stepY[i] = static_cast<std::int64_t>(sy[i]);
    }
    s.area = static_cast<std::int64_t>(area);
    s.invArea = 1.0 / areaD;
    s.tolerance = tol;
    s.subpixelStep = static_cast<std::uint64_t>(g);
    s.valid = 1;
    return s;
}

}  // namespace pexal
