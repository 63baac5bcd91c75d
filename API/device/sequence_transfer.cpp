/*
 * Converts between a sequence's bit planes in SDRAM and the pictures a caller hands in or gets
 * back, for each data format. DescribeCallerPictures gives the picture shape that both the range
 * check (ResolvePictureRange) and the read-back loop work from. ReadBackPictures sizes its buffers
 * with ReadBackPlaneBytes, reads one plane at a time through an IReadBackPort, and converts each
 * plane or picture into the caller's buffer. It does not check offset or count itself, so they are
 * expected to arrive already resolved against the described available count.
 */
#include "device/sequence_transfer.h"

#include <cstring>
#include <memory>
#include <new>

#include "device/result_codes.h"
#include "formatter/bit_plane_kernels.h"
#include "formatter/line_formats.h"
#include "ozmV42.h"

namespace ozm::v42 {

using formatter::OZM_DATA_FORMAT_8BIT_LSB;
using formatter::OZM_DATA_FORMAT_8BIT_MSB;
using formatter::OZM_DATA_FORMAT_BINARY;
using formatter::OZM_DATA_FORMAT_BINARY_FLIP;
using formatter::OZM_DATA_FORMAT_BOARD;
using formatter::UnmarkSenderCode;

formatter::CSequenceLayout SdramLayoutOf(const COzmSequence& sequence) {
    formatter::CSequenceLayout layout;
    layout.m_nBitPlanes = sequence.m_nBitPlanes;
    layout.m_nUnitsPerPicture = sequence.m_nUnitsPerPicture;
    layout.m_nPlaneStride = sequence.m_words.Get(SeqFields::PlaneStride);
    layout.m_nSdramStart = sequence.m_nSdramStart;
    return layout;
}

// Pixel formats give one caller picture per sequence picture at one byte per pixel. The 1-bit
// formats make every bit plane its own caller picture: 10 pictures of depth 8 give 80 available.
bool DescribeCallerPictures(int32_t dataFormat, const COzmSequence& sequence,
                            const CDmdFormatDescriptor& format, CCallerPictures* out) {
    const uint64_t rows = format.Rows();
    const uint64_t depth = sequence.m_nBitPlanes;
    const uint64_t pictures = sequence.m_nPictureCount;
    CCallerPictures p;
    switch (dataFormat) {
    case OZM_DATA_FORMAT_8BIT_MSB:
    case OZM_DATA_FORMAT_8BIT_LSB:
        p.planesPerPicture = static_cast<uint32_t>(depth);
        p.available = static_cast<uint32_t>(pictures);
        p.pictureBytes = rows * format.Columns();
        break;
    // Binary pictures use the DMD's packed row width, while the board format uses the SDRAM row
    // width, so its planes can be copied unchanged.
    case OZM_DATA_FORMAT_BINARY:
    case OZM_DATA_FORMAT_BINARY_FLIP:
        p.planesPerPicture = 1;
        p.available = static_cast<uint32_t>(pictures * depth);
        p.pictureBytes = rows * format.DmdBytesPerRow();
        break;
    case OZM_DATA_FORMAT_BOARD:
        p.planesPerPicture = 1;
        p.available = static_cast<uint32_t>(pictures * depth);
        p.pictureBytes = rows * format.SdramBytesPerRow();
        break;
    default:
        return false;
    }
    *out = p;
    return true;
}

// Example: available 10, offset 7, count 0 resolves to 3, and count 4 is rejected. A negative
// count fails the n < 1 test, and int64 arithmetic keeps available - offset from wrapping.
bool ResolvePictureRange(uint32_t available, int32_t offset, int32_t* count) {
    if (offset < 0 || static_cast<uint32_t>(offset) >= available)
        return false;
    const int64_t left = int64_t{available} - offset;
    const int64_t n = *count == 0 ? left : *count;
    if (n < 1 || n > left)
        return false;
    *count = static_cast<int32_t>(n);
    return true;
}

uint32_t TransferSpans(const COzmSequence& sequence, uint32_t firstPlane, uint32_t lastPlane,
                       CSdramSpan spans[3], uint32_t* spanCount) {
    *spanCount = 0;
    using Part = uint32_t (COzmSequence::*)(uint32_t, uint32_t, CSdramSpan&) const;
    // The parts are tried in head, middle, tail order. Empty parts are skipped, so the written
    // spans stay packed from index 0 in that order.
    for (Part part : {&COzmSequence::HeadRange, &COzmSequence::MiddleRange, &COzmSequence::TailRange}) {
        CSdramSpan span;
        const uint32_t r = (sequence.*part)(firstPlane, lastPlane, span);
        if (r == 1)
            continue; // that part is empty
        // Any other failure discards the spans already written by resetting the count to 0.
        if (r != 0) {
            *spanCount = 0;
            return r;
        }
        spans[(*spanCount)++] = span;
    }
    return 0;
}

// Only the sender's codes carry a mark, which is removed before they are compared. Input and
// runner failures count as a communication failure only on reconnection. A failed init in a
// conversion filter means the upload is not possible.
int32_t MapUploadPipelineError(const formatter::CFilterException& error) {
    switch (error.m_nFilterIndex) {
    case 0:
        return error.m_nCode == OZM_ERR_RECONNECTED ? OZM_HS_COMMUNICATION_FAILED : OZM_HS_INTERNAL_ERROR;
    case 3:
        switch (UnmarkSenderCode(error.m_nCode)) {
        case OZM_ERR_DISCONNECTED:
            return OZM_HS_DEVICE_REMOVED;
        case OZM_ERR_RECONNECTED:
            return OZM_HS_COMMUNICATION_FAILED;
        case OZM_ERR_HALTED:
            return OZM_HS_TRANSFER_ABORTED;
        case OZM_ERR_UPDATE_REQUIRED:
            return OZM_HS_UPDATE_REQUIRED;
        default:
            return OZM_HS_INTERNAL_ERROR;
        }
    default:
        return error.m_nCode == OZM_ERR_INIT_FAILED ? OZM_HS_NOT_POSSIBLE : OZM_HS_INTERNAL_ERROR;
    }
}

int32_t MapReadBackResult(uint32_t internalResult) {
    switch (internalResult) {
    case OZMINT_SUCCESS:
        return OZM_OK;
    case OZM_ERR_DISCONNECTED:
        return OZM_HS_DEVICE_REMOVED;
    case OZM_ERR_RECONNECTED:
        return OZM_HS_COMMUNICATION_FAILED;
    case OZM_ERR_HALTED:
        return OZM_HS_TRANSFER_ABORTED;
    case OZM_ERR_UPDATE_REQUIRED:
        return OZM_HS_UPDATE_REQUIRED;
    default:
        return OZM_HS_INTERNAL_ERROR;
    }
}

// Example: 96 bytes per row × 1080 rows = 103680, which rounds up to 203 × 512 = 103936.
uint64_t ReadBackPlaneBytes(const CDmdFormatDescriptor& format) {
    const uint64_t bytes = uint64_t{format.SdramBytesPerRow()} * format.Rows();
    return (bytes + 511) / 512 * 512;
}

uint32_t ReadBackPictures(IReadBackPort& port, const COzmSequence& sequence,
                          const CDmdFormatDescriptor& format, int32_t lineFormat, int32_t dataFormat,
                          int32_t offset, int32_t count, void* userData) {
    CCallerPictures pictures;
    if (!DescribeCallerPictures(dataFormat, sequence, format, &pictures))
        return OZM_ERR_INVALID_ARGUMENT;
    // The descriptor's plane size must equal the line format's plane size. Otherwise the kernels
    // would read or write past the bytes one read-back fills.
    const int rows = static_cast<int>(format.Rows());
    const uint64_t planeBytes = uint64_t{format.SdramBytesPerRow()} * format.Rows();
    // The kernels write and read line-format rows: the descriptor must describe the same plane.
    if (!formatter::IsValidPlaneGeometry(lineFormat, rows) ||
        formatter::PlaneBytes(lineFormat, rows) != planeBytes)
        return OZM_ERR_GENERIC;
    const uint64_t bufferBytes = ReadBackPlaneBytes(format);
    // Pixel formats collect the planes of one picture and build each pixel once from them.
    const bool pixels = dataFormat == OZM_DATA_FORMAT_8BIT_MSB || dataFormat == OZM_DATA_FORMAT_8BIT_LSB;
    // A pixel picture needs all of its planes at once, so it gets one buffer slot per plane. The
    // 1-bit formats reuse a single slot.
    const uint64_t planeSlots = pixels ? pictures.planesPerPicture : 1;
    std::unique_ptr<uint8_t[]> plane(new (std::nothrow) uint8_t[bufferBytes * planeSlots]);
    if (!plane)
        return OZM_ERR_OUT_OF_MEMORY;
    // The read-back is counted in 64-byte units, and the division is exact because the buffer size
    // is a multiple of 512. Example: 103936 bytes are 1624 units.
    const uint32_t units = static_cast<uint32_t>(bufferBytes / 64);

    // A read-back unit that is still busy is reset first, and a failed reset ends the call with
    // its result.
    if (!port.IsReadBackFree()) {
        if (const uint32_t r = port.ResetReadBack())
            return r;
    }
    const uint64_t depth = sequence.m_nBitPlanes;
    const uint64_t upp = sequence.m_nUnitsPerPicture;
    const uint64_t stride = sequence.m_words.Get(SeqFields::PlaneStride);
    const uint64_t start = sequence.m_nSdramStart;
    const formatter::InsertPlanesKernel insert = formatter::ChooseInsertPlanes8();
    auto* out = static_cast<uint8_t*>(userData);
    for (int32_t o = 0; o < count; ++o) {
        uint8_t* destination = out + static_cast<uint64_t>(o) * pictures.pictureBytes;
        const uint8_t* bitPlanes[8] = {};
        for (uint32_t i = 0; i < pictures.planesPerPicture; ++i) {
            uint64_t address;
            if (pixels) {
                // Picture p begins at start + p × upp, and its plane i lies i × stride further on.
                address = start + (static_cast<uint64_t>(offset) + o) * upp + i * stride;
            } else {
                // The flat caller index splits into a picture and a plane. With depth 8, k = 19 is
                // picture 2, plane 3.
                const uint64_t k = static_cast<uint64_t>(offset) + o;
                address = start + (k / depth) * upp + (k % depth) * stride;
            }
            uint8_t* target = plane.get() + (pixels ? i * bufferBytes : 0);
            if (const uint32_t r = port.ReadBack(static_cast<uint32_t>(address), units, target))
                return r;
            if (pixels) {
                // MSB puts plane 0 in bit 7, while LSB puts plane 0 in bit depth-1. With LSB depth
                // 6, plane 0 lands in bit 5 and plane 5 in bit 0. Bits with no plane keep a null
                // pointer.
                const int64_t bit = dataFormat == OZM_DATA_FORMAT_8BIT_MSB
                                        ? 7 - int64_t{i}
                                        : static_cast<int64_t>(depth) - 1 - i;
                if (bit < 0 || bit > 7)
                    return OZM_ERR_GENERIC;
                bitPlanes[bit] = target;
                continue;
            }
            // Any exception from a conversion becomes OZM_ERR_MEMORY_ACCESS. userData must hold
            // count × pictureBytes bytes.
            try {
                switch (dataFormat) {
                case OZM_DATA_FORMAT_BINARY:
                    formatter::UnpackBinaryPlane(target, destination, lineFormat, rows);
                    break;
                case OZM_DATA_FORMAT_BINARY_FLIP:
                    formatter::UnpackBinaryPlaneFlipped(target, destination, lineFormat, rows);
                    break;
                default:
                    std::memcpy(destination, target, planeBytes);
                    break;
                }
            } catch (...) {
                return OZM_ERR_MEMORY_ACCESS;
            }
        }
        // Each pixel picture is built only after all of its planes have been read.
        if (pixels) {
            try {
                insert(bitPlanes, destination, lineFormat, rows);
            } catch (...) {
                return OZM_ERR_MEMORY_ACCESS;
            }
        }
    }
    return 0;
}

} // namespace ozm::v42
