// The five filters that move the planes of a sequence into board SDRAM, the buffers that travel between
// them and the result lists through which the end of the pipeline tells its start which transfers finished.
//
//   stage 0  COzmApiInput      ordered, 1   next plane of the caller's data, its SDRAM address; recycles
//                                           buffers whose transfer finished; ends when all are confirmed
//   stage 1  COzmRearrange     parallel, U  plane into the DMD line format
//   stage 2  CDeflateFilter    parallel, U  plane into a transfer container, in a pooled buffer
//   stage 3  CUsbSdramSender   ordered, 1   completes the container header and sends it with a tag
//   stage 4  CErrorDetection   ordered, 1   sorts sent buffers into done and failed as the board reports
//
// Ownership: every COzmApiInputOutB belongs to the COzmApiInput that made it, every CDeflateFilterOutB to
// its CDeflateFilter; the lists only point at them. An abort never moves buffers (other threads may still
// be working on them): it marks the filter aborted and wakes the threads waiting in it. The owners free
// their buffers in their destructors, after CPipeline::Run has joined every thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "formatter/bit_plane_kernels.h"
#include "formatter/dmd_format_descriptor.h"
#include "formatter/pipeline_runner.h"
#include "formatter/transfer_window.h"

namespace ozm::formatter {

// Where a sequence's planes lie in SDRAM, in 64-byte units: its first unit, the units of one picture and the
// distance between two planes of a picture.
struct CSequenceLayout {
    uint32_t m_nBitPlanes = 0;
    uint32_t m_nUnitsPerPicture = 0;
    uint64_t m_nPlaneStride = 0;
    uint32_t m_nSdramStart = 0;
};

// Data formats of the caller's pictures (OZM_SEQ_DATA_FORMAT).
enum : int32_t {
    OZM_DATA_FORMAT_8BIT_MSB = 0,    // one byte per pixel, planes from bit 7 down
    OZM_DATA_FORMAT_8BIT_LSB = 1,    // one byte per pixel, planes from bit (depth - 1) down
    OZM_DATA_FORMAT_BINARY = 2,      // one packed 1-bit plane per picture
    OZM_DATA_FORMAT_BINARY_FLIP = 3, // the same, stored bottom row first
    OZM_DATA_FORMAT_BOARD = 101,     // one plane already in the board's line format
};

// The SDRAM transfer services the sender and the error detection use: the realtime unit of a device, or a
// stand-in in tests.
class ISdramTransferPort {
public:
    virtual ~ISdramTransferPort() = default;
    virtual uint32_t SendSdramTransfer(const void* buffer, uint32_t byteCount, uint32_t* tag) = 0;
    virtual uint32_t ReadTransferStatus(CTransferWindow* status) = 0;
    virtual uint32_t ResetTransferTags() = 0;
};

// Where the upload's parts wait between status polls (about 1 ms, on the platform clock).
inline constexpr uint32_t SENDER_POLL_LIMIT = 50;
inline constexpr uint32_t SENDER_POLL_INTERVAL_MS = 1;

// A thrown sender error: bit 31 cleared and bit 30 set, so that it cannot be taken for a filter's own code.
constexpr uint32_t MarkSenderCode(uint32_t code) {
    return (code & 0x3FFFFFFFu) | 0x40000000u;
}
constexpr uint32_t UnmarkSenderCode(uint32_t code) {
    return (code & 0x3FFFFFFFu) | 0x80000000u;
}

class CDeflateFilter;
class CDeflateFilterOutB;

class CDeflateFilterInB : public CBuffer {
public:
    uint64_t m_nSize = 0; // valid bytes of m_pData
};

class COzmRearrangeIoB : public CDeflateFilterInB {
public:
    const uint8_t* m_pSource = nullptr; // the caller's data of this plane
    int32_t m_nBit = 0;                 // the pixel bit that forms this plane (pixel formats)
};

class CUsbSdramSenderIoB : public COzmRearrangeIoB {
public:
    uint32_t m_nSdramAddress = 0; // 64-byte units
    uint32_t m_nWordsPerLineMinus1 = 0;
    uint32_t m_nRowsMinus1 = 0;
    int32_t m_nLineStep = 0; // 64-byte units from the last word of a line to the first of the next
    int32_t m_bFlush = 0;
    int32_t m_bWindowAValid = 0; // status read when no tag was free
    int32_t m_bWindowBValid = 0; // status read after a flush
    CTransferWindow m_WindowA;
    CTransferWindow m_WindowB;
    CDeflateFilterOutB* m_pCompressed = nullptr;
    int32_t m_nTransferTag = -1; // -1: never sent
};

// A compressed plane, from stage 2 to stage 3. Release gives it back to its filter's pool.
class CDeflateFilterOutB : public CBuffer {
public:
    CDeflateFilterOutB(CDeflateFilter* owner, uint32_t poolIndex)
        : m_pOwner(owner), m_nPoolIndex(poolIndex) {}
    void Release() override;

