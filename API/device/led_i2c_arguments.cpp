/*
 * Checks the arguments of the raw I2C write and read exports and builds a transfer's address word.
 * Both checks run the shared range test first, then test the firmware feature flags and the
 * reserved addresses, and return the first failing code.
 */
#include "device/led_i2c_arguments.h"

#include "ozmV42.h"
#include "transport/board_connection.h"

namespace ozm::v42 {

namespace {

constexpr int32_t kTempSensor = 0x32;

// Addresses must be even 8-bit values. The mode sets the sub-address width: mode 1 allows one
// byte, modes 2 and 3 allow up to 16 bits, and modes 0 and 4 require a sub-address of 0. The
// length may run from 0 to kI2cMaxLength inclusive.
bool InRange(int32_t address, int32_t mode, int32_t subAddress, int32_t length) {
    if (address < 0 || address > 255 || (address & 1))
        return false;
    if (mode < 0 || mode > 4)
        return false;
    switch (mode) {
    case 1:
        if (subAddress < 0 || subAddress > 0xFF)
            return false;
        break;
    case 2:
    case 3:
        if (subAddress < 0 || subAddress > 0xFFFF)
            return false;
        break;
    default:
        if (subAddress != 0)
            return false;
        break;
    }
    return length >= 0 && length <= kI2cMaxLength;
}

} // namespace

int32_t CheckI2cWriteArguments(int32_t address, int32_t busFlags, int32_t mode, int32_t subAddress,
                               int32_t length, uint32_t features) {
    const uint32_t flags = uint32_t(busFlags);
    if (!InRange(address, mode, subAddress, length))
        return OZM_HS_INVALID_PARAMETER;
    if (mode == 4 && !(features & transport::OZM_FEATURE_I2C_WIDTH4))
        return OZM_HS_UPDATE_REQUIRED;
    if (length == 0 && !(features & transport::OZM_FEATURE_I2C_ZERO_LENGTH))
        return OZM_HS_UPDATE_REQUIRED;
    if (address == kTempSensor || address == 0xA0 || address == 0xA2 || address == 0xA4)
        return OZM_HS_INVALID_PARAMETER;
    if (address == 0 && !(flags & kI2cGeneralCallFlag))
        return OZM_HS_INVALID_PARAMETER;
    // Each state of bus bit 0 needs its own feature flag, so firmware that has neither flag
    // refuses every write.
    if ((flags & 1) ? !(features & transport::OZM_FEATURE_I2C_WRITE_BIT0_SET)
                    : !(features & transport::OZM_FEATURE_I2C_WRITE_BIT0_CLEAR))
        return OZM_HS_UPDATE_REQUIRED;
    if ((flags & kI2cGeneralCallFlag) && !(features & transport::OZM_FEATURE_I2C_ADDR0_PIN13))
        return OZM_HS_UPDATE_REQUIRED;
    if (flags & ~(kI2cGeneralCallFlag | 1u))
        return OZM_HS_INVALID_PARAMETER;
    if ((flags & kI2cGeneralCallFlag) && address != 0)
        return OZM_HS_INVALID_PARAMETER;
    return OZM_OK;
}

int32_t CheckI2cReadArguments(int32_t address, int32_t mode, int32_t subAddress, int32_t length,
                              uint32_t features) {
    if (!InRange(address, mode, subAddress, length))
        return OZM_HS_INVALID_PARAMETER;
    if (mode == 4 && !(features & transport::OZM_FEATURE_I2C_WIDTH4))
        return OZM_HS_UPDATE_REQUIRED;
    // A zero length is refused for reads whatever the firmware supports, unlike writes, where it
    // depends on a feature flag.
    if (length == 0 || address == kTempSensor)
        return OZM_HS_INVALID_PARAMETER;
    return OZM_OK;
}

// Since the address is even, bit 0 is free for the bus bit. For example, address 0x50 with bus bit
// 1 in mode 2 gives 0x50 | 1 | 2 << 8 = 0x0251, and in mode 4 it gives 0x50 | 1 | 4 << 13 =
// 0x8051.
uint16_t I2cTransferWord(int32_t address, int32_t busFlags, int32_t mode) {
    return uint16_t(uint32_t(address) | (uint32_t(busFlags) & 1) | (uint32_t(mode) & 3) << 8 |
                    (uint32_t(mode) & 4) << 13);
}

// Each candidate is compared as a whole, so swapped halves or any extra bits answer -1.
int32_t LedModuleOfAddressPair(uint64_t pair) {
    for (int32_t i = 0; i < 3; ++i)
        if (pair == LedModuleAddressPair(i))
            return i;
    return -1;
}

} // namespace ozm::v42
