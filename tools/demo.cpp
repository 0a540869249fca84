// Builds a test picture, applies Light and Gamma, and writes the results as
// .bmp files that open the right way up in any viewer.
#include "pixvane.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Gradients, colour patches and fine lines; row 0 is the picture's top row
// once saved, since SaveDIB writes row 0 first-shown.
DIBHandle TestPicture(int32_t w, int32_t h) {
    DIBHandle image = AllocDIBHandle(w, h);
    if (!image) return nullptr;
    auto *bits = static_cast<uint8_t *>(GlobalLock(image)) + 40;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t *p = bits + (static_cast<size_t>(y) * w + x) * 4;
            uint8_t r, g, b;
            if (y < h / 3) {  // grey ramp over colour ramps
                r = static_cast<uint8_t>(x * 255 / (w - 1));
                g = static_cast<uint8_t>(y * 255 / (h / 3));
                b = static_cast<uint8_t>(255 - r);
            } else if (y < 2 * h / 3) {  // six colour patches
                static const uint8_t patches[6][3] = {{230, 40, 40}, {40, 200, 60}, {40, 70, 220},
                                                      {240, 220, 40}, {200, 60, 200}, {128, 128, 128}};
                const uint8_t *c = patches[(x * 6) / w];
                r = c[0];
                g = c[1];
                b = c[2];
            } else {  // fine lines of growing spacing
                const int32_t step = 2 + (x * 6) / w;
                const uint8_t v = ((x % step) == 0 || (y % step) == 0) ? 0 : 255;
                r = g = b = v;
            }
            p[0] = b;
            p[1] = g;
            p[2] = r;
            p[3] = 0;
        }
    }
    GlobalUnlock(image);
    return image;
}

bool Save(DIBHandle image, const std::string &path) {
    if (!image || !SaveDIB(image, path.c_str())) {
        std::fprintf(stderr, "pixvane-demo: could not write %s\n", path.c_str());
        return false;
    }
    std::printf("wrote %s\n", path.c_str());
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string dir = argc > 1 ? argv[1] : ".";
    DIBHandle picture = TestPicture(480, 300);
    if (!picture) return 1;
    struct Step {
        const char *name;
        DIBHandle image;
    } steps[] = {
        {"light-plus40", Light(picture, 40, 0)},
        {"contrast-plus50", Light(picture, 0, 50)},
        {"gamma-2.2", Gamma(picture, 2.2f)},
        {"gamma-0.5", Gamma(picture, 0.5f)},
    };
    bool ok = true;
    for (auto &s : steps) {
        ok = Save(s.image, dir + "/" + s.name + ".bmp") && ok;
        FreeDIBHandle(s.image);
    }
    ok = Save(picture, dir + "/original.bmp") && ok;
    FreeDIBHandle(picture);
    return ok ? 0 : 1;
}
