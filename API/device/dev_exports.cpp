// The exports that begin and end a board's life: OzmDevAlloc, OzmDevFree and OzmDevHalt.
//
// Lock order: the device-list lock, then the device's levels 0, 1, 4, 1, 2, 3 as each export names them.
// OzmDevAlloc holds the list lock until the new device is listed and holds level 0; the FPGA configuration
// then runs under level 0 alone, with the device marked "initialising" so that a lookup of its id answers
// busy at once instead of waiting for level 0 under the list lock.
#include <cstdint>
#include <memory>
#include <new>

#include "../ozmV42.h"
#include "device/highspeed_device.h"
#include "library_frame.h"
#include "transport/connection_scanner.h"
#include "transport/fpga_configuration.h"

namespace ozm::v42 {
namespace {

constexpr uint32_t kInfoBlockBytes = 32;
constexpr uint32_t kDdrTimingOffset = 18;
constexpr size_t kDeviceIds = 511;

int32_t LockWait() {
    const CDllSettings* settings = LibraryFrame::Settings();
    return settings ? settings->m_nLockWait : -1;
}

int32_t MapLookup(uint32_t r) {
    return r == OZM_ERR_INVALID_HANDLE ? OZM_HS_INVALID_DEVICE_ID : OZM_HS_DEVICE_NOT_AVAILABLE;
}

int32_t MapConfigure(uint32_t r) {
    switch (r) {
    case OZM_ERR_DISCONNECTED:
        return OZM_HS_DEVICE_REMOVED;
    case OZM_ERR_RECONNECTED:
        return OZM_HS_COMMUNICATION_FAILED;
    case OZM_ERR_UPDATE_REQUIRED:
        return OZM_HS_UPDATE_REQUIRED;
    default:
        return OZM_HS_INIT_FAILED;
    }
}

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
        CQz2UsbScanner scanner(serialNumber != 0 ? 1 : 0, serialNumber);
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
                    device->SetInitialising(true);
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

// Removes a device whose allocation failed after it was listed: under the list lock again. Level 0 goes
// first, so that the list lock is taken with no device lock held (the order everywhere else); the device
// is still marked initialising, so no lookup takes it in between.
void RemoveFailed(COzmDevList& list, COzmDevList::Node& node, const CRecursiveLock& level0) {
    { COzmMutexAutoUnlock leave(level0); }
    list.LockList();
    COzmMutexAutoUnlock listUnlock(list.ListLock());
    list.Remove(node);
}

} // namespace
} // namespace ozm::v42

using namespace ozm::v42;

extern "C" OZM_EXPORT int32_t OZM_API OzmDevAlloc(int32_t serialNumber, int32_t initFlag,
                                                  OZM_DEVICE_ID* deviceId) {
    // 1.
    if (initFlag != 0 && initFlag != 1)
        return OZM_HS_INVALID_PARAMETER;
    COzmDevList* list = LibraryFrame::DeviceList();
    if (!list)
        return OZM_HS_INTERNAL_ERROR;
    // 2.
    list->LockList();
    COzmMutexAutoUnlock listUnlock(list->ListLock());
    // 3. Already allocated in this process.
    if (serialNumber != 0 && list->FindBySerial(serialNumber))
        return OZM_HS_DEVICE_NOT_AVAILABLE;
    // 4-7.
    COzmDevList::Node node = list->End();
    if (const uint32_t r = OpenAndList(*list, serialNumber, node)) {
        if (r == OZM_ERR_NO_FREE_DEVICE)
            return OZM_HS_NOT_FOUND;
        if (r == OZM_ERR_IN_USE)
            return OZM_HS_DEVICE_NOT_AVAILABLE;
        return OZM_HS_INIT_FAILED;
    }
    COzmDeviceHighspeedAPI* device = DeviceOf(node);
    // 8. Level 0 for the configuration, then the list lock goes.
    device->Lock(LockWait(), 0);
    COzmMutexAutoUnlock deviceUnlock(device->GetLockRecord(0));
    list->ListLock().Leave();
    // 9. FPGA and every unit's initialisation.
    uint32_t f = 0;
    try {
        CDataSource source;
        source.Rewind();
        f = device->ConfigureFromResource(&source, initFlag == 1 ? 1 : 0);
    } catch (const std::bad_alloc&) {
        f = OZM_ERR_OUT_OF_MEMORY;
    } catch (...) {
        f = OZM_ERR_INIT_FAILED; // nothing leaves the library
    }
    // 10.
    if (f != 0) {
        RemoveFailed(*list, node, device->GetLockRecord(0));
        return MapConfigure(f);
    }
    // 11.
    if (!deviceId) {
        RemoveFailed(*list, node, device->GetLockRecord(0));
        return OZM_HS_INIT_FAILED;
    }
    *deviceId = node->first;
    device->SetInitialising(false);
    // 12. The unlockers leave level 0 and the list lock.
    return OZM_OK;
}

