// The picture decoder over QtGui's image reader. Only BMP, JPEG, GIF and PNG are read; a file whose
// extension names one of them is read only as that format, never as whatever its content resembles.
// Orientation tags are not applied, an animated GIF gives its first frame, and the picture's size is
// checked from its header before any pixel is allocated.
#include "raster.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <algorithm>
#include <cctype>

namespace ozm::gui {

namespace {

// Memory one reader may allocate, in MiB: the largest allowed picture as 32-bit pixels and some room.
constexpr int kAllocationLimitMiB = 512;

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

bool allowedFormat(const QByteArray& format) {
    const QByteArray f = format.toLower();
    return f == "bmp" || f == "jpeg" || f == "jpg" || f == "gif" || f == "png";
}

class QtImageDecoder : public IImageDecoder {
public:
    bool Decode(const std::string& path, RgbaImage& out) override {
        QFile file(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QByteArray format = formatOfExtension(path);
        if (format.isEmpty()) {
            // No known extension: the content decides, among the four formats only.
            format = QImageReader::imageFormat(&file);
            file.seek(0);
            if (!allowedFormat(format))
                return false;
        }
        QImageReader reader(&file, format);
        reader.setAutoDetectImageFormat(false);
        reader.setDecideFormatFromContent(false);
        reader.setAutoTransform(false);
        reader.setAllocationLimit(kAllocationLimitMiB);
        if (!reader.canRead())
            return false;
        const QSize size = reader.size();
        if (size.isValid() && !PictureSizeAllowed(size.width(), size.height()))
            return false;
        QImage image = reader.read();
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

IImageDecoder& DefaultImageDecoder() {
    static QtImageDecoder decoder;
    return decoder;
}

} // namespace ozm::gui