    uint64_t m_nRawSize = 0;  // bytes of the plane it encodes
    uint64_t m_nSizeBits = 0; // capacity in bits before encoding, container length in bits after
    CBuffer* m_pSource = nullptr;
    CDeflateFilter* m_pOwner;
    uint32_t m_nPoolIndex;
};

// The plane buffer that travels from stage 0 through stage 1 and again from stage 3 to stage 4.
class COzmApiInputOutB : public CUsbSdramSenderIoB {
public:
    uint32_t m_nPoolIndex = 0;
};

// Shared by the input (takes from the lists, waits) and the error detection (fills them, wakes).
class CTransferResults {
public:
    std::mutex m_Lock;
    std::condition_variable m_ResultEvent;
    std::vector<COzmApiInputOutB*> m_Failed;
    std::vector<COzmApiInputOutB*> m_Done;
    bool m_bAborted = false;
};

// Stage 0: the caller's pictures, plane by plane.
class COzmApiInput : public CFilter {
public:
    // Throws std::out_of_range "invalid data format" for another data format.
    COzmApiInput(const void* userData, int32_t dataFormat, int32_t pictureOffset, int32_t pictureCount,
                 const CSequenceLayout& sequence, const CDmdFormatDescriptor& format,
                 CTransferResults& results, uint32_t poolSize);
    ~COzmApiInput() override;

    CBuffer* Process(CBuffer* buffer) override;
    void Abort() override;

    // Hands the storage of every pool buffer to `store`; only after the run, when no thread uses them.
    void KeepStorage(CBufferStore& store);

    // What one plane of the stream is.
    struct CPlane {
        uint64_t m_nSourceOffset; // bytes into the caller's data
        int32_t m_nBit;
        uint32_t m_nSdramAddress;
    };
    const std::vector<CPlane>& Planes() const { return m_Planes; }
    uint32_t CreatedCount() const { return m_nCreated; }
    int32_t InUseCount() const { return m_nInUse; }
    uint32_t WordsPerLineMinus1() const { return m_nWordsPerLineMinus1; }
    int32_t LineStep() const { return m_nLineStep; }
    uint32_t FlushInterval() const { return m_nFlushInterval; }

private:
    COzmApiInputOutB* TakeResult(bool planesRemain);

    const uint8_t* m_pUserData;
    int32_t m_nDataFormat;
    CTransferResults& m_Results;
    uint32_t m_nPoolSize;
    uint32_t m_nFlushInterval = 0; // 0: only the last plane flushes
    uint32_t m_nCreated = 0;
    int32_t m_nInUse = 0; // changed under the results lock
    std::mutex m_PoolLock;
    std::vector<std::unique_ptr<COzmApiInputOutB>> m_Pool;
    int32_t m_nEmittedSinceFlush = 0;
    std::vector<CPlane> m_Planes;
    size_t m_nNextPlane = 0;
    uint32_t m_nWordsPerLineMinus1 = 0;
    uint32_t m_nRowsMinus1 = 0;
    int32_t m_nLineStep = 1;
};

// Stage 1: the plane in the board's line format.
class COzmRearrange : public CFilter {
public:
    COzmRearrange(const CDmdFormatDescriptor& format, int32_t lineFormat, int32_t inputKind,
                  int32_t maxParallel);

