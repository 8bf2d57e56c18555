#include "api/cpu_check.h"

#include <gtest/gtest.h>

#include <string_view>

#include "core/error.h"

namespace pexal {
namespace {

// The tests run on the machine that built them, which has what the build
// uses; a CPU without it would fail here rather than in pexalRaster.
TEST(CpuCheck, ThisMachineRunsTheBuild) {
    EXPECT_EQ(cpuFeaturesMissing(), 0u);
    EXPECT_EQ(cpuFeaturesBuiltFor() & ~cpuFeaturesPresent(), 0u);
}

TEST(CpuCheck, BuiltForFollowsTheCompilerTarget) {
#if defined(__AVX2__) && defined(__FMA__) && defined(__BMI2__)
    const std::uint32_t v3 = kCpuAvx | kCpuAvx2 | kCpuFma | kCpuBmi1 | kCpuBmi2;
    EXPECT_EQ(cpuFeaturesBuiltFor() & v3, v3);
#else
    EXPECT_EQ(cpuFeaturesBuiltFor() & (kCpuAvx2 | kCpuFma), 0u);
#endif
}

}  // namespace
}  // namespace pexal
