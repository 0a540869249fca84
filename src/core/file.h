// The file layer the BMP writers use. A file is written under a temporary
// name in the same folder and put in place of the named one only when every
// byte is down, so a save that fails part-way (a full disk) leaves an existing
// file as it was. A file being replaced keeps its permissions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace px {

class OutputFile {
public:
    // Starts the file; ok() tells whether it could be had.
    explicit OutputFile(const char *name);
    // A file not committed is removed, and the named one left alone.
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    bool ok() const { return open_; }
    // Appends `bytes`; false when they could not all be written.
    bool Write(const void *data, size_t bytes);
    // Closes the file and puts it in place; nonzero when the named file now
    // holds everything written. After a failed Write it gives 0 and
    // replaces nothing.
    int32_t Commit();

private:
    // Writes at most `bytes`; the count written, 0 on failure.
    size_t WriteSome(const void *data, size_t bytes);
    void Discard();

    intptr_t handle_ = -1;
    bool open_ = false;
    bool failed_ = false;
    // Written straight to the named file (not a regular file: a device, a
    // pipe), where no temporary can stand in.
    bool direct_ = false;
    std::string name_;
    std::string temporary_;
};

namespace testing {
// Makes file writes fail once this many more bytes have been written in the
// calling thread, as a full disk does; a negative count turns it off.
void FailFileWritesAfter(int64_t bytes);
}  // namespace testing

}  // namespace px
