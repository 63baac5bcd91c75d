#include <ozm/sim/i2c_bus.h>

#include <ozm/platform/device.h>

namespace ozm::sim {

void I2cBus::attach(uint8_t deviceAddress, std::shared_ptr<I2cDevice> device) {
    if (device)
        m_devices[deviceAddress] = std::move(device);
    else
        m_devices.erase(deviceAddress);
}

void I2cBus::detach(uint8_t deviceAddress) { m_devices.erase(deviceAddress); }

std::shared_ptr<I2cDevice> I2cBus::device(uint8_t deviceAddress) const {
    auto it = m_devices.find(deviceAddress);
    return it == m_devices.end() ? nullptr : it->second;
}

uint32_t I2cBus::read(uint16_t addressWord, uint16_t offset, std::span<uint8_t> out) {
    auto dev = device(static_cast<uint8_t>(addressWord & 0xFF));
    return dev ? dev->read(addressWord, offset, out) : platform::kErrorGenFailure;
}

uint32_t I2cBus::write(uint16_t addressWord, uint16_t offset, std::span<const uint8_t> in) {
    auto dev = device(static_cast<uint8_t>(addressWord & 0xFF));
    return dev ? dev->write(addressWord, offset, in) : platform::kErrorGenFailure;
}

void I2cBus::powerCycle() {
    statusByte = 0x00;
    recoveryReply = {0x00, 0x00};
    for (auto& [address, dev] : m_devices)
        dev->powerCycle();
}

} // namespace ozm::sim
