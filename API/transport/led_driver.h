// LED drivers: one object controls one LED driver module on the board's I2C bus (module i: driver chip
// at 0x40 + 2i, DAC at 0x18 + 2i). The applied current is reference current x brightness / 100; the
// setting characteristic of the LED type turns it into a DAC code, and the output is switched off when
// that code gives no current. The module's readings give the measured current and the thermistor
// temperature, and the type's thermal model an estimate of the LED junction temperature.
//
// A driver is copyable: it refers to the I2C interface and to the constant type table only. It is used
// under the device's level-0 lock.
#pragma once
#include <cstdint>

#include "transport/led_characteristics.h"
#include "transport/i2c_access.h"

namespace ozm::transport {

class CCommonLedDriver {
public:
    virtual ~CCommonLedDriver() = default;
    virtual bool UsesAddress(int32_t address) const = 0;
    virtual uint32_t SetBrightnessPercent(int32_t percent) = 0;
    virtual uint32_t Reset();
    virtual int32_t GetBrightnessPercent() const = 0;
};

// The module's I2C part: chip registers, DAC, type selection and readings.
class CI2cLedDriver {
public:
    explicit CI2cLedDriver(CI2cInterface* i2c);

    // Measured current from chip register 32 through the measurement line (0 when negative).
    bool ReadCurrent(int32_t* milliamperes);
    // Two 12-bit readings of chip register 16: the thermistor in the low half, the status in the high half.
    bool ReadRawStatus(int32_t* value);
    // The thermistor reading alone: the low 12 bits of the first two bytes of chip register 16.
    bool ReadThermistor(uint32_t* adc);
    // Thermistor reading -> thousandths of a degree Celsius (halves round down). Readings of 0 and from
    // the full scale up name no temperature and give -273150.
    bool ConvertNtcTemperature(int32_t* milliCelsius, uint32_t adc) const;
    // Junction temperature from a measured one, by the heat the LED does not emit as light.
    int32_t EstimateLedTemperature(int32_t measuredMilliCelsius) const;

    bool IsSetUp() const { return m_bSetUp != 0; }
    uint8_t GetChipAddress() const { return m_nChipAddress; }
    uint8_t GetDacAddress() const { return m_nDacAddress; }
    uint16_t GetDacCode() const { return m_nDacCode; }
    const CLedTypeRecord* GetLedType() const { return m_pLedType; }
    // The type's rated maximum in mA (0 without a type).
    int32_t GetRatedCurrent() const;

protected:
    bool InitChip(int32_t index, int32_t type);
    bool SelectLedType(int32_t type);
    bool SetCurrent(int32_t milliamperes);
    int32_t GetMaxCurrent() const;
    bool WriteDac(uint16_t code);
    bool ReadDac(uint16_t* code);
    bool SetShutdown(bool off);
    bool SetMode(uint8_t mode, int32_t refresh);
    bool WriteChipRegister(uint16_t value, uint8_t reg);
    bool ReadChipRegister(uint8_t* bytes, uint8_t reg, uint16_t length);

    CI2cInterface* m_pI2c; // not owned
    uint8_t m_nMeasureMode = 0;
    int32_t m_nMeasureRefresh = 1;
    const CLedTypeRecord* m_pLedType = nullptr;
    const CCutLine* m_pSettingLine = nullptr;
    const CDualLine* m_pMeasureLine = nullptr;
    uint8_t m_nDacResolution = 10;
    uint16_t m_nMaxDacCode = 0x0FFC;
    uint16_t m_nDacCodeMask = 0x0FFC;
    uint16_t m_nAdcFullScale = 4095;
    int32_t m_bSetUp = 0;
    uint8_t m_nChipAddress = 0xFF;
    uint8_t m_nDacAddress = 0xFF;
    uint8_t m_nReg2 = 0;
    uint8_t m_nReg3 = 0;
    uint16_t m_nDacCode = 0;
};

class CKbfLedDriver : public CCommonLedDriver, public CI2cLedDriver {
public:
    explicit CKbfLedDriver(CI2cInterface* i2c);

    // Sets the module up for an LED type (internal number) at a module index, which must agree with the
    // DAC address of the address pair; ends with brightness 0 and the reference current at the type's
    // rated maximum.
    bool Setup(int32_t type, int32_t index);

    bool UsesAddress(int32_t address) const override;
    uint32_t SetBrightnessPercent(int32_t percent) override;
    uint32_t Reset() override;
    int32_t GetBrightnessPercent() const override { return m_nBrightness; }

    uint32_t SetReferenceCurrent(int32_t milliamperes);
    int32_t GetReferenceCurrent() const { return m_nReferenceCurrent; }
    // Sets the DAC and the output switch for a current; a current whose code lies above the maximum code
    // gets the maximum code. Refuses (false, no transfer) a negative current and a driver not set up.
    bool ApplyCurrent(int32_t milliamperes);
    // The current the driver applies now: reference current x brightness / 100 mA.
    int32_t GetAppliedCurrent() const { return AppliedCurrent(m_nReferenceCurrent, m_nBrightness); }

    // Low 32 bits the DAC address, high 32 bits the chip address.
    void SetI2cAddressPair(uint64_t pair) { m_nAddressPair = pair; }
    uint64_t GetI2cAddressPair() const { return m_nAddressPair; }

    // Switch mode: automatic (off exactly when the set code gives no current) or manual (off as told).
    void SetAutomaticSwitching(uint8_t automatic) { m_bAutoSwitch = automatic; }
    uint8_t GetAutomaticSwitching() const { return m_bAutoSwitch; }
    void SetManualOff(uint8_t off) { m_bManualOff = off; }
    uint8_t GetManualOff() const { return m_bManualOff; }
    bool IsOutputOff() const { return m_bOutputOff != 0; }

private:
    // reference x percent / 100 mA, limited to the int32 range.
    static int32_t AppliedCurrent(int64_t reference, int64_t percent);
    uint32_t FailedCurrentResult(int32_t milliamperes) const;

    uint64_t m_nAddressPair = 0;
    int32_t m_nBrightness = 0;
    int32_t m_nReferenceCurrent = 0;
    uint8_t m_bAutoSwitch = 1;
    uint8_t m_bManualOff = 0;
    uint8_t m_bOutputOff = 0;
};

} // namespace ozm::transport
