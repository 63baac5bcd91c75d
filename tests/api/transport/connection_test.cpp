// The board connection: firmware-date gates, power pin, board reset pulse, sync sequence, result check
// and the hand-over of a connection on reconnection.
#include "bringup_fixture.h"

#ifdef _WIN32
#include "pipe_driver_registration.h"
#endif

namespace bringup {
namespace {

// Plain alias of the bring-up fixture, which supplies Plug, Connect, the simulated driver and
// clock, and the request helpers used below.
class Connection : public BringupTest {};

// Each case sets the board's firmware date word, connects and checks the gates that depend on it.
// Sync mode starts at 2009-12-01 and value-mode power at 2010-10-31, and the feature flags grow
// from 0x24 to 0x27 and 0x2F. Zero-month, zero-day and unreadable dates get no sync or value mode.
// CheckFirmwareDate returns 2 for readable old or zero-field dates, 1 for newer ones and 0 when
// the request fails.
TEST_F(Connection, FirmwareDateGates) {
    struct Case {
        const char* name;
        bool fails;
        uint16_t word;
        uint32_t code;
        bool sync;
        int32_t check;
        bool valueMode;
        uint32_t features;
    } cases[] = {
        {"2007-05-13", false, FatDate(2007, 5, 13), 13668, false, 2, false, 0},
        {"2009-12-01", false, FatDate(2009, 12, 1), 14873, true, 1, false, 0},
        {"2010-09-20", false, FatDate(2010, 9, 20), 15299, true, 1, false, 0},
        {"2010-10-31", false, FatDate(2010, 10, 31), 15341, true, 1, true, 0x24},
        {"2010-11-01", false, FatDate(2010, 11, 1), 15342, true, 1, true, 0x27},
        {"2011-06-06", false, FatDate(2011, 6, 6), 15692, true, 1, true, 0x2F},
        {"month 0", false, uint16_t((30 << 9) | 5), 0, false, 2, false, 0},
        {"day 0", false, uint16_t((30 << 9) | (5 << 5)), 0, false, 2, false, 0},
        {"request fails", true, 0, 0, false, 0, false, 0},
    };
    // The word packs years since 1980 in the top seven bits, the month in the next four and the
    // day in the low five: (27 << 9) | (5 << 5) | 13 = 0x36AD.
    ASSERT_EQ(FatDate(2007, 5, 13), 0x36AD);
    ASSERT_EQ(FatDate(2010, 10, 31), 0x3D5F);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto board = Plug(0, 50000);
        auto facts = board->driverFacts();
        facts.firmwareDate = c.word;
        facts.firmwareDateFails = c.fails;
        board->setDriverFacts(facts);
        auto conn = Connect(0);
        ASSERT_TRUE(conn);
        if (!c.fails) {
            EXPECT_EQ(FirmwareDateCode(c.word), c.code);
        }
        EXPECT_EQ(conn->SupportsSyncMode(), c.sync);
        EXPECT_EQ(conn->CheckFirmwareDate(), c.check);
        EXPECT_EQ(conn->IsPowerValueMode(), c.valueMode);
        // In every case the inverted power pin is exactly the opposite of value mode.
        EXPECT_EQ(conn->IsPowerInverted(), !c.valueMode);
        EXPECT_EQ(conn->GetFeatureFlags(), c.features);
        // A valid date is asked for once per connection; an unreadable one each time a gate needs it.
        const size_t asked = RequestCount(*board, sim::request::kFirmwareDate);
        // The zero-month and zero-day words have year field 30, so they are expected to be asked
        // for once even though their code is 0. A word below 512 has year field 0.
        if (c.fails || c.word < 512) {
            EXPECT_GT(asked, 1u);
        } else {
            EXPECT_EQ(asked, 1u);
        }
        // The connection is dropped and slot 0 unplugged, so the next case can plug a board with
        // new facts into the same slot.
        conn.reset();
        driver->unplug(0);
    }
}

// In value mode each write sends the pin value twice on pin 0. The table maps 50% to 128, 100% to
// 1, and both 0% and 150% to 0.
TEST_F(Connection, PowerPinInValueMode) {
    auto board = Plug(0, 50000);
    auto conn = Connect(0);
    ASSERT_TRUE(conn && conn->IsPowerValueMode());
    struct Case {
        uint8_t percent;
        uint8_t pin;
    } writes[] = {{50, 128}, {100, 1}, {0, 0}, {150, 0}};
    for (const auto& c : writes) {
        SCOPED_TRACE(int(c.percent));
        const auto before = board->pinHistory().size();
        EXPECT_EQ(conn->SetPowerPercent(c.percent), 0u);
        const auto history = board->pinHistory();
        ASSERT_EQ(history.size(), before + 2); // the value is sent twice
        for (size_t i = before; i < history.size(); ++i) {
            EXPECT_EQ(history[i].pin, 0);
            EXPECT_EQ(history[i].value, c.pin);
        }
    }
    struct Read {
        uint8_t pin;
        uint8_t percent;
    } reads[] = {{1, 100}, {128, 50}, {254, 100}, {0, 0}, {255, 100}};
    // The pin is set directly through the USB handle, bypassing SetPowerPercent. The reading maps
    // pins 1, 254 and 255 to 100%, 128 to 50% and 0 to 0%.
    for (const auto& r : reads) {
        ASSERT_TRUE(conn->Usb().SetGpio(0, r.pin));
        // 0xEE marks the output, so a value left unwritten would show.
        uint8_t p = 0xEE;
        EXPECT_EQ(conn->GetPowerPercent(&p), 0u);
        EXPECT_EQ(p, r.percent) << int(r.pin);
    }
}

// Firmware from 2010-09-20 predates value mode, so the pin works as an inverted on/off switch.
// Connecting sets pin 0's mode to 1, 100% drives the pin to 0 and 0% to 1. Any other percent is
// refused with OZM_ERR_UPDATE_REQUIRED before any request.
TEST_F(Connection, PowerPinInInvertedOnOffMode) {
    auto board = Plug(0, 50000);
    auto facts = board->driverFacts();
    facts.firmwareDate = FatDate(2010, 9, 20);
    board->setDriverFacts(facts);
    auto conn = Connect(0);
    ASSERT_TRUE(conn && !conn->IsPowerValueMode());
    EXPECT_EQ(board->pinMode(0), 1);
    EXPECT_EQ(conn->SetPowerPercent(100), 0u);
    EXPECT_EQ(board->pinValue(0), 0);
    uint8_t p = 0;
    EXPECT_EQ(conn->GetPowerPercent(&p), 0u);
    EXPECT_EQ(p, 100);
    EXPECT_EQ(conn->SetPowerPercent(0), 0u);
    EXPECT_EQ(board->pinValue(0), 1);
    const size_t before = board->requestLog().size();
    EXPECT_EQ(conn->SetPowerPercent(30), OZM_ERR_UPDATE_REQUIRED);
    EXPECT_EQ(board->requestLog().size(), before);
}

// The pulse runs on the simulated clock. Pins 20 and 12 switch modes and pin 12 goes low at 0 ms,
// it goes high at 20 ms, and both modes return at 30 ms. The call returns at 80 ms and reports 1
// through its out parameter.
TEST_F(Connection, ResetBoardPulse) {
    auto board = Plug(0, 50000);
    auto conn = Connect(0);
    ASSERT_TRUE(conn);
    const auto before = board->pinHistory().size();
    const uint64_t start = clock.nowNs();
    int32_t again = -1;
    EXPECT_EQ(conn->ResetBoard(&again), 0u);
    EXPECT_EQ(again, 1);
    const auto h = board->pinHistory();
    ASSERT_EQ(h.size(), before + 6);
    using K = sim::PinEvent::Kind;
    struct Step {
        K kind;
        uint8_t pin, value;
        uint64_t atMs;
    } steps[] = {{K::Mode, 20, 0, 0},   {K::Mode, 12, 1, 0},  {K::Value, 12, 0, 0},
                 {K::Value, 12, 1, 20}, {K::Mode, 12, 0, 30}, {K::Mode, 20, 1, 30}};
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const auto& e = h[before + i];
        EXPECT_EQ(e.kind, steps[i].kind);
        EXPECT_EQ(e.pin, steps[i].pin);
        EXPECT_EQ(e.value, steps[i].value);
        // Times are whole milliseconds since the call began, truncated by the integer division.
        EXPECT_EQ((e.timeNs - start) / 1'000'000, steps[i].atMs);
    }
    EXPECT_EQ((clock.nowNs() - start) / 1'000'000, 80u); // the 50 ms settle time after the last step
    EXPECT_EQ(board->boardResets(), 1u);
}

