/*
 * Reads an 8-bit, non-interlaced PNG from a file or from memory and returns the centred part that
 * fits a given size as one grey byte per pixel. readPng loads the whole file and hands its bytes
 * to readPngBytes. That function walks the chunks, taking the size and pixel layout from IHDR and
 * joining every IDAT payload until IEND. It then refuses sizes the compressed data cannot hold,
 * inflates one row at a time with zlib and undoes each row's filter against the row above. Only
 * rows and columns inside the centred window reach the output.
 */
#include "png_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <zlib.h>

namespace {

// PNG stores lengths and sizes most significant byte first; the bytes 00 00 01 E0 give 480.
std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The Paeth predictor returns whichever of left (a), above (b) or upper-left (c) is nearest to a +
// b - c, preferring a, then b, on ties; a=10, b=20, c=15 gives p=15 and distances 5, 5, 0, so c.
int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

} // namespace

bool readPng(const std::string& path, int maxWidth, int maxHeight, GreyPicture& picture, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open the file";
        return false;
    }
    // The extra parentheses keep this a variable definition rather than a function declaration.
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    return readPngBytes(file.data(), file.size(), maxWidth, maxHeight, picture, error);
}

bool readPngBytes(const std::uint8_t* file, std::size_t size, int maxWidth, int maxHeight,
                  GreyPicture& picture, std::string& error) {
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The size test comes first so memcmp never reads past a shorter input.
    if (size < 8 || std::memcmp(file, signature, 8) != 0) {
        error = "not a PNG file";
        return false;
    }

    std::uint32_t width = 0, height = 0;
    int channels = 0;
    bool haveHeader = false, haveEnd = false;
    std::vector<std::uint8_t> compressed;
    // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so 12 bytes besides
    // the data; the walk stops at IEND or when no whole chunk header is left.
    for (std::size_t pos = 8; pos + 12 <= size && !haveEnd;) {
        const std::uint32_t length = bigEndian32(&file[pos]);
        // The length is compared against the room left rather than added to pos, so a huge length
        // cannot wrap the sum; pos + 12 <= size keeps the subtraction from going below zero.
        if (length > size - pos - 12) {
            error = "truncated chunk";
            return false;
        }
        const std::uint8_t* type = &file[pos + 4];
        const std::uint8_t* data = &file[pos + 8];
        // An IHDR shorter than 13 bytes is passed over like an unknown chunk; bytes 10 and 11
        // (compression and filter method) must be 0.
        if (std::memcmp(type, "IHDR", 4) == 0 && length >= 13) {
            width = bigEndian32(data);
            height = bigEndian32(data + 4);
            const int depth = data[8], colour = data[9], interlace = data[12];
            if (depth != 8 || interlace != 0 || data[10] != 0 || data[11] != 0) {
                error = "only 8-bit, non-interlaced pictures are read";
                return false;
            }
            // At depth 8 the colour type fixes the bytes per pixel; type 3 and any other value are
            // refused.
            switch (colour) {
            case 0:
                channels = 1;
                break; // grey
            case 2:
                channels = 3;
                break; // RGB
            case 4:
                channels = 2;
                break; // grey + alpha
            case 6:
                channels = 4;
                break; // RGBA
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
            // The compressed stream may be split over several IDAT chunks, which are joined in
            // file order.
            compressed.insert(compressed.end(), data, data + length);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            haveEnd = true;
        }
        // Steps over the data and the 4-byte CRC to the next chunk.
        pos += 12 + std::size_t(length);
    }
    if (!haveHeader || compressed.empty()) {
        error = "no picture header or no picture data";
        return false;
    }

    // Each row: one filter byte, then width * channels bytes. DEFLATE expands at most 1032 to 1, so data
    // of this size cannot hold more.
    const std::size_t stride = std::size_t(width) * channels;
    // For 1920 RGB pixels per row, stride is 5760 and rawSize 5761 * 1080 = 6,221,880, so at least
    // 6028 compressed bytes are needed before anything is allocated.
    const std::uint64_t rawSize = std::uint64_t(stride + 1) * height;
    if (rawSize / 1032 > compressed.size() + 1) {
        error = "picture data too short for its size";
        return false;
    }

    // Only the rows and columns that land on the DMD are kept; the rows are inflated one at a time.
    const std::uint32_t keptWidth = std::min<std::uint32_t>(width, std::uint32_t(std::max(maxWidth, 0)));
    // A negative limit becomes 0 and ends in the "no room" error below.
    const std::uint32_t keptHeight = std::min<std::uint32_t>(height, std::uint32_t(std::max(maxHeight, 0)));
    if (keptWidth == 0 || keptHeight == 0) {
        error = "no room for the picture";
        return false;
    }
    // Offsets that centre the kept window; a 1920-wide picture on 1024 columns starts at column
    // 448.
    const std::uint32_t left = (width - keptWidth) / 2, top = (height - keptHeight) / 2;
    // Zero-initialising leaves zalloc, zfree and opaque null, so zlib uses its own allocator.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        error = "damaged picture data";
        return false;
    }
    z.next_in = compressed.data();
    z.avail_in = static_cast<uInt>(compressed.size());
    // The row above the first row counts as zeros for the filters, hence previous starts zeroed.
    std::vector<std::uint8_t> row(stride + 1), previous(stride, 0), current(stride);
    picture.width = int(keptWidth);
    picture.height = int(keptHeight);
    picture.pixels.assign(std::size_t(keptWidth) * keptHeight, 0);
    bool ok = true;
    // Every row is decoded, even outside the window, because each filter depends on the row above.
    for (std::uint32_t y = 0; y < height && ok; ++y) {
        z.next_out = row.data();
        z.avail_out = static_cast<uInt>(row.size());
        // inflate can return Z_OK after filling only part of the row, so it is called until the
        // row is full; Z_STREAM_END is accepted only if the row is also full, and any other result
        // fails.
        while (z.avail_out > 0) {
            const int result = inflate(&z, Z_NO_FLUSH);
            if (result == Z_OK)
                continue;
            ok = result == Z_STREAM_END && z.avail_out == 0; // the data end with this row, or too early
            break;
        }
        if (!ok) {
            error = "damaged picture data";
            break;
        }
        const int filter = row[0];
        for (std::size_t x = 0; x < stride; ++x) {
            // a and c are the same channel one pixel to the left, in this row and the one above;
            // for the first pixel both count as 0.
            const int a = x >= std::size_t(channels) ? current[x - channels] : 0;
            const int b = previous[x];
            const int c = x >= std::size_t(channels) ? previous[x - channels] : 0;
            int predicted = 0;
            switch (filter) {
            case 0:
                predicted = 0;
                break;
            case 1:
                predicted = a;
                break;
            case 2:
                predicted = b;
                break;
            case 3:
                // The average filter rounds down; int arithmetic keeps a + b from wrapping.
                predicted = (a + b) / 2;
                break;
            case 4:
                predicted = paeth(a, b, c);
                break;
            default:
                error = "unknown row filter";
                ok = false;
                break;
            }
            if (!ok)
                break;
            // The sum wraps modulo 256 through the byte cast, as the filters require.
            current[x] = std::uint8_t(row[1 + x] + predicted);
        }
        if (ok && y >= top && y < top + keptHeight) {
            for (std::uint32_t x = 0; x < keptWidth; ++x) {
                const std::uint8_t* p = &current[std::size_t(left + x) * channels];
                // Grey from RGB with the usual luma weights (integer, rounded).
                picture.pixels[std::size_t(y - top) * keptWidth + x] =
                    channels >= 3 ? std::uint8_t((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000) : p[0];
            }
        }
        // The decoded row becomes the row above for the next one; current is overwritten position
        // by position before it is read again.
        previous.swap(current);
    }
    // Reached on success and on every failure after inflateInit; on failure picture keeps its size
    // and whatever rows were already written.
    inflateEnd(&z);
    return ok;
}
