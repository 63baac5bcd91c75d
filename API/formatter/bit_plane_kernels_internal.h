// Helpers the scalar and SSE2 kernel files share; not part of the formatter's interface.
#pragma once

#include "formatter/line_formats.h"

#include <ozm/platform/bit_reverse.h>

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ozm::formatter::kernel_detail {

inline uint32_t LoadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void StoreLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Bit order of a byte reversed: bit 0 becomes bit 7.
inline constexpr const std::array<uint8_t, 256>& BYTE_REVERSE = ozm::platform::kBitReversedBytes;

// Packs 8 pixels of 8 bits into one plane byte: pixel j's bit `bit` lands in bit 7-j.
// The plane bits are isolated four pixels at a time and gathered into the top byte by one multiplication.
inline uint8_t PackEight8(const uint8_t* px, int bit) {
    const uint32_t t0 = (LoadLe32(px) >> bit) & 0x01010101u;
    const uint32_t t1 = (LoadLe32(px + 4) >> bit) & 0x01010101u;
    return static_cast<uint8_t>((((t0 * 0x80402010u) >> 24) & 0xF0u) | (((t1 * 0x08040201u) >> 24) & 0x0Fu));
}

// The same for 8 pixels of 16 bits, two pixels per 32-bit word.
inline uint8_t PackEight16(const uint8_t* px, int bit) {
    const uint32_t t0 = (LoadLe32(px) >> bit) & 0x00010001u;
    const uint32_t t1 = (LoadLe32(px + 4) >> bit) & 0x00010001u;
    const uint32_t t2 = (LoadLe32(px + 8) >> bit) & 0x00010001u;
    const uint32_t t3 = (LoadLe32(px + 12) >> bit) & 0x00010001u;
    return static_cast<uint8_t>((t0 * 0x80004000u + t1 * 0x20001000u + t2 * 0x08000400u + t3 * 0x02000100u) >>
                                24);
}

// Zero bytes around the packed data of one board row (line formats 1 and 3), with constant sizes so that
// they compile to a few stores.
inline void ClearRowPadding(uint8_t* row, int lineFormat) {
    if (lineFormat == LINE_FORMAT_1280_PADDED) {
        std::memset(row + 160, 0, 32);
    } else if (lineFormat == LINE_FORMAT_1920) {
        std::memset(row, 0, 8);
        std::memset(row + 248, 0, 8);
    }
}

// Line format 2: sixteen packed bytes of 128 pixels become 32 board bytes, even pixels first, then odd
// pixels, each in bits 6, 4, 2, 0.
inline void SplitGroup(const uint8_t* packed16, uint8_t* board32) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed16));
    const __m128i mask = _mm_set1_epi8(0x55);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(board32), _mm_and_si128(_mm_srli_epi16(v, 1), mask));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(board32 + 16), _mm_and_si128(v, mask));
#else
    for (int i = 0; i < 16; ++i) {
        board32[i] = static_cast<uint8_t>((packed16[i] >> 1) & 0x55);
        board32[16 + i] = static_cast<uint8_t>(packed16[i] & 0x55);
    }
#endif
}

// The inverse of SplitGroup.
inline void JoinGroup(const uint8_t* board32, uint8_t* packed16) {
#if defined(__SSE2__)
    const __m128i even = _mm_loadu_si128(reinterpret_cast<const __m128i*>(board32));
    const __m128i odd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(board32 + 16));
    const __m128i joined =
        _mm_or_si128(_mm_and_si128(_mm_slli_epi16(even, 1), _mm_set1_epi8(static_cast<char>(0xAA))),
                     _mm_and_si128(odd, _mm_set1_epi8(0x55)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(packed16), joined);
#else
    for (int i = 0; i < 16; ++i)
        packed16[i] = static_cast<uint8_t>(((board32[i] << 1) & 0xAA) | (board32[16 + i] & 0x55));
#endif
}

#if defined(__SSE2__)
// Mirrors the 8x8 bit matrix of each 64-bit lane about its anti-diagonal: bit c of byte r becomes bit 7 - r
// of byte 7 - c (three delta swaps).
inline __m128i MirrorAntiDiagonal8x8(__m128i x) {
    const __m128i k4 = _mm_set1_epi64x(static_cast<long long>(0xF0F0F0F00F0F0F0Full));
    const __m128i k2 = _mm_set1_epi64x(static_cast<long long>(0xCCCC0000CCCC0000ull));
    const __m128i k1 = _mm_set1_epi64x(static_cast<long long>(0xAA00AA00AA00AA00ull));
    __m128i t = _mm_xor_si128(x, _mm_slli_epi64(x, 36));
    x = _mm_xor_si128(x, _mm_and_si128(k4, _mm_xor_si128(t, _mm_srli_epi64(x, 36))));
    t = _mm_and_si128(k2, _mm_xor_si128(x, _mm_slli_epi64(x, 18)));
    x = _mm_xor_si128(x, _mm_xor_si128(t, _mm_srli_epi64(t, 18)));
    t = _mm_and_si128(k1, _mm_xor_si128(x, _mm_slli_epi64(x, 9)));
    return _mm_xor_si128(x, _mm_xor_si128(t, _mm_srli_epi64(t, 9)));
}

