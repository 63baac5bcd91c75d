/*
 * Builds and runs one upload as five filters. COzmApiInput, the source, turns the request into a
 * list of planes (host offset, bit, board address) and hands them out on pooled buffers, reusing a
 * buffer only after its transfer was reported done. COzmRearrange converts a plane into board
 * layout, CDeflateFilter encodes it into a pooled transfer container, CUsbSdramSender sends it and
 * reads the board's status windows, and CErrorDetection sorts pending transfers by those windows
 * into the shared done and failed lists the source waits on. RunUploadPipeline sizes the pools,
 * chains the filters and keeps their storage afterwards.
 */
#include "formatter/sequence_filters.h"
#include "formatter/upload_measurement.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include <ozm/platform/clock.h>

#include "formatter/line_formats.h"
#include "formatter/transfer_container.h"
#include "transport/result_codes.h"

namespace ozm::formatter {

using enum transport::OZMINT_RETURNCODES;

// ---- COzmApiInput ----------------------------------------------------------------------------------------

COzmApiInput::COzmApiInput(const void* userData, int32_t dataFormat, int32_t pictureOffset,
                           int32_t pictureCount, const CSequenceLayout& sequence,
                           const CDmdFormatDescriptor& format, CTransferResults& results, uint32_t poolSize)
    : CFilter(1, true), m_pUserData(static_cast<const uint8_t*>(userData)), m_nDataFormat(dataFormat),
      m_Results(results), m_nPoolSize(poolSize) {
    // A row is counted in 64-byte words below: 256 SDRAM bytes per row are 4 words.
    const uint64_t rows = format.Rows();
    const uint64_t wordsPerLine = format.SdramBytesPerRow() / 64;
    const uint64_t depth = sequence.m_nBitPlanes;
    const uint64_t unitsPerPicture = sequence.m_nUnitsPerPicture;
    const uint64_t planeStride = sequence.m_nPlaneStride;
    const uint64_t start = sequence.m_nSdramStart;
    // A negative offset starts at picture 0, and a negative count gives an empty plane list.
    const uint64_t offset = pictureOffset < 0 ? 0 : static_cast<uint64_t>(pictureOffset);
    const uint64_t count = pictureCount < 0 ? 0 : static_cast<uint64_t>(pictureCount);

    // Format 3 sends the rows bottom up: the first line goes to the last row, and every line steps back.
    uint64_t flipOffset = 0;
    // Example: 4 words per line and 768 rows give a start 767 * 4 = 3068 past the plane's address
    // and a line step of 1 - 8 = -7.
    if (dataFormat == OZM_DATA_FORMAT_BINARY_FLIP) {
        flipOffset = rows == 0 ? 0 : (rows - 1) * wordsPerLine;
        m_nLineStep = static_cast<int32_t>(1 - 2 * static_cast<int64_t>(wordsPerLine));
    }
    // The transfer fields hold counts minus one; an empty descriptor gives 0.
    m_nWordsPerLineMinus1 = wordsPerLine == 0 ? 0 : static_cast<uint32_t>(wordsPerLine - 1);
    m_nRowsMinus1 = rows == 0 ? 0 : static_cast<uint32_t>(rows - 1);
    // Address = start + picture * units per picture + plane * plane stride + flip offset, cut to
    // 32 bits.
    auto address = [&](uint64_t picture, uint64_t plane) {
        return static_cast<uint32_t>(start + picture * unitsPerPicture + plane * planeStride + flipOffset);
    };

    switch (dataFormat) {
    case OZM_DATA_FORMAT_8BIT_MSB:
    case OZM_DATA_FORMAT_8BIT_LSB: {
        // Plane by plane: every picture's plane b before any picture's plane b + 1.
        const uint64_t pictureBytes = rows * format.Columns();
        // MSB data takes bits from 7 down, LSB data from depth - 1 down; with depth 4 that is bits
        // 7, 6, 5, 4 against 3, 2, 1, 0.
        const int32_t firstBit = dataFormat == OZM_DATA_FORMAT_8BIT_MSB ? 7 : static_cast<int32_t>(depth) - 1;
        m_Planes.reserve(depth * count);
        for (uint64_t b = 0; b < depth; ++b)
            for (uint64_t p = offset; p < offset + count; ++p)
                m_Planes.push_back(
                    {(p - offset) * pictureBytes, firstBit - static_cast<int32_t>(b), address(p, b)});
        break;
    }
    case OZM_DATA_FORMAT_BINARY:
    case OZM_DATA_FORMAT_BINARY_FLIP:
    case OZM_DATA_FORMAT_BOARD: {
        // Every caller picture is one plane: user plane k is plane k mod depth of picture k div depth.
        const uint64_t bytesPerRow =
            dataFormat == OZM_DATA_FORMAT_BOARD ? format.SdramBytesPerRow() : format.DmdBytesPerRow();
        // Board-layout planes use the SDRAM row size, the binary forms the DMD row size.
        const uint64_t planeBytes = rows * bytesPerRow;
        m_Planes.reserve(count);
        for (uint64_t b = 0; b < depth; ++b) {
            // k starts at the first index at or after the offset whose plane within its picture is
            // b. Example: depth 3, offset 4, count 5: b = 0 gives 6, b = 1 gives 4 and 7, b = 2
            // gives 5 and 8, so the list is grouped by plane index.
            uint64_t k = offset + (b + depth - offset % depth) % depth;
            for (; k < offset + count; k += depth)
                m_Planes.push_back({(k - offset) * planeBytes, 0, address(k / depth, k % depth)});
        }
        break;
    }
    default:
        // Unknown formats end the construction before any pool slot exists.
        throw std::out_of_range("invalid data format");
    }
    // Empty slots; TakeResult makes the buffers on demand up to poolSize.
    m_Pool.resize(poolSize);
}

COzmApiInput::~COzmApiInput() = default;

// Hands the storage of every buffer made, which the rearrangement filled, to the store;
// RunUploadPipeline calls this only after Run joined its threads.
void COzmApiInput::KeepStorage(CBufferStore& store) {
    for (const auto& b : m_Pool)
        if (b)
            store.Keep(*b);
}

// Caller holds m_PoolLock. While planes remain it returns a done buffer for reuse, or a new one
// while fewer than poolSize exist, and waits when neither is possible. After the last plane it
// drains done results until no buffer is in use, then returns null, so the stream ends only after
// every sent plane has a result.
COzmApiInputOutB* COzmApiInput::TakeResult(bool planesRemain) {
    std::unique_lock lock(m_Results.m_Lock);
    auto listsEmpty = [this] { return m_Results.m_Failed.empty() && m_Results.m_Done.empty(); };
    for (;;) {
        bool waited = false;
        // Example: a pool of 54 with all 54 made and no result yet means a wait; with no planes
        // left and 3 buffers still in use it waits too.
        const bool mustWait = listsEmpty() && (planesRemain ? m_nCreated >= m_nPoolSize : m_nInUse != 0);
        if (mustWait) {
            // Woken by the error detection with a result, or by an abort.
            m_Results.m_ResultEvent.wait(lock, [&] { return !listsEmpty() || m_Results.m_bAborted; });
            waited = true;
        }
        // One failed transfer stops the upload; that buffer is taken off the failed list.
        if (!m_Results.m_Failed.empty()) {
            m_Results.m_Failed.pop_back();
            throw CFilterException(OZM_ERR_RECONNECTED);
        }
        if (m_Results.m_Done.empty()) {
            // A wait that ended with no result was ended by an abort.
            if (waited)
                throw CFilterException(OZM_ERR_IN_USE);
            if (!planesRemain)
                return nullptr;
            auto made = std::make_unique<COzmApiInputOutB>();
            // m_nCreated is below poolSize here: had the pool been full with both lists empty, the
            // call would have waited and thrown above.
            made->m_nPoolIndex = m_nCreated;
            made->m_bInUse = 1;
            COzmApiInputOutB* result = made.get();
            m_Pool[m_nCreated] = std::move(made);
            ++m_nCreated;
            ++m_nInUse;
            return result;
        }
        COzmApiInputOutB* done = m_Results.m_Done.back();
        m_Results.m_Done.pop_back();
        // The container goes back to the encoder's pool once its plane is done.
        if (done->m_pCompressed != nullptr) {
            done->m_pCompressed->Release();
            done->m_pCompressed = nullptr;
        }
        if (planesRemain)
            return done;
        // With no planes left the done buffer is retired and the loop looks for the next result.
        done->m_bInUse = 0;
        --m_nInUse;
    }
}

// m_PoolLock lets only one call at a time use the plane list and the pool.
CBuffer* COzmApiInput::Process(CBuffer*) {
    std::lock_guard pool(m_PoolLock);
    const bool planesRemain = m_nNextPlane < m_Planes.size();
    COzmApiInputOutB* b = TakeResult(planesRemain);
    if (b == nullptr)
        return nullptr;

    const bool last = m_nNextPlane + 1 == m_Planes.size();
    ++m_nEmittedSinceFlush;
    b->m_bFlush = 0;
    // A plane is flushed when it is the last one, or when it completes m_nFlushInterval planes
    // since the last flush; an interval of 0 flushes only the last. Example: interval 8 flushes
    // planes 8, 16, ... and the last.
    if (last || (m_nFlushInterval != 0 && static_cast<uint32_t>(m_nEmittedSinceFlush) == m_nFlushInterval)) {
        b->m_bFlush = 1;
        m_nEmittedSinceFlush = 0;
    }
    const CPlane& plane = m_Planes[m_nNextPlane++];
    // No tag and no status windows until the sender fills them.
    b->m_nTransferTag = -1;
    b->m_bWindowAValid = 0;
    b->m_bWindowBValid = 0;
    // With no user data the source stays null and the rearrangement fails on it.
    b->m_pSource = m_pUserData == nullptr ? nullptr : m_pUserData + plane.m_nSourceOffset;
    b->m_nBit = plane.m_nBit;
    b->m_nSdramAddress = plane.m_nSdramAddress;
    b->m_nWordsPerLineMinus1 = m_nWordsPerLineMinus1;
    b->m_nRowsMinus1 = m_nRowsMinus1;
    b->m_nLineStep = m_nLineStep;
    return b;
}

// Wakes a TakeResult waiting for results; the flag stays set for the rest of this results object.
void COzmApiInput::Abort() {
    std::lock_guard lock(m_Results.m_Lock);
    m_Results.m_bAborted = true;
    m_Results.m_ResultEvent.notify_all();
}

// ---- COzmRearrange ---------------------------------------------------------------------------------------

COzmRearrange::COzmRearrange(const CDmdFormatDescriptor& format, int32_t lineFormat, int32_t inputKind,
                             int32_t maxParallel)
    : CFilter(maxParallel, false), m_nPlaneSize(format.SdramBytesPerRow() * format.Rows()),
      m_nLineFormat(lineFormat), m_nRows(static_cast<uint16_t>(format.Rows())), m_nInputKind(inputKind) {
    // The kernels write line-format rows; the descriptor and the line format must agree on their size.
    if (!IsValidPlaneGeometry(lineFormat, static_cast<int>(format.Rows())) ||
        PlaneBytes(lineFormat, static_cast<int>(format.Rows())) != m_nPlaneSize)
        throw std::invalid_argument("line format and DMD format disagree");
    // CPU features are detected before the kernel choice below reads them.
    DetectCpuFeatures();
    const bool sse2 = UseSse2Kernels() && Sse2KernelsBuilt();
    switch (inputKind) {
    case INPUT_8BIT_MSB:
    case INPUT_8BIT_LSB:
        // AVX2 first, SSE2 only when its kernels are built, else the portable kernel.
        m_pfnExtract = UseAvx2Kernels() ? ExtractPlane8Avx2 : sse2 ? ExtractPlane8Sse2 : ExtractPlane8;
        break;
    case INPUT_16BIT_MSB:
    case INPUT_16BIT_LSB:
        // The 16-bit kernel is chosen by line format.
        m_pfnExtract = ChooseExtractPlane16(lineFormat);
        break;
    case INPUT_BINARY:
        m_pfnBinary = CopyBinaryPlane;
        break;
    // Board-layout data needs no kernel: Process copies it as it is.
    case INPUT_BOARD_LAYOUT:
        break;
    default:
        // Reached by INPUT_BINARY_FLIPPED and by the -1 InputKindForDataFormat gives for unknown
        // formats.
        throw std::out_of_range("invalid input kind");
    }
}

CBuffer* COzmRearrange::Process(CBuffer* buffer) {
    auto* b = static_cast<COzmRearrangeIoB*>(buffer);
    // Storage is replaced only when smaller than a plane; from the store it comes at exactly the
    // plane size, so Keep can take it back. The runner records the std::bad_alloc as
    // PIPELINE_ERR_BAD_ALLOC and drops the token.
    if (b->m_nCapacity < m_nPlaneSize &&
        !(m_pStore ? m_pStore->Fill(*b, m_nPlaneSize) : b->Reallocate(m_nPlaneSize)))
        throw std::bad_alloc();
    // Every failure in the conversion, the missing source included, becomes the same
    // CFilterException code.
    try {
        if (b->m_pSource == nullptr)
            throw std::invalid_argument("no source");
        // The timer adds this conversion's time and one plane to the upload measurement.
        CStageTimer timer(g_UploadMeasurement.m_nExtractNs, g_UploadMeasurement.m_nExtractPlanes);
        switch (m_nInputKind) {
        case INPUT_BINARY:
            m_pfnBinary(b->m_pSource, b->m_pData, m_nLineFormat, m_nRows);
            break;
        case INPUT_BOARD_LAYOUT:
            std::memcpy(b->m_pData, b->m_pSource, m_nPlaneSize);
            break;
        default:
            // The 8- and 16-bit kernels take the bit the source chose for this plane.
            m_pfnExtract(b->m_pSource, b->m_pData, b->m_nBit, m_nLineFormat, m_nRows);
            break;
        }
    } catch (...) {
        throw CFilterException(OZM_ERR_INIT_FAILED); // 0x80000003: the conversion failed
    }
    // The size is set only after a conversion succeeded.
    b->m_nSize = m_nPlaneSize;
    return b;
}

// ---- CDeflateFilter --------------------------------------------------------------------------------------

void CDeflateFilterOutB::Release() {
    // Hands the container back to the encoder's pool, which wakes a waiting Process.
    m_pOwner->GiveBack(this);
}

CDeflateFilter::CDeflateFilter(uint32_t poolSize, int32_t maxParallel)
    : CFilter(maxParallel, false), m_nPoolSize(poolSize), m_nFree(poolSize) {
    // All slots start free; the buffers are made when first needed.
    m_Pool.resize(poolSize);
}

CDeflateFilter::~CDeflateFilter() = default;

void CDeflateFilter::GiveBack(CDeflateFilterOutB* buffer) {
    std::lock_guard lock(m_PoolLock);
    // A buffer that is not in use is ignored, so releasing it twice frees its slot once.
    if (!buffer->m_bInUse)
        return;
    buffer->m_bInUse = 0;
    ++m_nFree;
    // One freed slot wakes one waiting Process.
    m_PoolWait.notify_one();
}

void CDeflateFilter::KeepStorage(CBufferStore& store) {
    for (const auto& b : m_Pool)
        if (b)
            store.Keep(*b);
}

// Slots taken, read under the lock.
uint32_t CDeflateFilter::InUseCount() {
    std::lock_guard lock(m_PoolLock);
    return m_nPoolSize - m_nFree;
}

// Wakes a Process waiting for a free slot so that it leaves with an error.
void CDeflateFilter::Abort() {
    std::lock_guard lock(m_PoolLock);
    m_bAborted = true;
    m_PoolWait.notify_all();
}

CBuffer* CDeflateFilter::Process(CBuffer* buffer) {
    auto* in = static_cast<CDeflateFilterInB*>(buffer);
    CDeflateFilterOutB* out = nullptr;
    {
        std::unique_lock lock(m_PoolLock);
        // Waits until a container comes back through Release, which TakeResult does once its plane
        // has a result, or until an abort.
        m_PoolWait.wait(lock, [this] { return m_nFree > 0 || m_bAborted; });
        if (m_bAborted)
            throw CFilterException(OZM_ERR_GENERIC); // the run already failed; its first error stands
        uint32_t index = 0;
        // The first slot that was never made or is not in use.
        while (index < m_nPoolSize && m_Pool[index] && m_Pool[index]->m_bInUse)
            ++index;
        if (index == m_nPoolSize)
            throw CFilterException(OZM_ERR_GENERIC);
        // Made on first use, with its slot index.
        if (!m_Pool[index])
            m_Pool[index] = std::make_unique<CDeflateFilterOutB>(this, index);
        out = m_Pool[index].get();
        out->m_bInUse = 1;
        --m_nFree;
    }

    const uint64_t n = in->m_nSize;
    const uint64_t capacity = TransferStreamCapacity(n);
    // Storage is replaced whenever its size differs from the capacity, so every container block
    // has the one size the store keeps.
    if (out->m_nCapacity != capacity &&
        !(m_pStore ? m_pStore->Fill(*out, capacity) : out->Reallocate(capacity))) {
        // The slot is given back before throwing, so the free count stays right.
        out->Release();
        throw std::bad_alloc();
    }
    // The encoder gets the capacity in bits through m_nSizeBits; the sender later reads the
    // encoded length from the same field.
    out->m_nSizeBits = capacity * 8;
    bool encoded;
    {
        CStageTimer timer(g_UploadMeasurement.m_nEncodeNs, g_UploadMeasurement.m_nEncodePlanes);
        encoded = EncodeTransferStream(in->m_pData, n, out->m_pData, &out->m_nSizeBits);
    }
    if (!encoded) {
        out->Release();
        throw CFilterException(OZM_ERR_INIT_RESET_REQUIRED); // 0x80000004: the encoder failed
    }
    out->m_nRawSize = n;
    // The container points to the plane buffer it came from, so the sender reaches the plane's
    // address fields.
    out->m_pSource = in;
    return out;
}

// ---- CUsbSdramSender -------------------------------------------------------------------------------------

namespace {
// Every code the sender throws first goes through MarkSenderCode.
[[noreturn]] void ThrowMarked(uint32_t code) {
    throw CFilterException(MarkSenderCode(code));
}
constexpr uint64_t kRefusedBit = 0x40;
} // namespace

// A successful read whose status has the refused bit set resets the port's transfer tags.
uint32_t CUsbSdramSender::ReadStatus(CTransferWindow& window) {
    const uint32_t r = m_Port.ReadTransferStatus(&window);
    if (r == 0 && (window.Status() & kRefusedBit))
        m_Port.ResetTransferTags(); // the board takes transfers again; the window keeps the refusal
    return r;
}

CBuffer* CUsbSdramSender::Process(CBuffer* buffer) {
    CStageTimer timer(g_UploadMeasurement.m_nSendNs, g_UploadMeasurement.m_nSendPlanes);
    auto* c = static_cast<CDeflateFilterOutB*>(buffer);
    auto* b = static_cast<COzmApiInputOutB*>(c->m_pSource);
    // The plane buffer holds its container until TakeResult gives it back.
    b->m_pCompressed = c;
    b->m_bWindowAValid = 0;
    b->m_bWindowBValid = 0;

    // The header is written at the start of the container with the raw plane size and the plane's
    // address, line and row fields.
    uint32_t r = BuildSdramTransferHeader(reinterpret_cast<SdramTransferHeader*>(c->m_pData), c->m_nRawSize,
                                          b->m_nSdramAddress, b->m_nWordsPerLineMinus1, b->m_nLineStep,
                                          b->m_nRowsMinus1);
    if (r != 0)
        ThrowMarked(r);
    // Bits rounded up to bytes: 8193 bits give 1025 bytes.
    const uint64_t bytes = (c->m_nSizeBits + 7) / 8;
    // The port takes a 32-bit length.
    if (bytes > UINT32_MAX)
        ThrowMarked(OZM_ERR_INVALID_ARGUMENT);

    uint32_t tag = 0;
    r = m_Port.SendSdramTransfer(c->m_pData, static_cast<uint32_t>(bytes), &tag);
    // No free tag: the board is behind. Read its status until a tag is free again; the last status read
    // goes with the buffer, so that the error detection learns from it.
    for (uint32_t poll = 0; r == OZM_ERR_QUEUE_FULL && poll < SENDER_POLL_LIMIT; ++poll) {
        // Up to SENDER_POLL_LIMIT status reads, with a sleep before each but the first; window A
        // keeps the last one read.
        if (poll != 0)
            platform::sleepMs(SENDER_POLL_INTERVAL_MS);
        const uint32_t s = ReadStatus(b->m_WindowA);
        // A lost connection is not thrown: the plane goes on with tag -1 and the error detection
        // counts it as failed.
        if (s == OZM_ERR_RECONNECTED) {
            b->m_nTransferTag = -1;
            return b;
        }
        if (s != 0)
            ThrowMarked(s);
        b->m_bWindowAValid = 1;
        r = m_Port.SendSdramTransfer(c->m_pData, static_cast<uint32_t>(bytes), &tag);
    }
    // Still no tag after every poll: the board is taken as stalled.
    if (r == OZM_ERR_QUEUE_FULL)
        ThrowMarked(OZM_ERR_RECONNECTED); // the board completes nothing any more
    if (r == OZM_ERR_RECONNECTED) {
        b->m_nTransferTag = -1; // counted as failed by the error detection
        return b;
    }
    if (r != 0)
        ThrowMarked(r);
    // The tag lets the error detection find this transfer in later status windows.
    b->m_nTransferTag = static_cast<int32_t>(tag);
    if (g_UploadMeasurement.m_bEnabled.load(std::memory_order_relaxed))
        g_UploadMeasurement.m_nLastSendEndNs.store(CUploadMeasurement::NowNs(), std::memory_order_relaxed);
    // Only a flush plane waits for the board.
    if (!b->m_bFlush)
        return b;

    // The last plane: wait until the board has finished it, so that every transfer is accounted for.
    uint32_t last = 0;
    // Polls until a read succeeds with the transfer no longer pending, or a read fails with
    // anything but a reconnect; a reconnect keeps polling, and there is no sleep after the last
    // poll.
    for (uint32_t poll = 0; poll < SENDER_POLL_LIMIT; ++poll) {
        last = m_Port.ReadTransferStatus(&b->m_WindowB);
        if (last == 0 && b->m_WindowB.Classify(b->m_nTransferTag) != TRANSFER_PENDING)
            break;
        if (last != 0 && last != OZM_ERR_RECONNECTED)
            break;
        if (poll + 1 < SENDER_POLL_LIMIT)
            platform::sleepMs(SENDER_POLL_INTERVAL_MS);
    }
    // A connection still lost after the last poll leaves window B invalid; the error detection
    // then has only window A, if that was read.
    if (last == OZM_ERR_RECONNECTED)
        return b;
    if (last != 0)
        ThrowMarked(last);
    // If the polls ran out with the transfer still pending, window B says so, and the error
    // detection counts it as failed because this is a flush.
    b->m_bWindowBValid = 1;
    // The same tag reset as in ReadStatus, for window B.
    if (b->m_WindowB.Status() & kRefusedBit)
        m_Port.ResetTransferTags();
    return b;
}

// ---- CErrorDetection -------------------------------------------------------------------------------------

CBuffer* CErrorDetection::Process(CBuffer* buffer) {
    // Each arriving plane joins the pending list; any status window it carries settles every
    // pending plane, itself included.
    auto* b = static_cast<COzmApiInputOutB*>(buffer);
    m_Pending.push_back(b);
    if (b->m_bWindowAValid || b->m_bWindowBValid) {
        std::lock_guard lock(m_Results.m_Lock);
        for (auto it = m_Pending.begin(); it != m_Pending.end();) {
            COzmApiInputOutB* x = *it;
            TransferClass cls;
            // Planes never sent (tag below 0) fail whatever the window says.
            if (x->m_nTransferTag < 0) {
                cls = TRANSFER_FAILED;
            } else if (b->m_bWindowBValid) {
                // Window B, read after the flush, is asked first; window A only when B does not
                // know the tag.
                cls = b->m_WindowB.Classify(x->m_nTransferTag);
                if (cls == TRANSFER_UNKNOWN && b->m_bWindowAValid)
                    cls = b->m_WindowA.Classify(x->m_nTransferTag);
            } else {
                cls = b->m_WindowA.Classify(x->m_nTransferTag);
            }
            switch (cls) {
            case TRANSFER_DONE:
                m_Results.m_Done.push_back(x);
                it = m_Pending.erase(it);
                break;
            case TRANSFER_FAILED:
                m_Results.m_Failed.push_back(x);
                it = m_Pending.erase(it);
                break;
            case TRANSFER_PENDING:
                // On a flush a still pending transfer counts as failed, since no later status
                // comes for it.
                if (b->m_bFlush) {
                    m_Results.m_Failed.push_back(x);
                    it = m_Pending.erase(it);
                } else {
                    ++it;
                }
                break;
            default:
                // A tag no window knows stops the run on a flush; waiters are woken first so the
                // source looks at the lists.
                if (b->m_bFlush) {
                    m_Results.m_ResultEvent.notify_all();
                    throw CFilterException(OZM_ERR_GENERIC);
                }
                ++it;
                break;
            }
        }
        // The source waits on this event for done or failed buffers.
        m_Results.m_ResultEvent.notify_all();
    } else if (b->m_bFlush || b->m_nTransferTag < 0) {
        // No status came with it: a flush buffer, or one that was never sent, counts as failed at once
        // (waiting for a status that may never come would leave the upload hanging).
        std::lock_guard lock(m_Results.m_Lock);
        // The plane pushed above is the last element, so pop_back takes exactly it. A plane
        // without windows that is neither a flush nor unsent stays pending until a later plane
        // brings a status.
        m_Pending.pop_back();
        m_Results.m_Failed.push_back(b);
        m_Results.m_ResultEvent.notify_all();
    }
    // A null from the last stage: the runner recycles the token.
    return nullptr;
}

// Sets the same flag as the source's Abort, since both share the results.
void CErrorDetection::Abort() {
    std::lock_guard lock(m_Results.m_Lock);
    m_Results.m_bAborted = true;
    m_Results.m_ResultEvent.notify_all();
}

// ---- One upload run --------------------------------------------------------------------------------------

int32_t InputKindForDataFormat(int32_t dataFormat) {
    // Unknown formats give -1, which the COzmRearrange constructor refuses.
    switch (dataFormat) {
    case OZM_DATA_FORMAT_8BIT_MSB:
        return INPUT_8BIT_MSB;
    case OZM_DATA_FORMAT_8BIT_LSB:
        return INPUT_8BIT_LSB;
    case OZM_DATA_FORMAT_BINARY:
    case OZM_DATA_FORMAT_BINARY_FLIP:
        return INPUT_BINARY; // the flipped form is stored bottom up by the transfer's line step
    case OZM_DATA_FORMAT_BOARD:
        return INPUT_BOARD_LAYOUT;
    default:
        return -1;
    }
}

// 8-bit pictures carry bitDepth planes each; every other format carries one plane per caller
// picture.
uint32_t PlanesPerCallerPicture(int32_t dataFormat, uint32_t bitDepth) {
    return dataFormat == OZM_DATA_FORMAT_8BIT_MSB || dataFormat == OZM_DATA_FORMAT_8BIT_LSB ? bitDepth : 1;
}

void RunUploadPipeline(CPipeline& pipeline, ISdramTransferPort& port, const CUploadRequest& request,
                       uint32_t workers) {
    // 50 buffers beyond the worker count.
    const uint32_t poolSize = workers + 50;
    // Shared by the source and the error detection and made for this call only, so every run
    // starts with empty lists and no abort.
    CTransferResults results;
    COzmApiInput input(request.userData, request.dataFormat, request.pictureOffset, request.pictureCount,
                       request.sequence, *request.format, results, poolSize);
    COzmRearrange rearrange(*request.format, request.lineFormat, InputKindForDataFormat(request.dataFormat),
                            static_cast<int32_t>(workers));
    CDeflateFilter deflate(poolSize, static_cast<int32_t>(workers));
    CUsbSdramSender sender(port);
    CErrorDetection detection(results);

    // Every plane has the same size, so every container the same capacity.
    const uint64_t planeBytes = uint64_t{request.format->SdramBytesPerRow()} * request.format->Rows();
    // Example: 256 bytes per row and 1080 rows make 276480-byte planes; the container capacity
    // follows from that size.
    const uint64_t containerBytes = TransferStreamCapacity(planeBytes);
    CBufferStore& store = pipeline.Store();
    // The limit leaves room for one plane and one container per pool slot.
    store.Prepare(planeBytes, containerBytes, uint64_t{poolSize} * (planeBytes + containerBytes));
    // Both filters draw their storage from the store.
    rearrange.m_pStore = &store;
    deflate.m_pStore = &store;

    // The filters die with this frame: the pipeline must forget them first, also when the run throws. Run
    // has joined every thread by then, so the pools' storage can go back to the store.
    struct Detach {
        // Declared after the filters, so destroyed before them: the storage goes back to the store
        // and the pipeline forgets the filters while they still exist.
        CPipeline& pipeline;
        COzmApiInput& input;
        CDeflateFilter& deflate;
        ~Detach() {
            input.KeepStorage(pipeline.Store());
            deflate.KeepStorage(pipeline.Store());
            pipeline.RemoveAllFilters();
        }
    } detach{pipeline, input, deflate};
    // The input is added first and so is the source; the order of the calls is the path of every
    // plane.
    pipeline.AddFilter(&input);
    pipeline.AddFilter(&rearrange);
    pipeline.AddFilter(&deflate);
    pipeline.AddFilter(&sender);
    pipeline.AddFilter(&detection);
    const uint64_t planes = input.Planes().size();
    // No more threads than planes, at most workers + 1 and never fewer than 1. Example: 3 planes
    // with 8 workers run on 3 threads; 0 planes run on 1.
    pipeline.Run(std::max<uint64_t>(1, std::min<uint64_t>(planes, uint64_t{workers} + 1)));
}

} // namespace ozm::formatter
