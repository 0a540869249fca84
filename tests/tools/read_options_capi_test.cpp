// PixvaneReadMemoryWith: a fixed reduction, steps that plan their own, and
// the options it refuses, on a JPEG the file library encodes itself.
#include "pixvane_files.h"
#include "pixvane.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Encodes a JPEG in memory and reads it back under different options, checking the size that comes
// out and what the call reports. The test makes one 203 x 101 file with Jpeg and uses it for every
// case. The options structure carries data both ways: the request goes in, and the reduction used
// and the full size come back in it.
std::vector<uint8_t> Jpeg(int32_t width, int32_t height) {
    DIBHandle h = AllocDIBHandle(width, height);
    size_t size = 0;
    char error[256];
    uint8_t *bytes = PixvaneEncode(h, nullptr, "jpg", nullptr, &size, error, sizeof error);
    FreeDIBHandle(h);
    EXPECT_TRUE(bytes) << error;
    std::vector<uint8_t> out(bytes, bytes + size);
    // The buffer came from the library, so it goes back through the library's own release function
    // after the copy.
    PixvaneFreeText(reinterpret_cast<char *>(bytes));
    return out;
}

TEST(ReadOptions, FixedReductionStepsAndRefusals) {
    const std::vector<uint8_t> jpeg = Jpeg(203, 101);
    struct Case {
        int32_t reduce;
        std::vector<const char *> steps;
        bool ok;
        // Reducing by 4 gives 51 x 26, from 50.75 and 25.25 rounded up. For "25x" the thumbnail
        // needs twice 25 x 12.4: 51 x 26 is enough, the 26 x 13 of 8 is not.
        int32_t width, height, reduction;
    } cases[] = {
        {1, {}, true, 203, 101, 1},
        {4, {}, true, 51, 26, 4},
        {8, {}, true, 26, 13, 8},
        {1, {"thumbnail", "50x"}, true, 50, 25, 2},  // 102 x 51 read, twice 50 x 24.9
        {1, {"thumbnail", "25x", "rotate"}, true, 12, 25, 4},
        {8, {"resize", "50x"}, true, 50, 25, 1},  // the steps decide: no --fast-decode, no reduction
        {3, {}, false, 0, 0, 0},
        {1, {"thumbnail", "50x50!"}, false, 0, 0, 0},
        {1, {"--format", "png"}, false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.reduce) + " " + (c.steps.empty() ? "" : c.steps[0]));
        PixvaneReadOptions options;
        PixvaneDefaultReadOptions(&options);
        options.reduce = c.reduce;
        // Points into the case's vector, which outlives the call.
        options.steps = c.steps.data();
        options.step_count = static_cast<int32_t>(c.steps.size());
        char error[256] = "";
        PixvaneMetadata *metadata = nullptr;
        DIBHandle h = PixvaneReadMemoryWith(jpeg.data(), jpeg.size(), &options, &metadata, nullptr, error,
                                            sizeof error);
        ASSERT_EQ(h != nullptr, c.ok) << error;
        if (!h) {
            // A refusal must explain itself and leave no metadata to free.
            EXPECT_STRNE(error, "");
            EXPECT_EQ(metadata, nullptr);
            continue;
        }
        int32_t w = 0, ht = 0;
        ASSERT_TRUE(PixvaneImagePixels(h, &w, &ht));
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(ht, c.height);
        // The reduction really used, which can differ from the request: 8 with a resize step comes
        // back as 1.
        EXPECT_EQ(options.reduction, c.reduction);
        EXPECT_EQ(options.full_width, 203);
        EXPECT_EQ(options.full_height, 101);
        FreeDIBHandle(h);
        PixvaneFreeMetadata(metadata);
    }
}

}  // namespace
