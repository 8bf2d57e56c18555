#include "platform/file_names.h"

namespace pexal {
namespace {

char upper(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

bool equalsUpper(std::string_view text, std::string_view upperName) noexcept {
    if (text.size() != upperName.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (upper(text[i]) != upperName[i]) return false;
    }
    return true;
}

// The stem before the first '.' is what Windows compares with its device
// names ("nul.txt" and "NUL.tar.gz" are the device too).
bool isReservedDeviceName(std::string_view component) noexcept {
    const std::string_view stem = component.substr(0, component.find('.'));
    for (std::string_view name : {"CON", "PRN", "AUX", "NUL"}) {
        if (equalsUpper(stem, name)) return true;
    }
    if (stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9') {
        const std::string_view prefix = stem.substr(0, 3);
        if (equalsUpper(prefix, "COM") || equalsUpper(prefix, "LPT")) return true;
    }
    return false;
}

bool isPortableNameComponent(std::string_view component) noexcept {
    if (component.empty()) return true;
    for (char c : component) {
        if (static_cast<unsigned char>(c) < 0x20) return false;
        switch (c) {
            case '<':
            case '>':
            case ':':
            case '"':
            case '|':
            case '?':
            case '*':
            case '\\':
                return false;
            default:
                break;
        }
    }
    // "." and ".." are the caller's checks' concern; other names ending in a
    // dot or a blank would be stored without it on Windows.
    if (component != "." && component != ".." &&
        (component.back() == '.' || component.back() == ' '))
        return false;
    return !isReservedDeviceName(component);
}

bool isPortableRelativePath(std::string_view path) noexcept {
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part = path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!isPortableNameComponent(part)) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

}  // namespace pexal
