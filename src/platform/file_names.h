// What a file or directory name below a caller's directory may be, the same
// on every system, so that a request that works on one system does not do
// something else on another: the names Windows reserves for devices and the
// names it would silently alter are refused everywhere.
#pragma once

#include <string_view>

namespace pexal {

// True when one path component (no '/') is a name every supported file
// system stores as given: not a reserved device name (CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9, in any case, with or without an extension), not
// ending in '.' or ' ', and without any of < > : " | ? * or a control
// character below 0x20.
bool isPortableNameComponent(std::string_view component) noexcept;

// True when text equals upperName (upper-case ASCII) but for the case of
// its ASCII letters, as Windows compares names.
bool equalsUpper(std::string_view text, std::string_view upperName) noexcept;

// True when Windows takes the name for a device: its part before the first
// '.' is CON, PRN, AUX, NUL, COM1-COM9 or LPT1-LPT9 in any case.
bool isReservedDeviceName(std::string_view component) noexcept;

// isPortableNameComponent for every '/'-separated component of path
// (empty components are left to the caller's own checks).
bool isPortableRelativePath(std::string_view path) noexcept;

}  // namespace pexal
