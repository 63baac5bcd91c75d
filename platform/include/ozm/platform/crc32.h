// CRC-32 (IEEE 802.3: reflected polynomial 0xEDB88320, initial value and final XOR 0xFFFFFFFF), the one
// implementation on the host side. Header-only, so that build-time tools use it without linking the platform
// library. The board simulator keeps its own copy on purpose.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace ozm::platform {

inline constexpr std::array<uint32_t, 256> kCrc32Table = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        table[i] = c;
    }
    return table;
}();

// The CRC of `size` bytes; `crc` is the CRC of what came before them, so data may be fed in pieces.
inline uint32_t crc32(const void* data, size_t size, uint32_t crc = 0) {
    const auto* p = static_cast<const uint8_t*>(data);
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
        crc = kCrc32Table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

} // namespace ozm::platform
