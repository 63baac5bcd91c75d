/*
 * Two simulated I2C devices. TemperatureSensor keeps a register map with three channel readings.
 * Writing its start register raises a busy flag in the status register for a conversion time, and
 * test hooks can fail reads or writes to one register and read the write log. SpdEeprom serves a
 * write-protected byte image built from presets or set directly. Each device guards its state with
 * its own mutex, so a test can inspect or change it while the bus is in use.
 */
#include <ozm/sim/i2c_devices.h>

#include <algorithm>
#include <cstring>

#include <ozm/platform/clock.h>
#include <ozm/platform/device.h>

namespace ozm::sim {

namespace {

constexpr uint8_t kStatusReg = 2;
constexpr uint8_t kConfigReg = 3;
constexpr uint8_t kStartReg = 15;
constexpr uint8_t kBusy = 0x80;

uint64_t nowNs() {
    return platform::clock().nowNs();
}

} // namespace

// ---- Temperature sensor ---------------------------------------------------------------------------------

TemperatureSensor::TemperatureSensor() {
    // Each channel's high byte is stored at 16+channel and its low byte at 32+channel.
    setChannel(0, 0x1900);
    setChannel(1, 0x1900);
    setChannel(2, 0x1E00);
}

uint32_t TemperatureSensor::read(uint16_t addressWord, uint16_t offset, std::span<uint8_t> out) {
    std::lock_guard lock(m_mutex);
    if (m_failReads)
        return platform::kErrorGenFailure;
    // The register index wraps as a uint8_t, so reading 4 bytes from 254 returns registers 254,
    // 255, 0 and 1.
    const uint8_t start = static_cast<uint8_t>(i2cRegisterAddress(addressWord, offset));
    for (size_t i = 0; i < out.size(); ++i) {
        const uint8_t r = static_cast<uint8_t>(start + i);
        uint8_t v = m_regs[r];
        // The busy bit is ORed into the returned value only; it is never stored.
        if (r == kStatusReg && (m_busyForever || nowNs() < m_busyUntilNs))
            v |= kBusy;
        out[i] = v;
    }
    return 0;
}

uint32_t TemperatureSensor::write(uint16_t addressWord, uint16_t offset, std::span<const uint8_t> in) {
    std::lock_guard lock(m_mutex);
    const uint8_t start = static_cast<uint8_t>(i2cRegisterAddress(addressWord, offset));
    // This check runs before any byte is stored, so a failing write changes nothing and logs
    // nothing.
    for (size_t i = 0; i < in.size(); ++i)
        if (m_failWrite && static_cast<uint8_t>(start + i) == *m_failWrite)
            return platform::kErrorGenFailure;
    for (size_t i = 0; i < in.size(); ++i) {
        const uint8_t r = static_cast<uint8_t>(start + i);
        m_writes.emplace_back(r, in[i]);
        // A write to the start register begins a conversion that is busy until now plus m_convMs,
        // and the byte itself is not stored. Writes to the status register are logged but dropped.
        if (r == kStartReg)
            m_busyUntilNs = nowNs() + uint64_t(m_convMs) * 1'000'000ull;
        else if (r != kStatusReg)
            m_regs[r] = in[i];
    }
    return 0;
}

// Channel readings, the write log and m_busyForever survive; only config, status and any running
// conversion are cleared.
void TemperatureSensor::powerCycle() {
    std::lock_guard lock(m_mutex);
    m_regs[kConfigReg] = 0;
    m_regs[kStatusReg] = 0;
    m_busyUntilNs = 0;
}

void TemperatureSensor::setChannel(unsigned channel, uint16_t raw) {
    std::lock_guard lock(m_mutex);
    if (channel > 2)
        return;
    m_regs[16 + channel] = uint8_t(raw >> 8);
    m_regs[32 + channel] = uint8_t(raw);
}

void TemperatureSensor::failWriteOf(std::optional<uint8_t> reg) {
    std::lock_guard lock(m_mutex);
    m_failWrite = reg;
}

void TemperatureSensor::setFailReads(bool fail) {
    std::lock_guard lock(m_mutex);
    m_failReads = fail;
}

void TemperatureSensor::setBusyForever(bool busy) {
    std::lock_guard lock(m_mutex);
    m_busyForever = busy;
}

void TemperatureSensor::setConversionMs(uint32_t ms) {
    std::lock_guard lock(m_mutex);
    m_convMs = ms;
}

uint8_t TemperatureSensor::reg(uint8_t n) const {
    std::lock_guard lock(m_mutex);
    return m_regs[n];
}

std::vector<std::pair<uint8_t, uint8_t>> TemperatureSensor::writes() const {
    std::lock_guard lock(m_mutex);
    return m_writes;
}

void TemperatureSensor::clearWrites() {
    std::lock_guard lock(m_mutex);
    m_writes.clear();
}

// ---- SPD EEPROM ------------------------------------------------------------------------------------------

SpdEeprom::SpdEeprom(Preset preset) {
    setPreset(preset);
}

// Byte 63 gets the low 8 bits of the sum of bytes 0-62, and BadChecksum then flips some of its
// bits so it no longer matches. With byte 5 = 1, sdramUnitsOf reads two ranks: density 0x01 gives
// 2 GiB in all and Module4GiB's 0x02 gives 4 GiB.
void SpdEeprom::setPreset(Preset preset) {
    std::lock_guard lock(m_mutex);
    std::memset(m_bytes, 0, sizeof m_bytes);
    m_bytes[0] = 128; // bytes written by the module maker
    m_bytes[2] = 8;   // memory type
    m_bytes[3] = 14;  // row address bits
    m_bytes[4] = 10;  // column address bits
    m_bytes[5] = 1;   // ranks
    m_bytes[6] = 64;  // data width
    m_bytes[12] = 0x82;
    m_bytes[16] = 0x0C;
    m_bytes[17] = 8; // banks
    m_bytes[31] = preset == Preset::Module4GiB ? 0x02 : 0x01;
    m_bytes[40] = 0;
    m_bytes[42] = 105;
    if (preset == Preset::Module4GiB) {
        m_bytes[3] = 15;   // two ranks of 2 GiB: one row address bit more
        m_bytes[42] = 195; // refresh 39 cycles per rank
    }
    unsigned sum = 0;
    for (int i = 0; i < 63; ++i)
        sum += m_bytes[i];
    m_bytes[63] = uint8_t(sum);
    if (preset == Preset::BadChecksum)
        m_bytes[63] ^= 0x5A;
}

uint32_t SpdEeprom::read(uint16_t addressWord, uint16_t offset, std::span<uint8_t> out) {
    std::lock_guard lock(m_mutex);
    // The start address is masked to 8 bits and reads wrap past byte 255.
    const unsigned start = i2cRegisterAddress(addressWord, offset) & 0xFF;
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = m_bytes[(start + i) & 0xFF];
    return 0;
}

uint32_t SpdEeprom::write(uint16_t, uint16_t, std::span<const uint8_t>) {
    return platform::kErrorGenFailure; // write-protected
}

// The image is zeroed first, so a short input leaves the rest zero. A longer input is cut to the
// image size.
void SpdEeprom::setBytes(std::span<const uint8_t> bytes) {
    std::lock_guard lock(m_mutex);
    std::memset(m_bytes, 0, sizeof m_bytes);
    std::memcpy(m_bytes, bytes.data(), std::min(bytes.size(), sizeof m_bytes));
}

std::vector<uint8_t> SpdEeprom::bytes() const {
    std::lock_guard lock(m_mutex);
    return {m_bytes, m_bytes + sizeof m_bytes};
}

} // namespace ozm::sim
