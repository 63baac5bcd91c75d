// Bit-plane kernels against a per-pixel reference built from the line format definitions, scalar against
// SSE2.
#include "formatter/bit_plane_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace ozm::formatter {
namespace {

// The line formats 0 to 4 that the tests loop over; IsValidPlaneGeometry below rejects -1 and 5.
constexpr int kAllLineFormats[] = {0, 1, 2, 3, 4};

int width(int lf) {
    return PlanePixelsPerRow(lf);
}

// Board byte and bit that hold pixel x of a row, straight from the line format definitions.
void boardPosition(int lf, int x, int* byte, int* bit) {
    // In the split format, each 128-pixel group takes 32 board bytes. For example, x = 129 gives
    // group 1, k = 0 and j = 1, so byte 32 + 16 = 48 and bit 6; x = 6 gives byte 0 and bit 0.
    if (lf == LINE_FORMAT_1280_SPLIT) {
        const int group = x / 128, k = (x % 128) / 8, j = x % 8;
        // Even pixels of a packed byte go to the group's first 16 bytes, odd ones to the next 16, in bits
        // 6-0.
        *byte = group * 32 + (j % 2 == 0 ? k : 16 + k);
        *bit = j % 2 == 0 ? 6 - j : 7 - j;
        return;
    }
    *byte = LINE_FORMAT_GEOMETRY[lf].dataOffset + x / 8;
    *bit = 7 - x % 8;
}

// Pixel value p(row, x) of a picture with `bytesPerPixel`-byte little-endian pixels.
uint32_t pixelAt(const uint8_t* px, int bytesPerPixel, int lf, int row, int x) {
    // Pixels are stored row-major, with a row stride of width × bytesPerPixel.
    const uint8_t* p = px + (static_cast<size_t>(row) * width(lf) + x) * bytesPerPixel;
    return bytesPerPixel == 1 ? p[0] : uint32_t{p[0]} | uint32_t{p[1]} << 8;
}

// Builds the expected plane one bit at a time from the definitions above; every byte that no pixel
// maps to stays zero, which covers the padding bytes.
std::vector<uint8_t> referencePlane(const uint8_t* px, int bytesPerPixel, int bit, int lf, int rows) {
    std::vector<uint8_t> plane(PlaneBytes(lf, rows), 0);
    for (int r = 0; r < rows; ++r)
        for (int x = 0; x < width(lf); ++x)
            if ((pixelAt(px, bytesPerPixel, lf, r, x) >> bit) & 1u) {
                int byte = 0, b = 0;
                boardPosition(lf, x, &byte, &b);
                // Rows in the plane are PlaneBytesPerRow apart, padding included, so row r starts
                // at r × PlaneBytesPerRow.
                plane[static_cast<size_t>(r) * PlaneBytesPerRow(lf) + byte] |= static_cast<uint8_t>(1u << b);
            }
    return plane;
}

// A buffer whose data starts `offset` bytes after a 16-byte boundary.
class OffsetBuffer {
public:
    // The 32 extra bytes cover rounding up to the next 32-byte boundary, which is also a 16-byte
    // one, so boundary + offset + size always fits inside the storage.
    OffsetBuffer(size_t size, size_t offset) : m_storage(size + offset + 32) {
        const auto base = reinterpret_cast<uintptr_t>(m_storage.data());
        // If base % 32 is 20, the padding is 12; if it is 0, (32 - 0) % 32 gives 0 rather than 32.
        m_data = m_storage.data() + ((32 - base % 32) % 32) + offset;
    }
    uint8_t* data() { return m_data; }

private:
    std::vector<uint8_t> m_storage;
    uint8_t* m_data;
};

// A fixed seed makes every run see the same bytes, so a failure can be reproduced.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

// Runs `kernel` into a plane pre-filled with garbage, so that a kernel that skips its zero bytes shows.
template <class Kernel>
std::vector<uint8_t> runExtract(Kernel kernel, const uint8_t* px, int bit, int lf, int rows) {
    // Any plane byte the kernel does not write stays 0xCD and so differs from the zero bytes of
    // the reference.
    std::vector<uint8_t> plane(PlaneBytes(lf, rows), 0xCD);
    kernel(px, plane.data(), bit, lf, rows);
    return plane;
}

struct PixelDepth {
    int bytesPerPixel;
    ExtractPlaneKernel scalar;
    ExtractPlaneKernel sse2;
};
// Each depth pairs a scalar kernel with its SSE2 kernel, so both run against the same reference.
const PixelDepth kDepths[] = {{1, ExtractPlane8, ExtractPlane8Sse2}, {2, ExtractPlane16, ExtractPlane16Sse2}};

TEST(BitPlaneKernels, ExtractMatchesReferenceForEveryLineFormatBitAndDepth) {
    for (const PixelDepth& d : kDepths)
        for (int lf : kAllLineFormats)
            for (int rows : {1, 3}) {
                // The seed varies with the line format, so each format gets different data.
                const auto px = randomBytes(static_cast<size_t>(width(lf)) * rows * d.bytesPerPixel, 7u + lf);
                // Covers every bit of the pixel: 8 planes for 8-bit pixels and 16 for 16-bit
                // pixels.
                for (int bit = 0; bit < 8 * d.bytesPerPixel; ++bit) {
                    SCOPED_TRACE(testing::Message() << "depth " << d.bytesPerPixel * 8 << " lf " << lf
                                                    << " rows " << rows << " bit " << bit);
                    const auto expected = referencePlane(px.data(), d.bytesPerPixel, bit, lf, rows);
                    EXPECT_EQ(runExtract(d.scalar, px.data(), bit, lf, rows), expected);
                    EXPECT_EQ(runExtract(d.sse2, px.data(), bit, lf, rows), expected);
                }
            }
}

TEST(BitPlaneKernels, Sse2MatchesScalarAtEverySourceAlignment) {
    for (const PixelDepth& d : kDepths)
        for (int lf : kAllLineFormats) {
            const int rows = 5;
            const size_t size = static_cast<size_t>(width(lf)) * rows * d.bytesPerPixel;
            const auto px = randomBytes(size, 99u + lf);
            // Offsets 0 to 15 cover every position of the source relative to a 16-byte boundary,
            // which is where aligned and unaligned SSE2 loads differ.
            for (size_t offset = 0; offset < 16; ++offset) {
                OffsetBuffer src(size, offset);
                std::memcpy(src.data(), px.data(), size);
                // The lowest bit, a middle bit and the top bit of the depth.
                for (int bit : {0, 3, 8 * d.bytesPerPixel - 1}) {
                    SCOPED_TRACE(testing::Message() << "depth " << d.bytesPerPixel * 8 << " lf " << lf
                                                    << " offset " << offset << " bit " << bit);
                    EXPECT_EQ(runExtract(d.sse2, src.data(), bit, lf, rows),
                              runExtract(d.scalar, src.data(), bit, lf, rows));
                }
            }
        }
}

// One lit pixel, its board byte and value written out by hand.
struct LitPixelCase {
    int lf;
    int column;
    int byte;
    uint8_t value;
};

TEST(BitPlaneKernels, SingleLitPixelLandsInItsBoardBit) {
    // Each case follows from boardPosition. For example, {3, 1919}: 8 + 1919 / 8 = 247, bit 0, so
    // 0x01. {2, 1279}: group 9, k = 15 and j = 7, so byte 9 × 32 + 16 + 15 = 319, bit 0.
    const LitPixelCase cases[] = {
        {0, 0, 0, 0x80},
        {0, 7, 0, 0x01},
        {0, 8, 1, 0x80},
        {0, 127, 15, 0x01},
        {0, 128, 16, 0x80},
        {0, 1023, 127, 0x01},
        {1, 0, 0, 0x80},
        {1, 7, 0, 0x01},
        {1, 8, 1, 0x80},
        {1, 127, 15, 0x01},
        {1, 128, 16, 0x80},
        {1, 1279, 159, 0x01},
        // Line format 2: even pixels of a packed byte in the group's first half, odd ones in the second half.
        {2, 0, 0, 0x40},
        {2, 1, 16, 0x40},
        {2, 6, 0, 0x01},
        {2, 7, 16, 0x01},
        {2, 8, 1, 0x40},
        {2, 127, 31, 0x01},
        {2, 128, 32, 0x40},
        {2, 1279, 319, 0x01},
        // Line format 3: data starts after 8 zero bytes.
        {3, 0, 8, 0x80},
        {3, 7, 8, 0x01},
        {3, 8, 9, 0x80},
        {3, 127, 23, 0x01},
        {3, 128, 24, 0x80},
        {3, 1919, 247, 0x01},
        {4, 0, 0, 0x80},
        {4, 7, 0, 0x01},
        {4, 8, 1, 0x80},
        {4, 127, 15, 0x01},
        {4, 128, 16, 0x80},
        {4, 2559, 319, 0x01},
    };
    for (const LitPixelCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "lf " << c.lf << " column " << c.column);
        const int rows = 2; // the lit pixel is in row 1, so the row stride counts too
        std::vector<uint8_t> px8(static_cast<size_t>(width(c.lf)) * rows, 0x00);
        std::vector<uint8_t> px16(px8.size() * 2, 0x00);
        px8[width(c.lf) + c.column] = 0x20;                                 // bit 5
        px16[(static_cast<size_t>(width(c.lf)) + c.column) * 2 + 1] = 0x04; // bit 10
        std::vector<uint8_t> expected(PlaneBytes(c.lf, rows), 0);
        // Only the one byte in row 1 is set, so any write into row 0 or anywhere else in row 1
        // shows as a mismatch.
        expected[PlaneBytesPerRow(c.lf) + c.byte] = c.value;
        EXPECT_EQ(runExtract(ExtractPlane8, px8.data(), 5, c.lf, rows), expected);
        EXPECT_EQ(runExtract(ExtractPlane8Sse2, px8.data(), 5, c.lf, rows), expected);
        EXPECT_EQ(runExtract(ExtractPlane16, px16.data(), 10, c.lf, rows), expected);
        EXPECT_EQ(runExtract(ExtractPlane16Sse2, px16.data(), 10, c.lf, rows), expected);
        // The other bits of the same pixel give an empty plane.
        EXPECT_EQ(runExtract(ExtractPlane8, px8.data(), 4, c.lf, rows),
                  std::vector<uint8_t>(expected.size(), 0));
    }
}

