// A device for the device list's tests: records what is done to it and has real lock records.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/device_interface.h"

namespace ozm::v42::test {

// Devices and the test share one log, and adds and reads are serialised by the mutex, so events
// from several threads land in one ordered list.
class EventLog {
public:
    void Add(std::string event) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_events.push_back(std::move(event));
    }
    // Returns a copy taken under the lock, so the caller can inspect it while other threads keep
    // adding.
    std::vector<std::string> Events() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

class StubConnection : public IOzmConnection {
public:
    explicit StubConnection(int32_t serial) : m_nSerial(serial) {}
    int32_t GetSerialNumber() override { return m_nSerial; }

private:
    int32_t m_nSerial;
};

// Each call the device list makes is logged as "name:Call", so a test can assert the exact order
// of Close, Deactivate and deletion across devices.
class StubDevice : public IOzmDevice {
public:
    // One lock record is created per level; with the default of one level, only level 0 is valid.
    StubDevice(std::shared_ptr<EventLog> log, std::string name, int32_t serial = 50000, int32_t levels = 1)
        : m_pLog(std::move(log)), m_Name(std::move(name)), m_Connection(serial) {
        for (int32_t i = 0; i < levels; ++i)
            m_Locks.push_back(CRecursiveLock::Create());
    }
    // Deletion is logged as well, so a test can see when the list drops its last reference
    // relative to Close and Deactivate.
    ~StubDevice() override { m_pLog->Add(m_Name + ":delete"); }

    int32_t Close() override {
        m_pLog->Add(m_Name + ":Close");
        return 0;
    }
    int32_t Deactivate(int32_t reason) override {
        m_pLog->Add(m_Name + ":Deactivate(" + std::to_string(reason) + ")");
        return 0;
    }
    // Lock and GetLockRecord index the same vector with at(), so a level outside 0 to levels - 1
    // throws std::out_of_range instead of reading past the end.
    bool Lock(int32_t wait, int32_t level) override { return m_Locks.at(level).Enter(wait); }
    CRecursiveLock GetLockRecord(int32_t level) override { return m_Locks.at(level); }
    int32_t GetLockCount() override { return static_cast<int32_t>(m_Locks.size()); }
    IOzmConnection* GetConnection() override { return &m_Connection; }

private:
    std::shared_ptr<EventLog> m_pLog;
    std::string m_Name;
    StubConnection m_Connection;
    std::vector<CRecursiveLock> m_Locks;
};

} // namespace ozm::v42::test
