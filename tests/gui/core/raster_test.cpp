#include "core/bitmap_file.h"
#include "core/paths.h"
#include "core/raster.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QImage>

#include <sys/stat.h>

using namespace gui_test;
using namespace ozm::gui;

TEST(RasterLevel, ThresholdRampAndAlpha) {
    struct Case {
        uint8_t r, g, b, a;
        uint8_t expect;
    } cases[] = {
        {127, 127, 127, 255, 0},   {128, 128, 128, 255, 255}, // grey levels either side of the threshold
        {0, 0, 255, 255, 0},       {0, 255, 0, 255, 255},     // pure blue and green
        {127, 128, 122, 255, 38},                             // on the ramp: bit 7 clear
        {255, 255, 255, 127, 127}, {255, 255, 255, 128, 128}, // white composited over black
    };
    for (const Case& c : cases)
        EXPECT_EQ(RasterLevel(c.r, c.g, c.b, c.a, 127), c.expect)
            << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a);
}

TEST(RasterConversion, ScaleAndPlacement) {
    struct Case {
        int32_t w, h, W, H, drawnW, drawnH;
    } cases[] = {
        {2048, 1536, 1024, 768, 1024, 768}, // factor 0.5
        {1000, 1000, 1920, 1080, 1080, 1080},
        {49, 10, 1024, 768, 1023, 208}, // 49 * (1024 / 49) is just below 1024
    };
    for (const Case& c : cases) {
        RasterImage r = ConvertToRaster(solid(c.w, c.h, 255, 255, 255), c.W, c.H, 127);
        EXPECT_EQ(r.width, c.drawnW) << c.w << "x" << c.h;
        EXPECT_EQ(r.height, c.drawnH) << c.w << "x" << c.h;
    }
    // Nearest-neighbour sampling of a left-white, right-black picture halves cleanly.
    RgbaImage half = solid(4, 2, 0, 0, 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            for (int k = 0; k < 3; ++k)
                half.pixels[static_cast<size_t>((y * 4 + x) * 4 + k)] = 255;
    RasterImage r = ConvertToRaster(half, 8, 8, 127);
    ASSERT_EQ(r.width, 8);
    EXPECT_EQ(r.bytes[0], 255);
    EXPECT_EQ(r.bytes[3], 255);
    EXPECT_EQ(r.bytes[4], 0);
}

class BitmapFileTest : public ::testing::Test {
protected:
    TempDir dir;
    FakeDecoder decoder;
    std::string picture(const std::string& name, RgbaImage img) {
        const std::string path = dir.file(name);
        writeFile(path, {1, 2, 3});
        decoder.pictures[path] = std::move(img);
        return path;
    }
};

TEST_F(BitmapFileTest, RowsCoverOnlyTheDrawnPictureAndAreCached) {
    CBitmapFile full(&decoder);
    ASSERT_TRUE(full.SetPath(picture("big.png", solid(2048, 1536, 255, 255, 255))));
    auto rows = full.GetRows(1024, 768);
    ASSERT_TRUE(rows);
    EXPECT_EQ(std::count(rows->begin(), rows->end(), 255), 1024 * 768);

    CBitmapFile square(&decoder);
    ASSERT_TRUE(square.SetPath(picture("square.png", solid(1000, 1000, 255, 255, 255))));
    auto sq = square.GetRows(1920, 1080);
    ASSERT_TRUE(sq);
    for (int y : {0, 1079}) {
        EXPECT_EQ((*sq)[static_cast<size_t>(y) * 1920 + 1079], 255);
        EXPECT_EQ((*sq)[static_cast<size_t>(y) * 1920 + 1080], 0);
        EXPECT_EQ((*sq)[static_cast<size_t>(y) * 1920 + 1919], 0);
    }
    EXPECT_EQ(square.GetRowPointer(1), sq->data() + 1920);

    CBitmapFile narrow(&decoder);
    ASSERT_TRUE(narrow.SetPath(picture("narrow.png", solid(49, 10, 255, 255, 255))));
    auto nr = narrow.GetRows(1024, 768);
    EXPECT_EQ((*nr)[1022], 255);
    EXPECT_EQ((*nr)[1023], 0);

    // The same size again: the same buffer, no new conversion; another size rebuilds it.
    EXPECT_EQ(square.GetRows(1920, 1080), sq);
    EXPECT_EQ(square.RasterConversions(), 1u);
    auto other = square.GetRows(1024, 768);
    EXPECT_NE(other, sq);
    EXPECT_EQ(square.RasterConversions(), 2u);
}

TEST_F(BitmapFileTest, InvalidPictureGivesDarkRowsAndNoPreview) {
    CBitmapFile bad(&decoder);
    EXPECT_FALSE(bad.SetPath(dir.file("missing.png")));
    EXPECT_EQ(bad.GetState(), CBitmapFile::kInvalid);
    EXPECT_FALSE(bad.Load()); // no retry
    auto rows = bad.GetRows(1024, 768);
    ASSERT_TRUE(rows);
    EXPECT_EQ(std::count(rows->begin(), rows->end(), 0), 1024 * 768);
    PreviewRect rect{0, 0, 100, 100};
    EXPECT_EQ(bad.GetPreview(rect), nullptr);
}

TEST_F(BitmapFileTest, PreviewKeepsTheAspectAndIsCached) {
    CBitmapFile pic(&decoder);
    ASSERT_TRUE(pic.SetPath(picture("wide.png", solid(200, 100, 255, 255, 255))));
    PreviewRect rect{10, 20, 110, 120};
    const RasterImage* preview = pic.GetPreview(rect);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(rect.right, 110);
    EXPECT_EQ(rect.bottom, 70);
    PreviewRect again{10, 20, 110, 120};
    EXPECT_EQ(pic.GetPreview(again), preview);
}

TEST_F(BitmapFileTest, PathLengthCountsUtf16Units) {
    // A path of exactly 259 units loads; one of 260 stays in state 1 without being opened.
    std::string base = dir.path().string() + "/";
    std::string deep = base;
    while (deep.size() < 259 - 20)
        deep += "d123456789/";
    const std::string name259 = deep + std::string(259 - deep.size() - 4, 'x') + ".png";
    ASSERT_EQ(Utf16Length(name259), 259);
    decoder.pictures[name259] = solid(2, 2, 255, 255, 255);
    writeFile(name259, {0});
    CBitmapFile ok(&decoder);
    EXPECT_TRUE(ok.SetPath(name259));

    const std::string name260 = deep + std::string(260 - deep.size() - 4, 'x') + ".png";
    CBitmapFile tooLong(&decoder);
    const int before = decoder.decodes;
    EXPECT_FALSE(tooLong.SetPath(name260));
    EXPECT_EQ(tooLong.GetState(), CBitmapFile::kPathSet);
    EXPECT_EQ(decoder.decodes, before);

    // A two-byte character counts once; invalid UTF-8 fails the conversion.
    EXPECT_EQ(Utf16Length("\xc3\xa4"), 1);
    EXPECT_EQ(Utf16Length("\xf0\x9f\x98\x80"), 2);
    CBitmapFile invalid(&decoder);
    EXPECT_FALSE(invalid.SetPath(base + "\xff.png"));
    EXPECT_EQ(invalid.GetState(), CBitmapFile::kPathSet);
}

TEST_F(BitmapFileTest, SpecialFilesAreNeverOpened) {
    const std::string fifo = dir.file("pipe.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    decoder.pictures[fifo] = solid(2, 2, 0, 0, 0);
    decoder.pictures["/dev/zero"] = solid(2, 2, 0, 0, 0);
    for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("relative/a.png")}) {
        CBitmapFile pic; // the real decoder: it would block on the FIFO and read /dev/zero forever
        EXPECT_FALSE(pic.SetPath(path)) << path;
        EXPECT_EQ(pic.GetState(), CBitmapFile::kInvalid) << path;
    }
}

