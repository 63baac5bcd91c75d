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

// Unrolls the loop that follows: the group kernels index their register arrays with the loop counter, and a
// loop left rolled would keep those arrays in memory.
#if defined(__clang__)
#define OZM_UNROLL_FULLY _Pragma("unroll")
#elif defined(__GNUC__)
#define OZM_UNROLL_FULLY _Pragma("GCC unroll 16")
#else
#define OZM_UNROLL_FULLY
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
// The all-planes kernels move 128 pixels per step (every row width is a multiple of 128) through eight
// registers: with v[7 - j] holding pixel 8i + j in byte i, the 8x8 bit matrix at byte i is that group's
// pixels (rows) by their bits (columns), and its transpose holds plane b's packed byte i in v[b]. The
// transpose is its own inverse, so the insert runs the same steps backwards.

// Exchanges the bits of `a` at the byte positions that have bit S set with those of `b` S positions lower:
// one step of the bit-matrix transpose (mask = the byte positions without bit S).
template <int S> inline void SwapBitBlocks(__m128i& a, __m128i& b, __m128i mask) {
    const __m128i t = _mm_and_si128(_mm_xor_si128(_mm_srli_epi16(a, S), b), mask);
    b = _mm_xor_si128(b, t);
    a = _mm_xor_si128(a, _mm_slli_epi16(t, S));
}

// Transposes the 8x8 bit matrix at every byte position: bit c of v[r] becomes bit r of v[c].
inline void TransposeBitMatrices(__m128i v[8]) {
    const __m128i m4 = _mm_set1_epi8(0x0F), m2 = _mm_set1_epi8(0x33), m1 = _mm_set1_epi8(0x55);
    OZM_UNROLL_FULLY
    for (int r = 0; r < 4; ++r)
        SwapBitBlocks<4>(v[r], v[r + 4], m4);
    SwapBitBlocks<2>(v[0], v[2], m2);
    SwapBitBlocks<2>(v[1], v[3], m2);
    SwapBitBlocks<2>(v[4], v[6], m2);
    SwapBitBlocks<2>(v[5], v[7], m2);
    OZM_UNROLL_FULLY
    for (int r = 0; r < 8; r += 2)
        SwapBitBlocks<1>(v[r], v[r + 1], m1);
}

// Transposes the 8x8 matrix of 16-bit words: word k of v[j] becomes word j of v[k].
inline void TransposeWords(__m128i v[8]) {
    __m128i a[8], b[8];
    OZM_UNROLL_FULLY
    for (int i = 0; i < 4; ++i) {
        a[2 * i] = _mm_unpacklo_epi16(v[2 * i], v[2 * i + 1]);
        a[2 * i + 1] = _mm_unpackhi_epi16(v[2 * i], v[2 * i + 1]);
    }
    OZM_UNROLL_FULLY
    for (int h = 0; h < 2; ++h) {
        b[4 * h] = _mm_unpacklo_epi32(a[4 * h], a[4 * h + 2]);
        b[4 * h + 1] = _mm_unpackhi_epi32(a[4 * h], a[4 * h + 2]);
        b[4 * h + 2] = _mm_unpacklo_epi32(a[4 * h + 1], a[4 * h + 3]);
        b[4 * h + 3] = _mm_unpackhi_epi32(a[4 * h + 1], a[4 * h + 3]);
    }
    OZM_UNROLL_FULLY
    for (int i = 0; i < 4; ++i) {
        v[2 * i] = _mm_unpacklo_epi64(b[i], b[4 + i]);
        v[2 * i + 1] = _mm_unpackhi_epi64(b[i], b[4 + i]);
    }
}

// 128 pixels into the eight packed bytes of each plane: v[b] = sixteen bytes of plane bit b. Each sixteen
// pixels become eight words (pixel j, pixel 8 + j), and the word transpose leaves pixel 8i + j in byte i of
// register j.
inline void PackGroupSse2(const uint8_t* pixels, __m128i v[8]) {
    __m128i w[8];
    OZM_UNROLL_FULLY
    for (int k = 0; k < 8; ++k) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16 * k));
        w[k] = _mm_unpacklo_epi8(p, _mm_srli_si128(p, 8));
    }
    TransposeWords(w);
    OZM_UNROLL_FULLY
    for (int j = 0; j < 8; ++j)
        v[7 - j] = w[j];
    TransposeBitMatrices(v);
}

