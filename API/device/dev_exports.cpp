// The exports that begin and end a board's life: OzmDevAlloc, OzmDevFree and OzmDevHalt.
//
// Lock order: the device-list lock, then the device's levels 0, 4, 1, 2, 3 as each export names them; no
// device level is waited for under the list lock. OzmDevAlloc holds the list lock until the new device is
// listed and holds level 0; the FPGA configuration then runs under level 0 alone, and a lookup of the new
// id waits for level 0 outside the list lock. A failed bring-up unlists the device before it leaves level
// 0, so that such a lookup then answers as for an unknown id. OzmDevFree takes its levels after a lookup
// like every other export's and the list lock only to unlist the device; OzmDevHalt holds no list lock at
// all.
#include <cstdint>
#include <memory>
#include <new>

#include "../ozmV42.h"
#include "device/highspeed_device.h"
#include "device/export_frame.h"
#include "device/library_frame.h"
#include "transport/connection_scanner.h"
#include "transport/fpga_configuration.h"

namespace ozm::v42 {
namespace {

constexpr uint32_t kInfoBlockBytes = 32;
constexpr uint32_t kDdrTimingOffset = 18;
constexpr size_t kDeviceIds = 511;

// The allocation's results follow its own rows only: opening a board, then configuring it.
constexpr ResultRow kOpenRows[] = {{OZM_ERR_NO_FREE_DEVICE, OZM_HS_NOT_FOUND},
                                   {OZM_ERR_IN_USE, OZM_HS_DEVICE_NOT_AVAILABLE}};
constexpr ResultRow kConfigureRows[] = {{OZM_ERR_DISCONNECTED, OZM_HS_DEVICE_REMOVED},
                                        {OZM_ERR_RECONNECTED, OZM_HS_COMMUNICATION_FAILED},
                                        {OZM_ERR_UPDATE_REQUIRED, OZM_HS_UPDATE_REQUIRED}};
// The halt answers only the loss of the board on its own; anything else is internal.
constexpr ResultRow kHaltRows[] = {{OZM_ERR_DISCONNECTED, OZM_HS_DEVICE_REMOVED},
                                   {OZM_ERR_RECONNECTED, OZM_HS_COMMUNICATION_FAILED}};

COzmDeviceHighspeedAPI* DeviceOf(COzmDevList::Node node) {
    return static_cast<COzmDeviceHighspeedAPI*>(node->second.get());
}

// Steps 4-6 of the allocation: make the device, open a board through a scanner, read its information
// block and list it. Returns the internal result; on success `node` is the listed device.
uint32_t OpenAndList(COzmDevList& list, int32_t serialNumber, COzmDevList::Node& node) {
    std::unique_ptr<COzmDeviceHighspeedAPI> device;
    uint32_t r = 0;
    try {
        device = std::make_unique<COzmDeviceHighspeedAPI>();
        transport::CQz2UsbScanner scanner(serialNumber != 0 ? 1 : 0, serialNumber);
        r = device->Open(&scanner, serialNumber != 0 ? 1 : 0);
        if (r == 0) {
            uint8_t block[kInfoBlockBytes] = {};
            if (scanner.Usb().ReadAddressed(0, block, kInfoBlockBytes)) {
                uint64_t word = 0;
                for (int i = 7; i >= 0; --i)
                    word = (word << 8) | block[kDdrTimingOffset + unsigned(i)];
                device->SetDdrTimingWord(word);
                // The caller holds the list lock, so a list with a free id keeps it until the insert. A
                // refused insert would delete the device without closing it: every id in use is checked
                // here instead.
                if (list.Count() < kDeviceIds) {
                    list.Insert(std::move(device), node);
                    return 0;
                }
                r = OZM_ERR_OUT_OF_MEMORY;
            } else {
                r = OZM_ERR_RECONNECTED;
            }
        }
    } catch (const std::bad_alloc&) {
        r = OZM_ERR_OUT_OF_MEMORY;
    }
    if (device)
        device->Close();
    return r;
}

} // namespace
} // namespace ozm::v42

using namespace ozm::v42;

