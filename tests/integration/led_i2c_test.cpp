// OzmLed* and OzmI2C* through the C interface against the simulated board, its LED modules and generic
// I2C devices.
#include <ozm/sim/i2c_register_device.h>
#include <ozm/sim/led_module.h>
#include <ozm/sim/requests.h>

#include "exports_fixture.h"

namespace exports {
namespace {

constexpr uint64_t Pair(uint32_t dac, uint32_t chip) {
    return (uint64_t(chip) << 32) | dac;
}

class Leds : public ExportsTest {
protected:
    void SetUp() override {
        Plug();
        for (unsigned i = 0; i < 3; ++i)
            modules.push_back(sim::LedModule::fit(*board, i, 257));
        Alloc();
    }
    void TearDown() override {
        // Never beyond the rating unless a test overdrove the LED on purpose (it checks the codes itself).
        for (const auto& m : modules) {
            if (!overdriven) {
                EXPECT_LE(m->maxAppliedCurrentA(), m->fittedMaxCurrentA() + 1e-9) << "module " << m->index();
            }
        }
    }
    std::vector<std::shared_ptr<sim::LedModule>> modules;
    bool overdriven = false;
};

TEST_F(Leds, AllocChoosesAFreeModuleOrRefusesThePair) {
    board->clearI2cTransfers();
    int32_t led = 0;
    EXPECT_EQ(OzmLedAlloc(id, 261, nullptr, &led), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(OzmLedAlloc(id, 269, nullptr, &led), OZM_HS_INVALID_PARAMETER);
    EXPECT_TRUE(board->i2cTransfers().empty());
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
    for (const auto& c : refused)
        EXPECT_EQ(OzmLedAlloc(id, 257, &c.pair, &led), c.result) << std::hex << c.pair;

    int32_t a = 0, b = 0, c = 0;
    const uint64_t module1 = Pair(0x1A, 0x42);
    ASSERT_EQ(OzmLedAlloc(id, 257, &module1, &b), OZM_OK);
    ASSERT_EQ(OzmLedAlloc(id, 258, nullptr, &a), OZM_OK); // module 0
    ASSERT_EQ(OzmLedAlloc(id, 257, nullptr, &c), OZM_OK); // modules 0 and 1 in use: module 2
    uint64_t pair = 0;
    ASSERT_EQ(OzmLedInquireEx(id, c, OZM_LED_I2C_ADDRESSES, &pair), OZM_OK);
    EXPECT_EQ(pair, Pair(0x1C, 0x44));
    ASSERT_EQ(OzmLedInquireEx(id, a, OZM_LED_I2C_ADDRESSES, &pair), OZM_OK);
    EXPECT_EQ(pair, Pair(0x18, 0x40));
    EXPECT_EQ(OzmLedAlloc(id, 257, &module1, &led), OZM_HS_DEVICE_NOT_AVAILABLE); // in use
    EXPECT_EQ(OzmLedAlloc(id, 257, nullptr, &led), OZM_HS_NOT_FOUND);             // all in use
    int32_t type = 0;
    ASSERT_EQ(OzmLedInquire(id, a, OZM_LED_TYPE, &type), OZM_OK);
    EXPECT_EQ(type, 258);
    EXPECT_EQ(OzmLedInquireEx(id, a, 2102, &pair), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(OzmLedInquireEx(id, a, OZM_LED_I2C_ADDRESSES, nullptr), OZM_HS_NOT_POSSIBLE);
    EXPECT_EQ(OzmLedControlEx(id, a, OZM_LED_CURRENT, &pair), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(OzmLedControlEx(id % 511 + 1, a, 0, nullptr), OZM_HS_INVALID_DEVICE_ID);
}

TEST_F(Leds, ControlAndInquire) {
    int32_t led = 0;
    ASSERT_EQ(OzmLedAlloc(id, 257, nullptr, &led), OZM_OK);
    EXPECT_FALSE(modules[0]->outputOn());
    int32_t v = 0;
    ASSERT_EQ(OzmLedInquire(id, led, OZM_LED_BRIGHTNESS, &v), OZM_OK);
    EXPECT_EQ(v, 0);

    ASSERT_EQ(OzmLedControl(id, led, OZM_LED_BRIGHTNESS, 100), OZM_OK);
    EXPECT_TRUE(modules[0]->outputOn());
    EXPECT_EQ(modules[0]->dacCode(), 2936);
    ASSERT_EQ(OzmLedInquire(id, led, OZM_LED_MEASURED_CURRENT, &v), OZM_OK);
    EXPECT_EQ(v, 17953);
    ASSERT_EQ(OzmLedInquire(id, led, OZM_LED_TEMPERATURE, &v), OZM_OK);
    EXPECT_EQ(v, 6403); // thermistor reading 2048: 25013 m°C
    ASSERT_EQ(OzmLedInquire(id, led, OZM_LED_ADC_RANGE, &v), OZM_OK);
    EXPECT_EQ(v, 4096);

    EXPECT_EQ(OzmLedControl(id, led, OZM_LED_SWITCH_MODE, 3), OZM_HS_INVALID_PARAMETER);
    ASSERT_EQ(OzmLedControl(id, led, OZM_LED_SWITCH_MODE, 1), OZM_OK);
    EXPECT_FALSE(modules[0]->outputOn());
    EXPECT_EQ(OzmLedInquire(id, led, OZM_LED_TYPE, nullptr), OZM_HS_NOT_POSSIBLE);
    EXPECT_EQ(OzmLedControl(id, 99, OZM_LED_BRIGHTNESS, 10), OZM_HS_INVALID_PARAMETER);
}

// Brightness above 100 % and reference currents above the rating are applied, the DAC code limited to its
// maximum; only when the module does not answer is a current beyond what that code gives a refused value.
TEST_F(Leds, OverdriveIsAppliedUpToTheMaximumCode) {
    overdriven = true;
    int32_t led = 0;
    ASSERT_EQ(OzmLedAlloc(id, 257, nullptr, &led), OZM_OK); // 18 A
    struct Case {
        const char* what;
        int32_t type, value, result;
        uint16_t code;
    } cases[] = {
        {"brightness 101: 18180 mA", OZM_LED_BRIGHTNESS, 101, OZM_OK, 2964},
        {"brightness 200: 36 A", OZM_LED_BRIGHTNESS, 200, OZM_OK, 0x0FFC},
        {"reference 20 A at 100 %", OZM_LED_CURRENT, 20000, OZM_OK, 0x0FFC},
        {"reference INT32_MAX at 200 %", OZM_LED_CURRENT, INT32_MAX, OZM_OK, 0x0FFC},
        // The switch mode applies reference x brightness again: far beyond 32 bits here.
        {"always on", OZM_LED_SWITCH_MODE, 2, OZM_OK, 0x0FFC},
        {"automatic", OZM_LED_SWITCH_MODE, 0, OZM_OK, 0x0FFC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(OzmLedControl(id, led, c.type, c.value), c.result);
        EXPECT_EQ(modules[0]->dacCode(), c.code);
        EXPECT_TRUE(modules[0]->outputOn());
        int32_t v = 0;
        ASSERT_EQ(OzmLedInquire(id, led, c.type, &v), OZM_OK);
        EXPECT_EQ(v, c.value);
    }
    ASSERT_EQ(OzmLedControl(id, led, OZM_LED_CURRENT, 18000), OZM_OK);
    modules[0]->setPresent(false);
    EXPECT_EQ(OzmLedControl(id, led, OZM_LED_BRIGHTNESS, 142), OZM_HS_COMMUNICATION_FAILED); // 25560 mA
    EXPECT_EQ(OzmLedControl(id, led, OZM_LED_BRIGHTNESS, 143), OZM_HS_INVALID_PARAMETER);    // 25740 mA
    modules[0]->setPresent(true);
}

TEST_F(Leds, FreeSwitchesOff) {
    int32_t led = 0;
    ASSERT_EQ(OzmLedAlloc(id, 257, nullptr, &led), OZM_OK);
    ASSERT_EQ(OzmLedControl(id, led, OZM_LED_BRIGHTNESS, 50), OZM_OK);
    EXPECT_TRUE(modules[0]->outputOn());
    ASSERT_EQ(OzmLedFree(id, led), OZM_OK);
    EXPECT_FALSE(modules[0]->outputOn());
    int32_t v = 0;
    EXPECT_EQ(OzmLedFree(id, led), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(OzmLedControl(id, led, OZM_LED_BRIGHTNESS, 10), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(OzmLedInquire(id, led, OZM_LED_BRIGHTNESS, &v), OZM_HS_INVALID_PARAMETER);
    // The module can be had again.
    ASSERT_EQ(OzmLedAlloc(id, 257, nullptr, &led), OZM_OK);
}

class I2c : public ExportsTest {
protected:
    void Fit() {
        small = std::make_shared<sim::ByteRegisterDevice>(256);
        large = std::make_shared<sim::ByteRegisterDevice>(65536);
        board->attachI2cDevice(0x50, small);
        board->attachI2cDevice(0x52, large);
    }
    std::shared_ptr<sim::ByteRegisterDevice> small, large;
};

TEST_F(I2c, RoundTripAndLookup) {
    Plug();
    Fit();
    Alloc();
    const uint8_t bytes[4] = {1, 2, 3, 4};
    uint8_t back[4] = {};
    ASSERT_EQ(OzmI2CWrite(id, 0x50, 0, 1, 0x10, 4, bytes), OZM_OK);
    ASSERT_EQ(OzmI2CRead(id, 0x50, 1, 0x10, 4, back), OZM_OK);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>(bytes, bytes + 4));
    EXPECT_EQ(OzmI2CWrite(id, 0xA0, 0, 1, 0, 4, bytes), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(OzmI2CRead(id, 0x50, 1, 0, 4, nullptr), OZM_HS_NOT_POSSIBLE);
    EXPECT_EQ(OzmI2CWrite(id, 0x60, 0, 1, 0, 4, bytes), OZM_HS_COMMUNICATION_FAILED);
    const OZM_DEVICE_ID other = id % 511 + 1;
    EXPECT_EQ(OzmI2CWrite(other, 0x50, 0, 1, 0, 4, bytes), OZM_HS_INVALID_DEVICE_ID);
    EXPECT_EQ(OzmI2CRead(other, 0x50, 1, 0, 4, back), OZM_HS_INVALID_DEVICE_ID);
    ASSERT_EQ(OzmDevFree(id), OZM_OK);
    EXPECT_EQ(OzmI2CRead(id, 0x50, 1, 0, 4, back), OZM_HS_INVALID_DEVICE_ID);
}

// Address 0 in mode 0 makes address word 0, which the board's USB controller serves from its boot EEPROM:
// a read gives the EEPROM's first bytes, and the general call (bus flag bit 31) writes them with pin 13
// driven. Both reach the board; pin 13 is released afterwards.
TEST_F(I2c, AddressZeroInModeZeroReachesTheBoard) {
    Plug();
    Alloc();
    board->setEepromWriteNeedsPin13(true);
    const std::vector<uint8_t> eeprom = board->eeprom();
    uint8_t back[8] = {};
    board->clearRequestLog();
    EXPECT_EQ(OzmI2CRead(id, 0, 0, 0, 8, back), OZM_OK);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 8), std::vector<uint8_t>(eeprom.begin(), eeprom.begin() + 8));
    EXPECT_EQ(board->countRequests(sim::request::kAddressedRead), 1u);

    const uint8_t bytes[2] = {0x5A, 0xA5};
    board->clearI2cTransfers();
    ASSERT_EQ(OzmI2CWrite(id, 0, int32_t(0x80000000u), 0, 0, 2, bytes), OZM_OK);
    const auto writes = board->eepromWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].offset, 0u);
    EXPECT_EQ(writes[0].length, 2u);
    EXPECT_TRUE(writes[0].pin13Driven);
    EXPECT_TRUE(writes[0].accepted);
    EXPECT_EQ(board->eeprom()[0], 0x5A);
    EXPECT_EQ(board->eeprom()[1], 0xA5);
    EXPECT_EQ(board->pinMode(13), 0);
    // Without the general-call flag address 0 is still refused, before anything is sent.
    board->clearRequestLog();
    EXPECT_EQ(OzmI2CWrite(id, 0, 0, 0, 0, 2, bytes), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(board->countRequests(sim::request::kAddressedWrite), 0u);
}

} // namespace
} // namespace exports
