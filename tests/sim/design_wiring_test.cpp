// The high-speed design's units behind the device files: registers with behaviour, pipe 0 into the SDRAM,
// register 15 and pipe 1, pipe-2 packets, all as requests the host sends.
#include "sim_fixture.h"
#include "container_bytes.h"

#include <ozm/sim/highspeed_design.h>
#include <ozm/sim/i2c_devices.h>

namespace ozm::sim::test {
namespace {

// Fixture that installs the high-speed knobs, loads the high-speed design before each test, and
// wraps register and bulk requests. Registers are 8 bytes wide, so register n sits at byte address
// 8*n.
class HighSpeedUnitsTest : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        // The knobs are installed before preconfigure starts the design. Tests then change fields
        // on the shared object to alter what the design answers.
        knobs = useHighSpeedKnobs(*board);
        ASSERT_TRUE(board->preconfigure(kHighSpeedDesignId));
    }
    // The input is {0, byte address, length, 0}. uint8_t(8*n) wraps from register 32 upward, for
    // example 8*32 becomes 0, so n must stay within 0..31.
    Reply readReg(unsigned n) { return send(request::kRegisterRead, In{0, uint8_t(8 * n), 8, 0}, 8); }
    uint64_t reg(unsigned n) {
        Reply r = readReg(n);
        EXPECT_TRUE(r.ok);
        // The reply is little-endian, with the low word in bytes 0-3 and the high word in bytes
        // 4-7. For example, 00 08 00 04 01 00 00 00 gives 0x0000000104000800.
        return uint64_t(le32(r.out)) | (uint64_t(le32(r.out, 4)) << 32);
    }
    // Sends the low 32 bits first, then the high 32 bits, which is the same byte order that reg()
    // decodes.
    Reply writeReg(unsigned n, uint64_t v) {
        return send(request::kRegisterWrite,
                    In{0, uint8_t(8 * n), 8, 0}.u32(uint32_t(v)).u32(uint32_t(v >> 32)));
    }
    // One bulk write request: the pipe in the input, the data in the output buffer.
    Reply bulk(uint32_t pipe, const Bytes& data) {
        Reply r;
        const In in = In().u32(pipe);
        // The last error is preset to the untouched marker, so r.error shows whether the call set
        // it at all.
        platform::setLastError(kUntouched);
        // The payload travels in the call's output buffer, which is why the const_cast is needed;
        // the 4-byte input carries only the pipe number.
        r.ok =
            platform::deviceIoControl(handle(), request::kBulkWrite, in.get().data(), 4,
                                      const_cast<uint8_t*>(data.data()), uint32_t(data.size()), &r.returned);
        r.error = platform::getLastError();
        return r;
    }
    // One request per chunk of at most 61440 bytes, as the transport sends them.
    void bulkWrite(uint32_t pipe, const Bytes& data) {
        // For example, 100000 bytes go out as 61440 and then 38560. Empty data sends no request at
        // all.
        for (size_t at = 0; at < data.size(); at += 61440) {
            const size_t n = std::min<size_t>(61440, data.size() - at);
            Reply r = bulk(pipe, Bytes(data.begin() + at, data.begin() + at + n));
            ASSERT_TRUE(r.ok) << std::hex << r.error;
        }
    }
    // Tests read this object inside board->locked, under the board's lock.
    HighSpeedUnits& units() { return *knobs->units; }

    std::shared_ptr<HighSpeedKnobs> knobs;
};

