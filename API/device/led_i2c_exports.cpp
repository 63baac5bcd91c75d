// OzmLedAlloc, OzmLedFree, OzmLedControl, OzmLedInquire, OzmLedControlEx, OzmLedInquireEx, OzmI2CWrite and
// OzmI2CRead: the board's LED modules and raw transfers on its I2C bus. Each looks the device up, holds its
// level 0 to the end, and answers a public result code; no exception leaves them.
#include <memory>
#include <new>

#include "export_scope.h"
#include "highspeed_device.h"
#include "led_i2c_arguments.h"
#include "ozmV42.h"
#include "transport/led_characteristics.h"
#include "transport/led_driver.h"

namespace ozm::v42 {
namespace {

// A failed transfer: 1011 while the board still answers the presence probe, 1012 when it does not.
int32_t CommunicationAnswer(COzmDeviceHighspeedAPI* device) {
    COzmConnectionBridge* connection = device->GetConnection();
    return connection && connection->IsAlive() ? OZM_HS_COMMUNICATION_FAILED : OZM_HS_DEVICE_REMOVED;
}

// Results of the current and brightness controls.
int32_t MapLedResult(COzmDeviceHighspeedAPI* device, uint32_t r) {
    switch (r) {
    case OZMINT_SUCCESS:
        return OZM_OK;
    case OZM_ERR_RECONNECTED:
        return CommunicationAnswer(device);
    case OZM_ERR_INVALID_ARGUMENT:
        return OZM_HS_INVALID_PARAMETER;
    default:
        return OZM_HS_INTERNAL_ERROR;
    }
}

// The driver of an LED id, or nullptr when the id is not in the map (or has no holder). `kbf` is set
// when the holder is of kind 1.
CCommonLedDriver* FindLed(COzmDeviceHighspeedAPI* device, int32_t ledId, CKbfLedDriver** kbf) {
    CLedHolder* holder = device->FindLed(ledId);
    if (!holder || !holder->pDriver)
        return nullptr;
    *kbf = holder->nKind == 1 ? dynamic_cast<CKbfLedDriver*>(holder->pDriver.get()) : nullptr;
    return holder->pDriver.get();
}

int32_t LedAlloc(int32_t deviceId, int32_t ledType, const uint64_t* i2cAddresses, int32_t* ledId) {
    if (!ledId)
        return OZM_HS_NOT_POSSIBLE;
    CDeviceExportScope scope;
    if (const int32_t code = scope.Open(deviceId))
        return code;
    COzmDeviceHighspeedAPI* device = scope.Device();
    const int32_t type = LedTypeFromPublicCode(ledType);
    if (type < 0)
        return OZM_HS_INVALID_PARAMETER;
    CKbfLedDriver driver(&device->GetI2cMapper());
    if (!i2cAddresses) {
        bool found = false;
        for (int32_t i = 0; i < 4 && !found; ++i) {
            const uint64_t pair = LedModuleAddressPair(i);
            driver.SetI2cAddressPair(pair);
            if (device->CheckLedAddress(int32_t(pair >> 32)) &&
                device->CheckLedAddress(int32_t(uint32_t(pair))))
                found = driver.Setup(type, i);
        }
        if (!found)
            return OZM_HS_NOT_FOUND;
    } else {
        const uint64_t pair = *i2cAddresses;
        driver.SetI2cAddressPair(pair);
        if (!device->CheckLedAddress(int32_t(pair >> 32)) ||
            !device->CheckLedAddress(int32_t(uint32_t(pair))))
            return OZM_HS_DEVICE_NOT_AVAILABLE;
        // Only the exact pair of a fitted module: any other pair would be recorded under addresses the
        // address checks never see, and a second allocation could drive the same module.
        const int32_t index = LedModuleOfAddressPair(pair);
        if (index < 0 || !driver.Setup(type, index))
            return OZM_HS_INIT_FAILED;
    }
    if (driver.SetBrightnessPercent(0) != 0)
        return OZM_HS_INIT_FAILED;
    int32_t id = -1;
    if (!device->AllocLed(std::make_unique<CKbfLedDriver>(driver), &id))
        return OZM_HS_INTERNAL_ERROR;
    *ledId = id;
    return OZM_OK;
}

int32_t LedControl(int32_t deviceId, int32_t ledId, int32_t controlType, int32_t value) {
    CDeviceExportScope scope;
    if (const int32_t code = scope.Open(deviceId))
        return code;
    COzmDeviceHighspeedAPI* device = scope.Device();
    CKbfLedDriver* kbf = nullptr;
    CCommonLedDriver* driver = FindLed(device, ledId, &kbf);
    if (!driver)
        return OZM_HS_INVALID_PARAMETER;
    switch (controlType) {
    case OZM_LED_CURRENT:
        if (!kbf)
            return OZM_HS_INTERNAL_ERROR;
        return MapLedResult(device, kbf->SetReferenceCurrent(value));
    case OZM_LED_BRIGHTNESS:
        return MapLedResult(device, driver->SetBrightnessPercent(value));
    case OZM_LED_SWITCH_MODE: {
        if (!kbf)
            return OZM_HS_INTERNAL_ERROR;
        if (value < 0 || value > 2)
            return OZM_HS_INVALID_PARAMETER;
        kbf->SetAutomaticSwitching(value == 0 ? 1 : 0);
        if (value != 0)
            kbf->SetManualOff(value == 1 ? 1 : 0);
        const int64_t current = int64_t(kbf->GetReferenceCurrent()) * kbf->GetBrightnessPercent() / 100;
        return kbf->ApplyCurrent(int32_t(current)) ? OZM_OK : CommunicationAnswer(device);
    }
    default:
        return OZM_HS_INVALID_PARAMETER;
    }
}

// The public code of an LED type's internal number; 0 for a number without one.
int32_t PublicLedType(const CLedTypeRecord* record) {
    return record ? record->nPublicCode : 0;
}

int32_t LedInquire(int32_t deviceId, int32_t ledId, int32_t inquireType, int32_t* value) {
    if (!value)
        return OZM_HS_NOT_POSSIBLE;
    CDeviceExportScope scope;
    if (const int32_t code = scope.Open(deviceId))
        return code;
    COzmDeviceHighspeedAPI* device = scope.Device();
    CKbfLedDriver* kbf = nullptr;
    CCommonLedDriver* driver = FindLed(device, ledId, &kbf);
    if (!driver)
        return OZM_HS_INVALID_PARAMETER;
    const bool known = (inquireType >= OZM_LED_CURRENT && inquireType <= OZM_LED_SWITCH_MODE) ||
                       (inquireType >= OZM_LED_TYPE && inquireType <= OZM_LED_TEMPERATURE_RISE);
    if (!known)
        return OZM_HS_INVALID_PARAMETER;
    if (inquireType == OZM_LED_BRIGHTNESS) {
        *value = driver->GetBrightnessPercent();
        return OZM_OK;
    }
    if (!kbf)
        return OZM_HS_INTERNAL_ERROR;
    int32_t result = 0;
    switch (inquireType) {
    case OZM_LED_CURRENT:
        result = kbf->GetReferenceCurrent();
        break;
    case OZM_LED_SWITCH_MODE:
        result = kbf->GetAutomaticSwitching() ? 0 : (kbf->GetManualOff() ? 1 : 2);
        break;
    case OZM_LED_TYPE:
        result = PublicLedType(kbf->GetLedType());
        if (result == 0)
            return OZM_HS_INTERNAL_ERROR;
        break;
    case OZM_LED_MEASURED_CURRENT:
        if (!kbf->GetLedType() || !kbf->GetLedType()->pMeasure || !kbf->ReadCurrent(&result))
            return CommunicationAnswer(device);
        break;
    case OZM_LED_TEMPERATURE:
    case OZM_LED_JUNCTION_TEMPERATURE: {
        uint32_t adc = 0;
        int32_t milliCelsius = 0;
        if (!kbf->GetLedType() || !kbf->ReadThermistor(&adc))
            return CommunicationAnswer(device);
        kbf->ConvertNtcTemperature(&milliCelsius, adc);
        if (inquireType == OZM_LED_JUNCTION_TEMPERATURE)
            milliCelsius = kbf->EstimateLedTemperature(milliCelsius);
        result = int32_t(int64_t(milliCelsius) * 256 / 1000);
        break;
    }
    case OZM_LED_RAW_STATUS:
        if (kbf->GetLedType() && !kbf->ReadRawStatus(&result))
            return CommunicationAnswer(device);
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
    *value = result;
    return OZM_OK;
}

int32_t LedInquireEx(int32_t deviceId, int32_t ledId, int32_t inquireType, uint64_t* data) {
    if (!data)
        return OZM_HS_NOT_POSSIBLE;
    CDeviceExportScope scope;
    if (const int32_t code = scope.Open(deviceId))
        return code;
    COzmDeviceHighspeedAPI* device = scope.Device();
    CKbfLedDriver* kbf = nullptr;
    if (!FindLed(device, ledId, &kbf) || inquireType != OZM_LED_I2C_ADDRESSES)
        return OZM_HS_INVALID_PARAMETER;
    if (!kbf)
        return OZM_HS_INTERNAL_ERROR;
    *data = kbf->GetI2cAddressPair();
    return OZM_OK;
}

int32_t I2cWrite(int32_t deviceId, int32_t address, int32_t busFlags, int32_t mode, int32_t subAddress,
                 int32_t length, const void* data) {
    if (length > 0 && !data)
        return OZM_HS_NOT_POSSIBLE;
    CDeviceExportScope scope;
    if (const int32_t code = scope.Open(deviceId))
        return code;
    COzmDeviceHighspeedAPI* device = scope.Device();
    COzmConnectionBridge* connection = device->GetConnection();
    const uint32_t features = connection->GetFeatureFlags();
    if (const int32_t code = CheckI2cWriteArguments(address, busFlags, mode, subAddress, length, features))
        return code;
    // A general call goes out with pin 13 driven; the pin is released afterwards on every way out.
    struct Pin13Release {
        COzmConnectionBridge* connection = nullptr;
        ~Pin13Release() {
            if (connection)
                connection->DrivePin13(false);
        }
    } release;
    if (uint32_t(busFlags) & kI2cGeneralCallFlag) {
        if (!connection->DrivePin13(true))
            return CommunicationAnswer(device);
        release.connection = connection;
    }
    static const uint8_t kNothing = 0;
    bool ok = false;
    try {
        ok = device->GetI2cMapper().Write(length > 0 ? data : &kNothing, uint16_t(subAddress),
                                          uint16_t(length), I2cTransferWord(address, busFlags, mode));
    } catch (...) {
        return OZM_HS_NOT_POSSIBLE;
    }
    return ok ? OZM_OK : CommunicationAnswer(device);
}

int32_t I2cRead(int32_t deviceId, int32_t address, int32_t mode, int32_t subAddress, int32_t length,
                void* data) {
    if (!data)
        return OZM_HS_NOT_POSSIBLE;
    CDeviceExportScope scope;
    if (const int32_t code = scope.Open(deviceId))
        return code;
    COzmDeviceHighspeedAPI* device = scope.Device();
    const uint32_t features = device->GetConnection()->GetFeatureFlags();
    if (const int32_t code = CheckI2cReadArguments(address, mode, subAddress, length, features))
        return code;
    const bool ok = device->GetI2cMapper().Read(data, uint16_t(subAddress), uint16_t(length),
                                                I2cTransferWord(address, 0, mode));
    return ok ? OZM_OK : CommunicationAnswer(device);
}

} // namespace
} // namespace ozm::v42

using namespace ozm::v42;

extern "C" OZM_EXPORT int32_t OZM_API OzmLedAlloc(OZM_DEVICE_ID deviceId, int32_t ledType,
                                                  const uint64_t* i2cAddresses, int32_t* ledId) {
    try {
        return LedAlloc(deviceId, ledType, i2cAddresses, ledId);
    } catch (const std::bad_alloc&) {
        return OZM_HS_INTERNAL_ERROR;
    } catch (...) {
        return OZM_HS_NOT_POSSIBLE;
    }
}

extern "C" OZM_EXPORT int32_t OZM_API OzmLedFree(OZM_DEVICE_ID deviceId, int32_t ledId) {
    try {
        CDeviceExportScope scope;
        if (const int32_t code = scope.Open(deviceId))
            return code;
        CLedHolder* holder = scope.Device()->FindLed(ledId);
        if (!holder || !holder->pDriver)
            return OZM_HS_INVALID_PARAMETER;
        scope.Device()->FreeLed(ledId);
        return OZM_OK;
    } catch (...) {
        return OZM_HS_INTERNAL_ERROR;
    }
}

extern "C" OZM_EXPORT int32_t OZM_API OzmLedControl(OZM_DEVICE_ID deviceId, int32_t ledId,
                                                    int32_t controlType, int32_t value) {
    try {
        return LedControl(deviceId, ledId, controlType, value);
    } catch (...) {
        return OZM_HS_INTERNAL_ERROR;
    }
}

extern "C" OZM_EXPORT int32_t OZM_API OzmLedInquire(OZM_DEVICE_ID deviceId, int32_t ledId,
                                                    int32_t inquireType, int32_t* value) {
    try {
        return LedInquire(deviceId, ledId, inquireType, value);
    } catch (...) {
        return OZM_HS_NOT_POSSIBLE;
    }
}

extern "C" OZM_EXPORT int32_t OZM_API OzmLedControlEx(OZM_DEVICE_ID deviceId, int32_t, int32_t, void*) {
    try {
        CDeviceExportScope scope;
        if (const int32_t code = scope.Open(deviceId))
            return code;
        return OZM_HS_INVALID_PARAMETER;
    } catch (...) {
        return OZM_HS_INTERNAL_ERROR;
    }
}

extern "C" OZM_EXPORT int32_t OZM_API OzmLedInquireEx(OZM_DEVICE_ID deviceId, int32_t ledId,
                                                      int32_t inquireType, uint64_t* data) {
    try {
        return LedInquireEx(deviceId, ledId, inquireType, data);
    } catch (...) {
        return OZM_HS_NOT_POSSIBLE;
    }
}

extern "C" OZM_EXPORT int32_t OZM_API OzmI2CWrite(OZM_DEVICE_ID deviceId, int32_t i2cAddress,
                                                  int32_t busFlags, int32_t addressMode, int32_t subAddress,
                                                  int32_t length, const void* data) {
    try {
        return I2cWrite(deviceId, i2cAddress, busFlags, addressMode, subAddress, length, data);
    } catch (...) {
        return OZM_HS_NOT_POSSIBLE;
    }
}

extern "C" OZM_EXPORT int32_t OZM_API OzmI2CRead(OZM_DEVICE_ID deviceId, int32_t i2cAddress,
                                                 int32_t addressMode, int32_t subAddress, int32_t length,
                                                 void* data) {
    try {
        return I2cRead(deviceId, i2cAddress, addressMode, subAddress, length, data);
    } catch (...) {
        return OZM_HS_NOT_POSSIBLE;
    }
}
