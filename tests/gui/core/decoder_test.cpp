// The program's decoder reads small pictures of each format into the raster the pattern they show gives.
// BMP, PNG and GIF files are written byte by byte here; JPEG by the platform's own encoder (QtGui natively,
// GDI+ on Windows), and so are the natively read pictures of the largest sizes. The pattern is of 8 x 8
// blocks in levels far from the threshold, so JPEG's losses stay on the right side of it.
#include "core/raster.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <ozm/platform/crc32.h>

#include <array>
#include <atomic>
#include <functional>

// Where the sanitizer's allocator is linked, its malloc hook bounds what the decoder allocates.
#if defined(__SANITIZE_ADDRESS__)
#define OZM_ALLOCATION_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OZM_ALLOCATION_HOOKS 1
#endif
#endif
#ifdef OZM_ALLOCATION_HOOKS
// The sanitizer runtime's own interface (not every compiler installs its header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif

#ifdef _WIN32
#include <windows.h>
#include <objidl.h>
#include <algorithm>
namespace Gdiplus {
using std::max;
using std::min;
} // namespace Gdiplus
#include <gdiplus.h>
#else
#include <QImage>
#endif

using namespace ozm::gui;

namespace {

constexpr int kWidth = 32, kHeight = 16;

// Levels of the 8 x 8 blocks, row by row.
constexpr std::array<uint8_t, 8> kLevels = {0, 255, 40, 220, 255, 0, 220, 40};

uint8_t levelAt(int x, int y) {
    return kLevels[size_t((y / 8) * (kWidth / 8) + x / 8)];
}

RgbaImage pattern() {
    RgbaImage img;
    img.width = kWidth;
    img.height = kHeight;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t v = levelAt(x, y);
            img.pixels.insert(img.pixels.end(), {v, v, v, 255});
        }
    return img;
}

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)});
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF), put16(out, v >> 16);
}
void put32be(std::vector<uint8_t>& out, uint32_t v) {
    out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

std::vector<uint8_t> bmp() {
    const uint32_t stride = kWidth * 3; // a multiple of four
    std::vector<uint8_t> out = {'B', 'M'};
    put32(out, 54 + stride * kHeight);
    put32(out, 0);
    put32(out, 54);
    put32(out, 40);
    put32(out, kWidth);
    put32(out, kHeight);
    put16(out, 1);
    put16(out, 24);
    for (int i = 0; i < 6; ++i)
        put32(out, 0);
    for (int y = kHeight - 1; y >= 0; --y) // bottom-up
        for (int x = 0; x < kWidth; ++x)
            out.insert(out.end(), 3, levelAt(x, y));
    return out;
}

void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put32be(out, uint32_t(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put32be(out, ozm::platform::crc32(body.data(), body.size()));
}

// Grey PNG with alpha whose pixels are stored (deflate without compression).
std::vector<uint8_t> png() {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> header;
    put32be(header, kWidth);
    put32be(header, kHeight);
    header.insert(header.end(), {8, 4, 0, 0, 0}); // 8 bits, grey + alpha
    chunk(out, "IHDR", header);
    std::vector<uint8_t> raw;
    for (int y = 0; y < kHeight; ++y) {
        raw.push_back(0); // no filter
        for (int x = 0; x < kWidth; ++x)
            raw.insert(raw.end(), {levelAt(x, y), 255});
    }
    std::vector<uint8_t> z = {0x78, 0x01, 1};
    put16(z, uint16_t(raw.size()));
    put16(z, uint16_t(~raw.size()));
    z.insert(z.end(), raw.begin(), raw.end());
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw)
        a = (a + v) % 65521, b = (b + a) % 65521;
    put32be(z, (b << 16) | a);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", {});
    return out;
}

// A GIF image descriptor at left, top of w x h and its pixels (colour indexes 0-3, row by row) as LZW codes
// of three bits, with a clear code before the table would grow; then the trailer.
void gifFrame(std::vector<uint8_t>& out, uint16_t left, uint16_t top, uint16_t w, uint16_t h,
              const std::vector<uint8_t>& indexes) {
    out.push_back(0x2C);
    put16(out, left);
    put16(out, top);
    put16(out, w);
    put16(out, h);
    out.push_back(0);
    out.push_back(2); // minimum code size: clear 4, end 5
    std::vector<uint8_t> bits;
    uint32_t acc = 0;
    int n = 0;
    auto code = [&](uint32_t c) {
        acc |= c << n;
        n += 3;
        while (n >= 8) {
            bits.push_back(uint8_t(acc));
            acc >>= 8;
            n -= 8;
        }
    };
    for (size_t i = 0; i < indexes.size(); ++i) {
        if (i % 2 == 0)
            code(4);
        code(indexes[i]);
    }
    code(5);
    if (n > 0)
        bits.push_back(uint8_t(acc));
    for (size_t i = 0; i < bits.size(); i += 255) {
        const size_t len = std::min<size_t>(255, bits.size() - i);
        out.push_back(uint8_t(len));
        out.insert(out.end(), bits.begin() + ptrdiff_t(i), bits.begin() + ptrdiff_t(i + len));
    }
    out.push_back(0);
    out.push_back(0x3B);
}

// GIF of four greys.
std::vector<uint8_t> gif() {
    std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    put16(out, kWidth);
    put16(out, kHeight);
    out.insert(out.end(), {0x81, 0, 0}); // global table of 4 entries
    const uint8_t greys[4] = {0, 40, 220, 255};
    for (uint8_t g : greys)
        out.insert(out.end(), 3, g);
    std::vector<uint8_t> indexes;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            indexes.push_back(uint8_t(std::find(greys, greys + 4, levelAt(x, y)) - greys));
    gifFrame(out, 0, 0, kWidth, kHeight, indexes);
    return out;
}

std::vector<uint8_t> tiff() {
    return gui_test::greyTiff(kWidth, kHeight, levelAt);
}

// An icon of one 32-bit picture (rows bottom-up, then an all-zero mask).
std::vector<uint8_t> ico() {
    const uint32_t mask = ((kWidth + 31) / 32) * 4 * kHeight;
    const uint32_t bytes = 40 + kWidth * kHeight * 4 + mask;
    std::vector<uint8_t> out = {0, 0, 1, 0, 1, 0, kWidth, kHeight, 0, 0};
    put16(out, 1);
    put16(out, 32);
    put32(out, bytes);
    put32(out, 22);
    put32(out, 40);
    put32(out, kWidth);
    put32(out, kHeight * 2); // picture and mask
    put16(out, 1);
    put16(out, 32);
    for (int i = 0; i < 6; ++i)
        put32(out, 0);
    for (int y = kHeight - 1; y >= 0; --y)
        for (int x = 0; x < kWidth; ++x)
            out.insert(out.end(), {levelAt(x, y), levelAt(x, y), levelAt(x, y), 255});
    out.insert(out.end(), mask, 0);
    return out;
}

// JPEG through the platform's encoder.
bool writeJpeg(const std::string& path) {
    const RgbaImage img = pattern();
#ifdef _WIN32
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok)
        return false;
    bool ok = false;
    {
        std::vector<uint8_t> bgra(img.pixels.size());
        for (size_t i = 0; i < bgra.size(); i += 4)
            bgra[i] = img.pixels[i + 2], bgra[i + 1] = img.pixels[i + 1], bgra[i + 2] = img.pixels[i],
            bgra[i + 3] = 255;
        Gdiplus::Bitmap bitmap(kWidth, kHeight, kWidth * 4, PixelFormat32bppARGB, bgra.data());
        // The JPEG encoder's class id.
        const CLSID jpeg = {0x557CF401, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
        const std::wstring wide(path.begin(), path.end());
        ok = bitmap.Save(wide.c_str(), &jpeg, nullptr) == Gdiplus::Ok;
    }
    Gdiplus::GdiplusShutdown(token);
    return ok;
#else
    QImage image(img.pixels.data(), kWidth, kHeight, kWidth * 4, QImage::Format_RGBA8888);
    return image.save(QString::fromStdString(path), "JPEG", 95);
#endif
}

} // namespace

