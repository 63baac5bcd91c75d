// What the device list needs of a device and of its connection. The device classes implement these
// interfaces; tests use stub devices.
#pragma once
#include <atomic>
#include <cstdint>

#include "device/recursive_lock.h"

namespace ozm::v42 {

// The part of a board connection that the device list uses.
class IOzmConnection {
public:
    virtual ~IOzmConnection() = default;
    // The board's serial number, -1 when the connection is closed.
    virtual int32_t GetSerialNumber() = 0;
};

// A device as the device list sees it. The list owns its devices and deletes them through this base; a
// thread that waits for one of a device's levels outside the list lock shares that ownership meanwhile.
class IOzmDevice {
public:
    virtual ~IOzmDevice() = default;

    // Closes the connection and forgets it; returns an internal code.
    virtual int32_t Close() = 0;
    // Stops the device's units (argument 1 at detach, 0 from OzmDevFree); returns an internal code.
    virtual int32_t Deactivate(int32_t reason) = 0;
    // Enters the lock of `level`: waits when `wait` is nonzero, only tries when it is 0.
    virtual bool Lock(int32_t wait, int32_t level) = 0;
    // The record of the lock of `level` (a new reference), for scoped unlockers. Valid after the first Lock.
    virtual CRecursiveLock GetLockRecord(int32_t level) = 0;
    // Number of lock levels.
    virtual int32_t GetLockCount() = 0;
    // The device's connection; a listed device always has one.
    virtual IOzmConnection* GetConnection() = 0;

    // Set when the device leaves the list. A thread that waited for one of its levels with the list lock
    // left finds it set once it has the level, and answers as for an unknown id.
    bool IsRemoved() const { return m_bRemoved.load(std::memory_order_acquire); }
    void MarkRemoved() { m_bRemoved.store(true, std::memory_order_release); }

private:
    std::atomic<bool> m_bRemoved{false};
};

} // namespace ozm::v42
