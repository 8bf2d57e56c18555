// What every fuzz target checks of a call's result: 0 or 1, and a failure
// that names an error of the table other than "Unexpected" (an internal
// check that tripped: a stage got what an earlier one should have refused).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "core/error.h"
#include "pexal/pexal.h"

namespace pexal_fuzz {

// The target's name, for the lines a finding prints.
extern const char* const kTargetName;

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "%s: %s\n", kTargetName, what);
    std::abort();
}

inline const std::set<std::string>& errorNames() {
    static const std::set<std::string> names = [] {
        std::set<std::string> s;
        for (std::uint16_t i = 1; i < pexal::kErrorCodeCount; ++i)
            s.emplace(pexal::errorName(static_cast<pexal::ErrorCode>(i)));
        return s;
    }();
    return names;
}

// PEXAL_FUZZ_VERBOSE=1 prints every call's result (for looking at one input).
inline bool verbose() {
    static const bool v = std::getenv("PEXAL_FUZZ_VERBOSE") != nullptr;
    return v;
}

inline void checkResult(std::int32_t rc, const char* call) {
    char text[256] = {};
    const std::uint32_t n = pexalGetLastError(text, sizeof text);
    if (verbose()) std::fprintf(stderr, "%s: %d %s\n", call, rc, text);
    if (rc == 0) {
        if (n != 0) fail("success left an error text");
        return;
    }
    if (rc != 1) fail("result neither 0 nor 1");
    const std::string name(text, n);
    if (name == "Unexpected") fail("a call failed with \"Unexpected\"");
    if (errorNames().count(name) == 0) {
        std::fprintf(stderr, "%s: error text '%s'\n", call, text);
        fail("failure without an error name of the table");
    }
}

}  // namespace pexal_fuzz
