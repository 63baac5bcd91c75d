// The upload example's PNG reader: what lands on the DMD, and how far a file's header is believed.
#include "png_reader.h"
#include "png_test_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

using png_test::png;

// A grey picture whose pixel (x, y) is 16 * y + x, rows unfiltered.
std::vector<uint8_t> greyRamp(uint32_t width, uint32_t height) {
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        for (uint32_t x = 0; x < width; ++x)
            raw.push_back(uint8_t(16 * y + x));
    }
    return png(width, height, 0, png_test::packed(raw));
}

TEST(PngReader, KeepsTheMiddleThatLandsOnTheDmd) {
    const auto file = greyRamp(6, 5);
    struct Case {
        int maxWidth, maxHeight;
        int width, height;
        uint8_t first; // the kept picture's top left pixel
    } cases[] = {
        {1920, 1080, 6, 5, 0x00}, // smaller than the DMD: all of it
        {4, 2, 4, 2, 0x11},       // columns 1-4 of rows 1-2
        {6, 5, 6, 5, 0x00},
        {1, 1, 1, 1, 0x22},
    };
    for (const auto& c : cases) {
        GreyPicture picture;
        std::string error;
        ASSERT_TRUE(readPngBytes(file.data(), file.size(), c.maxWidth, c.maxHeight, picture, error)) << error;
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);
        ASSERT_EQ(picture.pixels.size(), size_t(c.width * c.height));
        EXPECT_EQ(picture.pixels[0], c.first);
        EXPECT_EQ(picture.pixels.back(), uint8_t(c.first + 16 * (c.height - 1) + c.width - 1));
    }
}

TEST(PngReader, RefusesWhatTheFileCannotHold) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const char* error;
    } cases[] = {
        // 58 bytes claiming 16384 x 16384 RGBA (1 GiB) with one byte of data.
        {"huge header, one data byte", png(16384, 16384, 6, {0x78}), "picture data too short for its size"},
        {"data end early",
         [] {
             // The same header over the compressed data of a picture with fewer rows.
             auto shorter = greyRamp(6, 2);
             std::vector<uint8_t> idat(shorter.begin() + 8 + 25 + 8, shorter.end() - 12 - 4);
             return png(6, 5, 0, idat);
         }(),
         "damaged picture data"},
    };
    for (const auto& c : cases) {
        GreyPicture picture;
        std::string error;
        EXPECT_FALSE(readPngBytes(c.file.data(), c.file.size(), 1920, 1080, picture, error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

} // namespace
