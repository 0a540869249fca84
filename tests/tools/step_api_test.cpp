// The steps' C interface as a caller of the PixvaneSteps module sees it, on
// Linux and under Wine: the registry listed, a step run with named
// arguments, and a refusal in the command's words. The comparison of every
// step with the command is in step_registry_test.cpp.
#include "pixvane.h"
#include "pixvane_steps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

TEST(StepApi, ListsTheRegistry) {
    const int32_t count = PixvaneStepCount();
    ASSERT_GT(count, 20);
    PixvaneStepInfo info{};
    EXPECT_EQ(PixvaneStepAt(count, &info), 0);
    EXPECT_EQ(PixvaneStepAt(-1, &info), 0);
    const int32_t blur = PixvaneFindStep("blur");
    ASSERT_GE(blur, 0);
    ASSERT_EQ(PixvaneStepAt(blur, &info), 1);
    EXPECT_STREQ(info.name, "blur");
    EXPECT_GE(info.example_count, 1);
    EXPECT_NE(PixvaneStepExample(blur, 0), nullptr);
    EXPECT_EQ(PixvaneStepExample(blur, info.example_count), nullptr);
    bool has_sigma = false;
    for (int32_t o = 0; o < info.option_count; ++o) {
        PixvaneOptionInfo option{};
        ASSERT_EQ(PixvaneStepOption(blur, o, &option), 1);
        if (std::strcmp(option.name, "sigma") == 0) {
            has_sigma = true;
            EXPECT_EQ(option.kind, PIXVANE_OPTION_REAL);
            EXPECT_LT(option.min, option.max);
        }
    }
    EXPECT_TRUE(has_sigma);
    EXPECT_EQ(PixvaneFindStep("no-such-step"), -1);
}

TEST(StepApi, RunsAStepIntoANewImage) {
    DIBHandle image = AllocDIBHandle(8, 6);
    ASSERT_NE(image, nullptr);
    int32_t flags = PIXVANE_PICTURE_OPAQUE;
    char message[256] = "";
    const PixvaneStepArg size{"size", "4x3", nullptr, 0};
    DIBHandle out = PixvaneRunStep(image, &flags, "resize", &size, 1, 0, message, sizeof message);
    ASSERT_NE(out, nullptr) << message;
    EXPECT_NE(out, image);
    int32_t w = 0, h = 0;
    ASSERT_NE(PixvaneImagePixels(out, &w, &h), nullptr);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 3);
    ASSERT_NE(PixvaneImagePixels(image, &w, &h), nullptr);
    EXPECT_EQ(w, 8);  // the input is left as it was
    FreeDIBHandle(out);
    FreeDIBHandle(image);
}

// A binding's call: the result comes back locked once, with the address
// and size PixvaneImagePixels gives, and PixvaneFreeLocked lets it go.
TEST(StepApi, RunsAStepIntoALockedImage) {
    DIBHandle image = AllocDIBHandle(8, 6);
    ASSERT_NE(image, nullptr);
    char message[256] = "x";
    const PixvaneStepArg size{"size", "4x3", nullptr, 0};
    PixvaneStepCall call{};
    call.image = image;
    call.step = "resize";
    call.args = &size;
    call.count = 1;
    call.flags = PIXVANE_PICTURE_GREY | PIXVANE_PICTURE_OPAQUE;
    call.message = message;
    call.message_size = sizeof message;
    DIBHandle out = PixvaneRunStepLocked(&call);
    ASSERT_NE(out, nullptr) << message;
    EXPECT_NE(out, image);
    EXPECT_STREQ(message, "");
    EXPECT_EQ(call.flags, PIXVANE_PICTURE_GREY | PIXVANE_PICTURE_OPAQUE);
    int32_t w = 0, h = 0;
    EXPECT_EQ(call.pixels, PixvaneImagePixels(out, &w, &h));
    EXPECT_EQ(call.width, 4);
    EXPECT_EQ(call.height, 3);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 3);
    // Locked once: one more lock and unlock leave one lock standing.
    ASSERT_NE(GlobalLock(out), nullptr);
    EXPECT_NE(GlobalUnlock(out), 0);
    PixvaneFreeLocked(out);
    EXPECT_EQ(GlobalSize(out), 0u);  // freed
    PixvaneFreeLocked(nullptr);
    FreeDIBHandle(image);
}

