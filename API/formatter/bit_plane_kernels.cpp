// Scalar bit-plane kernels, CPU feature detection and the choice between scalar and SSE2 kernels.
#include "formatter/bit_plane_kernels.h"
#include "formatter/bit_plane_kernels_internal.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace ozm::formatter {

using namespace kernel_detail;

namespace kernel_detail {

// Returns false when IsValidPlaneGeometry rejects the line format and row count or when bit lies
// outside 0..bitLimit-1, asserting first in debug builds. Callers with no bit of their own pass
// bit 0 and bitLimit 1, so only the geometry is checked; on false every caller returns without
// touching its buffers.
bool ValidKernelArguments(int lineFormat, int rows, int bit, int bitLimit) {
    const bool valid = IsValidPlaneGeometry(lineFormat, rows) && bit >= 0 && bit < bitLimit;
    assert(valid && "bit-plane kernel called with an invalid line format, row count or bit");
    return valid;
}

// Compacts the non-null entries of planes into parallel bits/targets lists ordered from bit 7 down
// to bit 0, so the row kernels loop over set.count entries only. Example: planes[7] and planes[2]
// set gives bits {7, 2} and count 2.
PlaneSet PlaneSetOf(uint8_t* const planes[8]) {
    PlaneSet set;
    for (int b = 7; b >= 0; --b)
        if (planes[b] != nullptr) {
            set.bits[set.count] = b;
            set.targets[set.count] = planes[b];
            ++set.count;
        }
    return set;
}

// Asks for the source bytes the kernel reads PREFETCH_BYTES_AHEAD later, one row at a time, so that reading
// the picture from memory overlaps the work on the rows before it (a hint: nothing past the picture is asked
// for).
inline constexpr size_t PREFETCH_BYTES_AHEAD = 4096;
// Issues one prefetch per 64 bytes across `bytes` bytes, starting PREFETCH_BYTES_AHEAD past row
// and stopping at end. For 1024 bytes that is 16 prefetches, and none at all in the last 4096
// bytes of the picture.
inline void PrefetchAhead(const uint8_t* row, const uint8_t* end, int bytes) {
    const uint8_t* from = row + PREFETCH_BYTES_AHEAD;
    for (int k = 0; k < bytes && from + k < end; k += 64)
        __builtin_prefetch(from + k);
}

// Rows without padding (bytesPerRow equal to dataBytes) are packed as one run of up to
// PIXELS_PER_CALL pixels, at least one row. Rows with padding go one at a time so that their
// padding can be handled per row.
int RowsPerCall(const LineFormatGeometry& g) {
    return g.bytesPerRow == g.dataBytes ? std::max(1, PIXELS_PER_CALL / g.pixelsPerRow) : 1;
}

// Drives a row-pack kernel over the whole picture. Each call gets n rows of pixels and one output
// pointer per requested plane: the data bytes of the board row, or a scratch row for line format 2
// that SplitGroup then spreads into the board row.
void ExtractAllRows(const uint8_t* pixels, uint8_t* const planes[8], int lineFormat, int rows,
                    PackRowKernel pack) {
    const LineFormatGeometry& g = LINE_FORMAT_GEOMETRY[lineFormat];
    const PlaneSet set = PlaneSetOf(planes);
    const bool split = lineFormat == LINE_FORMAT_1280_SPLIT;
    const int rowsPerCall = RowsPerCall(g);
    // One packed row per plane for line format 2, before it is split into board layout.
    alignas(32) uint8_t scratch[8][160];
    uint8_t* out[8] = {};
    // First byte past the picture, so that prefetching never asks for memory beyond it.
    const uint8_t* const end = pixels + static_cast<size_t>(rows) * static_cast<size_t>(g.pixelsPerRow);
    // Each step moves r on by n rows and pixels on by n rows of one-byte pixels.
    for (int r = 0, n = 0; r < rows; r += n, pixels += static_cast<size_t>(n) * g.pixelsPerRow) {
        n = std::min(rowsPerCall, rows - r);
        const size_t rowOffset = static_cast<size_t>(r) * static_cast<size_t>(g.bytesPerRow);
        for (int i = 0; i < set.count; ++i)
            out[i] = split ? scratch[i] : set.targets[i] + rowOffset + g.dataOffset;
        PrefetchAhead(pixels, end, n * g.pixelsPerRow);
        pack(pixels, set, out, n * g.pixelsPerRow);
        // A call covers several rows only when rows have no padding, so there is nothing left to
        // clear or split.
        if (n > 1) // no padding in these formats
            continue;
        for (int i = 0; i < set.count; ++i) {
            uint8_t* row = set.targets[i] + rowOffset;
            if (split) {
                for (int group = 0; group < SPLIT_GROUPS_PER_ROW; ++group)
                    SplitGroup(scratch[i] + group * 16, row + group * 32);
            } else {
                ClearRowPadding(row, lineFormat);
            }
        }
    }
}

} // namespace kernel_detail

