// The device base classes: COzmDevice (connection, life state, halted flag, lock levels, identity stamp,
// opening a board through the scanner, reconnecting, FPGA configuration) and COzmDeviceRegisters (the image
// of the board's 32 registers and its exchange with the board). Each class of the chain above overrides
// the virtual operations and calls the level below in the order the comments give.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "device/device_interface.h"
#include "device/recursive_lock.h"
#include "device/result_codes.h"
#include "transport/board_connection.h"

namespace ozm::transport {
class COzmConnectionScanner;
class CDataSource;
class CXilinxBitstream;
} // namespace ozm::transport

namespace ozm::v42 {

// The life state of a device (State()): no board, a board opened and accepted, the FPGA started and the
// units being set up, the units set up and the board ready for use.
enum EDeviceState : int32_t {
    kDeviceClosed = 0,
    kDeviceOpen = 1,
    kDeviceStarted = 2,
    kDeviceReady = 3,
};

class COzmDevice : public IOzmDevice {
public:
    COzmDevice();
    ~COzmDevice() override;
    COzmDevice(const COzmDevice&) = delete;
    COzmDevice& operator=(const COzmDevice&) = delete;

    // Finds the board again after a USB interruption (scanner set to the device's serial number). While the
    // connection lives, only its failed pipes are reset again.
    virtual uint32_t Reconnect(transport::COzmConnectionScanner* scanner);
    // 0 when the new connection leads to the board this device initialised, else the code why not.
    virtual uint32_t IsSameBoard(transport::COzmConnectionBridge* newConnection) = 0;
    // Each level checks its unit (after the level below); called at the end of Reconnect.
    virtual uint32_t CheckErrors() = 0;
    // Closes and deletes the connection; state 0, not halted, no identity stamp.
    int32_t Close() override;
    virtual uint32_t Halt();
    virtual uint32_t Resume();
    virtual bool AcceptBoard() = 0;
    // Initialises the units after the FPGA started (state 2); each level calls the level below first.
    virtual uint32_t InitRegisters();
    // Stops the units; each level does its part first and then calls the level below.
    int32_t Deactivate(int32_t reason) override;
    int32_t GetLockCount() override { return 1; }

    bool Lock(int32_t wait, int32_t level) override;
    CRecursiveLock GetLockRecord(int32_t level) override;
    // The connection; a device that is used has one (asserted in debug builds).
    transport::COzmConnectionBridge* GetConnection() override;

    // Opens the first board the scanner finds that this device accepts and whose lock it can take.
    uint32_t Open(transport::COzmConnectionScanner* scanner, int32_t exclusive);
    // Configures the FPGA from the library's built-in image for this board type (force: send the file
    // even when the board already runs that build).
    uint32_t ConfigureFromResource(transport::CDataSource* source, uint32_t force);
    uint32_t ConfigureRetry(transport::CXilinxBitstream* bitstream, uint32_t force);

    // The connection lives but cannot serve the device: a pipe refuses transfers since its resets failed.
    bool NeedsRecovery() { return m_pConnection && m_pConnection->HasFailedPipe(); }

    int32_t State() const { return m_nState; }
    bool IsHalted() const { return m_bHalted.load() != 0; }
    int64_t IdentityStamp() const { return m_nIdentityStamp; }
    bool HasConnection() const { return m_pConnection != nullptr; }

    // Set by the units above (allocation accepted, device reconnected); cleared by Close.
    int32_t m_bAccepted = 0;
    int32_t m_bReconnected = 0;

protected:
    std::unique_ptr<transport::COzmConnectionBridge> m_pConnection;
    int32_t m_nState = kDeviceClosed; // EDeviceState
    int32_t m_bConfigureAgain = 0;
    std::atomic<int32_t> m_bHalted{0};
    std::unique_ptr<CRecursiveLock[]> m_pLocks;
    int32_t m_nLockCount = 0;
    int64_t m_nIdentityStamp = 0;
};

class COzmDeviceRegisters : public COzmDevice {
public:
    COzmDeviceRegisters();
    ~COzmDeviceRegisters() override;

    uint32_t IsSameBoard(transport::COzmConnectionBridge* newConnection) override;
    uint32_t CheckErrors() override;
    int32_t Close() override;
    bool AcceptBoard() override { return true; }
    uint32_t InitRegisters() override;

    // Register n of the image (little endian bytes 8n..8n+7).
    uint64_t Register(unsigned n) const;
    void SetRegister(unsigned n, uint64_t value);
    // Moves `count` neighbouring registers from n between the image and the board.
    bool WriteRegister(unsigned n, unsigned count = 1);
    bool ReadRegister(unsigned n, unsigned count = 1);
    const uint8_t* RegisterImage() const { return m_pRegisterImage.get(); }

protected:
    std::unique_ptr<uint8_t[]> m_pRegisterImage;
    uint8_t* m_pControlRegister; // register 31
    uint8_t* m_pStatusRegister;  // register 30
};

} // namespace ozm::v42
