// The device list: hands out device ids and owns the devices of the library.
#pragma once
#include <cstdint>
#include <map>
#include <memory>

#include "device/device_interface.h"
#include "device/recursive_lock.h"

namespace ozm::v42 {

class COzmDevList {
public:
    // A listed device. The list owns it; a lookup shares that ownership, so a device that leaves the list
    // while another thread waits for one of its levels is deleted only once that thread lets go of it.
    using DevicePtr = std::shared_ptr<IOzmDevice>;
    using DeviceMap = std::map<int32_t, DevicePtr>;
    using Node = DeviceMap::iterator;

    // Seeds the id generator from the wall time of the shared clock.
    COzmDevList();
    virtual ~COzmDevList();
    COzmDevList(const COzmDevList&) = delete;
    COzmDevList& operator=(const COzmDevList&) = delete;

    // Looks `id` up; `device` receives the device, or nullptr with OZM_ERR_INVALID_HANDLE when there is
    // none. With `lockDevice` the device's level 0 is entered: under the list lock it is only tried, and
    // when another thread holds it (an export, or the allocation still bringing the device up) the list
    // lock is left first and the level waited for with the device held alive by `device`, so that a lookup
    // never stops the list for other devices. `wait` 0 only tries: OZM_ERR_BUSY while another thread holds
    // level 0. A device removed while the lookup waited (freed, or its bring-up failed) answers
    // OZM_ERR_INVALID_HANDLE, with level 0 left again. The caller must not hold the list lock.
    uint32_t Find(int32_t id, bool lockDevice, DevicePtr& device, int32_t wait = -1);
    // The device whose connection reports `serial`, or nullptr.
    IOzmDevice* FindBySerial(int32_t serial);
    // Lists the device under a new id and takes ownership of it. False (device not taken) only when every
    // id is in use.
    bool Insert(std::unique_ptr<IOzmDevice> device, Node& node);
    // Closes and unlists the device of `node` (marked removed; deleted with its last holder); `node`
    // becomes End(). Returns 0.
    uint32_t Remove(Node& node);
    // The same for the device listed under `id`, when there is one.
    uint32_t Remove(int32_t id);
    // Deactivates (argument 1), closes and deletes every device in id order; takes no lock itself.
    void FreeAll();
    // Frees what can be had at process exit, when other threads may still be inside the library: tries the
    // list lock and every lock level of each device for a bounded time, and deactivates, closes and deletes
    // only the devices it got hold of. Never blocks. Returns true when the list is empty afterwards.
    bool FreeAtProcessExit();

    // Enters the list lock with no scoped object (the caller's COzmMutexAutoUnlock leaves it).
    void LockList() { m_ListLock.Enter(-1); }
    // The list lock's record (a new reference).
    CRecursiveLock ListLock() const { return m_ListLock; }

    Node End() { return m_DeviceMap.end(); }
    size_t Count() const { return m_DeviceMap.size(); }

    // Draws the next id that is not listed; 0 when all 511 are in use.
    int32_t NewDeviceId();
    // One step of the 9-bit id generator.
    static int32_t NextIdState(int32_t state);

private:
    DeviceMap m_DeviceMap;
    CRecursiveLock m_ListLock;
    int32_t m_nIdState = 0;
    int32_t m_nIdBase = 0;
};

} // namespace ozm::v42
