// The realtime unit against the simulated board: its initialisation for every DMD code, the SO-DIMM
// and serial-number cases, DDC time-out, board status, firmware date, and the register-field setters.
#include "realtime_fixture.h"
#include "spd_presets.h"

#include <ozm/sim/requests.h>

#include "device/realtime_program.h"
#include "transport/log_callback.h"

#include <functional>

namespace ozm::v42::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Every supported code must leave the same golden registers except register 1, which follows the
// format. Codes 1, 2 and 3 share one value, and code 15 shares code 0's value while reporting type
// 255.
TEST_F(RealtimeTest, BringsUpEveryDmdFormatWithTheGoldenRegisters) {
    struct Case {
        uint8_t code;
        int32_t type;
        int32_t lineFormat;
        uint64_t r1;
    };
    const Case cases[] = {
        {0, 3, 3, 0x0002004812C37192},    {1, 4, 0, 0x0000004812AFF093}, {2, 5, 0, 0x0000004812AFF093},
        {3, 6, 0, 0x0000004812AFF093},    {5, 7, 3, 0x0002004812CAF192}, {7, 13, 2, 0x0000004818B1F22B},
        {15, 255, 3, 0x0002004812C37192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        // Plug replaces the fixture's board, so each case starts on a fresh simulated board at
        // index 0; the previous board is unplugged at the end of the loop.
        Plug(c.code);
        RealtimeDevice device;
        ASSERT_EQ(Bring(device), 0u);
        EXPECT_EQ(device.State(), 3);
        EXPECT_EQ(device.GetDmdType(), c.type);
        EXPECT_EQ(device.GetLineFormat(), c.lineFormat);
        ASSERT_NE(device.GetCurrentFormat(), nullptr);
        EXPECT_EQ(BoardReg(0), 0x0000000104000800u);
        EXPECT_EQ(BoardReg(1), c.r1);
        EXPECT_EQ(BoardReg(9), 0x1414161211101010u);
        EXPECT_EQ(BoardReg(10), 0x0020000100304433u);
        EXPECT_EQ(BoardReg(15), 0x8000000000000000u);
        EXPECT_EQ(BoardReg(18), 0u);
        EXPECT_EQ(BoardReg(31), 0x3u);
        EXPECT_EQ(BoardReg(19), 49u << 7);
        EXPECT_EQ(device.GetActiveTiming().refreshTime, 52u);
        Units([&](sim::HighSpeedUnits& u) {
            ASSERT_EQ(u.programs.packets().size(), 1u);
            Bytes expected(2051, 0);
            expected[1] = 0x07;
            EXPECT_EQ(u.programs.packets()[0].bytes, expected);
            // Hold (1, 0) at step 3, then (0, 1) and (0, 0) around the format's fields.
            const auto r1 = u.writesOf(1);
            ASSERT_EQ(r1.size(), 3u);
            EXPECT_EQ(r1[0] >> 36 & 3, 1u);
            EXPECT_EQ(r1[1] >> 36 & 3, 2u);
            // The third write is the final golden value, so nothing after the hold sequence
            // touches register 1 again.
            EXPECT_EQ(r1[2], c.r1);
        });
        driver->unplug(0);
    }
}

// Codes 4, 6 and 8 lie between supported codes and must fail with OZM_ERR_INIT_FAILED and exactly
// one error line each. Clearing debug per case keeps earlier cases out of the count, and the type
// and line format stay at 0 and -1.
TEST_F(RealtimeTest, UnsupportedDmdCodesFailTheInitialisation) {
    for (uint8_t code : {4, 6, 8}) {
        SCOPED_TRACE(int(code));
        Plug(code);
        debug.clear();
        RealtimeDevice device;
        EXPECT_EQ(Bring(device), OZM_ERR_INIT_FAILED);
        EXPECT_EQ(Logged("OZM Error: Unsupported DMD Type " + std::to_string(code) + ".\n"), 1u);
        EXPECT_EQ(device.GetDmdType(), 0);
        EXPECT_EQ(device.GetLineFormat(), -1);
        driver->unplug(0);
    }
}

// Register 10 keeps its upper 32 bits and takes its lower 32 bits from the active timing record's
// DDR configuration. That record is the detected one for good SPD data and otherwise the fallback
// passed to SetTimingReferences.
TEST_F(RealtimeTest, SoDimmCases) {
    struct Case {
        const char* name;
        std::function<void(sim::SpdEeprom&)> spd; // empty: the EEPROM does not answer
        uint64_t r10;
        const char* warning;
    };
    auto with = [](Spd s) { return [s](sim::SpdEeprom& e) { e.setBytes(s); }; };
    Spd badChecksum = spd2GiB();
    // Flipping a bit of byte 63 without fixChecksum breaks only the checksum. The other presets
    // call fixChecksum after their edit, so the edited field alone triggers their warning.
    badChecksum[63] ^= 1;
    Spd oneGiB = spd2GiB();
    oneGiB[5] = 0;
    fixChecksum(oneGiB);
    Spd timing81 = spd2GiB();
    timing81[12] = 0x81;
    fixChecksum(timing81);
    Spd rowBitsFF = spd2GiB();
    rowBitsFF[3] = 0xFF;
    fixChecksum(rowBitsFF);
    // 4 GiB at 195 is detected without a warning, yet it writes the same register 10 as the
    // fallback; the SDRAM timing tests tell the two apart by refresh time.
    const Case cases[] = {
        {"2 GiB", with(spd2GiB()), 0x0020000100304433, nullptr},
        {"no answer", {}, 0x00200001004A4433, "OZM Warning: SO-DIMM SPD read error\n"},
        {"bad checksum", with(badChecksum), 0x00200001004A4433, "OZM Warning: SO-DIMM layout error\n"},
        {"1 GiB", with(oneGiB), 0x00200001004A4433, "OZM Warning: SO-DIMM size not supported\n"},
        {"4 GiB 195", with(spd4GiB(195)), 0x00200001004A4433, nullptr},
        {"4 GiB 200", with(spd4GiB(200)), 0x00200001004C4433, nullptr},
        {"4 GiB 205", with(spd4GiB(205)), 0x00200001004A4433, "OZM Warning: SO-DIMM timing not supported\n"},
        {"timing byte 0x81", with(timing81), 0x00200001004A4433,
         "OZM Warning: SO-DIMM timing not supported\n"},
        {"row bits 0xFF", with(rowBitsFF), 0x00200001004A4433, "OZM Warning: SO-DIMM layout error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plug();
        if (c.spd) {
            auto e = std::dynamic_pointer_cast<sim::SpdEeprom>(board->i2cDevice(sim::kSpdEepromAddress));
            ASSERT_TRUE(e);
            c.spd(*e);
        } else {
            // A null device at the SPD address means the EEPROM never answers, which gives the
            // read error rather than a bad-data warning.
            board->attachI2cDevice(sim::kSpdEepromAddress, nullptr);
        }
        debug.clear();
        RealtimeDevice device;
        device.SetTimingReferences(&SDRAM_TIMING_NONE, &SDRAM_TIMING_FALLBACK);
        ASSERT_EQ(Bring(device), 0u);
        EXPECT_EQ(BoardReg(10), c.r10);
        if (c.warning) {
            EXPECT_EQ(Logged(c.warning), 1u);
        } else {
            EXPECT_FALSE(debug.contains("OZM Warning"));
        }
        if (!c.spd) {
            EXPECT_EQ(device.GetSpdBytes()[0], 0);
        }
        driver->unplug(0);
    }
}

// Serials 52128, 52130, 52139 and 52146 get their own register 9 word, while their neighbours keep
// the golden default. Serial 52128 shows that the listed word wins even over one set with
// SetDdrTimingWord.
TEST_F(RealtimeTest, DdrTimingBySerialNumber) {
    const std::pair<uint32_t, uint64_t> cases[] = {
        {52127, 0x1414161211101010}, {52128, 0x1414161512101111}, {52129, 0x1414161211101010},
        {52130, 0x1414161512101111}, {52138, 0x1414161211101010}, {52139, 0x1414161512101111},
        {52146, 0x1414161512101111}, {52147, 0x1414161211101010},
    };
    for (auto [serial, r9] : cases) {
        SCOPED_TRACE(serial);
        Plug(0, serial);
        RealtimeDevice device;
        // The all-ones word leaves register 9 at the default, as the unlisted serials show.
        device.SetDdrTimingWord(serial == 52128 ? 0x0102030405060708 : ~0ull);
        ASSERT_EQ(Bring(device), 0u);
        EXPECT_EQ(BoardReg(9), r9);
        driver->unplug(0);
    }
    Plug(0, 50000);
    RealtimeDevice device;
    device.SetDdrTimingWord(0x0102030405060708);
    ASSERT_EQ(Bring(device), 0u);
    EXPECT_EQ(BoardReg(9), 0x0102030405060708u);
}

// 24 busy reads still come up and 25 time out, so the limit lies between them.
TEST_F(RealtimeTest, DdcTimeOutResetsTheBoardAndAsksForAnotherConfiguration) {
    Plug();
    knobs->ddcBusyReads = 24;
    {
        RealtimeDevice device;
        EXPECT_EQ(Bring(device), 0u);
    }
    driver->unplug(0);
    Plug();
    board->setResetDropsFpga(true); // the reset pattern drops the configuration: each attempt loads it again
    knobs->ddcBusyReads = 25;
    debug.clear();
    RealtimeDevice device;
    // After each time-out the board is reset and configured again, for three attempts in all, and
    // each attempt logs one time-out line.
    EXPECT_EQ(Bring(device), OZM_ERR_INIT_FAILED);
    EXPECT_EQ(Logged("OZM Error: time-out waiting for DDC completing initialization\n"), 3u);
    EXPECT_EQ(board->boardResets(), 3u);
    EXPECT_EQ(board->fpga().beginCount, 3u); // configured again after each reset

    // Busy only in the first configuration: the second one comes up.
    driver->unplug(0);
    Plug(0, 50001);
    board->setResetDropsFpga(true);
    // Only the first configuration reports busy, so the second attempt succeeds and the units
    // count two configurations.
    knobs->ddcBusyConfigurations = 1;
    RealtimeDevice recovering;
    EXPECT_EQ(Bring(recovering), 0u);
    Units([](sim::HighSpeedUnits& u) { EXPECT_EQ(u.configurations, 2u); });
}

TEST_F(RealtimeTest, BoardStatusAndFirmwareDate) {
    Plug();
    // This status word reported by the board is enough on its own to fail the initialisation.
    knobs->status30 = 0x0080000000000022ull;
    {
        RealtimeDevice device;
        EXPECT_EQ(Bring(device), OZM_ERR_INIT_FAILED);
    }
    // FatDate packs (year - 1980) << 9 | month << 5 | day, so 2009-11-30 is 15230 and 2009-12-01
    // is 15233. The first still needs an update, and the second passes.
    for (auto [date, result] : {std::pair{FatDate(2009, 11, 30), uint32_t(OZM_ERR_UPDATE_REQUIRED)},
                                std::pair{FatDate(2009, 12, 1), uint32_t(0)}}) {
        driver->unplug(0);
        Plug();
        auto facts = board->driverFacts();
        facts.firmwareDate = date;
        board->setDriverFacts(facts);
        RealtimeDevice device;
        EXPECT_EQ(Bring(device), result);
        EXPECT_EQ(BoardReg(18), 0u); // every other step ran before the date check
        EXPECT_EQ(BoardReg(31) & 2, 2u);
    }
}

TEST_F(RealtimeTest, RegisterFieldSetters) {
    Plug();
    RealtimeDevice device;
    ASSERT_EQ(Bring(device), 0u);
    auto writes0 = [&] { return Units([](sim::HighSpeedUnits& u) { return u.writesOf(0); }); };
    // The writes are cleared after Bring, so the indices below count only the setters' own writes
    // to register 0.
    Units([](sim::HighSpeedUnits& u) { u.writes.clear(); });

    // Watchdog 0 stays held; 1023 is loaded held and then released; 1024 is refused.
    EXPECT_EQ(device.SetSyncOutWatchdog(0), 0u);
    // Bit 26 of register 0 is the hold, and a watchdog of 0 leaves it set.
    EXPECT_EQ(writes0().back() >> 26 & 1, 1u);
    EXPECT_EQ(device.SetSyncOutWatchdog(1023), 0u);
    auto w = writes0();
    ASSERT_EQ(w.size(), 3u);
    // w[0] is the write from the call with 0. The 11-bit field at bit 16 has the hold at its bit
    // 10, so loading reads 1023 | 1 << 10 = 2047 and the release then leaves 1023.
    EXPECT_EQ(w[1] >> 16 & 0x7FF, 1023u | 1u << 10);
    EXPECT_EQ(w[2] >> 16 & 0x7FF, 1023u);
    EXPECT_EQ(device.SetSyncOutWatchdog(1024), OZM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(writes0().size(), 3u);

    // Count field: 1 and 256 fit; 257 and 0 are refused and leave it.
    EXPECT_EQ(device.SetCountField(256), 0u);
    // The field stores count - 1, so 256 reads back as 255 in bits 41..48.
    EXPECT_EQ(BoardReg(1) >> 41 & 0xFF, 255u);
    EXPECT_EQ(device.SetCountField(1), 0u);
    EXPECT_EQ(device.SetCountField(257), OZM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(device.SetCountField(0), OZM_ERR_INVALID_ARGUMENT);
    // After the count of 1 the field holds 0, and the two refused calls leave the device's
    // register 1 as it was.
    EXPECT_EQ(device.Register(1) >> 41 & 0xFF, 0u);

    // BPLUT ranges: even first and count only, inside the 4096 entries.
    const uint16_t entries[4] = {0x1, 0x2, 0x3, 0x4};
    EXPECT_EQ(device.SetBplutRange(entries, 4094, 2), 0u);
    // Two entries share one byte with the even entry in the low nibble, so entries 4094 and 4095
    // with values 1 and 2 land in byte 2047 as 0x21.
    EXPECT_EQ(device.GetBplut()[2047], 0x21);
    // An odd first entry, an odd count, or a range past 4096 entries is refused.
    EXPECT_EQ(device.SetBplutRange(entries, 4095, 1), OZM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(device.SetBplutRange(entries, 0, 3), OZM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(device.SetBplutRange(entries, 4094, 4), OZM_ERR_INVALID_ARGUMENT);

    // A failed control-word write puts register 22 back.
    const uint64_t r22 = device.Register(22);
    // The next register write fails once. The setter then reports OZM_ERR_RECONNECTED and puts its
    // register 22 value back, so the retry starts from the old word.
    board->failRequests(sim::request::kRegisterWrite, 1, pf::kErrorGenFailure);
    EXPECT_EQ(device.SetControlWordField(1, 5), OZM_ERR_RECONNECTED);
    EXPECT_EQ(device.Register(22), r22);
    EXPECT_EQ(device.SetControlWordField(1, 5), 0u);
    EXPECT_EQ(BoardReg(22) >> 26 & 0xF, 0xDu);

    // Pulse of bit 34, and the hold read back through register 14.
    EXPECT_EQ(device.PulseUnitControl(), 0u);
    Units([](sim::HighSpeedUnits& u) { EXPECT_GE(u.unitStrobes, 1u); });
    int32_t held = -1;
    EXPECT_EQ(device.SetSequencerHold(1, 0), 0u);
    EXPECT_EQ(device.IsSequencerHeld(&held, true), 0u);
    EXPECT_EQ(held, 1);
    EXPECT_EQ(device.SetSequencerHold(0, 0), 0u);
    EXPECT_EQ(device.IsSequencerHeld(&held, true), 0u);
    EXPECT_EQ(held, 0);
    // stuckHeld makes the board report held although the hold was released, so the answer comes
    // from the board and not from the last value set.
    knobs->stuckHeld = true;
    EXPECT_EQ(device.IsSequencerHeld(&held, true), 0u);
    EXPECT_EQ(held, 1);
}

TEST_F(RealtimeTest, ProgramWordsReachTheProgramMemories) {
    Plug();
    RealtimeDevice device;
    ASSERT_EQ(Bring(device), 0u);
    CRtProgram program;
    AppendWaitPair(program, 8192);
    AppendLongWait(program, 0x3FFFFFF);
    uint32_t accumulator = 0;
    AppendWait(program, accumulator, 8195);
    // RCP words travel in groups of four, so the count is padded to a multiple of four with return
    // words.
    while (program.GetRcpCount() % 4 != 0)
        program.AppendRcp(RCP_RETURN_WORD);
    for (int i = 0; i < 1024; ++i)
        program.AppendMrp(MRP_RETURN_WORD ^ uint32_t(i * 0x123));
    const auto& rcp = program.GetRcpWords();
    const auto& mrp = program.GetMrpWords();
    // Starting at 8 shows the start offset is applied: word i must land at rcp()[8 + i].
    ASSERT_EQ(device.WriteRcpWords(8, program.GetRcpCount(), rcp.data()), 0u);
    ASSERT_EQ(device.WriteMrpWords(0, 1024, mrp.data()), 0u); // 1024 words: one packet of 256 groups
    Units([&](sim::HighSpeedUnits& u) {
        for (uint32_t i = 0; i < program.GetRcpCount(); ++i)
            EXPECT_EQ(u.programs.rcp()[8 + i], rcp[i] & 0x3FFFF) << i;
        for (uint32_t i = 0; i < 1024; ++i)
            ASSERT_EQ(u.programs.mrp()[i], mrp[i] & 0x3FFFF) << i;
    });
    // Ranges the packets cannot carry are refused and nothing is sent.
    const size_t before = board->countRequests(sim::request::kBulkWrite);
    // Start 2 and count 6 are not multiples of four, and 1020 + 8 runs past the 1024 MRP words.
    EXPECT_EQ(device.WriteRcpWords(2, 4, rcp.data()), OZM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(device.WriteRcpWords(0, 6, rcp.data()), OZM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(device.WriteMrpWords(1020, 8, mrp.data()), OZM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(board->countRequests(sim::request::kBulkWrite), before);
    // The entry images, widened to whole groups: RCP then MRP in one write.
    ASSERT_EQ(device.WriteEntryImages(5, 9), 0u);
    Units([&](sim::HighSpeedUnits& u) {
        const auto& packets = u.programs.packets();
        ASSERT_GE(packets.size(), 2u);
        EXPECT_EQ(packets[packets.size() - 2].address, 0x401u);
        EXPECT_EQ(packets.back().address, 0x301u);
        EXPECT_EQ(packets.back().groups, 2u);
        // Word 4 starts the group that holds entry 5; a return word there shows the write was
        // widened down to the group boundary.
        EXPECT_EQ(u.programs.rcp()[4], RCP_RETURN_WORD);
    });
    // A board that refuses the packets: the host sees the reconnection code.
    Units([](sim::HighSpeedUnits& u) { u.programs.rejectNext(100); });
    EXPECT_EQ(device.WriteRcpWords(0, 4, rcp.data()), OZM_ERR_RECONNECTED);
}

} // namespace
} // namespace ozm::v42::test
