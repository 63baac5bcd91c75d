// Kernels that turn host pictures into bit planes in the board's line formats and back.
//
// Every kernel handles one whole plane: all rows in one call. The line format must be 0-4 and the row count
// 1..MAX_PLANE_ROWS (see IsValidPlaneGeometry); the kernels assert this and do nothing when it does not hold,
// so callers validate first and answer their own error. Kernels do not allocate and do not fail.
//
// Host data, width = the line format's pixels per row:
//   8-bit pixels   one byte per pixel, width bytes per row
//   16-bit pixels  one little-endian uint16 per pixel, 2 * width bytes per row
//   packed 1-bit   width / 8 bytes per row, pixel 8k+j in bit 7-j of byte k
#pragma once

#include "formatter/line_formats.h"

#include <cstdint>

namespace ozm::formatter {

// Plane bit of each pixel = bit `bit` (0-7) of its byte. Writes the whole plane, zero bytes included.
void ExtractPlane8(const uint8_t* pixels, uint8_t* plane, int bit, int lineFormat, int rows);
// The same for 16-bit pixels, bit 0-15.
void ExtractPlane16(const uint8_t* pixels, uint8_t* plane, int bit, int lineFormat, int rows);

// SSE2 forms of the two extract kernels: the same bytes as the scalar ones for sources at any alignment.
// The 16-bit kernel has no path for line format 2 and calls the scalar kernel there. Built without SSE2 they
// are the scalar kernels.
void ExtractPlane8Sse2(const uint8_t* pixels, uint8_t* plane, int bit, int lineFormat, int rows);
void ExtractPlane16Sse2(const uint8_t* pixels, uint8_t* plane, int bit, int lineFormat, int rows);
// The AVX2 form of ExtractPlane8 (the all-planes kernel asked for one plane); only when UseAvx2Kernels().
void ExtractPlane8Avx2(const uint8_t* pixels, uint8_t* plane, int bit, int lineFormat, int rows);

// Packed 1-bit rows into board layout (zero bytes of line formats 1 and 3 written, line format 2 split).
void CopyBinaryPlane(const uint8_t* packed, uint8_t* plane, int lineFormat, int rows);

// For every pixel whose plane bit is 1, sets bit `bit` of the pixel (OR); other bits stay. Reads only the
// data bytes of each plane row.
void InsertPlane8(const uint8_t* plane, uint8_t* pixels, int bit, int lineFormat, int rows);
void InsertPlane16(const uint8_t* plane, uint8_t* pixels, int bit, int lineFormat, int rows);

// The inverse of CopyBinaryPlane: width / 8 bytes per output row.
void UnpackBinaryPlane(const uint8_t* plane, uint8_t* packed, int lineFormat, int rows);
// As UnpackBinaryPlane, with the row order reversed (the last board row becomes the first output row).
void UnpackBinaryPlaneFlipped(const uint8_t* plane, uint8_t* packed, int lineFormat, int rows);

// The planes of 8-bit pixels in one pass over the picture: every source row is read once and written into
// each plane that `planes` asks for. planes[b] receives plane bit b (0-7); a null entry leaves that bit out.
// Each plane gets all its bytes, zero bytes included, in the layout of ExtractPlane8. The Sse2 and Avx2 forms
// give the same bytes for sources at any alignment; ExtractPlanes8Avx2 may be called only when
// UseAvx2Kernels() is true.
void ExtractPlanes8(const uint8_t* pixels, uint8_t* const planes[8], int lineFormat, int rows);
void ExtractPlanes8Sse2(const uint8_t* pixels, uint8_t* const planes[8], int lineFormat, int rows);
void ExtractPlanes8Avx2(const uint8_t* pixels, uint8_t* const planes[8], int lineFormat, int rows);
// The AVX2 form that transposes with the processor's GF(2) affine instruction; only when UseGfniKernels().
void ExtractPlanes8Gfni(const uint8_t* pixels, uint8_t* const planes[8], int lineFormat, int rows);

using ExtractPlanesKernel = void (*)(const uint8_t* pixels, uint8_t* const planes[8], int lineFormat,
                                     int rows);

// The fastest form the processor runs (scalar when the scalar kernels are forced).
ExtractPlanesKernel ChooseExtractPlanes8();

// The inverse for read-back: each 8-bit pixel is written once, bit b taken from planes[b] (null: 0). Reads
// only the data bytes of each plane row. The Sse2 and Avx2 forms give the same bytes; InsertPlanes8Avx2 may
// be called only when UseAvx2Kernels() is true.
void InsertPlanes8(const uint8_t* const planes[8], uint8_t* pixels, int lineFormat, int rows);
void InsertPlanes8Sse2(const uint8_t* const planes[8], uint8_t* pixels, int lineFormat, int rows);
void InsertPlanes8Avx2(const uint8_t* const planes[8], uint8_t* pixels, int lineFormat, int rows);
void InsertPlanes8Gfni(const uint8_t* const planes[8], uint8_t* pixels, int lineFormat, int rows);

using InsertPlanesKernel = void (*)(const uint8_t* const planes[8], uint8_t* pixels, int lineFormat,
                                    int rows);
InsertPlanesKernel ChooseInsertPlanes8();

// Processor features read with CPUID (leaf 1, EDX bits 23, 25, 26; AVX2 from leaf 7 with the operating
// system's YMM state enabled).
struct CpuFeatures {
    bool mmx = false;
    bool sse = false;
    bool sse2 = false;
    bool avx2 = false;
    bool gfni = false; // GF(2) affine instructions, with AVX2 (leaf 7, ECX bit 8)
};

// Reads the processor features and keeps the SSE2 bit in a process-wide flag that the kernel choice reads.
CpuFeatures DetectCpuFeatures();

// The process-wide SSE2 flag as DetectCpuFeatures left it, unless scalar kernels are forced.
bool UseSse2Kernels();

// Forces the scalar kernels (true) or returns to the detected choice (false); for tests and diagnosis.
void ForceScalarKernels(bool force);

// True when the SSE2 kernels were compiled in (the compiler targets SSE2).
bool Sse2KernelsBuilt();

// True when the AVX2 kernels were compiled in, the processor has AVX2 and the scalar kernels are not forced.
bool Avx2KernelsBuilt();
bool UseAvx2Kernels();
// The same for the AVX2 kernels that also use GFNI (built with the AVX2 kernels).
bool UseGfniKernels();

using ExtractPlaneKernel = void (*)(const uint8_t* pixels, uint8_t* plane, int bit, int lineFormat, int rows);

// The kernel the rearrangement uses for a line format: SSE2 when the processor has it and the line format is
// not 2, else scalar.
ExtractPlaneKernel ChooseExtractPlane8(int lineFormat);
ExtractPlaneKernel ChooseExtractPlane16(int lineFormat);

} // namespace ozm::formatter
