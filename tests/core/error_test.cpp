/*
 * Pins the error codes' numbers and the text errorName gives for them. One test holds chosen codes
 * to literal numbers and names, so a code inserted or moved in the enumeration shows up as a
 * changed number. The other walks the numbers from 1 to below kErrorCodeCount and checks the names
 * as a set: present, capitalised, distinct and short enough. In both, empty text stands for "no
 * error name": Ok gives it, and so do numbers past the last code.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace pexal {
namespace {

TEST(ErrorTable, FixedNumbersAndNames) {
    struct Case {
        ErrorCode code;
        int number;
        const char* name;
    };
    const Case cases[] = {
        {ErrorCode::Ok, 0, ""},
        {ErrorCode::NullPointer, 1, "NullPointer"},
        {ErrorCode::InvalidImageFormat, 39, "InvalidImageFormat"},
        {ErrorCode::PermissionDenied, 40, "PermissionDenied"},
        {ErrorCode::UnrecognizedFormat, 64, "UnrecognizedFormat"},
        {ErrorCode::NoRenderGroups, 65, "NoRenderGroups"},
        {ErrorCode::NonFiniteTexels, 127, "NonFiniteTexels"},
        {ErrorCode::PathAlreadyExists, 128, "PathAlreadyExists"},
        {ErrorCode::BadPathName, 136, "BadPathName"},
        {ErrorCode::Streaming, 143, "Streaming"},
        {ErrorCode::SingularJac, 144, "SingularJac"},
        {ErrorCode::DistortionInvFailed, 145, "DistortionInvFailed"},
        {ErrorCode::ThreadQuotaExceeded, 146, "ThreadQuotaExceeded"},
        {ErrorCode::LockedMemoryLimitExceeded, 147, "LockedMemoryLimitExceeded"},
        {ErrorCode::DivisionByZero, 148, "DivisionByZero"},
        {ErrorCode::NoResult, 151, "NoResult"},
        {ErrorCode::Overflow, 152, "Overflow"},
        {ErrorCode::WriteFailed, 154, "WriteFailed"},
        {ErrorCode::MappingAlreadyExists, 235, "MappingAlreadyExists"},
        {ErrorCode::InvalidCameraCsv, 236, "InvalidCameraCsv"},
        {ErrorCode::MissingCameraField, 237, "MissingCameraField"},
        {ErrorCode::InvalidGlobalSubpxStripeSizeOverride, 108,
         "InvalidGlobalSubpxStripeSizeOverride"},
    };
    for (const Case& c : cases) {
        // A renumbered enumerator fails the first check; a name out of step with its enumerator
        // fails the second.
        EXPECT_EQ(static_cast<int>(c.code), c.number) << c.name;
        EXPECT_EQ(errorName(c.code), c.name) << c.number;
    }
}

TEST(ErrorTable, EveryCodeHasAUniqueUpperCamelName) {
    std::set<std::string> seen;
    std::size_t longest = 0;
    for (int i = 1; i < kErrorCodeCount; ++i) {
        const std::string name(errorName(static_cast<ErrorCode>(i)));
        // Has to stop the test when it fails, because the next line reads name[0].
        ASSERT_FALSE(name.empty()) << i;
        EXPECT_TRUE(name[0] >= 'A' && name[0] <= 'Z') << name;
        EXPECT_TRUE(seen.insert(name).second) << name;
        longest = std::max(longest, name.size());
    }
    // The loop starts at 1 to leave out Ok, so 237 distinct names mean kErrorCodeCount is 238, and
    // 238 is the first number without a name.
    EXPECT_EQ(seen.size(), 237u);
    EXPECT_EQ(errorName(static_cast<ErrorCode>(238)), "");
    EXPECT_EQ(errorName(static_cast<ErrorCode>(0xffff)), "");
    // "DetectingNetworkConfigurationFailed" (35) and the stripe override (36)
    // are the longest; the last-error text holds 511.
    EXPECT_LE(longest, 36u);
}

}  // namespace
}  // namespace pexal
