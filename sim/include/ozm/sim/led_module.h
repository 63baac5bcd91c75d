// LED driver modules on the board's I2C bus. Module i (0-2) answers at two device addresses: its DAC at
// 0x18 + 2i, which sets the LED current, and its driver chip at 0x40 + 2i, which switches the output and
// measures current and thermistor voltage. A module is fitted with one LED type, whose characteristics the
// model keeps in its own table: the DAC code turns into amperes through the type's setting line and the
// applied current into an ADC reading through its measurement line.
//
// Transfers (high word of the addressed request, low word the register address):
// - DAC: writes with word 0x19 + 2i (device byte with bit 0 set), width 0, two bytes: the code big endian.
//   Reads with word 0x18 + 2i, two bytes: (status << 6) | (written byte 0 & 0x3F), written byte 1.
// - Chip: word 0x140 + 2i (width 1), register address in the low byte.
//   reg 2 (1 byte, R/W) bit 0 = output off, power-up 0x01; reg 3 (1 byte, R/W) mode, power-up 0;
//   regs 7, 8, 9 (2 bytes big endian, write); reg 16 (read 2 or 4 bytes) thermistor ADC then status, each
//   12-bit big endian; reg 32 (read 2 bytes) the measured-current ADC, 12-bit big endian.
//   Other registers, lengths or widths are not acknowledged (31), so host framing faults show up.
// An absent module acknowledges nothing.
//
// The over-current monitor records the largest current applied while the output is on; tests compare it
// with the fitted type's rated maximum.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include <ozm/sim/i2c_bus.h>

namespace ozm::sim {

class Board;

inline constexpr uint8_t kLedDacAddress = 0x18;  // + 2i
inline constexpr uint8_t kLedChipAddress = 0x40; // + 2i
inline constexpr unsigned kLedModuleCount = 3;

// What the model knows of an LED type, keyed by the public type code (257 ...).
struct SimLedType {
    uint16_t code;
    double maxCurrentA;
    double settingSlope, settingOffset;                                  // DAC code = slope * A + offset
    double measureSlope1, measureOffset1, measureSlope2, measureOffset2; // ADC code per segment
};
// nullptr for a code without a type.
const SimLedType* findSimLedType(uint16_t publicCode);

class LedModule : public std::enable_shared_from_this<LedModule> {
public:
    // Fitted with the LED of `publicType` (must be a known type).
    LedModule(unsigned index, uint16_t publicType);

    // Attaches the module's two devices to a board (replacing what answered there) / removes them.
    static std::shared_ptr<LedModule> fit(Board& board, unsigned index, uint16_t publicType);
    void attach(Board& board);
    void detach(Board& board);

    unsigned index() const { return m_index; }
    uint8_t dacAddress() const { return uint8_t(kLedDacAddress + 2 * m_index); }
    uint8_t chipAddress() const { return uint8_t(kLedChipAddress + 2 * m_index); }

    // Knobs.
    void setPresent(bool present);         // absent: every transfer fails with 31
    void setDacStatus(uint8_t bits);       // bits 6-7 of the first DAC read byte (0-3)
    void setThermistorAdc(uint16_t adc);   // default 2048
    void setStatusReading(uint16_t value); // second value of reg 16, default 0
    void setFittedType(uint16_t publicType);
    void failNextTransfers(uint32_t count); // the next `count` transfers fail with 31

    // Observation.
    uint16_t dacCode() const;       // 12-bit code last written
    bool outputOn() const;          // reg 2 bit 0 clear
    double appliedCurrentA() const; // what flows now (0 when off)
    double maxAppliedCurrentA() const;
    double fittedMaxCurrentA() const;
    uint8_t reg(uint8_t n) const;    // 1-byte registers 0-6
    uint16_t reg16(uint8_t n) const; // 7, 8, 9
    uint32_t transfers() const;      // transfers that reached the module (answered or not)
    std::vector<std::pair<uint8_t, uint16_t>> chipWrites() const; // (register, value) in order
    void resetMonitor();

    // The facets the bus sees; called with the board's mutex held.
    uint32_t dacRead(uint16_t addressWord, std::span<uint8_t> out);
    uint32_t dacWrite(uint16_t addressWord, std::span<const uint8_t> in);
    uint32_t chipRead(uint16_t addressWord, uint16_t offset, std::span<uint8_t> out);
    uint32_t chipWrite(uint16_t addressWord, uint16_t offset, std::span<const uint8_t> in);
    void powerCycle();

private:
    bool refuseLocked(); // counts the transfer; true when it must fail
    double currentLocked() const;
    void monitorLocked();

    const unsigned m_index;
    mutable std::mutex m_mutex;
    const SimLedType* m_type;
    bool m_present = true;
    uint8_t m_dacStatus = 0;
    uint8_t m_dacBytes[2] = {0, 0};
    uint8_t m_regs[7] = {};
    uint16_t m_regs16[3] = {};
    uint16_t m_thermistorAdc = 2048;
    uint16_t m_statusReading = 0;
    uint32_t m_failNext = 0;
    uint32_t m_transfers = 0;
    double m_maxApplied = 0.0;
    std::vector<std::pair<uint8_t, uint16_t>> m_chipWrites;
};

} // namespace ozm::sim
