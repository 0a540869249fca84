// The file layer the BMP writers use: create or empty a file for writing,
// append bytes, close.
#pragma once

#include <cstddef>
#include <cstdint>

namespace px {

class OutputFile {
public:
    // Creates the file, or empties it when it exists; ok() tells whether it
    // could be had.
    explicit OutputFile(const char *name);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    bool ok() const { return open_; }
    // Appends `bytes`; false when they could not all be written.
    bool Write(const void *data, size_t bytes);
    // Closes the file; nonzero when it was closed.
    int32_t Close();

private:
    intptr_t handle_ = -1;
    bool open_ = false;
};

}  // namespace px