TEST_F(Connection, ResetBoardStopsAtAFailedStep) {
    auto board = Plug(0, 50000);
    auto conn = Connect(0);
    ASSERT_TRUE(conn);
    // Step 5 (pin 12 := 1) is the second pin-value request of the sequence.
    board->failRequests(sim::request::kGpioSet, 1, pf::kErrorGenFailure, 0, 1);
    const auto before = board->pinHistory().size();
    int32_t again = -1;
    // A failed step makes ResetBoard return OZM_ERR_RECONNECTED and report 0 through its out
    // parameter.
    EXPECT_EQ(conn->ResetBoard(&again), OZM_ERR_RECONNECTED);
    EXPECT_EQ(again, 0);
    EXPECT_EQ(board->pinHistory().size(), before + 3); // steps 1-3; nothing after the failed step
    EXPECT_EQ(RequestCount(*board, sim::request::kGpioSetMode), 2u + 1u); // + pin mode 0 at open
}

// The board is plugged with hardware id 0x0401, and ResetBoard refuses it with OZM_ERR_GENERIC,
// reports 0 and sends no request.
TEST_F(Connection, ResetBoardOnlyForTheCurrentBoardType) {
    auto board = Plug(0, 50000, 0x0401);
    auto conn = Connect(0);
    ASSERT_TRUE(conn);
    const size_t before = board->requestLog().size();
    int32_t again = -1;
    EXPECT_EQ(conn->ResetBoard(&again), OZM_ERR_GENERIC);
    EXPECT_EQ(again, 0);
    EXPECT_EQ(board->requestLog().size(), before);
}

