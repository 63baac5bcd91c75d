#include "png_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <zlib.h>

namespace {

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

} // namespace

bool readPng(const std::string& path, GreyPicture& picture, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open the file";
        return false;
    }
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0) {
        error = "not a PNG file";
        return false;
    }

    std::uint32_t width = 0, height = 0;
    int channels = 0;
    bool haveHeader = false, haveEnd = false;
    std::vector<std::uint8_t> compressed;
    for (std::size_t pos = 8; pos + 12 <= file.size() && !haveEnd;) {
        const std::uint32_t length = bigEndian32(&file[pos]);
        if (length > file.size() - pos - 12) {
            error = "truncated chunk";
            return false;
        }
        const std::uint8_t* type = &file[pos + 4];
        const std::uint8_t* data = &file[pos + 8];
        if (std::memcmp(type, "IHDR", 4) == 0 && length >= 13) {
            width = bigEndian32(data);
            height = bigEndian32(data + 4);
            const int depth = data[8], colour = data[9], interlace = data[12];
            if (depth != 8 || interlace != 0 || data[10] != 0 || data[11] != 0) {
                error = "only 8-bit, non-interlaced pictures are read";
                return false;
            }
            switch (colour) {
            case 0: channels = 1; break; // grey
            case 2: channels = 3; break; // RGB
            case 4: channels = 2; break; // grey + alpha
            case 6: channels = 4; break; // RGBA
            default:
                error = "palette pictures are not read";
                return false;
            }
            if (width == 0 || height == 0 || width > 16384 || height > 16384) {
                error = "picture size out of range";
                return false;
            }
            haveHeader = true;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            compressed.insert(compressed.end(), data, data + length);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            haveEnd = true;
        }
        pos += 12 + std::size_t(length);
    }
    if (!haveHeader || compressed.empty()) {
        error = "no picture header or no picture data";
        return false;
    }

    // Each row: one filter byte, then width * channels bytes.
    const std::size_t stride = std::size_t(width) * channels;
    std::vector<std::uint8_t> raw((stride + 1) * height);
    uLongf rawSize = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &rawSize, compressed.data(), static_cast<uLong>(compressed.size())) != Z_OK ||
        rawSize != raw.size()) {
        error = "damaged picture data";
        return false;
    }

    std::vector<std::uint8_t> previous(stride, 0), current(stride);
    picture.width = int(width);
    picture.height = int(height);
    picture.pixels.assign(std::size_t(width) * height, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = &raw[y * (stride + 1)];
        const int filter = row[0];
        for (std::size_t x = 0; x < stride; ++x) {
            const int a = x >= std::size_t(channels) ? current[x - channels] : 0;
            const int b = previous[x];
            const int c = x >= std::size_t(channels) ? previous[x - channels] : 0;
            int predicted = 0;
            switch (filter) {
            case 0: predicted = 0; break;
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = (a + b) / 2; break;
            case 4: predicted = paeth(a, b, c); break;
            default:
                error = "unknown row filter";
                return false;
            }
            current[x] = std::uint8_t(row[1 + x] + predicted);
        }
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = &current[std::size_t(x) * channels];
            // Grey from RGB with the usual luma weights (integer, rounded).
            picture.pixels[std::size_t(y) * width + x] =
                channels >= 3 ? std::uint8_t((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000) : p[0];
        }
        previous.swap(current);
    }
    return true;
}
