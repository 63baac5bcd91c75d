// AVX2 forms (and AVX2 with GFNI) of the all-planes extract and insert kernels, compiled for AVX2 function by
// function so that the rest of the library keeps running on processors without it; the kernel choice calls it
// only when the processor has AVX2. Not built for Windows targets (the compilers there do not align the stack
// for 32-byte spills) nor outside x86 or without SSE2: there Avx2KernelsBuilt() is false and the entry points
// are the SSE2 kernels.
#include "formatter/bit_plane_kernels.h"
#include "formatter/bit_plane_kernels_internal.h"

#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__) && !defined(_WIN32) &&                   \
    (defined(__GNUC__) || defined(__clang__))
#define OZM_AVX2_KERNELS 1
#include <immintrin.h>
#endif

namespace ozm::formatter {

using namespace kernel_detail;

#if defined(OZM_AVX2_KERNELS)

namespace {

// As PackRowSse2 with 32 pixels per step: one byte shuffle reverses each group of eight, and each plane's
// byte mask is four packed bytes.
template <int Count>
__attribute__((target("avx2"))) void PackRowAvx2Of(const uint8_t* pixels, const PlaneSet& set,
                                                   uint8_t* const out[8], int width) {
    __m128i shifts[Count];
    uint8_t* target[Count]; // local copies: the byte stores below cannot change them
    for (int i = 0; i < Count; ++i) {
        shifts[i] = _mm_cvtsi32_si128(7 - set.bits[i]);
        target[i] = out[i];
    }
    const __m256i reverse =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(REVERSE_EIGHT)));
    for (int x = 0; x < width; x += 32) {
        const __m256i v =
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + x)), reverse);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 8
#endif
        for (int i = 0; i < Count; ++i) {
            const auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_sll_epi16(v, shifts[i])));
            std::memcpy(target[i] + x / 8, &mask, 4);
        }
    }
}

// TransposeBitMatrices, SwapBitBlocks and TransposeWords on 256-bit registers (the unpacks work within each
// 128-bit half).
template <int S>
__attribute__((target("avx2"))) inline void SwapBitBlocksAvx2(__m256i& a, __m256i& b, __m256i mask) {
    const __m256i t = _mm256_and_si256(_mm256_xor_si256(_mm256_srli_epi16(a, S), b), mask);
    b = _mm256_xor_si256(b, t);
    a = _mm256_xor_si256(a, _mm256_slli_epi16(t, S));
}

__attribute__((target("avx2"))) inline void TransposeBitMatricesAvx2(__m256i v[8]) {
    const __m256i m4 = _mm256_set1_epi8(0x0F), m2 = _mm256_set1_epi8(0x33), m1 = _mm256_set1_epi8(0x55);
    OZM_UNROLL_FULLY
    for (int r = 0; r < 4; ++r)
        SwapBitBlocksAvx2<4>(v[r], v[r + 4], m4);
    SwapBitBlocksAvx2<2>(v[0], v[2], m2);
    SwapBitBlocksAvx2<2>(v[1], v[3], m2);
    SwapBitBlocksAvx2<2>(v[4], v[6], m2);
    SwapBitBlocksAvx2<2>(v[5], v[7], m2);
    OZM_UNROLL_FULLY
    for (int r = 0; r < 8; r += 2)
        SwapBitBlocksAvx2<1>(v[r], v[r + 1], m1);
}

__attribute__((target("avx2"))) inline void TransposeWordsAvx2(__m256i v[8]) {
    __m256i a[8], b[8];
    OZM_UNROLL_FULLY
    for (int i = 0; i < 4; ++i) {
        a[2 * i] = _mm256_unpacklo_epi16(v[2 * i], v[2 * i + 1]);
        a[2 * i + 1] = _mm256_unpackhi_epi16(v[2 * i], v[2 * i + 1]);
    }
    OZM_UNROLL_FULLY
    for (int h = 0; h < 2; ++h) {
        b[4 * h] = _mm256_unpacklo_epi32(a[4 * h], a[4 * h + 2]);
        b[4 * h + 1] = _mm256_unpackhi_epi32(a[4 * h], a[4 * h + 2]);
        b[4 * h + 2] = _mm256_unpacklo_epi32(a[4 * h + 1], a[4 * h + 3]);
        b[4 * h + 3] = _mm256_unpackhi_epi32(a[4 * h + 1], a[4 * h + 3]);
    }
    OZM_UNROLL_FULLY
    for (int i = 0; i < 4; ++i) {
        v[2 * i] = _mm256_unpacklo_epi64(b[i], b[4 + i]);
        v[2 * i + 1] = _mm256_unpackhi_epi64(b[i], b[4 + i]);
    }
}