TEST(PictureDecoder, EachFormatGivesTheReferenceRaster) {
    gui_test::TempDir dir;
    const RasterImage reference = ConvertToRaster(pattern(), kWidth, kHeight, 127);
    ASSERT_EQ(reference.bytes.size(), size_t(kWidth * kHeight));
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> write;
    } cases[] = {
        {"p.bmp", [](const std::string& p) { return gui_test::writeFile(p, bmp()), true; }},
        {"p.png", [](const std::string& p) { return gui_test::writeFile(p, png()), true; }},
        {"p.gif", [](const std::string& p) { return gui_test::writeFile(p, gif()), true; }},
        {"p.jpg", writeJpeg},
#ifdef _WIN32
        // Whatever else GDI+ reads.
        {"p.tif", [](const std::string& p) { return gui_test::writeFile(p, tiff()), true; }},
        {"p.ico", [](const std::string& p) { return gui_test::writeFile(p, ico()), true; }},
#endif
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(c.write(path)) << c.name;
        RgbaImage decoded;
        ASSERT_TRUE(DefaultImageDecoder().Decode(path, decoded)) << c.name;
        ASSERT_EQ(decoded.width, kWidth) << c.name;
        ASSERT_EQ(decoded.height, kHeight) << c.name;
        const RasterImage raster = ConvertToRaster(decoded, kWidth, kHeight, 127);
        EXPECT_EQ(raster.bytes, reference.bytes) << c.name;
    }
}

