/*
 * Drives one LED module through two I2C devices. CI2cLedDriver does the chip and DAC transfers and
 * keeps the selected type's lines, cached copies of chip registers 2 and 3, and the last DAC code
 * confirmed. CKbfLedDriver turns reference current and brightness into that code and switches the
 * output. Every current change runs ApplyCurrent, then SetCurrent and WriteDac, and then, when the
 * switch state changes, SetShutdown. The Kbf setters refuse to act until InitChip has succeeded.
 */
#include "transport/led_driver.h"

#include <algorithm>
#include <cmath>

#include <ozm/platform/clock.h>

#include "device/result_codes.h"

namespace ozm::transport {

namespace {

constexpr uint8_t kRegControl = 2; // bit 0: output off
constexpr uint8_t kRegMode = 3;
constexpr uint8_t kRegReadings = 16; // thermistor, status
constexpr uint8_t kRegCurrent = 32;
// Chip transfers pass chip address + 0x100 as their address word, e.g. 0x142 for module 1; DAC
// transfers pass the bare DAC address.
constexpr uint16_t kChipWidth = 0x100; // one-byte register address
constexpr uint32_t kSwitchOnSettleMs = 5;
constexpr double kNtcReference = 298.15; // K, where the thermistor has its nominal resistance
constexpr double kZeroCelsius = 273.15;
constexpr double kDefaultB = 3380.0;
constexpr int32_t kModuleCount = 3;

// The low nibble of the first byte becomes bits 8-11, so 0x3A, 0x7F gives 0xA7F = 2687.
uint16_t TwelveBits(const uint8_t* bytes) {
    return uint16_t(((bytes[0] & 0x0Fu) << 8) | bytes[1]);
}

} // namespace

// ---- CCommonLedDriver ------------------------------------------------------------------------------------

uint32_t CCommonLedDriver::Reset() {
    return SetBrightnessPercent(0);
}

// ---- CI2cLedDriver ---------------------------------------------------------------------------------------

CI2cLedDriver::CI2cLedDriver(CI2cInterface* i2c) : m_pI2c(i2c) {}

int32_t CI2cLedDriver::GetRatedCurrent() const {
    return m_pLedType ? int32_t(m_pLedType->dImax * 1000.0) : 0;
}

bool CI2cLedDriver::SelectLedType(int32_t type) {
    // Type 1 and numbers outside 0-15 are refused with the type unchanged. 0, 4 and 14 are
    // accepted but select no lines, so SetCurrent then writes code 0.
    if (type < 0 || type == 1 || type > 15)
        return false;
    // Numbers of the table without a row select no type.
    m_pLedType = FindLedType(type);
    m_pSettingLine = m_pLedType ? m_pLedType->pSetting : nullptr;
    m_pMeasureLine = m_pLedType ? m_pLedType->pMeasure : nullptr;
    return true;
}

bool CI2cLedDriver::InitChip(int32_t index, int32_t type) {
    if (index < 0 || index >= kModuleCount)
        return false;
    // These are cleared first, so a refused type number, or one above 15, leaves the driver
    // without a type.
    m_pLedType = nullptr;
    m_pSettingLine = nullptr;
    m_pMeasureLine = nullptr;
    if (type <= 15)
        SelectLedType(type);
    m_nChipAddress = uint8_t(0x40 + 2 * index);
    m_nDacAddress = uint8_t(0x18 + 2 * index);
    m_nDacCode = 0;

    uint16_t code = 0;
    // The code read is not kept; the read only has to succeed for the set-up to go on.
    if (!ReadDac(&code))
        return false;

    uint8_t reg = 0;
    if (!ReadChipRegister(&reg, kRegControl, 1))
        return false;
    m_nReg2 = reg;
    // Any of bits 0-2 set is written back cleared, so set-up ends with the output-off bit clear.
    if (reg & 0x07u) {
        const uint8_t cleared = uint8_t(reg & 0xF8u);
        if (!WriteChipRegister(cleared, kRegControl))
            return false;
        m_nReg2 = cleared;
    }
    if (!ReadChipRegister(&reg, kRegMode, 1))
        return false;
    m_nReg3 = reg;

    // On a first set-up m_bSetUp is still 0 here, so SetMode only stores the mode; a repeated
    // set-up also rewrites the chip's measurement registers.
    SetMode(m_nMeasureMode, m_nMeasureRefresh);
    m_bSetUp = 1;
    return true;
}

bool CI2cLedDriver::SetMode(uint8_t mode, int32_t refresh) {
    m_nMeasureMode = mode;
    m_nMeasureRefresh = refresh;
    if (!m_bSetUp)
        return true;
    // A driver set up again brings the chip's measurement set-up back to its defaults.
    if (m_nReg2 & 0x20u) {
        const uint8_t cleared = uint8_t(m_nReg2 & ~0x20u);
        if (!WriteChipRegister(cleared, kRegControl))
            return false;
        m_nReg2 = cleared;
    }
    if (!WriteChipRegister(8, 9) || !WriteChipRegister(0, 7) || !WriteChipRegister(4095, 8) ||
        !WriteChipRegister(0, kRegMode))
        return false;
    m_nReg3 = 0;
    return true;
}

bool CI2cLedDriver::WriteChipRegister(uint16_t value, uint8_t reg) {
    if (!m_pI2c)
        return false;
    const uint16_t word = uint16_t(m_nChipAddress + kChipWidth);
    // Registers 7-9 are 16 bits wide and go out high byte first; every other register gets only
    // the low byte of value.
    if (reg >= 7 && reg <= 9) {
        const uint8_t bytes[2] = {uint8_t(value >> 8), uint8_t(value)};
        return m_pI2c->Write(bytes, reg, 2, word);
    }
    const uint8_t byte = uint8_t(value);
    return m_pI2c->Write(&byte, reg, 1, word);
}

bool CI2cLedDriver::ReadChipRegister(uint8_t* bytes, uint8_t reg, uint16_t length) {
    return m_pI2c && m_pI2c->Read(bytes, reg, length, uint16_t(m_nChipAddress + kChipWidth));
}

bool CI2cLedDriver::ReadDac(uint16_t* code) {
    if (!m_pI2c)
        return false;
    uint8_t bytes[2] = {0, 0};
    // An 8-bit DAC is read as one byte, with bytes[1] staying 0. At 10 bits, 0x0A, 0xBC gives (0xA
    // << 6) | (0xBC >> 2) = 687.
    const uint16_t length = m_nDacResolution == 8 ? 1 : 2;
    if (!m_pI2c->Read(bytes, 0, length, m_nDacAddress))
        return false;
    *code = uint16_t(((bytes[0] & 0x0Fu) << (m_nDacResolution - 4)) | (bytes[1] >> (12 - m_nDacResolution)));
    return true;
}

bool CI2cLedDriver::WriteDac(uint16_t code) {
    if (!m_pI2c)
        return false;
    // The code is written to DAC address | 1 (0x19 for module 0) and read back from the plain
    // address.
    const uint8_t bytes[2] = {uint8_t(code >> 8), uint8_t(code)};
    // The write's own answer is not enough: the code read back decides. The DAC reports status bits in
    // bits 6-7 of the first byte, which are not part of the code.
    m_pI2c->Write(bytes, 0, 2, uint16_t(m_nDacAddress | 1u));
    uint8_t back[2] = {0, 0};
    if (!m_pI2c->Read(back, 0, 2, m_nDacAddress))
        return false;
    return (back[0] & 0x3Fu) == bytes[0] && back[1] == bytes[1];
}

bool CI2cLedDriver::SetCurrent(int32_t milliamperes) {
    if (milliamperes < 0)
        return false;
    uint16_t code = 0;
    if (m_pSettingLine) {
        // Value saturates at 65535, so a large current ends at the maximum code instead of wrapping.
        const uint16_t c = m_pSettingLine->Value(milliamperes / 1000.0);
        // For type 3 (kS3), 1000 mA gives code 420, which the mask 0x0FFC leaves unchanged. 30 A
        // gives 4805, above the maximum 4092, so 4092 is written.
        code = c <= m_nMaxDacCode ? uint16_t(c & m_nDacCodeMask) : m_nMaxDacCode;
    }
    if (!WriteDac(code))
        return false;
    // This is stored only after the read-back matched; automatic switching and the temperature
    // estimate work from it.
    m_nDacCode = code;
    return true;
}

int32_t CI2cLedDriver::GetMaxCurrent() const {
    if (!m_pSettingLine)
        return 0;
    // Inverse ignores the cut: for kS3, (4092 - 269.402708) / 151.204739 ≈ 25.281 A, which gives
    // 25280 mA.
    const double amperes = m_pSettingLine->Inverse(m_nMaxDacCode);
    return amperes < 0 ? 0 : int32_t(amperes * 1000.0);
}

bool CI2cLedDriver::SetShutdown(bool off) {
    // The other bits keep what the cached register 2 holds, and the cache changes only after the
    // write succeeded.
    const uint8_t value = uint8_t((m_nReg2 & 0xF8u) | (off ? 1u : 0u));
    if (!WriteChipRegister(value, kRegControl))
        return false;
    m_nReg2 = value;
    if (!off)
        platform::sleepMs(kSwitchOnSettleMs);
    return true;
}

bool CI2cLedDriver::ReadCurrent(int32_t* milliamperes) {
    uint8_t bytes[2] = {0, 0};
    if (!ReadChipRegister(bytes, kRegCurrent, 2))
        return false;
    // Without a type the reading is not converted, and 0 mA results.
    const double amperes = m_pMeasureLine ? m_pMeasureLine->Inverse(TwelveBits(bytes)) : 0.0;
    *milliamperes = amperes < 0 ? 0 : int32_t(amperes * 1000.0);
    return true;
}

bool CI2cLedDriver::ReadRawStatus(int32_t* value) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    if (!ReadChipRegister(bytes, kRegReadings, 4))
        return false;
    *value = int32_t((uint32_t(TwelveBits(bytes + 2)) << 16) | TwelveBits(bytes));
    return true;
}

