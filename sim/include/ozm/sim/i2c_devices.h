// Devices on the board's I2C bus: the three-channel temperature sensor (device 0x32) and the SPD EEPROM
// of the SDRAM module (device 0xA4). Both attach to every board at power-up; a test detaches one to make
// it absent. Transfers arrive with the board mutex held; the knobs take the device's own mutex.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <ozm/sim/i2c_bus.h>

namespace ozm::sim {

inline constexpr uint8_t kTempSensorAddress = 0x32;
inline constexpr uint8_t kSpdEepromAddress = 0xA4;

// 256 byte registers. Reg 2 status (bit 7: converting), reg 3 configuration; channel c (0-2) holds a raw
// int16 with its high byte at 16 + c and its low byte at 32 + c. A write of reg 15 starts a conversion
// that keeps reg 2 bit 7 set for convMs of shared-clock time.
class TemperatureSensor : public I2cDevice {
public:
    TemperatureSensor();
    uint32_t read(uint16_t addressWord, uint16_t offset, std::span<uint8_t> out) override;
    uint32_t write(uint16_t addressWord, uint16_t offset, std::span<const uint8_t> in) override;
    void powerCycle() override;

    // Knobs.
    void setChannel(unsigned channel, uint16_t raw);
    void failWriteOf(std::optional<uint8_t> reg); // a write touching this register fails with 31
    void setFailReads(bool fail);
    void setBusyForever(bool busy);
    void setConversionMs(uint32_t ms);

    // Observation.
    uint8_t reg(uint8_t n) const;
    std::vector<std::pair<uint8_t, uint8_t>> writes() const; // (register, value) in order
    void clearWrites();

private:
    mutable std::mutex m_mutex;
    uint8_t m_regs[256] = {};
    uint64_t m_busyUntilNs = 0;
    uint32_t m_convMs = 20;
    bool m_busyForever = false;
    bool m_failReads = false;
    std::optional<uint8_t> m_failWrite;
    std::vector<std::pair<uint8_t, uint8_t>> m_writes;
};

// 256 bytes read from a one-byte register address; the host reads the first 64 (SPD layout).
class SpdEeprom : public I2cDevice {
public:
    enum class Preset { Module2GiB, Module4GiB, BadChecksum };
    explicit SpdEeprom(Preset preset = Preset::Module2GiB);
    uint32_t read(uint16_t addressWord, uint16_t offset, std::span<uint8_t> out) override;
    uint32_t write(uint16_t addressWord, uint16_t offset, std::span<const uint8_t> in) override;
    void setPreset(Preset preset);
    // Any contents (the rest reads zero); the caller keeps the checksum right or wrong as it needs.
    void setBytes(std::span<const uint8_t> bytes);
    std::vector<uint8_t> bytes() const;

private:
    mutable std::mutex m_mutex;
    uint8_t m_bytes[256] = {};
};

} // namespace ozm::sim
