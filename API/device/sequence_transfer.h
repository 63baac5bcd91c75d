// The parts of the upload and read-back exports that need no device: the caller's pictures of each data
// format, the range checks, the SDRAM ranges a transfer reserves, the read-back loop over a read-back port,
// and the mapping of the pipeline's errors to public result codes.
#pragma once

#include <cstdint>

#include "device/dmd_format.h"
#include "device/sequence.h"
#include "formatter/pipeline_runner.h"
#include "formatter/sequence_filters.h"

namespace ozm::v42 {

// The caller's pictures of a sequence in one data format.
struct CCallerPictures {
    uint32_t planesPerPicture = 0; // bit depth for pixel formats, else 1
    uint32_t available = 0;        // pictures the sequence holds in this format
    uint64_t pictureBytes = 0;     // bytes of one caller picture
};

// False for a data format other than 0, 1, 2, 3 or 101.
bool DescribeCallerPictures(int32_t dataFormat, const COzmSequence& sequence,
                            const CDmdFormatDescriptor& format, CCallerPictures* out);

// Where the sequence's planes lie in SDRAM, as the upload filters address them.
formatter::CSequenceLayout SdramLayoutOf(const COzmSequence& sequence);

// Count 0 stands for every picture from the offset on. True when 0 <= offset, 1 <= count and
// count <= available - offset (so that offset + count cannot wrap); count then holds the resolved count.
bool ResolvePictureRange(uint32_t available, int32_t offset, int32_t* count);

// The SDRAM spans of the 1-bit planes first..last of a sequence (up to three: the planes before the first
// whole picture, the whole pictures, the planes after them). Answers how many it wrote; 0 and an error
// result when the sequence has no SDRAM or the planes lie outside it.
uint32_t TransferSpans(const COzmSequence& sequence, uint32_t firstPlane, uint32_t lastPlane,
                       CSdramSpan spans[3], uint32_t* spanCount);

// Public result of an upload whose pipeline failed, by the filter that failed (0 the input or the
// runner itself, 1-2 the conversions, 3 the sender with its marked codes).
int32_t MapUploadPipelineError(const formatter::CFilterException& error);

// Public result of the read-back's internal result.
int32_t MapReadBackResult(uint32_t internalResult);

// The read-back unit's services.
class IReadBackPort {
public:
    virtual ~IReadBackPort() = default;
    virtual uint32_t ReadBack(uint32_t address, uint32_t units, void* buffer) = 0;
    virtual uint32_t ResetReadBack() = 0;
    virtual bool IsReadBackFree() = 0;
};

// Bytes of the plane buffer of a read-back: SDRAM bytes per row x rows, rounded up to 512.
uint64_t ReadBackPlaneBytes(const CDmdFormatDescriptor& format);

// Reads `count` caller pictures from `offset` on into `userData`, plane by plane, in the sequence's data
// format (checked by the caller). Internal result: the read-back's error, OZM_ERR_OUT_OF_MEMORY without
// a plane buffer, OZM_ERR_MEMORY_ACCESS when a conversion failed.
uint32_t ReadBackPictures(IReadBackPort& port, const COzmSequence& sequence,
                          const CDmdFormatDescriptor& format, int32_t lineFormat, int32_t dataFormat,
                          int32_t offset, int32_t count, void* userData);

} // namespace ozm::v42