// A pixel of 0x04 has only bit 2 set, so plane 2 has every pixel lit. A 1920 row is 256 bytes: 8
// zero bytes, 240 data bytes (1920 / 8), then 8 zero bytes.
TEST(BitPlaneKernels, AllOnesRowsOfLineFormats3And2) {
    const int rows = 4;
    std::vector<uint8_t> px3(static_cast<size_t>(1920) * rows, 0x04);
    std::vector<uint8_t> row3(256, 0xFF);
    std::fill(row3.begin(), row3.begin() + 8, 0x00);
    std::fill(row3.end() - 8, row3.end(), 0x00);
    for (auto kernel : {ExtractPlane8, ExtractPlane8Sse2}) {
        const auto plane = runExtract(kernel, px3.data(), 2, LINE_FORMAT_1920, rows);
        for (int r = 0; r < rows; ++r)
            EXPECT_EQ(std::vector<uint8_t>(plane.begin() + r * 256, plane.begin() + (r + 1) * 256), row3);
    }
    // In the split format only bits 6, 4, 2 and 0 of each byte hold pixels, so all-lit pixels give
    // 0x55. Ten groups of 32 bytes make 320 bytes per row.
    std::vector<uint8_t> px2(static_cast<size_t>(1280) * rows, 0xFF);
    for (auto kernel : {ExtractPlane8, ExtractPlane8Sse2})
        EXPECT_EQ(runExtract(kernel, px2.data(), 7, LINE_FORMAT_1280_SPLIT, rows),
                  std::vector<uint8_t>(320 * rows, 0x55));
}