namespace {

// Written by DetectCpuFeatures and ForceScalarKernels and read by the Use functions. Each flag
// stands alone, so relaxed ordering suffices. Until DetectCpuFeatures runs, all of them are false
// and the scalar kernels are chosen.
std::atomic<bool> g_sse2Present{false};
std::atomic<bool> g_avx2Present{false};
std::atomic<bool> g_gfniPresent{false};
std::atomic<bool> g_forceScalar{false};

// Builds a plane from pixels of `bytesPerPixel` bytes with `pack`, which turns 8 pixels into one plane byte.
template <int BytesPerPixel, uint8_t (*Pack)(const uint8_t*, int)>
void ExtractRows(const uint8_t* pixels, uint8_t* plane, int bit, int lineFormat, int rows) {
    const LineFormatGeometry& g = LINE_FORMAT_GEOMETRY[lineFormat];
    // The source advances by pixelsPerRow * BytesPerPixel bytes per row and the plane by
    // bytesPerRow.
    const size_t srcRow = static_cast<size_t>(g.pixelsPerRow) * BytesPerPixel;
    for (int r = 0; r < rows; ++r, pixels += srcRow, plane += g.bytesPerRow) {
        if (lineFormat == LINE_FORMAT_1280_SPLIT) {
            uint8_t packed[16];
            for (int group = 0; group < SPLIT_GROUPS_PER_ROW; ++group) {
                // Each group covers 128 pixels, packed into 16 bytes; for 16-bit pixels group 1
                // starts 256 bytes into the row.
                const uint8_t* px = pixels + static_cast<size_t>(group) * 128 * BytesPerPixel;
                for (int k = 0; k < 16; ++k)
                    packed[k] = Pack(px + static_cast<size_t>(k) * 8 * BytesPerPixel, bit);
                SplitGroup(packed, plane + group * 32);
            }
            continue;
        }
        // Padding is cleared first, then data byte k is packed from pixels 8k..8k+7.
        ClearRowPadding(plane, lineFormat);
        uint8_t* out = plane + g.dataOffset;
        for (int k = 0; k < g.dataBytes; ++k)
            out[k] = Pack(pixels + static_cast<size_t>(k) * 8 * BytesPerPixel, bit);
    }
}

// Reads the packed data bytes of one board row into `packed` (line format 2 joined again).
const uint8_t* PackedRowOf(const uint8_t* boardRow, int lineFormat, uint8_t* scratch) {
    // Non-split rows are read in place. Split rows are joined into scratch, so the returned
    // pointer holds only until that scratch is used again.
    if (lineFormat != LINE_FORMAT_1280_SPLIT)
        return boardRow + LINE_FORMAT_GEOMETRY[lineFormat].dataOffset;
    for (int group = 0; group < SPLIT_GROUPS_PER_ROW; ++group)
        JoinGroup(boardRow + group * 32, scratch + group * 16);
    return scratch;
}

// Byte k of each requested plane is built from pixels 8k..8k+7; width / 8 truncates, so trailing
// pixels short of a full byte are left out.
void PackRowScalar(const uint8_t* pixels, const PlaneSet& set, uint8_t* const out[8], int width) {
    for (int k = 0; k < width / 8; ++k)
        for (int i = 0; i < set.count; ++i)
            out[i][k] = PackEight8(pixels + static_cast<size_t>(k) * 8, set.bits[i]);
}

// Eight pixels per step, each written once: plane b's byte spreads its bits to bit 7 of four pixels at a
// time (as InsertPlane8 does) and lands at bit b.
void UnpackRowScalar(const uint8_t* const in[8], uint8_t* pixels, int width) {
    // lo gathers pixels 0-3 and hi pixels 4-7, and both are stored little-endian so that pixel j
    // lands at byte j. Example: with v = 0x80 in plane 0, lo = (0x02010080 & 0x80808080) >> 7 = 1,
    // so pixel 0 becomes 1.
    for (int k = 0; k < width / 8; ++k) {
        uint32_t lo = 0, hi = 0;
        for (int b = 0; b < 8; ++b) {
            const uint32_t v = in[b][k];
            lo |= ((v * 0x08040201u) & 0x80808080u) >> (7 - b);
            hi |= ((v * 0x80402010u) & 0x80808080u) >> (7 - b);
        }
        StoreLe32(pixels + static_cast<size_t>(k) * 8, lo);
        StoreLe32(pixels + static_cast<size_t>(k) * 8 + 4, hi);
    }
}

// Checks only the array pointer and the geometry; single entries may be null.
bool ValidPlaneSet(const void* planes, int lineFormat, int rows) {
    return planes != nullptr && ValidKernelArguments(lineFormat, rows, 0, 1);
}

} // namespace

