// Small helpers of the core tests: a decoder that hands out given pictures, temporary folders, files.
#pragma once
#include "core/raster.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <tuple>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace gui_test {

using namespace ozm::gui;

inline ozm::gui::RgbaImage solid(int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    ozm::gui::RgbaImage img;
    img.width = w;
    img.height = h;
    img.pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    for (size_t i = 0; i < img.pixels.size(); i += 4) {
        img.pixels[i] = r;
        img.pixels[i + 1] = g;
        img.pixels[i + 2] = b;
        img.pixels[i + 3] = a;
    }
    return img;
}

// Hands out pictures by path; unknown paths fail. Counts decodes. A header size, where given, is what
// ReadSize answers instead of the picture's own size.
class FakeDecoder : public ozm::gui::IImageDecoder {
public:
    std::map<std::string, ozm::gui::RgbaImage> pictures;
    std::map<std::string, std::pair<int32_t, int32_t>> headerSizes;
    int decodes = 0;
    bool ReadSize(const std::string& path, int32_t& width, int32_t& height) override {
        if (auto it = headerSizes.find(path); it != headerSizes.end()) {
            std::tie(width, height) = it->second;
            return true;
        }
        auto it = pictures.find(path);
        if (it == pictures.end())
            return false;
        width = it->second.width;
        height = it->second.height;
        return true;
    }
    bool Decode(const std::string& path, ozm::gui::RgbaImage& out) override {
        ++decodes;
        auto it = pictures.find(path);
        if (it == pictures.end())
            return false;
        out = it->second;
        return true;
    }
};

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir() {
        static int counter = 0;
        m_path = std::filesystem::temp_directory_path() /
                 ("ozm_gui_core_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// An uncompressed 8-bit grey TIFF of w x h pixels (little endian, one strip), level(x, y) at each pixel.
inline std::vector<uint8_t> greyTiff(uint16_t w, uint16_t h, const std::function<uint8_t(int, int)>& level) {
    std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&out](uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
    const uint32_t bytes = uint32_t(w) * h;
    const struct {
        uint16_t tag, type;
        uint32_t value;
    } entries[] = {
        {256, 3, w},                  // width
        {257, 3, h},                  // height
        {258, 3, 8},                  // bits per sample
        {259, 3, 1},                  // no compression
        {262, 3, 1},                  // black is zero
        {273, 4, 8 + 2 + 9 * 12 + 4}, // strip offset: the pixels follow the directory
        {277, 3, 1},                  // samples per pixel
        {278, 3, h},                  // rows per strip
        {279, 4, bytes},              // strip bytes
    };
    put16(9);
    for (const auto& e : entries) {
        put16(e.tag), put16(e.type), put32(1);
        put32(e.value); // a short sits in the low half, little endian
    }
    put32(0); // no further directory
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out.push_back(level(x, y));
    return out;
}

// A 78-byte GIF that two readings of its blocks tell apart: a graphic-control (label 0xF9) or application
// (0xFF) extension whose first data block is empty. Read as data blocks up to an empty one, the extension
// ends there and the next image descriptor, 1 x 1 on a 0 x 0 screen, gives the canvas. QtGui's GIF reader
// takes the byte after the empty block as a block length (the descriptor's 0x2C, 44), skips the descriptor
// inside that block and builds its canvas from the next one: side x side.
inline std::vector<uint8_t> gifHidingItsCanvas(uint8_t label, uint16_t side) {
    std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0x21, label, 0};
    auto descriptor = [&out](uint16_t w, uint16_t h) {
        out.insert(out.end(),
                   {0x2C, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0});
    };
    descriptor(1, 1);
    out.resize(16 + 1 + 0x2C, 0); // the rest of the 44-byte block the reader skips
    out.push_back(0);             // and the empty block that ends the extension for it
    descriptor(side, side);
    out.insert(out.end(), {2, 2, 0x4C, 0x01, 0, 0x3B}); // one LZW block, the trailer
    return out;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace gui_test
