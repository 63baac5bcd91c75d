// The board connection: COzmConnectionBridge is the whole vocabulary the device model uses to talk to a
// board; COzmConnectionFx2 carries it out through a QZ2USB object on a board with an FX2 USB controller.
// The FPGA configuration slots live in fpga_configuration.cpp, the I2C slots in i2c_access.cpp and the
// board lock in connection_scanner.cpp.
#pragma once
#include <cstdint>
#include <memory>

#include "device/device_interface.h"
#include "device/result_codes.h"
#include "transport/qz2usb.h"

namespace ozm::transport {

class CXilinxBitstream;
class COzmSerialNumberLock;

// Build times above this read as 0 (no valid stamp).
inline constexpr int64_t kMaxBuildTime = 32535244799ll;
inline int64_t NormalizeBuildTime(int64_t t) {
    return t > kMaxBuildTime ? 0 : t;
}

// month * 31 + (year - 1980) * 500 + day of a FAT date word; 0 for an invalid date.
uint32_t FirmwareDateCode(uint16_t dateWord);

// Codes of the dates the firmware gates compare with.
inline constexpr uint32_t kFirmwareSyncMode = 13668;     // 2007-05-13
inline constexpr uint32_t kFirmwareRequired = 14873;     // 2009-12-01
inline constexpr uint32_t kFirmwarePowerValue = 15299;   // 2010-09-20
inline constexpr uint32_t kFirmwarePin13Feature = 15302; // 2010-09-23
inline constexpr uint32_t kFirmwareAddrBit1 = 15329;     // 2010-10-19
inline constexpr uint32_t kFirmwareZeroLength = 15341;   // 2010-10-31
inline constexpr uint32_t kFirmwareWidth4 = 15691;       // 2011-06-05

// Feature bits of GetFeatureFlags.
enum : uint32_t {
    OZM_FEATURE_I2C_ZERO_LENGTH = 1u << 0,
    OZM_FEATURE_I2C_WRITE_BIT0_CLEAR = 1u << 1,
    OZM_FEATURE_I2C_WRITE_BIT0_SET = 1u << 2,
    OZM_FEATURE_I2C_WIDTH4 = 1u << 3,
    OZM_FEATURE_I2C_ADDR0_PIN13 = 1u << 5,
};

class COzmConnectionBridge : public v42::IOzmConnection {
public:
    COzmConnectionBridge();
    ~COzmConnectionBridge() override;
    COzmConnectionBridge(const COzmConnectionBridge&) = delete;
    COzmConnectionBridge& operator=(const COzmConnectionBridge&) = delete;

    virtual uint32_t Open(const wchar_t* path) = 0;
    virtual bool IsOpen() = 0;
    virtual void Close() = 0;
    virtual bool IsAlive() = 0;
    // Called on the old connection with the new one when a device reconnects.
    virtual uint32_t AdoptConnection(COzmConnectionBridge* other);
    // 0 for ok; else RECONNECTED while the board answers the presence probe, DISCONNECTED when not.
    virtual uint32_t CheckResult(bool ok);
    virtual bool LockSerialNumber();
    // Both arguments are ignored.
    virtual uint32_t NotifyHalt(int32_t reason, int32_t argument);

    // FPGA configuration (fpga_configuration.cpp).
    virtual bool BeginConfiguration(CXilinxBitstream* bitstream, int32_t* alreadyLoaded,
                                    const wchar_t* expectedPart) = 0;
    virtual bool SendBitstream() = 0;
    virtual uint32_t StartFpga() = 0;
    virtual bool EndConfiguration() = 0;
    virtual bool VerifyFpgaBuildTime() = 0;

    virtual uint32_t ResetBoard(int32_t* configureAgain);
    virtual uint16_t GetHardwareId() = 0;
    int32_t GetSerialNumber() override = 0;
    virtual bool GetDriverVersion(uint16_t* major, uint16_t* minor, uint16_t* build, uint16_t* revision) = 0;
    virtual bool IsDriverSupported();
    virtual uint32_t GetFirmwareDate(uint16_t* year, uint16_t* month, uint16_t* day) = 0;
    virtual uint32_t GetFpgaBuildDate(uint16_t* year, uint16_t* month, uint16_t* day) = 0;
    virtual int64_t GetFpgaBuildTime() = 0;
    // One I2C or boot-EEPROM transfer (i2c_access.cpp).
    virtual bool TransferAddressed(uint16_t deviceByte, int32_t one, uint16_t registerAddress,
                                   int32_t widthCode, void* buffer, uint16_t length, bool read,
                                   bool addressBit0, uint16_t bits12to14, int32_t refused,
                                   int32_t* count) = 0;
    virtual uint32_t GetFeatureFlags() = 0;
    virtual bool DrivePin13(bool on);
    virtual bool ReadPin13();
    virtual bool TransferI2c(void* buffer, uint16_t registerAddress, uint16_t length, uint8_t deviceByte,
                             int32_t widthCode, bool read, bool addressBit0, uint16_t bits12to14);
    virtual void ApplyBoardMode();
    virtual uint32_t SetPowerPercent(uint8_t percent);
    virtual uint32_t GetPowerPercent(uint8_t* percent);
    virtual bool ReadRegisters(void* buffer, uint8_t registerAddress, uint16_t length) = 0;
    virtual bool WriteRegisters(const void* bytes, uint8_t registerAddress, uint16_t length) = 0;
    virtual bool BulkWriteProgram(const void* bytes, uint32_t length) = 0;
    virtual bool BulkWriteSdram(const void* bytes, uint32_t length) = 0;
    virtual bool BulkReadSdram(void* buffer, uint32_t length, uint32_t* count) = 0;
    virtual bool SendSyncSequence() = 0;
    virtual bool HasExtendedPipeControl() = 0;
    virtual bool SupportsSyncMode() = 0;
    // 0: date unreadable, 1: firmware recent enough, 2: update required.
    virtual int32_t CheckFirmwareDate() = 0;
    virtual bool AcceptsCode24(uint32_t code);
    // Pipes whose resets failed get a fresh reset sequence: 0 when every pipe carries transfers again,
    // else the result of a failed transfer (bridge: 0, it has no pipes).
    virtual uint32_t RecoverPipes();
    virtual bool HasFailedPipe();

