// The buffered file writing of the camera and stereo files, on the output
// folder's FileWriterSink.
#pragma once

#include <new>
#include <string_view>

#include "output/byte_sink.h"
#include "platform/fs.h"

namespace pexal {

// Creates name in dir, lets fill write the lines into a 4096-byte buffer,
// flushes and commits. A failure while fill runs (a full buffer that cannot
// be handed over) is "WriteFailed"; a failure of the final flush or of the
// commit keeps the file system's error. Nothing is left under name on
// failure.
template <class Fill>
ErrorCode writeBufferedFile(const Directory& dir, std::string_view name, Fill&& fill) noexcept {
    try {
        Result<FileWriter> created = FileWriter::create(dir, name);
        if (!created) return created.code;
        FileWriterSink sink(created.value);
        OutBuffer out(sink);
        const ErrorCode filled = fill(out);
        if (out.error() != ErrorCode::Ok) return ErrorCode::WriteFailed;
        if (filled != ErrorCode::Ok) return filled;
        PEXAL_TRY(out.flush());
        return created.value.commit();
    } catch (const std::bad_alloc&) {
        return ErrorCode::OutOfMemory;
    } catch (...) {
        return ErrorCode::Unexpected;
    }
}

}  // namespace pexal
