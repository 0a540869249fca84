// The parts of a .bmp file both writers build.
#pragma once

#include <cstdint>
#include <cstring>

namespace px {

inline void Put16(uint8_t *p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void Put32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }

// The 14-byte BITMAPFILEHEADER of a file whose pixels follow a 40-byte info
// header directly: "BM", the file size, two reserved zeros, offset 54.
inline void PutFileHeader(uint8_t out[14], uint32_t pixel_bytes) {
    Put16(out + 0, 0x4D42);
    Put32(out + 2, pixel_bytes + 54);
    Put16(out + 6, 0);
    Put16(out + 8, 0);
    Put32(out + 10, 54);
}

}  // namespace px
