// The board's I2C bus as the addressed requests with a non-zero high word reach it, and the
// controller's raw status reads. Devices attach at their 8-bit device address.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <vector>

namespace ozm::sim {

// The high word of an I2C request: device in bits 1-7 (bit 0 is the write address bit, writes only),
// register-address width (bits 8-9 = 0..3, or 4 when bit 15 is set with bits 8-9 clear), bits 10-11 must
// be 0, bits 12-14 are passed through. The bus refuses other words with 87 before any device sees them.
// Register address of a transfer: none for width 0, the low byte for width 1, the low word otherwise.
unsigned i2cWidthCode(uint16_t addressWord); // 0-4, or 0xFF for an invalid word
uint16_t i2cRegisterAddress(uint16_t addressWord, uint16_t offset);

// A device on the bus. `addressWord` is the high word of the addressed request (device address in
// bits 1-7, register-address width and further bits above); `offset` is its low word.
// Calls are made with the board's mutex held. Return 0 on success or a system error (31 = no acknowledge).
class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    virtual uint32_t read(uint16_t addressWord, uint16_t offset, std::span<uint8_t> out) = 0;
    virtual uint32_t write(uint16_t addressWord, uint16_t offset, std::span<const uint8_t> in) = 0;
    // Board power cycle: back to the power-up state.
    virtual void powerCycle() {}
};

// One transfer that reached the bus (recorded whether a device acknowledged it or not).
struct I2cTransferRecord {
    bool read = false;
    uint16_t addressWord = 0;  // the request's high word: device, bit 0, width code, bits 12-14
    uint16_t offset = 0;       // the request's low word (register address)
    std::vector<uint8_t> data; // bytes written, or bytes read on success
    bool pin13Driven = false;  // the board's pin 13 was driven low (mode 1, value 0) at that moment
    uint32_t result = 0;       // 0, or the error the transfer failed with (31 = no acknowledge)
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

    // The dead-lock model: while active every transfer fails with 31 and the status byte reads 0x44; the
    // recovery read clears a recoverable dead-lock (answer 00 00) and reports a persistent one (00 44).
    struct Deadlock {
        bool active = false;
        bool recoverable = false;
    } deadlock;
    uint8_t rawStatus() const;
    std::array<uint8_t, 2> recoveryRead();

    // High word of the last transfer that reached a device (0 before any).
    uint16_t lastAddressWord = 0;

    // Device address 0 is the general call: without a device attached there, writes are acknowledged (and
    // recorded) and reads are not. The board sets `pin13Driven` before each transfer; every transfer whose
    // address word is valid is appended to `transfers`.
    bool pin13Driven = false;
    std::deque<I2cTransferRecord> transfers;
    size_t transferLimit = SIZE_MAX; // the newest this many are kept

    void powerCycle();

private:
    I2cTransferRecord& newRecord(bool read, uint16_t addressWord, uint16_t offset);
    std::map<uint8_t, std::shared_ptr<I2cDevice>> m_devices;
};

} // namespace ozm::sim
