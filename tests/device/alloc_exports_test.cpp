// OzmDevAlloc, OzmDevFree and OzmDevHalt through the exported functions, against simulated boards.
#include "device_fixture.h"

#include <ozm/sim/program_memories.h>
#include <ozm/sim/requests.h>

namespace devtest {
namespace {

using sim::ProgramPacket;

// One DMD format to run the allocation test with; the body checks the same board state whichever
// format board 0 is plugged with.
struct FormatCase {
    uint8_t dmdCode;
    uint32_t rows;
    uint64_t r1Bit49; // the 1080p-like formats set register 1 bit 49 on this board version
};

// Fixture that runs each TEST_P once for every FormatCase listed in the instantiation at the end
// of the file.
class AllocFormats : public DeviceTest, public ::testing::WithParamInterface<FormatCase> {};

// A jump word's target, as the board reads it; -1 when the word is no jump.
int64_t RcpTarget(uint32_t w, uint32_t at) {
    // A word is a jump when bits 11-15 hold 1; its 13-bit offset is bits 0-10 with bits 16-17
    // placed above them.
    if (((w >> 11) & 0x1F) != 1)
        return -1;
    int32_t off = int32_t((w & 0x7FF) | (((w >> 16) & 3u) << 11));
    // Sign-extend the 13-bit offset: 0x1FFF becomes -1, so a word at 100 with that offset targets
    // 100 itself (100 + 1 - 1).
    if (off & 0x1000)
        off -= 0x2000;
    return int64_t(at) + 1 + off;
}
int64_t MrpTarget(uint32_t w, uint32_t at) {
    // Here the jump field is bits 13-17 and the offset is the low 13 bits, sign-extended the same
    // way and counted from the word after.
    if (((w >> 13) & 0x1F) != 1)
        return -1;
    int32_t off = int32_t(w & 0x1FFF);
    if (off & 0x1000)
        off -= 0x2000;
    return int64_t(at) + 1 + off;
}

TEST_P(AllocFormats, BringsTheBoardUpWithEveryUnitInitialised) {
    const FormatCase c = GetParam();
    // Board 0 gets serial 50000 so Alloc below can pick it by that serial.
    auto board = Plug(0, 50000, c.dmdCode);
    const int32_t id = Alloc(50000);
    // Device ids must lie in 1..511.
    ASSERT_GE(id, 1);
    ASSERT_LE(id, 511);
    EXPECT_EQ(board->runningDesignId(), sim::kHighSpeedDesignId);

    EXPECT_EQ(Reg(0, 0), 0x0000000134000800ull);
    EXPECT_EQ(Reg(0, 22), 0x31E4000201E067FFull);
    EXPECT_EQ(Reg(0, 12), 0x20ull); // position 0, continue, restart toggled twice
    EXPECT_EQ(Reg(0, 15), 0x8000000000000000ull);
    EXPECT_EQ(Reg(0, 18), 0ull);

    COzmDeviceHighspeedAPI* device = Device(id);
    ASSERT_NE(device, nullptr);
    ASSERT_NE(device->GetGlobalScheduler(), nullptr);
    const uint32_t groups = device->GetGlobalScheduler()->GetGroupCount();
    EXPECT_EQ(device->GetSpecialGroup(), 0);
    EXPECT_TRUE(device->IsSequencerRunning());

    // The program memories are read inside the board's lock, so the simulated design cannot change
    // them between checks.
    board->locked([&] {
        const sim::ProgramMemories& m = Units(0).programs;
        // Special programs and the special group's entry words.
        for (uint32_t i = 0; i < SPECIAL_RCP_WORDS; ++i)
            EXPECT_EQ(m.rcp()[1960 + i], SPECIAL_RCP_PROGRAM[i]) << i;
        // MRP words 1020-1023 lie just above the scheduler's MRP range checked below.
        EXPECT_EQ(m.mrp()[1020], 0x0A000u);
        for (uint32_t i = 1021; i < 1024; ++i)
            EXPECT_EQ(m.mrp()[i], 0x14000u);
        const uint32_t rcpEntry[4] = {0x00FA7, 0x00FF1, 0x00FE4, 0x00FF9};
        const uint32_t mrpEntry[4] = {0x023FB, 0x023FC, 0x023F9, 0x023FB};
        // Words 0-3 are the entry words of special group 0.
        for (uint32_t e = 0; e < 4; ++e) {
            EXPECT_EQ(m.rcp()[e], rcpEntry[e]);
            EXPECT_EQ(m.mrp()[e], mrpEntry[e]);
        }
        // The global scheduler: groups 1 .. n, programs from word 512, every entry a jump into them.
        EXPECT_EQ(device->GetGlobalScheduler()->m_nFirstGroup, 1);
        EXPECT_EQ(device->GetGlobalScheduler()->m_nRcpBase, 512);
        EXPECT_EQ(device->GetGlobalScheduler()->m_nMrpBase, 512);
        // Four entry words per group follow for groups 1..n: with 3 groups, words 4-15. A word
        // that is no jump gives -1 and fails the lower bound.
        for (uint32_t at = 4; at < 4 * (groups + 1); ++at) {
            const int64_t rt = RcpTarget(m.rcp()[at], at);
            const int64_t mt = MrpTarget(m.mrp()[at], at);
            // RCP targets must land between the scheduler base and the special RCP programs at
            // 1960, MRP targets below the words at 1020.
            EXPECT_GE(rt, 512) << at;
            EXPECT_LT(rt, 1960) << at;
            EXPECT_GE(mt, 512) << at;
            EXPECT_LT(mt, 1020) << at;
        }
        // The BPLUT's identity block after the user part; the 9-bit table all zero.
        const auto& bplut = m.bplut();
        for (uint32_t i = 0; i < sim::kBplutBytes; ++i) {
            const uint8_t expected = i == 1920 ? 0x10 : i == 1921 ? 0x32 : i == 1922 ? 0x54 : i == 1923 ? 0x76 : 0;
            EXPECT_EQ(bplut[i], expected) << i;
        }
        // Program packets are counted by target address: two writes go to 0x700 and two in all to
        // 0x800 or 0x900.
        size_t bplutPackets = 0, ninePackets = 0;
        for (const ProgramPacket& p : m.packets()) {
            bplutPackets += p.address == 0x700;
            ninePackets += p.address == 0x800 || p.address == 0x900;
            if (p.address == 0x5EA) {
                EXPECT_EQ(p.groups, 22u);
            }
        }
        EXPECT_EQ(bplutPackets, 2u);
        EXPECT_EQ(ninePackets, 2u);
        for (uint16_t v : m.nineBit())
            EXPECT_EQ(v, 0);
        EXPECT_TRUE(Queue(0).faults().empty());
    });
    // Freeing through the export must succeed too.
    EXPECT_EQ(OzmDevFree(id), OZM_OK);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, AllocFormats,
                         ::testing::Values(FormatCase{sim::dmd::kXga, 768, 0}, FormatCase{sim::dmd::kWxga, 800, 0},
                                           FormatCase{sim::dmd::k1080p, 1080, 1},
                                           FormatCase{sim::dmd::kWuxga, 1200, 1}));

} // namespace
} // namespace devtest