namespace kernel_detail {

void InsertAllRows(const uint8_t* const planes[8], uint8_t* pixels, int lineFormat, int rows,
                   UnpackRowKernel unpack, UnpackRowKernel streaming) {
    const LineFormatGeometry& g = LINE_FORMAT_GEOMETRY[lineFormat];
    // The streaming kernel is used only when the pixel buffer is 32-byte aligned.
    const bool stream = streaming != nullptr && reinterpret_cast<uintptr_t>(pixels) % 32 == 0;
    if (stream)
        unpack = streaming;
    // Every null plane reads from this all-zero row, so its bit comes out 0 in every pixel.
    static constexpr uint8_t ZERO_BYTES[PIXELS_PER_CALL / 8] = {}; // a plane that is not asked for
    const int rowsPerCall = RowsPerCall(g);
    uint8_t scratch[8][160];
    const uint8_t* in[8];
    for (int r = 0, n = 0; r < rows; r += n, pixels += static_cast<size_t>(n) * g.pixelsPerRow) {
        n = std::min(rowsPerCall, rows - r);
        const size_t rowOffset = static_cast<size_t>(r) * static_cast<size_t>(g.bytesPerRow);
        for (int b = 0; b < 8; ++b)
            in[b] = planes[b] != nullptr ? PackedRowOf(planes[b] + rowOffset, lineFormat, scratch[b])
                                         : ZERO_BYTES;
        unpack(in, pixels, n * g.pixelsPerRow);
    }
#if defined(__SSE2__)
    // Orders the streamed stores before the caller's next stores.
    if (stream)
        _mm_sfence(); // streamed stores are ordered before the caller's next ones
#endif
}

// Runs an all-planes kernel with only planes[bit] set, so exactly one plane is written; bit must
// be 0-7.
void ExtractOnePlane(void (*kernel)(const uint8_t*, uint8_t* const[8], int, int), const uint8_t* pixels,
                     uint8_t* plane, int bit, int lineFormat, int rows) {
    if (!ValidKernelArguments(lineFormat, rows, bit, 8))
        return;
    uint8_t* planes[8] = {};
    planes[bit] = plane;
    kernel(pixels, planes, lineFormat, rows);
}

} // namespace kernel_detail

