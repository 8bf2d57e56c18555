// What a host reads back from a call of the C interface: the last error's
// name, and a result code checked against it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "pexal/pexal.h"

namespace e2e {

inline std::string lastError() {
    char text[512];
    const std::uint32_t n = pexalGetLastError(text, sizeof text);
    return std::string(text, n);
}

// "" on success, else the error's name; checks the return value against it.
inline std::string result(std::int32_t rc) {
    const std::string e = lastError();
    EXPECT_EQ(rc, e.empty() ? 0 : 1) << e;
    return e;
}

}  // namespace e2e
