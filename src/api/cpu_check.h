// The CPU check of the library: the code is compiled for one x86-64 level
// (PEXAL_ARCH, x86-64-v3 by default: AVX2, FMA, BMI1, BMI2, ...), and a CPU
// without those instructions would stop the host with an illegal
// instruction. Every export that returns a status asks first and fails with
// "Unsupported" instead (entry_points.cpp); nothing built for PEXAL_ARCH runs
// before that, not even while the library loads: the library has no static
// initialiser (a test of the build checks every object).
#pragma once

#include <cstdint>

namespace pexal {

// Instruction-set extensions, one bit each.
enum CpuFeature : std::uint32_t {
    kCpuSse42 = 1u << 0,
    kCpuPopcnt = 1u << 1,
    kCpuAvx = 1u << 2,
    kCpuAvx2 = 1u << 3,
    kCpuFma = 1u << 4,
    kCpuBmi1 = 1u << 5,
    kCpuBmi2 = 1u << 6,
    kCpuF16c = 1u << 7,
    kCpuLzcnt = 1u << 8,
    kCpuMovbe = 1u << 9,
    kCpuAvx512f = 1u << 10,
};

// The extensions the rest of the library was compiled to use, read from the
// compiler's macros of the main build.
std::uint32_t cpuFeaturesBuiltFor() noexcept;

// The extensions this CPU (and its operating system) offers, as far as the
// compiler's CPU test can tell. On other architectures: every bit.
std::uint32_t cpuFeaturesPresent() noexcept;

// The built-for extensions this CPU lacks; 0 when the library runs here.
// Computed once per process.
std::uint32_t cpuFeaturesMissing() noexcept;

// Makes cpuFeaturesMissing() report features as missing too (0: only what
// this CPU lacks), so that tests can see the exports refuse a CPU.
void forceCpuFeaturesMissingForTesting(std::uint32_t features) noexcept;

}  // namespace pexal
