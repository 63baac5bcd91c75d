// The transfer unit as the board sees pipe 0: containers cut from one byte stream, lines placed in the
// SDRAM, implicit tags completed in order and reported in register 19.
#include "container_bytes.h"

#include <ozm/platform/clock.h>
#include <ozm/sim/transfer_unit.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>

namespace ozm::sim {
namespace {

using namespace ozm::sim::test;

// This is register 19 after a tag reset: last completed number 49 in bits 7 up, no history and no
// flags, so the next container completes as number 0.
constexpr uint64_t kAfterReset = 49u << 7;

// Declaration order matters: the virtual clock is installed before the unit exists, and the SDRAM
// is built before the unit over it.
class TransferUnitTest : public ::testing::Test {
protected:
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    SdramModel sdram{kSdramUnits2GiB};
    TransferUnit unit{sdram};

    // Feeds `bytes` in request-sized pieces of varying length.
    void feedInPieces(const Bytes& bytes, std::initializer_list<size_t> sizes) {
        // This cycles through sizes and clips the last piece: a 61445-byte container with {61440,
        // 1, 7, 4096} goes in as 61440, 1 and 4 bytes. The list must hold a nonzero size.
        size_t at = 0;
        auto it = sizes.begin();
        while (at < bytes.size()) {
            const size_t n = std::min(*it, bytes.size() - at);
            unit.feed(std::span<const uint8_t>(bytes.data() + at, n));
            at += n;
            if (++it == sizes.end())
                it = sizes.begin();
        }
    }
    // The whole container goes in one call.
    void feed(const Bytes& bytes) { unit.feed(bytes); }
    Bytes plane(const Geometry& g, uint32_t seed) { return randomPlane(g.bytes(), seed); }
};

TEST_F(TransferUnitTest, EveryDmdGeometryLandsWhereTheHeaderSays) {
    struct Case {
        const char* name;
        uint32_t wpl, lines;
    };
    // wpl counts 64-byte units per line.
    const Case cases[] = {{"XGA", 2, 768}, {"WXGA", 5, 800}, {"1080p", 4, 1080}, {"WUXGA", 4, 1200}};
    uint32_t address = 1000;
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Top-down: the plane is stored linearly.
        const Geometry down = topDown(c.wpl, c.lines, address);
        const Bytes a = plane(down, seed++);
        feedInPieces(makeContainer(a, down), {61440, 1, 7, 4096});
        EXPECT_EQ(sdram.read(address, a.size()), a);

        // Bottom-up: the same area holds the lines in reverse order.
        const Bytes b = gradientPlane(down.bytes(), seed++);
        // The bottom-up plane starts two plane sizes on, and each case starts four on: for XGA
        // (1536 units) at 1000, the planes sit at 1000 and 4072 and the next case begins at 7144.
        const Geometry up = bottomUp(c.wpl, c.lines, address + 2 * c.wpl * c.lines);
        feedInPieces(makeContainer(b, up), {3, 61440});
        const Bytes stored = sdram.read(address + 2 * c.wpl * c.lines, b.size());
        const size_t line = c.wpl * 64;
        // Every 97th line is checked: input line i must sit at stored line lines-1-i.
        for (uint32_t i = 0; i < c.lines; i += 97)
            ASSERT_TRUE(std::equal(b.begin() + i * line, b.begin() + (i + 1) * line,
                                   stored.begin() + (c.lines - 1 - i) * line))
                << "line " << i;
        address += 4 * c.wpl * c.lines;
    }
    EXPECT_EQ(unit.ordinal(), 8u);
    // Four formats with two containers each: last number 7, no history and no flags.
    EXPECT_EQ(unit.register19(), 7u << 7); // numbers 0-7 completed, no errors
}

TEST_F(TransferUnitTest, BottomUpStartsAndStepsOfTheFourFormats) {
    // The start is base + wpl*(lines-1): 2*767 = 1534. The step, -(2*wpl-1), taken from a line's
    // last unit (1535) reaches 1532, one line lower.
    EXPECT_EQ(bottomUp(2, 768, 0).address, 1534u);
    EXPECT_EQ(bottomUp(2, 768, 0).step, -3);
    EXPECT_EQ(bottomUp(5, 800, 0).address, 3995u);
    EXPECT_EQ(bottomUp(5, 800, 0).step, -9);
    EXPECT_EQ(bottomUp(4, 1080, 0).address, 4316u);
    EXPECT_EQ(bottomUp(4, 1200, 0).address, 4796u);
    EXPECT_EQ(bottomUp(4, 1200, 0).step, -7);
}

TEST_F(TransferUnitTest, TagsCountFromResetAndHistoryFollowsErrors) {
    EXPECT_EQ(unit.register19(), kAfterReset);
    const Geometry g = topDown(1, 1, 0);
    const Bytes good = makeContainer(Bytes(64, 1), g);
    Bytes badGroup1 = good;
    // Byte 9 is group 1's check byte.
    badGroup1[9] ^= 1;
    // 52 containers: number 51 wraps to 1; containers 3 and 50 (numbers 2 and 49) fail.
    for (int i = 0; i < 52; ++i)
        feed(i == 2 || i == 49 ? badGroup1 : good);
    const uint64_t r19 = unit.register19();
    // Numbers wrap at 50: 52 containers from number 0 end on number 1.
    EXPECT_EQ((r19 >> 7) & 0x3F, 1u);
    EXPECT_EQ(r19 & 0x7F, 0u);
    // From bit 14 up, bit k marks the container k places before the last completed one as failed.
    const uint64_t h = r19 >> 14;
    EXPECT_EQ(h, (1ull << 2) | (1ull << 49)); // 2 and 49 places before the last one
    // A tag reset (1 then 0 in register 18 bit 0) brings back last 49 and no history.
    unit.writeRegister18(1);
    EXPECT_EQ(unit.register19(), r19); // the edge 1 -> 0 resets, not the 1
    unit.writeRegister18(0);
    EXPECT_EQ(unit.register19(), kAfterReset);
    feed(good);
    EXPECT_EQ(unit.register19(), 0u); // number 0, no error
}

TEST_F(TransferUnitTest, ErrorsAfterGroupZeroCompleteWithTheirBitAndWriteNothing) {
    const Geometry g = topDown(1, 2, 100);
    const Bytes data = randomPlane(128, 5);
    const Bytes good = makeContainer(data, g);
    struct Case {
        const char* name;
        std::function<void(Bytes&)> spoil;
    };
    const Case cases[] = {
        {"group 1 check", [](Bytes& c) { c[9] ^= 0x80; }},
        {"group 1 reserved", [](Bytes& c) { c[8] |= 0x10, c[9] = checkByte(&c[5]); }},
        {"group 2 check", [](Bytes& c) { c[14] ^= 1; }},
        {"group 2 reserved", [](Bytes& c) { c[13] |= 0x04, c[14] = checkByte(&c[10]); }},
        {"size mismatch", [](Bytes& c) { writeGroups(c, topDown(1, 3, 100)); }},
        {"beyond the module", [](Bytes& c) { writeGroups(c, topDown(1, 2, kSdramUnits2GiB - 1)); }},
        {"below unit 0",
         [](Bytes& c) {
             writeGroups(c, Geometry{1, 2, -3, 1});
         }},
        {"block type", [](Bytes& c) { c[15] = 0x04; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts at number 0 on an empty SDRAM, spoils one copy and feeds the good one
        // behind it.
        unit.tagReset();
        sdram.clear();
        Bytes bad = good;
        c.spoil(bad);
        feed(bad);
        feed(good); // framing goes on by the payload length
        // Last number 1; bit 15 is history one place back, the spoiled number 0.
        EXPECT_EQ(unit.register19(), (1u << 7) | (1ull << 15));
        EXPECT_EQ(sdram.read(100, 128), data);
        // One page: the spoiled container wrote nothing anywhere.
        EXPECT_EQ(sdram.touchedPages(), 1u);
    }
}

TEST_F(TransferUnitTest, GroupZeroFaultRefusesUntilTheTagReset) {
    const Geometry g = topDown(1, 1, 0);
    const Bytes good = makeContainer(Bytes(64, 9), g);
    Bytes bad = good;
    bad[4] ^= 1; // group 0 check byte
    feed(good);
    feed(good);
    // The fault refuses this container, the good one behind it in the same call, and every later
    // one.
    Bytes stream = bad;
    stream.insert(stream.end(), good.begin(), good.end());
    feed(stream);
    feed(good);
    EXPECT_EQ(unit.register19(), (1u << 7) | 0x40u | 2u); // refused from number 2; 0 and 1 completed
    // Refused containers never queue for completion.
    EXPECT_EQ(unit.pendingCompletions(), 0u);
    unit.writeRegister18(1);
    unit.writeRegister18(0);
    EXPECT_EQ(unit.register19(), kAfterReset);
    feed(good);
    EXPECT_EQ(unit.register19(), 0u);
}

TEST_F(TransferUnitTest, OnlyTheTagResetDropsAPartialContainer) {
    const Geometry g = topDown(1, 1, 0);
    const Bytes one = makeContainer(Bytes(64, 1), g);
    const Bytes two = makeContainer(Bytes(64, 2), g);
    unit.feed(std::span<const uint8_t>(one.data(), 10));
    EXPECT_EQ(unit.partialBytes(), 10u);
    unit.tagReset();
    EXPECT_EQ(unit.partialBytes(), 0u);
    // With the ten bytes dropped, this one frames from its own start, lands at unit 0 and
    // completes as number 0.
    feed(two);
    EXPECT_EQ(sdram.read(0, 64), Bytes(64, 2));
    EXPECT_EQ(unit.register19(), 0u);
}

TEST_F(TransferUnitTest, LagKeepsContainersPendingUntilStatusReads) {
    TransferKnobs k;
    k.lag = 3;
    unit.setKnobs(k);
    const Bytes c = makeContainer(Bytes(64, 0), topDown(1, 1, 0));
    for (int i = 0; i < 5; ++i)
        feed(c);
    EXPECT_EQ(unit.pendingCompletions(), 3u);
    // register19() only peeks: five fed and three pending, so numbers 0 and 1 are complete.
    EXPECT_EQ((unit.register19() >> 7) & 0x3F, 1u);
    // Each readRegister19() completes one pending container first; with none left it stays at 4.
    EXPECT_EQ((unit.readRegister19() >> 7) & 0x3F, 2u);
    EXPECT_EQ((unit.readRegister19() >> 7) & 0x3F, 3u);
    EXPECT_EQ((unit.readRegister19() >> 7) & 0x3F, 4u);
    EXPECT_EQ((unit.readRegister19() >> 7) & 0x3F, 4u);

    // The same with time: one completion per interval of the shared clock.
    k.lagIntervalNs = 1'000'000;
    // The lag stays 3, so numbers 5 to 7 pend until the clock moves; then 2 ms completes two of
    // them.
    unit.setKnobs(k);
    for (int i = 0; i < 3; ++i)
        feed(c);
    EXPECT_EQ((unit.register19() >> 7) & 0x3F, 4u);
    clock.advanceMs(2);
    feed(Bytes{}); // any activity settles what time has completed
    EXPECT_EQ((unit.register19() >> 7) & 0x3F, 6u);
}

TEST_F(TransferUnitTest, KnobsActOnOrdinalsSinceTheTagReset) {
    const Bytes c = makeContainer(Bytes(64, 0), topDown(1, 1, 0));
    TransferKnobs k;
    // Knob ordinals count from 1: the third container (number 2) fails, and the fifth onward never
    // complete.
    k.errorOn = {3};
    k.neverComplete = 5;
    unit.setKnobs(k);
    for (int i = 0; i < 7; ++i)
        feed(c);
    EXPECT_EQ(unit.register19(), (3u << 7) | (1ull << 15)); // 4 completed, the third failed
    EXPECT_EQ(unit.pendingCompletions(), 3u);

    k = {};
    k.refuseFrom = 2;
    unit.setKnobs(k);
    // The reset restarts the knob ordinals, so refusal begins at the second container, number 1.
    unit.tagReset();
    feed(c);
    feed(c);
    feed(c);
    EXPECT_EQ(unit.register19(), 0x40u | 1u); // number 0 completed, refused from number 1
}

TEST_F(TransferUnitTest, HookRunsOnAnotherThreadAfterItsContainerCompletes) {
    auto runner = std::make_shared<AsyncRunner>();
    std::promise<std::pair<uint64_t, std::thread::id>> seen;
    // The promise carries the ordinal and the thread the hook saw; get() waits for the runner.
    unit.setCompletionHook(
        3,
        [&](uint64_t ordinal) {
            seen.set_value({ordinal, std::this_thread::get_id()});
        },
        runner);
    const Bytes c = makeContainer(Bytes(64, 0), topDown(1, 1, 0));
    for (int i = 0; i < 4; ++i)
        feed(c);
    const auto [ordinal, thread] = seen.get_future().get();
    EXPECT_EQ(ordinal, 3u);
    EXPECT_NE(thread, std::this_thread::get_id());
}

TEST_F(TransferUnitTest, CountOnlyChecksFramingWithoutDecoding) {
    TransferKnobs k;
    k.countOnly = true;
    unit.setKnobs(k);
    const Bytes c = makeContainer(randomPlane(64 * 8, 3), topDown(8, 1, 0));
    feed(c);
    feed(c);
    // Two containers are counted, numbers 0 and 1, and no page is written.
    EXPECT_EQ(unit.register19(), 1u << 7);
    EXPECT_EQ(sdram.touchedPages(), 0u);
}

} // namespace
} // namespace ozm::sim