TEST(PictureDecoder, FormatsAndNames) {
    // GDI+ reads every format it knows by the content, whatever the name, as it does with a file it opens
    // itself. Natively only BMP, JPEG, GIF and PNG are read, and a known extension must name the content's
    // format. A file of no picture format is refused everywhere.
#ifdef _WIN32
    constexpr bool kByContentAlone = true;
#else
    constexpr bool kByContentAlone = false;
#endif
    gui_test::TempDir dir;
    gui_test::writeFile(dir.file("x.bmp"), png());
    gui_test::writeFile(dir.file("t.tif"), tiff());
    gui_test::writeFile(dir.file("i.ico"), ico());
    gui_test::writeFile(dir.file("y.png"), {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
    RgbaImage out;
    EXPECT_EQ(DefaultImageDecoder().Decode(dir.file("x.bmp"), out), kByContentAlone);
    EXPECT_EQ(DefaultImageDecoder().Decode(dir.file("t.tif"), out), kByContentAlone);
    EXPECT_EQ(DefaultImageDecoder().Decode(dir.file("i.ico"), out), kByContentAlone);
    EXPECT_FALSE(DefaultImageDecoder().Decode(dir.file("y.png"), out));
    EXPECT_FALSE(DefaultImageDecoder().Decode(dir.file("missing.gif"), out));
    EXPECT_FALSE(DefaultImageDecoder().Decode(dir.path().string(), out)); // a folder
}

namespace {

// A GIF whose logical screen and image are 8000 x 8000, without the GIF signature: 56 bytes that a GIF
// reader forced onto them would turn into a picture of 256 MB before finding nothing to draw.
std::vector<uint8_t> hugeScreenWithoutSignature() {
    std::vector<uint8_t> out = {'x', 'x', 'x', 'x', 'x', 'x'};
    put16(out, 8000);
    put16(out, 8000);
    out.insert(out.end(), {0x81, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF});
    out.push_back(0x2C);
    put16(out, 0);
    put16(out, 0);
    put16(out, 8000);
    put16(out, 8000);
    out.insert(out.end(), {0, 2, 2, 0x4C, 0x01, 0, 0x3B});
    return out;
}

#ifdef OZM_ALLOCATION_HOOKS
std::atomic<size_t> g_largestAllocation{0};
void noteAllocation(const volatile void*, size_t size) {
    size_t seen = g_largestAllocation.load();
    while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size)) {
    }
}
void noteFree(const volatile void*) {}
#endif

// Whether allocations are watched (then largestAllocation counts from here on): wherever the hook is linked.
bool watchAllocations() {
#ifdef OZM_ALLOCATION_HOOKS
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks(noteAllocation, noteFree) != 0;
    EXPECT_TRUE(hooked) << "the sanitizer's malloc hook was not installed";
    g_largestAllocation = 0;
    return hooked;
#else
    return false;
#endif
}

size_t largestAllocation() {
#ifdef OZM_ALLOCATION_HOOKS
    return g_largestAllocation.load();
#else
    return 0;
#endif
}

} // namespace