// Bytes j and 8 + j of each sixteen side by side (word j), and back.
constexpr uint8_t INTERLEAVE_HALVES[16] = {0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15};
constexpr uint8_t DEINTERLEAVE_HALVES[16] = {0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15};

__attribute__((target("avx2"))) inline __m256i BroadcastPattern(const uint8_t (&pattern)[16]) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern)));
}

// PackGroupSse2 on 256 pixels. Register m's low half takes pixels 16m .. 16m + 15 and its high half pixels
// 128 + 16m .., so that after the word transpose register j holds pixel 8i + j in byte i for i = 0 .. 31.
__attribute__((target("avx2"))) inline void PackGroupAvx2(const uint8_t* pixels, __m256i v[8]) {
    const __m256i interleave = BroadcastPattern(INTERLEAVE_HALVES);
    __m256i w[8];
    OZM_UNROLL_FULLY
    for (int k = 0; k < 4; ++k) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + 32 * k));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + 128 + 32 * k));
        w[2 * k] = _mm256_shuffle_epi8(_mm256_permute2x128_si256(lo, hi, 0x20), interleave);
        w[2 * k + 1] = _mm256_shuffle_epi8(_mm256_permute2x128_si256(lo, hi, 0x31), interleave);
    }
    TransposeWordsAvx2(w);
    OZM_UNROLL_FULLY
    for (int j = 0; j < 8; ++j)
        v[7 - j] = w[j];
    TransposeBitMatricesAvx2(v);
}

// StorePixels16 on 32 pixels (streaming: `p` 32-byte aligned).
template <bool Stream> __attribute__((target("avx2"))) inline void StorePixels32(uint8_t* p, __m256i v) {
    if constexpr (Stream)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

template <bool Stream>
__attribute__((target("avx2"))) inline void UnpackGroupAvx2(__m256i v[8], uint8_t* pixels) {
    TransposeBitMatricesAvx2(v);
    __m256i w[8];
    OZM_UNROLL_FULLY
    for (int j = 0; j < 8; ++j)
        w[j] = v[7 - j];
    TransposeWordsAvx2(w);
    const __m256i deinterleave = BroadcastPattern(DEINTERLEAVE_HALVES);
    OZM_UNROLL_FULLY
    for (int k = 0; k < 4; ++k) {
        const __m256i a = _mm256_shuffle_epi8(w[2 * k], deinterleave);
        const __m256i b = _mm256_shuffle_epi8(w[2 * k + 1], deinterleave);
        StorePixels32<Stream>(pixels + 32 * k, _mm256_permute2x128_si256(a, b, 0x20));
        StorePixels32<Stream>(pixels + 128 + 32 * k, _mm256_permute2x128_si256(a, b, 0x31));
    }
}

// With GFNI one affine step per 64-bit lane does the bit-matrix transpose: taking the lane's eight bytes as
// the matrix, byte b of the result is the parity of (byte 7 - k & selector byte b) in bit k, so selector
// bytes 1 << b give plane b's packed byte of those eight pixels. The byte moves around it are those of
// PackGroupAvx2 with the transpose's register order already that of the planes.
constexpr long long PLANE_SELECTORS = 0x8040201008040201LL;
// For the insert the lane holds plane bytes instead (reversed, plane 7 first), and selector byte i = 1 << (7
// - i) gives pixel i.
constexpr long long PIXEL_SELECTORS = 0x0102040810204080LL;
constexpr uint8_t DEINTERLEAVE_REVERSED[16] = {14, 12, 10, 8, 6, 4, 2, 0, 15, 13, 11, 9, 7, 5, 3, 1};

__attribute__((target("avx2,gfni"))) inline void PackGroupGfni(const uint8_t* pixels, __m256i v[8]) {
    const __m256i interleave = BroadcastPattern(INTERLEAVE_HALVES);
    const __m256i selectors = _mm256_set1_epi64x(PLANE_SELECTORS);
    OZM_UNROLL_FULLY
    for (int k = 0; k < 4; ++k) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + 32 * k));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + 128 + 32 * k));
        v[2 * k] = _mm256_shuffle_epi8(
            _mm256_gf2p8affine_epi64_epi8(selectors, _mm256_permute2x128_si256(lo, hi, 0x20), 0), interleave);
        v[2 * k + 1] = _mm256_shuffle_epi8(
            _mm256_gf2p8affine_epi64_epi8(selectors, _mm256_permute2x128_si256(lo, hi, 0x31), 0), interleave);
    }
    TransposeWordsAvx2(v);
}

