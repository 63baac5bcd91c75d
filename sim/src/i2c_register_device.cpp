/*
 * Simulates an I2C device as a flat byte array behind a wrapping register pointer. Each read or
 * write first repositions the pointer from the address word and offset, then streams bytes out of
 * or into the array, advancing the pointer modulo the array size. One mutex guards the array, the
 * pointer, the presence flag and the log of write width codes, so the accessors can run alongside
 * transfers.
 */
#include <ozm/sim/i2c_register_device.h>

#include <algorithm>

#include <ozm/platform/device.h>

namespace ozm::sim {

// Keeps at least one byte so the modulo in seek and in the transfer loops never divides by zero;
// size 0 gives a single zero byte.
ByteRegisterDevice::ByteRegisterDevice(uint32_t size) : m_bytes(std::max<uint32_t>(size, 1), 0) {}

void ByteRegisterDevice::seek(uint16_t addressWord, uint16_t offset) {
    const unsigned width = i2cWidthCode(addressWord);
    // Width codes outside 1-3 leave the pointer where the last transfer left it, so the next
    // transfer continues from there.
    if (width >= 1 && width <= 3)
        m_pointer = i2cRegisterAddress(addressWord, offset) % m_bytes.size();
}

uint32_t ByteRegisterDevice::read(uint16_t addressWord, uint16_t offset, std::span<uint8_t> out) {
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return platform::kErrorGenFailure;
    seek(addressWord, offset);
    for (auto& b : out) {
        b = m_bytes[m_pointer];
        m_pointer = uint32_t((m_pointer + 1) % m_bytes.size());
    }
    return 0;
}

uint32_t ByteRegisterDevice::write(uint16_t addressWord, uint16_t offset, std::span<const uint8_t> in) {
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return platform::kErrorGenFailure;
    // Logged before the seek, so writes with an unusable width code are recorded too.
    m_writeWidths.push_back(i2cWidthCode(addressWord));
    seek(addressWord, offset);
    for (uint8_t b : in) {
        m_bytes[m_pointer] = b;
        m_pointer = uint32_t((m_pointer + 1) % m_bytes.size());
    }
    return 0;
}

void ByteRegisterDevice::setPresent(bool present) {
    std::lock_guard lock(m_mutex);
    m_present = present;
}

std::vector<uint8_t> ByteRegisterDevice::bytes() const {
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

void ByteRegisterDevice::setBytes(uint32_t at, std::span<const uint8_t> bytes) {
    std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < bytes.size() && at + i < m_bytes.size(); ++i)
        m_bytes[at + i] = bytes[i];
}

uint32_t ByteRegisterDevice::pointer() const {
    std::lock_guard lock(m_mutex);
    return m_pointer;
}

std::vector<unsigned> ByteRegisterDevice::writeWidths() const {
    std::lock_guard lock(m_mutex);
    return m_writeWidths;
}

} // namespace ozm::sim