namespace ozm::v42 {
namespace {

int32_t DevAlloc(int32_t serialNumber, int32_t initFlag, OZM_DEVICE_ID* deviceId) {
    // The init flag is 0 or 1.
    if (initFlag != 0 && initFlag != 1)
        return OZM_HS_INVALID_PARAMETER;
    COzmDevList* list = LibraryFrame::DeviceList();
    if (!list)
        return OZM_HS_INTERNAL_ERROR;
    // The list lock for the rest of the call.
    list->LockList();
    COzmMutexAutoUnlock listUnlock(list->ListLock());
    // Already allocated in this process.
    if (serialNumber != 0 && list->FindBySerial(serialNumber))
        return OZM_HS_DEVICE_NOT_AVAILABLE;
    // Open the board (the given one, or the first free one), identify it and put it into the list.
    COzmDevList::Node node = list->End();
    if (const uint32_t r = OpenAndList(*list, serialNumber, node))
        return PublicResult(r, kOpenRows, OZM_HS_INIT_FAILED);
    COzmDeviceHighspeedAPI* device = DeviceOf(node);
    // Level 0 for the configuration, then the list lock goes.
    device->Lock(LockWait(), kLevelDevice);
    COzmMutexAutoUnlock deviceUnlock(device->GetLockRecord(kLevelDevice));
    list->ListLock().Leave();
    // FPGA and every unit's initialisation. Whatever it throws, the device must leave the list again.
    uint32_t f = 0;
    try {
        transport::CDataSource source;
        source.Rewind();
        f = device->ConfigureFromResource(&source, initFlag == 1 ? 1 : 0);
    } catch (const std::bad_alloc&) {
        f = OZM_ERR_OUT_OF_MEMORY;
    } catch (...) {
        f = OZM_ERR_INIT_FAILED;
    }
    // 10, 11. A failed device, or one whose id cannot be written to the caller's variable, leaves the list
    // while this call still holds its level 0: a lookup waiting for that level finds it removed. The list
    // lock is waited for under level 0 here, which cannot deadlock, as no thread waits for a device level
    // under the list lock.
    const bool configured = f == 0;
    if (!configured || !WriteCaller(deviceId, OZM_DEVICE_ID(node->first))) {
        list->Remove(node);
        return configured ? OZM_HS_INIT_FAILED : PublicResult(f, kConfigureRows, OZM_HS_INIT_FAILED);
    }
    // The unlockers leave level 0 (lookups of the new id waiting for it go on) and the list lock.
    return OZM_OK;
}

int32_t DevFree(CDeviceCall& call) {
    COzmDeviceHighspeedAPI* device = &call.Device();
    // 2, 3. A live board that projects or has entries waiting stays allocated.
    if (!call.Take(kLevelQueue))
        return OZM_HS_DEVICE_NOT_AVAILABLE;
    const uint32_t r = device->SyncQueue(0);
    if (r != 0 || !device->IsConnectionAlive())
        device->RestartQueue();
    else if (device->QueueState() > 2)
        return OZM_HS_DEVICE_ACTIVE;
    call.Leave(kLevelQueue);
    // Level 4 is only tried: a projection wait may hold it with no time limit, and waiting for it here,
    // under level 0, would stop every lookup of the device. Then level 1, and a try of levels 2 and 3 (an
    // upload or a read-back runs).
    if (!call.Take(kLevelWaitStart, 0))
        return OZM_HS_DEVICE_ACTIVE;
    if (!call.Take(kLevelQueue))
        return OZM_HS_DEVICE_NOT_AVAILABLE;
    if (!call.Take(kLevelUpload, 0) || !call.Take(kLevelReadBack, 0))
        return OZM_HS_DEVICE_ACTIVE;
    // The device leaves the list, its units deactivated. The list lock is taken for that alone: this call
    // holds every level of the device, and no thread waits for a device level under the list lock. A
    // lookup waiting for level 0 meanwhile finds the device removed and answers as for an unknown id.
    call.Leave(kLevelUpload);
    call.Leave(kLevelReadBack);
    device->Deactivate(0);
    call.List().Remove(call.Id());
    // The unlockers leave what this thread still holds; the device goes with its last holder.
    return OZM_OK;
}

int32_t DevHalt(CDeviceCall& call) {
    COzmDeviceHighspeedAPI* device = &call.Device();
    // The halted flag, the tags and the queue, under level 1.
    if (!call.Take(kLevelQueue))
        return OZM_HS_DEVICE_NOT_AVAILABLE;
    uint32_t e = device->Halt();
    call.Leave(kLevelQueue);
    // Wait for a running upload (level 2) and read-back (level 3) to let go, whatever the halt answered:
    // the device is resumed below, and a transfer must not go on reading the caller's memory after this call
    // has returned.
    call.Take(kLevelUpload, -1);
    if (e == 0)
        e = device->ResetTransferTags();
    call.Leave(kLevelUpload);
    call.Take(kLevelReadBack, -1);
    if (e == 0)
        e = device->ResetReadBack();
    call.Leave(kLevelReadBack);
    // The queue resumes under level 1.
    call.Take(kLevelQueue, -1);
    const uint32_t resumed = device->Resume();
    if (e == 0)
        e = resumed;
    return PublicResult(e, kHaltRows, OZM_HS_INTERNAL_ERROR);
}

} // namespace
} // namespace ozm::v42

extern "C" OZM_EXPORT int32_t OZM_CALL OzmDevAlloc(int32_t serialNumber, int32_t initFlag,
                                                   OZM_DEVICE_ID* deviceId) {
    return RunExport(OZM_HS_INIT_FAILED, [&] { return DevAlloc(serialNumber, initFlag, deviceId); });
}

extern "C" OZM_EXPORT int32_t OZM_CALL OzmDevFree(OZM_DEVICE_ID deviceId) {
    return DeviceExport(deviceId, ExportLocks{}, [&](CDeviceCall& call) { return DevFree(call); });
}

extern "C" OZM_EXPORT int32_t OZM_CALL OzmDevHalt(OZM_DEVICE_ID deviceId) {
    return DeviceExport(deviceId, ExportLocks{}, [&](CDeviceCall& call) { return DevHalt(call); });
}