// 128 pixels from sixteen packed bytes of each plane (in[b] = plane bit b, from byte k on): the bytes of the
// eight planes for one group of eight pixels are gathered into one 64-bit lane, plane 7 first, and the lane's
// bit matrix mirrored, which leaves pixel j of the group in byte j with plane bit b in bit b.
inline void UnpackGroupSse2(const uint8_t* const in[8], int k, uint8_t* pixels) {
    __m128i q[8];
    for (int i = 0; i < 8; ++i)
        q[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[7 - i] + k));
    __m128i a[8], b[8];
    for (int i = 0; i < 4; ++i) {
        a[2 * i] = _mm_unpacklo_epi8(q[2 * i], q[2 * i + 1]);
        a[2 * i + 1] = _mm_unpackhi_epi8(q[2 * i], q[2 * i + 1]);
    }
    for (int h = 0; h < 2; ++h) { // planes 7-4 (h 0) and 3-0 (h 1), four bytes per group
        b[4 * h] = _mm_unpacklo_epi16(a[4 * h], a[4 * h + 2]);
        b[4 * h + 1] = _mm_unpackhi_epi16(a[4 * h], a[4 * h + 2]);
        b[4 * h + 2] = _mm_unpacklo_epi16(a[4 * h + 1], a[4 * h + 3]);
        b[4 * h + 3] = _mm_unpackhi_epi16(a[4 * h + 1], a[4 * h + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        const __m128i lo = _mm_unpacklo_epi32(b[i], b[4 + i]); // groups 4i, 4i + 1
        const __m128i hi = _mm_unpackhi_epi32(b[i], b[4 + i]); // groups 4i + 2, 4i + 3
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + 32 * i), MirrorAntiDiagonal8x8(lo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + 32 * i + 16), MirrorAntiDiagonal8x8(hi));
    }
}
#endif

inline constexpr int SPLIT_GROUPS_PER_ROW = 10; // 1280 pixels in groups of 128

bool ValidKernelArguments(int lineFormat, int rows, int bit, int bitLimit);

// The planes an all-planes kernel writes: their bits (descending) and targets, in the order of `planes`.
struct PlaneSet {
    int count = 0;
    int bits[8] = {};
    uint8_t* targets[8] = {};
};
PlaneSet PlaneSetOf(uint8_t* const planes[8]);

// Packs one row of 8-bit pixels (width pixels, a multiple of 32) into set.count packed rows: out[i] receives
// the plane bits set.bits[i], width / 8 bytes.
using PackRowKernel = void (*)(const uint8_t* pixels, const PlaneSet& set, uint8_t* const out[8], int width);

// Runs `pack` over every row and completes each board row: in place for the packed line formats with their
// zero bytes written, through a row scratch for line format 2.
void ExtractAllRows(const uint8_t* pixels, uint8_t* const planes[8], int lineFormat, int rows,
                    PackRowKernel pack);

// Runs an all-planes kernel for the one plane of bit `bit` (0-7).
void ExtractOnePlane(void (*kernel)(const uint8_t*, uint8_t* const[8], int, int), const uint8_t* pixels,
                     uint8_t* plane, int bit, int lineFormat, int rows);

// The inverse: builds one row of `width` 8-bit pixels from eight packed rows (in[b] = plane bit b).
using UnpackRowKernel = void (*)(const uint8_t* const in[8], uint8_t* pixels, int width);
void InsertAllRows(const uint8_t* const planes[8], uint8_t* pixels, int lineFormat, int rows,
                   UnpackRowKernel unpack);

// Bytes 0-7 and 8-15 of a 16-byte step each in reverse order: after it, bit j of a byte mask belongs to pixel
// 7 - j of its eight, which is the bit order of a packed plane byte.
inline constexpr uint8_t REVERSE_EIGHT[16] = {7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8};

// Moves rows of packed bytes, 16 at a time, both buffers 16-byte aligned; used by the flipped unpack.
void CopyRowsReversedSse2(const uint8_t* plane, uint8_t* packed, int bytesPerRow, int rows);

} // namespace ozm::formatter::kernel_detail
