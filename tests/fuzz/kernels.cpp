// The formatter's bit-plane kernels on any geometry the callers' check lets through: line format, row count
// and bit from the input, pixels from the rest. Besides not crashing: a plane extracted from 8-bit pixels
// and inserted again gives back that bit of every pixel, and the SSE2 kernels agree with the scalar ones.
#include "fuzz_support.h"

#include "formatter/bit_plane_kernels.h"
#include "formatter/line_formats.h"

#include <cstring>

using namespace ozm::formatter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    const int lineFormat = data[0] % 8 - 1; // a few outside the table too
    const int rows = (data[1] | data[2] << 8) % 64 - 1;
    const int bit = data[3] % 8;
    if (!IsValidPlaneGeometry(lineFormat, rows))
        return 0; // the callers check this before any kernel runs
    const size_t pixels = size_t(PlanePixelsPerRow(lineFormat)) * size_t(rows);
    std::vector<uint8_t> in(pixels);
    const size_t n = size - 4;
    for (size_t i = 0; i < pixels; ++i)
        in[i] = n ? data[4 + i % n] : 0;
    const size_t planeBytes = size_t(PlaneBytesPerRow(lineFormat)) * size_t(rows);
    std::vector<uint8_t> plane(planeBytes, 0xEE), other(planeBytes, 0xEE);
    ForceScalarKernels(true);
    ExtractPlane8(in.data(), plane.data(), bit, lineFormat, rows);
    if (Sse2KernelsBuilt()) {
        ForceScalarKernels(false);
        ChooseExtractPlane8(lineFormat)(in.data(), other.data(), bit, lineFormat, rows);
        OZM_FUZZ_CHECK(plane == other);
    }
    ForceScalarKernels(false);
    std::vector<uint8_t> back(pixels, 0);
    InsertPlane8(plane.data(), back.data(), bit, lineFormat, rows);
    for (size_t i = 0; i < pixels; ++i)
        OZM_FUZZ_CHECK((back[i] & (1u << bit)) == (in[i] & (1u << bit)));
    return 0;
}

std::vector<ozm::fuzz::Bytes> ozm::fuzz::Seeds() {
    std::vector<Bytes> seeds;
    for (uint8_t format = 1; format <= 5; ++format)
        seeds.push_back({format, 3, 0, uint8_t(format * 3), 0x00, 0xFF, 0x5A, 0xA5, 0x81});
    return seeds;
}
