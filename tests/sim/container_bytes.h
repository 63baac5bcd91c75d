// Test inputs for the transfer unit: containers as the host sends them on pipe 0. Group 0 and the blocks
// come from the host's container writer; groups 1 and 2 are written here.
#pragma once
#include "formatter/transfer_container.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace ozm::sim::test {

using Bytes = std::vector<uint8_t>;

inline void putU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// 0xFF minus the byte sum, bits in reverse order.
inline uint8_t checkByte(const uint8_t* g) {
    uint8_t v = static_cast<uint8_t>(0xFF - (g[0] + g[1] + g[2] + g[3]));
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        r = static_cast<uint8_t>(r | ((v >> i) & 1) << (7 - i));
    return r;
}

struct Geometry {
    uint32_t wordsPerLine;
    uint32_t lines;
    int32_t step;
    uint32_t address;
    uint64_t bytes() const { return uint64_t{wordsPerLine} * lines * 64; }
};

// The four DMD geometries, top-down (step 1) at `address`.
inline Geometry topDown(uint32_t wpl, uint32_t lines, uint32_t address) {
    return {wpl, lines, 1, address};
}
// Bottom-up: the first line goes to the last row's units and each next line one row lower.
inline Geometry bottomUp(uint32_t wpl, uint32_t lines, uint32_t address) {
    return {wpl, lines, 1 - 2 * static_cast<int32_t>(wpl), address + (lines - 1) * wpl};
}

inline void writeGroups(Bytes& c, const Geometry& g) {
    putU32(&c[5], (g.wordsPerLine - 1) | (static_cast<uint32_t>(g.step) & 0x3FFu) << 4 | (g.lines - 1) << 14);
    c[9] = checkByte(&c[5]);
    putU32(&c[10], g.address);
    c[14] = checkByte(&c[10]);
}

inline Bytes makeContainer(const Bytes& plane, const Geometry& g) {
    Bytes c(formatter::TransferStreamCapacity(plane.size()));
    uint64_t bits = c.size() * 8;
    EXPECT_TRUE(formatter::EncodeTransferStream(plane.data(), plane.size(), c.data(), &bits));
    c.resize(bits / 8);
    writeGroups(c, g);
    return c;
}

inline Bytes randomPlane(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

// Compressible but not trivial: a gradient of the byte index.
inline Bytes gradientPlane(size_t n, uint32_t seed) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i / 64 + seed);
    return v;
}

} // namespace ozm::sim::test
