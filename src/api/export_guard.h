// The one exception guard of the exported functions: it clears the
// last-error text, runs the body, and on failure stores the error's name and
// returns 1 (0 on success). Nothing thrown crosses the C boundary: running
// out of memory is "OutOfMemory", anything else thrown "Unexpected".
//
// Used by the export bodies compiled for PEXAL_ARCH only (exported.h): the
// entry points compiled for the baseline x86-64 (entry_points.cpp) call into
// those, so that no instantiation of the guard exists in two builds.
#pragma once

#include <cstdint>
#include <new>

#include "api/last_error.h"
#include "core/error.h"

namespace pexal {

template <class Body>
std::int32_t guardExport(Body&& body) noexcept {
    clearLastError();
    ErrorCode code = ErrorCode::Ok;
    try {
        code = body();
    } catch (const std::bad_alloc&) {
        code = ErrorCode::OutOfMemory;
    } catch (...) {
        code = ErrorCode::Unexpected;
    }
    if (code == ErrorCode::Ok) return 0;
    setLastErrorFromCode(code);
    return 1;
}

}  // namespace pexal