bool CI2cLedDriver::ReadThermistor(uint32_t* adc) {
    uint8_t bytes[2] = {0, 0};
    if (!ReadChipRegister(bytes, kRegReadings, 2))
        return false;
    *adc = uint32_t((bytes[0] & 0x0Fu) << 8 | bytes[1]);
    return true;
}

bool CI2cLedDriver::ConvertNtcTemperature(int32_t* milliCelsius, uint32_t adc) const {
    double celsius = -kZeroCelsius;
    // Readings from the full scale up have no thermistor ratio (the logarithm would be undefined).
    if (adc != 0 && adc < m_nAdcFullScale) {
        // Without a type the constant is 3380 K, the value every table row carries.
        const double b = m_pLedType ? m_pLedType->dB : kDefaultB;
        const double ratio = double(m_nAdcFullScale) / double(adc) - 1.0;
        // A reading of 2048 gives ratio 4095/2048 - 1 ≈ 0.9995, so the result lies just above
        // 298.15 K, at about 25.01 °C.
        celsius = 1.0 / (std::log(ratio) / b + 1.0 / kNtcReference) - kZeroCelsius;
    }
    *milliCelsius = int32_t(std::ceil(celsius * 1000.0 - 0.5));
    return true;
}

int32_t CI2cLedDriver::EstimateLedTemperature(int32_t measuredMilliCelsius) const {
    if (!m_pLedType || !m_pSettingLine)
        return 0;
    const CLedTypeRecord& t = *m_pLedType;
    // The current comes from the last code written, not from a measurement. Code 0 maps to a
    // negative current, which is taken as 0 A and adds nothing.
    double current = m_pSettingLine->Inverse(m_nDacCode);
    if (current < 0)
        current = 0;
    const double vf = (current - t.dImax) * t.dRd + t.dVf;
    // Type 2 (Imax 18, Vf 2.3, Rd 0.02, Popt 5.8, Rth 0.6) at 10 A: vf = 2.14 V and heat ≈ 21.4 x
    // (1 - 5.8 / 38.52) ≈ 18.18 W, adding 10906 mC.
    const double heat = vf * current * (1.0 - t.dPopt / (t.dImax * vf));
    return measuredMilliCelsius + int32_t(std::trunc(1000.0 * t.dRth * heat));
}

