// The stack size of the calling thread, as the system reports it (0 when it
// cannot tell).
#pragma once

#include <cstddef>

#ifdef _WIN32
#include <windows.h>
// windows.h defines these as empty macros; the library uses them as names.
#undef far
#undef near
#else
#include <pthread.h>
#endif

namespace pexal::test {

inline std::size_t currentThreadStackBytes() {
#ifdef _WIN32
    // The reservation runs from the allocation base of the stack's pages to
    // the top the thread block records.
    MEMORY_BASIC_INFORMATION info{};
    const int local = 0;
    if (VirtualQuery(&local, &info, sizeof info) == 0) return 0;
    const auto* tib = reinterpret_cast<const NT_TIB*>(NtCurrentTeb());
    return static_cast<std::size_t>(static_cast<const char*>(tib->StackBase) -
                                    static_cast<const char*>(info.AllocationBase));
#else
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    std::size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
#endif
}

}  // namespace pexal::test
