/*
 * Turns a decoded RGBA picture into the DMD raster: ConvertToRaster takes its drawn size from
 * ScaledSize, samples the source by nearest neighbour and maps each sample through RasterLevel;
 * PictureSizeAllowed and PictureBudget bound pixel counts.
 */
#include "raster.h"

namespace ozm::gui {

bool PictureSizeAllowed(int64_t width, int64_t height) {
    // The product is taken in 64 bits, so 8192 x 8192 cannot overflow; 8192 x 2048 (16 Mi) passes,
    // 8192 x 2049 fails.
    return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
           static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= kMaxPicturePixels;
}

bool PictureBudget::Reserve(uint64_t pixels) {
    // A refused reservation leaves the count unchanged, so nothing must be released after it.
    if (pixels > m_nLeft)
        return false;
    m_nLeft -= pixels;
    return true;
}

uint8_t RasterLevel(uint8_t r, uint8_t g, uint8_t b, uint8_t a, uint8_t t) {
    const int64_t s = 299 * int64_t{r} + 587 * int64_t{g} + 114 * int64_t{b};
    const int64_t low = 1000 * int64_t{t};
    int64_t v;
    // Example with t = 100: low = 100000, S = 100057 gives v = 29184 / 228 = 128; alpha 255 keeps
    // 128.
    if (s <= low)
        v = 0;
    else if (s >= low + 114)
        v = 255;
    else
        v = (2 * 255 * (s - low) + 114) / 228;            // round(255 (S - low) / 114)
    return static_cast<uint8_t>((2 * v * a + 255) / 510); // round(v A / 255)
}

bool ScaledSize(int32_t w, int32_t h, int32_t W, int32_t H, int32_t& drawnW, int32_t& drawnH) {
    if (w <= 0 || h <= 0 || W <= 0 || H <= 0)
        return false;
    const double fx = static_cast<double>(W) / static_cast<double>(w);
    const double fy = static_cast<double>(H) / static_cast<double>(h);
    // The smaller factor keeps both sides inside; 512 x 64 into 128 x 32 takes 0.25 and draws 128
    // x 16.
    const double f = fx < fy ? fx : fy;
    // Kept apart as plain double products, truncated toward zero.
    volatile double dw = static_cast<double>(w) * f;
    volatile double dh = static_cast<double>(h) * f;
    drawnW = static_cast<int32_t>(dw);
    drawnH = static_cast<int32_t>(dh);
    return drawnW > 0 && drawnH > 0;
}

RasterImage ConvertToRaster(const RgbaImage& picture, int32_t W, int32_t H, uint8_t threshold) {
    RasterImage out;
    int32_t dw = 0;
    int32_t dh = 0;
    // A pixel buffer shorter than width x height x 4 yields an empty raster instead of being read
    // past its end.
    if (picture.pixels.size() <
            static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 4 ||
        !ScaledSize(picture.width, picture.height, W, H, dw, dh))
        return out;
    out.width = dw;
    out.height = dh;
    out.bytes.resize(static_cast<size_t>(dw) * static_cast<size_t>(dh));
    const int64_t w = picture.width;
    const int64_t h = picture.height;
    for (int32_t y = 0; y < dh; ++y) {
        // Since y < dh, sy stays below h; with h = 64 and dh = 16, row 1 samples source row 4.
        const int64_t sy = y * h / dh;
        const uint8_t* row = picture.pixels.data() + static_cast<size_t>(sy * w * 4);
        uint8_t* dst = out.bytes.data() + static_cast<size_t>(y) * static_cast<size_t>(dw);
        for (int32_t x = 0; x < dw; ++x) {
            const uint8_t* p = row + static_cast<size_t>((x * w / dw) * 4);
            dst[x] = RasterLevel(p[0], p[1], p[2], p[3], threshold);
        }
    }
    return out;
}

} // namespace ozm::gui