// One control-byte request is armed to fail, yet all seven are sent. The board records only the
// six that succeeded, five 1s and the closing 21, against six 1s and 21 when none fails.
TEST_F(Connection, SyncSequenceSendsAllSevenEvenAfterAFailure) {
    auto board = Plug(0, 50000);
    auto conn = Connect(0);
    ASSERT_TRUE(conn);
    board->clearRequestLog();
    const auto bytesBefore = board->controlBytes().size();
    board->failRequests(sim::request::kSetControlByte, 1, pf::kErrorGenFailure, 0, 2);
    EXPECT_FALSE(conn->SendSyncSequence());
    EXPECT_EQ(RequestCount(*board, sim::request::kSetControlByte), 7u);
    EXPECT_EQ(ControlBytes(*board, bytesBefore), (std::vector<uint8_t>{1, 1, 1, 1, 1, 21}));
}

// A second Open on a connected object fails with OZM_ERR_GENERIC without touching the board.
TEST_F(Connection, OpenTwiceAndCheckResult) {
    auto board = Plug(0, 50000);
    auto conn = Connect(0);
    ASSERT_TRUE(conn);
    const size_t before = board->requestLog().size();
    EXPECT_EQ(conn->Open(L"\\\\.\\Qz2Usb-0"), OZM_ERR_GENERIC);
    EXPECT_EQ(board->requestLog().size(), before);

    // CheckResult(true) gives 0. A failed result becomes OZM_ERR_RECONNECTED while the board is
    // still plugged, and OZM_ERR_DISCONNECTED once it is gone.
    EXPECT_EQ(conn->CheckResult(true), 0u);
    EXPECT_EQ(conn->CheckResult(false), OZM_ERR_RECONNECTED);
    driver->unplug(0);
    EXPECT_EQ(conn->CheckResult(false), OZM_ERR_DISCONNECTED);
}

