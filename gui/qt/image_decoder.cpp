// The picture decoder over QtGui's image reader. Only BMP, JPEG, GIF and PNG are read. The file's first bytes
// choose the reader: content that carries none of the four signatures is refused before any reader sees it
// (a reader forced onto foreign bytes may decode them at length), and a file whose extension names one of
// the four must carry that format's signature. Orientation tags are not applied, an animated GIF gives its
// first frame, and the picture's size is read from its header (ReadSize) for the caller's limits, and checked
// again before the pixels are decoded and on the decoded picture. A GIF's size is that of the canvas its
// reader builds, not the frame size the reader reports; it is read here from the file's blocks, and the
// reader may read some blocks otherwise. So the reader itself runs under an allocation limit derived from the
// picture-size limit and the pixel format of its reader (image_decoder.h): every allowed picture decodes, and
// whatever the header reading gave, no canvas beyond the limit is allocated. Only regular files of bounded
// size are opened: opening a FIFO blocks for good and a device file reads without end.
#include "image_decoder.h"

#include "core/raster.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace ozm::gui {

namespace {

QByteArray formatOfExtension(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t separator = path.find_last_of("/\\");
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator))
        return {};
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == "bmp" || ext == "dib")
        return "bmp";
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif")
        return "jpeg";
    if (ext == "gif")
        return "gif";
    if (ext == "png")
        return "png";
    return {};
}

// The format the file's first bytes announce; empty for content of none of the four formats.
QByteArray formatOfContent(QFile& file) {
    const QByteArray head = file.peek(8);
    if (head.startsWith("BM"))
        return "bmp";
    if (head.startsWith("\xFF\xD8\xFF"))
        return "jpeg";
    if (head.startsWith("GIF8"))
        return "gif";
    if (head.startsWith("\x89PNG\r\n\x1A\n"))
        return "png";
    return {};
}

// The size of the picture the GIF reader builds from a GIF's first frame: it draws the frame on a canvas of
// the logical screen, a side of 0 taken from the frame's offset plus its size. The reader reports the frame's
// size instead when the screen is much larger than the frame, so it is read here from the file's blocks up to
// the first image descriptor. False when no image descriptor follows. The file is left where it was.
bool gifCanvasSize(QFile& file, QSize& size) {
    const qint64 start = file.pos();
    auto byte = [&file](int& value) {
        char c = 0;
        if (!file.getChar(&c))
            return false;
        value = static_cast<uint8_t>(c);
        return true;
    };
    auto word = [&byte](int& value) {
        int low = 0, high = 0;
        if (!byte(low) || !byte(high))
            return false;
        value = low | (high << 8);
        return true;
    };
    auto skip = [&file](qint64 n) { return file.skip(n) == n; };
    bool found = false;
    int screenWidth = 0, screenHeight = 0, flags = 0;
    if (skip(6) && word(screenWidth) && word(screenHeight) && byte(flags) && skip(2) &&
        (!(flags & 0x80) || skip(3 << ((flags & 7) + 1)))) {
        int introducer = 0;
        while (!found && byte(introducer)) {
            if (introducer == 0x2C) { // image descriptor
                int left = 0, top = 0, width = 0, height = 0;
                if (!word(left) || !word(top) || !word(width) || !word(height))
                    break;
                size = QSize(screenWidth > 0 ? screenWidth : left + width,
                             screenHeight > 0 ? screenHeight : top + height);
                found = true;
            } else if (introducer == 0x21) { // extension: a label, then data blocks up to an empty one
                int length = 0;
                if (!skip(1))
                    break;
                while (byte(length) && length > 0 && skip(length)) {
                }
                if (length != 0)
                    break;
            } else {
                break; // the trailer, or no block at all
            }
        }
    }
    return file.seek(start) && found;
}

bool regularFileOfAllowedSize(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path p(path); // narrow paths are UTF-8
    if (path.empty() || !fs::is_regular_file(fs::status(p, ec)) || ec)
        return false;
    const uintmax_t size = fs::file_size(p, ec);
    return !ec && size <= kMaxPictureFileBytes;
}

// Opens a picture file for reading as the format its content announces and gives the size of the picture
// it holds; false when it is not a regular file of allowed size, its content is none of the four formats, its
// extension names another, or its size cannot be read.
bool openPicture(const std::string& path, QFile& file, QImageReader& reader, QSize& size) {
    if (!regularFileOfAllowedSize(path))
        return false;
    file.setFileName(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Checked again on the open file: the path may have changed between the check and the open.
    if (file.isSequential() || file.size() < 0 || static_cast<uint64_t>(file.size()) > kMaxPictureFileBytes)
        return false;
    const QByteArray format = formatOfContent(file);
    if (format.isEmpty())
        return false;
    const QByteArray named = formatOfExtension(path);
    if (!named.isEmpty() && named != format)
        return false;
    if (format == "gif" && !gifCanvasSize(file, size))
        return false;
    reader.setDevice(&file);
    reader.setFormat(format);
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(false);
    if (!reader.canRead())
        return false;
    if (format != "gif")
        size = reader.size();
    return size.isValid();
}

class QtImageDecoder : public IImageDecoder {
public:
    bool ReadSize(const std::string& path, int32_t& width, int32_t& height) override {
        QFile file;
        QImageReader reader;
        QSize size;
        if (!openPicture(path, file, reader, size))
            return false;
        width = size.width();
        height = size.height();
        return true;
    }

    bool Decode(const std::string& path, RgbaImage& out) override {
        QFile file;
        QImageReader reader;
        QSize size;
        // The file may have changed since its size was read: the limits hold for what is decoded here.
        if (!openPicture(path, file, reader, size) || !PictureSizeAllowed(size.width(), size.height()))
            return false;
        QImage image = ReadPictureWithinLimit(reader);
        if (image.isNull() || !PictureSizeAllowed(image.width(), image.height()))
            return false;
        image = image.convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            return false;
        out.width = image.width();
        out.height = image.height();
        out.pixels.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 4, 0);
        uint8_t* dst = out.pixels.data();
        for (int y = 0; y < out.height; ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < out.width; ++x) {
                *dst++ = static_cast<uint8_t>(qRed(line[x]));
                *dst++ = static_cast<uint8_t>(qGreen(line[x]));
                *dst++ = static_cast<uint8_t>(qBlue(line[x]));
                *dst++ = static_cast<uint8_t>(qAlpha(line[x]));
            }
        }
        return true;
    }
};

} // namespace

QImage ReadPictureWithinLimit(QImageReader& reader) {
    static std::mutex turn;
    const std::lock_guard lock(turn);
    QImageReader::setAllocationLimit(PictureReaderLimitMiB(reader.format() == "png" ? 8 : 4));
    return reader.read();
}

IImageDecoder& DefaultImageDecoder() {
    static QtImageDecoder decoder;
    return decoder;
}

} // namespace ozm::gui