extern "C" OZM_EXPORT int32_t OZM_API OzmDevFree(OZM_DEVICE_ID deviceId) {
    COzmDevList* list = LibraryFrame::DeviceList();
    if (!list)
        return OZM_HS_INTERNAL_ERROR;
    // 1. The list lock for the whole call, and level 0.
    list->LockList();
    COzmMutexAutoUnlock listUnlock(list->ListLock());
    COzmDevList::Node node = list->End();
    if (const uint32_t r = list->Find(deviceId, true, node))
        return MapLookup(r);
    COzmDeviceHighspeedAPI* device = DeviceOf(node);
    COzmMutexAutoUnlock level0(device->GetLockRecord(0));
    const int32_t wait = LockWait();
    // 2, 3. A live board that projects or has entries waiting stays allocated.
    if (!device->Lock(wait, 1))
        return OZM_HS_DEVICE_NOT_AVAILABLE;
    {
        COzmMutexAutoUnlock level1(device->GetLockRecord(1));
        const uint32_t r = device->SyncQueue(0);
        if (r != 0 || !device->IsConnectionAlive())
            device->RestartQueue();
        else if (device->QueueState() > 2)
            return OZM_HS_DEVICE_ACTIVE;
    }
    // 4. Level 4 is only tried: a projection wait may hold it with no time limit, and waiting for it here,
    // under the list lock, would stop every export of every device. Then level 1, and a try of levels 2 and
    // 3 (an upload or a read-back runs).
    if (!device->Lock(0, 4))
        return OZM_HS_DEVICE_ACTIVE;
    COzmMutexAutoUnlock level4(device->GetLockRecord(4));
    if (!device->Lock(wait, 1))
        return OZM_HS_DEVICE_NOT_AVAILABLE;
    COzmMutexAutoUnlock level1(device->GetLockRecord(1));
    COzmMutexAutoUnlock level3(device->GetLockRecord(3));
    COzmMutexAutoUnlock level2(device->GetLockRecord(2));
    if (!device->Lock(0, 2) || !device->Lock(0, 3))
        return OZM_HS_DEVICE_ACTIVE;
    // 5.
    device->GetLockRecord(2).Leave();
    device->GetLockRecord(3).Leave();
    device->Deactivate(0);
    list->Remove(node);
    // 6. The unlockers leave what this thread still holds and drop the last references to the removed
    // device's lock records.
    return OZM_OK;
}

extern "C" OZM_EXPORT int32_t OZM_API OzmDevHalt(OZM_DEVICE_ID deviceId) {
    COzmDevList* list = LibraryFrame::DeviceList();
    if (!list)
        return OZM_HS_INTERNAL_ERROR;
    // 1. Level 0, then the list lock goes.
    list->LockList();
    COzmMutexAutoUnlock listUnlock(list->ListLock());
    COzmDevList::Node node = list->End();
    if (const uint32_t r = list->Find(deviceId, false, node))
        return MapLookup(r);
    COzmDeviceHighspeedAPI* device = DeviceOf(node);
    device->Lock(-1, 0);
    COzmMutexAutoUnlock level0(device->GetLockRecord(0));
    list->ListLock().Leave();
    const int32_t wait = LockWait();
    // 2. The halted flag, the tags and the queue, under level 1.
    if (!device->Lock(wait, 1))
        return OZM_HS_DEVICE_NOT_AVAILABLE;
    uint32_t e = 0;
    {
        COzmMutexAutoUnlock level1(device->GetLockRecord(1));
        e = device->Halt();
    }
    // 3. Wait for a running upload (level 2) and read-back (level 3) to let go, whatever the halt answered:
    // the device is resumed below, and a transfer must not go on reading the caller's memory after this call
    // has returned.
    device->Lock(-1, 2);
    {
        COzmMutexAutoUnlock level2(device->GetLockRecord(2));
        if (e == 0)
            e = device->ResetTransferTags();
    }
    device->Lock(-1, 3);
    {
        COzmMutexAutoUnlock level3(device->GetLockRecord(3));
        if (e == 0)
            e = device->ResetReadBack();
    }
    // 4.
    device->Lock(-1, 1);
    COzmMutexAutoUnlock level1(device->GetLockRecord(1));
    const uint32_t resumed = device->Resume();
    if (e == 0)
        e = resumed;
    // 5.
    switch (e) {
    case 0:
        return OZM_OK;
    case OZM_ERR_DISCONNECTED:
        return OZM_HS_DEVICE_REMOVED;
    case OZM_ERR_RECONNECTED:
        return OZM_HS_COMMUNICATION_FAILED;
    default:
        return OZM_HS_INTERNAL_ERROR;
    }
}
