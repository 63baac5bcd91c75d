// CRC-32 (IEEE, reflected polynomial 0xEDB88320, initial value and final XOR 0xFFFFFFFF) as the simulated
// devices check it. The simulator keeps this one copy of its own rather than the host's, so that a fault in
// the host's checksum shows up as a mismatch on the board's side. Header-only: the USB boot device uses it
// too.
#pragma once
#include <array>
#include <cstdint>
#include <span>

namespace ozm::sim {

inline constexpr std::array<uint32_t, 256> kCrcTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        table[i] = c;
    }
    return table;
}();

// `crc` is the CRC of what came before `data`, so data may be fed in pieces.
inline uint32_t crc32(std::span<const uint8_t> data, uint32_t crc = 0) {
    crc = ~crc;
    for (uint8_t b : data)
        crc = kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

} // namespace ozm::sim
