// SSE2 forms of the extract kernels and the aligned row mover of the flipped unpack.
// Built without SSE2, the entry points fall back to the scalar kernels so that callers and tests link the
// same.
#include "formatter/bit_plane_kernels.h"
#include "formatter/bit_plane_kernels_internal.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ozm::api {

using namespace kernel_detail;

#if defined(__SSE2__)

namespace {

template <bool Aligned> inline __m128i Load16(const uint8_t* p) {
    if constexpr (Aligned)
        return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    else
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Sixteen 8-bit pixels: shift the plane bit to bit 7 of every byte (16-bit lanes shifted by at most 7 keep
// the high byte's bit 7 clean), gather the sign bits, and reverse each byte so that pixel 0 lands in bit 7.
template <bool Aligned>
void ExtractRows8(const uint8_t* pixels, uint8_t* plane, int bit, int lineFormat, int rows) {
    const LineFormatGeometry& g = LINE_FORMAT_GEOMETRY[lineFormat];
    const __m128i shift = _mm_cvtsi32_si128(7 - bit);
    for (int r = 0; r < rows; ++r, pixels += g.pixelsPerRow, plane += g.bytesPerRow) {
        ClearRowPadding(plane, g);
        uint8_t* out = plane + g.dataOffset;
        for (int k = 0; k < g.dataBytes; k += 2) {
            const __m128i v = _mm_sll_epi16(Load16<Aligned>(pixels + static_cast<size_t>(k) * 8), shift);
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
            out[k] = BYTE_REVERSE[mask & 0xFFu];
            out[k + 1] = BYTE_REVERSE[mask >> 8];
        }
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
        ClearRowPadding(plane, g);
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
    if (!ValidKernelArguments(lineFormat, rows, bit, 8))
        return;
    if (lineFormat == LINE_FORMAT_1280_SPLIT)
        ExtractPlane8(pixels, plane, bit, lineFormat, rows);
    else if (IsAligned16(pixels))
        ExtractRows8<true>(pixels, plane, bit, lineFormat, rows);
    else
        ExtractRows8<false>(pixels, plane, bit, lineFormat, rows);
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

namespace kernel_detail {

void CopyRowsReversedSse2(const uint8_t* plane, uint8_t* packed, int bytesPerRow, int rows) {
    for (int r = 0; r < rows; ++r, packed += bytesPerRow)
        std::memcpy(packed, plane + static_cast<size_t>(rows - 1 - r) * bytesPerRow,
                    static_cast<size_t>(bytesPerRow));
}

} // namespace kernel_detail

#endif

} // namespace ozm::api
