// Finding boards and keeping one to one user: the scanner walks the device indexes 0-99 read-only and makes
// the board connection for the board it stops at; the board lock is a named cross-process lock formed from
// the board's type and serial number, taken without waiting.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include <ozm/platform/named_lock.h>

#include "transport/board_connection.h"
#include "transport/qz2usb.h"

namespace ozm::transport {

class COzmConnectionScanner {
public:
    virtual ~COzmConnectionScanner() = default;
    // Starts or restarts a scan.
    virtual bool Begin() = 0;
    // Finds the next matching board; true when one is open.
    virtual bool Next() = 0;
    // A new open connection to the board found by the last Next, or none.
    virtual std::unique_ptr<COzmConnectionBridge> CreateConnection() = 0;
};

class CQz2UsbScanner : public COzmConnectionScanner {
public:
    CQz2UsbScanner(int32_t serialFilter, int32_t serialNumber);
    ~CQz2UsbScanner() override;

    bool Begin() override;
    bool Next() override;
    std::unique_ptr<COzmConnectionBridge> CreateConnection() override;

    // The scanner's read-only handle on the board it stands on (the allocation reads the board's
    // information block through it).
    QZ2USB& Usb() { return m_Usb; }
    int32_t Index() const { return m_nIndex; }

private:
    void MoveOn();

    uint8_t m_bStarted = 0;
    int32_t m_bSerialFilter = 0;
    int32_t m_nSerialNumber = 0;
    uint16_t m_wHardwareIdFilter = 0;
    int32_t m_nIndex = 0;
    QZ2USB m_Usb;
};

class COzmSerialNumberLock {
public:
    virtual ~COzmSerialNumberLock() = default;
};

class COzmSerialNumberLockFx2 : public COzmSerialNumberLock {
public:
    ~COzmSerialNumberLockFx2() override;
    bool Acquire(uint16_t hardwareId, int32_t serialNumber, int32_t deviceIndex);
    bool IsHeld() const { return m_hMutex != nullptr; }

private:
    std::unique_ptr<ozm::platform::NamedLock> m_hMutex;
};

// "USB__VID_7E5A&PID_8001__SN_<major>_<minor>_<serial hex>", with "_USB<index>" when the serial is 0;
// at most 63 characters.
std::wstring BoardMutexName(uint16_t hardwareId, int32_t serialNumber, int32_t deviceIndex);

// Lock names become file names: only [A-Za-z0-9_&.-] without "..", so a name never leaves the lock folder.
bool IsValidBoardLockName(const std::wstring& name);

} // namespace ozm::transport
