// QZ2USB: the host-side handle of one device file of the USB pipe driver.
// It opens the file, reads the board's identity, probes what the driver offers and wraps each
// device-control request. Copies share one record (CQz2UsbHandle); the last copy closes the file.
//
// One source serves three builds, chosen by the revision of the record:
//  - HighSpeed: the high-speed library (wide texts, identity at open, statistics on close);
//  - Basic:     the basic library (narrow texts, no identity at open, board version selector,
//               no chunking of bulk writes, Reopen, no statistics);
//  - Script:    the script program's subset (identity fallback reads 16 EEPROM bytes, no statistics).
#pragma once
#include "transport/qz2usb_requests.h"

#include <ozm/platform/device.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace ozm::transport {

enum class Revision { HighSpeed, Basic, Script };

// A limit or counter value that means "none" / "saturated".
inline constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
inline constexpr uint32_t kPipeCount = 4;
// Longest device path Open accepts.
inline constexpr size_t kMaxPathChars = 260;
// Attempts of one pipe reset whose error does not mean the device is gone.
inline constexpr uint32_t kMaxResetAttempts = 3;
// Values of a pipe's failed flag: why its last reset failed.
inline constexpr int32_t kPipeResetSpent = 1; // every attempt of the reset sequence failed
inline constexpr int32_t kPipeDeviceGone = 2; // the driver answered that the device is gone

// Raises a counter by one unless it sits at its limit or is saturated.
void incrementCounter(std::atomic<uint32_t>& counter, uint32_t limit);
void incrementCounter(uint32_t& counter, uint32_t limit);

// The device path of a board index: "\\.\Qz2Usb-N".
std::wstring devicePath(int index);

} // namespace ozm::transport

// The record that the copies of one QZ2USB share. Per-pipe counters are atomics: an upload on one
// pipe may run beside register traffic on the same handle from another thread.
struct CQz2UsbHandle {
    explicit CQz2UsbHandle(ozm::transport::Revision revision) : m_revision(revision) {}
    ~CQz2UsbHandle(); // closes the device file (see QZ2USB::Close)
    CQz2UsbHandle(const CQz2UsbHandle&) = delete;
    CQz2UsbHandle& operator=(const CQz2UsbHandle&) = delete;

    const ozm::transport::Revision m_revision;
    ozm::platform::Handle m_hDevice = ozm::platform::kInvalidHandle;
    uint32_t m_dwAccess = 0;            // access mask of the open file (0x40000000 = write access)
    std::wstring m_strPath;             // the path last opened
    int32_t m_nScannerIndex = -1;       // index under which the scanner opened the file
    int32_t m_nSerialNumber = -1;       // from the identity; -1 when not read
    uint16_t m_wHardwareId = 0xFFFF;    // (major << 8) | minor; 0xFFFF when not read
    int32_t m_bBasicPipeControl = 0;    // probe answered ERROR_INVALID_PARAMETER
    int32_t m_bExtendedPipeControl = 0; // probe answered ERROR_INSUFFICIENT_BUFFER
    std::atomic<uint32_t> m_dwErrorCount[ozm::transport::kPipeCount] = {};
    std::atomic<uint32_t> m_dwErrorLimit[ozm::transport::kPipeCount] = {};
    std::atomic<uint32_t> m_dwResetErrorCount[ozm::transport::kPipeCount] = {};
    std::atomic<uint32_t> m_dwResetErrorLimit[ozm::transport::kPipeCount] = {};
    // 0, or kPipeResetSpent / kPipeDeviceGone: the last reset of the pipe failed.
    std::atomic<int32_t> m_bPipeFailed[ozm::transport::kPipeCount] = {};
    int32_t m_bRawI2cAccess = 0;
    uint32_t m_dwI2cRecoveries = 0;
    uint32_t m_dwI2cDeadlocks = 0;
    // A 6-byte addressed request has succeeded: the driver knows the new form, so the older
    // 4-byte form (which such a driver would misread) is never sent on this record.
    std::atomic<bool> m_bAddressedNewForm{false};
};

