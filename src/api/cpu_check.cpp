// Compiled for the baseline x86-64 whatever PEXAL_ARCH says (CMakeLists.txt):
// this code runs before the library knows that the CPU can execute the rest.
#include "api/cpu_check.h"

#include <atomic>

namespace pexal {

std::uint32_t cpuFeaturesPresent() noexcept {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    __builtin_cpu_init();
    std::uint32_t f = 0;
    if (__builtin_cpu_supports("sse4.2")) f |= kCpuSse42;
    if (__builtin_cpu_supports("popcnt")) f |= kCpuPopcnt;
    // The avx tests include the operating system's support of the wide
    // registers.
    if (__builtin_cpu_supports("avx")) f |= kCpuAvx;
    if (__builtin_cpu_supports("avx2")) f |= kCpuAvx2;
    if (__builtin_cpu_supports("fma")) f |= kCpuFma;
    if (__builtin_cpu_supports("bmi")) f |= kCpuBmi1;
    if (__builtin_cpu_supports("bmi2")) f |= kCpuBmi2;
    if (__builtin_cpu_supports("avx512f")) f |= kCpuAvx512f;
#if defined(__clang__)
    // Names this compiler's CPU test does not know; every CPU with AVX2 and
    // BMI2 has them.
    if ((f & (kCpuAvx2 | kCpuBmi2)) == (kCpuAvx2 | kCpuBmi2)) f |= kCpuF16c | kCpuLzcnt | kCpuMovbe;
#else
    if (__builtin_cpu_supports("f16c")) f |= kCpuF16c;
    if (__builtin_cpu_supports("lzcnt")) f |= kCpuLzcnt;
    if (__builtin_cpu_supports("movbe")) f |= kCpuMovbe;
#endif
    return f;
#else
    return ~std::uint32_t{0};
#endif
}

namespace {
std::atomic<std::uint32_t> gForcedMissing{0};
}  // namespace

std::uint32_t cpuFeaturesMissing() noexcept {
    static const std::uint32_t missing = cpuFeaturesBuiltFor() & ~cpuFeaturesPresent();
    return missing | gForcedMissing.load(std::memory_order_relaxed);
}

void forceCpuFeaturesMissingForTesting(std::uint32_t features) noexcept {
    gForcedMissing.store(features, std::memory_order_relaxed);
}

}  // namespace pexal
