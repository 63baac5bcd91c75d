// The board's I2C bus and the USB controller's boot EEPROM through the addressed requests: the interface
// that moves bytes with an I2C address word, its implementation on the board connection, the boot EEPROM
// with its user area, and the three-channel temperature sensor.
//
// I2C address word: bit 0 write address bit, bits 1-7 device, bits 8-9 register-address width 0-3 (bit 15
// alone: width 4; with bits 8-9 set: refused), bits 10-11 must be 0, bits 12-14 passed through.
#pragma once
#include <cstdint>

#include "transport/board_connection.h"

namespace ozm::transport {

class CI2cInterface {
public:
    virtual ~CI2cInterface() = default;
    virtual bool Read(void* buffer, uint16_t registerAddress, uint16_t length, uint16_t addressWord);
    virtual bool Write(const void* bytes, uint16_t registerAddress, uint16_t length, uint16_t addressWord);
};

// Decodes the address word and hands the transfer to the connection.
bool ForwardI2cRequest(COzmConnectionBridge* connection, void* buffer, uint16_t registerAddress,
                       uint16_t length, uint16_t addressWord, bool read);

template <class TConnection> class CI2cInterfaceMapper : public CI2cInterface {
public:
    explicit CI2cInterfaceMapper(TConnection* connection = nullptr) : m_pConnection(connection) {}
    void SetConnection(TConnection* connection) { m_pConnection = connection; }
    TConnection* GetConnection() const { return m_pConnection; }
    bool Read(void* buffer, uint16_t registerAddress, uint16_t length, uint16_t addressWord) override {
        return m_pConnection &&
               ForwardI2cRequest(m_pConnection, buffer, registerAddress, length, addressWord, true);
    }
    bool Write(const void* bytes, uint16_t registerAddress, uint16_t length, uint16_t addressWord) override {
        return m_pConnection && ForwardI2cRequest(m_pConnection, const_cast<void*>(bytes), registerAddress,
                                                  length, addressWord, false);
    }

private:
    TConnection* m_pConnection; // not owned
};

// User-area results.
enum : uint32_t {
    OZM_EEPROM_DONE = 0,
    OZM_EEPROM_NO_LAYOUT = 1,
    OZM_EEPROM_OUTSIDE = 2,
    OZM_EEPROM_PROTECTED = 3,
    OZM_EEPROM_FAILED = 4,
};

class CI2cBootEeprom {
public:
    explicit CI2cBootEeprom(CI2cInterface* i2c) : m_pI2c(i2c) {}
    virtual ~CI2cBootEeprom() = default;
    virtual bool Write(uint32_t address, uint32_t length, const void* bytes);
    virtual bool Read(uint32_t address, uint32_t length, void* buffer);
    virtual uint32_t WriteUser(uint32_t offset, uint32_t length, const void* bytes);
    virtual uint32_t ReadUser(uint32_t offset, uint32_t length, void* buffer);

protected:
    CI2cInterface* m_pI2c; // not owned
    uint16_t m_wDeviceWord = 0;
};

class CI2cBootEepromFx2 : public CI2cBootEeprom {
public:
    using CI2cBootEeprom::CI2cBootEeprom;
    // Decodes the three layout code bytes (EEPROM addresses 15-17); false for an invalid layout.
    bool SetLayout(uint8_t sizeCode, uint8_t startCode, uint8_t protectedCode);
    uint32_t WriteUser(uint32_t offset, uint32_t length, const void* bytes) override;
    uint32_t ReadUser(uint32_t offset, uint32_t length, void* buffer) override;

    bool IsValid() const { return m_bValid != 0; }
    uint32_t Size() const { return m_nSize; }
    uint32_t Start() const { return m_nStart; }
    uint32_t ProtectedLength() const { return m_nProtected; }
    uint8_t SizeExponent() const { return m_nSizeExponent; }
    // 2 when [offset, offset + length) is not inside the user area or would pass the 16-bit EEPROM
    // address space; 0 otherwise.
    uint32_t CheckRange(uint32_t offset, uint32_t length) const;

private:
    int32_t m_bValid = 0;
    uint8_t m_nSizeExponent = 0;
    uint32_t m_nSize = 0;
    uint32_t m_nStart = 0;
    uint32_t m_nProtected = 0;
};

class CBoardTempSensor {
public:
    explicit CBoardTempSensor(CI2cInterface* i2c = nullptr) : m_pI2c(i2c) {}
    void SetInterface(CI2cInterface* i2c) { m_pI2c = i2c; }
    void Initialize();
    // Channel 0 unsigned; channels 1 and 2 signed when configuration bits 1 / 2 are set.
    bool ReadChannel(int32_t* value, uint8_t channel);
    bool IsInitialized() const { return m_bInitialized != 0; }
    uint8_t ConfigurationByte() const { return m_nConfiguration; }
    // For tests: a configuration whose bit 6 makes every read wait for a conversion.
    void SetConfigurationByte(uint8_t value) { m_nConfiguration = value; }

private:
    bool WaitConversion();
    bool ReadChannelRaw(int32_t* value, uint8_t channel, bool isSigned);
    bool ReadRegister(uint8_t* value, uint8_t reg);
    bool WriteRegister(uint8_t reg, uint8_t value);

    int32_t m_bInitialized = 0;
    CI2cInterface* m_pI2c;
    uint8_t m_nAddress = 0x32;
    uint8_t m_nConfiguration = 0;
};

} // namespace ozm::transport
