// SSE2 forms of the extract kernels and the aligned row mover of the flipped unpack.
// Built without SSE2, the entry points fall back to the scalar kernels so that callers and tests link the
// same.
#include "formatter/bit_plane_kernels.h"
#include "formatter/bit_plane_kernels_internal.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ozm::formatter {

using namespace kernel_detail;

#if defined(__SSE2__)

namespace {

template <bool Aligned> inline __m128i Load16(const uint8_t* p) {
    if constexpr (Aligned)
        return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    else
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Sixteen 8-bit pixels per step: the bytes of each half reversed once (REVERSE_EIGHT), then per plane the
// plane bit shifted to bit 7 of every byte (16-bit lanes shifted by at most 7 keep the high byte's bit 7
// clean) and gathered by one byte mask: its low byte is packed byte k, its high byte packed byte k + 1.
template <int Count>
void PackRowSse2Of(const uint8_t* pixels, const PlaneSet& set, uint8_t* const out[8], int width) {
    __m128i shifts[Count];
    uint8_t* target[Count]; // local copies: the byte stores below cannot change them
    for (int i = 0; i < Count; ++i) {
        shifts[i] = _mm_cvtsi32_si128(7 - set.bits[i]);
        target[i] = out[i];
    }
    for (int x = 0; x < width; x += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + x));
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1B), 0x1B);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 8
#endif
        for (int i = 0; i < Count; ++i) {
            const auto mask = static_cast<uint16_t>(_mm_movemask_epi8(_mm_sll_epi16(v, shifts[i])));
            std::memcpy(target[i] + x / 8, &mask, 2);
        }
    }
}

// Every plane of 128 pixels per step (PackGroupSse2); the planes of the set are stored.
void PackRowTransposeSse2(const uint8_t* pixels, const PlaneSet& set, uint8_t* const out[8], int width) {
    const PlaneTargets targets(set, out);
    for (size_t x = 0; x < static_cast<size_t>(width); x += 128) {
        __m128i v[8];
        PackGroupSse2(pixels + x, v);
        StorePlanesSse2(targets, x / 8, v);
    }
}

void PackRowSse2(const uint8_t* pixels, const PlaneSet& set, uint8_t* const out[8], int width) {
    static constexpr PackRowKernel BY_COUNT[9] = {nullptr,          PackRowSse2Of<1>, PackRowSse2Of<2>,
                                                  PackRowSse2Of<3>, PackRowSse2Of<4>, PackRowSse2Of<5>,
                                                  PackRowSse2Of<6>, PackRowSse2Of<7>, PackRowSse2Of<8>};
    if (set.count >= TRANSPOSE_MIN_PLANES)
        PackRowTransposeSse2(pixels, set, out, width);
    else if (set.count > 0)
        BY_COUNT[set.count](pixels, set, out, width);
}

// 128 pixels per step (every row width is a multiple of 128), each written once.
template <bool Stream> void UnpackRowSse2(const uint8_t* const in[8], uint8_t* pixels, int width) {
    for (int x = 0; x < width; x += 128) {
        __m128i v[8];
        OZM_UNROLL_FULLY
        for (int b = 0; b < 8; ++b)
            v[b] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[b] + x / 8));
        UnpackGroupSse2<Stream>(v, pixels + x);
    }
}

// Sixteen 16-bit pixels: shift the plane bit to bit 15 of every lane, pack with signed saturation (the sign
// survives), then gather as above.
template <bool Aligned>
void ExtractRows16(const uint8_t* pixels, uint8_t* plane, int bit, int lineFormat, int rows) {
    const LineFormatGeometry& g = LINE_FORMAT_GEOMETRY[lineFormat];
    const __m128i shift = _mm_cvtsi32_si128(15 - bit);
    const size_t srcRow = static_cast<size_t>(g.pixelsPerRow) * 2;
    for (int r = 0; r < rows; ++r, pixels += srcRow, plane += g.bytesPerRow) {
        ClearRowPadding(plane, lineFormat);
        uint8_t* out = plane + g.dataOffset;
        for (int k = 0; k < g.dataBytes; k += 2) {
            const uint8_t* px = pixels + static_cast<size_t>(k) * 16;
            const __m128i a = _mm_sll_epi16(Load16<Aligned>(px), shift);
            const __m128i b = _mm_sll_epi16(Load16<Aligned>(px + 16), shift);
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
            out[k] = BYTE_REVERSE[mask & 0xFFu];
            out[k + 1] = BYTE_REVERSE[mask >> 8];
        }
    }
}

