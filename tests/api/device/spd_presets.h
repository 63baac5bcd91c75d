// SPD bytes of the SO-DIMM presets the tests use.
#pragma once
#include <array>
#include <cstdint>

namespace ozm::v42::test {

using Spd = std::array<uint8_t, 64>;

inline void fixChecksum(Spd& s) {
    unsigned sum = 0;
    for (int i = 0; i < 63; ++i)
        sum += s[i];
    s[63] = static_cast<uint8_t>(sum);
}

// 2 GiB, 2 ranks of 14 row bits, refresh byte 105.
inline Spd spd2GiB() {
    Spd s{};
    s[0] = 0x80, s[2] = 8, s[3] = 14, s[4] = 10, s[5] = 1, s[6] = 64, s[12] = 0x82, s[16] = 0x0C, s[17] = 8;
    s[31] = 0x01, s[40] = 0, s[42] = 105;
    fixChecksum(s);
    return s;
}

inline Spd spd4GiB(uint8_t refresh) {
    Spd s = spd2GiB();
    s[3] = 15, s[31] = 0x02, s[42] = refresh;
    fixChecksum(s);
    return s;
}

} // namespace ozm::v42::test