TEST(QtDecoder, ReadsTheFourFormatsOnlyAsTheirExtensionSays) {
    TempDir dir;
    QImage image(8, 4, QImage::Format_ARGB32);
    image.fill(QColor(0, 0, 0));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            image.setPixelColor(x, y, QColor(255, 255, 255));
    for (const char* name : {"a.png", "a.bmp", "a.jpg"}) {
        const std::string path = dir.file(name);
        ASSERT_TRUE(image.save(QString::fromStdString(path))) << name;
        RgbaImage out;
        ASSERT_TRUE(DefaultImageDecoder().Decode(path, out)) << name;
        EXPECT_EQ(out.width, 8);
        EXPECT_EQ(out.height, 4);
        EXPECT_GT(out.pixels[0], 200) << name;    // top-left white
        EXPECT_LT(out.pixels[7 * 4], 60) << name; // top-right black
    }
    // QtGui writes no GIF: a 1 x 1 white one by hand.
    writeFile(dir.file("w.gif"),
              {'G', 'I',  'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0,   0,
               0,   0x2C, 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, 0x44, 0x01, 0,    0x3B});
    {
        RgbaImage gif;
        ASSERT_TRUE(DefaultImageDecoder().Decode(dir.file("w.gif"), gif));
        EXPECT_EQ(gif.width, 1);
        EXPECT_EQ(gif.pixels, (std::vector<uint8_t>{255, 255, 255, 255}));
    }
    // BMP content under a PNG name is not read as BMP.
    std::filesystem::copy_file(dir.file("a.bmp"), dir.file("b.png"));
    RgbaImage out;
    EXPECT_FALSE(DefaultImageDecoder().Decode(dir.file("b.png"), out));
    // A format outside the four (an icon) is refused even with content detection.
    ASSERT_TRUE(image.save(QString::fromStdString(dir.file("c.ico")), "ico"));
    EXPECT_FALSE(DefaultImageDecoder().Decode(dir.file("c.ico"), out));
}