// The scalar all-planes extraction.
void ExtractPlanes8(const uint8_t* pixels, uint8_t* const planes[8], int lineFormat, int rows) {
    if (ValidPlaneSet(planes, lineFormat, rows))
        ExtractAllRows(pixels, planes, lineFormat, rows, PackRowScalar);
}

// The scalar all-planes read-back, which writes every pixel once.
void InsertPlanes8(const uint8_t* const planes[8], uint8_t* pixels, int lineFormat, int rows) {
    if (ValidPlaneSet(planes, lineFormat, rows))
        InsertAllRows(planes, pixels, lineFormat, rows, UnpackRowScalar);
}

void ExtractPlane8(const uint8_t* pixels, uint8_t* plane, int bit, int lineFormat, int rows) {
    if (!ValidKernelArguments(lineFormat, rows, bit, 8))
        return;
    ExtractRows<1, PackEight8>(pixels, plane, bit, lineFormat, rows);
}

// bitLimit 16 allows bits 0-15 of the little-endian 16-bit pixels.
void ExtractPlane16(const uint8_t* pixels, uint8_t* plane, int bit, int lineFormat, int rows) {
    if (!ValidKernelArguments(lineFormat, rows, bit, 16))
        return;
    ExtractRows<2, PackEight16>(pixels, plane, bit, lineFormat, rows);
}

void CopyBinaryPlane(const uint8_t* packed, uint8_t* plane, int lineFormat, int rows) {
    if (!ValidKernelArguments(lineFormat, rows, 0, 1))
        return;
    const LineFormatGeometry& g = LINE_FORMAT_GEOMETRY[lineFormat];
    // Here the packed rows and the board rows have the same length, so one copy of PlaneBytes
    // bytes covers the whole plane.
    if (g.dataBytes == g.bytesPerRow) { // line formats 0 and 4: rows are already in board layout
        std::memcpy(plane, packed, PlaneBytes(lineFormat, rows));
        return;
    }
    for (int r = 0; r < rows; ++r, packed += g.dataBytes, plane += g.bytesPerRow) {
        if (lineFormat == LINE_FORMAT_1280_SPLIT) {
            for (int group = 0; group < SPLIT_GROUPS_PER_ROW; ++group)
                SplitGroup(packed + group * 16, plane + group * 32);
            continue;
        }
        // Rows with padding get their padding cleared, then their data copied to dataOffset.
        ClearRowPadding(plane, lineFormat);
        std::memcpy(plane + g.dataOffset, packed, static_cast<size_t>(g.dataBytes));
    }
}

// The plane's 1 bits are ORed in and bits already set in the pixels stay set, so the pixels must
// hold the wanted other bits beforehand. Zero plane bytes are skipped because they would change
// nothing.
void InsertPlane8(const uint8_t* plane, uint8_t* pixels, int bit, int lineFormat, int rows) {
    if (!ValidKernelArguments(lineFormat, rows, bit, 8))
        return;
    const LineFormatGeometry& g = LINE_FORMAT_GEOMETRY[lineFormat];
    const int shift = 7 - bit;
    uint8_t scratch[160];
    for (int r = 0; r < rows; ++r, plane += g.bytesPerRow, pixels += g.pixelsPerRow) {
        const uint8_t* in = PackedRowOf(plane, lineFormat, scratch);
        for (int k = 0; k < g.dataBytes; ++k) {
            const uint32_t v = in[k];
            if (v == 0)
                continue;
            // Plane bit of pixel j (bit 7-j of v) moves to bit 7 of pixel j's byte, then down to `bit`.
            uint8_t* px = pixels + static_cast<size_t>(k) * 8;
            // Example with bit 0 (shift 7) and v = 0x80: lo = (0x02010080 & 0x80808080) >> 7 = 1
            // and hi = 0, so only pixel 0 gets bit 0.
            const uint32_t lo = ((v * 0x08040201u) & 0x80808080u) >> shift;
            const uint32_t hi = ((v * 0x80402010u) & 0x80808080u) >> shift;
            StoreLe32(px, LoadLe32(px) | lo);
            StoreLe32(px + 4, LoadLe32(px + 4) | hi);
        }
    }
}