// DDC busy is bit 13 of register 14. With the default knobs it reads set for two reads and then
// clear.
TEST_F(HighSpeedUnitsTest, DdcBusyCountsReadsAndReArmsOnHoldRelease) {
    EXPECT_NE(reg(14) & (1u << 13), 0u);
    EXPECT_NE(reg(14) & (1u << 13), 0u);
    EXPECT_EQ(reg(14) & (1u << 13), 0u); // two reads by default
    // Setting bit 36 of register 1 shows bit 14 and keeps bit 13 clear. Clearing bit 36 again
    // re-arms bit 13 for the next reads.
    ASSERT_TRUE(writeReg(1, 1ull << 36).ok);
    EXPECT_EQ(reg(14) & ((1u << 13) | (1u << 14)), 1u << 14);
    ASSERT_TRUE(writeReg(1, 0).ok); // bit 36: 1 -> 0
    EXPECT_NE(reg(14) & (1u << 13), 0u);

    // With stuckHeld set, bit 14 reads set even though bit 36 of register 1 is now clear.
    knobs->stuckHeld = true;
    EXPECT_NE(reg(14) & (1u << 14), 0u);
}

// The values differ only in bit 34, which two of the four writes set. The test expects two unit
// strobes and all four writes in the history.
TEST_F(HighSpeedUnitsTest, Register0StrobesAndWriteHistory) {
    for (uint64_t v :
         {0x0000000104000800ull, 0x0000000504000800ull, 0x0000000104000800ull, 0x0000000504000800ull})
        ASSERT_TRUE(writeReg(0, v).ok);
    // One 16-byte write at byte 72 spans registers 9 and 10. The history records it as one 64-bit
    // value per register.
    ASSERT_TRUE(send(request::kRegisterWrite, In{0, 72, 16, 0}.u32(1).u32(2).u32(3).u32(4)).ok);
    board->locked([&] {
        EXPECT_EQ(units().unitStrobes, 2u);
        EXPECT_EQ(units().writesOf(0).size(), 4u);
        EXPECT_EQ(units().writesOf(9), std::vector<uint64_t>{0x0000000200000001ull});
        EXPECT_EQ(units().writesOf(10), std::vector<uint64_t>{0x0000000400000003ull});
    });
}

// Register 19 reads 49<<7 with no container in progress and 0 once a whole container has landed.
TEST_F(HighSpeedUnitsTest, ContainersOnPipe0AndTheTagsInRegister19) {
    EXPECT_EQ(reg(19), 49u << 7);
    const Bytes plane = randomPlane(276480, 7);
    const Bytes c = makeContainer(plane, bottomUp(4, 1080, 0));
    // The first part, then a pipe reset: the partial container survives it.
    ASSERT_TRUE(bulk(0, Bytes(c.begin(), c.begin() + 1000)).ok);
    // A pipe-0 reset between the parts keeps the 1000 bytes already taken, so the remaining bytes
    // complete the same container.
    ASSERT_TRUE(send(request::kPipeControl, In{}.u32(0).u32(0)).ok);
    bulkWrite(0, Bytes(c.begin() + 1000, c.end()));
    EXPECT_EQ(reg(19), 0u);
    board->locked([&] {
        // The plane's first 256 bytes are expected in SDRAM at 4316.
        const Bytes first = units().sdram.read(4316, 256);
        EXPECT_TRUE(std::equal(first.begin(), first.end(), plane.begin()));
    });

    // A tag reset through register 18 drops a partial container.
    ASSERT_TRUE(bulk(0, Bytes(c.begin(), c.begin() + 20)).ok);
    // Pulsing register 18 to 1 and back to 0 drops the 20 pending bytes, so the full container
    // sent next is parsed from its start.
    ASSERT_TRUE(writeReg(18, 1).ok);
    ASSERT_TRUE(writeReg(18, 0).ok);
    EXPECT_EQ(reg(19), 49u << 7);
    bulkWrite(0, c);
    EXPECT_EQ(reg(19), 0u);

    // With r19ReadFails set, the register read fails with a general-failure error instead of
    // returning data.
    knobs->r19ReadFails = true;
    const Reply r = readReg(19);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, platform::kErrorGenFailure);
}