TEST(QtDecoder, OpensOnlyRegularFiles) {
    // The decoder itself refuses special files, whoever calls it: opening a FIFO would block for good and
    // /dev/zero would read without end.
    TempDir dir;
    const std::string fifo = dir.file("pipe.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directories(dir.file("folder.png"));
    for (const std::string& path : {fifo, std::string("/dev/zero"), dir.file("folder.png"), std::string()}) {
        RgbaImage out;
        EXPECT_FALSE(DefaultImageDecoder().Decode(path, out)) << path;
    }
}

TEST(QtDecoder, HugeDimensionsAreRefusedFromTheHeader) {
    // A PNG signature and an IHDR chunk claiming 100000 x 100000 pixels, with no pixel data.
    std::vector<uint8_t> png = {0x89, 'P',  'N',  'G',  0x0D, 0x0A, 0x1A, 0x0A, 0,    0, 0, 13, 'I', 'H', 'D',
                                'R',  0x00, 0x01, 0x86, 0xA0, 0x00, 0x01, 0x86, 0xA0, 8, 6, 0,  0,   0};
    const uint32_t crc = 0; // a wrong CRC would also fail; the size check comes first either way
    for (int i = 3; i >= 0; --i)
        png.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    TempDir dir;
    writeFile(dir.file("huge.png"), png);
    CBitmapFile pic;
    EXPECT_FALSE(pic.SetPath(dir.file("huge.png")));
    EXPECT_EQ(pic.GetState(), CBitmapFile::kInvalid);
}

// The size in the header decides before anything is decoded: a picture past the per-picture limit, or
// past what the document's pictures may still hold, is not decoded at all.
TEST(PictureLimits, HeaderSizeIsCheckedBeforeDecoding) {
    TempDir dir;
    FakeDecoder decoder;
    auto budget = std::make_shared<PictureBudget>(40);
    std::vector<std::string> paths;
    for (const char* name : {"a.gif", "b.gif", "c.gif", "huge.gif"}) {
        paths.push_back(dir.file(name));
        writeFile(paths.back(), {1});
        decoder.pictures[paths.back()] = solid(4, 4, 255, 255, 255);
    }
    // 60 bytes of GIF can claim 9004 x 7196 pixels (260 MB decoded).
    decoder.headerSizes[paths[3]] = {9004, 7196};
    CBitmapFile huge(&decoder, budget);
    EXPECT_FALSE(huge.SetPath(paths[3]));
    EXPECT_EQ(decoder.decodes, 0);
    EXPECT_EQ(budget->Left(), 40u);

    auto a = std::make_unique<CBitmapFile>(&decoder, budget);
    CBitmapFile b(&decoder, budget), c(&decoder, budget);
    EXPECT_TRUE(a->SetPath(paths[0]));
    EXPECT_TRUE(b.SetPath(paths[1]));
    EXPECT_EQ(budget->Left(), 8u);
    EXPECT_FALSE(c.SetPath(paths[2])); // 16 more pixels than the budget has left
    EXPECT_EQ(decoder.decodes, 2);
    a.reset(); // its pixels go back to the budget
    EXPECT_EQ(budget->Left(), 24u);
    CBitmapFile d(&decoder, budget);
    EXPECT_TRUE(d.SetPath(paths[2]));

    EXPECT_TRUE(PictureSizeAllowed(1920 * 2, 1200 * 2));
    EXPECT_TRUE(PictureSizeAllowed(4096, 4096));
    EXPECT_FALSE(PictureSizeAllowed(8193, 1));
    EXPECT_FALSE(PictureSizeAllowed(8192, 2049));
}

TEST(PictureNames, ShortNamesAndDisplayNames) {
    EXPECT_EQ(ShortName("C:\\x\\set\\a.bmp"), "...\\set\\a.bmp");
    EXPECT_EQ(ShortName("C:\\a.bmp"), "C:\\a.bmp");
    EXPECT_EQ(ShortName("/data/set/a.bmp"), ".../set/a.bmp");
    EXPECT_EQ(CBitmapFile::MakeDisplayName("...\\set\\a.bmp", 1, true), "...\\set\\a.bmp (2)");
    EXPECT_EQ(CBitmapFile::MakeDisplayName("...\\set\\a.bmp", 2, true), "...\\set\\a.bmp (3)");
    EXPECT_EQ(CBitmapFile::MakeDisplayName("x", 0, false), "x (invalid)");
    EXPECT_EQ(CBitmapFile::MakeDisplayName("x", 1, false), "x (invalid, 2)");
}

TEST(PicturePaths, RelativeRecordsUseBackslashesAndJoinBack) {
    EXPECT_EQ(RelativeRecord("/s/set/script.vas", "/s/set/p.png"), ".\\p.png");
    EXPECT_EQ(RelativeRecord("/s/set/script.vas", "/s/other/sub/p.png"), "..\\other\\sub\\p.png");
    EXPECT_EQ(RelativeRecord("/s/set/script.vas", "/q/p.png"), "..\\..\\q\\p.png");
    EXPECT_EQ(JoinRecord("/s/set/script.vas", "..\\other\\sub\\p.png"), "/s/other/sub/p.png");
    EXPECT_EQ(JoinRecord("/s/set/script.vas", "./p.png"), "/s/set/p.png");
    EXPECT_FALSE(JoinRecord("/s/set/script.vas", ".\\" + std::string(300, 'a')));
    // A "\" inside a name (POSIX) has no relative record: the path is stored whole.
    EXPECT_FALSE(RelativeRecord("/s/set/script.vas", "/s/set/x\\y.png"));
    EXPECT_FALSE(RelativeRecord("/s/set/script.vas", "/s/a\\b/p.png"));
}
