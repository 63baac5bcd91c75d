// The upload example's PNG reader. Besides not crashing: what it hands back is never larger than the DMD it
// was asked for, and holds exactly width x height pixels.
#include "fuzz_support.h"

#include "png_reader.h"
#include "png_test_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const auto& [columns, rows] : {std::pair{1920, 1080}, std::pair{3, 2}}) {
        GreyPicture picture;
        std::string error;
        if (readPngBytes(data, size, columns, rows, picture, error)) {
            OZM_FUZZ_CHECK(picture.width >= 1 && picture.width <= columns);
            OZM_FUZZ_CHECK(picture.height >= 1 && picture.height <= rows);
            OZM_FUZZ_CHECK(picture.pixels.size() == size_t(picture.width) * size_t(picture.height));
        }
    }
    return 0;
}

namespace {

// A small picture of each colour type, every row with another filter.
ozm::fuzz::Bytes png(uint32_t width, uint32_t height, uint8_t colour, int channels) {
    ozm::fuzz::Bytes raw;
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(uint8_t(y % 5));
        for (uint32_t x = 0; x < width * uint32_t(channels); ++x)
            raw.push_back(uint8_t(x * 7 + y * 13));
    }
    return png_test::png(width, height, colour, png_test::packed(raw));
}

} // namespace

std::vector<ozm::fuzz::Bytes> ozm::fuzz::Seeds() {
    return {png(5, 4, 0, 1), png(4, 3, 2, 3), png(3, 5, 4, 2), png(6, 2, 6, 4)};
}
