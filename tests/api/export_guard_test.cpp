#include "api/export_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "pexal/pexal.h"

namespace pexal {
namespace {

std::string lastError() {
    char text[64];
    pexalGetLastError(text, sizeof text);
    return text;
}

TEST(ExportGuard, ResultAndLastErrorOfEveryWayABodyEnds) {
    const struct {
        const char* what;
        std::function<ErrorCode()> body;
        std::int32_t result;
        const char* error;
    } cases[] = {
        {"success", [] { return ErrorCode::Ok; }, 0, ""},
        {"an error", [] { return ErrorCode::NoMeshes; }, 1, "NoMeshes"},
        {"out of memory", []() -> ErrorCode { throw std::bad_alloc(); }, 1, "OutOfMemory"},
        {"a standard exception", []() -> ErrorCode { throw std::runtime_error("x"); }, 1,
         "Unexpected"},
        {"anything else", []() -> ErrorCode { throw 7; }, 1, "Unexpected"},
    };
    for (const auto& c : cases) {
        // The error of an earlier call is cleared before the body runs.
        setLastErrorFromCode(ErrorCode::InvalidBits);
        EXPECT_EQ(guardExport(c.body), c.result) << c.what;
        EXPECT_EQ(lastError(), c.error) << c.what;
    }
}

}  // namespace
}  // namespace pexal