template <bool Stream>
__attribute__((target("avx2,gfni"))) inline void UnpackGroupGfni(__m256i v[8], uint8_t* pixels) {
    TransposeWordsAvx2(v);
    const __m256i deinterleave = BroadcastPattern(DEINTERLEAVE_REVERSED);
    const __m256i selectors = _mm256_set1_epi64x(PIXEL_SELECTORS);
    OZM_UNROLL_FULLY
    for (int k = 0; k < 4; ++k) {
        const __m256i a =
            _mm256_gf2p8affine_epi64_epi8(selectors, _mm256_shuffle_epi8(v[2 * k], deinterleave), 0);
        const __m256i b =
            _mm256_gf2p8affine_epi64_epi8(selectors, _mm256_shuffle_epi8(v[2 * k + 1], deinterleave), 0);
        StorePixels32<Stream>(pixels + 32 * k, _mm256_permute2x128_si256(a, b, 0x20));
        StorePixels32<Stream>(pixels + 128 + 32 * k, _mm256_permute2x128_si256(a, b, 0x31));
    }
}

// StorePlanesSse2 on 32 bytes per plane.
__attribute__((target("avx2"))) inline void StorePlanesAvx2(const PlaneTargets& t, size_t k,
                                                            const __m256i v[8]) {
    OZM_UNROLL_FULLY
    for (int b = 0; b < 8; ++b)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(t.byBit[b] + k), v[b]);
}

// The last 128 pixels of a 1920-pixel row (the 256-pixel steps leave half a step).
inline void PackRowTailSse2(const uint8_t* pixels, const PlaneTargets& t, size_t k) {
    __m128i v[8];
    PackGroupSse2(pixels, v);
    StorePlanesSse2(t, k, v);
}

__attribute__((target("avx2"))) inline void LoadPlanesAvx2(const uint8_t* const in[8], int k, __m256i v[8]) {
    OZM_UNROLL_FULLY
    for (int b = 0; b < 8; ++b)
        v[b] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in[b] + k));
}

// The last 128 pixels of a 1920-pixel row. Always with ordinary stores: 16-byte streaming stores after the
// 32-byte ones of the row measured slower than not streaming at all.
inline void UnpackRowTailSse2(const uint8_t* const in[8], int k, uint8_t* pixels) {
    __m128i v[8];
    OZM_UNROLL_FULLY
    for (int b = 0; b < 8; ++b)
        v[b] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[b] + k));
    UnpackGroupSse2<false>(v, pixels);
}

// Every plane of 256 pixels per step. The AVX2 and GFNI forms differ in their group kernel only; each is
// compiled for its own instruction set, so the loops are written out for both.
__attribute__((target("avx2"))) void PackRowTransposeAvx2(const uint8_t* pixels, const PlaneSet& set,
                                                          uint8_t* const out[8], int width) {
    const PlaneTargets targets(set, out);
    const auto end = static_cast<size_t>(width);
    size_t x = 0;
    for (__m256i v[8]; x + 256 <= end; x += 256) {
        PackGroupAvx2(pixels + x, v);
        StorePlanesAvx2(targets, x / 8, v);
    }
    if (x < end)
        PackRowTailSse2(pixels + x, targets, x / 8);
}

__attribute__((target("avx2,gfni"))) void PackRowTransposeGfni(const uint8_t* pixels, const PlaneSet& set,
                                                               uint8_t* const out[8], int width) {
    const PlaneTargets targets(set, out);
    const auto end = static_cast<size_t>(width);
    size_t x = 0;
    for (__m256i v[8]; x + 256 <= end; x += 256) {
        PackGroupGfni(pixels + x, v);
        StorePlanesAvx2(targets, x / 8, v);
    }
    if (x < end)
        PackRowTailSse2(pixels + x, targets, x / 8);
}