// ---- CKbfLedDriver ---------------------------------------------------------------------------------------

CKbfLedDriver::CKbfLedDriver(CI2cInterface* i2c) : CI2cLedDriver(i2c) {}

bool CKbfLedDriver::Setup(int32_t type, int32_t index) {
    // The pair's low half is the DAC address, so DAC 0x1A requires index 1.
    const int64_t dacAddress = int64_t(uint32_t(m_nAddressPair));
    if (index < 0 || index > 3 || index != (dacAddress - 0x18) / 2)
        return false;
    if (!InitChip(index, type))
        return false;
    // The set-up left register 2 as read or with its low bits cleared: that is the output state now.
    m_bOutputOff = uint8_t(m_nReg2 & 1u);
    m_nReferenceCurrent = GetRatedCurrent();
    return SetBrightnessPercent(0) == v42::OZMINT_SUCCESS;
}

bool CKbfLedDriver::UsesAddress(int32_t address) const {
    return IsSetUp() && (address == int32_t(uint32_t(m_nAddressPair >> 32)) ||
                         address == int32_t(uint32_t(m_nAddressPair)));
}

// A reference of 18000 mA at 50 % gives 9000 mA; a brightness above 100 % exceeds the reference.
int32_t CKbfLedDriver::AppliedCurrent(int64_t reference, int64_t percent) {
    // Both factors are 32-bit values, so the product fits 64 bits; beyond 32 bits the current lies far
    // above the maximum code's and is applied as the maximum code all the same.
    return int32_t(std::clamp<int64_t>(reference * percent / 100, INT32_MIN, INT32_MAX));
}

