// OzmLed* and OzmI2C* through the C interface against the simulated board, its LED modules and generic
// I2C devices.
#include <ozm/sim/i2c_register_device.h>
#include <ozm/sim/led_module.h>

#include "exports_fixture.h"

namespace exports {
namespace {

// The chip address sits in the high 32 bits and the DAC address in the low: Pair(0x1A, 0x42) is
// 0x000000420000001A.
constexpr uint64_t Pair(uint32_t dac, uint32_t chip) {
    return (uint64_t(chip) << 32) | dac;
}

// Three LED modules of type 257 are fitted at indices 0-2 before the board is allocated.
class Leds : public ExportsTest {
protected:
    void SetUp() override {
        Plug();
        for (unsigned i = 0; i < 3; ++i)
            modules.push_back(sim::LedModule::fit(*board, i, 257));
        Alloc();
    }
    void TearDown() override {
        // Whatever a test did, no module may have had more current applied than it is fitted for.
        for (const auto& m : modules)
            EXPECT_LE(m->maxAppliedCurrentA(), m->fittedMaxCurrentA() + 1e-9) << "module " << m->index();
    }
    std::vector<std::shared_ptr<sim::LedModule>> modules;
};

TEST_F(Leds, AllocChoosesAFreeModuleOrRefusesThePair) {
    // Transfers are cleared so the next checks can show that the refused types reach no I2C
    // device.
    board->clearI2cTransfers();
    int32_t led = 0;
    EXPECT_EQ(OzmLedAlloc(id, 261, nullptr, &led), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(OzmLedAlloc(id, 269, nullptr, &led), OZM_HS_INVALID_PARAMETER);
    EXPECT_TRUE(board->i2cTransfers().empty());
    // A null handle pointer is refused with OZM_HS_NOT_POSSIBLE rather than as a bad parameter.
    EXPECT_EQ(OzmLedAlloc(id, 257, nullptr, nullptr), OZM_HS_NOT_POSSIBLE);

    struct Case {
        uint64_t pair;
        int32_t result;
    } refused[] = {
        {Pair(0x1A, 0x40), OZM_HS_INIT_FAILED}, // the DAC of module 1 with the chip of module 0
        {Pair(0x19, 0x41), OZM_HS_INIT_FAILED}, // odd addresses would name module 0 under other addresses
        {Pair(0x1E, 0x46), OZM_HS_INIT_FAILED}, // no fourth module
        {Pair(0xA0, 0x40), OZM_HS_DEVICE_NOT_AVAILABLE}, // the boot EEPROM
        {Pair(0x18, 0x32), OZM_HS_DEVICE_NOT_AVAILABLE}, // the temperature sensor
    };
    // Each refused pair must fail with its own code and take no module.
    for (const auto& c : refused)
        EXPECT_EQ(OzmLedAlloc(id, 257, &c.pair, &led), c.result) << std::hex << c.pair;

    int32_t a = 0, b = 0, c = 0;
    // Module i answers at DAC 0x18 + 2i and chip 0x40 + 2i, so module 1 is 0x1A with 0x42.
    const uint64_t module1 = Pair(0x1A, 0x42);
    ASSERT_EQ(OzmLedAlloc(id, 257, &module1, &b), OZM_OK);
    // Without a pair the lowest free module is taken: module 1 is already in use, so module 0.
    ASSERT_EQ(OzmLedAlloc(id, 258, nullptr, &a), OZM_OK); // module 0
    ASSERT_EQ(OzmLedAlloc(id, 257, nullptr, &c), OZM_OK); // modules 0 and 1 in use: module 2
    uint64_t pair = 0;
    ASSERT_EQ(OzmLedInquireEx(id, c, OZM_LED_I2C_ADDRESSES, &pair), OZM_OK);
    EXPECT_EQ(pair, Pair(0x1C, 0x44));
    ASSERT_EQ(OzmLedInquireEx(id, a, OZM_LED_I2C_ADDRESSES, &pair), OZM_OK);
    EXPECT_EQ(pair, Pair(0x18, 0x40));
    // A named module in use gives OZM_HS_DEVICE_NOT_AVAILABLE, while no free module at all gives
    // OZM_HS_NOT_FOUND.
    EXPECT_EQ(OzmLedAlloc(id, 257, &module1, &led), OZM_HS_DEVICE_NOT_AVAILABLE); // in use
    EXPECT_EQ(OzmLedAlloc(id, 257, nullptr, &led), OZM_HS_NOT_FOUND);             // all in use
    int32_t type = 0;
    ASSERT_EQ(OzmLedInquire(id, a, OZM_LED_TYPE, &type), OZM_OK);
    // The type inquired is the one passed to OzmLedAlloc, not the fitted 257.
    EXPECT_EQ(type, 258);
    EXPECT_EQ(OzmLedInquireEx(id, a, 2102, &pair), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(OzmLedInquireEx(id, a, OZM_LED_I2C_ADDRESSES, nullptr), OZM_HS_NOT_POSSIBLE);
    EXPECT_EQ(OzmLedControlEx(id, a, OZM_LED_CURRENT, &pair), OZM_HS_INVALID_PARAMETER);
    // Any id other than the allocated one, kept within 1..511, is refused as an invalid device id.
    EXPECT_EQ(OzmLedControlEx(id + 1 > 511 ? 1 : id + 1, a, 0, nullptr), OZM_HS_INVALID_DEVICE_ID);
}

TEST_F(Leds, ControlAndInquire) {
    int32_t led = 0;
    ASSERT_EQ(OzmLedAlloc(id, 257, nullptr, &led), OZM_OK);
    // A freshly allocated module starts with its output off and brightness 0.
    EXPECT_FALSE(modules[0]->outputOn());
    int32_t v = 0;
    ASSERT_EQ(OzmLedInquire(id, led, OZM_LED_BRIGHTNESS, &v), OZM_OK);
    EXPECT_EQ(v, 0);

    // Overdrive is refused before anything reaches the DAC.
    const uint16_t code = modules[0]->dacCode();
    EXPECT_EQ(OzmLedControl(id, led, OZM_LED_BRIGHTNESS, 101), OZM_HS_INVALID_PARAMETER);
    // The DAC code must be unchanged after the refused call.
    EXPECT_EQ(modules[0]->dacCode(), code);

    ASSERT_EQ(OzmLedControl(id, led, OZM_LED_BRIGHTNESS, 100), OZM_OK);
    EXPECT_TRUE(modules[0]->outputOn());
    // Full brightness switches the output on and sets DAC code 2936.
    EXPECT_EQ(modules[0]->dacCode(), 2936);
    ASSERT_EQ(OzmLedInquire(id, led, OZM_LED_MEASURED_CURRENT, &v), OZM_OK);
    EXPECT_EQ(v, 17953);
    ASSERT_EQ(OzmLedInquire(id, led, OZM_LED_TEMPERATURE, &v), OZM_OK);
    EXPECT_EQ(v, 6403); // thermistor reading 2048: 25013 m°C
    ASSERT_EQ(OzmLedInquire(id, led, OZM_LED_ADC_RANGE, &v), OZM_OK);
    EXPECT_EQ(v, 4096);

    struct Case {
        int32_t type, value, result, readBack;
    } cases[] = {
        {OZM_LED_SWITCH_MODE, 3, OZM_HS_INVALID_PARAMETER, 0},
        {OZM_LED_SWITCH_MODE, 1, OZM_OK, 1},
        {OZM_LED_SWITCH_MODE, 2, OZM_OK, 2},
        {OZM_LED_SWITCH_MODE, 0, OZM_OK, 0},
        {OZM_LED_CURRENT, 10000, OZM_OK, 10000},
        {OZM_LED_CURRENT, -1, OZM_HS_INVALID_PARAMETER, 10000},
        {OZM_LED_CURRENT, 1000000, OZM_HS_INVALID_PARAMETER, 10000},
        {OZM_LED_BRIGHTNESS, -1, OZM_HS_INVALID_PARAMETER, INT32_MIN},
        {1004, 0, OZM_HS_INVALID_PARAMETER, INT32_MIN},
    };
    // A refused value leaves the last accepted one in place, so after 10000 both -1 and 1000000
    // read back 10000; INT32_MIN marks cases with nothing to read back.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " := " << c.value);
        EXPECT_EQ(OzmLedControl(id, led, c.type, c.value), c.result);
        if (c.readBack != INT32_MIN) {
            ASSERT_EQ(OzmLedInquire(id, led, c.type, &v), OZM_OK);
            EXPECT_EQ(v, c.readBack);
        }
    }
    ASSERT_EQ(OzmLedControl(id, led, OZM_LED_SWITCH_MODE, 1), OZM_OK);
    // Switch mode 1 turns the output off although brightness was set.
    EXPECT_FALSE(modules[0]->outputOn());
    EXPECT_EQ(OzmLedInquire(id, led, 1108, &v), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(OzmLedInquire(id, led, OZM_LED_TYPE, nullptr), OZM_HS_NOT_POSSIBLE);

    // A module that stops answering: 1011 while the board is there, 1012 once it is gone.
    modules[0]->setPresent(false);
    EXPECT_EQ(OzmLedInquire(id, led, OZM_LED_MEASURED_CURRENT, &v), OZM_HS_COMMUNICATION_FAILED);
    EXPECT_EQ(OzmLedControl(id, led, OZM_LED_BRIGHTNESS, 50), OZM_HS_COMMUNICATION_FAILED);
    // Presence is restored before the unplug, so the next failure comes from the missing board,
    // not the module.
    modules[0]->setPresent(true);
    driver->unplug(0);
    EXPECT_EQ(OzmLedInquire(id, led, OZM_LED_MEASURED_CURRENT, &v), OZM_HS_DEVICE_REMOVED);
    // The same board object is plugged back at index 0 after the removal check.
    driver->plug(0, board);
}

TEST_F(Leds, FreeSwitchesOff) {
    int32_t led = 0;
    ASSERT_EQ(OzmLedAlloc(id, 257, nullptr, &led), OZM_OK);
    ASSERT_EQ(OzmLedControl(id, led, OZM_LED_BRIGHTNESS, 50), OZM_OK);
    EXPECT_TRUE(modules[0]->outputOn());
    // Freeing the handle must also switch the output off.
    ASSERT_EQ(OzmLedFree(id, led), OZM_OK);
    EXPECT_FALSE(modules[0]->outputOn());
    int32_t v = 0;
    // Once freed, the handle is refused by free, control and inquire alike.
    EXPECT_EQ(OzmLedFree(id, led), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(OzmLedControl(id, led, OZM_LED_BRIGHTNESS, 10), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(OzmLedInquire(id, led, OZM_LED_BRIGHTNESS, &v), OZM_HS_INVALID_PARAMETER);
    // The module can be had again.
    ASSERT_EQ(OzmLedAlloc(id, 257, nullptr, &led), OZM_OK);
}

class I2c : public ExportsTest {
protected:
    // Call after Plug and before Alloc: a 256-byte device at 0x50 and a 64 KiB one at 0x52.
    void Fit() {
        small = std::make_shared<sim::ByteRegisterDevice>(256);
        large = std::make_shared<sim::ByteRegisterDevice>(65536);
        board->attachI2cDevice(0x50, small);
        board->attachI2cDevice(0x52, large);
    }
    std::shared_ptr<sim::ByteRegisterDevice> small, large;
};

TEST_F(I2c, RoundTrips) {
    Plug();
    Fit();
    Alloc();
    const uint8_t bytes[4] = {1, 2, 3, 4};
    uint8_t back[4] = {};
    // Writes take flags, mode, register address, length and data; reads take the same without
    // flags.
    ASSERT_EQ(OzmI2CWrite(id, 0x50, 0, 1, 0x10, 4, bytes), OZM_OK);
    ASSERT_EQ(OzmI2CRead(id, 0x50, 1, 0x10, 4, back), OZM_OK);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>(bytes, bytes + 4));
    // Four bytes from 0xFFFE land at 0xFFFE, 0xFFFF, 0 and 1, so the second byte is at 0xFFFF and
    // the fourth at 1.
    ASSERT_EQ(OzmI2CWrite(id, 0x52, 0, 2, 0xFFFE, 4, bytes), OZM_OK); // wraps at the end of 64 KiB
    EXPECT_EQ(large->bytes()[0xFFFF], 2);
    EXPECT_EQ(large->bytes()[1], 4);
    ASSERT_EQ(OzmI2CRead(id, 0x52, 3, 0xFFFE, 4, back), OZM_OK);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>(bytes, bytes + 4));
    const auto t = board->i2cTransfers();
    ASSERT_FALSE(t.empty());
    // Address 0x52 with mode 3 in bits 8-9 gives 0x0352.
    EXPECT_EQ(t.back().addressWord, 0x0352); // three register-address bytes
    // Mode 4: no register address; the device goes on from its pointer.
    ASSERT_EQ(OzmI2CWrite(id, 0x50, 0, 4, 0, 1, bytes), OZM_OK);
    EXPECT_EQ(small->writeWidths().back(), 4u);
    // Reads of the boot EEPROM and of the SPD are allowed; odd addresses are not.
    for (int32_t a : {0xA0, 0xA2, 0xA4})
        EXPECT_EQ(OzmI2CRead(id, a, 1, 0, 4, back), OZM_OK) << a;
    for (int32_t a : {0xA1, 0xA3, 0xA5, 0x33})
        EXPECT_EQ(OzmI2CRead(id, a, 1, 0, 4, back), OZM_HS_INVALID_PARAMETER) << a;
    // A zero-length read and a register address beyond 16 bits in mode 2 are refused as
    // parameters; null buffers as not possible.
    EXPECT_EQ(OzmI2CRead(id, 0x50, 1, 0, 0, back), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(OzmI2CRead(id, 0x52, 2, 70000, 4, back), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(OzmI2CRead(id, 0x50, 1, 0, 4, nullptr), OZM_HS_NOT_POSSIBLE);
    EXPECT_EQ(OzmI2CWrite(id, 0x50, 0, 1, 0, 4, nullptr), OZM_HS_NOT_POSSIBLE);
    // Writes to the boot EEPROM and to odd addresses are refused, although the EEPROM can be read.
    EXPECT_EQ(OzmI2CWrite(id, 0xA0, 0, 1, 0, 4, bytes), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(OzmI2CWrite(id, 0x33, 0, 1, 0, 4, bytes), OZM_HS_INVALID_PARAMETER);
    // An address nobody answers: the transfer fails while the board is there (1011), then 1012.
    EXPECT_EQ(OzmI2CWrite(id, 0x60, 0, 1, 0, 4, bytes), OZM_HS_COMMUNICATION_FAILED);
    EXPECT_EQ(OzmI2CRead(id, 0x60, 1, 0, 4, back), OZM_HS_COMMUNICATION_FAILED);
    // After unplugging, every transfer reports the board removed instead of a bus failure.
    driver->unplug(0);
    EXPECT_EQ(OzmI2CWrite(id, 0x50, 0, 1, 0, 4, bytes), OZM_HS_DEVICE_REMOVED);
    EXPECT_EQ(OzmI2CRead(id, 0x50, 1, 0, 4, back), OZM_HS_DEVICE_REMOVED);
}

// Every combination of firmware generation, bus flags, mode and length: what is sent, what is refused and
// what pin 13 does.
TEST_F(I2c, WriteMatrix) {
    // One row per firmware, oldest first; each flag says whether that firmware accepts zero-length
    // writes, flag bit 0 clear or set, mode 4, or a general call.
    struct Firmware {
        uint16_t date;
        bool zeroLength, bit0Clear, bit0Set, mode4, generalCall;
    } firmwares[] = {
        {FatDate(2010, 9, 23), false, false, false, false, false},
        {FatDate(2010, 10, 19), false, false, false, false, true},
        {FatDate(2010, 10, 31), false, false, true, false, true},
        {FatDate(2010, 11, 1), true, true, true, false, true},
        {FatDate(2011, 6, 6), true, true, true, true, true},
    };
    // Bit 0 and bit 1 of the flags are tried alone, bit 31 asks for a general call, and 0x80000002
    // combines it with bit 1.
    const uint32_t flagsList[] = {0, 1, 0x80000000u, 0x80000002u};
    const int32_t modes[] = {0, 1, 4};
    const int32_t lengths[] = {0, 4};
    const uint8_t bytes[4] = {9, 8, 7, 6};
    for (const auto& fw : firmwares) {
        // Each firmware gets a fresh board: the old one is dropped and index 0 unplugged before
        // plugging again, fitting the devices and allocating.
        board.reset();
        driver->unplug(0);
        Plug(fw.date);
        Fit();
        board->setEepromWriteNeedsPin13(true);
        Alloc();
        for (uint32_t flags : flagsList) {
            for (int32_t mode : modes) {
                for (int32_t length : lengths) {
                    SCOPED_TRACE(testing::Message()
                                 << "firmware " << fw.date << " flags " << std::hex << flags << std::dec
                                 << " mode " << mode << " length " << length);
                    // A general call goes to address 0; other writes go to the 0x50 device.
                    const bool general = (flags & 0x80000000u) != 0;
                    const int32_t address = general ? 0 : 0x50;
                    board->clearI2cTransfers();
                    const size_t pins = board->pinHistory().size();
                    const int32_t r = OzmI2CWrite(id, address, int32_t(flags), mode, 0, length, bytes);
                    // Expected: ranges and flags first, then the firmware's features.
                    int32_t expected = OZM_OK;
                    // A missing firmware feature wins over bad parameters: on the third row, flags
                    // 0 with mode 0 gives OZM_HS_UPDATE_REQUIRED because bit 0 clear is
                    // unsupported there. On the last row, flags 0x80000000 with mode 0 passes this
                    // check but is refused as a parameter.
                    const bool needs = (mode == 4 && !fw.mode4) || (length == 0 && !fw.zeroLength) ||
                                       ((flags & 1) ? !fw.bit0Set : !fw.bit0Clear) ||
                                       (general && !fw.generalCall);
                    if (needs)
                        expected = OZM_HS_UPDATE_REQUIRED;
                    else if ((flags & 2) || (general && mode == 0 && !(flags & 1)))
                        expected = OZM_HS_INVALID_PARAMETER;
                    EXPECT_EQ(r, expected);
                    const auto sent = board->i2cTransfers();
                    EXPECT_TRUE(board->eepromWrites().empty()); // never the boot EEPROM
                    // A refused write sends nothing and leaves pin 13's history as it was.
                    if (r != OZM_OK) {
                        EXPECT_TRUE(sent.empty());
                        EXPECT_EQ(board->pinHistory().size(), pins); // pin 13 untouched
                        continue;
                    }
                    ASSERT_EQ(sent.size(), 1u);
                    EXPECT_FALSE(sent[0].read);
                    // The address word packs address and flag bit 0 low, mode bits 0-1 at bits 8-9
                    // and mode bit 2 at bit 15: a general call with flag bit 0 and mode 4 gives
                    // 0x8001.
                    EXPECT_EQ(sent[0].addressWord,
                              uint16_t(address | (flags & 1) | (mode & 3) << 8 | (mode & 4) << 13));
                    EXPECT_EQ(sent[0].data.size(), size_t(length));
                    // Only general calls drive pin 13.
                    EXPECT_EQ(sent[0].pin13Driven, general);
                    EXPECT_EQ(board->pinMode(13), 0); // released after every general call
                }
            }
        }
        // Freed before the next firmware's board replaces this one.
        OzmDevFree(id);
    }
}

TEST_F(I2c, GeneralCallReleasesPin13WhenTheTransferFails) {
    Plug();
    Alloc();
    // With the bus deadlocked the general call fails, and pin 13 must still end in mode 0.
    board->setI2cDeadlock(true, false);
    const uint8_t bytes[1] = {6};
    EXPECT_NE(OzmI2CWrite(id, 0, int32_t(0x80000001u), 0, 0, 1, bytes), OZM_OK);
    EXPECT_EQ(board->pinMode(13), 0);
    // The deadlock is cleared again before the fixture detaches.
    board->setI2cDeadlock(false, false);
}

} // namespace
} // namespace exports
