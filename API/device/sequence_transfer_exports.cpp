// OzmSeqPut and OzmSeqGet: pictures from the caller's memory into a sequence's SDRAM, and back.
//
// Both run on the caller's thread. After the checks they hold device level 1 only while they reserve (and at
// the end release) the SDRAM ranges they touch; the transfer itself runs under level 2 (upload) or level 3
// (read-back) alone, so that projection control goes on and OzmDevHalt can stop them from another thread.
#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>

#include "device/highspeed_device.h"
#include "device/library_frame.h"
#include "device/export_frame.h"
#include "device/result_codes.h"
#include "device/sequence_transfer.h"
#include "formatter/sequence_filters.h"
#include "formatter/upload_measurement.h"
#include "ozmV42.h"

namespace ozm::v42 {

using formatter::CUploadRequest;
using formatter::g_UploadMeasurement;
using formatter::ISdramTransferPort;
using formatter::RunUploadPipeline;

namespace {

// The realtime unit as the filters and the read-back loop see it.
class CRealtimeUnitPorts final : public ISdramTransferPort, public IReadBackPort {
public:
    explicit CRealtimeUnitPorts(COzmDeviceRealtimeUnit& unit) : m_Unit(unit) {}
    uint32_t SendSdramTransfer(const void* buffer, uint32_t byteCount, uint32_t* tag) override {
        return m_Unit.SendSdramTransfer(buffer, byteCount, tag);
    }
    uint32_t ReadTransferStatus(formatter::CTransferWindow* status) override {
        return m_Unit.ReadTransferStatus(status);
    }
    uint32_t ResetTransferTags() override { return m_Unit.ResetTransferTags(); }
    uint32_t ReadBack(uint32_t address, uint32_t units, void* buffer) override {
        return m_Unit.ReadBack(address, units, buffer);
    }
    uint32_t ResetReadBack() override { return m_Unit.ResetReadBack(); }
    bool IsReadBackFree() override { return m_Unit.IsReadBackFree(); }

private:
    COzmDeviceRealtimeUnit& m_Unit;
};

// The SDRAM ranges one transfer reserves, in the positions the reservation list counts (units x 8).
class CTransferReservations {
public:
    CTransferReservations(SdramReservationList& list, int32_t kind) : m_List(list), m_nKind(kind) {}