class QZ2USB {
public:
    explicit QZ2USB(ozm::transport::Revision revision = ozm::transport::Revision::HighSpeed);
    QZ2USB(const QZ2USB& other);            // shares the record
    QZ2USB& operator=(const QZ2USB& other); // shares the other's record
    ~QZ2USB();

    // Opens `path` (nullptr: the path already in the record) with `access`, share mode 0.
    bool Open(const wchar_t* path, uint32_t access);
    // Opens "\\.\Qz2Usb-<index>"; indexes outside 0..99 are refused without opening anything.
    bool OpenIndex(int index, uint32_t access);
    // Closes the file; with write access the high-speed revision prints the statistics first.
    void Close();
    // Reopens the same path with a new access mask, keeping the scanner index. A temporary
    // read-only handle holds the file while this object closes and reopens.
    bool Reopen(uint32_t access);

    bool ReadIdentity();
    // Identity read handing back the numbers (basic revision: answers from the record once read).
    bool ReadIdentity(int32_t* serialNumber, uint16_t* hardwareId);
    // GET_INFO selector 1: the board version word.
    bool ReadBoardVersion(uint16_t* version);
    bool IsAlive();
    bool ProbePipeControl();
    bool ResetPipe(uint32_t pipe, uint32_t* resetErrorCount, uint32_t resetErrorLimit);
    // Resets a pipe counting into the record's reset-error counter of that pipe.
    bool ResetPipe(uint32_t pipe);
    // Gives every failed pipe a fresh reset sequence; true when no pipe is left failed.
    bool RecoverPipes();
    bool HasFailedPipe() const;

    bool WriteFpgaBlock(const void* bytes, uint32_t length);
    bool BeginFpgaConfiguration();
    bool IsFpgaDone();
    // Hands the DONE byte to the caller (0 = done); always true when `doneByte` is given.
    bool IsFpgaDone(uint8_t* doneByte);
    bool SetGpioMode(uint8_t pin, uint8_t mode);
    bool SetGpio(uint8_t pin, uint8_t value);
    bool GetGpio(uint8_t pin, uint8_t* value);
    bool GetGpioMode(uint8_t pin, uint8_t* mode);
    bool SetControlByte(uint8_t value);
    bool WriteRegisters(const void* bytes, uint8_t registerAddress, uint16_t length);
    bool ReadRegisters(void* buffer, uint8_t registerAddress, uint16_t length);
    bool ReadAddressed(uint32_t address, void* buffer, uint32_t length);
    bool WriteAddressed(uint32_t address, const void* bytes, uint32_t length);
    // -1 probe failed, 0 no dead-lock, 1 dead-lock recovered, -2 recovery read failed, -3 dead-lock persists.
    int32_t ProbeI2cDeadlock();
    // Driver version from the driver itself: (major, minor, build, revision).
    bool QueryDriverVersion(uint16_t version[4]);
    // The USB controller firmware's date word (FAT layout).
    bool QueryFirmwareDate(uint16_t* dateWord);

    // One raw device-control request on the open file.
    bool DeviceControl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                       uint32_t* returned = nullptr);

    bool IsOpen() const;
    int32_t GetSerialNumber() const;
    uint16_t GetHardwareId() const;
    bool HasBasicPipeControl() const;
    bool HasExtendedPipeControl() const;
    bool HasRawI2cAccess() const;
    uint32_t GetAccess() const;
    const std::wstring& GetPath() const;
    int32_t GetScannerIndex() const;
    void SetScannerIndex(int32_t index);
    ozm::transport::Revision GetRevision() const;
    CQz2UsbHandle& Record() const { return *m_pHandle; }

private:
    bool readRaw(uint16_t address, void* buffer, uint16_t length, uint32_t* returned);
    bool readIdentityRequest();
    void countDeadlock(int32_t probe);

    std::shared_ptr<CQz2UsbHandle> m_pHandle;
};
