// AVX2 form of the all-planes extract kernel, compiled for AVX2 function by function so that the rest of the
// library keeps running on processors without it; the kernel choice calls it only when the processor has
// AVX2. Not built for Windows targets (the compilers there do not align the stack for 32-byte spills) nor
// outside x86: there Avx2KernelsBuilt() is false and the entry point is the SSE2 kernel.
#include "formatter/bit_plane_kernels.h"
#include "formatter/bit_plane_kernels_internal.h"

#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32) &&                                        \
    (defined(__GNUC__) || defined(__clang__))
#define OZM_AVX2_KERNELS 1
#include <immintrin.h>
#endif

namespace ozm::api {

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

} // namespace

bool Avx2KernelsBuilt() {
    return true;
}

void ExtractPlanes8Avx2(const uint8_t* pixels, uint8_t* const planes[8], int lineFormat, int rows) {
    if (planes != nullptr && ValidKernelArguments(lineFormat, rows, 0, 1))
        ExtractAllRows(pixels, planes, lineFormat, rows, PackRowAvx2);
}

#else

bool Avx2KernelsBuilt() {
    return false;
}

void ExtractPlanes8Avx2(const uint8_t* pixels, uint8_t* const planes[8], int lineFormat, int rows) {
    ExtractPlanes8Sse2(pixels, planes, lineFormat, rows);
}

#endif

void ExtractPlane8Avx2(const uint8_t* pixels, uint8_t* plane, int bit, int lineFormat, int rows) {
    ExtractOnePlane(ExtractPlanes8Avx2, pixels, plane, bit, lineFormat, rows);
}

} // namespace ozm::api
