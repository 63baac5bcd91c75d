// Pictures as plain pixel buffers and their conversion to the one-byte-per-pixel DMD raster.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ozm::gui {

// Decoded picture: rows top to bottom, 4 bytes per pixel in the order R, G, B, A.
struct RgbaImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
};

// A converted picture: width x height bytes, 255 on, 0 off, rarely a ramp value in between.
struct RasterImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> bytes;
};

// Size limits of a picture file and its pixels; larger ones are refused before the pixels are allocated.
// One picture may have 16 Mi pixels (64 MiB decoded), about seven times the largest DMD (1920 x 1200),
// and sides up to 8192; all pictures of one document together 256 Mi pixels (1 GiB decoded).
inline constexpr uint64_t kMaxPictureFileBytes = 256ull << 20;
inline constexpr int32_t kMaxPictureSide = 8192;
inline constexpr uint64_t kMaxPicturePixels = 16ull << 20;
inline constexpr uint64_t kMaxDocumentPicturePixels = 256ull << 20;
bool PictureSizeAllowed(int64_t width, int64_t height);

// The pixels the decoded pictures of one document may hold together. Pictures reserve their size before
// they are decoded and give it back when they let go of their pixels.
class PictureBudget {
public:
    explicit PictureBudget(uint64_t pixels = kMaxDocumentPicturePixels) : m_nLeft(pixels) {}
    // False (nothing reserved) when fewer pixels are left.
    bool Reserve(uint64_t pixels);
    void Release(uint64_t pixels) { m_nLeft += pixels; }
    uint64_t Left() const { return m_nLeft; }

private:
    uint64_t m_nLeft;
};

// One pixel's level against threshold t: luminance S = 299 R + 587 G + 114 B is 0 up to 1000 t, 255 from
// 1000 t + 114 on, a rounded ramp in between; then composited over black by its alpha.
uint8_t RasterLevel(uint8_t r, uint8_t g, uint8_t b, uint8_t a, uint8_t t);

// The size a w x h picture is drawn at inside W x H, aspect kept; false when a size is not positive.
bool ScaledSize(int32_t w, int32_t h, int32_t W, int32_t H, int32_t& drawnW, int32_t& drawnH);

// Scales the picture to fit W x H (nearest neighbour, aspect kept) and thresholds it. The result has the
// drawn size; empty when a size is not positive.
RasterImage ConvertToRaster(const RgbaImage& picture, int32_t W, int32_t H, uint8_t threshold);

// Reads picture files into RGBA buffers.
class IImageDecoder {
public:
    virtual ~IImageDecoder() = default;
    // The picture's size as its header gives it, without decoding the pixels; false when unreadable.
    virtual bool ReadSize(const std::string& path, int32_t& width, int32_t& height) = 0;
    virtual bool Decode(const std::string& path, RgbaImage& out) = 0;
};

// The program's decoder: BMP, JPEG, GIF and PNG with QtGui's image reader (gui/qt's decoder library), every
// format GDI+ reads on Windows (gui/win32's); a program that loads pictures links one of them
// (target ozm::gui_image_decoder).
IImageDecoder& DefaultImageDecoder();

} // namespace ozm::gui