// Adoption is refused for a board with another serial (OZM_ERR_GENERIC) and for a bridge of
// another kind naming the same serial (OZM_ERR_BRIDGE_CHECK). After a USB replug the fresh
// connection takes over the build time and the board gets the sync sequence. After a power cycle
// the board counts as another board.
TEST_F(Connection, AdoptConnection) {
    auto board = Plug(0, 50000);
    auto other = Plug(1, 50001);
    Preconfigure(*board, kStampUtc);

    // A board with another serial number.
    {
        auto a = Connect(0);
        auto b = Connect(1);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->AdoptConnection(b.get()), OZM_ERR_GENERIC);
    }
    // A connection that is not an FX2 connection but names the same board.
    class Foreign : public COzmConnectionBridge {
    public:
        uint32_t Open(const wchar_t*) override { return 0; }
        bool IsOpen() override { return true; }
        void Close() override {}
        bool IsAlive() override { return true; }
        bool BeginConfiguration(CXilinxBitstream*, int32_t*, const wchar_t*) override { return false; }
        bool SendBitstream() override { return false; }
        uint32_t StartFpga() override { return 0; }
        bool EndConfiguration() override { return true; }
        bool VerifyFpgaBuildTime() override { return true; }
        uint16_t GetHardwareId() override { return 0x0402; }
        int32_t GetSerialNumber() override { return 50000; }
        bool GetDriverVersion(uint16_t*, uint16_t*, uint16_t*, uint16_t*) override { return false; }
        uint32_t GetFirmwareDate(uint16_t*, uint16_t*, uint16_t*) override { return 0; }
        uint32_t GetFpgaBuildDate(uint16_t*, uint16_t*, uint16_t*) override { return 0; }
        int64_t GetFpgaBuildTime() override { return 0; }
        bool TransferAddressed(uint16_t, int32_t, uint16_t, int32_t, void*, uint16_t, bool, bool, uint16_t,
                               int32_t, int32_t*) override {
            return false;
        }
        uint32_t GetFeatureFlags() override { return 0; }
        bool ReadRegisters(void*, uint8_t, uint16_t) override { return false; }
        bool WriteRegisters(const void*, uint8_t, uint16_t) override { return false; }
        bool BulkWriteProgram(const void*, uint32_t) override { return false; }
        bool BulkWriteSdram(const void*, uint32_t) override { return false; }
        bool BulkReadSdram(void*, uint32_t, uint32_t*) override { return false; }
        bool SendSyncSequence() override { return false; }
        bool HasExtendedPipeControl() override { return false; }
        bool SupportsSyncMode() override { return false; }
        int32_t CheckFirmwareDate() override { return 0; }
    } foreign;
    {
        auto a = Connect(0);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->AdoptConnection(&foreign), OZM_ERR_BRIDGE_CHECK);
    }

    // The old connection knows the build the board was started with.
    auto old = Connect(0);
    ASSERT_TRUE(old);
    // Start the FPGA on the old connection so that it records the build time.
    auto file = MakeBit(8192);
    BitFile bit(file);
    CXilinxBitstream stream(&bit.source);
    int32_t loaded = 0;
    // The old connection goes through begin, send and start in that order, after which it reports
    // kStampUtc as its build time.
    ASSERT_TRUE(old->BeginConfiguration(&stream, &loaded, nullptr));
    ASSERT_TRUE(old->SendBitstream());
    ASSERT_EQ(old->StartFpga(), 0u);
    ASSERT_EQ(old->GetFpgaBuildTime(), kStampUtc);

    // USB replug: the FPGA keeps running the same build.
    ASSERT_TRUE(driver->replug(0, 4));
    {
        auto fresh = Connect(4);
        ASSERT_TRUE(fresh);
        const auto bytesBefore = board->controlBytes().size();
        EXPECT_EQ(old->AdoptConnection(fresh.get()), 0u);
        // The fresh connection configured nothing itself, so the build time it reports is the one
        // handed over by the adoption.
        EXPECT_EQ(fresh->GetFpgaBuildTime(), kStampUtc);
        // On current firmware the adoption sends the full sync sequence: six 1s, then 21.
        EXPECT_EQ(ControlBytes(*board, bytesBefore), (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 21}));
    }
    // Old firmware gets control byte 0 instead of the sync sequence.
    {
        auto facts = board->driverFacts();
        facts.firmwareDate = FatDate(2007, 5, 13);
        board->setDriverFacts(facts);
        auto fresh = Connect(4);
        ASSERT_TRUE(fresh);
        const auto bytesBefore = board->controlBytes().size();
        EXPECT_EQ(old->AdoptConnection(fresh.get()), 0u);
        EXPECT_EQ(ControlBytes(*board, bytesBefore), (std::vector<uint8_t>{0}));
    }
    // Power cycle: the FPGA lost its configuration.
    ASSERT_TRUE(driver->powerCycle(4, 5));
    {
        auto fresh = Connect(5);
        ASSERT_TRUE(fresh);
        // After the power cycle to slot 5, adoption fails with OZM_ERR_OTHER_BOARD.
        EXPECT_EQ(old->AdoptConnection(fresh.get()), OZM_ERR_OTHER_BOARD);
    }
    (void)other;
}

#ifdef _WIN32
// Slot 24: the driver's answer, or the version of the driver's file that the system's databases name.
TEST_F(Connection, DriverVersionFallsBackToTheDriversFile) {
    auto board = Plug(0, 50000);
    const auto facts = board->driverFacts();
    auto conn = Connect(0);
    ASSERT_TRUE(conn);
    // The helper gets a switch for the board's driver-version failure, a reader for the four
    // parts, and the expected parts: the high and low 16 bits of the board's high and low version
    // words.
    ozm::testing::checkDriverVersionFallback(
        [&](bool fails) {
            auto f = facts;
            f.driverVersionFails = fails;
            board->setDriverFacts(f);
        },
        [&](uint16_t* v) { return conn->GetDriverVersion(&v[0], &v[1], &v[2], &v[3]); },
        {uint16_t(facts.driverVersionHigh >> 16), uint16_t(facts.driverVersionHigh),
         uint16_t(facts.driverVersionLow >> 16), uint16_t(facts.driverVersionLow)});
}
#endif

} // namespace
} // namespace bringup
