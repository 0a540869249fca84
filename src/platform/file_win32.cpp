#include "core/file.h"

#include "pixvane.h"

#include <atomic>

namespace px {
namespace {

std::atomic<unsigned> g_serial{0};

HANDLE AsHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

OutputFile::OutputFile(const char *name) {
    if (!name || !*name) return;
    try {
        name_ = name;
        // A device (NUL, a COM port, a pipe) is written as it is: there is
        // no file to keep, and nothing could be renamed over it.
        HANDLE probe = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (probe != INVALID_HANDLE_VALUE) {
            const DWORD type = GetFileType(probe);
            CloseHandle(probe);
            if (type != FILE_TYPE_DISK) {
                HANDLE h = CreateFileA(name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
                handle_ = reinterpret_cast<intptr_t>(h);
                open_ = direct_ = h != INVALID_HANDLE_VALUE;
                return;
            }
        }
        const DWORD attributes = GetFileAttributesA(name);
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
            return;  // as creating over it would refuse
        for (int attempt = 0; attempt < 100 && !open_; ++attempt) {
            temporary_ = name_ + "." + std::to_string(GetCurrentProcessId()) + "-" +
                         std::to_string(g_serial.fetch_add(1)) + ".tmp";
            HANDLE h = CreateFileA(temporary_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == INVALID_HANDLE_VALUE) {
                if (GetLastError() != ERROR_FILE_EXISTS) break;
                continue;
            }
            handle_ = reinterpret_cast<intptr_t>(h);
            open_ = true;
        }
        if (!open_) temporary_.clear();
    } catch (...) {
        Discard();
    }
}

OutputFile::~OutputFile() { Discard(); }

size_t OutputFile::WriteSome(const void *data, size_t bytes) {
    // WriteFile takes at most a DWORD per call.
    const DWORD chunk = bytes > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes);
    DWORD written = 0;
    if (!WriteFile(AsHandle(handle_), data, chunk, &written, nullptr)) return 0;
    return written;
}

void OutputFile::Discard() {
    if (open_) CloseHandle(AsHandle(handle_));
    open_ = false;
    handle_ = -1;
    if (!temporary_.empty()) DeleteFileA(temporary_.c_str());
    temporary_.clear();
}

int32_t OutputFile::Commit() {
    if (!open_) return 0;
    open_ = false;
    const bool closed = CloseHandle(AsHandle(handle_)) != 0;
    handle_ = -1;
    if (direct_) return closed && !failed_ ? 1 : 0;
    if (!closed || failed_) {
        Discard();
        return 0;
    }
    // ReplaceFile keeps the old file's attributes and access rights; with no
    // old file (or one gone meanwhile) the temporary is simply renamed.
    const bool placed =
        ReplaceFileA(name_.c_str(), temporary_.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) ||
        MoveFileExA(temporary_.c_str(), name_.c_str(), MOVEFILE_REPLACE_EXISTING);
    if (!placed) {
        Discard();
        return 0;
    }
    temporary_.clear();
    return 1;
}

}  // namespace px
