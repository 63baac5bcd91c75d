// The script program's picture loading through the Qt decoder: the file's extension chooses the format (the
// first byte chooses the extension), the rest is the file. Besides not crashing: what loads keeps to the
// per-picture limits.
#include "fuzz_support.h"

#include "core/bitmap_file.h"
#include "core/raster.h"

#include <QBuffer>
#include <QImage>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace ozm::gui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    static const char* kExtensions[] = {".png", ".bmp", ".gif", ".jpg", ""};
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("ozm-fuzz-picture-" + std::to_string(::getpid()) + kExtensions[data[0] % 5]))
                                 .string();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    auto budget = std::make_shared<ozm::gui::PictureBudget>();
    {
        CBitmapFile picture(nullptr, budget);
        if (picture.SetPath(path)) {
            int32_t width = 64, height = 48;
            const auto raster = picture.ConvertToRaster(width, height, 127);
            // A picture too narrow or too flat for the area gives no raster (its fitted size truncates to 0).
            OZM_FUZZ_CHECK(!raster || (raster->width <= 64 && raster->height <= 48));
            OZM_FUZZ_CHECK(budget->Left() + ozm::gui::kMaxPicturePixels >=
                           ozm::gui::kMaxDocumentPicturePixels);
        }
    }
    OZM_FUZZ_CHECK(budget->Left() == ozm::gui::kMaxDocumentPicturePixels);
    std::filesystem::remove(path);
    return 0;
}

std::vector<ozm::fuzz::Bytes> ozm::fuzz::Seeds() {
    std::vector<Bytes> seeds;
    QImage image(5, 3, QImage::Format_ARGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            image.setPixel(x, y, qRgba(x * 50, y * 80, 128, 255 - x * 10));
    const char* formats[] = {"PNG", "BMP", nullptr, "JPG"};
    for (uint8_t i = 0; i < 4; ++i) {
        if (!formats[i])
            continue;
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, formats[i]);
        Bytes seed = {i};
        seed.insert(seed.end(), bytes.begin(), bytes.end());
        seeds.push_back(seed);
    }
    // A small GIF: 2 x 2, two colours.
    seeds.push_back({2,   'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x80, 0, 0, 0,    0,    0, 255,
                     255, 255, ',', 0,   0,   0,   0,   2, 0, 2, 0, 0,    2, 2, 0x44, 0x01, 0, ';'});
    return seeds;
}
