/*
 * Implements the board connections. COzmConnectionBridge gives default answers for boards without
 * a feature: generic errors, false pins, zero percent. COzmConnectionFx2 carries each call to its
 * USB link m_Usb. Open reads and caches the firmware date word before ApplyBoardMode, because the
 * power-pin mode, sync support and feature flags are chosen from that word's date code together
 * with the hardware id. Failed USB calls go through CheckResult, which tells a link that is still
 * alive from one that is lost.
 */
#include "transport/board_connection.h"

#include <cstring>
#include <ctime>

#include <ozm/platform/clock.h>
#include <ozm/platform/time.h>

#include "transport/connection_scanner.h"
#include "transport/driver_file_version.h"
#include "transport/bulk_transfer.h"

namespace ozm::transport {

namespace {

constexpr uint8_t kPowerPin = 0;
constexpr uint8_t kResetPin = 12;
constexpr uint8_t kResetEnablePin = 20;
constexpr uint8_t kPin13 = 13;
constexpr uint8_t kBuildTimeRegister = 24; // register 3
constexpr uint16_t kBoardV402 = 0x0402;

} // namespace

// The word packs the day in bits 0-4, the month in bits 5-8 and the year offset above them. Since
// month * 31 + day stays below 500, codes compare in date order. Example: offset 10, month 2, day
// 1 is w = 5185, giving code 62 + 5000 + 1 = 5063. An impossible month or a zero day gives 0.
uint32_t FirmwareDateCode(uint16_t w) {
    const uint32_t month = (w >> 5) & 15u;
    const uint32_t day = w & 31u;
    if (month < 1 || month > 12 || day == 0)
        return 0;
    return month * 31u + (uint32_t(w) >> 9) * 500u + day;
}

// ---- COzmConnectionBridge --------------------------------------------------------------------------------

COzmConnectionBridge::COzmConnectionBridge() = default;
COzmConnectionBridge::~COzmConnectionBridge() = default;

uint32_t COzmConnectionBridge::AdoptConnection(COzmConnectionBridge* other) {
    // Both links must report the same hardware id and serial number.
    if (!other || other->GetHardwareId() != GetHardwareId() || other->GetSerialNumber() != GetSerialNumber())
        return v42::OZM_ERR_GENERIC;
    return 0;
}

uint32_t COzmConnectionBridge::CheckResult(bool ok) {
    if (ok)
        return 0;
    // A false result becomes OZM_ERR_RECONNECTED while the link is still alive, and
    // OZM_ERR_DISCONNECTED otherwise.
    return IsAlive() ? v42::OZM_ERR_RECONNECTED : v42::OZM_ERR_DISCONNECTED;
}

bool COzmConnectionBridge::LockSerialNumber() {
    return true;
}

uint32_t COzmConnectionBridge::NotifyHalt(int32_t, int32_t) {
    return 0;
}

uint32_t COzmConnectionBridge::ResetBoard(int32_t* configureAgain) {
    if (configureAgain)
        *configureAgain = 0;
    return v42::OZM_ERR_GENERIC;
}

bool COzmConnectionBridge::IsDriverSupported() {
    return true;
}

bool COzmConnectionBridge::DrivePin13(bool) {
    return false;
}

bool COzmConnectionBridge::ReadPin13() {
    return false;
}

bool COzmConnectionBridge::TransferI2c(void* buffer, uint16_t registerAddress, uint16_t length,
                                       uint8_t deviceByte, int32_t widthCode, bool read, bool addressBit0,
                                       uint16_t bits12to14) {
    if (widthCode < 1 || widthCode > 3)
        return false;
    return TransferAddressed(deviceByte, 1, registerAddress, widthCode, buffer, length, read, addressBit0,
                             bits12to14, 0, nullptr);
}

void COzmConnectionBridge::ApplyBoardMode() {}

uint32_t COzmConnectionBridge::SetPowerPercent(uint8_t) {
    return v42::OZM_ERR_GENERIC;
}

uint32_t COzmConnectionBridge::GetPowerPercent(uint8_t* percent) {
    if (percent)
        *percent = 0;
    return v42::OZM_ERR_GENERIC;
}

bool COzmConnectionBridge::AcceptsCode24(uint32_t code) {
    // Only the low 16 bits are compared, so 0x10018 is accepted too.
    return (code & 0xFFFFu) == 24;
}

uint32_t COzmConnectionBridge::RecoverPipes() {
    return 0;
}

bool COzmConnectionBridge::HasFailedPipe() {
    return false;
}

std::unique_ptr<COzmSerialNumberLock> COzmConnectionBridge::TakeSerialNumberLock() {
    // Leaves this connection without a lock.
    return std::move(m_pSerialNumberLock);
}

void COzmConnectionBridge::SetSerialNumberLock(std::unique_ptr<COzmSerialNumberLock> lock) {
    m_pSerialNumberLock = std::move(lock);
}

// ---- COzmConnectionFx2 -----------------------------------------------------------------------------------

COzmConnectionFx2::COzmConnectionFx2() : m_Usb(ozm::transport::Revision::HighSpeed) {}

COzmConnectionFx2::~COzmConnectionFx2() {
    m_pSerialNumberLock.reset();
}

uint32_t COzmConnectionFx2::Open(const wchar_t* path) {
    if (m_Usb.IsOpen())
        return v42::OZM_ERR_GENERIC;
    // An open link is never reopened. A failed open is reported as OZM_ERR_IN_USE.
    if (!m_Usb.Open(path, 0xC0000000u))
        return v42::OZM_ERR_IN_USE;
    // Must come first: ApplyBoardMode reads the cached firmware date. A failed read does not fail
    // Open.
    ReadFirmwareDate();
    ApplyBoardMode();
    return 0;
}

bool COzmConnectionFx2::IsOpen() {
    return m_Usb.IsOpen();
}

void COzmConnectionFx2::Close() {
    m_Usb.Close();
    m_pSerialNumberLock.reset();
}

bool COzmConnectionFx2::IsAlive() {
    return m_Usb.IsAlive();
}

uint32_t COzmConnectionFx2::AdoptConnection(COzmConnectionBridge* other) {
    if (const uint32_t r = COzmConnectionBridge::AdoptConnection(other))
        return r;
    auto* fx2 = dynamic_cast<COzmConnectionFx2*>(other);
    if (!fx2)
        return v42::OZM_ERR_BRIDGE_CHECK;
    // The other connection is checked against this one's build time, which is copied into it
    // first.
    fx2->m_nFpgaBuildTime = m_nFpgaBuildTime;
    if (!fx2->VerifyFpgaBuildTime())
        return v42::OZM_ERR_OTHER_BOARD;
    if (fx2->SupportsSyncMode())
        fx2->SendSyncSequence();
    else
        fx2->m_Usb.SetControlByte(0);
    return 0;
}

bool COzmConnectionFx2::ReadFirmwareDate() {
    // A word below 512 has a zero year offset and counts as not yet read, so it is queried again.
    // Once a word of 512 or more is cached, the board is not asked again.
    if (m_wFirmwareDate < 512) {
        uint16_t word = m_wFirmwareDate;
        if (!m_Usb.QueryFirmwareDate(&word))
            return false;
        m_wFirmwareDate = word;
    }
    return m_wFirmwareDate >= 512;
}

uint32_t COzmConnectionFx2::GetFirmwareDate(uint16_t* year, uint16_t* month, uint16_t* day) {
    if (!ReadFirmwareDate())
        return CheckResult(false);
    const uint16_t w = m_wFirmwareDate;
    // The year offset counts from 1980. Each output pointer may be null.
    if (year)
        *year = uint16_t((w >> 9) + 1980);
    if (month)
        *month = uint16_t((w >> 5) & 15);
    if (day)
        *day = uint16_t(w & 31);
    return 0;
}

bool COzmConnectionFx2::ReadBuildTimeRegister(int64_t* value) {
    uint8_t bytes[8] = {};
    // The register index is the byte offset divided by m_nAddressUnit; a unit of 8 gives register
    // 3.
    if (!ReadRegisters(bytes, uint8_t(kBuildTimeRegister / m_nAddressUnit), 8))
        return false;
    uint64_t v = 0;
    // The eight bytes are little-endian: bytes[7] ends up as the top byte.
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | bytes[i];
    *value = static_cast<int64_t>(v);
    return true;
}

uint32_t COzmConnectionFx2::GetFpgaBuildDate(uint16_t* year, uint16_t* month, uint16_t* day) {
    int64_t t = 0;
    if (!ReadBuildTimeRegister(&t))
        return CheckResult(false);
    std::tm tm{};
    // The stamp is a local time; it is split as UTC, as the board's date always was.
    if (!ozm::platform::gmtimeSplit(NormalizeBuildTime(t), tm))
        return v42::OZM_ERR_GENERIC;
    if (year)
        *year = uint16_t(tm.tm_year + 1900);
    if (month)
        *month = uint16_t(tm.tm_mon + 1);
    if (day)
        *day = uint16_t(tm.tm_mday);
    return 0;
}

int64_t COzmConnectionFx2::GetFpgaBuildTime() {
    return NormalizeBuildTime(m_nFpgaBuildTime);
}

bool COzmConnectionFx2::SupportsSyncMode() {
    if (!ReadFirmwareDate())
        return false;
    // Only firmware strictly newer than kFirmwareSyncMode qualifies.
    return FirmwareDateCode(m_wFirmwareDate) > kFirmwareSyncMode;
}

int32_t COzmConnectionFx2::CheckFirmwareDate() {
    if (!ReadFirmwareDate())
        return 0;
    // 0 when the date cannot be read, 1 when it is at least kFirmwareRequired, 2 when it is older.
    return FirmwareDateCode(m_wFirmwareDate) >= kFirmwareRequired ? 1 : 2;
}

uint32_t COzmConnectionFx2::GetFeatureFlags() {
    // Uses the cached word without querying, so the flags reflect the date read at Open.
    const uint32_t c = FirmwareDateCode(m_wFirmwareDate);
    uint32_t flags = 0;
    if (c > kFirmwareZeroLength)
        flags |= OZM_FEATURE_I2C_ZERO_LENGTH | OZM_FEATURE_I2C_WRITE_BIT0_CLEAR;
    if (c > kFirmwareAddrBit1)
        flags |= OZM_FEATURE_I2C_WRITE_BIT0_SET;
    if (c > kFirmwareWidth4)
        flags |= OZM_FEATURE_I2C_WIDTH4;
    const uint16_t id = GetHardwareId();
    // Board 0x0401 gets this flag whatever its firmware; 0x0402 gets it only with firmware newer
    // than kFirmwarePin13Feature.
    if (id == 0x0401 || (id == kBoardV402 && c > kFirmwarePin13Feature))
        flags |= OZM_FEATURE_I2C_ADDR0_PIN13;
    return flags;
}

bool COzmConnectionFx2::SendSyncSequence() {
    bool ok = true;
    for (int i = 0; i < 6; ++i)
        ok = m_Usb.SetControlByte(1) && ok;
    ok = m_Usb.SetControlByte(21) && ok;
    return ok;
}

uint32_t COzmConnectionFx2::ResetBoard(int32_t* configureAgain) {
    if (configureAgain)
        *configureAgain = 0;
    // Only board 0x0402 can be reset this way.
    if (GetHardwareId() != kBoardV402)
        return v42::OZM_ERR_GENERIC;
    if (!m_Usb.SetGpioMode(kResetEnablePin, 0) || !m_Usb.SetGpioMode(kResetPin, 1) ||
        !m_Usb.SetGpio(kResetPin, 0))
        return CheckResult(false);
    // The reset pin is held low for 20 ms, then high for 10 ms. It is then released and reset
    // enable is restored, with 50 ms to settle. configureAgain becomes 1 only when every step
    // succeeded.
    ozm::platform::sleepMs(20);
    if (!m_Usb.SetGpio(kResetPin, 1))
        return CheckResult(false);
    ozm::platform::sleepMs(10);
    if (!m_Usb.SetGpioMode(kResetPin, 0) || !m_Usb.SetGpioMode(kResetEnablePin, 1))
        return CheckResult(false);
    ozm::platform::sleepMs(50);
    if (configureAgain)
        *configureAgain = 1;
    return 0;
}

bool COzmConnectionFx2::DrivePin13(bool on) {
    if (on) {
        // The pin's value is set to 0 before it is switched to mode 1, so it never drives the old
        // value.
        if (!m_Usb.SetGpio(kPin13, 0))
            return false;
        return m_Usb.SetGpioMode(kPin13, 1);
    }
    return m_Usb.SetGpioMode(kPin13, 0);
}

bool COzmConnectionFx2::ReadPin13() {
    uint8_t value = 0;
    // A failed read returns true, the same answer as a low pin.
    if (!m_Usb.GetGpio(kPin13, &value))
        return true;
    return value == 0;
}

void COzmConnectionFx2::ApplyBoardMode() {
    m_bPowerValueMode = 0;
    m_bPowerInverted = 1;
    const uint16_t id = GetHardwareId();
    // Board 0x0300 always writes values to the power pin. Boards 0x0400 to 0x0402 do so only with
    // firmware newer than kFirmwarePowerValue and otherwise stay inverted on/off. All three 0x04xx
    // ids also set the power pin to mode 1.
    if (id == 0x0300) {
        m_bPowerValueMode = 1;
        m_bPowerInverted = 0;
        return;
    }
    if (id >= 0x0400 && id <= kBoardV402) {
        if (ReadFirmwareDate() && FirmwareDateCode(m_wFirmwareDate) > kFirmwarePowerValue) {
            m_bPowerValueMode = 1;
            m_bPowerInverted = 0;
        }
        m_Usb.SetGpioMode(kPowerPin, 1);
    }
}

uint32_t COzmConnectionFx2::WritePowerPin(uint8_t v) {
    if (m_bPowerValueMode) {
        m_Usb.SetGpio(kPowerPin, v);
        return CheckResult(m_Usb.SetGpio(kPowerPin, v));
    }
    // In on/off mode 255 means on and any value above 1 is refused.
    if (v == 255)
        v = 1;
    if (v > 1)
        return v42::OZM_ERR_UPDATE_REQUIRED;
    if (m_bPowerInverted)
        v = v == 0 ? 1 : 0;
    return CheckResult(m_Usb.SetGpio(kPowerPin, v));
}

uint32_t COzmConnectionFx2::SetPowerPercent(uint8_t p) {
    uint8_t v = 0;
    // Scales 1-99 to about p * 255 / 100, rounded: 1 gives 3, 50 gives 128, 99 gives 252. 100
    // writes 1, so in on/off mode only 0 and 100 are accepted.
    if (p >= 1 && p <= 99)
        v = uint8_t((unsigned(p) * 51u + 10u) / 20u);
    else if (p == 100)
        v = 1;
    return WritePowerPin(v);
}

uint32_t COzmConnectionFx2::GetPowerPercent(uint8_t* percent) {
    uint8_t b = 0;
    if (!m_Usb.GetGpio(kPowerPin, &b))
        return CheckResult(false);
    if (!m_bPowerValueMode && m_bPowerInverted)
        b = b == 0 ? 1 : 0;
    uint8_t p = 0;
    // Reverses SetPowerPercent: 128 reads as (12800 + 127) / 255 = 50. The values 1, 254 and 255
    // read as 100.
    if (b == 0)
        p = 0;
    else if (b >= 2 && b <= 253)
        p = uint8_t((unsigned(b) * 100u + 127u) / 255u);
    else
        p = 100;
    if (percent)
        *percent = p;
    return 0;
}

bool COzmConnectionFx2::ReadRegisters(void* buffer, uint8_t registerAddress, uint16_t length) {
    return m_Usb.ReadRegisters(buffer, registerAddress, length);
}

bool COzmConnectionFx2::WriteRegisters(const void* bytes, uint8_t registerAddress, uint16_t length) {
    return m_Usb.WriteRegisters(bytes, registerAddress, length);
}

bool COzmConnectionFx2::BulkWriteProgram(const void* bytes, uint32_t length) {
    return ozm::transport::BulkWritePipe(m_Usb, bytes, length, 2);
}

bool COzmConnectionFx2::BulkWriteSdram(const void* bytes, uint32_t length) {
    return ozm::transport::BulkWritePipe(m_Usb, bytes, length, 0);
}

bool COzmConnectionFx2::BulkReadSdram(void* buffer, uint32_t length, uint32_t* count) {
    return ozm::transport::BulkReadSdram(m_Usb, buffer, length, count);
}

uint32_t COzmConnectionFx2::RecoverPipes() {
    return m_Usb.RecoverPipes() ? 0 : CheckResult(false);
}

bool COzmConnectionFx2::HasFailedPipe() {
    return m_Usb.HasFailedPipe();
}

bool COzmConnectionFx2::HasExtendedPipeControl() {
    return m_Usb.HasExtendedPipeControl();
}

uint16_t COzmConnectionFx2::GetHardwareId() {
    // Closed links report id 0xFFFF and serial -1.
    return m_Usb.IsOpen() ? m_Usb.GetHardwareId() : uint16_t(0xFFFF);
}

int32_t COzmConnectionFx2::GetSerialNumber() {
    return m_Usb.IsOpen() ? m_Usb.GetSerialNumber() : -1;
}

// The driver's own answer; when it has none, the version of the driver's file.
bool COzmConnectionFx2::GetDriverVersion(uint16_t* major, uint16_t* minor, uint16_t* build,
                                         uint16_t* revision) {
    uint16_t v[4] = {};
    if (!m_Usb.QueryDriverVersion(v) && !ReadDriverFileVersion({}, v))
        return false;
    if (major)
        *major = v[0];
    if (minor)
        *minor = v[1];
    if (build)
        *build = v[2];
    if (revision)
        *revision = v[3];
    return true;
}

} // namespace ozm::transport