TEST_F(HighSpeedUnitsTest, ReadBackThroughRegister15AndPipe1) {
    const Bytes data = randomPlane(3 * 64, 3);
    board->locked([&] { units().sdram.write(100, data.data(), data.size()); });
    // Bit 63 alone queues nothing, so the pipe-1 read that follows times out.
    ASSERT_TRUE(writeReg(15, 1ull << 63).ok);
    Reply empty = send(request::kBulkRead, In{}.u32(1), 512);
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.error, platform::kErrorSemTimeout); // never success with 0 bytes

    // A count of 3 in the high half and SDRAM address 100 in the low half queue 3 blocks of 64
    // bytes into pipe 1's FIFO.
    ASSERT_TRUE(writeReg(15, 3ull << 32 | 100).ok);
    Reply part = send(request::kBulkRead, In{}.u32(1), 128);
    ASSERT_TRUE(part.ok);
    EXPECT_EQ(part.returned, 128u);
    // The first status word for pipe 1 equals the 128 bytes already read.
    Reply status = send(request::kPipeStatus, In{}.u32(1).u32(1), kPipeStatusSize);
    ASSERT_TRUE(status.ok);
    EXPECT_EQ(le32(status.out), 128u);
    ASSERT_TRUE(send(request::kPipeControl, In{}.u32(1).u32(0)).ok); // a pipe reset keeps the FIFO
    Reply rest = send(request::kBulkRead, In{}.u32(1), 512);
    ASSERT_TRUE(rest.ok);
    ASSERT_EQ(rest.returned, 64u);
    Bytes got(part.out.begin(), part.out.begin() + 128);
    got.insert(got.end(), rest.out.begin(), rest.out.begin() + 64);
    EXPECT_EQ(got, data);

    // Beyond the module: the write fails and the running total stays.
    EXPECT_FALSE(writeReg(15, 5ull << 32 | (kSdramUnits2GiB - 1)).ok);
    // The knob makes the following register-15 write fail. Neither failure changes the running
    // total of 3 blocks.
    knobs->r15WriteFails = 1;
    EXPECT_FALSE(writeReg(15, 1ull << 63).ok);
    board->locked([&] { EXPECT_EQ(units().readback.runningTotal(), 3u); });
}

TEST_F(HighSpeedUnitsTest, ProgramPacketsOnPipe2) {
    Bytes packet = {0x00, 0x83, 1, 0x01, 0x34, 0x12, 0, 0, 0, 0, 0, 0}; // MRP words 0-3
    bulkWrite(2, packet);
    board->locked([&] { EXPECT_EQ(units().programs.mrp()[0], 0x11234u); });
    const Reply bad = bulk(2, {0x00, 0x87, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_FALSE(bad.ok); // BPLUT packet flagged for 9-byte groups
    EXPECT_EQ(bad.error, status::kBulkDataRefused);
    bulkWrite(2, packet); // the parser starts afresh
    // The refused packet is not kept: only the two good packets are in the list.
    board->locked([&] { EXPECT_EQ(units().programs.packets().size(), 2u); });
}

// preconfigure reads the module size from the SPD EEPROM each time. Switching the preset to 4 GiB
// and preconfiguring again resizes the SDRAM and counts a second configuration.
TEST_F(HighSpeedUnitsTest, ModuleSizeFollowsTheSpdEeprom) {
    auto spd = std::dynamic_pointer_cast<SpdEeprom>(board->i2cDevice(kSpdEepromAddress));
    ASSERT_TRUE(spd);
    board->locked([&] { EXPECT_EQ(units().sdram.units(), kSdramUnits2GiB); });
    spd->setPreset(SpdEeprom::Preset::Module4GiB);
    ASSERT_TRUE(board->preconfigure(kHighSpeedDesignId));
    board->locked([&] {
        EXPECT_EQ(units().sdram.units(), kSdramUnits4GiB);
        EXPECT_EQ(units().configurations, 2u);
    });
}

} // namespace
} // namespace ozm::sim::test