// CopyBinaryPlane from all-0xFF packed bits gives a plane with every pixel lit. Inserting it as
// bit 3 into zero pixels gives 8, and as bit 12 into 16-bit pixels gives 0x1000.
TEST(BitPlaneKernels, InsertingAnAllOnesPlaneSetsOnlyItsBit) {
    for (int lf : kAllLineFormats) {
        const int rows = 3;
        std::vector<uint8_t> ones(static_cast<size_t>(PackedBytesPerRow(lf)) * rows, 0xFF);
        std::vector<uint8_t> plane(PlaneBytes(lf, rows));
        CopyBinaryPlane(ones.data(), plane.data(), lf, rows);
        std::vector<uint8_t> px8(static_cast<size_t>(width(lf)) * rows, 0);
        InsertPlane8(plane.data(), px8.data(), 3, lf, rows);
        EXPECT_EQ(px8, std::vector<uint8_t>(px8.size(), 8)) << "lf " << lf;
        std::vector<uint8_t> px16(px8.size() * 2, 0);
        InsertPlane16(plane.data(), px16.data(), 12, lf, rows);
        for (size_t i = 0; i < px16.size(); i += 2)
            ASSERT_EQ(px16[i] | px16[i + 1] << 8, 0x1000) << "lf " << lf << " byte " << i;
    }
}

