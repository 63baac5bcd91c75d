// The sequence control unit's projection queue on an allocated XGA board: ring bookkeeping, the register-12
// handshakes with the simulated queue engine, queue memory, program groups, and the faults it mends.
#include "device_fixture.h"

#include <ozm/sim/program_memories.h>
#include <ozm/sim/requests.h>

#include "decoders/queue_entry_decoder.h"

namespace devtest {
namespace {

class QueueTest : public DeviceTest {
protected:
    void SetUp() override {
        board = Plug(0, 50000, sim::dmd::kXga);
        id = Alloc(50000);
        device = Device(id);
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override {
        if (Device(id)) {
            OzmDevHalt(id);
            EXPECT_EQ(OzmDevFree(id), OZM_OK);
        }
    }
    size_t Requests(uint32_t code) const { return board->countRequests(code); }
    uint32_t Enqueue(COzmSequence& seq) {
        uint32_t slot = 99;
        const uint32_t r = device->EnqueueSequence(&seq, &slot);
        return r == 0 ? slot : 0x100 | r;
    }
    // Moves the board's position to `p` and restarts the queue there.
    void RestartAt(uint32_t p) {
        ASSERT_EQ(device->SetQueueStop(1), 0u); // the board does not move on from p by itself
        Queue(0).knobs().positionJump = int32_t(p);
        ASSERT_EQ(device->RestartQueue(), 0u);
        ASSERT_EQ(device->GetReadIndex(), p);
        ASSERT_EQ(device->GetWriteIndex(), p);
    }
    // The board's image of queue entry i, decoded by the simulator's own decoder.
    sim::QueueEntryImage BoardEntry(uint32_t i) {
        uint8_t image[72];
        board->locked([&] {
            for (uint32_t row = 0; row < 8; ++row) {
                const uint64_t w0 = Units(0).programs.queueWord(i, row, 0);
                const uint64_t w1 = Units(0).programs.queueWord(i, row, 1);
                const uint64_t low = w0 | (w1 << 36);
                for (int k = 0; k < 8; ++k)
                    image[9 * row + unsigned(k)] = uint8_t(low >> (8 * k));
                image[9 * row + 8] = uint8_t(w1 >> 28);
            }
        });
        return sim::decodeQueueEntryImage(image);
    }
    std::vector<uint32_t> StartedEntries() {
        std::vector<uint32_t> v;
        board->locked([&] {
            for (const auto& s : Queue(0).started())
                v.push_back(s.entry);
        });
        return v;
    }

    std::shared_ptr<sim::Board> board;
    int32_t id = 0;
    COzmDeviceHighspeedAPI* device = nullptr;
};

TEST_F(QueueTest, FreeCountAndFullRing) {
    struct Case {
        uint32_t position, enqueues, free;
    };
    auto seq = MakeSequence(*device, 1, 10, 1);
    for (const Case c : {Case{5, 0, 31}, Case{3, 7, 24}, Case{10, 31, 0}, Case{5, 31, 0}}) {
        Level1 lock(*device);
        RestartAt(c.position);
        ASSERT_EQ(device->SetQueueStop(1), 0u); // the board stays where it is
        for (uint32_t i = 0; i < c.enqueues; ++i)
            ASSERT_EQ(device->COzmDeviceSequenceControlUnit::EnqueueSequence(seq, nullptr), 0u) << i;
        uint32_t free = 99;
        ASSERT_EQ(device->GetQueueFree(&free), 0u);
        EXPECT_EQ(free, c.free) << c.position << " " << c.enqueues;
        if (c.free == 0) {
            EXPECT_EQ(device->GetWriteIndex(), (c.position + 31) % 32);
            EXPECT_EQ(device->COzmDeviceSequenceControlUnit::EnqueueSequence(seq, nullptr),
                      uint32_t(OZM_ERR_QUEUE_FULL));
            EXPECT_EQ(seq->m_nQueuedCount, 31u);
        }
    }
    Level1 lock(*device);
    ASSERT_EQ(device->RestartQueue(), 0u);
    EXPECT_EQ(seq->m_nQueuedCount, 0u);
    EXPECT_TRUE(device->GetReservations().Records().empty());
}

TEST_F(QueueTest, BehindAnOpenEndedEntryTheEndPointerWaitsForTheNextWrite) {
    auto endless = MakeSequence(*device, 1, 10, 0);
    auto next = MakeSequence(*device, 1, 10, 1, 2);
    Level1 lock(*device);
    EXPECT_EQ(Enqueue(*endless), 1u);
    EXPECT_EQ(Queue(0).position(), 1u);
    const size_t writes = Requests(sim::request::kRegisterWrite);
    EXPECT_EQ(Enqueue(*next), 2u);
    EXPECT_EQ(Requests(sim::request::kRegisterWrite), writes); // nothing sent
    EXPECT_EQ(device->GetWriteIndex(), 2u);
    EXPECT_EQ(Reg(0, 12) & 31, 1u);
    EXPECT_EQ(device->Register(12) & 31, 2u);
    // The next register-12 write carries it.
    ASSERT_EQ(device->SetQueueControlBits(1, 4), 0u);
    EXPECT_EQ(Reg(0, 12) & 31, 2u);
}

TEST_F(QueueTest, SwitchRequests) {
    auto first = MakeSequence(*device, 1, 10, 100);
    auto second = MakeSequence(*device, 1, 10, 1, 2);
    Level1 lock(*device);
    EXPECT_EQ(device->SwitchEntry(1, 32), uint32_t(OZM_ERR_INVALID_ARGUMENT));
    EXPECT_EQ(device->SwitchEntry(1, -2), uint32_t(OZM_ERR_INVALID_ARGUMENT));
    ASSERT_EQ(Enqueue(*first), 1u);
    ASSERT_EQ(Enqueue(*second), 2u);
    // A switch to the waiting entry stays pending on the board until that entry runs.
    const size_t before = Requests(sim::request::kRegisterWrite);
    ASSERT_EQ(device->SwitchEntry(0, 2), 0u);
    const size_t once = Requests(sim::request::kRegisterWrite);
    EXPECT_EQ(once, before + 1);
    int32_t pending = 0, entry = -1;
    ASSERT_EQ(device->IsSwitchPending(&pending, &entry), 0u);
    EXPECT_EQ(pending, 1);
    EXPECT_EQ(entry, 2);
    // The same request again is in force already: nothing written.
    ASSERT_EQ(device->SwitchEntry(0, 2), 0u);
    EXPECT_EQ(Requests(sim::request::kRegisterWrite), once);
    // Mode 1 on the running entry ends it at once; the pending one then ends its first pass.
    ASSERT_EQ(device->SwitchEntry(1, 1), 0u);
    ASSERT_EQ(device->SyncQueue(1), 0u);
    EXPECT_EQ(device->GetReadIndex(), 2u);
    EXPECT_EQ(device->Entry(1).m_nState, COzmLoop::FINISHED);
}

TEST_F(QueueTest, UnloadRefusedWhileAnEntryIsQueued) {
    auto seq = MakeSequence(*device, 1, 10, 100);
    {
        Level1 lock(*device);
        ASSERT_EQ(Enqueue(*seq), 1u);
    }
    EXPECT_EQ(device->UnloadProgramGroups(device->GetGlobalScheduler()), uint32_t(OZM_ERR_PROJECTION_ACTIVE));
    EXPECT_EQ(device->GetGlobalScheduler()->m_nState, 3);
}

TEST_F(QueueTest, OutputPatternBlock) {
    device->OutputPattern(0) = OZM_OUTPUT_PATTERN{3, 1, {1, 0, 1}};
    device->OutputPattern(1) = OZM_OUTPUT_PATTERN{};
    device->OutputPattern(2) = OZM_OUTPUT_PATTERN{};
    uint8_t b[16];
    device->EncodeOutputPatterns(b);
    EXPECT_EQ(b[13] & 1, 1);
    EXPECT_EQ(b[14] & 1, 0);
    EXPECT_EQ(b[15] & 1, 1);
    EXPECT_EQ(b[10] & 0x38, 0x30);
    EXPECT_EQ(b[11] & 0x38, 0x08);
    EXPECT_EQ(b[13] & 0x08, 0x08); // p0 - 1 = 2
    for (int i : {12, 14, 15})
        EXPECT_EQ(b[i] & 0x08, 0) << i;
    for (int i = 12; i <= 15; ++i)
        EXPECT_EQ(b[i] & 0x30, 0x30) << i; // outputs 1 and 2: period - 1 = -1
}

TEST_F(QueueTest, EntryImageAsTheBoardReadsIt) {
    auto seq = MakeSequence(*device, 1, 10, 2);
    device->OutputPattern(1) = OZM_OUTPUT_PATTERN{2, 0, {1, 1}};
    Level1 lock(*device);
    ASSERT_EQ(device->SetQueueStop(1), 0u);
    const uint32_t slot = Enqueue(*seq);
    ASSERT_EQ(slot, 1u);
    const sim::QueueEntryImage board = BoardEntry(slot);
    for (uint32_t bit = 0; bit < 384; ++bit)
        ASSERT_EQ(board.getBits(bit, 1), (seq->m_words.m_nWord[bit / 64] >> (bit % 64)) & 1) << bit;
    EXPECT_EQ(board.getBits(384, 8), seq->m_nRepeat & 0xFF);
    // The device-wide bits: internal (option A 1), output level (register 22 bit 6), option B 0, option C 1.
    const sim::QueueEntryFields f = sim::queueEntryFields(board);
    EXPECT_TRUE(f.internalTrigger);
    EXPECT_TRUE(f.optionR22b6);
    EXPECT_FALSE(f.optionB);
    EXPECT_TRUE(f.optionC);
    uint8_t block[16];
    device->EncodeOutputPatterns(block);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(board.pattern[size_t(i)], block[i]) << i;
}

TEST_F(QueueTest, RegisterRetries) {
    Level1 lock(*device);
    size_t before = Requests(sim::request::kRegisterWrite);
    board->failRequests(sim::request::kRegisterWrite, 9, pf::kErrorGenFailure);
    EXPECT_EQ(device->WriteQueueControl(), 0u);
    EXPECT_EQ(Requests(sim::request::kRegisterWrite), before + 10);

    before = Requests(sim::request::kRegisterRead);
    board->failRequests(sim::request::kRegisterRead, 5, pf::kErrorGenFailure);
    EXPECT_EQ(device->ReadQueueStatus(), uint32_t(OZM_ERR_RECONNECTED));
    EXPECT_EQ(Requests(sim::request::kRegisterRead), before + 3);

    // A board that is gone ends the attempts at once.
    before = Requests(sim::request::kRegisterWrite);
    board->setNotPresent(true);
    board->failRequests(sim::request::kRegisterWrite, 20, pf::kErrorGenFailure);
    EXPECT_EQ(device->WriteQueueControl(), uint32_t(OZM_ERR_DISCONNECTED));
    EXPECT_EQ(Requests(sim::request::kRegisterWrite), before + 1);
    board->failRequests(sim::request::kRegisterWrite, 0, 0);
    board->setNotPresent(false);
}

TEST_F(QueueTest, FailedLoadGivesEverythingBack) {
    const uint32_t rcpFree = device->GetRcpSram().GetFreeTotal();
    const uint32_t mrpFree = device->GetMrpSram().GetFreeTotal();
    const uint32_t groupsFree = device->GetGroupManager().GetFreeTotal();
    const auto rcpImage = device->GetRcpEntryImage();
    const auto mrpImage = device->GetMrpEntryImage();
    CDmdSchedulerAOI area(MakeDmdGeometry(device->GetFormat(), device->GetActiveTiming()), 100, 299, 1);
    size_t packets = 0;
    board->locked([&] { packets = Units(0).programs.packets().size(); });
    // The entry words go through, the RCP words fail.
    sim::PipeFault fault;
    fault.kind = sim::PipeFault::Kind::FailAfter;
    fault.times = sim::kForever;
    fault.skip = 1;
    board->setPipeFault(2, fault);
    EXPECT_NE(device->LoadProgramGroups(&area), 0u);
    board->setPipeFault(2, sim::PipeFault{});
    EXPECT_EQ(device->GetRcpSram().GetFreeTotal(), rcpFree);
    EXPECT_EQ(device->GetMrpSram().GetFreeTotal(), mrpFree);
    EXPECT_EQ(device->GetGroupManager().GetFreeTotal(), groupsFree);
    EXPECT_EQ(device->GetRcpEntryImage(), rcpImage);
    EXPECT_EQ(device->GetMrpEntryImage(), mrpImage);
    board->locked([&] { EXPECT_EQ(Units(0).programs.packets().size(), packets + 2); }); // entry words of both
    EXPECT_EQ(area.m_nState, 1);
}

// A failed register-12 write after the entry image went out: the board must never run the released entry,
// not even after a later register-12 write for another reason.
TEST_F(QueueTest, FailedEndPointerWriteLeavesTheBoardsEndPointer) {
    auto running = MakeSequence(*device, 1, 10, 1);
    auto lost = MakeSequence(*device, 1, 10, 1, 2);
    Level1 lock(*device);
    ASSERT_EQ(Enqueue(*running), 1u);
    board->failRequests(sim::request::kRegisterWrite, 10, pf::kErrorGenFailure);
    EXPECT_EQ(Enqueue(*lost), 0x100u | OZM_ERR_RECONNECTED);
    EXPECT_EQ(lost->m_nQueuedCount, 0u);
    EXPECT_EQ(device->GetWriteIndex(), 1u);
    EXPECT_EQ(device->Register(12) & 31, 1u);
    ASSERT_EQ(device->SetQueueControlBits(1, 4), 0u);
    EXPECT_EQ(Reg(0, 12) & 31, 1u);
    clock.advanceNs(EntryNs(*running) + 1'000'000);
    uint32_t done = 0;
    ASSERT_EQ(device->GetProgress(nullptr, nullptr, nullptr, nullptr, &done, nullptr), 0u);
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(StartedEntries(), std::vector<uint32_t>{1});
}

// A board position outside the ring's window is not walked to: the queue restarts there.
TEST_F(QueueTest, PositionOutsideTheRingRestarts) {
    auto seq = MakeSequence(*device, 1, 10, 100);
    Level1 lock(*device);
    ASSERT_EQ(Enqueue(*seq), 1u);
    ASSERT_EQ(Enqueue(*seq), 2u);
    Queue(0).knobs().positionJump = 20;
    EXPECT_EQ(device->SyncQueue(1), uint32_t(OZM_ERR_RECONNECTED));
    EXPECT_EQ(Logged("OZM Error: SCU-0x80000007"), 1u);
    const uint32_t position = Queue(0).position();
    EXPECT_GE(position, 20u); // where the board went on from 20
    EXPECT_EQ(device->GetReadIndex(), position);
    EXPECT_EQ(device->GetWriteIndex(), position);
    EXPECT_EQ(seq->m_nQueuedCount, 0u);
    EXPECT_TRUE(device->GetReservations().Records().empty());
}

// Clearing the waiting entries behind a running one: the board learns the new end pointer and the
// continue bit, so its done report comes when the running entry ends.
TEST_F(QueueTest, ClearQueueTellsTheBoard) {
    auto running = MakeSequence(*device, 1, 10, 1);
    auto waiting = MakeSequence(*device, 1, 10, 1, 2);
    Level1 lock(*device);
    ASSERT_EQ(Enqueue(*running), 1u);
    ASSERT_EQ(Enqueue(*waiting), 2u);
    ASSERT_EQ(device->ClearQueue(), 0u);
    EXPECT_EQ(device->GetWriteIndex(), 1u);
    EXPECT_EQ(Reg(0, 12) & 0x3F, 0x21u);
    EXPECT_EQ(waiting->m_nQueuedCount, 0u);
    clock.advanceNs(EntryNs(*running) + 1'000'000);
    uint32_t done = 0;
    ASSERT_EQ(device->GetProgress(nullptr, nullptr, nullptr, nullptr, &done, nullptr), 0u);
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(StartedEntries(), std::vector<uint32_t>{1});
}

TEST_F(QueueTest, RestartAcknowledgeThatComesLateIsCancelled) {
    auto seq = MakeSequence(*device, 1, 10, 100);
    Level1 lock(*device);
    ASSERT_EQ(Enqueue(*seq), 1u);
    Queue(0).knobs().restartAckDelayReads = 5;
    EXPECT_EQ(device->RestartQueue(), 0u);
    Queue(0).knobs().restartAckDelayReads = 0;
    // The request was copied back before the board took it: the entry runs on, the ring is empty.
    EXPECT_EQ((Reg(0, 12) >> 6) & 1, (Queue(0).peekStatus20() >> 8) & 1);
    EXPECT_TRUE(Queue(0).active());
    EXPECT_EQ(device->GetReadIndex(), device->GetWriteIndex());
}

} // namespace
} // namespace devtest