// Each plane byte covers eight 16-bit pixels (16 bytes), two pixels per 32-bit word.
// PAIR_MULTIPLIERS[p] moves pixel 2p's plane bit to bit 15 and pixel 2p+1's to bit 31; shift then
// brings them down to `bit`.
void InsertPlane16(const uint8_t* plane, uint8_t* pixels, int bit, int lineFormat, int rows) {
    if (!ValidKernelArguments(lineFormat, rows, bit, 16))
        return;
    const LineFormatGeometry& g = LINE_FORMAT_GEOMETRY[lineFormat];
    const int shift = 15 - bit;
    static constexpr uint32_t PAIR_MULTIPLIERS[4] = {0x02000100u, 0x08000400u, 0x20001000u, 0x80004000u};
    uint8_t scratch[160];
    for (int r = 0; r < rows;
         ++r, plane += g.bytesPerRow, pixels += static_cast<size_t>(g.pixelsPerRow) * 2) {
        const uint8_t* in = PackedRowOf(plane, lineFormat, scratch);
        for (int k = 0; k < g.dataBytes; ++k) {
            const uint32_t v = in[k];
            if (v == 0)
                continue;
            uint8_t* px = pixels + static_cast<size_t>(k) * 16;
            for (int pair = 0; pair < 4; ++pair) {
                // Example with pair 0 and v = 0x40 (pixel 1): 0x40 * 0x02000100 = 0x80004000,
                // masked to 0x80000000, so at bit 15 (shift 0) pixel 1 gets its top bit.
                const uint32_t bits = ((v * PAIR_MULTIPLIERS[pair]) & 0x80008000u) >> shift;
                StoreLe32(px + pair * 4, LoadLe32(px + pair * 4) | bits);
            }
        }
    }
}

// Writes dataBytes bytes per output row, with no padding; split rows are joined first.
void UnpackBinaryPlane(const uint8_t* plane, uint8_t* packed, int lineFormat, int rows) {
    if (!ValidKernelArguments(lineFormat, rows, 0, 1))
        return;
    const LineFormatGeometry& g = LINE_FORMAT_GEOMETRY[lineFormat];
    uint8_t scratch[160];
    for (int r = 0; r < rows; ++r, plane += g.bytesPerRow, packed += g.dataBytes)
        std::memcpy(packed, PackedRowOf(plane, lineFormat, scratch), static_cast<size_t>(g.dataBytes));
}

void UnpackBinaryPlaneFlipped(const uint8_t* plane, uint8_t* packed, int lineFormat, int rows) {
    if (!ValidKernelArguments(lineFormat, rows, 0, 1))
        return;
    const LineFormatGeometry& g = LINE_FORMAT_GEOMETRY[lineFormat];
    const bool aligned =
        (reinterpret_cast<uintptr_t>(plane) & 15u) == 0 && (reinterpret_cast<uintptr_t>(packed) & 15u) == 0;
    // The SSE2 copy is taken only for line format 1024 with both buffers 16-byte aligned and SSE2
    // both present and built; everything else goes through the row loop.
    if (lineFormat == LINE_FORMAT_1024 && aligned && UseSse2Kernels() && Sse2KernelsBuilt()) {
        CopyRowsReversedSse2(plane, packed, g.bytesPerRow, rows);
        return;
    }
    uint8_t scratch[160];
    for (int r = 0; r < rows; ++r, packed += g.dataBytes) {
        // Output row r comes from board row rows-1-r; with 4 rows, output row 0 is board row 3.
        const uint8_t* boardRow = plane + static_cast<size_t>(rows - 1 - r) * g.bytesPerRow;
        const uint8_t* in = PackedRowOf(boardRow, lineFormat, scratch);
        // Four bytes at a time: every row length is a multiple of 4.
        for (int k = 0; k < g.dataBytes; k += 4)
            std::memcpy(packed + k, in + k, 4);
    }
}

