/*
 * Carries I2C transfers from a 16-bit address word to the board connection's addressed USB reads
 * and writes, and builds two devices on top. The mapper calls ForwardI2cRequest, which splits the
 * word into device, register-address width and flags; TransferAddressed then packs these into a
 * 32-bit request address. CI2cBootEepromFx2 decodes layout bytes into a user area (start, size,
 * protected head) and checks each user access against it. CBoardTempSensor must be initialized
 * before reads; it reads channel registers in pairs and may wait for a conversion first.
 */
#include "transport/i2c_access.h"

#include <algorithm>

#include <ozm/platform/clock.h>

namespace ozm::transport {

namespace {

// Indexed by width code 0-4: codes 0-3 map onto bits 8-9 and code 4 onto bit 15, mirroring the
// address word.
constexpr uint16_t kWidthFlags[5] = {0x0000, 0x0100, 0x0200, 0x0300, 0x8000};
constexpr uint32_t kInformationBlock = 18; // EEPROM bytes below this hold the board information block
constexpr uint64_t kEepromAddressSpace = 0x10000;

// Start and protected-length codes: high nibble h, low nibble l; h 0: l, h 1-14: (l + 16) << (h - 1).
bool decodeLayoutValue(uint8_t code, uint32_t* value) {
    // Examples: 0x0C decodes to 12, 0x12 to 18, and 0x25 to (5 + 16) << 1 = 42; a high nibble of
    // 15 is rejected.
    const uint32_t h = code >> 4, l = code & 15u;
    if (h == 15)
        return false;
    *value = h == 0 ? l : (l + 16u) << (h - 1);
    return true;
}

} // namespace

// ---- Interface and mapper --------------------------------------------------------------------------------

bool CI2cInterface::Read(void*, uint16_t, uint16_t, uint16_t) {
    return false;
}

bool CI2cInterface::Write(const void*, uint16_t, uint16_t, uint16_t) {
    return false;
}

bool ForwardI2cRequest(COzmConnectionBridge* connection, void* buffer, uint16_t registerAddress,
                       uint16_t length, uint16_t word, bool read) {
    if (!connection)
        return false;
    // Example: word 0x8164 has bits 8-9 = 1 plus bit 15, giving width 5, which is refused; 0x8064
    // gives width 4.
    int32_t width = (word >> 8) & 3;
    if (word & 0x8000)
        width += 4;
    if (width > 4)
        return false;
    if (!read && (word & 0x0400) && !(word & 1))
        return false;
    int32_t count = 0;
    // Bit 10 becomes a nonzero refused value and bit 11 turns one into 0;
    // COzmConnectionFx2::TransferAddressed rejects both.
    const int32_t refused = (word & 0x0400) ? (read ? 2 : 1) : 0;
    return connection->TransferAddressed(uint16_t(word & 0xFE), (word & 0x0800) ? 0 : 1, registerAddress,
                                         width, buffer, length, read, (word & 1) != 0,
                                         uint16_t((word >> 12) & 7), refused, &count);
}

bool COzmConnectionFx2::TransferAddressed(uint16_t deviceByte, int32_t one, uint16_t registerAddress,
                                          int32_t widthCode, void* buffer, uint16_t length, bool read,
                                          bool addressBit0, uint16_t bits12to14, int32_t refused,
                                          int32_t* count) {
    if (count)
        *count = 0;
    if ((deviceByte & 0xFF01u) || one != 1 || widthCode < 0 || widthCode > 4 || bits12to14 > 7 ||
        refused != 0)
        return false;
    // Example: a read with word 0x0164 and register 0x10 gives high 0x0164 and address 0x01640010.
    uint16_t high = uint16_t(deviceByte | kWidthFlags[widthCode] | (bits12to14 << 12));
    // Bit 0 of the high half is set only for writes whose word had bit 0 set; reads never carry
    // it.
    if (!read && addressBit0)
        high |= 1;
    const uint32_t address = (uint32_t(high) << 16) | registerAddress;
    const bool ok =
        read ? m_Usb.ReadAddressed(address, buffer, length) : m_Usb.WriteAddressed(address, buffer, length);
    if (count && ok)
        *count = length;
    return ok;
}

// ---- Boot EEPROM -----------------------------------------------------------------------------------------

bool CI2cBootEeprom::Write(uint32_t address, uint32_t length, const void* bytes) {
    // Address and length must fit the 16-bit request fields, otherwise the call fails before the
    // bus is used.
    if (address > 0xFFFF || length > 0xFFFF || !m_pI2c)
        return false;
    return m_pI2c->Write(bytes, uint16_t(address), uint16_t(length), m_wDeviceWord);
}

bool CI2cBootEeprom::Read(uint32_t address, uint32_t length, void* buffer) {
    if (address > 0xFFFF || length > 0xFFFF || !m_pI2c)
        return false;
    return m_pI2c->Read(buffer, uint16_t(address), uint16_t(length), 0);
}

uint32_t CI2cBootEeprom::WriteUser(uint32_t, uint32_t, const void*) {
    return OZM_EEPROM_NO_LAYOUT;
}

uint32_t CI2cBootEeprom::ReadUser(uint32_t, uint32_t, void*) {
    return OZM_EEPROM_NO_LAYOUT;
}

bool CI2cBootEepromFx2::SetLayout(uint8_t s, uint8_t b, uint8_t c) {
    m_bValid = 1;
    m_nSizeExponent = uint8_t(s >> 4);
    if ((s >> 4) == 15 || (s & 15) == 15) {
        m_nSizeExponent = 0xFF;
        m_nSize = 0;
        m_bValid = 0;
    } else {
        // Size is 16 shifted by the low nibble: 0x0C gives 65536 and 0x07 gives 2048.
        m_nSize = 16u << (s & 15);
    }
    m_nStart = 0;
    m_nProtected = 0;
    if (m_nSizeExponent != 0) {
        m_bValid = 0;
    } else if (m_nSize <= kInformationBlock) {
        m_bValid = 0;
    } else {
        // A start code with high nibble 0 decodes to at most 15, which is below 18, so it is never
        // valid.
        if (!decodeLayoutValue(b, &m_nStart) || m_nStart < kInformationBlock)
            m_bValid = 0;
        if (!decodeLayoutValue(c, &m_nProtected))
            m_bValid = 0;
    }
    // Start plus protected length must fit within the size: with size 2048 and start 42, at most
    // 2006 bytes can be protected.
    if (m_nSize == 0 || m_nSize < m_nStart || m_nSize - m_nStart < m_nProtected)
        m_bValid = 0;
    // An invalid layout zeroes every field, so the getters return 0, including the size exponent,
    // which was 0xFF.
    if (!m_bValid) {
        m_nStart = 0;
        m_nProtected = 0;
        m_nSize = 0;
        m_nSizeExponent = 0;
    }
    return m_bValid != 0;
}

uint32_t CI2cBootEepromFx2::CheckRange(uint32_t offset, uint32_t length) const {
    // 64-bit sums: neither offset + length nor start + offset + length may wrap, and the end must stay
    // inside the 16-bit EEPROM address space, or the write would land on the information block.
    const uint64_t area = uint64_t(m_nSize) - m_nStart;
    // Example: size 2048 and start 42 give an area of 2006; offset 2000 with length 10 is outside,
    // because only 6 bytes remain.
    if (offset >= area || length > area - offset)
        return OZM_EEPROM_OUTSIDE;
    if (uint64_t(m_nStart) + offset + length > std::min<uint64_t>(m_nSize, kEepromAddressSpace))
        return OZM_EEPROM_OUTSIDE;
    return OZM_EEPROM_DONE;
}

uint32_t CI2cBootEepromFx2::WriteUser(uint32_t offset, uint32_t length, const void* bytes) {
    if (!m_bValid)
        return OZM_EEPROM_NO_LAYOUT;
    // Nothing to move is done, before the range is looked at.
    if (length == 0)
        return OZM_EEPROM_DONE;
    if (const uint32_t r = CheckRange(offset, length))
        return r;
    // Only the offset is checked against the protected length, and reads are not limited by it.
    if (offset < m_nProtected)
        return OZM_EEPROM_PROTECTED;
    // Offsets are relative to the user area; Write receives the EEPROM address m_nStart + offset.
    return Write(m_nStart + offset, length, bytes) ? OZM_EEPROM_DONE : OZM_EEPROM_FAILED;
}

uint32_t CI2cBootEepromFx2::ReadUser(uint32_t offset, uint32_t length, void* buffer) {
    if (!m_bValid)
        return OZM_EEPROM_NO_LAYOUT;
    if (length == 0)
        return OZM_EEPROM_DONE;
    if (const uint32_t r = CheckRange(offset, length))
        return r;
    return Read(m_nStart + offset, length, buffer) ? OZM_EEPROM_DONE : OZM_EEPROM_FAILED;
}

// ---- Temperature sensor ----------------------------------------------------------------------------------

bool CBoardTempSensor::WriteRegister(uint8_t reg, uint8_t value) {
    // Writes always use the width-1 word (bit 8) and move one byte; Initialize checks m_pI2c
    // before the first write.
    return m_pI2c->Write(&value, reg, 1, uint16_t(m_nAddress | 0x100));
}

bool CBoardTempSensor::ReadRegister(uint8_t* value, uint8_t reg) {
    // Register 0 is read with width code 0 and every other register with width 1.
    const uint16_t word = reg == 0 ? uint16_t(m_nAddress) : uint16_t(m_nAddress | 0x100);
    return m_pI2c && m_pI2c->Read(value, reg, 1, word);
}

void CBoardTempSensor::Initialize() {
    if (!m_pI2c)
        return;
    // Configuration 22 sets bits 1, 2 and 4 and leaves bit 6 clear, so channels 1 and 2 read
    // signed and reads do not wait.
    if (!WriteRegister(3, 22))
        return;
    m_nConfiguration = 22;
    if (!WriteRegister(48, 0) || !WriteRegister(7, 0))
        return;
    // Set only when all three writes succeed; otherwise every channel read fails.
    m_bInitialized = 1;
}

bool CBoardTempSensor::WaitConversion() {
    if (!m_bInitialized)
        return false;
    if (!WriteRegister(15, 0))
        return false;
    uint8_t status = 0x80;
    // Bit 7 of register 2 means busy; up to 11 polls, 10 ms apart, give about 100 ms before giving
    // up.
    for (int i = 0; i < 11; ++i) {
        if (i > 0)
            ozm::platform::sleepMs(10);
        if (!ReadRegister(&status, 2))
            status = 0x80; // a failed read counts as busy
        if (!(status & 0x80))
            break;
    }
    return !(status & 0x80);
}

bool CBoardTempSensor::ReadChannelRaw(int32_t* value, uint8_t channel, bool isSigned) {
    if (!m_bInitialized || channel > 2)
        return false;
    uint8_t high = 0, low = 0;
    // A channel's high byte is at register 16 + channel and its low byte at register 32 + channel.
    if (!ReadRegister(&high, uint8_t(16 + channel)) || !ReadRegister(&low, uint8_t(32 + channel)))
        return false;
    const uint16_t raw = uint16_t((high << 8) | low);
    *value = isSigned ? int32_t(int16_t(raw)) : int32_t(raw);
    return true;
}

bool CBoardTempSensor::ReadChannel(int32_t* value, uint8_t channel) {
    if ((m_nConfiguration & 0x40) && !WaitConversion())
        return false;
    switch (channel) {
    case 0:
        return ReadChannelRaw(value, 0, false);
    case 1:
        return ReadChannelRaw(value, 1, (m_nConfiguration & 0x02) != 0);
    case 2:
        return ReadChannelRaw(value, 2, (m_nConfiguration & 0x04) != 0);
    default:
        return false;
    }
}

} // namespace ozm::transport
