// The bit order of a byte reversed (bit 0 becomes bit 7), the one implementation on the host side: the FPGA
// configuration port takes its data this way, and the transfer container's header check bytes are stored so.
// Header-only and constexpr, so that the formatter's kernels index the table directly.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace ozm::platform {

inline constexpr std::array<uint8_t, 256> kBitReversedBytes = [] {
    std::array<uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = 0;
        for (unsigned b = 0; b < 8; ++b)
            if (i & (1u << b))
                r |= 0x80u >> b;
        table[i] = static_cast<uint8_t>(r);
    }
    return table;
}();

constexpr uint8_t reverseBits(uint8_t byte) {
    return kBitReversedBytes[byte];
}

// `length` bytes from `source` to `destination`, each bit-reversed; the two may be the same buffer.
inline void reverseBits(const uint8_t* source, uint8_t* destination, size_t length) {
    for (size_t i = 0; i < length; ++i)
        destination[i] = kBitReversedBytes[source[i]];
}

} // namespace ozm::platform
