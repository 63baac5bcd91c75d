// The simulator's projection-queue engine on its own: entry durations on the engine clock, the switch modes,
// triggered entries, the hold, and the restart, with entries written to queue memory as packets.
#include <gtest/gtest.h>

#include <ozm/sim/program_memories.h>
#include <ozm/sim/projection_queue.h>

#include "device/sequence.h"

namespace devtest {
namespace {

using namespace ozm::v42;
namespace sim = ozm::sim;

// The engine clock runs in nanoseconds.
constexpr uint64_t kUs = 1000;

struct EntrySpec {
    uint32_t steps; // step count field (pictures - 1)
    uint32_t pictureUs;
    uint32_t repeatField; // passes - 1; 0x1FFFFF endless
    bool internal = true;
};

class QueueEngine : public ::testing::Test {
protected:
    // The loop settings are packed into an 8-row, 9-byte image. Each 72-bit row is re-split into
    // two 36-bit words: w0 takes bits 0-35, and w1 takes bits 36-71 with the ninth byte as its top
    // 8 bits. Each row is then sent as a 9-byte group: first a byte holding bits 32-35 of w0 in
    // its low nibble and of w1 in its high nibble, then each word's low 32 bits low byte first.
    void Write(uint32_t entry, const EntrySpec& e) {
        COzmSequence::CLoopSettings w;
        w.Set(SeqFields::StepCount, e.steps);
        w.Set(SeqFields::PictureTimePlusOne, e.pictureUs + 1);
        w.Set(SeqFields::RepeatMinusOne, e.repeatField);
        w.Set(SeqFields::InternalTrigger, e.internal);
        uint8_t extra[16] = {}, image[72];
        PackQueueEntryImage(w, 0, extra, image);
        // The entry's group address is 0x600 + 8 * entry with 0x80 set, followed by its 8 groups.
        std::vector<uint8_t> packet{uint8_t(0x600 + 8 * entry), uint8_t(((0x600 + 8 * entry) >> 8) | 0x80),
                                    8};
        for (uint32_t row = 0; row < 8; ++row) {
            uint64_t low = 0;
            for (int i = 7; i >= 0; --i)
                low = (low << 8) | image[9 * row + unsigned(i)];
            const uint64_t w0 = low & 0xFFFFFFFFFull;
            const uint64_t w1 = (low >> 36) | (uint64_t(image[9 * row + 8]) << 28);
            packet.push_back(uint8_t((w0 >> 32) | ((w1 >> 32) << 4)));
            for (int k = 0; k < 4; ++k)
                packet.push_back(uint8_t(w0 >> (8 * k)));
            for (int k = 0; k < 4; ++k)
                packet.push_back(uint8_t(w1 >> (8 * k)));
        }
        ASSERT_TRUE(memories.feed(packet, 0));
    }
    // Register 12 with end pointer e, continue, and the current acknowledges (no request).
    uint64_t Control(uint32_t end, uint64_t extra = 0) {
        const uint64_t s = queue.peekStatus20();
        return end | (1u << 5) | (((s >> 8) & 1) << 6) | (((s >> 9) & 1) << 7) | extra;
    }
    void WriteControl(uint64_t v) { queue.writeControl(v, now, held, memories); }
    uint64_t Status() {
        uint64_t r20 = 0, r21 = 0;
        queue.readStatus(now, held, memories, r20, r21);
        return r20;
    }
    void Advance(uint64_t ns) { now += ns; }

