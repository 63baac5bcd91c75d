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

namespace ozm::api {

// Plane bit of each pixel = bit `bit` (0-7) of its byte. Writes the whole plane, zero bytes included.
void ExtractPlane8(const uint8_t* pixels, uint8_t* plane, int bit, int lineFormat, int rows);
// The same for 16-bit pixels, bit 0-15.
void ExtractPlane16(const uint8_t* pixels, uint8_t* plane, int bit, int lineFormat, int rows);

// SSE2 forms of the two extract kernels: the same bytes as the scalar ones for sources at any alignment.
// Line format 2 has no SSE2 path; there they call the scalar kernel. Built without SSE2 they are the
// scalar kernels.
void ExtractPlane8Sse2(const uint8_t* pixels, uint8_t* plane, int bit, int lineFormat, int rows);
void ExtractPlane16Sse2(const uint8_t* pixels, uint8_t* plane, int bit, int lineFormat, int rows);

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

// Processor features read with CPUID (leaf 1, EDX bits 23, 25, 26).
struct CpuFeatures {
    bool mmx = false;
    bool sse = false;
    bool sse2 = false;
};

// Reads the processor features and keeps the SSE2 bit in a process-wide flag that the kernel choice reads.
CpuFeatures DetectCpuFeatures();

// The process-wide SSE2 flag as DetectCpuFeatures left it, unless scalar kernels are forced.
bool UseSse2Kernels();

// Forces the scalar kernels (true) or returns to the detected choice (false); for tests and diagnosis.
void ForceScalarKernels(bool force);

// True when the SSE2 kernels were compiled in (the compiler targets SSE2).
bool Sse2KernelsBuilt();

using ExtractPlaneKernel = void (*)(const uint8_t* pixels, uint8_t* plane, int bit, int lineFormat, int rows);

// The kernel the rearrangement uses for a line format: SSE2 when the processor has it and the line format is
// not 2, else scalar.
ExtractPlaneKernel ChooseExtractPlane8(int lineFormat);
ExtractPlaneKernel ChooseExtractPlane16(int lineFormat);

} // namespace ozm::api
