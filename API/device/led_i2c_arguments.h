// Argument checks of the LED and raw I2C exports that need no board: the I2C transfer arguments against the
// USB firmware's feature flags, the address word they make, and the LED module an explicit address pair
// names. Each check answers a public result code (0 = the arguments pass).
#pragma once
#include <cstdint>

namespace ozm::v42 {

inline constexpr int32_t kI2cMaxLength = 4096;
inline constexpr uint32_t kI2cGeneralCallFlag = 0x80000000u;

// OzmI2CWrite's checks before anything is sent, in their order: ranges (1005), firmware features of the
// mode and a zero length (1014), protected addresses and address 0 without the general-call flag (1005),
// features of the bus flags (1014), unknown flags and a general call to an address other than 0 (1005).
// Address 0 is written only as the general call (bit 31), which goes out with pin 13 driven; in mode 0
// without bus bit 0 its address word is 0, the form that reaches the USB controller's boot EEPROM.
int32_t CheckI2cWriteArguments(int32_t address, int32_t busFlags, int32_t mode, int32_t subAddress,
                               int32_t length, uint32_t featureFlags);
// OzmI2CRead's checks: ranges (1005), mode 4 without its feature (1014), length 0 and the temperature
// sensor's address (1005). Address 0 and the boot EEPROM's addresses 0xA0, 0xA2, 0xA4 may be read; address 0
// in mode 0 makes the address word 0, which reads the USB controller's boot EEPROM.
int32_t CheckI2cReadArguments(int32_t address, int32_t mode, int32_t subAddress, int32_t length,
                              uint32_t featureFlags);
// The I2C address word of a transfer: device address, bus bit 0 (writes), width code of the mode.
uint16_t I2cTransferWord(int32_t address, int32_t busFlags, int32_t mode);

// The module index 0-2 whose address pair (DAC 0x18 + 2i in the low half, chip 0x40 + 2i in the high half)
// is exactly `pair`; -1 for any other pair.
int32_t LedModuleOfAddressPair(uint64_t pair);
inline constexpr uint64_t LedModuleAddressPair(int32_t index) {
    return (uint64_t(0x40 + 2 * index) << 32) | uint64_t(0x18 + 2 * index);
}

} // namespace ozm::v42
