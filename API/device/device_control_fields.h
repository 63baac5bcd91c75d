// Values of the device control and inquiry exports (OzmDevControl, OzmDevInquire and their Ex forms) that
// need no board: the control-word fields these exports set and read back, the checks of their values, the
// DMD type translation, the output-pattern record, the guard of the boot EEPROM's DDR timing bytes and the
// result mappings of the four exports.
#pragma once
#include <cstdint>

namespace ozm::v42 {

// Control word (register 22) fields.
namespace ControlWord {
inline constexpr uint64_t kOutputLevel = 1ull << 6;
inline constexpr uint64_t kInputLevel = 1ull << 13;
inline constexpr uint64_t kInputConfigLow = 1ull << 14;
inline constexpr unsigned kInputConfigShift = 15; // bits 15-17
inline constexpr uint64_t kInputConfigMask = 7ull << kInputConfigShift;
inline constexpr unsigned kDividerShift = 18; // bits 18-20 exponent, 21-25 mantissa - 1
inline constexpr uint64_t kDividerMask = 0xFFull << kDividerShift;
inline constexpr unsigned kInputModeShift = 26; // bits 26-28 code, bit 29 flag
inline constexpr uint64_t kInputModeMask = 0xFull << kInputModeShift;
inline constexpr unsigned kDutyShift = 48;       // bits 48-54
inline constexpr unsigned kDutyPeriodShift = 55; // bits 55-61
inline constexpr uint64_t kDutyFlag = 1ull << 62;
// Polarity bit (2j) and off bit (2j + 1) of pattern output j.
inline constexpr uint64_t OutputPolarity(int j) {
    return 1ull << (2 * j);
}
inline constexpr uint64_t OutputOff(int j) {
    return 1ull << (2 * j + 1);
}
} // namespace ControlWord

// The control divider read back from bits 18-25: ((mantissa - 1) + 1) * 8^exponent * 128, computed in 64
// bits; values above INT32_MAX read as INT32_MAX instead of wrapping negative.
int32_t DecodeDividerValue(uint64_t controlWord);

// The duty percent read back from bits 48-61: 100 when the duty field is 0, else field * 100 / (period + 1)
// while the field is below period + 1, else 0.
int32_t DecodeDutyPercent(uint64_t controlWord);

// Input configuration (2059): 0 to 8, 0 taken as 5. Sets bits 15-17 to (value + 1) / 2 and bit 14 for odd
// values. False (word unchanged) for any other value.
bool SetInputConfigField(uint64_t& controlWord, int32_t value);

// Input mode (2062): values 0-5 give flag 0 with codes 0, 4, 1, 5, 6, 7; 8-15 flag 1 with code value - 8.
bool InputModeCode(int32_t value, int32_t* flag, int32_t* code);

// Input polarity (2303): the falling edge clears bit 13, the rising edge sets it, the two levels leave it;
// bit 14 := 1 and bits 15-17 := 3. `modeCode` receives the input mode code that goes with it (4 active
// high, 1 active low, 5 either edge). False (word unchanged) for any other value.
bool SetInputPolarityFields(uint64_t& controlWord, int32_t value, int32_t* modeCode);

// DMD types at the interface: internal 13 is shown as 12; 3-7 and 255 as they are; anything else 0.
int32_t PublicDmdType(int32_t internalType);
// The internal type a 2021 control asks for: 1 is taken as 4; 3-7 as they are; 12 (internal 13) only on a
// board of version 0x401. -1 for a value the control refuses.
int32_t DmdTypeOfControlValue(int32_t value, uint16_t boardVersion);

// The highest projection state at which a control of `type` is accepted; 0 when the type does not look at
// the projection.
int32_t ControlStateLimit(int32_t type);

// The 18-byte output-pattern record: period (0-16), polarity (0-1), 16 gate entries (0-1).
inline constexpr uint32_t kOutputPatternSize = 18;
bool IsValidOutputPattern(const uint8_t* record);

// The boot EEPROM's bytes 18-25 hold the DDR timing word that allocation loads into the SDRAM controller.
// They are protected whatever the user-area layout says: true when a user-area write of `length` bytes at
// `offset` (user area starting at EEPROM byte `start`) would touch them.
inline constexpr uint32_t kDdrTimingFirst = 18;
inline constexpr uint32_t kDdrTimingEnd = 26;
bool TouchesDdrTimingBytes(uint32_t start, uint32_t offset, uint32_t length);
// The protected head length reported for a valid layout: the layout's own, or more when the user area
// starts inside the DDR timing bytes.
uint32_t EffectiveProtectedLength(uint32_t start, uint32_t protectedLength);

// Result mappings.
// OzmDevControl: the common table for the codes it names, everything else 1999; 2016 and 2088 depart.
int32_t MapDevControlResult(int32_t type, uint32_t result);
// OzmDevInquire and the Ex forms: DISCONNECTED 1012, RECONNECTED 1011, INVALID_ARGUMENT 1005, else 1999.
int32_t MapDevInquireResult(uint32_t result);
// A user-area result (0-4) of the boot EEPROM; `alive` tells a failed transfer's 1011 from 1012.
int32_t MapUserEepromResult(uint32_t eepromResult, bool alive);

} // namespace ozm::v42
