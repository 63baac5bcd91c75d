// AVX2 forms of the all-planes extract and insert kernels, compiled for AVX2 function by function so that the
// rest of the library keeps running on processors without it; the kernel choice calls it only when the
// processor has AVX2. Not built for Windows targets (the compilers there do not align the stack for 32-byte
// spills) nor outside x86 or without SSE2: there Avx2KernelsBuilt() is false and the entry points are the
// SSE2 kernels.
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

void PackRowAvx2(const uint8_t* pixels, const PlaneSet& set, uint8_t* const out[8], int width) {
    static constexpr PackRowKernel BY_COUNT[9] = {nullptr,          PackRowAvx2Of<1>, PackRowAvx2Of<2>,
                                                  PackRowAvx2Of<3>, PackRowAvx2Of<4>, PackRowAvx2Of<5>,
                                                  PackRowAvx2Of<6>, PackRowAvx2Of<7>, PackRowAvx2Of<8>};
    if (set.count > 0)
        BY_COUNT[set.count](pixels, set, out, width);
}

// As MirrorAntiDiagonal8x8, on the four 64-bit lanes.
__attribute__((target("avx2"))) inline __m256i MirrorAntiDiagonal8x8Avx2(__m256i x) {
    const __m256i k4 = _mm256_set1_epi64x(static_cast<long long>(0xF0F0F0F00F0F0F0Full));
    const __m256i k2 = _mm256_set1_epi64x(static_cast<long long>(0xCCCC0000CCCC0000ull));
    const __m256i k1 = _mm256_set1_epi64x(static_cast<long long>(0xAA00AA00AA00AA00ull));
    __m256i t = _mm256_xor_si256(x, _mm256_slli_epi64(x, 36));
    x = _mm256_xor_si256(x, _mm256_and_si256(k4, _mm256_xor_si256(t, _mm256_srli_epi64(x, 36))));
    t = _mm256_and_si256(k2, _mm256_xor_si256(x, _mm256_slli_epi64(x, 18)));
    x = _mm256_xor_si256(x, _mm256_xor_si256(t, _mm256_srli_epi64(t, 18)));
    t = _mm256_and_si256(k1, _mm256_xor_si256(x, _mm256_slli_epi64(x, 9)));
    return _mm256_xor_si256(x, _mm256_xor_si256(t, _mm256_srli_epi64(t, 9)));
}

// UnpackGroupSse2 on 256 pixels: the unpacks work within each 128-bit half, so the low halves of the results
// hold pixels 0-127 and the high halves pixels 128-255; each store joins two of them.
__attribute__((target("avx2"))) void UnpackRowAvx2(const uint8_t* const in[8], uint8_t* pixels, int width) {
    int x = 0;
    for (; x + 256 <= width; x += 256) {
        const int k = x / 8;
        __m256i q[8];
        for (int i = 0; i < 8; ++i)
            q[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in[7 - i] + k));
        __m256i a[8], b[8], c[8];
        for (int i = 0; i < 4; ++i) {
            a[2 * i] = _mm256_unpacklo_epi8(q[2 * i], q[2 * i + 1]);
            a[2 * i + 1] = _mm256_unpackhi_epi8(q[2 * i], q[2 * i + 1]);
        }
        for (int h = 0; h < 2; ++h) {
            b[4 * h] = _mm256_unpacklo_epi16(a[4 * h], a[4 * h + 2]);
            b[4 * h + 1] = _mm256_unpackhi_epi16(a[4 * h], a[4 * h + 2]);
            b[4 * h + 2] = _mm256_unpacklo_epi16(a[4 * h + 1], a[4 * h + 3]);
            b[4 * h + 3] = _mm256_unpackhi_epi16(a[4 * h + 1], a[4 * h + 3]);
        }
        for (int i = 0; i < 4; ++i) {
            c[2 * i] = MirrorAntiDiagonal8x8Avx2(_mm256_unpacklo_epi32(b[i], b[4 + i]));
            c[2 * i + 1] = MirrorAntiDiagonal8x8Avx2(_mm256_unpackhi_epi32(b[i], b[4 + i]));
        }
        uint8_t* out = pixels + x;
        for (int i = 0; i < 4; ++i) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * i),
                                _mm256_permute2x128_si256(c[2 * i], c[2 * i + 1], 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 128 + 32 * i),
                                _mm256_permute2x128_si256(c[2 * i], c[2 * i + 1], 0x31));
        }
    }
    for (; x < width; x += 128) // 1920-pixel rows end with half a step
        UnpackGroupSse2(in, x / 8, pixels + x);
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
        InsertAllRows(planes, pixels, lineFormat, rows, UnpackRowAvx2);
}

#else

bool Avx2KernelsBuilt() {
    return false;
}

void InsertPlanes8Avx2(const uint8_t* const planes[8], uint8_t* pixels, int lineFormat, int rows) {
    InsertPlanes8Sse2(planes, pixels, lineFormat, rows);
}

void ExtractPlanes8Avx2(const uint8_t* pixels, uint8_t* const planes[8], int lineFormat, int rows) {
    ExtractPlanes8Sse2(pixels, planes, lineFormat, rows);
}

#endif

void ExtractPlane8Avx2(const uint8_t* pixels, uint8_t* plane, int bit, int lineFormat, int rows) {
    ExtractOnePlane(ExtractPlanes8Avx2, pixels, plane, bit, lineFormat, rows);
}

} // namespace ozm::formatter