// The same plane buffer is reused for each bit. Rebuilt starts at zero and each insert sets only
// its own bit, so after all 8 or 16 bits it must equal the picture.
TEST(BitPlaneKernels, InsertingEveryExtractedPlaneRebuildsThePicture) {
    for (const PixelDepth& d : kDepths)
        for (int lf : kAllLineFormats) {
            SCOPED_TRACE(testing::Message() << "depth " << d.bytesPerPixel * 8 << " lf " << lf);
            const int rows = 3;
            const auto picture =
                randomBytes(static_cast<size_t>(width(lf)) * rows * d.bytesPerPixel, 31u + lf);
            std::vector<uint8_t> rebuilt(picture.size(), 0);
            std::vector<uint8_t> plane(PlaneBytes(lf, rows));
            for (int bit = 0; bit < 8 * d.bytesPerPixel; ++bit) {
                d.scalar(picture.data(), plane.data(), bit, lf, rows);
                if (d.bytesPerPixel == 1)
                    InsertPlane8(plane.data(), rebuilt.data(), bit, lf, rows);
                else
                    InsertPlane16(plane.data(), rebuilt.data(), bit, lf, rows);
            }
            EXPECT_EQ(rebuilt, picture);
        }
}

TEST(BitPlaneKernels, InsertKeepsOtherBitsAndIgnoresPadding) {
    // These two formats have padding bytes around their data.
    for (int lf : {LINE_FORMAT_1280_PADDED, LINE_FORMAT_1920}) {
        const int rows = 2;
        std::vector<uint8_t> plane(PlaneBytes(lf, rows), 0xFF); // padding bytes set: they must not be read
        const auto& g = LINE_FORMAT_GEOMETRY[lf];
        for (int r = 0; r < rows; ++r)
            std::memset(plane.data() + r * g.bytesPerRow + g.dataOffset, 0, static_cast<size_t>(g.dataBytes));
        std::vector<uint8_t> px(static_cast<size_t>(width(lf)) * rows, 0x41);
        // 0x41 has bit 1 clear and the data bytes are zero, so the pixels stay 0x41 only if insert
        // leaves the other bits alone and never reads the 0xFF padding; reading it would give
        // 0x43.
        InsertPlane8(plane.data(), px.data(), 1, lf, rows);
        EXPECT_EQ(px, std::vector<uint8_t>(px.size(), 0x41)) << "lf " << lf;
    }
}

TEST(BitPlaneKernels, BinaryPlaneCopyAndUnpackAreInverse) {
    for (int lf : kAllLineFormats) {
        SCOPED_TRACE(testing::Message() << "lf " << lf);
        const int rows = 7;
        // Packed input is one bit per pixel, MSB-first, with PackedBytesPerRow bytes per row.
        const auto packed = randomBytes(static_cast<size_t>(PackedBytesPerRow(lf)) * rows, 5u + lf);
        std::vector<uint8_t> plane(PlaneBytes(lf, rows), 0xCD);
        CopyBinaryPlane(packed.data(), plane.data(), lf, rows);

        // The copy is the plane an 8-bit picture of the same pixels gives.
        std::vector<uint8_t> px(static_cast<size_t>(width(lf)) * rows);
        // Expands each packed bit into an 8-bit pixel of 0 or 1, so plane 0 of that picture is
        // what the copy must produce.
        for (size_t x = 0; x < px.size(); ++x)
            px[x] = (packed[x / 8] >> (7 - x % 8)) & 1u;
        EXPECT_EQ(plane, referencePlane(px.data(), 1, 0, lf, rows));

        // Padding bytes are not read back.
        const auto& g = LINE_FORMAT_GEOMETRY[lf];
        // Padding bytes are overwritten with 0xA5 after the copy, so an unpack that read them
        // would not return the packed input.
        if (lf == LINE_FORMAT_1280_PADDED || lf == LINE_FORMAT_1920)
            for (int r = 0; r < rows; ++r)
                for (int b = 0; b < g.bytesPerRow; ++b)
                    if (b < g.dataOffset || b >= g.dataOffset + g.dataBytes)
                        plane[r * g.bytesPerRow + b] = 0xA5;
        // Pre-filled with 0xEE, so any output byte that unpack skips shows as a mismatch.
        std::vector<uint8_t> unpacked(packed.size(), 0xEE);
        UnpackBinaryPlane(plane.data(), unpacked.data(), lf, rows);
        EXPECT_EQ(unpacked, packed);
    }
}