void PackRowAvx2(const uint8_t* pixels, const PlaneSet& set, uint8_t* const out[8], int width) {
    static constexpr PackRowKernel BY_COUNT[9] = {nullptr,          PackRowAvx2Of<1>, PackRowAvx2Of<2>,
                                                  PackRowAvx2Of<3>, PackRowAvx2Of<4>, PackRowAvx2Of<5>,
                                                  PackRowAvx2Of<6>, PackRowAvx2Of<7>, PackRowAvx2Of<8>};
    if (set.count >= TRANSPOSE_MIN_PLANES)
        PackRowTransposeAvx2(pixels, set, out, width);
    else if (set.count > 0)
        BY_COUNT[set.count](pixels, set, out, width);
}

template <bool Stream>
__attribute__((target("avx2"))) void UnpackRowAvx2(const uint8_t* const in[8], uint8_t* pixels, int width) {
    int x = 0;
    for (__m256i v[8]; x + 256 <= width; x += 256) {
        LoadPlanesAvx2(in, x / 8, v);
        UnpackGroupAvx2<Stream>(v, pixels + x);
    }
    if (x < width)
        UnpackRowTailSse2(in, x / 8, pixels + x);
}

template <bool Stream>
__attribute__((target("avx2,gfni"))) void UnpackRowGfni(const uint8_t* const in[8], uint8_t* pixels,
                                                        int width) {
    int x = 0;
    for (__m256i v[8]; x + 256 <= width; x += 256) {
        LoadPlanesAvx2(in, x / 8, v);
        UnpackGroupGfni<Stream>(v, pixels + x);
    }
    if (x < width)
        UnpackRowTailSse2(in, x / 8, pixels + x);
}

// With GFNI the transpose costs less than two byte masks per 32 pixels, so it serves every set of two planes
// or more.
void PackRowGfni(const uint8_t* pixels, const PlaneSet& set, uint8_t* const out[8], int width) {
    if (set.count >= 2)
        PackRowTransposeGfni(pixels, set, out, width);
    else if (set.count == 1)
        PackRowAvx2Of<1>(pixels, set, out, width);
}

} // namespace

bool Avx2KernelsBuilt() {
    return true;
}

void ExtractPlanes8Avx2(const uint8_t* pixels, uint8_t* const planes[8], int lineFormat, int rows) {
    if (planes != nullptr && ValidKernelArguments(lineFormat, rows, 0, 1))
        ExtractAllRows(pixels, planes, lineFormat, rows, PackRowAvx2);
}

void InsertPlanes8Avx2(const uint8_t* const planes[8], uint8_t* pixels, int lineFormat, int rows) {
    if (planes != nullptr && ValidKernelArguments(lineFormat, rows, 0, 1))
        InsertAllRows(planes, pixels, lineFormat, rows, UnpackRowAvx2<false>, UnpackRowAvx2<true>);
}

void ExtractPlanes8Gfni(const uint8_t* pixels, uint8_t* const planes[8], int lineFormat, int rows) {
    if (planes != nullptr && ValidKernelArguments(lineFormat, rows, 0, 1))
        ExtractAllRows(pixels, planes, lineFormat, rows, PackRowGfni);
}

void InsertPlanes8Gfni(const uint8_t* const planes[8], uint8_t* pixels, int lineFormat, int rows) {
    if (planes != nullptr && ValidKernelArguments(lineFormat, rows, 0, 1))
        InsertAllRows(planes, pixels, lineFormat, rows, UnpackRowGfni<false>, UnpackRowGfni<true>);
}

#else

bool Avx2KernelsBuilt() {
    return false;
}

void InsertPlanes8Avx2(const uint8_t* const planes[8], uint8_t* pixels, int lineFormat, int rows) {
    InsertPlanes8Sse2(planes, pixels, lineFormat, rows);
}

void ExtractPlanes8Gfni(const uint8_t* pixels, uint8_t* const planes[8], int lineFormat, int rows) {
    ExtractPlanes8Avx2(pixels, planes, lineFormat, rows);
}

void InsertPlanes8Gfni(const uint8_t* const planes[8], uint8_t* pixels, int lineFormat, int rows) {
    InsertPlanes8Avx2(planes, pixels, lineFormat, rows);
}

void ExtractPlanes8Avx2(const uint8_t* pixels, uint8_t* const planes[8], int lineFormat, int rows) {
    ExtractPlanes8Sse2(pixels, planes, lineFormat, rows);
}

#endif

void ExtractPlane8Avx2(const uint8_t* pixels, uint8_t* plane, int bit, int lineFormat, int rows) {
    ExtractOnePlane(ExtractPlanes8Avx2, pixels, plane, bit, lineFormat, rows);
}

} // namespace ozm::formatter
