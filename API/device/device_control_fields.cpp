/*
 * Packs and unpacks fields of the 64-bit control word for the device controls and checks their
 * values, with no board access. The decoders read a field by shift and mask; the two setters clear
 * the field bits before OR-ing in new ones, and change the word only when they return true. DMD
 * type translation, the output-pattern check and the DDR timing guard stand alone, and the Map
 * functions pick a row table per export and pass it to PublicResult.
 */
#include "device/device_control_fields.h"

#include <algorithm>
#include <climits>

#include "ozmV42.h"
#include "device/result_codes.h"
#include "transport/i2c_access.h"

namespace ozm::v42 {

using namespace ControlWord;

// Example: exponent 2 and mantissa field 3 give (3 + 1) * 64 * 128 = 32768; exponent 7 with
// mantissa field 31 gives 2^33, which reads as INT32_MAX.
int32_t DecodeDividerValue(uint64_t controlWord) {
    const uint64_t exponent = (controlWord >> kDividerShift) & 7;
    const uint64_t mantissa = (controlWord >> (kDividerShift + 3)) & 31;
    // At most 32 * 8^7 * 128 = 2^33: fits 64 bits, not 32.
    const int64_t value = int64_t(mantissa + 1) * (int64_t(1) << (3 * exponent)) * 128;
    return int32_t(std::min<int64_t>(value, INT32_MAX));
}

// The period field counts from zero, so a raw 99 means 100; a duty field of 30 then reads 30 * 100
// / 100 = 30, and a field of 100 or more reads 0.
int32_t DecodeDutyPercent(uint64_t controlWord) {
    const int32_t field = int32_t((controlWord >> kDutyShift) & 0x7F);
    const int32_t period = int32_t((controlWord >> kDutyPeriodShift) & 0x7F) + 1;
    if (field == 0)
        return 100;
    return field < period ? field * 100 / period : 0;
}

bool SetInputConfigField(uint64_t& controlWord, int32_t value) {
    if (value < 0 || value > 8)
        return false;
    // Zero selects 5, which yields bits 15-17 = 3 with bit 14 set, the same fields
    // SetInputPolarityFields always writes.
    if (value == 0)
        value = 5;
    controlWord &= ~(kInputConfigMask | kInputConfigLow);
    // Example: 8 gives (8 + 1) / 2 = 4 with bit 14 clear; 1 gives 1 with bit 14 set. Both the
    // field and bit 14 are cleared first, so no earlier value survives.
    controlWord |= uint64_t((value + 1) / 2) << kInputConfigShift;
    if (value & 1)
        controlWord |= kInputConfigLow;
    return true;
}

bool InputModeCode(int32_t value, int32_t* flag, int32_t* code) {
    static constexpr int32_t kCodes[6] = {0, 4, 1, 5, 6, 7};
    // Values 6, 7 and anything above 15 return false with flag and code unwritten; e.g. 3 gives
    // code 5, and 10 gives flag 1 with code 2.
    if (value >= 0 && value <= 5) {
        *flag = 0;
        *code = kCodes[value];
        return true;
    }
    if (value >= 8 && value <= 15) {
        *flag = 1;
        *code = value - 8;
        return true;
    }
    return false;
}

bool SetInputPolarityFields(uint64_t& controlWord, int32_t value, int32_t* modeCode) {
    switch (value) {
    case OZM_ACTIVE_HIGH:
        *modeCode = 4;
        break;
    case OZM_ACTIVE_LOW:
        *modeCode = 1;
        break;
    case OZM_FALLING_EDGE:
        *modeCode = 5;
        controlWord &= ~kInputLevel;
        break;
    case OZM_RISING_EDGE:
        *modeCode = 5;
        controlWord |= kInputLevel;
        break;
    // An unknown value returns before any write, so neither the word nor modeCode changes.
    default:
        return false;
    }
    controlWord &= ~kInputConfigMask;
    controlWord |= kInputConfigLow | (3ull << kInputConfigShift);
    return true;
}

int32_t PublicDmdType(int32_t internalType) {
    if ((internalType >= 3 && internalType <= 7) || internalType == 255)
        return internalType;
    return internalType == 13 ? OZM_DMD_WXGA_S450 : 0;
}

// 255 is refused as a control value although PublicDmdType passes it through; 12 on any board
// version other than 0x0401 returns -1.
int32_t DmdTypeOfControlValue(int32_t value, uint16_t boardVersion) {
    if (value == 1)
        return 4;
    if (value >= 3 && value <= 7)
        return value;
    if (value == OZM_DMD_WXGA_S450 && boardVersion == 0x0401)
        return 13;
    return -1;
}

int32_t ControlStateLimit(int32_t type) {
    switch (type) {
    case OZM_DEV_OUTPUT_LEVEL:
    case OZM_DEV_INPUT_EDGE:
        return 2;
    case OZM_DEV_INPUT_CONFIG:
    case OZM_DEV_INPUT_LEVEL:
    case OZM_DEV_SEQUENCER_HOLD:
        return 1;
    default:
        return 0;
    }
}

bool IsValidOutputPattern(const uint8_t* record) {
    if (record[0] > 16 || record[1] > 1)
        return false;
    return std::all_of(record + 2, record + kOutputPatternSize, [](uint8_t g) { return g <= 1; });
}

bool TouchesDdrTimingBytes(uint32_t start, uint32_t offset, uint32_t length) {
    if (length == 0)
        return false;
    // The sums are taken in 64 bits so start + offset + length cannot wrap. The write covers
    // [first, end) and the timing bytes [18, 26): start 16, offset 0, length 2 ends at 18 and
    // misses; length 3 touches byte 18.
    const uint64_t first = uint64_t(start) + offset;
    const uint64_t end = first + length;
    return first < kDdrTimingEnd && end > kDdrTimingFirst;
}

uint32_t EffectiveProtectedLength(uint32_t start, uint32_t protectedLength) {
    if (start >= kDdrTimingEnd)
        return protectedLength;
    // Example: start 20 with a layout length of 4 reports max(4, 26 - 20) = 6, so the head reaches
    // past byte 25.
    return std::max(protectedLength, kDdrTimingEnd - start);
}

namespace {

// OzmDevControl departs from the common table where a code has no public meaning for a control.
constexpr ResultRow kDevControlRows[] = {
    {OZM_ERR_INVALID_HANDLE, OZM_HS_INTERNAL_ERROR},
    {OZM_ERR_HALTED, OZM_HS_INTERNAL_ERROR},
    {OZM_ERR_RANGE_IN_USE, OZM_HS_INTERNAL_ERROR},
    {OZM_ERR_QUEUE_FULL, OZM_HS_INTERNAL_ERROR},
};
// The reconnection (2016) answers for the board it looks for, then as every control does.
constexpr ResultRow kReconnectRows[] = {
    {OZM_ERR_NO_FREE_DEVICE, OZM_HS_DEVICE_REMOVED}, {OZM_ERR_IN_USE, OZM_HS_DEVICE_NOT_AVAILABLE},
    {OZM_ERR_RECONNECTED, OZM_HS_NOT_FOUND},         {OZM_ERR_BUSY, OZM_HS_INTERNAL_ERROR},
    {OZM_ERR_OUT_OF_MEMORY, OZM_HS_INTERNAL_ERROR},  {OZM_ERR_OTHER_BOARD, OZM_HS_OTHER_BOARD},
    {OZM_ERR_INVALID_HANDLE, OZM_HS_INTERNAL_ERROR}, {OZM_ERR_HALTED, OZM_HS_INTERNAL_ERROR},
    {OZM_ERR_RANGE_IN_USE, OZM_HS_INTERNAL_ERROR},   {OZM_ERR_QUEUE_FULL, OZM_HS_INTERNAL_ERROR},
};
// The inquiries and the sync-out watchdog (2088) know only these results; any other is an internal error.
constexpr ResultRow kInquireRows[] = {
    {OZM_ERR_DISCONNECTED, OZM_HS_DEVICE_REMOVED},
    {OZM_ERR_RECONNECTED, OZM_HS_COMMUNICATION_FAILED},
    {OZM_ERR_INVALID_ARGUMENT, OZM_HS_INVALID_PARAMETER},
};
// A user-area result of the boot EEPROM; its failed transfer is answered apart (the connection decides).
constexpr ResultRow kUserEepromRows[] = {
    {transport::OZM_EEPROM_NO_LAYOUT, OZM_HS_INVALID_PARAMETER},
    {transport::OZM_EEPROM_OUTSIDE, OZM_HS_INVALID_PARAMETER},
    {transport::OZM_EEPROM_PROTECTED, OZM_HS_INVALID_PARAMETER},
};

} // namespace

// The watchdog shares the inquiry table and its internal-error fallback; the reconnection type
// uses its own rows and every other type the control rows.
int32_t MapDevControlResult(int32_t type, uint32_t result) {
    if (type == OZM_DEV_SYNC_OUT_WATCHDOG)
        return PublicResult(result, kInquireRows, OZM_HS_INTERNAL_ERROR);
    return PublicResult(result, type == OZM_DEV_USB_CONNECTION ? ResultRows(kReconnectRows)
                                                               : ResultRows(kDevControlRows));
}

int32_t MapDevInquireResult(uint32_t result) {
    return PublicResult(result, kInquireRows, OZM_HS_INTERNAL_ERROR);
}

int32_t MapUserEepromResult(uint32_t eepromResult, bool alive) {
    // A failed transfer is settled before the table, by whether the connection is still alive.
    if (eepromResult == transport::OZM_EEPROM_FAILED)
        return alive ? OZM_HS_COMMUNICATION_FAILED : OZM_HS_DEVICE_REMOVED;
    return PublicResult(eepromResult, kUserEepromRows, OZM_HS_INTERNAL_ERROR);
}

} // namespace ozm::v42
