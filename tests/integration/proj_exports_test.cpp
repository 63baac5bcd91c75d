// The projection exports as an application calls them, against the simulated board's queue engine.
#include "device_fixture.h"

#include "device/export_frame.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace devtest {
namespace {

// Each test starts with one simulated 1080p board, serial 50000, plugged at index 0 and allocated
// as dev.
class ProjExports : public DeviceTest {
protected:
    void SetUp() override {
        Plug(0, 50000, sim::dmd::k1080p);
        dev = Alloc(50000);
    }
    // Allocates a sequence of the given planes and pictures; a refused allocation records a
    // failure and returns 0.
    int32_t Seq(int32_t planes = 1, int32_t pictures = 2) {
        int32_t s = 0;
        EXPECT_EQ(OzmSeqAlloc(dev, planes, pictures, &s), OZM_OK);
        return s;
    }
    int32_t Inq(int32_t type) {
        // The sentinel -12345 makes an inquiry that fails without writing its output show up as a
        // wrong value as well.
        int32_t v = -12345;
        EXPECT_EQ(OzmProjInquire(dev, type, &v), OZM_OK) << type;
        return v;
    }
    int32_t dev = 0;
};

struct SettingCase {
    // Rows run in order, so inquired is what the setting holds after that row, a refused value
    // leaving the one set before.
    int32_t type, value, result, inquired; // inquired -1: not checked
};

TEST_F(ProjExports, ControlTable) {
    const SettingCase cases[] = {
        {OZM_PROJ_BPLUT_COUNT, 3, OZM_OK, 4},
        {OZM_PROJ_BPLUT_COUNT, 3840, OZM_OK, 3840},
        {OZM_PROJ_BPLUT_COUNT, 3841, OZM_HS_INVALID_PARAMETER, 3840},
        {OZM_PROJ_BPLUT_COUNT, 0, OZM_HS_INVALID_PARAMETER, 3840},
        {OZM_PROJ_BPLUT_FIRST, 3839, OZM_OK, 3838},
        {OZM_PROJ_BPLUT_FIRST, 3840, OZM_HS_INVALID_PARAMETER, 3838},
        {OZM_PROJ_MODE, OZM_PROJ_MODE_TRIGGERED, OZM_OK, OZM_PROJ_MODE_TRIGGERED},
        {OZM_PROJ_MODE, OZM_PROJ_MODE_DELAYED, OZM_OK, OZM_PROJ_MODE_DELAYED},
        {OZM_PROJ_MODE, 0, OZM_OK, OZM_PROJ_MODE_INTERNAL},
        {OZM_PROJ_MODE, 1, OZM_HS_INVALID_PARAMETER, OZM_PROJ_MODE_INTERNAL},
        {OZM_PROJ_QUEUE_MODE, 2, OZM_HS_INVALID_PARAMETER, 0},
        {OZM_PROJ_WAIT_MODE, 1, OZM_OK, 1},
        {OZM_PROJ_WAIT_MODE, 0, OZM_OK, 0},
        {OZM_PROJ_QUEUE_FLAG_A, 5, OZM_OK, 1},
        {OZM_PROJ_QUEUE_FLAG_B, 1, OZM_OK, 1},
        {OZM_PROJ_COUNT_FIELD, 0, OZM_OK, 1},
        {OZM_PROJ_COUNT_FIELD, 256, OZM_OK, 256},
        {OZM_PROJ_COUNT_FIELD, 257, OZM_HS_INVALID_PARAMETER, 256},
        {OZM_PROJ_TRIGGER_FIELD, 2008, OZM_OK, 2008},
        {OZM_PROJ_TRIGGER_FIELD, 2009, OZM_OK, 2009},
        {OZM_PROJ_TRIGGER_FIELD, 2010, OZM_HS_INVALID_PARAMETER, 2009},
        {OZM_PROJ_QUEUE_STOP, 1, OZM_OK, 1},
        {OZM_PROJ_QUEUE_STOP, 0, OZM_OK, 0},
        {OZM_PROJ_QUEUE_STOP, 2, OZM_HS_INVALID_PARAMETER, 0},
        {OZM_PROJ_BPLUT_RANGE, 0, OZM_HS_NOT_POSSIBLE, -1},
        {2303, 2305, OZM_OK, -1},
        {2303, 1, OZM_HS_INVALID_PARAMETER, -1},
        {2301, 0, OZM_HS_INVALID_PARAMETER, -1},
        {2318, 0, OZM_HS_INVALID_PARAMETER, -1},
    };
    // Worked rows: BPLUT count 3 reads back 4 and first 3839 reads 3838 (both rounded to even
    // bounds); count 3841 is refused and 3840 stays; count field 0 reads back 1; queue flag A
    // given 5 reads back 1.
    for (const SettingCase& c : cases) {
        EXPECT_EQ(OzmProjControl(dev, c.type, c.value), c.result) << c.type << " := " << c.value;
        if (c.inquired != -1) {
            EXPECT_EQ(Inq(c.type), c.inquired) << c.type << " := " << c.value;
        }
    }
    // Reg(0, 1) bits 41 to 48 must read 255 and Reg(0, 12) bits 11 and 12 must read 3 after the
    // table.
    EXPECT_EQ((Reg(0, 1) >> 41) & 0xFF, 255u);
    EXPECT_EQ((Reg(0, 12) >> 11) & 3, 3u);
    EXPECT_EQ(Inq(OZM_PROJ_QUEUE_LIMIT), 31);
    EXPECT_EQ(Inq(OZM_PROJ_NINE_TABLE_SIZE), 4096);
    EXPECT_EQ(Inq(OZM_PROJ_BPLUT_SIZE), 3840);
    EXPECT_EQ(Inq(OZM_PROJ_STATE), OZM_PROJ_IDLE);
    int32_t v = 0;
    // 2311 is no inquiry type, a null output is refused, and dev + 1 names no allocated device.
    EXPECT_EQ(OzmProjInquire(dev, 2311, &v), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(OzmProjInquire(dev, OZM_PROJ_MODE, nullptr), OZM_HS_NOT_POSSIBLE);
    EXPECT_EQ(OzmProjControl(dev + 1, OZM_PROJ_MODE, 0), OZM_HS_INVALID_DEVICE_ID);
}

TEST_F(ProjExports, SettingsThatChangeProjectionAreRefusedWhileItRuns) {
    const int32_t s = Seq();
    ASSERT_EQ(OzmProjStartCont(dev, s), OZM_OK);
    EXPECT_EQ(Inq(OZM_PROJ_STATE), OZM_PROJ_ACTIVE);
    // While projection runs these five settings answer DEVICE_ACTIVE, yet the BPLUT count below is
    // still taken.
    for (auto [type, value] : {std::pair<int32_t, int32_t>{OZM_PROJ_MODE, 0},
                               {2303, 0},
                               {OZM_PROJ_QUEUE_MODE, 1},
                               {OZM_PROJ_COUNT_FIELD, 2},
                               {OZM_PROJ_TRIGGER_FIELD, 0}})
        EXPECT_EQ(OzmProjControl(dev, type, value), OZM_HS_DEVICE_ACTIVE) << type;
    EXPECT_EQ(OzmProjControl(dev, OZM_PROJ_BPLUT_COUNT, 8), OZM_OK);
    EXPECT_EQ(OzmSeqFree(dev, s), OZM_OK); // the running entry is switched away from, then freed
    EXPECT_EQ(OzmProjHalt(dev), OZM_OK);
    EXPECT_EQ(Inq(OZM_PROJ_STATE), OZM_PROJ_IDLE);
}

TEST_F(ProjExports, StartRefusesUnknownSequencesAndAFullQueue) {
    EXPECT_EQ(OzmProjStart(dev, 4711), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(OzmProjStart(dev + 1, 1), OZM_HS_INVALID_DEVICE_ID);
    const int32_t s = Seq();
    // With 1000 repeats each entry stays queued long enough for the starts to pile up; queue mode
    // 1 appends each start instead of replacing the queued one.
    ASSERT_EQ(OzmSeqControl(dev, s, OZM_SEQ_REPEAT, 1000), OZM_OK);
    ASSERT_EQ(OzmProjControl(dev, OZM_PROJ_QUEUE_MODE, 1), OZM_OK);
    int32_t r = OZM_OK, starts = 0;
    // The limit of 40 ends the loop if the queue never reports it is full.
    while ((r = OzmProjStart(dev, s)) == OZM_OK && starts < 40)
        ++starts;
    EXPECT_EQ(r, OZM_HS_NO_ROOM);
    EXPECT_GE(starts, 31); // 31 wait; the first may have left the ring for the board already
    EXPECT_LE(starts, 32);
    EXPECT_EQ(Inq(OZM_PROJ_QUEUE_FREE), 0);
    // A sequence that queued entries still name cannot be freed until the halt has cleared the
    // queue.
    EXPECT_EQ(OzmSeqFree(dev, s), OZM_HS_SEQUENCE_IN_USE);
    EXPECT_EQ(OzmProjHalt(dev), OZM_OK);
    EXPECT_EQ(OzmSeqFree(dev, s), OZM_OK);
}

TEST_F(ProjExports, WaitBehindAnEndlessEntryIsRefusedAndAHaltEndsIt) {
    const int32_t s = Seq();
    ASSERT_EQ(OzmProjStartCont(dev, s), OZM_OK);
    // The entry never ends, so a wait on it is refused instead of blocking forever.
    EXPECT_EQ(OzmProjWait(dev), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(OzmProjHalt(dev), OZM_OK);
    EXPECT_EQ(OzmProjWait(dev), OZM_OK);
}

TEST_F(ProjExports, WaitReturnsOnceTheRepeatsHaveRunOnTheVirtualClock) {
    const int32_t s = Seq(1, 4);
    ASSERT_EQ(OzmSeqControl(dev, s, OZM_SEQ_REPEAT, 3), OZM_OK);
    int32_t w = 0;
    ASSERT_EQ(OzmSeqInquire(dev, s, OZM_SEQ_PICTURE_TIME, &w), OZM_OK);
    const uint64_t before = clock.nowNs();
    ASSERT_EQ(OzmProjStart(dev, s), OZM_OK);
    EXPECT_EQ(Inq(OZM_PROJ_STATE), OZM_PROJ_ACTIVE);
    EXPECT_EQ(OzmProjWait(dev), OZM_OK);
    // Lower bound of 4 pictures x 3 repeats x (w - 1) microseconds in nanoseconds; for w = 33334
    // it is 4 * 3 * 33333 * 1000 = 399996000 ns.
    EXPECT_GE(clock.nowNs() - before, uint64_t(4) * 3 * (uint64_t(w) - 1) * 1000);
    EXPECT_EQ(Inq(OZM_PROJ_STATE), OZM_PROJ_IDLE);

    OZM_PROJ_PROGRESS p{};
    ASSERT_EQ(OzmProjInquireEx(dev, OZM_PROJ_PROGRESS_INFO, &p), OZM_OK);
    // Once the queue has drained, progress names no entry or sequence (-1), counts nothing waiting
    // and has bit 0 of its flags set.
    EXPECT_EQ(p.entryId, -1);
    EXPECT_EQ(p.sequenceId, -1);
    EXPECT_EQ(p.waiting, 0);
    EXPECT_EQ(p.flags & 1, 1);
    EXPECT_EQ(OzmProjInquireEx(dev, 2317, &p), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(OzmProjInquireEx(dev, OZM_PROJ_PROGRESS_INFO, nullptr), OZM_HS_NOT_POSSIBLE);
}

TEST_F(ProjExports, ProgressNamesTheEntryOnShow) {
    const int32_t s = Seq();
    ASSERT_EQ(OzmProjStartCont(dev, s), OZM_OK);
    OZM_PROJ_PROGRESS p{};
    ASSERT_EQ(OzmProjInquireEx(dev, OZM_PROJ_PROGRESS_INFO, &p), OZM_OK);
    EXPECT_EQ(p.sequenceId, s);
    EXPECT_EQ(p.entryId, Inq(OZM_PROJ_LAST_ENTRY));
    EXPECT_EQ(p.flags & 4, 4); // open-ended
    EXPECT_EQ(OzmProjHalt(dev), OZM_OK);
}

TEST_F(ProjExports, StartTimingFollowsTheProjectionMode) {
    const int32_t s = Seq(8, 2);
    ASSERT_EQ(OzmSeqTiming(dev, s, 50000, 200000, 300, 1000, 500), OZM_OK);
    // The sequence's timing fields are read straight from its stored words after each start.
    COzmSequenceExt& e = *Device(dev)->m_Sequences.at(s);
    // Offsets are learned in the internal-mode row, so that row must come first.
    int64_t offsetB = 0, offsetC = 0;
    struct Case {
        int32_t mode;
        uint64_t a, c, b;
    } cases[] = {
        {OZM_PROJ_MODE_INTERNAL, 0, 300, 1000},
        {OZM_PROJ_MODE_TRIGGERED, 500, 500, 1500},
        {OZM_PROJ_MODE_DELAYED, 200, 500, 1200},
    };
    // Expected differences: B - A stays 1000 in every mode, while C - A is 300 internal, 0
    // triggered and 300 delayed, so only triggered mode moves C toward A.
    for (const Case& c : cases) {
        // The halt comes first because the mode is refused while projection runs.
        ASSERT_EQ(OzmProjHalt(dev), OZM_OK);
        ASSERT_EQ(OzmProjControl(dev, OZM_PROJ_MODE, c.mode), OZM_OK);
        ASSERT_EQ(OzmProjStart(dev, s), OZM_OK);
        // The fields hold the times as the board counts them; compare their differences across the modes.
        const uint64_t a = e.m_words.Get(SeqFields::TriggerA), dc = e.m_words.Get(SeqFields::DelayC);
        const uint64_t b = e.m_words.Get(SeqFields::PulseB);
        SCOPED_TRACE(c.mode);
        if (c.mode == OZM_PROJ_MODE_INTERNAL) {
            offsetB = int64_t(b - a) - int64_t(c.b - c.a);
            offsetC = int64_t(dc - a) - int64_t(c.c - c.a);
        }
        EXPECT_EQ(int64_t(b - a), int64_t(c.b - c.a) + offsetB);
        EXPECT_EQ(int64_t(dc - a), int64_t(c.c - c.a) + offsetC);
    }
    ASSERT_EQ(OzmProjHalt(dev), OZM_OK);
}

TEST_F(ProjExports, ControlExChecksRangesBeforeTouchingAnything) {
    struct Rec {
        int32_t offset, count;
        uint32_t values[4];
    };
    // Offset -5, offset 4096 past the 4096-entry table, 4095 with count 2 running past it, and
    // count -1: both record types refuse each one.
    const Rec bad[] = {{-5, 5, {}}, {4096, 1, {}}, {4095, 2, {}}, {0, -1, {}}};
    for (const Rec& r : bad) {
        EXPECT_EQ(OzmProjControlEx(dev, OZM_PROJ_NINE_TABLE, &r), OZM_HS_INVALID_PARAMETER) << r.offset;
        EXPECT_EQ(OzmProjControlEx(dev, OZM_PROJ_NINE_TABLE_PAIRS, &r), OZM_HS_INVALID_PARAMETER) << r.offset;
    }
    const Rec ok{4095, 1, {0x1FF}};
    EXPECT_EQ(OzmProjControlEx(dev, OZM_PROJ_NINE_TABLE, &ok), OZM_OK);
    EXPECT_EQ(Device(dev)->GetNineTable()[4095], 0x1FF);
    // A pairs record packs two 9-bit entries in one value, low bits to entry 2 x offset and the
    // next 9 to the entry after: offset 2047 gives entries 4094 = 3 and 4095 = 5, overwriting the
    // 0x1FF set above.
    const Rec pair{2047, 1, {0x3 | (0x5u << 9)}};
    EXPECT_EQ(OzmProjControlEx(dev, OZM_PROJ_NINE_TABLE_PAIRS, &pair), OZM_OK);
    EXPECT_EQ(Device(dev)->GetNineTable()[4094], 3);
    EXPECT_EQ(Device(dev)->GetNineTable()[4095], 5);
    EXPECT_EQ(OzmProjControlEx(dev, OZM_PROJ_NINE_TABLE, nullptr), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(OzmProjControlEx(dev, 2309, &ok), OZM_HS_INVALID_PARAMETER);

    // BPLUT: first 1, count 3 rounds to entries 0-3; only the three given values are read.
    struct Bplut {
        int32_t first, count;
        uint16_t values[3];
    } b{1, 3, {0x7, 0x8, 0x9}};
    ASSERT_EQ(OzmProjControlEx(dev, OZM_PROJ_BPLUT_RANGE, &b), OZM_OK);
    EXPECT_EQ(Inq(OZM_PROJ_BPLUT_FIRST), 0);
    EXPECT_EQ(Inq(OZM_PROJ_BPLUT_COUNT), 4);
    // Entries are packed two per byte, the even entry in the low nibble: entry 1 is the high
    // nibble of byte 0, entries 2 and 3 the low and high nibbles of byte 1.
    const uint8_t* lut = Device(dev)->GetBplut();
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ((lut[0] >> 4) & 0xF, 0x7);
    EXPECT_EQ(lut[1] & 0xF, 0x8);
    EXPECT_EQ((lut[1] >> 4) & 0xF, 0x9);
    // Entries 3839 to 3841 run past the 3840-entry table; the refusal leaves the earlier range of
    // first 0 and count 4 as it was.
    const Bplut refused{3839, 3, {}};
    EXPECT_EQ(OzmProjControlEx(dev, OZM_PROJ_BPLUT_RANGE, &refused), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(Inq(OZM_PROJ_BPLUT_FIRST), 0);
    EXPECT_EQ(Inq(OZM_PROJ_BPLUT_COUNT), 4);
}

TEST_F(ProjExports, BplutRangeCoversEveryGivenValue) {
    // Entries are written in pairs: the range grows to even bounds and every given value lands.
    struct Case {
        // The first is rounded down and the end up to even bounds: first 3 and count 4 cover
        // entries 3 to 6, giving first 2 and end 8, so count 6; first 3839 and count 2 end at
        // 3841, beyond 3840, and are refused.
        int32_t first, count;
        int32_t code, roundedFirst, roundedCount;
    } cases[] = {
        {0, 2, OZM_OK, 0, 2},
        {1, 1, OZM_OK, 0, 2},
        {1, 2, OZM_OK, 0, 4},
        {2, 3, OZM_OK, 2, 4},
        {3, 4, OZM_OK, 2, 6},
        {3837, 2, OZM_OK, 3836, 4},
        {3838, 2, OZM_OK, 3838, 2},
        {3839, 1, OZM_OK, 3838, 2},
        {3839, 2, OZM_HS_INVALID_PARAMETER, 0, 0},
        {3838, 3, OZM_HS_INVALID_PARAMETER, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "first " << c.first << " count " << c.count);
        struct {
            int32_t first, count;
            uint16_t values[4];
        } rec{c.first, c.count, {}};
        // Values 1 to 15 are never 0, so a given entry is told apart from one left zero.
        for (int32_t k = 0; k < c.count; ++k)
            rec.values[k] = static_cast<uint16_t>(1 + ((c.first + k) % 15));
        // Every entry of the table set to 0 first, so that values outside the record stay 0.
        std::vector<uint8_t> zero(8 + 2 * 3840, 0);
        const int32_t all[2] = {0, 0};
        std::memcpy(zero.data(), all, sizeof(all));
        ASSERT_EQ(OzmProjControlEx(dev, OZM_PROJ_BPLUT_RANGE, zero.data()), OZM_OK);
        ASSERT_EQ(OzmProjControlEx(dev, OZM_PROJ_BPLUT_RANGE, &rec), c.code);
        if (c.code != OZM_OK)
            continue;
        EXPECT_EQ(Inq(OZM_PROJ_BPLUT_FIRST), c.roundedFirst);
        EXPECT_EQ(Inq(OZM_PROJ_BPLUT_COUNT), c.roundedCount);
        const uint8_t* lut = Device(dev)->GetBplut();
        ASSERT_NE(lut, nullptr);
        for (int32_t at = c.roundedFirst; at < c.roundedFirst + c.roundedCount; ++at) {
            // Entry at lies in byte at / 2, in the high nibble when at is odd.
            const int32_t nibble = (lut[at / 2] >> (4 * (at & 1))) & 0xF;
            const bool given = at >= c.first && at < c.first + c.count;
            EXPECT_EQ(nibble, given ? 1 + (at % 15) : 0) << "entry " << at;
        }
    }
}

TEST_F(ProjExports, WaitModeOneEndsWithoutTheDoneBit) {
    // The simulated queue never sets its done bit here; wait mode 1 must still let the wait
    // return.
    Queue(0).knobs().doneNeverSet = true;
    const int32_t s = Seq(1, 2);
    ASSERT_EQ(OzmProjControl(dev, OZM_PROJ_WAIT_MODE, 1), OZM_OK);
    ASSERT_EQ(OzmProjStart(dev, s), OZM_OK);
    EXPECT_EQ(OzmProjWait(dev), OZM_OK);
}

TEST_F(ProjExports, ReplacingStartSwitchesAwayFromAnEndlessEntry) {
    // The endless entry runs for 100 ms of virtual time before the start of next, in the default
    // queue mode, replaces it; at least two starts must reach the board.
    const int32_t endless = Seq(1, 2), next = Seq(1, 3);
    ASSERT_EQ(OzmProjStartCont(dev, endless), OZM_OK);
    clock.advanceNs(100'000'000);
    ASSERT_EQ(OzmProjStart(dev, next), OZM_OK);
    EXPECT_EQ(OzmProjWait(dev), OZM_OK);
    const auto& started = Queue(0).started();
    ASSERT_GE(started.size(), 2u);
    int32_t v = 0;
    EXPECT_EQ(OzmSeqFree(dev, endless), OZM_OK);
    EXPECT_EQ(OzmSeqFree(dev, next), OZM_OK);
    EXPECT_EQ(OzmProjInquire(dev, OZM_PROJ_STATE, &v), OZM_OK);
    EXPECT_EQ(v, OZM_PROJ_IDLE);
}

TEST_F(ProjExports, StartWhileTheSequencerIsHeld) {
    const int32_t s = Seq();
    // Looked up before level 1 is taken: the list lock comes first.
    auto* device = Device(dev);
    {
        Level1 l(*device);
        // 0 from HoldSequencer means the hold was set; while it stands, a start is refused with
        // SEQUENCER_HELD.
        ASSERT_EQ(device->HoldSequencer(true), 0u);
    }
    EXPECT_EQ(OzmProjStart(dev, s), OZM_HS_SEQUENCER_HELD);
    {
        Level1 l(*device);
        ASSERT_EQ(device->HoldSequencer(false), 0u);
    }
    EXPECT_EQ(OzmProjStart(dev, s), OZM_OK);
    EXPECT_EQ(OzmProjWait(dev), OZM_OK);
}

// The wait gives level 0 up while it polls, so a halt from another thread gets through and ends it.
TEST_F(ProjExports, HaltFromAnotherThreadEndsAWait) {
    const int32_t s = Seq(1, 2);
    ASSERT_EQ(OzmSeqTiming(dev, s, 0, 10000000, 0, 0, 0), OZM_OK);
    // With 1048576 repeats the entry outlasts the test, so only the halt can end the wait.
    ASSERT_EQ(OzmSeqControl(dev, s, OZM_SEQ_REPEAT, 1048576), OZM_OK);
    ASSERT_EQ(OzmProjControl(dev, OZM_PROJ_QUEUE_MODE, 1), OZM_OK);
    ASSERT_EQ(OzmProjStart(dev, s), OZM_OK);
    std::atomic<int32_t> waited{-1};
    // Five more clock sleeps than before show the waiter is inside its polling loop, not yet
    // returned.
    const uint64_t sleeps = clock.sleepCount();
    std::thread waiter([&] { waited = OzmProjWait(dev); });
    while (clock.sleepCount() < sleeps + 5) // the waiter polls on the clock
        std::this_thread::yield();
    // Still -1: the wait has not returned before the halt.
    EXPECT_EQ(waited.load(), -1);
    EXPECT_EQ(OzmProjHalt(dev), OZM_OK);
    waiter.join();
    EXPECT_EQ(waited.load(), OZM_OK);
}

TEST_F(ProjExports, UnplugDuringAWaitEndsItAsRemoved) {
    const int32_t s = Seq(1, 2);
    ASSERT_EQ(OzmSeqTiming(dev, s, 0, 10000000, 0, 0, 0), OZM_OK);
    ASSERT_EQ(OzmSeqControl(dev, s, OZM_SEQ_REPEAT, 1048576), OZM_OK);
    ASSERT_EQ(OzmProjStart(dev, s), OZM_OK);
    std::atomic<int32_t> waited{-1};
    const uint64_t sleeps = clock.sleepCount();
    std::thread waiter([&] { waited = OzmProjWait(dev); });
    while (clock.sleepCount() < sleeps + 5) // the waiter polls on the clock
        std::this_thread::yield();
    // Unplugging board 0 while the waiter polls must end the wait with DEVICE_REMOVED.
    driver->unplug(0);
    waiter.join();
    EXPECT_EQ(waited.load(), OZM_HS_DEVICE_REMOVED);
}

// A projection that only a halt ends, a first caller waiting for its end under level 4, and a second caller
// that needs level 4 too: the second caller waits for it without holding level 0, so the halt reaches the
// device, both callers return after it, and every other device answers throughout. The halt is held inside
// its first board request (where it holds the device's levels 0 and 1) to ask the other device meanwhile.
TEST_F(ProjExports, ASecondCallerForLevelFourStopsNeitherTheHaltNorOtherDevices) {
    struct Case {
        const char* name;
        int32_t queueMode;
        bool endless;                                // OzmProjStartCont, else a start of 1048576 long repeats
        int32_t (*second)(int32_t dev, int32_t seq); // needs level 4 while the first wait holds it
    } const cases[] = {
        {"second wait, appending mode, endless entry", 1, true,
         [](int32_t d, int32_t) { return OzmProjWait(d); }},
        {"replacing start", 0, false, [](int32_t d, int32_t s) { return OzmProjStart(d, s); }},
    };
    // A second board, serial 50001, at index 1; otherAnswers asks it for its serial and checks the
    // reply.
    Plug(1, 50001);
    const int32_t other = Alloc(50001);
    auto otherAnswers = [other] {
        int32_t serial = 0;
        return OzmDevInquire(other, OZM_DEV_SERIAL_NUMBER, &serial) == OZM_OK && serial == 50001;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t s = Seq(1, 2);
        ASSERT_EQ(OzmSeqTiming(dev, s, 0, 10000000, 0, 0, 0), OZM_OK);
        ASSERT_EQ(OzmSeqControl(dev, s, OZM_SEQ_REPEAT, 1048576), OZM_OK);
        ASSERT_EQ(OzmProjControl(dev, OZM_PROJ_QUEUE_MODE, c.queueMode), OZM_OK);
        ASSERT_EQ(c.endless ? OzmProjStartCont(dev, s) : OzmProjStart(dev, s), OZM_OK);
        // Only used to count the threads waiting for level 4.
        CRecursiveLock level4 = Device(dev)->GetLockRecord(kLevelWaitStart);

        std::atomic<int32_t> first{-1}, second{-1}, halted{-1};
        const uint64_t sleeps = clock.sleepCount();
        std::thread waiter([&] { first = OzmProjWait(dev); });
        while (clock.sleepCount() < sleeps + 5) // the first wait polls on the clock, under level 4
            std::this_thread::yield();
        std::thread secondCaller([&] { second = c.second(dev, s); });
        // One waiting thread shows the second caller is blocked on level 4 before the other device
        // is asked.
        while (level4.WaitingThreads() < 1)
            std::this_thread::yield();
        EXPECT_TRUE(otherAnswers());

        Gate haltRequest;
        std::atomic<std::thread::id> haltThread{};
        // The hook runs on each board request; only the halt thread's first request is held, and
        // clearing haltThread lets its later requests pass.
        gate->setHook([&](uint32_t, const uint8_t*, uint32_t) {
            if (haltThread.load() == std::this_thread::get_id()) {
                haltThread = std::thread::id();
                haltRequest.Hold();
            }
        });
        std::thread halt([&] {
            haltThread = std::this_thread::get_id();
            halted = OzmProjHalt(dev);
        });
        // The other device is asked while the halt sits in its held request.
        haltRequest.WaitArrived();
        EXPECT_TRUE(otherAnswers());
        haltRequest.Release();
        halt.join();
        // The hook is removed once the halt has returned, before the next case sets its own.
        gate->setHook(nullptr);
        waiter.join();
        secondCaller.join();
        EXPECT_EQ(halted.load(), OZM_OK);
        EXPECT_EQ(first.load(), OZM_OK);
        EXPECT_EQ(second.load(), OZM_OK);
        EXPECT_TRUE(otherAnswers());
        // What the replacing start queued ends the same way.
        EXPECT_EQ(OzmProjHalt(dev), OZM_OK);
        EXPECT_EQ(OzmProjWait(dev), OZM_OK);
        EXPECT_EQ(OzmSeqFree(dev, s), OZM_OK);
    }
}

TEST_F(ProjExports, OneBitUnclearedSequenceTakesItsTimesFromTheClassZeroGroup) {
    const int32_t s = Seq(1, 4);
    ASSERT_EQ(OzmSeqControl(dev, s, OZM_SEQ_BIN_MODE, OZM_BIN_UNCLEARED), OZM_OK);
    int32_t minPicture = 0, minIlluminate = -1;
    ASSERT_EQ(OzmSeqInquire(dev, s, OZM_SEQ_MIN_PICTURE_TIME, &minPicture), OZM_OK);
    ASSERT_EQ(OzmSeqInquire(dev, s, OZM_SEQ_MIN_ILLUMINATE_TIME, &minIlluminate), OZM_OK);
    EXPECT_EQ(minIlluminate, 0);
    EXPECT_GT(minPicture, 0);
    // After timing of all zeros the sequence reads picture time and on time 33334 and an output
    // pulse of half that, 16667 by integer division.
    ASSERT_EQ(OzmSeqTiming(dev, s, 0, 0, 0, 0, 0), OZM_OK);
    int32_t v = 0;
    ASSERT_EQ(OzmSeqInquire(dev, s, OZM_SEQ_PICTURE_TIME, &v), OZM_OK);
    EXPECT_EQ(v, 33334);
    ASSERT_EQ(OzmSeqInquire(dev, s, OZM_SEQ_BIN_MODE, &v), OZM_OK);
    EXPECT_EQ(v, OZM_BIN_UNCLEARED);
    ASSERT_EQ(OzmSeqInquire(dev, s, OZM_SEQ_ON_TIME, &v), OZM_OK);
    EXPECT_EQ(v, 33334);
    ASSERT_EQ(OzmSeqInquire(dev, s, OZM_SEQ_OUTPUT_PULSE, &v), OZM_OK);
    EXPECT_EQ(v, 33334 / 2);
    ASSERT_EQ(OzmProjStart(dev, s), OZM_OK);
    EXPECT_EQ(OzmProjWait(dev), OZM_OK);
}

} // namespace
} // namespace devtest
