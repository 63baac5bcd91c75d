// CDevList: the device list. Owns the device objects (shared, so that a thread waiting for a device's
// lock keeps the object alive), hands out device ids from a 9-bit shift register, and runs the board scan.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <new>

#include <ozm/platform/clock.h>
#include <ozm/platform/debug.h>
#include <ozm/platform/device.h>

#include "recursive_lock.h"
#include "result_codes.h"

namespace ozm::basic {

// One step of the id generator: 511 becomes 0, else a left shift fed by bits 4 and 8, inverted.
inline uint32_t StepIdGenerator(uint32_t state) {
    if (state == 511)
        return 0;
    return ((state & 0xFF) << 1) | (((state >> 4) ^ (state >> 8) ^ 1) & 1);
}

template <class TDevice> class CDevList {
public:
    using DevicePtr = std::shared_ptr<TDevice>;

    explicit CDevList(int64_t seedTime) {
        m_lock.Create(kLockWait);
        m_dwGenerator = static_cast<uint32_t>(seedTime & 0x1FF);
        m_dwGenerator = StepIdGenerator(m_dwGenerator);
    }
    virtual ~CDevList() = default;
    CDevList(const CDevList&) = delete;
    CDevList& operator=(const CDevList&) = delete;

    CRecursiveLock& ListLock() { return m_lock; }
    // The library's lock mode: set by the library control while lookups read it, so an atomic.
    int32_t GetMode() const { return m_nMode.load(std::memory_order_relaxed); }
    void SetMode(int32_t mode) { m_nMode.store(mode, std::memory_order_relaxed); }
    bool LockList() { return m_lock.Enter(GetMode()); }
    bool LockListWaiting() { return m_lock.Enter(kLockWait); }
    void UnlockList() { m_lock.Release(); }
    uint32_t GeneratorState() const { return m_dwGenerator; }
    size_t Size() const { return m_map.size(); }

    // Steps the generator until the id is not in use.
    int32_t NewDeviceId() {
        for (;;) {
            m_dwGenerator = StepIdGenerator(m_dwGenerator);
            const int32_t id = m_nIdBase + static_cast<int32_t>(m_dwGenerator) + 1;
            if (m_map.find(id) == m_map.end())
                return id;
        }
    }

    // Looks a device up and hands it out in `out` (held alive for the caller, even when it leaves the list
    // meanwhile). With `lockDevice` also takes its lock 0 in the list's mode. Lock 0 is only tried under the
    // list lock: when another thread holds it (a halt waiting for a transfer, or the allocation bringing the
    // device up), a try answers OZM_ERR_BUSY, and a wait leaves the list lock first, so that the holder stops
    // no other device; a device removed while the lookup waited answers OZM_ERR_INVALID_HANDLE. The caller
    // must not hold the list lock.
    int32_t Find(int32_t id, bool lockDevice, DevicePtr& out) { return Find(id, lockDevice, out, GetMode()); }
    // The same with the list lock taken in `listMode` (lock 0 still in the list's mode).
    int32_t Find(int32_t id, bool lockDevice, DevicePtr& out, int32_t listMode) {
        out.reset();
        DevicePtr device;
        {
            if (!m_lock.Enter(listMode))
                return OZM_ERR_BUSY;
            CScopeRelease release(m_lock);
            const int32_t deviceMode = GetMode();
            auto it = m_map.find(id);
            if (it == m_map.end())
                return OZM_ERR_INVALID_HANDLE;
            device = it->second;
            if (!lockDevice || device->Lock(kLockTry, 0)) {
                out = std::move(device);
                return OZM_OK;
            }
            if (deviceMode == kLockTry)
                return OZM_ERR_BUSY;
        }
        // Lock 0 is held elsewhere: wait for it with the list lock left.
        device->Lock(kLockWait, 0);
        if (device->IsRemoved()) {
            device->Unlock(0);
            return OZM_ERR_INVALID_HANDLE;
        }
        out = std::move(device);
        return OZM_OK;
    }

    // 0 and the device when one holds `serial`, 1 when none does; OZM_ERR_BUSY when the list is taken.
    int32_t FindBySerial(int32_t serial, DevicePtr& out) {
        if (!LockList())
            return OZM_ERR_BUSY;
        CScopeRelease release(m_lock);
        for (auto& [id, device] : m_map)
            if (static_cast<int32_t>(device->GetSerialNumber()) == serial) {
                out = device;
                return 0;
            }
        return 1;
    }

    // The board scan: opens the first board (of `serial`, when not 0) that can be had and enters the
    // device under a new id. On failure the device is dropped.
    int32_t AllocateBoard(DevicePtr device, int32_t serial, int32_t& id) {
        if (!LockList())
            return OZM_ERR_BUSY;
        CScopeRelease release(m_lock);
        int32_t result = OZM_ERR_NO_FREE_DEVICE;
        for (int index = 0; index <= 100 && device->GetState() == 0; ++index) {
            if (!device->OpenByIndex(index, platform::kGenericRead))
                continue;
            char text[64];
            std::snprintf(text, sizeof text, "OZM: USB#%i(V%03x;SN%i)?", index, device->GetBoardVersion(),
                          device->GetSerialNumber());
            platform::debugOutputA(text);
            if (serial != 0 && device->GetSerialNumber() != serial) {
                device->Close();
                continue;
            }
            uint32_t error = 0;
            if (!device->LockBoardMutex() ||
                !device->Reopen(platform::kGenericRead | platform::kGenericWrite, &error)) {
                device->Close();
                if (serial != 0) {
                    result = OZM_ERR_IN_USE;
                    break;
                }
            }
        }
        if (device->GetState() == 0) {
            platform::debugOutputA(result == OZM_ERR_IN_USE ? " Device not free.\n" : " Device not found.\n");
            return result;
        }
        try {
            id = NewDeviceId();
            m_map.emplace(id, device);
        } catch (const std::bad_alloc&) {
            platform::debugOutputA(" Out of memory (insert into hashes).\n");
            device->Close();
            return OZM_ERR_OUT_OF_MEMORY;
        }
        try {
            platform::debugOutputA(" Success.\n");
        } catch (...) {
            Remove(id); // an entry left behind would hold the board for good
            throw;
        }
        return OZM_OK;
    }

    // Closes the device and takes it out. The caller holds the list lock.
    void Remove(int32_t id) {
        auto it = m_map.find(id);
        if (it == m_map.end())
            return;
        DevicePtr device = it->second;
        m_map.erase(it);
        device->MarkRemoved();
        try {
            device->Close();
        } catch (...) {
            // Out of memory while closing: the object lets go of the board when its last holder drops it.
        }
    }

    template <class F> void ForEach(F&& f) {
        for (auto& [id, device] : m_map)
            f(id, *device);
    }

    // Deactivates, closes and drops every device (no lock of its own).
    void FreeAll() {
        auto map = std::move(m_map);
        m_map.clear();
        for (auto& [id, device] : map) {
            device->MarkRemoved();
            device->Deactivate();
            device->Close();
        }
    }

private:
    std::atomic<int32_t> m_nMode{kLockWait};
    CRecursiveLock m_lock;
    std::map<int32_t, DevicePtr> m_map;
    uint32_t m_dwGenerator = 0;
    int32_t m_nIdBase = 0;
};

} // namespace ozm::basic
