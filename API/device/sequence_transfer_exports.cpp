// OzmSeqPut and OzmSeqGet: pictures from the caller's memory into a sequence's SDRAM, and back.
//
// Both run on the caller's thread. After the checks they hold device level 1 only while they reserve (and at
// the end release) the SDRAM ranges they touch; the transfer itself runs under level 2 (upload) or level 3
// (read-back) alone, so that projection control goes on and OzmDevHalt can stop them from another thread.
#include <exception>
#include <new>
#include <stdexcept>

#include "device/highspeed_device.h"
#include "device/library_frame.h"
#include "device/result_codes.h"
#include "device/sequence_transfer.h"
#include "formatter/sequence_filters.h"
#include "formatter/upload_measurement.h"
#include "ozmV42.h"

namespace ozm::v42 {
namespace {

// The realtime unit as the filters and the read-back loop see it.
class CRealtimeUnitPorts final : public ISdramTransferPort, public IReadBackPort {
public:
    explicit CRealtimeUnitPorts(COzmDeviceRealtimeUnit& unit) : m_Unit(unit) {}
    uint32_t SendSdramTransfer(const void* buffer, uint32_t byteCount, uint32_t* tag) override {
        return m_Unit.SendSdramTransfer(buffer, byteCount, tag);
    }
    uint32_t ReadTransferStatus(api::CTransferWindow* status) override {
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

int32_t MapUploadReservation(uint32_t r) {
    switch (r) {
    case OZM_ERR_DISCONNECTED:
        return OZM_HS_DEVICE_REMOVED;
    case OZM_ERR_RECONNECTED:
        return OZM_HS_COMMUNICATION_FAILED;
    case OZM_ERR_BUSY:
        return OZM_HS_DEVICE_NOT_AVAILABLE;
    case OZM_ERR_RANGE_IN_USE:
        return OZM_HS_SEQUENCE_IN_USE;
    default:
        return OZM_HS_INTERNAL_ERROR;
    }
}

int32_t SeqPut(int32_t deviceId, int32_t sequenceId, int32_t pictureOffset, int32_t pictureCount,
               const void* userData) {
    COzmDevList* list = LibraryFrame::DeviceList();
    CDllSettings* settings = LibraryFrame::Settings();
    if (list == nullptr || settings == nullptr)
        return OZM_HS_INTERNAL_ERROR;
    COzmDevList::Node node;
    if (const uint32_t r = list->Find(deviceId, true, node))
        return MapLookupResult(r);
    IOzmDevice* listed = node->second.get();
    // Every way out leaves every level this thread still holds.
    COzmMutexAutoUnlock unlock0(listed->GetLockRecord(0));
    COzmMutexAutoUnlock unlock1(listed->GetLockRecord(1));
    COzmMutexAutoUnlock unlock2(listed->GetLockRecord(2));
    auto* device = dynamic_cast<COzmDeviceHighspeedAPI*>(listed);
    if (device == nullptr)
        return OZM_HS_INTERNAL_ERROR;

    CTransferStart start;
    if (const int32_t r = CheckTransfer(device, sequenceId, pictureOffset, pictureCount, start))
        return r;
    // A caller buffer that is not there is a conversion fault: nothing is locked, reserved or sent.
    if (userData == nullptr)
        return OZM_HS_NOT_POSSIBLE;

    if (!device->Lock(settings->m_nLockWait, 1) || !device->Lock(0, 2))
        return OZM_HS_DEVICE_NOT_AVAILABLE;
    COzmSequenceExt& sequence = *start.sequence;
    if (sequence.m_bUploadRunning)
        return OZM_HS_SEQUENCE_IN_USE;
    CTransferReservations reservations(device->GetReservations(), sequence.m_nValue2119 != 0 ? 0 : 1);
    CTransferEnd end(*device, sequence.m_bUploadRunning, reservations);

    // Reserve the ranges; a range that a queued sequence still holds may be free once the queue is up to
    // date, so the first collision brings it up to date and tries again.
    CSdramSpan spans[3];
    uint32_t spanCount = 0;
    uint32_t r = TransferSpans(sequence, start.firstPlane, start.lastPlane, spans, &spanCount);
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
        return MapUploadReservation(r);

    // The transfer runs under level 2 alone.
    device->GetLockRecord(1).Leave();
    device->GetLockRecord(0).Leave();

    int32_t result = OZM_OK;
    try {
        if (!device->m_pPipeline)
            device->m_pPipeline = std::make_unique<TarmicFormatterThread::CPipeline>();
        const uint32_t fixedWorkers = g_UploadMeasurement.m_nWorkers.load(std::memory_order_relaxed);
        const uint32_t workers = fixedWorkers != 0                               ? fixedWorkers
                                 : device->m_pPipeline->GetProcessorCount() >= 2 ? 2
                                                                                 : 1;
        CRealtimeUnitPorts ports(*device);
        // A fresh tag sequence: tags left over by a failed or halted upload would put the host's numbering
        // out of step with the board's, and a partial container on the board would spoil the first plane.
        const uint32_t reset = ports.ResetTransferTags();
        if (reset != 0) {
            result = reset == OZM_ERR_DISCONNECTED  ? OZM_HS_DEVICE_REMOVED
                     : reset == OZM_ERR_RECONNECTED ? OZM_HS_COMMUNICATION_FAILED
                                                    : OZM_HS_INTERNAL_ERROR;
        } else {
            CUploadRequest request;
            request.userData = userData;
            request.dataFormat = static_cast<int32_t>(sequence.m_nDataFormat);
            request.pictureOffset = pictureOffset;
            request.pictureCount = start.count;
            request.sequence = &sequence;
            request.format = &device->GetFormat();
            request.lineFormat = device->GetLineFormat();
            RunUploadPipeline(*device->m_pPipeline, ports, request, workers);
        }
    } catch (const TarmicFormatterThread::CFilterException& e) {
        result = MapUploadPipelineError(e);
    } catch (const std::bad_alloc&) {
        result = OZM_HS_INTERNAL_ERROR;
    } catch (const std::out_of_range&) {
        result = OZM_HS_INVALID_PARAMETER;
    } catch (...) {
        result = OZM_HS_INTERNAL_ERROR;
    }
    return result;
}

int32_t SeqGet(int32_t deviceId, int32_t sequenceId, int32_t pictureOffset, int32_t pictureCount,
               void* userData) {
    COzmDevList* list = LibraryFrame::DeviceList();
    CDllSettings* settings = LibraryFrame::Settings();
    if (list == nullptr || settings == nullptr)
        return OZM_HS_INTERNAL_ERROR;
    COzmDevList::Node node;
    if (const uint32_t r = list->Find(deviceId, true, node))
        return MapLookupResult(r);
    IOzmDevice* listed = node->second.get();
    COzmMutexAutoUnlock unlock0(listed->GetLockRecord(0));
    COzmMutexAutoUnlock unlock1(listed->GetLockRecord(1));
    COzmMutexAutoUnlock unlock3(listed->GetLockRecord(3));
    auto* device = dynamic_cast<COzmDeviceHighspeedAPI*>(listed);
    if (device == nullptr)
        return OZM_HS_INTERNAL_ERROR;

    CTransferStart start;
    if (const int32_t r = CheckTransfer(device, sequenceId, pictureOffset, pictureCount, start))
        return r;
    // Memory that cannot be written fails the conversion: nothing is locked, reserved or read.
    if (userData == nullptr)
        return OZM_HS_INTERNAL_ERROR;

    if (!device->Lock(settings->m_nLockWait, 1) || !device->Lock(0, 3))
        return OZM_HS_DEVICE_NOT_AVAILABLE;
    COzmSequenceExt& sequence = *start.sequence;
    if (sequence.m_bReadBackRunning)
        return OZM_HS_SEQUENCE_IN_USE;
    CTransferReservations reservations(device->GetReservations(), 0);
    CTransferEnd end(*device, sequence.m_bReadBackRunning, reservations);

    CSdramSpan spans[3];
    uint32_t spanCount = 0;
    uint32_t r = TransferSpans(sequence, start.firstPlane, start.lastPlane, spans, &spanCount);
    for (uint32_t i = 0; r == 0 && i < spanCount; ++i)
        r = reservations.Add(spans[i]);
    if (r != 0)
        return OZM_HS_SEQUENCE_IN_USE;

    device->GetLockRecord(1).Leave();
    device->GetLockRecord(0).Leave();

    CRealtimeUnitPorts ports(*device);
    const uint32_t read =
        ReadBackPictures(ports, sequence, device->GetFormat(), device->GetLineFormat(),
                         static_cast<int32_t>(sequence.m_nDataFormat), pictureOffset, start.count, userData);
    return MapReadBackResult(read);
}

} // namespace
} // namespace ozm::v42

extern "C" int32_t OZM_API OzmSeqPut(OZM_DEVICE_ID deviceId, int32_t sequenceId, int32_t pictureOffset,
                                     int32_t pictureCount, const void* userData) {
    try {
        return ozm::v42::SeqPut(deviceId, sequenceId, pictureOffset, pictureCount, userData);
    } catch (...) {
        return OZM_HS_INTERNAL_ERROR;
    }
}

extern "C" int32_t OZM_API OzmSeqGet(OZM_DEVICE_ID deviceId, int32_t sequenceId, int32_t pictureOffset,
                                     int32_t pictureCount, void* userData) {
    try {
        return ozm::v42::SeqGet(deviceId, sequenceId, pictureOffset, pictureCount, userData);
    } catch (...) {
        return OZM_HS_INTERNAL_ERROR;
    }
}