TEST(BitPlaneKernels, FlippedUnpackReversesRowsOnEveryPath) {
    // The first pass uses whatever kernels the processor allows and the second forces scalar, so
    // both paths of the flipped unpack are checked.
    for (bool scalar : {false, true}) {
        DetectCpuFeatures();
        ForceScalarKernels(scalar);
        for (int lf : kAllLineFormats)
            for (size_t offset : {size_t{0}, size_t{4}, size_t{1}}) {
                SCOPED_TRACE(testing::Message()
                             << "scalar " << scalar << " lf " << lf << " offset " << offset);
                const int rows = 5;
                const size_t rowBytes = static_cast<size_t>(PackedBytesPerRow(lf));
                const auto packed = randomBytes(rowBytes * rows, 11u + lf);
                OffsetBuffer plane(PlaneBytes(lf, rows), offset);
                CopyBinaryPlane(packed.data(), plane.data(), lf, rows);
                OffsetBuffer out(packed.size(), offset);
                UnpackBinaryPlaneFlipped(plane.data(), out.data(), lf, rows);
                // Output row r must equal packed row rows - 1 - r; with 5 rows, output row 0 is
                // packed row 4.
                for (int r = 0; r < rows; ++r)
                    EXPECT_EQ(0, std::memcmp(out.data() + r * rowBytes,
                                             packed.data() + (rows - 1 - r) * rowBytes, rowBytes))
                        << "output row " << r;
            }
    }
    // The scalar override is process-wide, so it is reset here to keep it from leaking into later
    // tests.
    ForceScalarKernels(false);
}

TEST(BitPlaneKernels, KernelChoiceFollowsProcessorAndLineFormat) {
    const CpuFeatures features = DetectCpuFeatures();
#if defined(__x86_64__)
    EXPECT_TRUE(features.sse2); // every x86-64 processor has it
    EXPECT_TRUE(features.sse);
    EXPECT_TRUE(features.mmx);
#endif
    // SSE2 kernels are chosen only when the processor has SSE2 and the build includes them.
    const bool sse2 = features.sse2 && Sse2KernelsBuilt();
    EXPECT_EQ(ChooseExtractPlane8(LINE_FORMAT_1920), sse2 ? ExtractPlane8Sse2 : ExtractPlane8);
    EXPECT_EQ(ChooseExtractPlane16(LINE_FORMAT_1024), sse2 ? ExtractPlane16Sse2 : ExtractPlane16);
    // The split format always gets the scalar extract kernels, whatever the processor supports.
    EXPECT_EQ(ChooseExtractPlane8(LINE_FORMAT_1280_SPLIT), ExtractPlane8);
    EXPECT_EQ(ChooseExtractPlane16(LINE_FORMAT_1280_SPLIT), ExtractPlane16);
    ForceScalarKernels(true);
    EXPECT_FALSE(UseSse2Kernels());
    EXPECT_EQ(ChooseExtractPlane8(LINE_FORMAT_1920), ExtractPlane8);
    ForceScalarKernels(false);
    // After the override is cleared, the SSE2 choice again follows the detected feature.
    EXPECT_EQ(UseSse2Kernels(), features.sse2);
}

TEST(BitPlaneKernels, GeometryCheckRejectsWhatTheKernelsCannotHandle) {
    struct Case {
        int lf, rows;
        bool valid;
    };
    // Formats outside 0 to 4 and zero rows are rejected; 16383 rows pass and 16384 do not.
    const Case cases[] = {{-1, 1080, false}, {5, 1080, false}, {0, 0, false}, {3, 16384, false},
                          {0, 1, true},      {4, 16383, true}, {2, 800, true}};
    for (const Case& c : cases)
        EXPECT_EQ(IsValidPlaneGeometry(c.lf, c.rows), c.valid) << c.lf << " " << c.rows;
}

