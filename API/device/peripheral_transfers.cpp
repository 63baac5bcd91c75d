#include "device/peripheral_transfers.h"

#include <cstddef>
#include <vector>

#include <ozm/platform/caller_memory.h>

#include "device/device_control_fields.h"
#include "device/led_i2c_arguments.h"
#include "ozmV42.h"
#include "device/result_codes.h"
#include "transport/led_characteristics.h"

namespace ozm::v42 {

using platform::CallerAccess;
using platform::ProbeCallerMemory;
using platform::ReadCallerMemory;
using platform::WriteCaller;
using platform::WriteCallerMemory;

int32_t CommunicationAnswer(transport::COzmConnectionBridge* connection) {
    return connection && connection->IsAlive() ? OZM_HS_COMMUNICATION_FAILED : OZM_HS_DEVICE_REMOVED;
}

// ---- Raw I2C ---------------------------------------------------------------------------------------------

int32_t I2cWriteTransfer(transport::COzmConnectionBridge* connection, transport::CI2cInterface& i2c,
                         int32_t address, int32_t busFlags, int32_t mode, int32_t subAddress, int32_t length,
                         const void* data) {
    if (!connection)
        return OZM_HS_DEVICE_REMOVED;
    const uint32_t features = connection->GetFeatureFlags();
    if (const int32_t code = CheckI2cWriteArguments(address, busFlags, mode, subAddress, length, features))
        return code;
    // The caller's bytes (at most kI2cMaxLength, checked above) are copied through the guard before
    // anything reaches the board.
    uint8_t bytes[kI2cMaxLength];
    if (!ReadCallerMemory(bytes, data, size_t(length)))
        return OZM_HS_NOT_POSSIBLE;
    // A general call goes out with pin 13 driven; the pin is released afterwards on every way out.
    struct Pin13Release {
        transport::COzmConnectionBridge* connection = nullptr;
        ~Pin13Release() {
            if (connection)
                connection->DrivePin13(false);
        }
    } release;
    if (uint32_t(busFlags) & kI2cGeneralCallFlag) {
        if (!connection->DrivePin13(true))
            return CommunicationAnswer(connection);
        release.connection = connection;
    }
    bool ok = false;
    try {
        ok = i2c.Write(bytes, uint16_t(subAddress), uint16_t(length),
                       I2cTransferWord(address, busFlags, mode));
    } catch (...) {
        return OZM_HS_NOT_POSSIBLE;
    }
    return ok ? OZM_OK : CommunicationAnswer(connection);
}

int32_t I2cReadTransfer(transport::COzmConnectionBridge* connection, transport::CI2cInterface& i2c,
                        int32_t address, int32_t mode, int32_t subAddress, int32_t length, void* data) {
    if (!connection)
        return OZM_HS_DEVICE_REMOVED;
    if (const int32_t code =
            CheckI2cReadArguments(address, mode, subAddress, length, connection->GetFeatureFlags()))
        return code;
    // A buffer the caller cannot have written fails before the bus is read; the bytes read go to it
    // through the guard.
    if (!ProbeCallerMemory(data, size_t(length), CallerAccess::Write))
        return OZM_HS_NOT_POSSIBLE;
    uint8_t bytes[kI2cMaxLength];
    bool ok = false;
    try {
        ok = i2c.Read(bytes, uint16_t(subAddress), uint16_t(length), I2cTransferWord(address, 0, mode));
    } catch (...) {
        return OZM_HS_NOT_POSSIBLE;
    }
    if (!ok)
        return CommunicationAnswer(connection);
    return WriteCallerMemory(data, bytes, size_t(length)) ? OZM_OK : OZM_HS_NOT_POSSIBLE;
}

// ---- User area of the boot EEPROM
// --------------------------------------------------------------------------

namespace {

// The address and length of an OZM_USER_EEPROM_ACCESS record (the caller's record may end with its data).
struct EepromRecordHeader {
    uint32_t address;
    uint32_t length;
};
static_assert(offsetof(OZM_USER_EEPROM_ACCESS, address) == offsetof(EepromRecordHeader, address) &&
              offsetof(OZM_USER_EEPROM_ACCESS, length) == offsetof(EepromRecordHeader, length));

// The header through the guard; false when the caller's record cannot be read.
bool ReadRecordHeader(const void* record, EepromRecordHeader& header) {
    return ReadCallerMemory(&header, record, sizeof header);
}

// The record's bytes lie inside the user area: only then are they moved, so that a length no EEPROM can
// hold is refused by the EEPROM object, not read from (or written to) the caller's memory first.
bool InUserArea(const transport::CI2cBootEepromFx2& eeprom, const EepromRecordHeader& header) {
    return eeprom.IsValid() && eeprom.CheckRange(header.address, header.length) == transport::OZM_EEPROM_DONE;
}

uint8_t* RecordBytes(void* record) {
    return static_cast<uint8_t*>(record) + offsetof(OZM_USER_EEPROM_ACCESS, data);
}
const uint8_t* RecordBytes(const void* record) {
    return static_cast<const uint8_t*>(record) + offsetof(OZM_USER_EEPROM_ACCESS, data);
}

} // namespace

int32_t WriteUserEepromRecord(transport::COzmConnectionBridge* connection,
                              transport::CI2cBootEepromFx2& eeprom, const void* record) {
    if (!connection)
        return OZM_HS_DEVICE_REMOVED;
    if (!(connection->GetFeatureFlags() & transport::OZM_FEATURE_I2C_WRITE_BIT0_CLEAR))
        return OZM_HS_UPDATE_REQUIRED;
    EepromRecordHeader header;
    if (!ReadRecordHeader(record, header))
        return OZM_HS_NOT_POSSIBLE;
    // The DDR timing word that the next allocation loads stays out of reach, whatever the layout says.
    if (eeprom.IsValid() && TouchesDdrTimingBytes(eeprom.Start(), header.address, header.length))
        return MapUserEepromResult(transport::OZM_EEPROM_PROTECTED, true);
    // The bytes, copied through the guard before pin 13 is driven.
    std::vector<uint8_t> bytes;
    if (InUserArea(eeprom, header)) {
        bytes.resize(header.length);
        if (!ReadCallerMemory(bytes.data(), RecordBytes(record), header.length))
            return OZM_HS_NOT_POSSIBLE;
    }
    connection->DrivePin13(true);
    const uint32_t result = eeprom.WriteUser(header.address, header.length, bytes.data());
    connection->DrivePin13(false);
    return MapUserEepromResult(result, result == transport::OZM_EEPROM_FAILED && connection->IsAlive());
}

int32_t ReadUserEepromRecord(transport::COzmConnectionBridge* connection,
                             transport::CI2cBootEepromFx2& eeprom, void* record) {
    EepromRecordHeader header;
    if (!ReadRecordHeader(record, header))
        return OZM_HS_NOT_POSSIBLE;
    // A record whose bytes cannot be written fails before the EEPROM is read; the bytes go to it through
    // the guard.
    std::vector<uint8_t> bytes;
    if (InUserArea(eeprom, header)) {
        if (!ProbeCallerMemory(RecordBytes(record), header.length, CallerAccess::Write))
            return OZM_HS_NOT_POSSIBLE;
        bytes.resize(header.length);
    }
    const uint32_t result = eeprom.ReadUser(header.address, header.length, bytes.data());
    if (result == transport::OZM_EEPROM_DONE &&
        !WriteCallerMemory(RecordBytes(record), bytes.data(), bytes.size()))
        return OZM_HS_NOT_POSSIBLE;
    return MapUserEepromResult(result,
                               result == transport::OZM_EEPROM_FAILED && connection && connection->IsAlive());
}

// ---- LED drivers -----------------------------------------------------------------------------------------

int32_t SetUpLedDriver(transport::CKbfLedDriver& driver, int32_t ledType, const uint64_t* pair,
                       const std::function<bool(int32_t)>& addressFree) {
    const int32_t type = transport::LedTypeFromPublicCode(ledType);
    if (type < 0)
        return OZM_HS_INVALID_PARAMETER;
    auto pairFree = [&](uint64_t p) {
        return addressFree(int32_t(uint32_t(p >> 32))) && addressFree(int32_t(uint32_t(p)));
    };
    if (!pair) {
        // Module index 3 never sets up; it is tried all the same.
        bool found = false;
        for (int32_t i = 0; i < 4 && !found; ++i) {
            const uint64_t p = LedModuleAddressPair(i);
            driver.SetI2cAddressPair(p);
            if (pairFree(p))
                found = driver.Setup(type, i);
        }
        if (!found)
            return OZM_HS_NOT_FOUND;
    } else {
        driver.SetI2cAddressPair(*pair);
        if (!pairFree(*pair))
            return OZM_HS_DEVICE_NOT_AVAILABLE;
        // Only the exact pair of a module: any other pair would be recorded under addresses the address
        // check never sees, and a second allocation could drive the same module under another id.
        const int32_t index = LedModuleOfAddressPair(*pair);
        if (index < 0 || !driver.Setup(type, index))
            return OZM_HS_INIT_FAILED;
    }
    return driver.SetBrightnessPercent(0) == OZMINT_SUCCESS ? OZM_OK : OZM_HS_INIT_FAILED;
}

namespace {

// The LED drivers know only these results; a failed transfer is answered as the connection stands.
constexpr ResultRow kLedRows[] = {{OZM_ERR_INVALID_ARGUMENT, OZM_HS_INVALID_PARAMETER}};

int32_t MapLedResult(transport::COzmConnectionBridge* connection, uint32_t r) {
    if (r == OZM_ERR_RECONNECTED)
        return CommunicationAnswer(connection);
    return PublicResult(r, kLedRows, OZM_HS_INTERNAL_ERROR);
}

} // namespace

int32_t ControlLed(transport::COzmConnectionBridge* connection, transport::CCommonLedDriver& driver,
                   transport::CKbfLedDriver* kbf, int32_t controlType, int32_t value) {
    switch (controlType) {
    case OZM_LED_CURRENT:
        if (!kbf)
            return OZM_HS_INTERNAL_ERROR;
        return MapLedResult(connection, kbf->SetReferenceCurrent(value));
    case OZM_LED_BRIGHTNESS:
        return MapLedResult(connection, driver.SetBrightnessPercent(value));
    case OZM_LED_SWITCH_MODE: {
        if (!kbf)
            return OZM_HS_INTERNAL_ERROR;
        if (value < 0 || value > 2)
            return OZM_HS_INVALID_PARAMETER;
        kbf->SetAutomaticSwitching(value == 0 ? 1 : 0);
        if (value != 0)
            kbf->SetManualOff(value == 1 ? 1 : 0);
        return kbf->ApplyCurrent(kbf->GetAppliedCurrent()) ? OZM_OK : CommunicationAnswer(connection);
    }
    default:
        return OZM_HS_INVALID_PARAMETER;
    }
}

int32_t InquireLed(transport::COzmConnectionBridge* connection, transport::CCommonLedDriver& driver,
                   transport::CKbfLedDriver* kbf, int32_t inquireType, int32_t* value) {
    const bool known = (inquireType >= OZM_LED_CURRENT && inquireType <= OZM_LED_SWITCH_MODE) ||
                       (inquireType >= OZM_LED_TYPE && inquireType <= OZM_LED_TEMPERATURE_RISE);
    if (!known)
        return OZM_HS_INVALID_PARAMETER;
    if (inquireType == OZM_LED_BRIGHTNESS)
        return WriteCaller(value, driver.GetBrightnessPercent()) ? OZM_OK : OZM_HS_NOT_POSSIBLE;
    if (!kbf)
        return OZM_HS_INTERNAL_ERROR;
    const transport::CLedTypeRecord* type = kbf->GetLedType();
    int32_t result = 0;
    switch (inquireType) {
    case OZM_LED_CURRENT:
        result = kbf->GetReferenceCurrent();
        break;
    case OZM_LED_SWITCH_MODE:
        result = kbf->GetAutomaticSwitching() ? 0 : (kbf->GetManualOff() ? 1 : 2);
        break;
    case OZM_LED_TYPE:
        if (!type || type->nPublicCode <= 0)
            return OZM_HS_INTERNAL_ERROR;
        result = type->nPublicCode;
        break;
    case OZM_LED_MEASURED_CURRENT:
        if (!type || !type->pMeasure || !kbf->ReadCurrent(&result))
            return CommunicationAnswer(connection);
        break;
    case OZM_LED_TEMPERATURE:
    case OZM_LED_JUNCTION_TEMPERATURE: {
        uint32_t adc = 0;
        int32_t milliCelsius = 0;
        if (!type || !kbf->ReadThermistor(&adc))
            return CommunicationAnswer(connection);
        kbf->ConvertNtcTemperature(&milliCelsius, adc);
        if (inquireType == OZM_LED_JUNCTION_TEMPERATURE)
            milliCelsius = kbf->EstimateLedTemperature(milliCelsius);
        result = int32_t(int64_t(milliCelsius) * 256 / 1000);
        break;
    }
    case OZM_LED_RAW_STATUS:
        if (type && !kbf->ReadRawStatus(&result))
            return CommunicationAnswer(connection);
        break;
    case OZM_LED_ADC_RANGE:
        result = 4096;
        break;
    case OZM_LED_TEMPERATURE_RISE:
        result = int32_t(int64_t(kbf->EstimateLedTemperature(0)) * 256 / 1000);
        break;
    default:
        return OZM_HS_INVALID_PARAMETER;
    }
    // The value is written only on success, through the guard.
    return WriteCaller(value, result) ? OZM_OK : OZM_HS_NOT_POSSIBLE;
}

} // namespace ozm::v42
