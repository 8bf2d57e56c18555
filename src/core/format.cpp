#include "core/format.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace pexal {
namespace {

// The shortest round-trip decimal digits of |v| (finite): value =
// 0.d[0]d[1]... x 10^(exp + 1), that is d[0] has the weight 10^exp. One spare
// place for the carry of a rounding.
struct Digits {
    char d[20];
    int n = 0;
    int exp = 0;
};

Digits shortestDigits(double a) noexcept {
    // Scientific form of the shortest round-trip text: "d.ddde+XX", "de-YYY".
    char text[40];
    const auto res = std::to_chars(text, text + sizeof text, a, std::chars_format::scientific);
    Digits g;
    const char* p = text;
    for (; p < res.ptr && *p != 'e'; ++p) {
        if (*p >= '0' && *p <= '9' && g.n < 18) g.d[g.n++] = *p;
    }
    int e = 0;
    bool eNeg = false;
    if (p < res.ptr) ++p;  // 'e'
    if (p < res.ptr && (*p == '-' || *p == '+')) eNeg = (*p++ == '-');
    for (; p < res.ptr; ++p) e = e * 10 + (*p - '0');
    g.exp = eNeg ? -e : e;
    return g;
}

// Rounds the digit string at decimal `decimals`, half-up in magnitude.
void roundAt(Digits& g, int decimals) noexcept {
    const int keep = g.exp + decimals + 1;  // digits that stay
    if (keep >= g.n) return;
    if (keep < 0) {  // the first dropped digit is a leading zero
        g.n = 0;
        return;
    }
    const bool up = g.d[keep] >= '5';
    g.n = keep;
    if (!up) return;
    int i = g.n - 1;
    while (i >= 0 && g.d[i] == '9') {
        g.d[i] = '0';
        --i;
    }
    if (i >= 0) {
        ++g.d[i];
        return;
    }
    // Every kept digit was 9 (or none was kept): a new leading 1.
    std::memmove(g.d + 1, g.d, static_cast<std::size_t>(g.n));
    g.d[0] = '1';
    ++g.n;
    ++g.exp;
}

bool allZero(const Digits& g) noexcept {
    for (int i = 0; i < g.n; ++i)
        if (g.d[i] != '0') return false;
    return true;
}

std::size_t special(char* out, double v) noexcept {
    std::size_t k = 0;
    if (std::signbit(v)) out[k++] = '-';
    const char* word = std::isnan(v) ? "nan" : "inf";
    std::memcpy(out + k, word, 3);
    return k + 3;
}

// Positional text of the digits with exactly `fraction` decimals.
std::size_t emit(char* out, const Digits& g, int fraction, bool negative,
                 ZeroSign zeroSign) noexcept {
    std::size_t k = 0;
    if (negative && !(zeroSign == ZeroSign::Drop && allZero(g))) out[k++] = '-';
    if (g.exp < 0 || g.n == 0) {
        out[k++] = '0';
    } else {
        for (int i = 0; i <= g.exp; ++i) out[k++] = i < g.n ? g.d[i] : '0';
    }
    if (fraction > 0) {
        out[k++] = '.';
        for (int j = 1; j <= fraction; ++j) {
            const int i = g.exp + j;
            out[k++] = (i >= 0 && i < g.n) ? g.d[i] : '0';
        }
    }
    return k;
}

}  // namespace

std::size_t formatFixed(char* out, double v, int decimals, ZeroSign zeroSign) noexcept {
    if (!std::isfinite(v)) return special(out, v);
    if (decimals < 0) decimals = 0;
    if (decimals > kMaxFixedDecimals) decimals = kMaxFixedDecimals;
    Digits g = shortestDigits(std::fabs(v));
    roundAt(g, decimals);
    return emit(out, g, decimals, std::signbit(v), zeroSign);
}

std::size_t formatShortest(char* out, double v, ZeroSign zeroSign) noexcept {
    if (!std::isfinite(v)) return special(out, v);
    const Digits g = shortestDigits(std::fabs(v));
    const int fraction = g.n - 1 - g.exp;
    return emit(out, g, fraction > 0 ? fraction : 0, std::signbit(v), zeroSign);
}

void appendFixed(std::string& out, double v, int decimals, ZeroSign zeroSign) {
    char text[kNumberTextMax];
    out.append(text, formatFixed(text, v, decimals, zeroSign));
}

void appendShortest(std::string& out, double v, ZeroSign zeroSign) {
    char text[kNumberTextMax];
    out.append(text, formatShortest(text, v, zeroSign));
}

void appendInt(std::string& out, std::int64_t v) {
    char text[24];
    const auto res = std::to_chars(text, text + sizeof text, v);
    out.append(text, res.ptr);
}

void appendUint(std::string& out, std::uint64_t v) {
    char text[24];
    const auto res = std::to_chars(text, text + sizeof text, v);
    out.append(text, res.ptr);
}

void appendPadded(std::string& out, std::string_view text, std::size_t width, char fill,
                  Align align) {
    const std::size_t pad = text.size() < width ? width - text.size() : 0;
    if (align == Align::Right) out.append(pad, fill);
    out.append(text);
    if (align == Align::Left) out.append(pad, fill);
}

}  // namespace pexal