// Leaf 1 is read only when leaf 0 reports it. On builds for other processors every feature stays
// false, so the scalar kernels are chosen.
CpuFeatures DetectCpuFeatures() {
    CpuFeatures features;
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) && eax >= 1 && __get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        features.mmx = (edx >> 23) & 1u;
        features.sse = (edx >> 25) & 1u;
        features.sse2 = (edx >> 26) & 1u;
        // AVX2 needs the processor's flag and the operating system saving the YMM registers (OSXSAVE, AVX,
        // and XCR0 bits 1 and 2).
        const bool osxsaveAvx = ((ecx >> 27) & 1u) && ((ecx >> 28) & 1u);
        unsigned maxLeaf = 0, b7 = 0, c7 = 0, d7 = 0;
        // Leaf 0 is asked again because the leaf 1 query overwrote eax.
        __get_cpuid(0, &maxLeaf, &b7, &c7, &d7);
        if (osxsaveAvx && maxLeaf >= 7) {
            unsigned xcr0Low = 0, xcr0High = 0;
            __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
            unsigned a7 = 0;
            __get_cpuid_count(7, 0, &a7, &b7, &c7, &d7);
            // XCR0 bits 1 and 2 (mask 6) must both be set, together with leaf 7 EBX bit 5.
            features.avx2 = (xcr0Low & 6u) == 6u && ((b7 >> 5) & 1u);
            features.gfni = features.avx2 && ((c7 >> 8) & 1u);
        }
    }
#endif
    // Only these three flags steer the kernel choice; mmx and sse are just returned.
    g_sse2Present.store(features.sse2, std::memory_order_relaxed);
    g_avx2Present.store(features.avx2, std::memory_order_relaxed);
    g_gfniPresent.store(features.gfni, std::memory_order_relaxed);
    return features;
}

// Does not check Sse2KernelsBuilt, so callers test that too.
bool UseSse2Kernels() {
    return g_sse2Present.load(std::memory_order_relaxed) && !g_forceScalar.load(std::memory_order_relaxed);
}

bool UseAvx2Kernels() {
    return Avx2KernelsBuilt() && g_avx2Present.load(std::memory_order_relaxed) &&
           !g_forceScalar.load(std::memory_order_relaxed);
}

bool UseGfniKernels() {
    return UseAvx2Kernels() && g_gfniPresent.load(std::memory_order_relaxed);
}

// Tries GFNI, then AVX2, then SSE2 (only when built), then scalar. Called before DetectCpuFeatures
// it returns the scalar kernel.
ExtractPlanesKernel ChooseExtractPlanes8() {
    if (UseGfniKernels())
        return ExtractPlanes8Gfni;
    if (UseAvx2Kernels())
        return ExtractPlanes8Avx2;
    if (UseSse2Kernels() && Sse2KernelsBuilt())
        return ExtractPlanes8Sse2;
    return ExtractPlanes8;
}

InsertPlanesKernel ChooseInsertPlanes8() {
    if (UseGfniKernels())
        return InsertPlanes8Gfni;
    if (UseAvx2Kernels())
        return InsertPlanes8Avx2;
    return UseSse2Kernels() && Sse2KernelsBuilt() ? InsertPlanes8Sse2 : InsertPlanes8;
}

// Affects only later Choose calls; kernel pointers already chosen keep running their kernels.
void ForceScalarKernels(bool force) {
    g_forceScalar.store(force, std::memory_order_relaxed);
}

// Line format 2 always gets the scalar kernel.
ExtractPlaneKernel ChooseExtractPlane8(int lineFormat) {
    if (UseSse2Kernels() && Sse2KernelsBuilt() && lineFormat != LINE_FORMAT_1280_SPLIT)
        return ExtractPlane8Sse2;
    return ExtractPlane8;
}

ExtractPlaneKernel ChooseExtractPlane16(int lineFormat) {
    if (UseSse2Kernels() && Sse2KernelsBuilt() && lineFormat != LINE_FORMAT_1280_SPLIT)
        return ExtractPlane16Sse2;
    return ExtractPlane16;
}

} // namespace ozm::formatter
