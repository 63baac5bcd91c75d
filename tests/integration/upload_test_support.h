// Pictures, sequences and the SDRAM image an upload must leave, worked out plane by plane from the
// caller's data with the scalar kernels (independently of the filters' own plane order and addresses).
#pragma once

#include "device/dmd_format.h"
#include "device/sequence.h"
#include "device/sequence_transfer.h"
#include "formatter/bit_plane_kernels.h"
#include "formatter/line_formats.h"
#include "formatter/sequence_filters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace ozm::v42::test {

using namespace formatter; // the upload filters and kernels under test

using Bytes = std::vector<uint8_t>;

struct DmdCase {
    const char* name;
    int row;          // of BUILTIN_DMD_FORMATS
    int lineFormat;   // line format of the array
    int32_t type;     // internal DMD type
    uint32_t simCode; // code the board reports
};

inline const DmdCase kDmds[] = {
    {"XGA", DMD_FORMAT_1024x768, 0, OZM_DMD_XGA_07_A, 1},
    {"WXGA", DMD_FORMAT_1280x800, 2, OZM_DMD_WXGA_S450_INTERNAL, 7},
    {"1080p", DMD_FORMAT_1920x1080, 3, OZM_DMD_1080P_A, 0},
    {"WUXGA", DMD_FORMAT_1920x1200, 3, OZM_DMD_WUXGA_A, 5},
};

inline bool IsPixelFormat(int32_t dataFormat) {
    return dataFormat == 0 || dataFormat == 1;
}

// Bytes of one caller picture.
inline uint64_t CallerPictureBytes(int32_t dataFormat, const CDmdFormatDescriptor& f) {
    if (IsPixelFormat(dataFormat))
        return uint64_t{f.Rows()} * f.Columns();
    if (dataFormat == 101)
        return uint64_t{f.Rows()} * f.SdramBytesPerRow();
    return uint64_t{f.Rows()} * f.DmdBytesPerRow();
}

// Pictures with structure and noise: a gradient over rows and columns with random low bits.
inline Bytes MakePictures(int32_t dataFormat, const CDmdFormatDescriptor& f, uint32_t count, uint32_t seed) {
    const uint64_t bytes = CallerPictureBytes(dataFormat, f);
    Bytes v(bytes * count);
    std::mt19937 rng(seed);
    const uint64_t width = IsPixelFormat(dataFormat) ? f.Columns() : bytes / f.Rows();
    for (uint64_t i = 0; i < v.size(); ++i) {
        const uint64_t x = i % width, y = (i / width) % f.Rows();
        v[i] = static_cast<uint8_t>((x + 3 * y + 17 * (i / bytes)) ^ (rng() & 0x0F));
    }
    return v;
}

// What a round trip gives back of `data`: pixel formats keep the bits that form planes, the top `depth`
// bits (format 0) or the low ones (1); plane formats come back whole.
inline Bytes RoundTripped(int32_t dataFormat, uint32_t depth, const Bytes& data) {
    const uint8_t mask = dataFormat == 0   ? static_cast<uint8_t>(0xFF00 >> depth)
                         : dataFormat == 1 ? static_cast<uint8_t>((1u << depth) - 1)
                                           : 0xFF;
    Bytes expected = data;
    for (uint8_t& b : expected)
        b &= mask;
    return expected;
}

// A sequence as the allocation export fills it in: `pictures` pictures of `depth` planes at `start`.
inline std::unique_ptr<COzmSequenceExt> MakeSequence(uint32_t depth, uint32_t pictures,
                                                     const CDmdFormatDescriptor& f, uint32_t start,
                                                     int32_t dataFormat = 0) {
    auto s = std::make_unique<COzmSequenceExt>(1);
    s->SetSizes(depth, pictures, f.SdramUnitsPerRow(), f.Rows() / f.Field(7));
    s->SetSdramBlock(start);
    s->m_nDataFormat = static_cast<uint32_t>(dataFormat);
    return s;
}

// The board plane of one plane of the caller's data (top row first).
inline Bytes ExpectedPlane(int32_t dataFormat, int lineFormat, int rows, const uint8_t* source, int bit) {
    Bytes plane(formatter::PlaneBytes(lineFormat, rows));
    if (IsPixelFormat(dataFormat))
        formatter::ExtractPlane8(source, plane.data(), bit, lineFormat, rows);
    else if (dataFormat == 101)
        std::memcpy(plane.data(), source, plane.size());
    else
        formatter::CopyBinaryPlane(source, plane.data(), lineFormat, rows);
    return plane;
}

// Calls `check(address, plane, flipped)` for every plane that an upload of `count` caller pictures from
// `offset` must have stored.
inline void ForEachExpectedPlane(const COzmSequence& seq, const CDmdFormatDescriptor& f, int lineFormat,
                                 int32_t dataFormat, int32_t offset, int32_t count, const uint8_t* data,
                                 const std::function<void(uint32_t, const Bytes&, bool)>& check) {
    const uint32_t depth = seq.m_nBitPlanes;
    const uint64_t upp = seq.m_nUnitsPerPicture;
    const uint64_t stride = seq.m_words.Get(SeqFields::PlaneStride);
    const uint64_t pictureBytes = CallerPictureBytes(dataFormat, f);
    const int rows = static_cast<int>(f.Rows());
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* src = data + i * pictureBytes;
        if (IsPixelFormat(dataFormat)) {
            const int top = dataFormat == 0 ? 7 : static_cast<int>(depth) - 1;
            for (uint32_t b = 0; b < depth; ++b)
                check(static_cast<uint32_t>(seq.m_nSdramStart + (offset + i) * upp + b * stride),
                      ExpectedPlane(dataFormat, lineFormat, rows, src, top - static_cast<int>(b)), false);
        } else {
            const uint64_t k = static_cast<uint64_t>(offset + i);
            check(static_cast<uint32_t>(seq.m_nSdramStart + (k / depth) * upp + (k % depth) * stride),
                  ExpectedPlane(dataFormat, lineFormat, rows, src, 0), dataFormat == 3);
        }
    }
}

// The plane as the SDRAM holds it at `address`; a flipped plane has its rows in reverse order.
inline Bytes StoredPlane(const std::function<Bytes(uint64_t, size_t)>& read, uint32_t address, int lineFormat,
                         int rows, bool flipped) {
    Bytes stored = read(address, formatter::PlaneBytes(lineFormat, rows));
    if (!flipped)
        return stored;
    const size_t row = static_cast<size_t>(formatter::PlaneBytesPerRow(lineFormat));
    Bytes top(stored.size());
    for (int r = 0; r < rows; ++r)
        std::memcpy(&top[r * row], &stored[(rows - 1 - r) * row], row);
    return top;
}

} // namespace ozm::v42::test
