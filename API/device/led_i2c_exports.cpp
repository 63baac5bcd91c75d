// OzmLedAlloc, OzmLedFree, OzmLedControl, OzmLedInquire, OzmLedControlEx, OzmLedInquireEx, OzmI2CWrite and
// OzmI2CRead: the board's LED modules and raw transfers on its I2C bus. Each looks the device up, holds its
// level 0 to the end (the export frame), and answers a public result code. The caller's memory is touched
// only after the lookup and the argument checks, through the guard: a pointer that cannot be read or
// written answers OZM_HS_NOT_POSSIBLE.
#include <memory>
#include <new>

#include "device/export_frame.h"
#include "device/highspeed_device.h"
#include "device/led_i2c_arguments.h"
#include "device/peripheral_transfers.h"
#include "ozmV42.h"
#include "transport/led_characteristics.h"
#include "transport/led_driver.h"

namespace ozm::v42 {
namespace {

int32_t LedAlloc(COzmDeviceHighspeedAPI* device, int32_t ledType, const uint64_t* i2cAddresses,
                 int32_t* ledId) {
    // The type first; then the caller's memory, before anything reaches the bus: the address pair (none
    // without a pointer) is read through the guard, the id variable must be writable.
    if (transport::LedTypeFromPublicCode(ledType) < 0)
        return OZM_HS_INVALID_PARAMETER;
    uint64_t pair = 0;
    if (i2cAddresses && !ReadCaller(i2cAddresses, pair))
        return OZM_HS_NOT_POSSIBLE;
    if (!ProbeCallerMemory(ledId, sizeof *ledId, CallerAccess::Write))
        return OZM_HS_NOT_POSSIBLE;
    transport::CKbfLedDriver driver(device->GetI2c());
    const int32_t code =
        SetUpLedDriver(driver, ledType, i2cAddresses ? &pair : nullptr,
                       [device](int32_t address) { return device->CheckLedAddress(address); });
    if (code != OZM_OK)
        return code;
    int32_t id = -1;
    if (!device->AllocLed(std::make_unique<transport::CKbfLedDriver>(driver), &id))
        return OZM_HS_INTERNAL_ERROR;
    // An id the caller cannot receive is no LED of the caller's: it is freed again.
    if (!WriteCaller(ledId, id)) {
        device->FreeLed(id);
        return OZM_HS_NOT_POSSIBLE;
    }
    return OZM_OK;
}

// An export on one LED of a device: the driver of the id (the device makes drivers of one kind only, so
// the driver of an id is always a CKbfLedDriver), or OZM_HS_INVALID_PARAMETER.
template <class Body> int32_t LedExport(int32_t deviceId, int32_t ledId, Body&& body) {
    return DeviceExport(deviceId, ExportLocks{}, [&](CDeviceCall& call) {
        transport::CKbfLedDriver* driver = call.Device().FindLed(ledId);
        if (!driver)
            return OZM_HS_INVALID_PARAMETER;
        return body(call.Device(), *driver);
    });
}

} // namespace
} // namespace ozm::v42

using namespace ozm::v42;

extern "C" OZM_EXPORT int32_t OZM_CALL OzmLedAlloc(OZM_DEVICE_ID deviceId, int32_t ledType,
                                                   const uint64_t* i2cAddresses, int32_t* ledId) {
    return DeviceExport(deviceId, ExportLocks{}, [&](CDeviceCall& call) {
        return LedAlloc(&call.Device(), ledType, i2cAddresses, ledId);
    });
}

extern "C" OZM_EXPORT int32_t OZM_CALL OzmLedFree(OZM_DEVICE_ID deviceId, int32_t ledId) {
    return LedExport(deviceId, ledId, [&](COzmDeviceHighspeedAPI& device, ozm::transport::CKbfLedDriver&) {
        device.FreeLed(ledId);
        return OZM_OK;
    });
}

extern "C" OZM_EXPORT int32_t OZM_CALL OzmLedControl(OZM_DEVICE_ID deviceId, int32_t ledId,
                                                     int32_t controlType, int32_t value) {
    return LedExport(deviceId, ledId,
                     [&](COzmDeviceHighspeedAPI& device, ozm::transport::CKbfLedDriver& driver) {
                         return ControlLed(device.GetConnection(), driver, &driver, controlType, value);
                     });
}

extern "C" OZM_EXPORT int32_t OZM_CALL OzmLedInquire(OZM_DEVICE_ID deviceId, int32_t ledId,
                                                     int32_t inquireType, int32_t* value) {
    return LedExport(deviceId, ledId,
                     [&](COzmDeviceHighspeedAPI& device, ozm::transport::CKbfLedDriver& driver) {
                         return InquireLed(device.GetConnection(), driver, &driver, inquireType, value);
                     });
}

extern "C" OZM_EXPORT int32_t OZM_CALL OzmLedControlEx(OZM_DEVICE_ID deviceId, int32_t, int32_t, void*) {
    // No extended LED control exists: every type is refused once the device is known.
    return DeviceExport(deviceId, ExportLocks{}, [](CDeviceCall&) { return OZM_HS_INVALID_PARAMETER; });
}

extern "C" OZM_EXPORT int32_t OZM_CALL OzmLedInquireEx(OZM_DEVICE_ID deviceId, int32_t ledId,
                                                       int32_t inquireType, uint64_t* data) {
    return LedExport(deviceId, ledId, [&](COzmDeviceHighspeedAPI&, ozm::transport::CKbfLedDriver& driver) {
        if (inquireType != OZM_LED_I2C_ADDRESSES)
            return OZM_HS_INVALID_PARAMETER;
        return WriteCaller(data, driver.GetI2cAddressPair()) ? OZM_OK : OZM_HS_NOT_POSSIBLE;
    });
}

extern "C" OZM_EXPORT int32_t OZM_CALL OzmI2CWrite(OZM_DEVICE_ID deviceId, int32_t i2cAddress,
                                                   int32_t busFlags, int32_t addressMode, int32_t subAddress,
                                                   int32_t length, const void* data) {
    return DeviceExport(deviceId, ExportLocks{}, [&](CDeviceCall& call) {
        COzmDeviceHighspeedAPI& device = call.Device();
        return I2cWriteTransfer(device.GetConnection(), *device.GetI2c(), i2cAddress, busFlags, addressMode,
                                subAddress, length, data);
    });
}

extern "C" OZM_EXPORT int32_t OZM_CALL OzmI2CRead(OZM_DEVICE_ID deviceId, int32_t i2cAddress,
                                                  int32_t addressMode, int32_t subAddress, int32_t length,
                                                  void* data) {
    return DeviceExport(deviceId, ExportLocks{}, [&](CDeviceCall& call) {
        COzmDeviceHighspeedAPI& device = call.Device();
        return I2cReadTransfer(device.GetConnection(), *device.GetI2c(), i2cAddress, addressMode, subAddress,
                               length, data);
    });
}
