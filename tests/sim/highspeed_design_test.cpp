// The high-speed design's register file, board reset pulses, and the devices and checks of the I2C bus.
#include "sim_fixture.h"

#include <ozm/sim/highspeed_design.h>
#include <ozm/sim/i2c_devices.h>

namespace ozm::sim::test {
namespace {

using platform::kErrorGenFailure;
using platform::kErrorInvalidParameter;

// Fixture for the high-speed design with DDC busy timed by the clock rather than by read count.
// Register n is addressed at byte 8*n.
class HighSpeed : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        knobs = useHighSpeedKnobs(*board);
        knobs->ddcBusyReads = 0; // DDC busy is timed by the clock here
        ASSERT_TRUE(board->preconfigure(kHighSpeedDesignId));
    }
    uint64_t reg(unsigned n) {
        Reply r = send(request::kRegisterRead, In{0, uint8_t(8 * n), 8, 0}, 8);
        EXPECT_TRUE(r.ok);
        return uint64_t(le32(r.out)) | (uint64_t(le32(r.out, 4)) << 32);
    }
    bool writeReg(unsigned n, uint64_t v) {
        return send(request::kRegisterWrite,
                    In{0, uint8_t(8 * n), 8, 0}.u32(uint32_t(v)).u32(uint32_t(v >> 32)))
            .ok;
    }
    // Pin 12 held low for `ms` on the shared clock.
    void resetPulse(uint32_t ms) {
        // Pin 12 goes to mode 1, is driven low, is held for ms on the shared clock, then is driven
        // high and returned to mode 0.
        ASSERT_TRUE(send(request::kGpioSetMode, In{12, 1}).ok);
        ASSERT_TRUE(send(request::kGpioSet, In{12, 0}).ok);
        clock.advanceMs(ms);
        ASSERT_TRUE(send(request::kGpioSet, In{12, 1}).ok);
        ASSERT_TRUE(send(request::kGpioSetMode, In{12, 0}).ok);
    }

    std::shared_ptr<HighSpeedKnobs> knobs;
};

TEST_F(HighSpeed, StatusRegistersAreComputedAndReadOnly) {
    EXPECT_EQ(reg(30), kDefaultStatus30);
    // Register 30 ignores writes and reads back knobs->status30.
    EXPECT_TRUE(writeReg(30, 0));
    EXPECT_EQ(reg(30), kDefaultStatus30);
    knobs->status30 = 0x0080000000000000ull;
    EXPECT_EQ(reg(30), 0x0080000000000000ull);

    EXPECT_EQ(reg(14), 0u); // 1080p, DDC idle
    EXPECT_TRUE(writeReg(14, ~0ull));
    EXPECT_EQ(reg(14), 0u);
    knobs->dmdCode = 7;
    knobs->statusBit33 = true;
    // With bits 36 and 37 of register 1 set, register 14 shows dmdCode at bit 18 plus bits 14, 32
    // and 33. For example, dmdCode 7 adds 0x1C0000.
    EXPECT_TRUE(writeReg(1, (1ull << 36) | (1ull << 37)));
    EXPECT_EQ(reg(14), (7ull << 18) | (1ull << 14) | (1ull << 32) | (1ull << 33));
    // 16 bytes across registers 9 and 10, and any byte range within the 256.
    ASSERT_TRUE(send(request::kRegisterWrite, In{0, 72, 16, 0}.u32(1).u32(2).u32(3).u32(4)).ok);
    EXPECT_EQ(reg(9), 0x0000000200000001ull);
    EXPECT_EQ(reg(10), 0x0000000400000003ull);
}

TEST_F(HighSpeed, DdcBusyAfterDoneAndStuckUntilResets) {
    knobs->ddcBusyMs = 30;
    // The fresh preconfigure restarts the 30 ms busy window, so bit 13 is set until exactly 30 ms
    // have passed.
    ASSERT_TRUE(board->preconfigure(kHighSpeedDesignId));
    EXPECT_EQ(reg(14) & (1u << 13), 1u << 13);
    clock.advanceMs(30);
    EXPECT_EQ(reg(14) & (1u << 13), 0u);

    knobs->ddcStuck = true;
    // ddcStuck clears only after ddcStuckResets board resets. The 5 ms pulse counts as short, not
    // as a reset, and the 20 ms and 25 ms pulses are the two resets.
    knobs->ddcStuckResets = 2;
    EXPECT_NE(reg(14) & (1u << 13), 0u);
    resetPulse(5); // too short: ignored
    EXPECT_EQ(board->shortResetPulses(), 1u);
    resetPulse(20);
    EXPECT_NE(reg(14) & (1u << 13), 0u);
    resetPulse(25);
    EXPECT_EQ(board->boardResets(), 2u);
    EXPECT_EQ(reg(14) & (1u << 13), 0u);
    // A board reset leaves the FPGA configured unless setResetDropsFpga is on.
    EXPECT_TRUE(board->fpgaDone());

    board->setResetDropsFpga(true);
    resetPulse(20);
    EXPECT_FALSE(board->fpgaDone());
}