    // The board lock moves with a reconnection: the old connection hands it to the new one.
    std::unique_ptr<COzmSerialNumberLock> TakeSerialNumberLock();
    void SetSerialNumberLock(std::unique_ptr<COzmSerialNumberLock> lock);
    bool HoldsSerialNumberLock() const { return m_pSerialNumberLock != nullptr; }
    uint8_t GetAddressUnit() const { return m_nAddressUnit; }

protected:
    std::unique_ptr<COzmSerialNumberLock> m_pSerialNumberLock;
    uint8_t m_nAddressUnit = 1;
};

class COzmConnectionFx2 : public COzmConnectionBridge {
public:
    COzmConnectionFx2();
    ~COzmConnectionFx2() override;

    uint32_t Open(const wchar_t* path) override;
    bool IsOpen() override;
    void Close() override;
    bool IsAlive() override;
    uint32_t AdoptConnection(COzmConnectionBridge* other) override;
    bool LockSerialNumber() override;
    bool BeginConfiguration(CXilinxBitstream* bitstream, int32_t* alreadyLoaded,
                            const wchar_t* expectedPart) override;
    bool SendBitstream() override;
    uint32_t StartFpga() override;
    bool EndConfiguration() override;
    bool VerifyFpgaBuildTime() override;
    uint32_t ResetBoard(int32_t* configureAgain) override;
    uint16_t GetHardwareId() override;
    int32_t GetSerialNumber() override;
    bool GetDriverVersion(uint16_t* major, uint16_t* minor, uint16_t* build, uint16_t* revision) override;
    uint32_t GetFirmwareDate(uint16_t* year, uint16_t* month, uint16_t* day) override;
    uint32_t GetFpgaBuildDate(uint16_t* year, uint16_t* month, uint16_t* day) override;
    int64_t GetFpgaBuildTime() override;
    bool TransferAddressed(uint16_t deviceByte, int32_t one, uint16_t registerAddress, int32_t widthCode,
                           void* buffer, uint16_t length, bool read, bool addressBit0, uint16_t bits12to14,
                           int32_t refused, int32_t* count) override;
    uint32_t GetFeatureFlags() override;
    bool DrivePin13(bool on) override;
    bool ReadPin13() override;
    void ApplyBoardMode() override;
    uint32_t SetPowerPercent(uint8_t percent) override;
    uint32_t GetPowerPercent(uint8_t* percent) override;
    bool ReadRegisters(void* buffer, uint8_t registerAddress, uint16_t length) override;
    bool WriteRegisters(const void* bytes, uint8_t registerAddress, uint16_t length) override;
    bool BulkWriteProgram(const void* bytes, uint32_t length) override;
    bool BulkWriteSdram(const void* bytes, uint32_t length) override;
    bool BulkReadSdram(void* buffer, uint32_t length, uint32_t* count) override;
    bool SendSyncSequence() override;
    bool HasExtendedPipeControl() override;
    bool SupportsSyncMode() override;
    int32_t CheckFirmwareDate() override;
    uint32_t RecoverPipes() override;
    bool HasFailedPipe() override;

    // Reads the firmware date word once per connection; true when a valid word (>= 512) is stored.
    bool ReadFirmwareDate();
    uint16_t FirmwareDateWord() const { return m_wFirmwareDate; }
    bool IsPowerValueMode() const { return m_bPowerValueMode != 0; }
    bool IsPowerInverted() const { return m_bPowerInverted != 0; }
    bool IsInConfiguration() const { return m_bInConfiguration != 0; }
    int64_t HeaderBuildTime() const { return m_nHeaderBuildTime; }
    QZ2USB& Usb() { return m_Usb; }

private:
    uint32_t WritePowerPin(uint8_t value);
    bool ReadBuildTimeRegister(int64_t* value);

    QZ2USB m_Usb;
    int64_t m_nFpgaBuildTime = 0;
    uint8_t m_bInConfiguration = 0;
    CXilinxBitstream* m_pBitstream = nullptr;
    uint8_t m_bFpgaEnablePin = 0;
    uint8_t m_bFpgaResetPulse = 0;
    int64_t m_nHeaderBuildTime = 0;
    uint16_t m_wFirmwareDate = 0;
    int32_t m_bPowerValueMode = 0;
    int32_t m_bPowerInverted = 0;
};

} // namespace ozm::transport
