// LED drivers against LED modules on a simulated board's I2C bus, through the board connection.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "sim_board_test.h"

#include <ozm/platform/clock.h>
#include <ozm/platform/device.h>
#include <ozm/sim/board.h>
#include <ozm/sim/led_module.h>
#include <ozm/sim/pipe_driver.h>

#include "device/result_codes.h"
#include "transport/board_connection.h"
#include "transport/connection_scanner.h"
#include "transport/led_driver.h"

namespace {

namespace pf = ozm::platform;
namespace sim = ozm::sim;
using namespace ozm::v42;
using namespace ozm::transport;

// Reaches the driver's inner steps.
class TestDriver : public CKbfLedDriver {
public:
    using CI2cLedDriver::GetMaxCurrent;
    using CI2cLedDriver::SelectLedType;
    using CKbfLedDriver::CKbfLedDriver;
};

uint64_t AddressPair(int index) {
    return (uint64_t(0x40 + 2 * index) << 32) | uint64_t(0x18 + 2 * index);
}

class Leds : public ozm::simtest::SimBoardTest {
protected:
    void SetUp() override {
        board = driver->plug(0, sim::BoardSpec{});
        CQz2UsbScanner scanner(0, 0);
        ASSERT_TRUE(scanner.Begin());
        while (scanner.Next()) {
            if (scanner.Index() == 0)
                conn.reset(static_cast<COzmConnectionFx2*>(scanner.CreateConnection().release()));
        }
        ASSERT_TRUE(conn);
        mapper.SetConnection(conn.get());
        modules[0] = sim::LedModule::fit(*board, 0, 257);
        modules[1] = sim::LedModule::fit(*board, 1, 266);
    }
    void TearDown() override {
        // The monitor of every fitted module: never beyond the LED's rating unless a test overdrove it on
        // purpose (such a test checks the codes itself).
        for (const auto& m : modules) {
            if (m && !overdriven) {
                EXPECT_LE(m->maxAppliedCurrentA(), m->fittedMaxCurrentA()) << "module " << m->index();
            }
        }
        conn.reset();
    }

    // A driver set up for an internal type on a module index, with the matching address pair.
    TestDriver Make(int type, int index) {
        TestDriver d(&mapper);
        d.SetI2cAddressPair(AddressPair(index));
        EXPECT_TRUE(d.Setup(type, index));
        return d;
    }

