// The board's I2C bus as the addressed requests with a non-zero high word reach it, and the
// controller's raw status reads. Devices attach at their 8-bit device address.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>

namespace ozm::sim {

// A device on the bus. `addressWord` is the high word of the addressed request (device address in
// bits 0-7, register-address width and further bits above); `offset` is its low word.
// Calls are made with the board's mutex held. Return 0 on success or a system error (31 = no acknowledge).
class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    virtual uint32_t read(uint16_t addressWord, uint16_t offset, std::span<uint8_t> out) = 0;
    virtual uint32_t write(uint16_t addressWord, uint16_t offset, std::span<const uint8_t> in) = 0;
    // Board power cycle: back to the power-up state.
    virtual void powerCycle() {}
};

class I2cBus {
public:
    void attach(uint8_t deviceAddress, std::shared_ptr<I2cDevice> device);
    void detach(uint8_t deviceAddress);
    std::shared_ptr<I2cDevice> device(uint8_t deviceAddress) const;

    // Transfers of the addressed requests; 31 when no device answers at the address.
    uint32_t read(uint16_t addressWord, uint16_t offset, std::span<uint8_t> out);
    uint32_t write(uint16_t addressWord, uint16_t offset, std::span<const uint8_t> in);

    // Raw controller reads: the status byte at 0 (bits 0x44 = bus dead-locked) and the two-byte reply of
    // the recovery read at 0x6004 (bits 0x44 of byte 1 = the dead-lock persists).
    uint8_t statusByte = 0x00;
    std::array<uint8_t, 2> recoveryReply{0x00, 0x00};

    void powerCycle();

private:
    std::map<uint8_t, std::shared_ptr<I2cDevice>> m_devices;
};

} // namespace ozm::sim
