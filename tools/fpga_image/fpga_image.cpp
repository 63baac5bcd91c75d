/*
 * Builds synthetic .bit files from options. buildFpgaImage first settles the data size, either
 * from dataSize or from fileSize minus the header length, which does not depend on the size value.
 * It then builds the data: fill, the design record with its CRC, and 0xFF padding. Only after that
 * is the header built with the real data length, so the length field always matches the bytes that
 * follow it.
 */
#include "fpga_image.h"

#include <ozm/platform/crc32.h>

#include <algorithm>
#include <stdexcept>

namespace ozm::tools {

namespace {

void putBe16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
}

void putBe32(std::vector<uint8_t>& v, uint32_t x) {
    for (int shift = 24; shift >= 0; shift -= 8)
        v.push_back(static_cast<uint8_t>(x >> shift));
}

// A keyed text field; the length counts the terminating zero, as design tools write it.
void putText(std::vector<uint8_t>& v, char key, const std::string& text) {
    v.push_back(static_cast<uint8_t>(key));
    // The length counts the terminating zero: "abc" is written as 3 key-free bytes plus a zero,
    // with length 4.
    putBe16(v, static_cast<uint16_t>(text.size() + 1));
    v.insert(v.end(), text.begin(), text.end());
    v.push_back(0);
}

constexpr size_t kLeadingFill = 32;
// 4 sync + 8 magic + 4 id + 4 length + 4 CRC = 24.
constexpr size_t kRecordOverhead = 24; // sync, magic, id, length, CRC

} // namespace

FpgaImageOptions defaultImageOptions(uint32_t designId) {
    FpgaImageOptions o;
    o.designId = designId;
    if (designId == kBasicDesign) {
        o.designName = "ozm_basic_sim";
        o.date = "2020/03/20";
        o.time = "09:00:00";
        o.payloadLength = 65536;
        o.dataSize = 1000060; // 243 writes of 4096, one of 636 and a last one of 4096
    } else {
        o.fileSize = 262657; // 63 writes of 4096, one of 513 and a last one of 4096
    }
    return o;
}

std::vector<uint8_t> buildFpgaData(const FpgaImageOptions& o, uint32_t dataSize) {
    std::vector<uint8_t> d(kLeadingFill, 0xFF);
    const size_t recordStart = d.size();
    d.insert(d.end(), {0xAA, 0x99, 0x55, 0x66});
    const char magic[] = "OZMSIMD1";
    d.insert(d.end(), magic, magic + 8);
    putBe32(d, o.designId);
    putBe32(d, o.payloadLength);
    // Deterministic filler: a 32-bit xorshift stream from the seed.
    uint32_t x = o.seed ? o.seed : 0x9E3779B9u;
    for (uint32_t i = 0; i < o.payloadLength; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        d.push_back(static_cast<uint8_t>(x));
    }
    // The CRC skips the 4-byte sync word and covers the magic through the end of the payload.
    const uint32_t crc = ozm::platform::crc32(d.data() + recordStart + 4, d.size() - recordStart - 4);
    putBe32(d, crc);
    // A dataSize of 0 means no padding, and a size below the record throws rather than cut it
    // short.
    if (dataSize != 0) {
        if (dataSize < d.size())
            throw std::invalid_argument("data size too small for the design record");
        d.resize(dataSize, 0xFF);
    }
    return d;
}

std::vector<uint8_t> buildFpgaHeader(const FpgaImageOptions& o, uint32_t dataSize) {
    std::vector<uint8_t> h;
    putBe16(h, 9);
    h.insert(h.end(), {0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x00});
    putBe16(h, 1);
    putText(h, 'a', o.designName);
    putText(h, 'b', o.part);
    putText(h, 'c', o.date);
    putText(h, 'd', o.time);
    h.push_back('e');
    putBe32(h, dataSize);
    return h;
}

std::vector<uint8_t> buildFpgaImage(const FpgaImageOptions& o) {
    uint32_t dataSize = o.dataSize;
    // dataSize wins when both sizes are set. For the high-speed defaults the header is 13 + 32 +
    // 15 + 14 + 12 + 5 = 91 bytes, so the data is 262657 - 91 = 262566 bytes.
    if (dataSize == 0 && o.fileSize != 0) {
        const size_t headerSize = buildFpgaHeader(o, 0).size();
        // The smallest valid file holds the header, the fill, the record overhead and the payload.
        if (o.fileSize < headerSize + kLeadingFill + kRecordOverhead + o.payloadLength)
            throw std::invalid_argument("file size too small for the design record");
        dataSize = static_cast<uint32_t>(o.fileSize - headerSize);
    }
    std::vector<uint8_t> data = buildFpgaData(o, dataSize);
    std::vector<uint8_t> image = buildFpgaHeader(o, static_cast<uint32_t>(data.size()));
    image.insert(image.end(), data.begin(), data.end());
    return image;
}

} // namespace ozm::tools
