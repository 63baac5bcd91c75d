// COzmDevice: this library's device base class. Finds and locks a board, keeps the halted flag and the
// device locks, configures the FPGA and checks that its design runs, and closes the board again.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <ozm/platform/named_lock.h>

#include "config_loader.h"
#include "recursive_lock.h"
#include "result_codes.h"
#include "transport/qz2usb.h"

namespace ozm::basic {

// Device states.
enum : int32_t { kStateClosed = 0, kStateOpened = 1, kStateConfigured = 2, kStateReady = 3 };

// The largest 64-bit time of the run-time library (3001-01-01 07:59:59 UTC); larger stamps read as 0.
inline constexpr int64_t kMaxTime64 = 0x793406FFFll;

// Board registers of the basic design (byte addresses).
inline constexpr uint8_t kRegControl = 0;
inline constexpr uint8_t kRegStatus = 4;
inline constexpr uint8_t kRegConfig = 8;
inline constexpr uint8_t kRegHostStamp = 16;
inline constexpr uint8_t kRegConfigStamp = 24;
inline constexpr uint8_t kRegReadBack = 240;

// The calendar date of a configuration stamp made by the header rule (local time, daylight saving off).
// False for a negative stamp or one the calendar cannot hold.
bool ConfigwareStampDate(int64_t stamp, uint16_t& year, uint16_t& month, uint16_t& day);

class COzmDevice {
public:
    COzmDevice();
    virtual ~COzmDevice();
    COzmDevice(const COzmDevice&) = delete;
    COzmDevice& operator=(const COzmDevice&) = delete;

    // --- Virtual operations --------------------------------------------------------------------------
    virtual int32_t AdoptConfiguration(COzmDevice& other);
    virtual int32_t AdoptConnection(COzmDevice& other);
    virtual void SetImageDecoder(OzmConfig::DecoderPtr decoder, uint32_t loadMode);
    virtual void Close();
    virtual int32_t Halt();
    virtual int32_t Resume();
    virtual bool AcceptBoard() = 0;
    virtual int32_t InitRegisters();
    virtual void Deactivate();
    virtual int GetLockCount() const { return 1; }

    // --- Locks -----------------------------------------------------------------------------------------
    bool Lock(int32_t mode, int index);
    bool LockWaiting(int index);
    void Unlock(int index);
    // Threads waiting for lock `index` (for diagnostics and tests).
    int WaitingThreads(int index) const;

    // --- Board -----------------------------------------------------------------------------------------
    bool IsConnected();
    int32_t CheckResult(bool ok);
    bool OpenByIndex(int index, uint32_t access);
    bool Reopen(uint32_t access, uint32_t* lastError);
    bool LockBoardMutex();
    void ReleaseBoardMutex();
    bool ReadBootEepromIdentity(bool force);
    bool IsDesignRunning(int64_t stamp);
    int32_t ConfigureFpga(std::string_view module, uint32_t resourceId, int64_t stamp);
    int32_t ReadFirmwareDate(uint16_t& year, uint16_t& month, uint16_t& day);
    int32_t ReadConfigwareDate(uint16_t& year, uint16_t& month, uint16_t& day);

    // --- Getters ---------------------------------------------------------------------------------------
    uint16_t GetBoardVersion() const;
    uint16_t GetSerialNumber() const;
    bool IsHalted() const { return m_nHalted.load() != 0; }
    int32_t GetState() const { return m_nState; }
    int GetDeviceIndex() const { return m_nDeviceIndex; }
    const std::string& GetInstanceString() const { return m_strInstance; }
    std::wstring BoardMutexName() const;
    int64_t GetConfigStamp() const { return m_llConfigStamp; }
    int64_t GetHostStamp() const { return m_llHostStamp; }
    bool IsAdopted() const { return m_bAdopted; }
    QZ2USB& Usb() { return m_usb; }
    OzmConfig::Decoder* GetDecoder() const { return m_pDecoder.get(); }
    uint32_t GetLoadMode() const { return m_dwLoadMode; }

    // Marked once the device list has taken the device out; a thread that pinned it sees this.
    void MarkRemoved() { m_bRemoved = true; }
    bool IsRemoved() const { return m_bRemoved.load(); }

protected:
    bool ReadRegister64(uint8_t address, int64_t& value);
    bool WriteRegister64(uint8_t address, int64_t value);

    int32_t m_nState = kStateClosed;
    bool m_bAccepted = false;
    bool m_bAdopted = false;
    QZ2USB m_usb{ozm::transport::Revision::Basic};
    OzmConfig::DecoderPtr m_pDecoder{nullptr, &OzmConfig::DeleteDecoder};
    uint32_t m_dwLoadMode = 0;
    std::atomic<int32_t> m_nHalted{0};
    std::vector<CRecursiveLock> m_locks;
    std::once_flag m_locksMade;
    std::string m_strInstance;
    std::unique_ptr<platform::NamedLock> m_pBoardMutex;
    uint8_t m_identity[16] = {};
    bool m_bIdentityRead = false;
    int64_t m_llConfigStamp = 0;
    int64_t m_llHostStamp = 0;
    uint8_t m_readBack[8] = {};
    int m_nDeviceIndex = -1;
    std::atomic<bool> m_bRemoved{false};
};

} // namespace ozm::basic