// Every source row length (1024 to 5120 bytes) is a multiple of 16, so the first row's alignment holds for
// all.
bool IsAligned16(const void* p) {
    return (reinterpret_cast<uintptr_t>(p) & 15u) == 0;
}

} // namespace

bool Sse2KernelsBuilt() {
    return true;
}

void ExtractPlane8Sse2(const uint8_t* pixels, uint8_t* plane, int bit, int lineFormat, int rows) {
    ExtractOnePlane(ExtractPlanes8Sse2, pixels, plane, bit, lineFormat, rows);
}

void ExtractPlanes8Sse2(const uint8_t* pixels, uint8_t* const planes[8], int lineFormat, int rows) {
    if (planes != nullptr && ValidKernelArguments(lineFormat, rows, 0, 1))
        ExtractAllRows(pixels, planes, lineFormat, rows, PackRowSse2);
}

void InsertPlanes8Sse2(const uint8_t* const planes[8], uint8_t* pixels, int lineFormat, int rows) {
    if (planes != nullptr && ValidKernelArguments(lineFormat, rows, 0, 1))
        InsertAllRows(planes, pixels, lineFormat, rows, UnpackRowSse2<false>, UnpackRowSse2<true>);
}

void ExtractPlane16Sse2(const uint8_t* pixels, uint8_t* plane, int bit, int lineFormat, int rows) {
    if (!ValidKernelArguments(lineFormat, rows, bit, 16))
        return;
    if (lineFormat == LINE_FORMAT_1280_SPLIT)
        ExtractPlane16(pixels, plane, bit, lineFormat, rows);
    else if (IsAligned16(pixels))
        ExtractRows16<true>(pixels, plane, bit, lineFormat, rows);
    else
        ExtractRows16<false>(pixels, plane, bit, lineFormat, rows);
}

namespace kernel_detail {

void CopyRowsReversedSse2(const uint8_t* plane, uint8_t* packed, int bytesPerRow, int rows) {
    for (int r = 0; r < rows; ++r, packed += bytesPerRow) {
        const uint8_t* in = plane + static_cast<size_t>(rows - 1 - r) * bytesPerRow;
        for (int k = 0; k < bytesPerRow; k += 16)
            _mm_store_si128(reinterpret_cast<__m128i*>(packed + k),
                            _mm_load_si128(reinterpret_cast<const __m128i*>(in + k)));
    }
}

} // namespace kernel_detail

#else // no SSE2 in this build

bool Sse2KernelsBuilt() {
    return false;
}

void ExtractPlane8Sse2(const uint8_t* pixels, uint8_t* plane, int bit, int lineFormat, int rows) {
    ExtractPlane8(pixels, plane, bit, lineFormat, rows);
}

void ExtractPlane16Sse2(const uint8_t* pixels, uint8_t* plane, int bit, int lineFormat, int rows) {
    ExtractPlane16(pixels, plane, bit, lineFormat, rows);
}

void ExtractPlanes8Sse2(const uint8_t* pixels, uint8_t* const planes[8], int lineFormat, int rows) {
    ExtractPlanes8(pixels, planes, lineFormat, rows);
}

void InsertPlanes8Sse2(const uint8_t* const planes[8], uint8_t* pixels, int lineFormat, int rows) {
    InsertPlanes8(planes, pixels, lineFormat, rows);
}

namespace kernel_detail {

void CopyRowsReversedSse2(const uint8_t* plane, uint8_t* packed, int bytesPerRow, int rows) {
    for (int r = 0; r < rows; ++r, packed += bytesPerRow)
        std::memcpy(packed, plane + static_cast<size_t>(rows - 1 - r) * bytesPerRow,
                    static_cast<size_t>(bytesPerRow));
}

} // namespace kernel_detail

#endif

} // namespace ozm::formatter
