// A generic I2C device of byte registers, for the raw I2C transfers an application makes: a memory of
// `size` bytes with a register pointer. A transfer with a register address (width codes 1-3) sets the
// pointer to it (modulo the size) first; width 0 and width 4 transfers carry none and go on from the
// pointer. Bytes move one after the other from the pointer, which wraps at the end of the memory.
// Zero-length writes are acknowledged. The bus records every transfer (I2cBus::transfers); the device
// keeps the width code of each write it saw.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include <ozm/sim/i2c_bus.h>

namespace ozm::sim {

class ByteRegisterDevice : public I2cDevice {
public:
    // e.g. (256) for a small device with one-byte register addresses, (65536) for two-byte addresses.
    explicit ByteRegisterDevice(uint32_t size = 256);
    uint32_t read(uint16_t addressWord, uint16_t offset, std::span<uint8_t> out) override;
    uint32_t write(uint16_t addressWord, uint16_t offset, std::span<const uint8_t> in) override;

    // Knobs and observation.
    void setPresent(bool present); // an absent device acknowledges nothing (31)
    std::vector<uint8_t> bytes() const;
    void setBytes(uint32_t at, std::span<const uint8_t> bytes);
    uint32_t pointer() const;
    std::vector<unsigned> writeWidths() const; // width code (0-4) of each write, in order

private:
    void seek(uint16_t addressWord, uint16_t offset);

    mutable std::mutex m_mutex;
    std::vector<uint8_t> m_bytes;
    uint32_t m_pointer = 0;
    bool m_present = true;
    std::vector<unsigned> m_writeWidths;
};

} // namespace ozm::sim
