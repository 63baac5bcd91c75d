// Register 15 and the read-back unit: reset, requests by running total, the 16-bit wrap, the module end.
#include <ozm/sim/readback_unit.h>

#include <gtest/gtest.h>

#include <numeric>

namespace ozm::sim {
namespace {

constexpr uint64_t kReset = 1ull << 63;
uint64_t request(uint32_t total, uint32_t address) {
    return uint64_t{total & 0xFFFF} << 32 | address;
}

// The bytes an Append puts into the FIFO.
std::vector<uint8_t> fifoBytes(const ReadbackUnit::Outcome& out, const SdramModel& sdram) {
    return out.action == ReadbackUnit::Action::Append ? sdram.read(out.unit, out.bytes)
                                                      : std::vector<uint8_t>{};
}

TEST(ReadbackUnit, RequestsByRunningTotalAndWrapsAt65536) {
    SdramModel sdram;
    std::vector<uint8_t> data(3 * 64);
    std::iota(data.begin(), data.end(), uint8_t{0});
    sdram.write(500, data.data(), data.size());
    ReadbackUnit unit;
    EXPECT_EQ(unit.writeRegister15(kReset, sdram).action, ReadbackUnit::Action::Reset);

    auto out = unit.writeRegister15(request(3, 500), sdram);
    EXPECT_EQ(out.action, ReadbackUnit::Action::Append);
    EXPECT_EQ(fifoBytes(out, sdram), data);

    // 65534 more units: the total wraps to 1. The request covers units 0 .. 65533.
    out = unit.writeRegister15(request(3 + 65534, 0), sdram);
    ASSERT_EQ(out.bytes, 65534u * 64);
    EXPECT_EQ(out.unit, 0u);
    EXPECT_EQ(unit.runningTotal(), 1u);
    const std::vector<uint8_t> fifo = fifoBytes(out, sdram);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), fifo.begin() + 500 * 64));

    // The same total again asks for nothing.
    EXPECT_EQ(unit.writeRegister15(request(1, 7), sdram).bytes, 0u);
}

TEST(ReadbackUnit, FailsBeyondTheModuleAndOnItsKnob) {
    SdramModel sdram(kSdramUnits2GiB);
    ReadbackUnit unit;
    EXPECT_EQ(unit.writeRegister15(request(2, kSdramUnits2GiB - 1), sdram).action,
              ReadbackUnit::Action::Fail);
    EXPECT_EQ(unit.runningTotal(), 0u); // nothing changed
    EXPECT_EQ(unit.writeRegister15(request(1, kSdramUnits2GiB - 1), sdram).bytes, 64u);

    unit.failWrites(1);
    EXPECT_EQ(unit.writeRegister15(kReset, sdram).action, ReadbackUnit::Action::Fail);
    EXPECT_EQ(unit.writeRegister15(kReset, sdram).action, ReadbackUnit::Action::Reset);
    EXPECT_EQ(unit.runningTotal(), 0u);
}

TEST(ReadbackUnit, CountsSyncSequences) {
    ReadbackUnit unit;
    for (uint8_t b : {1, 1, 1, 1, 1, 1, 21, 1, 1, 21, 1, 1, 1, 1, 1, 1, 1, 21})
        unit.controlByte(b);
    EXPECT_EQ(unit.syncSequences(), 2u);
}

} // namespace
} // namespace ozm::sim
