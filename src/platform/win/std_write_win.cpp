#include <io.h>
#include <windows.h>

#include <algorithm>

#include "platform/std_write.h"

namespace pexal {

ErrorCode writeToDescriptor(int fd, const void* data, std::size_t size) noexcept {
    // The C runtime's text mode would turn "\n" into "\r\n": the bytes go to
    // the handle under the descriptor directly.
    const intptr_t raw = _get_osfhandle(fd);
    const HANDLE h = reinterpret_cast<HANDLE>(raw);
    if (raw == -1 || h == nullptr || h == INVALID_HANDLE_VALUE) return ErrorCode::WriteFailed;
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD done = 0;
        if (!WriteFile(h, p, chunk, &done, nullptr)) {
            const DWORD err = GetLastError();
            return err == ERROR_BROKEN_PIPE || err == ERROR_NO_DATA ? ErrorCode::BrokenPipe
                                                                    : ErrorCode::WriteFailed;
        }
        if (done == 0) return ErrorCode::WriteFailed;
        p += done;
        size -= done;
    }
    return ErrorCode::Ok;
}

}  // namespace pexal