TEST(PictureDecoder, ContentOfNoKnownFormatIsRefusedBeforeAnyFrameIsDecoded) {
    gui_test::TempDir dir;
    std::vector<uint8_t> unsigned_gif = gif();
    std::copy_n("GIF00a", 6, unsigned_gif.begin()); // a whole frame follows, but no signature
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"frame.gif", unsigned_gif},
        {"frame", unsigned_gif},
        {"huge.gif", hugeScreenWithoutSignature()},
        {"huge.png", hugeScreenWithoutSignature()},
        {"huge", hugeScreenWithoutSignature()},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        gui_test::writeFile(path, c.bytes);
        const bool watched = watchAllocations();
        int32_t w = 0, h = 0;
        RgbaImage out;
        EXPECT_FALSE(DefaultImageDecoder().ReadSize(path, w, h)) << c.name;
        EXPECT_FALSE(DefaultImageDecoder().Decode(path, out)) << c.name;
        if (watched) {
            EXPECT_LT(largestAllocation(), size_t{1} << 20) << c.name;
        }
    }
    // With its signature the same frame is read, under any name.
    gui_test::writeFile(dir.file("signed"), gif());
    RgbaImage out;
    EXPECT_TRUE(DefaultImageDecoder().Decode(dir.file("signed"), out));
}

#ifndef _WIN32
namespace {

// A GIF of a logical screen and one white frame on it (black and white global table), with a comment
// extension before the frame.
std::vector<uint8_t> gifOnScreen(uint16_t screenW, uint16_t screenH, uint16_t left, uint16_t top, uint16_t w,
                                 uint16_t h) {
    std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    put16(out, screenW);
    put16(out, screenH);
    out.insert(out.end(), {0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF}); // global table of 2 entries
    out.insert(out.end(), {0x21, 0xFE, 2, 'h', 'i', 0});
    gifFrame(out, left, top, w, h, std::vector<uint8_t>(size_t(w) * h, 1));
    return out;
}

} // namespace