TEST_F(HighSpeed, BuildTimeThatDoesNotStick) {
    // While buildTimeIgnored is set, register 3 drops writes for the first 50 ms after
    // configuration and keeps them afterwards.
    knobs->buildTimeIgnored = true;
    knobs->buildTimeIgnoredMs = 50;
    ASSERT_TRUE(board->preconfigure(kHighSpeedDesignId));
    EXPECT_TRUE(writeReg(3, 1234));
    EXPECT_EQ(reg(3), 0u);
    clock.advanceMs(50);
    EXPECT_TRUE(writeReg(3, 1234));
    EXPECT_EQ(reg(3), 1234u);
}

TEST_F(HighSpeed, IdentityStampSurvivesReplugNotPowerCycle) {
    // Register 2 sits at byte 16. A USB replug keeps its value, while a power cycle leaves the
    // register file empty.
    ASSERT_TRUE(writeReg(2, 77));
    ASSERT_TRUE(driver->replug(0));
    EXPECT_EQ(board->registers(16, 1), std::vector<uint8_t>{77});
    ASSERT_TRUE(driver->powerCycle(0));
    EXPECT_TRUE(board->registers(16, 1).empty());
}

TEST_F(SimFixture, I2cWordChecksAndDevices) {
    // Width code 5-7 and bits 10-11 are refused by the bus.
    for (uint16_t hi : {0x8132, 0x0532, 0x0932})
        EXPECT_EQ(send(request::kAddressedRead, In().u16(3).u16(1).u16(hi), 1).error, kErrorInvalidParameter)
            << hi;
    // The sensor: width-0 reads start at register 0; a write with address bit 0 reaches the same device.
    ASSERT_TRUE(send(request::kAddressedWrite, In().u16(3).u16(1).u16(0x0133).u8(22)).ok);
    auto sensor = std::dynamic_pointer_cast<TemperatureSensor>(board->i2cDevice(kTempSensorAddress));
    ASSERT_TRUE(sensor);
    EXPECT_EQ(sensor->reg(3), 22);
    // The address word is recorded exactly as sent, bit 0 included.
    EXPECT_EQ(board->lastI2cAddressWord(), 0x0133);
    Reply r = send(request::kAddressedRead, In().u16(18).u16(1).u16(0x0132), 1);
    EXPECT_EQ(r.out[0], 0x1E);
    // Only writes to register 48 fail, with a general failure.
    sensor->failWriteOf(48);
    EXPECT_EQ(send(request::kAddressedWrite, In().u16(48).u16(1).u16(0x0132).u8(0)).error, kErrorGenFailure);
    // The SPD EEPROM's default module and its checksum.
    r = send(request::kAddressedRead, In().u16(0).u16(64).u16(0x01A4), 64);
    ASSERT_TRUE(r.ok);
    // Byte 63 of the SPD data is the low byte of the sum of bytes 0-62.
    unsigned sum = 0;
    for (int i = 0; i < 63; ++i)
        sum += r.out[size_t(i)];
    EXPECT_EQ(r.out[63], uint8_t(sum));
    EXPECT_EQ(r.out[63], 0xE1);
    // Power cycle: the sensor's configuration is gone.
    ASSERT_TRUE(driver->powerCycle(0));
    // The sensor object outlives the power cycle, but its register 3 is reset to 0.
    EXPECT_EQ(sensor->reg(3), 0);
}

// While deadlocked, sensor reads fail but the boot EEPROM still answers. The raw status reads
// 0x44, and the recovery read at 0x6004 clears it only when recoverable.
TEST_F(SimFixture, I2cDeadlock) {
    const auto status = [&] { return send(request::kI2cRawRead, In().u8(0).u16(0).u16(1).u8(0), 1).out[0]; };
    const auto recover = [&] {
        return send(request::kI2cRawRead, In().u8(0).u16(0x6004).u16(2).u8(0), 2).out;
    };
    for (bool recoverable : {true, false}) {
        SCOPED_TRACE(recoverable);
        // The deadlock is set anew on each pass, since the first pass recovered from it.
        board->setI2cDeadlock(true, recoverable);
        EXPECT_EQ(send(request::kAddressedRead, In().u16(2).u16(1).u16(0x0132), 1).error, kErrorGenFailure);
        EXPECT_TRUE(send(request::kAddressedRead, In().u16(0).u16(4).u16(0), 4).ok); // boot EEPROM
        EXPECT_EQ(status(), 0x44);
        EXPECT_EQ(recover(), (std::vector<uint8_t>{0x00, uint8_t(recoverable ? 0x00 : 0x44)}));
        EXPECT_EQ(board->i2cDeadlocked(), !recoverable);
    }
    ASSERT_TRUE(driver->powerCycle(0));
    // Even an unrecoverable deadlock is gone after a power cycle.
    EXPECT_FALSE(board->i2cDeadlocked());
}

} // namespace
} // namespace ozm::sim::test
