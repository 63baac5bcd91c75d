// The work of the exports that reach the board's I2C peripherals, over a connection and its I2C interface:
// raw I2C transfers, the user area of the boot EEPROM, and the LED drivers. The exports look the device up,
// hold its level 0 and hand its connection, I2C mapper, EEPROM object and LED drivers to these. Each answers
// a public result code. The caller's memory (the I2C bytes, the EEPROM record, the LED value) is read and
// written through the caller-memory guard after the argument checks: memory that cannot be read or written
// answers OZM_HS_NOT_POSSIBLE, and the I2C and EEPROM buffers are checked before their transfer starts.
#pragma once
#include <cstdint>
#include <functional>

#include "transport/board_connection.h"
#include "transport/i2c_access.h"
#include "transport/led_driver.h"

namespace ozm::v42 {

// 1011 while the board still answers the presence probe, 1012 when it does not (or without a connection).
int32_t CommunicationAnswer(transport::COzmConnectionBridge* connection);

// OzmI2CWrite after the lookup: the argument and firmware checks, pin 13 driven around a general call
// (released on every way out), the transfer.
int32_t I2cWriteTransfer(transport::COzmConnectionBridge* connection, transport::CI2cInterface& i2c,
                         int32_t address, int32_t busFlags, int32_t mode, int32_t subAddress, int32_t length,
                         const void* data);
// OzmI2CRead after the lookup.
int32_t I2cReadTransfer(transport::COzmConnectionBridge* connection, transport::CI2cInterface& i2c,
                        int32_t address, int32_t mode, int32_t subAddress, int32_t length, void* data);

// The user-area record: u32 address, u32 length, then the bytes.
// Write: needs the firmware's feature bit 1; never touches the DDR timing bytes 18-25; pin 13 is driven
// around the write.
int32_t WriteUserEepromRecord(transport::COzmConnectionBridge* connection,
                              transport::CI2cBootEepromFx2& eeprom, const void* record);
int32_t ReadUserEepromRecord(transport::COzmConnectionBridge* connection,
                             transport::CI2cBootEepromFx2& eeprom, void* record);

// OzmLedAlloc's set-up of a driver for a public LED type, on the first free module or on the module of an
// exact address pair. `addressFree` is the device's check of an I2C address (not reserved, not in use).
int32_t SetUpLedDriver(transport::CKbfLedDriver& driver, int32_t ledType, const uint64_t* pair,
                       const std::function<bool(int32_t)>& addressFree);
// OzmLedControl and OzmLedInquire on a driver of the device's LED map; `kbf` is the driver when its
// holder is of kind 1, else nullptr.
int32_t ControlLed(transport::COzmConnectionBridge* connection, transport::CCommonLedDriver& driver,
                   transport::CKbfLedDriver* kbf, int32_t controlType, int32_t value);
int32_t InquireLed(transport::COzmConnectionBridge* connection, transport::CCommonLedDriver& driver,
                   transport::CKbfLedDriver* kbf, int32_t inquireType, int32_t* value);

} // namespace ozm::v42