TEST(PictureDecoder, GifIsTheSizeOfTheCanvasItsFrameIsDrawnOn) {
    // QtGui's reader draws the first frame on the logical screen (a side of 0 taken from the frame's offset
    // plus its size), so that is the picture's size, from the header as decoded, up to the limit. (GDI+ sizes
    // a GIF by its own rules.)
    gui_test::TempDir dir;
    const struct {
        const char* name;
        uint16_t screenW, screenH, left, top, w, h;
        int32_t width, height;
    } loads[] = {
        {"frame inside a larger screen", 64, 32, 5, 3, 2, 2, 64, 32},
        {"screen without a width", 0, 3, 5, 1, 1, 1, 6, 3},
        {"a small frame on the largest screen allowed", 8192, 2048, 7, 9, 1, 1, 8192, 2048},
        {"a small frame on the largest square screen allowed", 4096, 4096, 7, 9, 1, 1, 4096, 4096},
    };
    for (const auto& c : loads) {
        const std::string path = dir.file("loads.gif");
        gui_test::writeFile(path, gifOnScreen(c.screenW, c.screenH, c.left, c.top, c.w, c.h));
        int32_t w = 0, h = 0;
        ASSERT_TRUE(DefaultImageDecoder().ReadSize(path, w, h)) << c.name;
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.width, c.height)) << c.name;
        RgbaImage out;
        ASSERT_TRUE(DefaultImageDecoder().Decode(path, out)) << c.name;
        ASSERT_EQ(std::make_pair(out.width, out.height), std::make_pair(c.width, c.height)) << c.name;
        const size_t at = (size_t(c.top) * size_t(out.width) + c.left) * 4;
        EXPECT_EQ(
            std::vector<uint8_t>(out.pixels.begin() + ptrdiff_t(at), out.pixels.begin() + ptrdiff_t(at + 4)),
            (std::vector<uint8_t>{255, 255, 255, 255}))
            << c.name << ": the frame's pixel";
    }

    // A canvas beyond the limit is refused before it is built, whatever the frame's size. Where the reader
    // reads the blocks otherwise than the header was read, its allocation limit still stops the canvas.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool headerGivesTheCanvas;
    } refused[] = {
        {"a 1 x 1 frame on a 16383 x 8191 screen", gifOnScreen(16383, 8191, 0, 0, 1, 1), true},
        {"a 1 x 1 frame at 8000, 8000 without a screen", gifOnScreen(0, 0, 8000, 8000, 1, 1), true},
        {"a 8000 x 1 frame on a screen without a width", gifOnScreen(0, 8000, 0, 0, 8000, 1), true},
        {"a graphic-control extension's empty first block before a 11585 x 11585 frame",
         gui_test::gifHidingItsCanvas(0xF9, 11585), false},
        {"an application extension's empty first block before a 11585 x 11585 frame",
         gui_test::gifHidingItsCanvas(0xFF, 11585), false},
        {"a hidden 5000 x 5000 frame: past the pixel limit, within it at 8 bytes a pixel",
         gui_test::gifHidingItsCanvas(0xF9, 5000), false},
    };
    for (const auto& c : refused) {
        const std::string path = dir.file("refused.gif");
        gui_test::writeFile(path, c.bytes);
        const bool watched = watchAllocations();
        int32_t w = 0, h = 0;
        RgbaImage out;
        // The caller's limit refuses the size the header gives (or there is none).
        if (c.headerGivesTheCanvas) {
            EXPECT_FALSE(DefaultImageDecoder().ReadSize(path, w, h) && PictureSizeAllowed(w, h)) << c.name;
        }
        EXPECT_FALSE(DefaultImageDecoder().Decode(path, out)) << c.name;
        if (watched) {
            EXPECT_LT(largestAllocation(), size_t{1} << 20) << c.name;
        }
    }
}

TEST(PictureDecoder, PicturesOfTheLargestSizesDecodeInTheWidestPixelFormats) {
    // The readers' allocation limit leaves room for every allowed picture in the pixel format its reader
    // builds, the widest being 8 bytes a pixel for a PNG of 16 bits a channel. (GIF canvases of the largest
    // sizes are among the loads above.)
    gui_test::TempDir dir;
    const struct {
        const char* name;
        const char* writer;
        QImage::Format pixels;
        int width, height;
    } cases[] = {
        {"p.png", "PNG", QImage::Format_RGBA64, 4096, 4096},
        {"p.bmp", "BMP", QImage::Format_RGB32, 8192, 2048},
        {"p.jpg", "JPEG", QImage::Format_RGB32, 4096, 4096},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.name) + " of " + std::to_string(c.width) + " x " +
                                 std::to_string(c.height) + " in format " + std::to_string(int(c.pixels));
        QImage image(c.width, c.height, c.pixels);
        image.fill(QColor(40, 220, 0));
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(image.save(QString::fromStdString(path), c.writer)) << what;
        image = QImage();
        RgbaImage out;
        ASSERT_TRUE(DefaultImageDecoder().Decode(path, out)) << what;
        ASSERT_EQ(std::make_pair(out.width, out.height), std::make_pair(c.width, c.height)) << what;
        const auto last = out.pixels.end() - 4;
        EXPECT_NEAR(last[0], 40, 4) << what;
        EXPECT_NEAR(last[1], 220, 4) << what;
        EXPECT_NEAR(last[2], 0, 4) << what;
        EXPECT_EQ(last[3], 255) << what;
    }
}
#endif