// An in_place step changes the caller's picture, which keeps its own lock;
// a refusal gives NULL and the message, and nothing to free.
TEST(StepApi, ALockedCallInPlaceOrRefused) {
    DIBHandle image = AllocDIBHandle(4, 4);
    DIBHandle overlay = ImgNewDib(2, 2, 0x0000FF, 0);
    ASSERT_TRUE(image && overlay);
    char message[256] = "";
    const PixvaneStepArg paste[] = {{"image", nullptr, overlay, PIXVANE_PICTURE_OPAQUE}, {"at", "1,1", nullptr, 0}};
    PixvaneStepCall call{};
    call.image = image;
    call.step = "paste";
    call.args = paste;
    call.count = 2;
    call.message = message;
    call.message_size = sizeof message;
    EXPECT_EQ(PixvaneRunStepLocked(&call), image) << message;
    EXPECT_EQ(call.pixels, nullptr);  // nothing new to point at
    int32_t w = 0, h = 0;
    const auto *bits = static_cast<const uint8_t *>(PixvaneImagePixels(image, &w, &h));
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(bits[(2 * 4 + 1) * 4 + 2], 0xFF);  // red, one in from the top-left
    EXPECT_FALSE(GlobalUnlock(image));  // no lock was left on it

    const PixvaneStepArg sigma{"sigma", "11", nullptr, 0};
    const struct {
        DIBHandle image;
        const char *step;
        const PixvaneStepArg *args;
        int32_t count;
        const char *says;
    } refused[] = {
        {image, "blur", &sigma, 1, "blur: --sigma"},
        {image, "blurr", nullptr, 0, "unknown step"},
        {nullptr, "flip", nullptr, 0, "not a valid image"},
        {image, "blur", nullptr, 1, "the arguments are missing"},
    };
    for (const auto &r : refused) {
        call = PixvaneStepCall{};
        call.image = r.image;
        call.step = r.step;
        call.args = r.args;
        call.count = r.count;
        call.message = message;
        call.message_size = sizeof message;
        EXPECT_EQ(PixvaneRunStepLocked(&call), nullptr) << r.step;
        EXPECT_NE(std::string(message).find(r.says), std::string::npos) << message;
        EXPECT_EQ(call.pixels, nullptr);
    }
    EXPECT_EQ(PixvaneRunStepLocked(nullptr), nullptr);
    FreeDIBHandle(overlay);
    FreeDIBHandle(image);
}

TEST(StepApi, CopiesAnImageWhole) {
    DIBHandle image = AllocDIBHandle(5, 3);
    ASSERT_NE(image, nullptr);
    int32_t w = 0, h = 0;
    auto *bits = static_cast<uint8_t *>(PixvaneImagePixels(image, &w, &h));
    ASSERT_NE(bits, nullptr);
    for (int i = 0; i < w * h * 4; ++i) bits[i] = static_cast<uint8_t>(i * 7 + 1);
    DIBHandle copy = PixvaneCopyImage(image);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, image);
    const auto *copied = static_cast<const uint8_t *>(PixvaneImagePixels(copy, &w, &h));
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(std::memcmp(copied, bits, 5 * 3 * 4), 0);
    FreeDIBHandle(copy);
    FreeDIBHandle(image);
    EXPECT_EQ(PixvaneCopyImage(nullptr), nullptr);
}

// The library's generator carries over between calls on one thread; the
// interface starts it afresh for a step that draws from it, as the command
// does for every file.
TEST(StepApi, ARandomStepGivesTheSamePictureEveryCall) {
    DIBHandle image = AllocDIBHandle(64, 8);
    ASSERT_NE(image, nullptr);
    int32_t w = 0, h = 0;
    auto *bits = static_cast<uint8_t *>(PixvaneImagePixels(image, &w, &h));
    ASSERT_NE(bits, nullptr);
    for (int i = 0; i < w * h * 4; i += 4) bits[i] = bits[i + 1] = bits[i + 2] = static_cast<uint8_t>(i % 251);
    const PixvaneStepArg args[] = {{"strength", "20", nullptr, 0}, {"random", nullptr, nullptr, 0}};
    char message[256] = "";
    DIBHandle results[2] = {};
    for (DIBHandle &r : results) {
        int32_t flags = 0;
        r = PixvaneRunStep(image, &flags, "wind", args, 2, 0, message, sizeof message);
        ASSERT_NE(r, nullptr) << message;
    }
    const void *a = PixvaneImagePixels(results[0], &w, &h);
    const void *b = PixvaneImagePixels(results[1], &w, &h);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(std::memcmp(a, b, static_cast<size_t>(w) * h * 4), 0);
    for (DIBHandle r : results) FreeDIBHandle(r);
    FreeDIBHandle(image);
}

TEST(StepApi, RefusesInTheCommandsWords) {
    DIBHandle image = AllocDIBHandle(2, 2);
    ASSERT_NE(image, nullptr);
    int32_t flags = 0;
    char message[256] = "";
    const PixvaneStepArg sigma{"sigma", "11", nullptr, 0};
    EXPECT_EQ(PixvaneRunStep(image, &flags, "blur", &sigma, 1, 0, message, sizeof message), nullptr);
    EXPECT_NE(std::string(message).find("blur: --sigma"), std::string::npos) << message;
    EXPECT_EQ(PixvaneCheckStep("blur", &sigma, 1, message, sizeof message), 0);
    // A refused megabyte of data is named, not repeated.
    const std::string big(300000, 'x');
    const PixvaneStepArg size{"size", big.c_str(), nullptr, 0};
    EXPECT_EQ(PixvaneCheckStep("resize", &size, 1, message, sizeof message), 0);
    EXPECT_NE(std::string(message).find("... (300000 characters)"), std::string::npos) << message;
    EXPECT_LT(std::strlen(message), 200u) << message;
    EXPECT_EQ(PixvaneCheckStep("blurr", nullptr, 0, message, sizeof message), 0);
    EXPECT_NE(std::string(message).find("unknown step"), std::string::npos) << message;
    FreeDIBHandle(image);
}

}  // namespace