    uint32_t Add(const CSdramSpan& span) {
        const uint32_t r =
            m_List.Add(m_nKind, span.start * 8, span.length * 8, span.planeStride * 8, span.count);
        if (r == 0)
            m_Spans[m_nCount++] = span;
        return r;
    }
    // Removes every range added so far; the caller holds device level 1.
    void RemoveAll() {
        for (uint32_t i = 0; i < m_nCount; ++i)
            m_List.Remove(m_nKind, m_Spans[i].start * 8, m_Spans[i].length * 8, m_Spans[i].planeStride * 8,
                          m_Spans[i].count);
        m_nCount = 0;
    }

private:
    SdramReservationList& m_List;
    int32_t m_nKind;
    CSdramSpan m_Spans[3];
    uint32_t m_nCount = 0;
};

// Ends a transfer on every way out once its running flag is set: takes level 1 again (unless still held),
// removes the reservations and clears the flag.
class CTransferEnd {
public:
    CTransferEnd(COzmDevice& device, int32_t& runningFlag, CTransferReservations& reservations)
        : m_Device(device), m_Flag(runningFlag), m_Reservations(reservations) {
        m_Flag = 1;
    }
    ~CTransferEnd() {
        if (!m_Device.GetLockRecord(1).IsOwnedByCurrentThread())
            m_Device.Lock(-1, 1);
        m_Reservations.RemoveAll();
        m_Flag = 0;
    }
    CTransferEnd(const CTransferEnd&) = delete;
    CTransferEnd& operator=(const CTransferEnd&) = delete;

private:
    COzmDevice& m_Device;
    int32_t& m_Flag;
    CTransferReservations& m_Reservations;
};

// What both exports find before they lock anything beyond level 0.
struct CTransferStart {
    COzmDeviceHighspeedAPI* device = nullptr;
    COzmSequenceExt* sequence = nullptr;
    CCallerPictures pictures;
    int32_t count = 0;
    uint32_t firstPlane = 0;
    uint32_t lastPlane = 0;
};

// The caller's pictures of a checked range, probed page by page before the transfer starts: a buffer that
// ends early fails here, before anything is locked, reserved or moved. The kernels then read and write the
// pictures in place.
bool CallerPicturesAccessible(const void* userData, const CTransferStart& start, CallerAccess access) {
    const uint64_t bytes = start.pictures.pictureBytes * static_cast<uint64_t>(start.count);
    return bytes <= SIZE_MAX && ProbeCallerMemory(userData, static_cast<size_t>(bytes), access);
}

// Steps 2-4 of both exports, under level 0: the sequence, its caller pictures and the checked range.
int32_t CheckTransfer(COzmDeviceHighspeedAPI* device, int32_t sequenceId, int32_t pictureOffset,
                      int32_t pictureCount, CTransferStart& start) {
    start.device = device;
    const auto found = device->m_Sequences.find(sequenceId);
    if (found == device->m_Sequences.end() || !found->second)
        return OZM_HS_INVALID_PARAMETER;
    start.sequence = found->second.get();
    if (!DescribeCallerPictures(static_cast<int32_t>(start.sequence->m_nDataFormat), *start.sequence,
                                device->GetFormat(), &start.pictures))
        return OZM_HS_INVALID_PARAMETER;
    start.count = pictureCount;
    if (!ResolvePictureRange(start.pictures.available, pictureOffset, &start.count))
        return OZM_HS_INVALID_PARAMETER;
    const uint64_t per = start.pictures.planesPerPicture;
    start.firstPlane = static_cast<uint32_t>(static_cast<uint64_t>(pictureOffset) * per);
    start.lastPlane = static_cast<uint32_t>(start.firstPlane + static_cast<uint64_t>(start.count) * per - 1);
    return OZM_OK;
}

// Both transfers: the locks beyond level 0 are taken in the body (level 1 waited for, the transfer's own
// level only tried, so that a device busy with another transfer answers at once).
constexpr ExportLocks kTransferLocks{};

// An upload's results where they depart from the common table (reservation, tag reset).
constexpr ResultRow kUploadRows[] = {{OZM_ERR_INVALID_ARGUMENT, OZM_HS_INTERNAL_ERROR}};

int32_t SeqPut(CDeviceCall& call, int32_t sequenceId, int32_t pictureOffset, int32_t pictureCount,
               const void* userData) {
    COzmDeviceHighspeedAPI* device = &call.Device();
    CTransferStart start;
    if (const int32_t r = CheckTransfer(device, sequenceId, pictureOffset, pictureCount, start))
        return r;
    // Pictures that cannot be read are a conversion fault.
    if (!CallerPicturesAccessible(userData, start, CallerAccess::Read))
        return OZM_HS_NOT_POSSIBLE;

    if (!call.Take(kLevelQueue) || !call.Take(kLevelUpload, 0))
        return OZM_HS_DEVICE_NOT_AVAILABLE;
    COzmSequenceExt& sequence = *start.sequence;
    if (sequence.m_bUploadRunning)
        return OZM_HS_SEQUENCE_IN_USE;
    // The transfer works on a copy of the settings taken under levels 0 and 1 with its running flag set:
    // OzmSeqControl and OzmSeqTiming refuse the sequence until the flag is cleared again.
    const COzmSequenceExt settings = sequence.TransferSettings();
    CTransferReservations reservations(device->GetReservations(), settings.m_nSharedUpload != 0 ? 0 : 1);
    CTransferEnd end(*device, sequence.m_bUploadRunning, reservations);

    // Reserve the ranges; a range that a queued sequence still holds may be free once the queue is up to
    // date, so the first collision brings it up to date and tries again.
    CSdramSpan spans[3];
    uint32_t spanCount = 0;
    uint32_t r = TransferSpans(settings, start.firstPlane, start.lastPlane, spans, &spanCount);
    bool synced = false;
    for (uint32_t i = 0; r == 0 && i < spanCount; ++i) {
        r = reservations.Add(spans[i]);
        if (r == OZM_ERR_RANGE_IN_USE && !synced) {
            synced = true;
            if (device->SyncQueue(0) == 0)
                r = reservations.Add(spans[i]);
        }
    }
    if (r != 0)
        return PublicResult(r, kUploadRows);

    // The transfer runs under level 2 alone.
    call.Leave(kLevelQueue);
    call.Leave(kLevelDevice);

    try {
        if (!device->m_pPipeline)
            device->m_pPipeline = std::make_unique<formatter::CPipeline>();
        const uint32_t fixedWorkers = g_UploadMeasurement.m_nWorkers.load(std::memory_order_relaxed);
        const uint32_t workers = fixedWorkers != 0                               ? fixedWorkers
                                 : device->m_pPipeline->GetProcessorCount() >= 2 ? 2
                                                                                 : 1;
        CRealtimeUnitPorts ports(*device);
        // A fresh tag sequence: tags left over by a failed or halted upload would put the host's numbering
        // out of step with the board's, and a partial container on the board would spoil the first plane.
        if (const uint32_t reset = ports.ResetTransferTags())
            return PublicResult(reset, kUploadRows);
        CUploadRequest request;
        request.userData = userData;
        request.dataFormat = static_cast<int32_t>(settings.m_nDataFormat);
        request.pictureOffset = pictureOffset;
        request.pictureCount = start.count;
        request.sequence = SdramLayoutOf(settings);
        request.format = &device->GetFormat();
        request.lineFormat = device->GetLineFormat();
        RunUploadPipeline(*device->m_pPipeline, ports, request, workers);
    } catch (const formatter::CFilterException& e) {
        return MapUploadPipelineError(e);
    } catch (const std::out_of_range&) {
        return OZM_HS_INVALID_PARAMETER;
    }
    return OZM_OK;
}

int32_t SeqGet(CDeviceCall& call, int32_t sequenceId, int32_t pictureOffset, int32_t pictureCount,
               void* userData) {
    COzmDeviceHighspeedAPI* device = &call.Device();
    CTransferStart start;
    if (const int32_t r = CheckTransfer(device, sequenceId, pictureOffset, pictureCount, start))
        return r;
    // Memory that cannot be written fails the conversion (OZM_ERR_MEMORY_ACCESS).
    if (!CallerPicturesAccessible(userData, start, CallerAccess::Write))
        return MapReadBackResult(OZM_ERR_MEMORY_ACCESS);

    if (!call.Take(kLevelQueue) || !call.Take(kLevelReadBack, 0))
        return OZM_HS_DEVICE_NOT_AVAILABLE;
    COzmSequenceExt& sequence = *start.sequence;
    if (sequence.m_bReadBackRunning)
        return OZM_HS_SEQUENCE_IN_USE;
    // The transfer works on a copy of the settings taken under levels 0 and 1 with its running flag set:
    // OzmSeqControl and OzmSeqTiming refuse the sequence until the flag is cleared again.
    const COzmSequenceExt settings = sequence.TransferSettings();
    CTransferReservations reservations(device->GetReservations(), 0);
    CTransferEnd end(*device, sequence.m_bReadBackRunning, reservations);

    CSdramSpan spans[3];
    uint32_t spanCount = 0;
    uint32_t r = TransferSpans(settings, start.firstPlane, start.lastPlane, spans, &spanCount);
    for (uint32_t i = 0; r == 0 && i < spanCount; ++i)
        r = reservations.Add(spans[i]);
    if (r != 0)
        return OZM_HS_SEQUENCE_IN_USE;

    call.Leave(kLevelQueue);
    call.Leave(kLevelDevice);

    CRealtimeUnitPorts ports(*device);
    const uint32_t read =
        ReadBackPictures(ports, settings, device->GetFormat(), device->GetLineFormat(),
                         static_cast<int32_t>(settings.m_nDataFormat), pictureOffset, start.count, userData);
    return MapReadBackResult(read);
}

} // namespace
} // namespace ozm::v42

using namespace ozm::v42;

extern "C" int32_t OZM_CALL OzmSeqPut(OZM_DEVICE_ID deviceId, int32_t sequenceId, int32_t pictureOffset,
                                      int32_t pictureCount, const void* userData) {
    return DeviceExport(deviceId, kTransferLocks, [&](CDeviceCall& call) {
        return SeqPut(call, sequenceId, pictureOffset, pictureCount, userData);
    });
}

extern "C" int32_t OZM_CALL OzmSeqGet(OZM_DEVICE_ID deviceId, int32_t sequenceId, int32_t pictureOffset,
                                      int32_t pictureCount, void* userData) {
    return DeviceExport(deviceId, kTransferLocks, [&](CDeviceCall& call) {
        return SeqGet(call, sequenceId, pictureOffset, pictureCount, userData);
    });
}