#ifdef NDEBUG
// In release builds, an invalid line format makes the kernel return without touching the plane.
TEST(BitPlaneKernels, InvalidLineFormatWritesNothing) {
    std::vector<uint8_t> px(1024, 0xFF), plane(128, 0xCD);
    ExtractPlane8(px.data(), plane.data(), 0, -1, 1);
    ExtractPlane8Sse2(px.data(), plane.data(), 0, 5, 1);
    EXPECT_EQ(plane, std::vector<uint8_t>(128, 0xCD));
}
#else
// In debug builds, the same calls end the process with an assertion that names the line format.
TEST(BitPlaneKernelsDeathTest, InvalidLineFormatAsserts) {
    std::vector<uint8_t> px(1024, 0xFF), plane(128, 0xCD);
    EXPECT_DEATH(ExtractPlane8(px.data(), plane.data(), 0, -1, 1), "invalid line format");
    EXPECT_DEATH(InsertPlane8(plane.data(), px.data(), 8, 0, 1), "invalid line format");
}
#endif

} // namespace
} // namespace ozm::formatter

namespace ozm::formatter {
namespace {

// The all-planes kernels against the one-plane scalar kernel: every line format, row counts, source and
// plane alignments, and the plane sets a sequence asks for (all eight, MSB-first and LSB-first depths, one).
struct PlanesCase {
    const char* name;
    // Bit b of the mask asks for plane b; for example, 0xF0 asks for planes 4 to 7.
    uint8_t bits; // bit b set: plane b wanted
};
constexpr PlanesCase kPlaneSets[] = {
    {"all", 0xFF},  {"top7", 0xFE}, {"msb4", 0xF0}, {"lsb3", 0x07},
    {"ends", 0x81}, {"bit7", 0x80}, {"bit0", 0x01}, {"odd", 0xAA},
};

// Features are detected first because UseAvx2Kernels and UseGfniKernels read the detected set.
// Scalar and SSE2 are always listed; AVX2 and GFNI only when this machine can run them.
std::vector<std::pair<const char*, ExtractPlanesKernel>> extractPlanesKernels() {
    DetectCpuFeatures();
    std::vector<std::pair<const char*, ExtractPlanesKernel>> kernels = {{"scalar", ExtractPlanes8},
                                                                        {"sse2", ExtractPlanes8Sse2}};
    if (UseAvx2Kernels())
        kernels.emplace_back("avx2", ExtractPlanes8Avx2);
    if (UseGfniKernels())
        kernels.emplace_back("gfni", ExtractPlanes8Gfni);
    return kernels;
}

// The expected planes come from the one-plane scalar kernel. Source offsets 0, 1, 8 and 15 and
// plane offsets 0 and 3 vary alignment on both sides.
TEST(BitPlaneKernels, AllPlanesExtractMatchesTheScalarPlaneKernel) {
    for (const auto& [kernelName, kernel] : extractPlanesKernels())
        for (int lf : kAllLineFormats)
            for (int rows : {1, 3, 17}) {
                const size_t size = static_cast<size_t>(width(lf)) * rows;
                const auto px = randomBytes(size, 31u + lf + rows);
                std::vector<std::vector<uint8_t>> expected(8);
                for (int b = 0; b < 8; ++b)
                    expected[b] = runExtract(ExtractPlane8, px.data(), b, lf, rows);
                for (size_t srcOffset : {size_t{0}, size_t{1}, size_t{8}, size_t{15}})
                    for (size_t planeOffset : {size_t{0}, size_t{3}})
                        for (const PlanesCase& c : kPlaneSets) {
                            SCOPED_TRACE(testing::Message()
                                         << kernelName << " lf " << lf << " rows " << rows << " src+"
                                         << srcOffset << " plane+" << planeOffset << " " << c.name);
                            OffsetBuffer src(size, srcOffset);
                            std::memcpy(src.data(), px.data(), size);
                            std::vector<std::unique_ptr<OffsetBuffer>> targets(8);
                            // Planes that are not wanted stay null, so the kernel has to skip them
                            // instead of writing through them.
                            uint8_t* planes[8] = {};
                            for (int b = 0; b < 8; ++b)
                                if (c.bits >> b & 1) {
                                    targets[b] =
                                        std::make_unique<OffsetBuffer>(PlaneBytes(lf, rows), planeOffset);
                                    planes[b] = targets[b]->data();
                                    std::memset(planes[b], 0xCD,
                                                PlaneBytes(lf, rows)); // zero bytes must be written
                                }
                            // One call fills every wanted plane from a single pass over the
                            // source.
                            kernel(src.data(), planes, lf, rows);
                            for (int b = 0; b < 8; ++b) {
                                if (planes[b] != nullptr) {
                                    EXPECT_EQ(0,
                                              std::memcmp(planes[b], expected[b].data(), expected[b].size()))
                                        << "plane " << b;
                                }
                            }
                        }
            }
}

std::vector<std::pair<const char*, InsertPlanesKernel>> insertPlanesKernels() {
    DetectCpuFeatures();
    std::vector<std::pair<const char*, InsertPlanesKernel>> kernels = {{"scalar", InsertPlanes8},
                                                                       {"sse2", InsertPlanes8Sse2}};
    if (UseAvx2Kernels())
        kernels.emplace_back("avx2", InsertPlanes8Avx2);
    if (UseGfniKernels())
        kernels.emplace_back("gfni", InsertPlanes8Gfni);
    return kernels;
}

// The expected picture is built by inserting each wanted plane into zero pixels, so bits of
// unwanted planes must come out zero. Because OffsetBuffer aligns to 32, offset 16 is 16-byte
// aligned but not 32-byte aligned, and offset 5 is unaligned.
TEST(BitPlaneKernels, AllPlanesInsertMatchesPlaneByPlaneInsert) {
    for (const auto& [kernelName, kernel] : insertPlanesKernels())
        for (int lf : kAllLineFormats)
            for (int rows : {1, 3, 17})
                for (const PlanesCase& c : kPlaneSets)
                    for (size_t offset : {size_t{0}, size_t{5}, size_t{16}}) { // 0: streaming stores
                        SCOPED_TRACE(testing::Message() << kernelName << " lf " << lf << " rows " << rows
                                                        << " " << c.name << " +" << offset);
                        const size_t size = static_cast<size_t>(width(lf)) * rows;
                        // Random planes, zero bytes included: only the data bytes may be read.
                        std::vector<std::vector<uint8_t>> planeBytes(8);
                        const uint8_t* planes[8] = {};
                        std::vector<uint8_t> expected(size, 0);
                        for (int b = 0; b < 8; ++b)
                            if (c.bits >> b & 1) {
                                // The random bytes also fill the padding, so a kernel that read
                                // padding as data would give a different picture.
                                planeBytes[b] = randomBytes(PlaneBytes(lf, rows), 50u + b + lf);
                                planes[b] = planeBytes[b].data();
                                InsertPlane8(planes[b], expected.data(), b, lf, rows);
                            }
                        OffsetBuffer out(size, offset);
                        // 0x5A differs from the expected zeros of unwanted bits, so every pixel
                        // byte has to be fully written.
                        std::memset(out.data(), 0x5A, size); // every pixel must be written
                        kernel(planes, out.data(), lf, rows);
                        EXPECT_EQ(0, std::memcmp(out.data(), expected.data(), size));
                    }
}

TEST(BitPlaneKernels, AllPlanesKernelChoiceFollowsTheProcessor) {
    const CpuFeatures features = DetectCpuFeatures();
    EXPECT_EQ(UseAvx2Kernels(), features.avx2 && Avx2KernelsBuilt());
    // GFNI is used only together with AVX2, and the check below expects it to be reported only
    // with AVX2.
    EXPECT_EQ(UseGfniKernels(), features.gfni && UseAvx2Kernels());
    EXPECT_TRUE(!features.gfni || features.avx2); // only counted with AVX2
    const bool sse2 = features.sse2 && Sse2KernelsBuilt();
    // The preference order is GFNI, then AVX2, then SSE2, then scalar.
    EXPECT_EQ(ChooseExtractPlanes8(), UseGfniKernels()   ? ExtractPlanes8Gfni
                                      : UseAvx2Kernels() ? ExtractPlanes8Avx2
                                      : sse2             ? ExtractPlanes8Sse2
                                                         : ExtractPlanes8);
    EXPECT_EQ(ChooseInsertPlanes8(), UseGfniKernels()   ? InsertPlanes8Gfni
                                     : UseAvx2Kernels() ? InsertPlanes8Avx2
                                     : sse2             ? InsertPlanes8Sse2
                                                        : InsertPlanes8);
    // Forcing scalar also turns off the AVX2 and GFNI paths, not only SSE2.
    ForceScalarKernels(true);
    EXPECT_FALSE(UseAvx2Kernels());
    EXPECT_FALSE(UseGfniKernels());
    EXPECT_EQ(ChooseExtractPlanes8(), ExtractPlanes8);
    EXPECT_EQ(ChooseInsertPlanes8(), InsertPlanes8);
    ForceScalarKernels(false);
}

} // namespace
} // namespace ozm::formatter
