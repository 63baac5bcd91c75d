#include "fpga_image.h"

#include <algorithm>

namespace ozm::tools {

namespace {

void be16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}

void be32(std::vector<uint8_t>& v, uint32_t x) {
    be16(v, uint16_t(x >> 16));
    be16(v, uint16_t(x));
}

void text(std::vector<uint8_t>& v, char key, const std::string& s) {
    v.push_back(uint8_t(key));
    be16(v, uint16_t(s.size() + 1));
    v.insert(v.end(), s.begin(), s.end());
    v.push_back(0);
}

uint32_t crc32(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

constexpr size_t kLeadingFill = 32;
constexpr size_t kRecordOverhead = 24;

} // namespace

BitFileOptions highSpeedImage() {
    return {};
}

BitFileOptions basicImage() {
    BitFileOptions o;
    o.design = "ozm_basic_sim;UserID=0xFFFFFFFF";
    o.date = "2020/03/20";
    o.time = "09:00:00";
    o.designId = 2;
    return o;
}

std::vector<uint8_t> makeBitFile(const BitFileOptions& o) {
    std::vector<uint8_t> file;
    be16(file, 9);
    for (uint8_t b : {0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x00})
        file.push_back(b);
    be16(file, 1);
    text(file, 'a', o.design);
    text(file, 'b', o.part);
    text(file, 'c', o.date);
    text(file, 'd', o.time);
    file.push_back('e');
    const size_t header = file.size() + 4;
    if (o.size < header + kLeadingFill + kRecordOverhead)
        return {};
    const size_t data = o.size - header;
    be32(file, uint32_t(data));

    file.insert(file.end(), kLeadingFill, 0xFF);
    const uint32_t payload = uint32_t(std::min<size_t>(o.payload, data - kLeadingFill - kRecordOverhead));
    const size_t record = file.size();
    for (uint8_t b : {0xAA, 0x99, 0x55, 0x66})
        file.push_back(b);
    for (char c : std::string("OZMSIMD1"))
        file.push_back(uint8_t(c));
    be32(file, o.designId);
    be32(file, payload);
    uint32_t x = 0x9E3779B9u ^ o.designId; // xorshift filler, fixed per design
    for (uint32_t i = 0; i < payload; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        file.push_back(uint8_t(x));
    }
    be32(file, crc32(file.data() + record + 4, file.size() - record - 4));
    file.resize(o.size, 0xFF);
    return file;
}

std::vector<uint8_t> boardResourceTable() {
    return {0x01, 0x00, 0x66, 0x00, 0x02, 0x04, 0x67, 0x00, 0x66, 0x00};
}

} // namespace ozm::tools
