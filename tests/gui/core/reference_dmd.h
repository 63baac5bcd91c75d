// A small model of a 1080p DMD's memory and mirror planes, written independently of the host code, and the
// pictures the end-to-end tests write: the mirrors a script should leave on a simulated board.
#pragma once
#include <QImage>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace gui_test {

struct ReferenceDmd {
    static constexpr int32_t kW = 1920, kH = 1080, kRowsPerBlock = 72, kBlocks = 15;
    std::vector<uint8_t> memory = std::vector<uint8_t>(size_t{kW} * kH, 0);
    std::vector<uint8_t> mirror = std::vector<uint8_t>(size_t{kW} * kH, 0);

    void load(int32_t first, int32_t last, uint8_t (*pixel)(int32_t x, int32_t y)) {
        for (int32_t y = first; y <= last; ++y)
            for (int32_t x = 0; x < kW; ++x)
                memory[size_t(y) * kW + size_t(x)] = pixel(x, y);
    }
    void clear(int32_t first, int32_t last) {
        std::fill(memory.begin() + first * kRowsPerBlock * kW,
                  memory.begin() + (last + 1) * kRowsPerBlock * kW, 0);
    }
    void reset(int32_t firstBlock, int32_t count) {
        const int32_t end = std::min(firstBlock + count, kBlocks);
        std::copy(memory.begin() + firstBlock * kRowsPerBlock * kW, memory.begin() + end * kRowsPerBlock * kW,
                  mirror.begin() + firstBlock * kRowsPerBlock * kW);
    }

    // p0 (1920 x 1080, left half white) fills the DMD as it is.
    static uint8_t p0Pixel(int32_t x, int32_t) { return x < kW / 2 ? 255 : 0; }
    // p1 (960 x 540, 8 x 8 checkerboard) is drawn at twice its size: 16 x 16 squares.
    static uint8_t p1Pixel(int32_t x, int32_t y) { return ((x / 16 + y / 16) % 2) == 0 ? 255 : 0; }

    // The script of the end-to-end tests: Reset16; Load 0-1079 p0; Reset16;
    // Loop 2 { Clear 3-5; Reset2 value 1; Load 0-539 p1; Reset1 value 0 }; then Sleep and Float, which leave
    // the planes alone.
    static ReferenceDmd afterSampleScript() {
        ReferenceDmd ref;
        ref.reset(0, kBlocks);
        ref.load(0, kH - 1, p0Pixel);
        ref.reset(0, kBlocks);
        for (int pass = 0; pass < 2; ++pass) {
            ref.clear(3, 5);
            ref.reset(2, 2);
            ref.load(0, 539, p1Pixel);
            ref.reset(0, 1);
        }
        return ref;
    }
};

// Writes p0 (left half white) or p1 (checkerboard of 8 x 8 blocks, white where x / 8 + y / 8 is even).
inline bool writeTestPicture(const std::string& path, int w, int h, bool leftHalfWhite) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool white = leftHalfWhite ? x < w / 2 : ((x / 8 + y / 8) % 2) == 0;
            image.setPixel(x, y, white ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        }
    return image.save(QString::fromStdString(path));
}

} // namespace gui_test