    std::shared_ptr<sim::Board> board;
    std::unique_ptr<COzmConnectionFx2> conn;
    CI2cInterfaceMapper<COzmConnectionBridge> mapper;
    std::shared_ptr<sim::LedModule> modules[3];
    bool overdriven = false; // a test drove a module above its rating on purpose
};

TEST_F(Leds, SetupSwitchesTheModuleOnWithNoCurrentThenOff) {
    TestDriver d = Make(2, 0);
    EXPECT_TRUE(d.IsSetUp());
    EXPECT_EQ(d.GetChipAddress(), 0x40);
    EXPECT_EQ(d.GetDacAddress(), 0x18);
    EXPECT_EQ(d.GetReferenceCurrent(), 18000);
    EXPECT_EQ(d.GetBrightnessPercent(), 0);
    EXPECT_EQ(d.GetDacCode(), 0);
    EXPECT_TRUE(d.IsOutputOff());
    EXPECT_FALSE(modules[0]->outputOn());
    // Power-up register 2 is 0x01: its low bits are cleared first, then the output is switched off for
    // brightness 0. A first set-up leaves the measurement registers alone.
    using W = std::pair<uint8_t, uint16_t>;
    EXPECT_EQ(modules[0]->chipWrites(), (std::vector<W>{{2, 0x00}, {2, 0x01}}));

    // The same object set up again restores the measurement set-up.
    EXPECT_TRUE(d.Setup(2, 0));
    EXPECT_EQ(
        modules[0]->chipWrites(),
        (std::vector<W>{{2, 0x00}, {2, 0x01}, {2, 0x00}, {9, 8}, {7, 0}, {8, 4095}, {3, 0}, {2, 0x01}}));
    EXPECT_FALSE(modules[0]->outputOn());
    EXPECT_TRUE(d.IsOutputOff());
}

TEST_F(Leds, SetupRefusesIndexesThatNameNoModule) {
    struct Case {
        int index;
        uint64_t pair;
        bool ok;
    } cases[] = {
        {0, AddressPair(0), true},  {1, AddressPair(1), true},  {1, AddressPair(0), false},
        {3, AddressPair(3), false}, {4, AddressPair(4), false}, {-1, AddressPair(-1), false},
        {2, AddressPair(2), false}, // module 2 is not fitted: it acknowledges nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        TestDriver d(&mapper);
        d.SetI2cAddressPair(c.pair);
        EXPECT_EQ(d.Setup(2, c.index), c.ok);
        EXPECT_EQ(d.IsSetUp(), c.ok);
    }
}

TEST_F(Leds, BrightnessSetsCodeAndSwitch) {
    TestDriver d = Make(2, 0); // type 257: 18 A
    struct Case {
        int percent;
        uint32_t result;
        uint16_t code;
        bool on;
    } cases[] = {
        {100, 0, 2936, true}, // trunc(18 * 150.399763 + 232.598988) = 2939, low bits masked
        {50, 0, 1584, true},  {3, 0, 312, true}, // 540 mA
        {2, 0, 0, false},                        // 360 mA: below the cut, no current, so the output goes off
        {0, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        EXPECT_EQ(d.SetBrightnessPercent(c.percent), c.result);
        EXPECT_EQ(d.GetBrightnessPercent(), c.percent);
        EXPECT_EQ(d.GetDacCode(), c.code);
        EXPECT_EQ(modules[0]->dacCode(), c.code);
        EXPECT_EQ(modules[0]->outputOn(), c.on);
        EXPECT_EQ(d.IsOutputOff(), !c.on);
    }
    // Below the cut the code is 0, whose current is negative, so the output is off.
    EXPECT_EQ(modules[0]->appliedCurrentA(), 0.0);
}

TEST_F(Leds, SwitchingOnWaitsForTheOutputToSettle) {
    TestDriver d = Make(2, 0);
    const uint64_t t0 = clock.nowNs();
    ASSERT_EQ(d.SetBrightnessPercent(50), 0u);
    EXPECT_GE(clock.nowNs() - t0, 5'000'000u);
    const uint64_t t1 = clock.nowNs();
    ASSERT_EQ(d.SetBrightnessPercent(60), 0u); // already on: no wait
    ASSERT_EQ(d.SetBrightnessPercent(0), 0u);  // off: no wait
    EXPECT_LT(clock.nowNs() - t1, 5'000'000u);
}

// Pulsed LEDs are driven above their DC rating: a brightness above 100 % or a reference current above the
// rating is applied. The DAC code is limited to the maximum code, so any current from there up (also one
// whose code would not fit 16 bits) ends at the maximum code. Only negative values are refused up front.
TEST_F(Leds, CurrentsAboveTheRatingAreAppliedUpToTheMaximumCode) {
    overdriven = true;
    TestDriver d = Make(2, 0); // type 257: 18 A
    ASSERT_EQ(d.GetMaxCurrent(), 25660);
    struct Case {
        const char* what;
        int32_t brightness; // -1: keep it and set the reference current instead
        int32_t reference;
        uint32_t result;
        uint16_t code;
    } cases[] = {
        {"brightness 101", 101, 18000, 0, 2964},               // 18180 mA: trunc(2966.9) & 0x0FFC
        {"brightness 142", 142, 18000, 0, 4076},               // 25560 mA, just below the maximum current
        {"brightness 143", 143, 18000, 0, 0x0FFC},             // 25740 mA: limited to the maximum code
        {"brightness 200", 200, 18000, 0, 0x0FFC},             // 36 A
        {"brightness INT32_MAX", INT32_MAX, 18000, 0, 0x0FFC}, // the product passes 32 bits
        {"reference 18001", -1, 18001, 0, 2936},
        {"reference 25660", -1, 25660, 0, 4088},
        {"reference 1000000", -1, 1000000, 0, 0x0FFC},
        {"reference INT32_MAX", -1, INT32_MAX, 0, 0x0FFC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(d.SetReferenceCurrent(18000), 0u);
        ASSERT_EQ(d.SetBrightnessPercent(100), 0u);
        const uint32_t r =
            c.brightness == -1 ? d.SetReferenceCurrent(c.reference) : d.SetBrightnessPercent(c.brightness);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(d.GetBrightnessPercent(), c.brightness == -1 ? 100 : c.brightness);
        EXPECT_EQ(d.GetReferenceCurrent(), c.reference);
        EXPECT_EQ(d.GetDacCode(), c.code);
        EXPECT_EQ(modules[0]->dacCode(), c.code);
        EXPECT_TRUE(modules[0]->outputOn());
    }
    EXPECT_GT(modules[0]->maxAppliedCurrentA(), 25.6);

    // Negative values are refused without a transfer.
    const uint32_t before = modules[0]->transfers();
    EXPECT_EQ(d.SetBrightnessPercent(-1), OZM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(d.SetReferenceCurrent(-1), OZM_ERR_INVALID_ARGUMENT);
    EXPECT_FALSE(d.ApplyCurrent(-1));
    EXPECT_EQ(modules[0]->transfers(), before);
}

// When the module does not answer, a current within what the maximum code can give reads as a failed
// transfer, a current beyond it as a refused value.
TEST_F(Leds, FailedTransfersAboveTheMaximumCurrentAreRefusedValues) {
    TestDriver d = Make(2, 0);
    ASSERT_EQ(d.SetBrightnessPercent(100), 0u);
    modules[0]->setPresent(false);
    struct Case {
        const char* what;
        int32_t brightness; // -1: set the reference current instead
        int32_t reference;
        uint32_t result;
    } cases[] = {
        {"brightness 100", 100, 0, OZM_ERR_RECONNECTED},
        {"brightness 142: 25560 mA", 142, 0, OZM_ERR_RECONNECTED},
        {"brightness 143: 25740 mA", 143, 0, OZM_ERR_INVALID_ARGUMENT},
        {"brightness INT32_MAX", INT32_MAX, 0, OZM_ERR_INVALID_ARGUMENT},
        {"reference 25660", -1, 25660, OZM_ERR_RECONNECTED},
        {"reference 25661", -1, 25661, OZM_ERR_INVALID_ARGUMENT},
        {"reference INT32_MAX", -1, INT32_MAX, OZM_ERR_INVALID_ARGUMENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t r =
            c.brightness == -1 ? d.SetReferenceCurrent(c.reference) : d.SetBrightnessPercent(c.brightness);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(d.GetBrightnessPercent(), 100);
        EXPECT_EQ(d.GetReferenceCurrent(), 18000);
    }
}

TEST_F(Leds, EveryTypeEndsAtTheMaximumCode) {
    overdriven = true;
    // Each type in turn on module 0, swept from off to three times its rating.
    for (const uint16_t publicCode : {257, 258, 259, 260, 262, 263, 264, 265, 266, 267, 268, 270}) {
        SCOPED_TRACE(publicCode);
        modules[0]->setFittedType(publicCode);
        TestDriver d = Make(LedTypeFromPublicCode(publicCode), 0);
        const double imax = d.GetLedType()->dImax;
        EXPECT_EQ(d.GetReferenceCurrent(), int32_t(imax * 1000));
        uint16_t last = 0;
        for (int p = 0; p <= 300; p += 5) {
            ASSERT_EQ(d.SetBrightnessPercent(p), 0u) << p;
            EXPECT_GE(d.GetDacCode(), last) << p;
            EXPECT_LE(d.GetDacCode(), 0x0FFC) << p;
            if (p == 100) {
                EXPECT_LE(modules[0]->appliedCurrentA(), imax);
                EXPECT_GT(modules[0]->appliedCurrentA(), imax - 0.05);
            }
            last = d.GetDacCode();
        }
        EXPECT_EQ(d.GetDacCode(), 0x0FFC);
        EXPECT_EQ(d.Reset(), 0u);
    }
}

TEST_F(Leds, TypeWithLowRatingAtFullBrightness) {
    TestDriver d = Make(11, 1); // type 266: 12 A on module 1
    EXPECT_EQ(d.GetReferenceCurrent(), 12000);
    EXPECT_EQ(d.SetBrightnessPercent(100), 0u);
    EXPECT_EQ(d.GetDacCode(), 2072);
    EXPECT_EQ(modules[1]->dacCode(), 2072);
    EXPECT_LE(modules[1]->appliedCurrentA(), 12.0);
    // The code limit alone would allow about 25 A.
    EXPECT_GT(d.GetMaxCurrent(), 25000);
}

TEST_F(Leds, NotSetUpRefusesChanges) {
    TestDriver d(&mapper);
    d.SetI2cAddressPair(AddressPair(0));
    EXPECT_EQ(d.SetBrightnessPercent(10), OZM_ERR_GENERIC);
    EXPECT_EQ(d.SetReferenceCurrent(1000), OZM_ERR_GENERIC);
    EXPECT_EQ(d.Reset(), OZM_ERR_GENERIC);
    EXPECT_FALSE(d.ApplyCurrent(0));
    EXPECT_FALSE(d.UsesAddress(0x40));
    EXPECT_EQ(modules[0]->transfers(), 0u);
}

TEST_F(Leds, TransferFailuresWithinTheRangeReadAsReconnected) {
    TestDriver d = Make(2, 0);
    ASSERT_EQ(d.SetBrightnessPercent(20), 0u);
    modules[0]->setPresent(false);
    EXPECT_EQ(d.SetBrightnessPercent(50), OZM_ERR_RECONNECTED);
    EXPECT_EQ(d.SetReferenceCurrent(10000), OZM_ERR_RECONNECTED);
    EXPECT_EQ(d.Reset(), OZM_ERR_RECONNECTED);
    EXPECT_EQ(d.GetReferenceCurrent(), 18000);
    modules[0]->setPresent(true);
    EXPECT_EQ(d.SetBrightnessPercent(50), 0u);

    // A lost DAC write is caught by the read-back, although the write's own answer is not looked at.
    modules[0]->failNextTransfers(1);
    EXPECT_EQ(d.SetBrightnessPercent(60), OZM_ERR_RECONNECTED);
    EXPECT_EQ(d.GetBrightnessPercent(), 50);
    EXPECT_EQ(modules[0]->dacCode(), 1584);
}

TEST_F(Leds, DacStatusBitsAreNotPartOfTheCode) {
    modules[0]->setDacStatus(3);
    TestDriver d = Make(2, 0);
    EXPECT_EQ(d.SetBrightnessPercent(100), 0u);
    EXPECT_EQ(modules[0]->dacCode(), 2936);
}

TEST_F(Leds, ResetAndManualSwitching) {
    TestDriver d = Make(2, 0);
    ASSERT_EQ(d.SetBrightnessPercent(50), 0u);
    EXPECT_EQ(d.Reset(), 0u);
    EXPECT_EQ(d.GetBrightnessPercent(), 0);
    EXPECT_EQ(d.GetAutomaticSwitching(), 0);
    EXPECT_EQ(d.GetManualOff(), 1);
    EXPECT_FALSE(modules[0]->outputOn());
    EXPECT_EQ(modules[0]->dacCode(), 0);

    // Manual mode: the switch follows the caller, not the code; off keeps a code ready.
    EXPECT_EQ(d.SetBrightnessPercent(50), 0u);
    EXPECT_FALSE(modules[0]->outputOn());
    EXPECT_EQ(modules[0]->dacCode(), 1584);
    d.SetManualOff(0);
    EXPECT_TRUE(d.ApplyCurrent(9000));
    EXPECT_TRUE(modules[0]->outputOn());
    d.SetAutomaticSwitching(1);
    EXPECT_TRUE(d.ApplyCurrent(0)); // automatic again: no current, off
    EXPECT_FALSE(modules[0]->outputOn());
}

TEST_F(Leds, ReadingsOfTheModule) {
    TestDriver d = Make(2, 0);
    int32_t mA = -1;
    EXPECT_TRUE(d.ReadCurrent(&mA));
    EXPECT_EQ(mA, 0); // off: the ADC's zero reading lies below the line's offset
    ASSERT_EQ(d.SetBrightnessPercent(50), 0u);
    EXPECT_TRUE(d.ReadCurrent(&mA));
    EXPECT_NEAR(mA, 8985, 30); // one ADC step is about 29 mA

    modules[0]->setThermistorAdc(2048);
    modules[0]->setStatusReading(0xABC);
    int32_t raw = 0;
    EXPECT_TRUE(d.ReadRawStatus(&raw));
    EXPECT_EQ(raw, int32_t(0x0ABC0800));
    int32_t mC = 0;
    EXPECT_TRUE(d.ConvertNtcTemperature(&mC, uint32_t(raw) & 0xFFF));
    EXPECT_EQ(mC, 25013);

    modules[0]->setPresent(false);
    EXPECT_FALSE(d.ReadCurrent(&mA));
    EXPECT_FALSE(d.ReadRawStatus(&raw));
}

TEST_F(Leds, ThermistorConversion) {
    TestDriver d(&mapper);
    struct Case {
        uint32_t adc;
        int32_t mC;
    } cases[] = {
        {0, -273150},    {1000, -2020},   {2048, 25013},
        {4095, -273150}, {5000, -273150}, {0xFFFFFFFF, -273150}, // no ratio: no temperature
    };
    for (const auto& c : cases) {
        int32_t mC = 1;
        EXPECT_TRUE(d.ConvertNtcTemperature(&mC, c.adc));
        EXPECT_EQ(mC, c.mC) << c.adc;
    }
}

TEST_F(Leds, JunctionTemperatureEstimate) {
    TestDriver none(&mapper);
    EXPECT_EQ(none.EstimateLedTemperature(30000), 0);

    TestDriver d = Make(2, 0);
    EXPECT_EQ(d.EstimateLedTemperature(30000), 30000); // code 0: no current, no heat
    ASSERT_EQ(d.SetBrightnessPercent(100), 0u);
    // I = (2936 - 232.598988) / 150.399763 = 17.9748 A, Vf(I) = 2.29950 V:
    // 0.6 K/W x (41.333 W electrical - 5.792 W optical) = 21.324 K.
    EXPECT_EQ(d.EstimateLedTemperature(30000), 51324);
}

TEST_F(Leds, AddressesAndCopies) {
    TestDriver d = Make(11, 1);
    EXPECT_TRUE(d.UsesAddress(0x42));
    EXPECT_TRUE(d.UsesAddress(0x1A));
    EXPECT_FALSE(d.UsesAddress(0x40));
    EXPECT_FALSE(d.UsesAddress(0x18));

    // The device keeps a copy of the driver that was set up on the stack.
    std::unique_ptr<CCommonLedDriver> kept = std::make_unique<CKbfLedDriver>(d);
    EXPECT_EQ(kept->SetBrightnessPercent(100), 0u);
    EXPECT_EQ(kept->GetBrightnessPercent(), 100);
    EXPECT_EQ(modules[1]->dacCode(), 2072);
    EXPECT_EQ(kept->Reset(), 0u);
    EXPECT_FALSE(modules[1]->outputOn());
}

TEST_F(Leds, TypeSelection) {
    TestDriver d(&mapper);
    struct Case {
        int type;
        bool ok;
        bool record;
    } cases[] = {{2, true, true},   {15, true, true}, {0, true, false},  {4, true, false},
                 {14, true, false}, {1, false, true}, {16, false, true}, {-1, false, true}};
    ASSERT_TRUE(d.SelectLedType(2));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_TRUE(d.SelectLedType(2));
        EXPECT_EQ(d.SelectLedType(c.type), c.ok);
        // A refused number changes nothing; a number without a row selects no type.
        EXPECT_EQ(d.GetLedType() != nullptr, c.record);
    }

    // Set up without a type: without a setting line every current gives code 0, and the output stays off.
    TestDriver none(&mapper);
    none.SetI2cAddressPair(AddressPair(0));
    ASSERT_TRUE(none.Setup(0, 0));
    EXPECT_EQ(none.GetReferenceCurrent(), 0);
    EXPECT_EQ(none.SetBrightnessPercent(100), 0u);
    EXPECT_EQ(none.SetReferenceCurrent(10000), 0u);
    EXPECT_EQ(none.GetDacCode(), 0);
    EXPECT_FALSE(modules[0]->outputOn());
}

} // namespace
