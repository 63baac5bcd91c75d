/*
 * Simulates an I2C bus. Devices are attached by 8-bit address with the read/write bit clear, and
 * each transfer is checked, logged in a bounded deque of records and then passed to the device.
 * While the deadlock state is active every transfer fails and rawStatus shows extra bits, until a
 * recovery read clears a recoverable deadlock or powerCycle resets the bus state.
 */
#include <ozm/sim/i2c_bus.h>

#include <ozm/platform/device.h>

namespace ozm::sim {

// Attaching null detaches the address, and attaching to an occupied address replaces the device
// there.
void I2cBus::attach(uint8_t deviceAddress, std::shared_ptr<I2cDevice> device) {
    if (device)
        m_devices[deviceAddress] = std::move(device);
    else
        m_devices.erase(deviceAddress);
}

void I2cBus::detach(uint8_t deviceAddress) {
    m_devices.erase(deviceAddress);
}

std::shared_ptr<I2cDevice> I2cBus::device(uint8_t deviceAddress) const {
    auto it = m_devices.find(deviceAddress);
    return it == m_devices.end() ? nullptr : it->second;
}

// Bits 8-9 give width code 0-3. With bit 15 set the code is 4 only when those bits are 0,
// otherwise 0xFF. For example 0x0150 gives 1, 0x8050 gives 4 and 0x8150 gives 0xFF.
unsigned i2cWidthCode(uint16_t addressWord) {
    const unsigned low = (addressWord >> 8) & 3u;
    if (addressWord & 0x8000u)
        return low == 0 ? 4u : 0xFFu;
    return low;
}

// Code 0 means no register address, so the result is 0. Code 1 keeps only the low byte of the
// offset. Codes 2 to 4 keep the full offset.
uint16_t i2cRegisterAddress(uint16_t addressWord, uint16_t offset) {
    switch (i2cWidthCode(addressWord)) {
    case 0:
        return 0;
    case 1:
        return offset & 0xFFu;
    default:
        return offset;
    }
}

namespace {
// Checks the word; answers 0 or the error the transfer fails with.
uint32_t checkWord(uint16_t addressWord) {
    // Rejects width code 0xFF and any word with bit 10 or 11 set.
    if (i2cWidthCode(addressWord) > 4 || (addressWord & 0x0C00u))
        return platform::kErrorInvalidParameter;
    return 0;
}
} // namespace

I2cTransferRecord& I2cBus::newRecord(bool read, uint16_t addressWord, uint16_t offset) {
    // With transferLimit 0 the loop stops once the deque is empty, so the history then holds only
    // the newest record.
    while (!transfers.empty() && transfers.size() >= transferLimit)
        transfers.pop_front();
    I2cTransferRecord& record = transfers.emplace_back();
    record.read = read;
    record.addressWord = addressWord;
    record.offset = offset;
    record.pin13Driven = pin13Driven;
    return record;
}

uint32_t I2cBus::read(uint16_t addressWord, uint16_t offset, std::span<uint8_t> out) {
    if (const uint32_t e = checkWord(addressWord))
        return e;
    I2cTransferRecord& record = newRecord(true, addressWord, offset);
    // The record's data is filled only on success. lastAddressWord changes only when a device was
    // there to answer.
    auto dev = deadlock.active ? nullptr : device(static_cast<uint8_t>(addressWord & 0xFE));
    if (!dev)
        return record.result = platform::kErrorGenFailure;
    lastAddressWord = addressWord;
    record.result = dev->read(addressWord, offset, out);
    if (record.result == 0)
        record.data.assign(out.begin(), out.end());
    return record.result;
}

uint32_t I2cBus::write(uint16_t addressWord, uint16_t offset, std::span<const uint8_t> in) {
    if (const uint32_t e = checkWord(addressWord))
        return e;
    I2cTransferRecord& record = newRecord(false, addressWord, offset);
    record.data.assign(in.begin(), in.end());
    if (deadlock.active)
        return record.result = platform::kErrorGenFailure;
    const uint8_t address = static_cast<uint8_t>(addressWord & 0xFE);
    auto dev = device(address);
    if (!dev) {
        if (address != 0)
            return record.result = platform::kErrorGenFailure;
        lastAddressWord = addressWord; // general call: every listener acknowledges
        return record.result = 0;
    }
    lastAddressWord = addressWord;
    return record.result = dev->write(addressWord, offset, in);
}

// Bits 0x44 are added to the status byte while the bus is deadlocked.
uint8_t I2cBus::rawStatus() const {
    return deadlock.active ? static_cast<uint8_t>(statusByte | 0x44) : statusByte;
}

// When no deadlock is active the configured reply is returned. A recoverable deadlock is cleared
// and answers zeros. Otherwise the bus stays deadlocked and answers {0x00, 0x44}.
std::array<uint8_t, 2> I2cBus::recoveryRead() {
    if (!deadlock.active)
        return recoveryReply;
    if (deadlock.recoverable) {
        deadlock.active = false;
        return {0x00, 0x00};
    }
    return {0x00, 0x44};
}

// Attached devices and the transfer history are kept; only the bus status, the recovery reply, the
// deadlock and each device's own state are reset.
void I2cBus::powerCycle() {
    statusByte = 0x00;
    recoveryReply = {0x00, 0x00};
    deadlock = {};
    for (auto& [address, dev] : m_devices)
        dev->powerCycle();
}

} // namespace ozm::sim
