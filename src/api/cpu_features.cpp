// Compiled with the library's own -march: the predefined macros say what the
// compiler may use everywhere else. The function only returns a constant,
// so calling it is safe on any x86-64 CPU.
#include "api/cpu_check.h"

namespace pexal {

std::uint32_t cpuFeaturesBuiltFor() noexcept {
    std::uint32_t f = 0;
#if defined(__SSE4_2__)
    f |= kCpuSse42;
#endif
#if defined(__POPCNT__)
    f |= kCpuPopcnt;
#endif
#if defined(__AVX__)
    f |= kCpuAvx;
#endif
#if defined(__AVX2__)
    f |= kCpuAvx2;
#endif
#if defined(__FMA__)
    f |= kCpuFma;
#endif
#if defined(__BMI__)
    f |= kCpuBmi1;
#endif
#if defined(__BMI2__)
    f |= kCpuBmi2;
#endif
#if defined(__F16C__)
    f |= kCpuF16c;
#endif
#if defined(__LZCNT__)
    f |= kCpuLzcnt;
#endif
#if defined(__MOVBE__)
    f |= kCpuMovbe;
#endif
#if defined(__AVX512F__)
    f |= kCpuAvx512f;
#endif
    return f;
}

}  // namespace pexal
