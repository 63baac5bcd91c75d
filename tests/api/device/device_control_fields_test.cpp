/*
 * Tests the helpers that pack and unpack fields of the 64-bit control word and map internal
 * results to public codes. No device is involved: each case passes a word or value and checks the
 * bits or code that come back. Covered are the divider, duty, input configuration, mode and
 * polarity, DMD type numbering, output pattern records, the EEPROM bytes kept for DDR timing, and
 * result mappings per control type.
 */
#include <gtest/gtest.h>

#include <climits>

#include "device/device_control_fields.h"
#include "device/result_codes.h"
#include "ozmV42.h"

using namespace ozm::v42;

namespace {

// Builds the divider field with mantissa-minus-one above the three exponent bits. The value read
// back is 128 × (m+1) × 8^e, so 1/0 gives 1024.
uint64_t DividerWord(unsigned exponent, unsigned mantissaMinus1) {
    return uint64_t(mantissaMinus1 << 3 | exponent) << ControlWord::kDividerShift;
}

TEST(DeviceControlFields, DividerReadBack) {
    struct Case {
        unsigned e, m;
        int32_t value;
    } cases[] = {
        {0, 15, 2048},                                         // the default 2000 rounded up to its step
        {0, 0, 128},        {1, 0, 1024}, {6, 31, 1073741824}, // 32 * 8^6 * 128 = 2^30
        {7, 6, 1879048192},                                    // the largest value that fits
        {7, 7, INT32_MAX},                                     // 2^31 saturates instead of reading negative
        {7, 31, INT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.e << "/" << c.m);
        // The low bits set by 0x3F must not change the value read back.
        EXPECT_EQ(DecodeDividerValue(DividerWord(c.e, c.m) | 0x3F), c.value);
    }
}

TEST(DeviceControlFields, DutyReadBack) {
    // As the duty control writes it: period field 99, duty field 0 for 100 %, 100 for 0 %, else p.
    auto word = [](uint64_t field) {
        return (99ull << ControlWord::kDutyPeriodShift) | field << ControlWord::kDutyShift;
    };
    // The two ends are swapped against the plain field: field 0 reads as 100 % and field 100 as 0
    // %.
    EXPECT_EQ(DecodeDutyPercent(word(0)), 100);
    EXPECT_EQ(DecodeDutyPercent(word(100)), 0);
    for (int p = 1; p < 100; ++p)
        EXPECT_EQ(DecodeDutyPercent(word(uint64_t(p))), p);
}

TEST(DeviceControlFields, InputConfigAndMode) {
    struct Case {
        int32_t value;
        bool ok;
        unsigned config;
        bool low;
    } cases[] = {{0, true, 3, true},  {1, true, 1, true},   {2, true, 1, false},  {5, true, 3, true},
                 {8, true, 4, false}, {9, false, 0, false}, {-1, false, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        uint64_t word = 0xFFFF'0000'0000'0000ull;
        EXPECT_EQ(SetInputConfigField(word, c.value), c.ok);
        if (c.ok) {
            EXPECT_EQ((word >> 15) & 7, c.config);
            EXPECT_EQ(((word >> 14) & 1) != 0, c.low);
        } else {
            EXPECT_EQ(word, 0xFFFF'0000'0000'0000ull);
        }
    }
    int32_t flag = -1, code = -1;
    // Values 0–5 map through this table with flag 0, and 13 gives flag 1 with code 5. Values 6, 7
    // and 16 are refused.
    const int32_t codes[6] = {0, 4, 1, 5, 6, 7};
    for (int v = 0; v <= 5; ++v) {
        ASSERT_TRUE(InputModeCode(v, &flag, &code));
        EXPECT_EQ(flag, 0);
        EXPECT_EQ(code, codes[v]);
    }
    ASSERT_TRUE(InputModeCode(13, &flag, &code));
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(code, 5);
    EXPECT_FALSE(InputModeCode(6, &flag, &code));
    EXPECT_FALSE(InputModeCode(7, &flag, &code));
    EXPECT_FALSE(InputModeCode(16, &flag, &code));
}

TEST(DeviceControlFields, InputPolarity) {
    struct Case {
        int32_t value;
        bool level; // bit 13 afterwards, from a word with it set
        bool levelFromClear;
        int32_t code;
    } cases[] = {
        {OZM_ACTIVE_HIGH, true, false, 4},
        {OZM_ACTIVE_LOW, true, false, 1},
        {OZM_FALLING_EDGE, false, false, 5},
        {OZM_RISING_EDGE, true, true, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        int32_t code = -1;
        // Each value is applied to a word with bit 13 set and to a clear one. Falling edge clears
        // the bit, rising edge sets it, and the two level polarities leave it as they found it.
        uint64_t set = ControlWord::kInputLevel, clear = 0;
        ASSERT_TRUE(SetInputPolarityFields(set, c.value, &code));
        ASSERT_TRUE(SetInputPolarityFields(clear, c.value, &code));
        EXPECT_EQ(code, c.code);
        EXPECT_EQ((set & ControlWord::kInputLevel) != 0, c.level);
        EXPECT_EQ((clear & ControlWord::kInputLevel) != 0, c.levelFromClear);
        EXPECT_EQ((set >> 14) & 0xF, 0x7u); // bit 14 set, bits 15-17 = 3
    }
    uint64_t word = 0;
    int32_t code = -1;
    // An unknown polarity value is refused and leaves the word at 0.
    EXPECT_FALSE(SetInputPolarityFields(word, 2010, &code));
    EXPECT_EQ(word, 0u);
}

TEST(DeviceControlFields, DmdTypes) {
    // Under 0x402, value 1 becomes type 4, 3–7 map to themselves and 12 is refused. Value 12 maps
    // to 13 only under 0x401, and PublicDmdType maps 13 back to 12 while 12 itself gives 0.
    EXPECT_EQ(DmdTypeOfControlValue(1, 0x402), 4);
    for (int v = 3; v <= 7; ++v)
        EXPECT_EQ(DmdTypeOfControlValue(v, 0x402), v);
    EXPECT_EQ(DmdTypeOfControlValue(12, 0x402), -1);
    EXPECT_EQ(DmdTypeOfControlValue(12, 0x401), 13);
    for (int v : {0, 2, 8, 13, 255, -1})
        EXPECT_EQ(DmdTypeOfControlValue(v, 0x402), -1) << v;
    EXPECT_EQ(PublicDmdType(13), 12);
    EXPECT_EQ(PublicDmdType(255), 255);
    EXPECT_EQ(PublicDmdType(3), 3);
    EXPECT_EQ(PublicDmdType(0), 0);
    EXPECT_EQ(PublicDmdType(12), 0);
}

TEST(DeviceControlFields, OutputPattern) {
    // Byte 0 above 16 is refused, and so is a 2 at byte 1 or byte 17. A 1 at byte 17 is accepted.
    uint8_t record[kOutputPatternSize] = {16, 1};
    EXPECT_TRUE(IsValidOutputPattern(record));
    record[0] = 17;
    EXPECT_FALSE(IsValidOutputPattern(record));
    record[0] = 0;
    record[1] = 2;
    EXPECT_FALSE(IsValidOutputPattern(record));
    record[1] = 0;
    record[17] = 2;
    EXPECT_FALSE(IsValidOutputPattern(record));
    record[17] = 1;
    EXPECT_TRUE(IsValidOutputPattern(record));
}

TEST(DeviceControlFields, DdrTimingBytesStayProtected) {
    // User area from EEPROM byte 18 (the smallest start a layout allows): offsets 0-7 are the DDR word.
    EXPECT_TRUE(TouchesDdrTimingBytes(18, 0, 1));
    EXPECT_TRUE(TouchesDdrTimingBytes(18, 7, 1));
    EXPECT_FALSE(TouchesDdrTimingBytes(18, 8, 100));
    EXPECT_TRUE(TouchesDdrTimingBytes(18, 7, 2));
    EXPECT_FALSE(TouchesDdrTimingBytes(18, 0, 0));
    // An area starting at 32 lies beyond the word's end at byte 26 (18 + 8), so no range from it
    // touches the word.
    EXPECT_FALSE(TouchesDdrTimingBytes(32, 0, 16));
    EXPECT_FALSE(TouchesDdrTimingBytes(18, 0xFFFFFFFFu, 0xFFFFFFFFu)); // no wrap back onto the word
    // With a zero second argument the result is what remains of the eight-byte word after the
    // start, 26 − start: 8 from 18 and 6 from 20. In the two cases shown, a non-zero second
    // argument comes back unchanged.
    EXPECT_EQ(EffectiveProtectedLength(18, 0), 8u);
    EXPECT_EQ(EffectiveProtectedLength(18, 12), 12u);
    EXPECT_EQ(EffectiveProtectedLength(20, 0), 6u);
    EXPECT_EQ(EffectiveProtectedLength(32, 4), 4u);
}

TEST(DeviceControlFields, ResultMappings) {
    struct Case {
        int32_t type;
        uint32_t result;
        int32_t code;
    } cases[] = {
        {2004, 0, OZM_OK},
        {2004, OZM_ERR_PROJECTION_ACTIVE, OZM_HS_DEVICE_ACTIVE},
        {2004, OZM_ERR_OUT_OF_MEMORY, OZM_HS_INTERNAL_ERROR},
        {2004, OZM_ERR_HALTED, OZM_HS_INTERNAL_ERROR}, // not among the codes the control maps
        {2064, OZM_ERR_SEQUENCER_HELD, OZM_HS_SEQUENCER_HELD},
        {2016, OZM_ERR_NO_FREE_DEVICE, OZM_HS_DEVICE_REMOVED},
        {2016, OZM_ERR_RECONNECTED, OZM_HS_NOT_FOUND},
        {2016, OZM_ERR_IN_USE, OZM_HS_DEVICE_NOT_AVAILABLE},
        {2016, OZM_ERR_BUSY, OZM_HS_INTERNAL_ERROR},
        {2016, OZM_ERR_OTHER_BOARD, OZM_HS_OTHER_BOARD},
        {2016, OZM_ERR_DISCONNECTED, OZM_HS_DEVICE_REMOVED},
        {2088, OZM_ERR_RECONNECTED, OZM_HS_COMMUNICATION_FAILED},
        {2088, OZM_ERR_PROJECTION_ACTIVE, OZM_HS_INTERNAL_ERROR},
    };
    // The same internal result can map differently by control type: the reconnected result gives
    // not found for 2016 but communication failure for 2088. Results a type does not map fall back
    // to internal error.
    for (const auto& c : cases)
        EXPECT_EQ(MapDevControlResult(c.type, c.result), c.code) << c.type << " " << std::hex << c.result;
    EXPECT_EQ(MapDevInquireResult(OZM_ERR_DISCONNECTED), OZM_HS_DEVICE_REMOVED);
    EXPECT_EQ(MapDevInquireResult(OZM_ERR_BUSY), OZM_HS_INTERNAL_ERROR);
    // Code 4 maps to communication failure when the flag is true and to device removed when it is
    // false. Code 5 falls to internal error.
    EXPECT_EQ(MapUserEepromResult(3, true), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(MapUserEepromResult(4, true), OZM_HS_COMMUNICATION_FAILED);
    EXPECT_EQ(MapUserEepromResult(4, false), OZM_HS_DEVICE_REMOVED);
    EXPECT_EQ(MapUserEepromResult(5, true), OZM_HS_INTERNAL_ERROR);
}

} // namespace
