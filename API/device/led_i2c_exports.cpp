// OzmLedAlloc, OzmLedFree, OzmLedControl, OzmLedInquire, OzmLedControlEx, OzmLedInquireEx, OzmI2CWrite and
// OzmI2CRead: the board's LED modules and raw transfers on its I2C bus. Each looks the device up, holds its
// level 0 to the end, and answers a public result code; no exception leaves them.
#include <memory>
#include <new>

#include "export_scope.h"
#include "highspeed_device.h"
#include "led_i2c_arguments.h"
#include "peripheral_transfers.h"
#include "ozmV42.h"
#include "transport/led_characteristics.h"
#include "transport/led_driver.h"

namespace ozm::v42 {
namespace {

// The driver of an LED id, or nullptr when the id is not in the map. The device makes drivers of one
// kind only, so the driver of an id is always a CKbfLedDriver.
CKbfLedDriver* FindLed(COzmDeviceHighspeedAPI* device, int32_t ledId) {
    return device->FindLed(ledId);
}

int32_t LedAlloc(int32_t deviceId, int32_t ledType, const uint64_t* i2cAddresses, int32_t* ledId) {
    if (!ledId)
        return OZM_HS_NOT_POSSIBLE;
    CDeviceExportScope scope;
    if (const int32_t code = scope.Open(deviceId))
        return code;
    COzmDeviceHighspeedAPI* device = scope.Device();
    CKbfLedDriver driver(device->GetI2c());
    const int32_t code = SetUpLedDriver(driver, ledType, i2cAddresses, [device](int32_t address) {
        return device->CheckLedAddress(address);
    });
    if (code != OZM_OK)
        return code;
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
    CKbfLedDriver* driver = FindLed(scope.Device(), ledId);
    if (!driver)
        return OZM_HS_INVALID_PARAMETER;
    return ControlLed(scope.Device()->GetConnection(), *driver, driver, controlType, value);
}

int32_t LedInquire(int32_t deviceId, int32_t ledId, int32_t inquireType, int32_t* value) {
    if (!value)
        return OZM_HS_NOT_POSSIBLE;
    CDeviceExportScope scope;
    if (const int32_t code = scope.Open(deviceId))
        return code;
    CKbfLedDriver* driver = FindLed(scope.Device(), ledId);
    if (!driver)
        return OZM_HS_INVALID_PARAMETER;
    return InquireLed(scope.Device()->GetConnection(), *driver, driver, inquireType, value);
}

int32_t LedInquireEx(int32_t deviceId, int32_t ledId, int32_t inquireType, uint64_t* data) {
    if (!data)
        return OZM_HS_NOT_POSSIBLE;
    CDeviceExportScope scope;
    if (const int32_t code = scope.Open(deviceId))
        return code;
    CKbfLedDriver* driver = FindLed(scope.Device(), ledId);
    if (!driver || inquireType != OZM_LED_I2C_ADDRESSES)
        return OZM_HS_INVALID_PARAMETER;
    *data = driver->GetI2cAddressPair();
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
    return I2cWriteTransfer(device->GetConnection(), *device->GetI2c(), address, busFlags, mode, subAddress,
                            length, data);
}

int32_t I2cRead(int32_t deviceId, int32_t address, int32_t mode, int32_t subAddress, int32_t length,
                void* data) {
    if (!data)
        return OZM_HS_NOT_POSSIBLE;
    CDeviceExportScope scope;
    if (const int32_t code = scope.Open(deviceId))
        return code;
    COzmDeviceHighspeedAPI* device = scope.Device();
    return I2cReadTransfer(device->GetConnection(), *device->GetI2c(), address, mode, subAddress, length,
                           data);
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
        if (!scope.Device()->FindLed(ledId))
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