bool CKbfLedDriver::ApplyCurrent(int32_t milliamperes) {
    // Currents above the LED's DC rating are allowed (pulsed operation); SetCurrent limits the code to
    // the DAC's maximum code.
    if (!IsSetUp() || !SetCurrent(milliamperes))
        return false;
    uint8_t off = m_bManualOff ? 1 : 0;
    if (m_bAutoSwitch) {
        double amperes = m_pSettingLine ? m_pSettingLine->Inverse(m_nDacCode) : 0.0;
        if (amperes < 0)
            amperes = 0;
        // The output goes off when the written code's inverse is below 1 mA. Code 0 gives a
        // negative current on every setting line, so brightness 0 switches the output off.
        off = int32_t(amperes * 1000.0) == 0 ? 1 : 0;
    }
    // An unchanged state skips the transfer, so m_bOutputOff must follow the chip; Setup seeds it
    // from register 2.
    if (off == m_bOutputOff)
        return true;
    if (!SetShutdown(off != 0))
        return false;
    m_bOutputOff = off;
    return true;
}

// A failed transfer is a refused value when the current lies beyond what the maximum code gives, else a
// lost transfer.
uint32_t CKbfLedDriver::FailedCurrentResult(int32_t milliamperes) const {
    // Without a type GetMaxCurrent is 0, so any positive current that fails here is reported as
    // invalid.
    return milliamperes < 0 || milliamperes > GetMaxCurrent() ? v42::OZM_ERR_INVALID_ARGUMENT
                                                              : v42::OZM_ERR_RECONNECTED;
}

uint32_t CKbfLedDriver::SetBrightnessPercent(int32_t percent) {
    if (!IsSetUp())
        return v42::OZM_ERR_GENERIC;
    if (percent < 0)
        return v42::OZM_ERR_INVALID_ARGUMENT;
    const int32_t milliamperes = AppliedCurrent(m_nReferenceCurrent, percent);
    if (ApplyCurrent(milliamperes)) {
        m_nBrightness = percent;
        return v42::OZMINT_SUCCESS;
    }
    return FailedCurrentResult(milliamperes);
}

uint32_t CKbfLedDriver::SetReferenceCurrent(int32_t milliamperes) {
    if (!IsSetUp())
        return v42::OZM_ERR_GENERIC;
    if (milliamperes < 0)
        return v42::OZM_ERR_INVALID_ARGUMENT;
    const int32_t current = AppliedCurrent(milliamperes, m_nBrightness);
    if (ApplyCurrent(current)) {
        m_nReferenceCurrent = milliamperes;
        return v42::OZMINT_SUCCESS;
    }
    return FailedCurrentResult(current);
}

uint32_t CKbfLedDriver::Reset() {
    if (!IsSetUp())
        return v42::OZM_ERR_GENERIC;
    // The reference current is kept. With manual off set, the output stays off through later
    // brightness changes until manual off is cleared or automatic switching is set.
    m_bAutoSwitch = 0;
    m_bManualOff = 1;
    m_nBrightness = 0;
    return ApplyCurrent(0) ? v42::OZMINT_SUCCESS : v42::OZM_ERR_RECONNECTED;
}

} // namespace ozm::transport
