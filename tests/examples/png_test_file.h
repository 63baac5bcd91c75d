// PNG files made for tests of the upload example's reader (and its fuzz seeds).
#pragma once
#include <zlib.h>

#include <cstdint>
#include <vector>

namespace png_test {

inline void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(uint8_t(v >> s));
}

inline void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put32(out, uint32_t(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// A PNG of width x height with `colour` (0 grey, 2 RGB, 4 grey+alpha, 6 RGBA) whose IDAT holds `idat`.
inline std::vector<uint8_t> png(uint32_t width, uint32_t height, uint8_t colour,
                                const std::vector<uint8_t>& idat) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put32(header, width);
    put32(header, height);
    header.insert(header.end(), {8, colour, 0, 0, 0});
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", idat);
    chunk(out, "IEND", {});
    return out;
}

// The zlib form of `raw` (the filtered rows).
inline std::vector<uint8_t> packed(const std::vector<uint8_t>& raw) {
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> out(size);
    compress(out.data(), &size, raw.data(), uLong(raw.size()));
    out.resize(size);
    return out;
}

} // namespace png_test
