// OzmDevControl, OzmDevInquire and their Ex forms through the C interface against the simulated board.
#include <cstring>

#include <ozm/sim/i2c_devices.h>
#include <ozm/sim/requests.h>

#include "exports_fixture.h"

namespace exports {
namespace {

// Register 22 holds the control bits these tests read back through Reg64: the duty field in bits
// 48-61, the divider in bits 18-25, input polarity in bits 13-17 and 26-29, and the output
// patterns in bits 0-5.
constexpr unsigned kControlWord = 22;

class DevControl : public ExportsTest {
protected:
    void SetUp() override { Alloc(); }
    // Seeds -12345 so that an inquiry that reports OZM_OK without writing its value fails the
    // comparison; a failed call is reported with its type, and the seed is still returned.
    int32_t Inquire(int32_t type) {
        int32_t v = -12345;
        EXPECT_EQ(OzmDevInquire(id, type, &v), OZM_OK) << type;
        return v;
    }
};

// The rows run in order against one device, so each readBack also checks what earlier rows left
// behind: a refused value keeps the one before it, as when divider -1 still reads 3072 from the
// row above.
TEST_F(DevControl, ValueTables) {
    struct Case {
        // A readBack of -1 is compared like any other value; only INT32_MIN skips the inquiry, for
        // types that cannot be inquired.
        int32_t type, value, result, readBack; // readBack INT32_MIN: not inquired
    } cases[] = {
        {OZM_DEV_CONTROL_DIVIDER, 0, OZM_OK, 2048},
        {OZM_DEV_CONTROL_DIVIDER, 3000, OZM_OK, 3072},
        {OZM_DEV_CONTROL_DIVIDER, -1, OZM_HS_INVALID_PARAMETER, 3072},
        // Beyond 2^31 - 2^28 the encoded value passes int32: it reads back saturated, not negative.
        {OZM_DEV_CONTROL_DIVIDER, 1879048193, OZM_OK, INT32_MAX},
        {OZM_DEV_CONTROL_DIVIDER, INT32_MAX, OZM_OK, INT32_MAX},
        {OZM_DEV_DMD_BASE_TIME, 16000, OZM_OK, 16000},
        {OZM_DEV_DMD_BASE_TIME, 16001, OZM_HS_INVALID_PARAMETER, 16000},
        {OZM_DEV_DMD_BASE_TIME, -5, OZM_HS_INVALID_PARAMETER, 16000},
        {OZM_DEV_DMD_BASE_TIME, 10, OZM_HS_INVALID_PARAMETER, 16000}, // 2000 ticks < the minimum 2500
        {OZM_DEV_DMD_BASE_TIME, 0, OZM_OK, 13},                       // the minimum, rounded up
        {OZM_DEV_DUTY_PERCENT, 0, OZM_OK, 0},
        {OZM_DEV_DUTY_PERCENT, 50, OZM_OK, 50},
        {OZM_DEV_DUTY_PERCENT, 100, OZM_OK, 100},
        {OZM_DEV_DUTY_PERCENT, 101, OZM_HS_INVALID_PARAMETER, 100},
        {OZM_DEV_DUTY_FLAG, 1, OZM_OK, 1},
        {OZM_DEV_DUTY_FLAG, 2, OZM_HS_INVALID_PARAMETER, 1},
        {OZM_DEV_OUTPUT_LEVEL, OZM_ACTIVE_LOW, OZM_OK, OZM_ACTIVE_LOW},
        {OZM_DEV_OUTPUT_LEVEL, 0, OZM_OK, OZM_ACTIVE_HIGH},
        {OZM_DEV_OUTPUT_LEVEL, OZM_RISING_EDGE, OZM_HS_INVALID_PARAMETER, OZM_ACTIVE_HIGH},
        {OZM_DEV_INPUT_EDGE, OZM_RISING_EDGE, OZM_OK, OZM_RISING_EDGE},
        {OZM_DEV_INPUT_EDGE, 0, OZM_OK, OZM_FALLING_EDGE},
        {OZM_DEV_UNIT_MODE, 1, OZM_OK, 1},
        {OZM_DEV_UNIT_MODE, 2, OZM_OK, 2},
        {OZM_DEV_UNIT_MODE, 3, OZM_HS_INVALID_PARAMETER, 2},
        {OZM_DEV_INPUT_CONFIG, 9, OZM_HS_INVALID_PARAMETER, -1},
        {OZM_DEV_INPUT_CONFIG, 8, OZM_OK, -1},
        {OZM_DEV_INPUT_LEVEL, OZM_ACTIVE_LOW, OZM_OK, -1},
        {OZM_DEV_INPUT_MODE, 9, OZM_OK, -1},
        {OZM_DEV_INPUT_MODE, 6, OZM_HS_INVALID_PARAMETER, -1},
        {OZM_DEV_POWER_PERCENT, 40, OZM_OK, 40},
        {OZM_DEV_POWER_PERCENT, 101, OZM_HS_INVALID_PARAMETER, 40},
        {OZM_DEV_SYNC_OUT_WATCHDOG, 1024, OZM_HS_INVALID_PARAMETER, INT32_MIN},
        {OZM_DEV_SERIAL_NUMBER, 1, OZM_HS_INVALID_PARAMETER, 50000},
        {OZM_DEV_FREE_MEMORY, 0, OZM_HS_INVALID_PARAMETER, INT32_MIN},
        {2013, 0, OZM_HS_INVALID_PARAMETER, INT32_MIN},
        {12345, 0, OZM_HS_INVALID_PARAMETER, INT32_MIN},
    };
    // The trace names type and value, so a failing row can be found among many rows that share a
    // type.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " := " << c.value);
        EXPECT_EQ(OzmDevControl(id, c.type, c.value), c.result);
        // The control result is always checked; the inquiry runs only for rows with a readBack.
        if (c.readBack != INT32_MIN) {
            EXPECT_EQ(Inquire(c.type), c.readBack);
        }
    }
    // Type 2013 and the sync-out watchdog are refused as inquiries as well, which is why their
    // rows skip the read-back.
    int32_t v = 0;
    EXPECT_EQ(OzmDevInquire(id, 2013, &v), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(OzmDevInquire(id, OZM_DEV_SYNC_OUT_WATCHDOG, &v), OZM_HS_INVALID_PARAMETER);
}

TEST_F(DevControl, ControlWordReachesTheBoard) {
    // Duty percent: period 99 and the duty field as written; the board sees each write.
    ASSERT_EQ(OzmDevControl(id, OZM_DEV_DUTY_PERCENT, 30), OZM_OK);
    // Period 99 in the upper seven bits and duty 30 in the lower seven: (99 << 7) | 30 = 12672 +
    // 30 = 12702.
    EXPECT_EQ((Reg64(kControlWord) >> 48) & 0x3FFF, (99u << 7) | 30u);
    ASSERT_EQ(OzmDevControl(id, OZM_DEV_CONTROL_DIVIDER, 0), OZM_OK);
    // Divider 0 selects the default, which reads 2048 and puts 0x78 in bits 18-25.
    EXPECT_EQ((Reg64(kControlWord) >> 18) & 0xFF, 0x78u);
    // Input polarity: level bit 13, configuration bits 14-17, input mode bits 26-29.
    struct Case {
        int32_t value;
        uint64_t bit13;
        uint64_t mode; // bits 26-29
    } cases[] = {
        {OZM_FALLING_EDGE, 0, 5}, {OZM_RISING_EDGE, 1, 5}, {OZM_ACTIVE_HIGH, 1, 4}, {OZM_ACTIVE_LOW, 1, 1}};
    // The configuration bits 14-17 stay 0x7 for all four values; only bit 13 and the mode nibble
    // change, e.g. falling edge gives bit 13 = 0 and mode 5, active low gives 1 and 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_EQ(OzmDevControl(id, OZM_DEV_INPUT_POLARITY, c.value), OZM_OK);
        const uint64_t r22 = Reg64(kControlWord);
        EXPECT_EQ((r22 >> 13) & 1, c.bit13);
        EXPECT_EQ((r22 >> 14) & 0xF, 0x7u);
        EXPECT_EQ((r22 >> 26) & 0xF, c.mode);
        EXPECT_EQ(Inquire(OZM_DEV_INPUT_POLARITY), c.value);
    }
    // Value 0 is refused and the last value, active low from the final case, remains.
    EXPECT_EQ(OzmDevControl(id, OZM_DEV_INPUT_POLARITY, 0), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(Inquire(OZM_DEV_INPUT_POLARITY), OZM_ACTIVE_LOW);
    // Unit mode: register 0 bit 33 is its inverse.
    ASSERT_EQ(OzmDevControl(id, OZM_DEV_UNIT_MODE, 1), OZM_OK);
    // Mode 1 sets bit 33 and mode 0, which the table does not try, clears it again.
    EXPECT_EQ((Reg64(0) >> 33) & 1, 1u);
    ASSERT_EQ(OzmDevControl(id, OZM_DEV_UNIT_MODE, 0), OZM_OK);
    EXPECT_EQ((Reg64(0) >> 33) & 1, 0u);
}

// The rows depend on order: 1023 is written as is, 0 puts 1 << 10 = 1024 into the 11-bit field,
// and the refused 1024 leaves that 1024 in place.
TEST_F(DevControl, SyncOutWatchdog) {
    struct Case {
        int32_t value;
        int32_t result;
        uint64_t field; // register 0 bits 16-26 afterwards
    } cases[] = {{1023, OZM_OK, 1023}, {0, OZM_OK, 1u << 10}, {1024, OZM_HS_INVALID_PARAMETER, 1u << 10}};
    for (const auto& c : cases) {
        EXPECT_EQ(OzmDevControl(id, OZM_DEV_SYNC_OUT_WATCHDOG, c.value), c.result) << c.value;
        EXPECT_EQ((Reg64(0) >> 16) & 0x7FF, c.field) << c.value;
    }
}

// The simulated board is plugged with serial 50000 and an XGA DMD; with no sequence allocated,
// free memory equals total memory.
TEST_F(DevControl, Inquiries) {
    EXPECT_EQ(Inquire(OZM_DEV_SERIAL_NUMBER), 50000);
    EXPECT_EQ(Inquire(OZM_DEV_BOARD_VERSION), 0x402);
    EXPECT_EQ(Inquire(OZM_DEV_DMD_TYPE), OZM_DMD_XGA_07_A);
    EXPECT_EQ(Inquire(OZM_DEV_DMD_ROWS), 768);
    EXPECT_EQ(Inquire(OZM_DEV_DMD_COLUMNS), 1024);
    EXPECT_EQ(Inquire(OZM_DEV_EXTENDED_PIPE_CONTROL), 1);
    EXPECT_EQ(Inquire(OZM_DEV_CONTROL_DIVIDER), 2048);
    EXPECT_EQ(Inquire(OZM_DEV_INPUT_POLARITY), OZM_ACTIVE_LOW);
    EXPECT_EQ(Inquire(OZM_DEV_FREE_MEMORY), Inquire(OZM_DEV_TOTAL_MEMORY));
    EXPECT_GT(Inquire(OZM_DEV_TOTAL_MEMORY), 0);
    EXPECT_EQ(Inquire(OZM_DEV_USB_CONNECTION), 0);
    // 32768 - 32 = 32736 bytes: user offset 0 lands on EEPROM byte 32, as UserEeprom shows.
    EXPECT_EQ(Inquire(OZM_DEV_USER_EEPROM_SIZE), 32768 - 32);
    EXPECT_EQ(Inquire(OZM_DEV_USER_EEPROM_PROTECTED), 0);
    EXPECT_EQ(Inquire(OZM_DEV_SEQUENCER_HOLD), 0);
    EXPECT_EQ(Inquire(OZM_DEV_STATUS_FLAG), 0);
    // The knob sets the status bit the board reports, and the flag follows it on the next inquiry.
    knobs->statusBit33 = true;
    EXPECT_EQ(Inquire(OZM_DEV_STATUS_FLAG), 1);
    // Temperatures: the sensor's raw channels, channel 2 less 1280.
    auto sensor =
        std::dynamic_pointer_cast<sim::TemperatureSensor>(board->i2cDevice(sim::kTempSensorAddress));
    ASSERT_TRUE(sensor);
    // Channel 2 reads 0x1E00 - 1280 = 7680 - 1280 = 6400; channel 0 reads its raw 0x0400 = 1024.
    sensor->setChannel(2, 0x1E00);
    sensor->setChannel(0, 0x0400);
    EXPECT_EQ(Inquire(OZM_DEV_TEMPERATURE_CH2), 0x1E00 - 1280);
    EXPECT_EQ(Inquire(OZM_DEV_TEMPERATURE_CH0), 0x0400);
    // Pointers: nothing is written through an absent one.
    EXPECT_EQ(OzmDevInquire(id, OZM_DEV_SERIAL_NUMBER, nullptr), OZM_HS_NOT_POSSIBLE);
    EXPECT_EQ(OzmDevControlEx(id, OZM_DEV_OUTPUT_PATTERN_0, nullptr), OZM_HS_NOT_POSSIBLE);
    EXPECT_EQ(OzmDevInquireEx(id, OZM_DEV_USER_EEPROM, nullptr), OZM_HS_NOT_POSSIBLE);
    int32_t v = 7;
    // id + 1, wrapped to 1 past 511, is never the allocated id, so the lookup fails before
    // anything is written and v keeps 7.
    EXPECT_EQ(OzmDevInquire(id + 1 > 511 ? 1 : id + 1, OZM_DEV_SERIAL_NUMBER, &v), OZM_HS_INVALID_DEVICE_ID);
    EXPECT_EQ(v, 7);
}

// The device is freed and allocated again because the sensor is looked for when the device is
// allocated; a read of channel 1 is then refused and leaves v at 7.
TEST_F(DevControl, TemperatureWithoutSensor) {
    // A board without the sensor: the device never initialised it.
    OzmDevFree(id);
    board->attachI2cDevice(sim::kTempSensorAddress, nullptr);
    Alloc();
    int32_t v = 7;
    EXPECT_EQ(OzmDevInquire(id, OZM_DEV_TEMPERATURE_CH1, &v), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(v, 7);
}

TEST_F(DevControl, DmdType) {
    // Types 12 and 2 are refused, while 1 is taken and reads back as OZM_DMD_XGA_07_A.
    EXPECT_EQ(OzmDevControl(id, OZM_DEV_DMD_TYPE, 12), OZM_HS_INVALID_PARAMETER); // a 0x401 type
    EXPECT_EQ(OzmDevControl(id, OZM_DEV_DMD_TYPE, 2), OZM_HS_INVALID_PARAMETER);
    ASSERT_EQ(OzmDevControl(id, OZM_DEV_DMD_TYPE, OZM_DMD_1080P_A), OZM_OK);
    EXPECT_EQ(Inquire(OZM_DEV_DMD_TYPE), OZM_DMD_1080P_A);
    // A change of DMD type changes the geometry the device reports: 1080 rows after the switch to
    // 1080p.
    EXPECT_EQ(Inquire(OZM_DEV_DMD_ROWS), 1080);
    ASSERT_EQ(OzmDevControl(id, OZM_DEV_DMD_TYPE, 1), OZM_OK);
    EXPECT_EQ(Inquire(OZM_DEV_DMD_TYPE), OZM_DMD_XGA_07_A);
    // A DMD controller that never reports ready after the change is a failure, not a success.
    knobs->ddcStuck = true;
    knobs->ddcStuckResets = 0;
    EXPECT_EQ(OzmDevControl(id, OZM_DEV_DMD_TYPE, OZM_DMD_WUXGA_A), OZM_HS_INTERNAL_ERROR);
}

TEST_F(DevControl, OutputPatterns) {
    OZM_OUTPUT_PATTERN p{};
    p.period = 4;
    p.polarity = 1;
    p.gate[0] = p.gate[2] = 1;
    const uint64_t before = Reg64(kControlWord);
    p.gate[3] = 2;
    // A gate value of 2 is refused before any write: register 22 is unchanged.
    EXPECT_EQ(OzmDevControlEx(id, OZM_DEV_OUTPUT_PATTERN_1, &p), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(Reg64(kControlWord), before);
    p.gate[3] = 0;
    ASSERT_EQ(OzmDevControlEx(id, OZM_DEV_OUTPUT_PATTERN_1, &p), OZM_OK);
    // Pattern 1 sits in bits 2-3 and pattern 2 in bits 4-5; period 4 with polarity 1 gives 01, and
    // period 0 gives 11.
    EXPECT_EQ((Reg64(kControlWord) >> 2) & 3, 1u); // polarity 1, on
    p.period = 0;
    ASSERT_EQ(OzmDevControlEx(id, OZM_DEV_OUTPUT_PATTERN_2, &p), OZM_OK);
    EXPECT_EQ((Reg64(kControlWord) >> 4) & 3, 3u); // polarity 1, off
    // A failed write: the board keeps what it had; the image returns to it.
    const uint64_t onBoard = Reg64(kControlWord);
    // Makes the next register write fail, so the pattern 0 call below reports
    // OZM_HS_COMMUNICATION_FAILED.
    board->failRequests(sim::request::kRegisterWrite, 1, 31);
    p.period = 3;
    p.polarity = 0;
    EXPECT_EQ(OzmDevControlEx(id, OZM_DEV_OUTPUT_PATTERN_0, &p), OZM_HS_COMMUNICATION_FAILED);
    // The duty flag write sends the cached control word, so bits 0-5 matching what the board held
    // before the failure shows that the failed pattern did not stay in the cache.
    ASSERT_EQ(OzmDevControl(id, OZM_DEV_DUTY_FLAG, 0), OZM_OK); // writes the image as it stands
    EXPECT_EQ(Reg64(kControlWord) & 0x3F, onBoard & 0x3F);
    int32_t v = 0;
    // Output patterns can be set but not inquired through the Ex form.
    EXPECT_EQ(OzmDevInquireEx(id, OZM_DEV_OUTPUT_PATTERN_1, &v), OZM_HS_INVALID_PARAMETER);
}

// OZM_USER_EEPROM_ACCESS with room for data.
struct EepromRecord {
    uint32_t address;
    uint32_t length;
    uint8_t data[64];
};

TEST_F(DevControl, UserEeprom) {
    // The board then accepts EEPROM writes only while pin 13 is driven, and the test checks that
    // the pin is released after the write.
    board->setEepromWriteNeedsPin13(true);
    board->clearI2cTransfers();
    EepromRecord w{0, 4, {'A', 'B', 'C', 'D'}};
    ASSERT_EQ(OzmDevControlEx(id, OZM_DEV_USER_EEPROM, &w), OZM_OK);
    // User offset 0 is EEPROM byte 32, the first byte after the reserved head.
    EXPECT_EQ(board->eeprom()[32], 'A');
    EXPECT_EQ(board->pinMode(13), 0); // released again
    EepromRecord r{0, 4, {}};
    ASSERT_EQ(OzmDevInquireEx(id, OZM_DEV_USER_EEPROM, &r), OZM_OK);
    EXPECT_EQ(std::memcmp(r.data, "ABCD", 4), 0);
    // A failed transfer while the board answers: 1011.
    board->failRequests(sim::request::kAddressedWrite, 1, 31);
    EXPECT_EQ(OzmDevControlEx(id, OZM_DEV_USER_EEPROM, &w), OZM_HS_COMMUNICATION_FAILED);
    // Even the failed transfer wrote nothing below byte 32.
    for (const auto& e : board->eepromWrites())
        EXPECT_GE(e.offset, 32u);
}

// A record of length 0 moves nothing and is done wherever its address lies, for writes and reads alike.
TEST_F(DevControl, UserEepromLengthZeroIsDoneAtAnyAddress) {
    const uint32_t size = 32768 - 32;
    // The addresses cover the last user byte, one past it, far past it, and values where address
    // plus length would overflow 32 bits; with length 0 each call succeeds, the read leaves
    // data[0] at 0x5A, and no write reaches the EEPROM.
    for (const uint32_t address : {0u, size - 1, size, size + 100, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(address);
        EepromRecord rec{address, 0, {0x5A}};
        EXPECT_EQ(OzmDevControlEx(id, OZM_DEV_USER_EEPROM, &rec), OZM_OK);
        EXPECT_EQ(OzmDevInquireEx(id, OZM_DEV_USER_EEPROM, &rec), OZM_OK);
        EXPECT_EQ(rec.data[0], 0x5A);
    }
    EXPECT_TRUE(board->eepromWrites().empty());
}

TEST_F(DevControl, UserEepromLayouts) {
    // A layout whose user area starts at byte 18, over the DDR timing word (bytes 18-25), with a
    // protected head of 2: the word stays protected whatever the layout says.
    OzmDevFree(id);
    const uint8_t codes[3] = {0x0B, 0x12, 0x02};
    board->setEeprom(15, codes);
    Alloc();
    // The protected part covers user offsets 0-7, the EEPROM bytes 18-25 of the timing word, so
    // each single-byte write below offset 8 is refused.
    EXPECT_EQ(Inquire(OZM_DEV_USER_EEPROM_PROTECTED), 8);
    board->clearI2cTransfers();
    for (uint32_t offset = 0; offset < 8; ++offset) {
        EepromRecord w{offset, 1, {0}};
        EXPECT_EQ(OzmDevControlEx(id, OZM_DEV_USER_EEPROM, &w), OZM_HS_INVALID_PARAMETER) << offset;
    }
    EepromRecord w{8, 2, {1, 2}};
    EXPECT_EQ(OzmDevControlEx(id, OZM_DEV_USER_EEPROM, &w), OZM_OK);
    ASSERT_EQ(board->eepromWrites().size(), 1u);
    // User offset 8 is written at EEPROM byte 18 + 8 = 26.
    EXPECT_EQ(board->eepromWrites()[0].offset, 26u);

    // No valid layout: result 1.
    OzmDevFree(id);
    const uint8_t none[3] = {0xFF, 0xFF, 0xFF};
    board->setEeprom(15, none);
    Alloc();
    // Without a valid layout the user size is 0, and writes and reads are both refused.
    EXPECT_EQ(Inquire(OZM_DEV_USER_EEPROM_SIZE), 0);
    EXPECT_EQ(OzmDevControlEx(id, OZM_DEV_USER_EEPROM, &w), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(OzmDevInquireEx(id, OZM_DEV_USER_EEPROM, &w), OZM_HS_INVALID_PARAMETER);
}

TEST_F(DevControl, UserEepromNeedsFirmwareFeature) {
    OzmDevFree(id);
    // A fresh board whose firmware date comes before the feature replaces the one from SetUp.
    board.reset();
    Plug(FatDate(2010, 10, 31)); // before the feature
    Alloc();
    const auto pinsBefore = board->pinHistory().size();
    EepromRecord w{0, 4, {1, 2, 3, 4}};
    // The write is refused before pin 13 is touched or the EEPROM is written; reading still works.
    EXPECT_EQ(OzmDevControlEx(id, OZM_DEV_USER_EEPROM, &w), OZM_HS_UPDATE_REQUIRED);
    EXPECT_EQ(board->pinHistory().size(), pinsBefore);
    EXPECT_TRUE(board->eepromWrites().empty());
    EXPECT_EQ(OzmDevInquireEx(id, OZM_DEV_USER_EEPROM, &w), OZM_OK); // reads regardless
}

TEST_F(DevControl, UsbConnection) {
    driver->unplug(0);
    int32_t v = 0;
    // After the unplug the inquiry returns OZM_HS_DEVICE_REMOVED and also writes that code into v.
    EXPECT_EQ(OzmDevInquire(id, OZM_DEV_USB_CONNECTION, &v), OZM_HS_DEVICE_REMOVED);
    EXPECT_EQ(v, OZM_HS_DEVICE_REMOVED);
    EXPECT_EQ(OzmDevControl(id, OZM_DEV_USB_CONNECTION, 0), OZM_HS_DEVICE_REMOVED); // nothing to find
    driver->plug(0, board);
    // Once the board is back, only 0 is accepted: it reconnects, and a second 0 on a live
    // connection succeeds without doing anything.
    EXPECT_EQ(OzmDevControl(id, OZM_DEV_USB_CONNECTION, 1), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(OzmDevControl(id, OZM_DEV_USB_CONNECTION, 0), OZM_OK);
    EXPECT_EQ(OzmDevInquire(id, OZM_DEV_USB_CONNECTION, &v), OZM_OK);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(OzmDevControl(id, OZM_DEV_USB_CONNECTION, 0), OZM_OK); // alive: nothing to do
}

} // namespace
} // namespace exports
