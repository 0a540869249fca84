#include "core/file.h"

#include "pixvane.h"

namespace px {

OutputFile::OutputFile(const char *name) {
    if (!name) return;
    HANDLE h = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    handle_ = reinterpret_cast<intptr_t>(h);
    open_ = h != INVALID_HANDLE_VALUE;
}

OutputFile::~OutputFile() { Close(); }

bool OutputFile::Write(const void *data, size_t bytes) {
    if (!open_) return false;
    auto *p = static_cast<const char *>(data);
    while (bytes > 0) {
        // WriteFile takes at most a DWORD per call.
        const DWORD chunk = bytes > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes);
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(handle_), p, chunk, &written, nullptr) || written == 0)
            return false;
        p += written;
        bytes -= written;
    }
    return true;
}

int32_t OutputFile::Close() {
    if (!open_) return 0;
    open_ = false;
    return CloseHandle(reinterpret_cast<HANDLE>(handle_)) ? 1 : 0;
}

}  // namespace px