// Stores sixteen pixels; streaming stores (16-byte aligned `p`) write the caller's picture past the caches.
template <bool Stream> inline void StorePixels16(uint8_t* p, __m128i v) {
    if constexpr (Stream)
        _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The inverse: 128 pixels from v[b] = sixteen packed bytes of plane bit b (v is overwritten).
template <bool Stream> inline void UnpackGroupSse2(__m128i v[8], uint8_t* pixels) {
    TransposeBitMatrices(v);
    __m128i w[8];
    OZM_UNROLL_FULLY
    for (int j = 0; j < 8; ++j)
        w[j] = v[7 - j];
    TransposeWords(w);
    const __m128i low = _mm_set1_epi16(0x00FF);
    OZM_UNROLL_FULLY
    for (int k = 0; k < 8; ++k)
        StorePixels16<Stream>(pixels + 16 * k,
                              _mm_packus_epi16(_mm_and_si128(w[k], low), _mm_srli_epi16(w[k], 8)));
}
#endif

inline constexpr int SPLIT_GROUPS_PER_ROW = 10; // 1280 pixels in groups of 128

// From this many planes on, the all-planes kernels transpose whole groups of pixels (every plane costs the
// same as all eight); fewer planes are gathered one byte mask per plane.
inline constexpr int TRANSPOSE_MIN_PLANES = 3;

bool ValidKernelArguments(int lineFormat, int rows, int bit, int bitLimit);

// The planes an all-planes kernel writes: their bits (descending) and targets, in the order of `planes`.
struct PlaneSet {
    int count = 0;
    int bits[8] = {};
    uint8_t* targets[8] = {};
};
PlaneSet PlaneSetOf(uint8_t* const planes[8]);

// Line formats whose board rows hold their packed bytes alone (0 and 4) keep each plane one contiguous run,
// so the all-planes kernels take several rows per call there (about this many pixels): short rows would
// otherwise pay the per-row set-up again and again.
inline constexpr int PIXELS_PER_CALL = 4096;

// Where the transposing kernels store each plane's packed bytes of a call: the planes of the set, and a sink
// for the bits the set leaves out (every plane is computed anyway, and a store costs less than a test).
struct PlaneTargets {
    uint8_t* byBit[8];
    alignas(32) uint8_t sink[PIXELS_PER_CALL / 8];
    PlaneTargets(const PlaneSet& set, uint8_t* const out[8]) {
        for (uint8_t*& target : byBit)
            target = sink;
        for (int i = 0; i < set.count; ++i)
            byBit[set.bits[i]] = out[i];
    }
};

#if defined(__SSE2__)
// Stores v[b] at byte k of plane b (constant indexes keep v in registers).
inline void StorePlanesSse2(const PlaneTargets& t, size_t k, const __m128i v[8]) {
    OZM_UNROLL_FULLY
    for (int b = 0; b < 8; ++b)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t.byBit[b] + k), v[b]);
}
#endif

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
// Runs `unpack` over every row, or `streaming` (a form with streaming stores, may be null) when the picture
// starts on a 32-byte boundary (every row does then): read-back writes pictures the library does not read
// again, so they need not pass through the caches.
void InsertAllRows(const uint8_t* const planes[8], uint8_t* pixels, int lineFormat, int rows,
                   UnpackRowKernel unpack, UnpackRowKernel streaming = nullptr);

// Bytes 0-7 and 8-15 of a 16-byte step each in reverse order: after it, bit j of a byte mask belongs to pixel
// 7 - j of its eight, which is the bit order of a packed plane byte.
inline constexpr uint8_t REVERSE_EIGHT[16] = {7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8};

// Moves rows of packed bytes, 16 at a time, both buffers 16-byte aligned; used by the flipped unpack.
void CopyRowsReversedSse2(const uint8_t* plane, uint8_t* packed, int bytesPerRow, int rows);

} // namespace ozm::formatter::kernel_detail