    CBuffer* Process(CBuffer* buffer) override;

    using BinaryKernel = void (*)(const uint8_t* packed, uint8_t* plane, int lineFormat, int rows);
    ExtractPlaneKernel m_pfnExtract = nullptr; // kinds 0-3
    BinaryKernel m_pfnBinary = nullptr;        // kind 4
    CBufferStore* m_pStore = nullptr;          // where plane storage comes from; null: fresh memory
    uint32_t m_nPlaneSize;                     // SDRAM bytes per row x rows
    int32_t m_nLineFormat;
    uint16_t m_nRows;
    int32_t m_nInputKind;
};

// Stage 2: the plane as a transfer container.
class CDeflateFilter : public CFilter {
public:
    CDeflateFilter(uint32_t poolSize, int32_t maxParallel);
    ~CDeflateFilter() override;

    CBuffer* Process(CBuffer* buffer) override;
    void Abort() override;

    // Back from CDeflateFilterOutB::Release.
    void GiveBack(CDeflateFilterOutB* buffer);
    uint32_t InUseCount();
    // Hands the storage of every pool buffer to `store`; only after the run, when no thread uses them.
    void KeepStorage(CBufferStore& store);

    CBufferStore* m_pStore = nullptr; // where container storage comes from; null: fresh memory

private:
    std::mutex m_PoolLock;
    std::condition_variable m_PoolWait;
    std::vector<std::unique_ptr<CDeflateFilterOutB>> m_Pool;
    uint32_t m_nPoolSize;
    uint32_t m_nFree; // the pool semaphore's count
    bool m_bAborted = false;
};

// Stage 3: the container header's line geometry and address, and the transfer.
class CUsbSdramSender : public CFilter {
public:
    explicit CUsbSdramSender(ISdramTransferPort& port) : CFilter(1, true), m_Port(port) {}

    CBuffer* Process(CBuffer* buffer) override;

private:
    // Reads the status into `window`; answers the read's result after resetting the tags when the board
    // refuses transfers.
    uint32_t ReadStatus(CTransferWindow& window);

    ISdramTransferPort& m_Port;
};

// Stage 4: classifies the sent buffers with the status windows they bring.
class CErrorDetection : public CFilter {
public:
    explicit CErrorDetection(CTransferResults& results) : CFilter(1, true), m_Results(results) {}

    CBuffer* Process(CBuffer* buffer) override;
    void Abort() override;

    size_t PendingCount() const { return m_Pending.size(); }

private:
    CTransferResults& m_Results;
    std::vector<COzmApiInputOutB*> m_Pending; // sent, not yet classified; only this stage touches it
};

// One upload's pipeline run, as the upload export makes it.
struct CUploadRequest {
    const void* userData = nullptr;
    int32_t dataFormat = 0;
    int32_t pictureOffset = 0;
    int32_t pictureCount = 0;
    CSequenceLayout sequence;
    const CDmdFormatDescriptor* format = nullptr;
    int32_t lineFormat = 0;
};

// Input kind of the rearrangement for a data format; -1 for an unknown format.
int32_t InputKindForDataFormat(int32_t dataFormat);

// Planes of one caller picture in a data format: the bit depth for pixel formats, else 1.
uint32_t PlanesPerCallerPicture(int32_t dataFormat, uint32_t bitDepth);

// Builds the five filters for `workers` parallel workers (pools of workers + 50 buffers), adds them to
// `pipeline`, runs it on min(planes, workers + 1) threads and removes them again on every way out. The
// pools' storage comes from the pipeline's store and goes back to it at the end: between runs a pipeline
// holds at most one run's pools, (workers + 50) x (plane + container capacity) bytes.
// Throws the run's CFilterException, or what building the filters throws (std::out_of_range for a bad data
// format, std::bad_alloc).
void RunUploadPipeline(CPipeline& pipeline, ISdramTransferPort& port, const CUploadRequest& request,
                       uint32_t workers);

} // namespace ozm::formatter