    sim::ProgramMemories memories;
    sim::ProjectionQueue queue;
    // The clock starts well above zero, so a time of 0 never coincides with the start.
    uint64_t now = 5'000'000'000ull;
    bool held = false;
};

TEST_F(QueueEngine, EntriesLastWhatTheirWordsSay) {
    struct Case {
        EntrySpec spec;
        uint64_t ns;
    };
    // The duration is pictures * picture time * passes: 10 * 33334 us * 2 and 5 * 1 us * 3. An
    // entry with a picture time of 0 still lasts 1 us.
    for (const Case c : {Case{{9, 33334, 1}, 10 * 33334 * 2 * kUs}, Case{{0, 0, 0}, 1 * kUs},
                         Case{{4, 1, 2}, 5 * 1 * 3 * kUs}}) {
        queue.reset(now);
        Write(1, c.spec);
        WriteControl(Control(1));
        EXPECT_EQ(Status() & 0x1F, 1u);
        // One nanosecond before the end the entry is still active and not done; at the end, bit 7
        // clears and bit 17 sets.
        Advance(c.ns - 1);
        EXPECT_EQ((Status() >> 7) & 1, 1u) << c.ns;
        EXPECT_EQ((Status() >> 17) & 1, 0u);
        Advance(1);
        const uint64_t s = Status();
        EXPECT_EQ((s >> 7) & 1, 0u) << c.ns;
        EXPECT_EQ((s >> 17) & 1, 1u) << c.ns; // done
    }
}

TEST_F(QueueEngine, EndlessEntryAndTheSwitchModes) {
    struct Case {
        bool mode1;
        bool swapped;
        uint64_t endsAfterUs; // from the request, 2.5 pictures into the pass
    };
    for (const Case c :
         {Case{true, false, 0}, Case{false, false, 5}, Case{true, true, 5}, Case{false, true, 0}}) {
        queue.reset(now);
        queue.knobs().switchModesSwapped = c.swapped;
        Write(1, {3, 2, 0x1FFFFF}); // 4 pictures of 2 us per pass, endless
        WriteControl(Control(1));
        Advance(10 * kUs); // pass 2, 1 us in
        EXPECT_EQ((Status() >> 7) & 1, 1u);
        const uint64_t s = queue.peekStatus20();
        // Flipping bit 7 away from the current acknowledge raises a switch request, and bit 9
        // selects the mode.
        WriteControl((Control(1) ^ (1u << 7)) | (uint64_t(c.mode1) << 9) | (1u << 10) | (1ull << 23));
        const uint64_t after = Status();
        // The acknowledge in status bit 9 takes the opposite of its previous value, which shows
        // the request was taken.
        EXPECT_EQ((after >> 9) & 1, ((s >> 9) & 1) ^ 1) << c.mode1; // acknowledged: it took hold
        // Mode 1 unswapped, or mode 0 swapped, stops the entry within the write; the other two
        // pairings let it run on for 6 us.
        if (c.endsAfterUs == 0) {
            EXPECT_EQ((after >> 7) & 1, 0u);
            continue;
        }
        EXPECT_EQ((after >> 10) & 1, 1u); // ending
        Advance(c.endsAfterUs * kUs + 1 * kUs - 1);
        EXPECT_EQ((Status() >> 7) & 1, 1u);
        Advance(1);
        EXPECT_EQ((Status() >> 7) & 1, 0u);
    }
}

TEST_F(QueueEngine, TriggeredEntriesWaitForEdges) {
    // With auto-trigger off, a triggered entry waits in state 5 until trigger() supplies an edge.
    queue.knobs().autoTrigger = false;
    Write(1, {2, 10, 0, false}); // 3 pictures of 10 us, triggered
    WriteControl(Control(1));
    Advance(100 * kUs);
    EXPECT_EQ((Status() >> 13) & 0xF, 5u);
    for (int picture = 0; picture < 3; ++picture) {
        queue.trigger(now, held, memories);
        Advance(10 * kUs);
        // Each edge starts one picture, and the picture count in bits 20 and up rises by one per
        // edge; after the third, bit 7 clears.
        EXPECT_EQ((Status() >> 20) & 0xFFFFF, uint64_t(picture + 1));
    }
    EXPECT_EQ((Status() >> 7) & 1, 0u);
}

TEST_F(QueueEngine, HoldStopsTheTimerAndRestartKeepsThePosition) {
    Write(1, {0, 100, 0});
    Write(2, {0, 100, 0});
    WriteControl(Control(2));
    Advance(50 * kUs);
    // This brings the engine up to 50 us with held still false, so that span is counted as running
    // time and not as held time.
    queue.advance(now, held, memories); // the design brings the engine up to the hold's write
    held = true;
    Advance(1000 * kUs);
    // While held the state reads 6, and the 1000 us do not advance the entry's timer.
    EXPECT_EQ((Status() >> 13) & 0xF, 6u);
    held = false;
    // After release, 50 us of entry 1's 100 us remain, so the position moves to 2 only at the last
    // nanosecond.
    Advance(50 * kUs - 1);
    EXPECT_EQ(Status() & 0x1F, 1u);
    Advance(1);
    EXPECT_EQ(Status() & 0x1F, 2u);
    // Restart: the entry stops, the position stays, the acknowledge comes within the write.
    const uint64_t s = queue.peekStatus20();
    // Clearing continue and flipping bit 6 away from the acknowledge requests a restart.
    WriteControl((Control(2) & ~(1u << 5)) ^ (1u << 6));
    const uint64_t r = Status();
    EXPECT_EQ(r & 0x1F, 2u);
    EXPECT_EQ((r >> 7) & 1, 0u);
    EXPECT_EQ((r >> 8) & 1, ((s >> 8) & 1) ^ 1);
}

} // namespace
} // namespace devtest
