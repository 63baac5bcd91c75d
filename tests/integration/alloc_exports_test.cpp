// OzmDevAlloc, OzmDevFree and OzmDevHalt through the exported functions, against simulated boards.
#include "device_fixture.h"

#include <ozm/sim/program_memories.h>
#include <ozm/sim/requests.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace devtest {
namespace {

using sim::ProgramPacket;

struct FormatCase {
    uint8_t dmdCode;
    uint32_t rows;
    uint64_t r1Bit49; // the 1080p-like formats set register 1 bit 49 on this board version
};

class AllocFormats : public DeviceTest, public ::testing::WithParamInterface<FormatCase> {};

// A jump word's target, as the board reads it; -1 when the word is no jump.
int64_t RcpTarget(uint32_t w, uint32_t at) {
    if (((w >> 11) & 0x1F) != 1)
        return -1;
    int32_t off = int32_t((w & 0x7FF) | (((w >> 16) & 3u) << 11));
    if (off & 0x1000)
        off -= 0x2000;
    return int64_t(at) + 1 + off;
}
int64_t MrpTarget(uint32_t w, uint32_t at) {
    if (((w >> 13) & 0x1F) != 1)
        return -1;
    int32_t off = int32_t(w & 0x1FFF);
    if (off & 0x1000)
        off -= 0x2000;
    return int64_t(at) + 1 + off;
}

TEST_P(AllocFormats, BringsTheBoardUpWithEveryUnitInitialised) {
    const FormatCase c = GetParam();
    auto board = Plug(0, 50000, c.dmdCode);
    const int32_t id = Alloc(50000);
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

    board->locked([&] {
        const sim::ProgramMemories& m = Units(0).programs;
        // Special programs and the special group's entry words.
        for (uint32_t i = 0; i < SPECIAL_RCP_WORDS; ++i)
            EXPECT_EQ(m.rcp()[1960 + i], SPECIAL_RCP_PROGRAM[i]) << i;
        EXPECT_EQ(m.mrp()[1020], 0x0A000u);
        for (uint32_t i = 1021; i < 1024; ++i)
            EXPECT_EQ(m.mrp()[i], 0x14000u);
        const uint32_t rcpEntry[4] = {0x00FA7, 0x00FF1, 0x00FE4, 0x00FF9};
        const uint32_t mrpEntry[4] = {0x023FB, 0x023FC, 0x023F9, 0x023FB};
        for (uint32_t e = 0; e < 4; ++e) {
            EXPECT_EQ(m.rcp()[e], rcpEntry[e]);
            EXPECT_EQ(m.mrp()[e], mrpEntry[e]);
        }
        // The global scheduler: groups 1 .. n, programs from word 512, every entry a jump into them.
        EXPECT_EQ(device->GetGlobalScheduler()->m_nFirstGroup, 1);
        EXPECT_EQ(device->GetGlobalScheduler()->m_nRcpBase, 512);
        EXPECT_EQ(device->GetGlobalScheduler()->m_nMrpBase, 512);
        for (uint32_t at = 4; at < 4 * (groups + 1); ++at) {
            const int64_t rt = RcpTarget(m.rcp()[at], at);
            const int64_t mt = MrpTarget(m.mrp()[at], at);
            EXPECT_GE(rt, 512) << at;
            EXPECT_LT(rt, 1960) << at;
            EXPECT_GE(mt, 512) << at;
            EXPECT_LT(mt, 1020) << at;
        }
        // The BPLUT's identity block after the user part; the 9-bit table all zero.
        const auto& bplut = m.bplut();
        for (uint32_t i = 0; i < sim::kBplutBytes; ++i) {
            const uint8_t expected = i == 1920   ? 0x10
                                     : i == 1921 ? 0x32
                                     : i == 1922 ? 0x54
                                     : i == 1923 ? 0x76
                                                 : 0;
            EXPECT_EQ(bplut[i], expected) << i;
        }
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
    EXPECT_EQ(OzmDevFree(id), OZM_OK);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, AllocFormats,
                         ::testing::Values(FormatCase{sim::dmd::kXga, 768, 0},
                                           FormatCase{sim::dmd::kWxga, 800, 0},
                                           FormatCase{sim::dmd::k1080p, 1080, 1},
                                           FormatCase{sim::dmd::kWuxga, 1200, 1}));

// ---- Allocation failures and refusals -------------------------------------------------------------------

class ExportsTest : public DeviceTest {
protected:
    // How many ids 1-511 answer `code` to OzmDevHalt: a lookup of every id by another thread.
    static int LookupsAnswering(int32_t code) {
        int n = 0;
        for (int32_t i = 1; i <= 511; ++i)
            n += OzmDevHalt(i) == code;
        return n;
    }
    // Holds the allocation's first write of register 15 (its FPGA configuration under way) at `held`.
    void HoldFirstR15Write(Gate& held) {
        auto once = std::make_shared<std::atomic<bool>>(false);
        gate->setHook([&held, once](uint32_t code, const uint8_t* in, uint32_t size) {
            if (code == sim::request::kRegisterWrite && size >= 2 && in[1] == 8 * 15 && !once->exchange(true))
                held.Hold();
        });
    }
};

TEST_F(ExportsTest, InvalidInitFlagTouchesNoBoard) {
    auto board = Plug(0, 50000);
    int32_t id = -7;
    EXPECT_EQ(OzmDevAlloc(0, 2, &id), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(OzmDevAlloc(0, -1, &id), OZM_HS_INVALID_PARAMETER);
    EXPECT_TRUE(board->requestLog().empty());
    EXPECT_EQ(id, -7);
}

TEST_F(ExportsTest, NoBoardAndBoardHeldElsewhere) {
    int32_t id = 0;
    EXPECT_EQ(OzmDevAlloc(0, 0, &id), OZM_HS_NOT_FOUND);
    Plug(0, 50000);
    EXPECT_EQ(OzmDevAlloc(50001, 0, &id), OZM_HS_NOT_FOUND); // not there
    id = Alloc(50000);
    EXPECT_EQ(OzmDevAlloc(50000, 0, &id), OZM_HS_DEVICE_NOT_AVAILABLE); // allocated in this process
    EXPECT_EQ(OzmDevAlloc(0, 0, &id), OZM_HS_NOT_FOUND);                // the only board is taken
    EXPECT_EQ(LibraryFrame::DeviceList()->Count(), 1u);
}

TEST_F(ExportsTest, InitFlagChoosesWhetherTheDesignIsSent) {
    auto board = Plug(0, 50000);
    int32_t id = Alloc(50000, 0);
    EXPECT_GT(board->countRequests(sim::request::kFpgaWrite), 0u);
    ASSERT_EQ(OzmDevFree(id), OZM_OK);
    board->clearRequestLog();
    id = Alloc(50000, 0);
    EXPECT_EQ(board->countRequests(sim::request::kFpgaWrite), 0u); // runs the design already
    ASSERT_EQ(OzmDevFree(id), OZM_OK);
    id = Alloc(50000, 1);
    EXPECT_GT(board->countRequests(sim::request::kFpgaWrite), 0u);
    EXPECT_EQ(OzmDevFree(id), OZM_OK);
    EXPECT_EQ(OzmDevFree(id), OZM_HS_INVALID_DEVICE_ID);
    EXPECT_EQ(OzmDevHalt(id), OZM_HS_INVALID_DEVICE_ID);
}

TEST_F(ExportsTest, InformationBlockUnreadable) {
    auto board = Plug(0, 50000);
    board->failRequests(sim::request::kAddressedRead, 20, pf::kErrorGenFailure);
    int32_t id = 0;
    EXPECT_EQ(OzmDevAlloc(0, 0, &id), OZM_HS_INIT_FAILED);
    EXPECT_EQ(LibraryFrame::DeviceList()->Count(), 0u);
    board->failRequests(sim::request::kAddressedRead, 0, 0);
    EXPECT_EQ(board->openFiles(), 0u);
    Alloc(50000); // the board lock was given back
}

TEST_F(ExportsTest, ConfigurationFailuresLeaveNothingBehind) {
    struct Case {
        const char* what;
        std::function<void(sim::Board&, sim::HighSpeedKnobs&)> arrange;
        int32_t expected;
    };
    const Case cases[] = {
        {"DDC never ready",
         [](sim::Board&, sim::HighSpeedKnobs& k) {
             k.ddcStuck = true;
             k.ddcStuckResets = 0;
         },
         OZM_HS_INIT_FAILED},
        {"firmware too old",
         [](sim::Board& b, sim::HighSpeedKnobs&) {
             sim::DriverFacts facts;
             facts.firmwareDate = uint16_t(((2009 - 1980) << 9) | (11 << 5) | 30);
             b.setDriverFacts(facts);
         },
         OZM_HS_UPDATE_REQUIRED},
        {"transfer fails", [](sim::Board&, sim::HighSpeedKnobs& k) { k.r15WriteFails = 1000; },
         OZM_HS_COMMUNICATION_FAILED},
    };
    for (const Case& c : cases) {
        auto board = Plug(0, 50000);
        c.arrange(*board, Knobs(0));
        int32_t id = -1;
        EXPECT_EQ(OzmDevAlloc(0, 0, &id), c.expected) << c.what;
        EXPECT_EQ(id, -1) << c.what;
        EXPECT_EQ(LibraryFrame::DeviceList()->Count(), 0u) << c.what;
        EXPECT_EQ(board->openFiles(), 0u) << c.what;
        EXPECT_EQ(LookupsAnswering(OZM_HS_INVALID_DEVICE_ID), 511) << c.what;
        driver->unplug(0);
    }
}

// The board goes away while its FPGA is configured: the allocation answers "removed", and the device is gone.
TEST_F(ExportsTest, UnplugDuringInitialisation) {
    Plug(0, 50000);
    Gate held;
    HoldFirstR15Write(held);
    int32_t result = 0;
    std::thread alloc([&] {
        int32_t id = 0;
        result = OzmDevAlloc(0, 0, &id);
    });
    held.WaitArrived();
    driver->unplug(0);
    held.Release();
    alloc.join();
    gate->setHook(nullptr);
    EXPECT_EQ(result, OZM_HS_DEVICE_REMOVED);
    EXPECT_EQ(LibraryFrame::DeviceList()->Count(), 0u);
}

// A lookup of an id whose board is still being configured waits for the device's level 0, which the
// allocation holds, with the device list left: other devices, and the list, stay usable meanwhile, and a
// lookup that only tries answers busy. Once the bring-up ends the waiting lookup answers as it ended: with
// the device, or, when the bring-up failed and the device was removed, as for an unknown id.
TEST_F(ExportsTest, LookupOfAnIdInBringUpWaitsForLevelZero) {
    struct Case {
        const char* what;
        bool fails;
        int32_t allocated, inquired;
    } const cases[] = {
        {"bring-up succeeds", false, OZM_OK, OZM_OK},
        {"bring-up fails", true, OZM_HS_COMMUNICATION_FAILED, OZM_HS_INVALID_DEVICE_ID},
    };
    Plug(1, 50001);
    const int32_t other = Alloc(50001);
    COzmDevList* list = LibraryFrame::DeviceList();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Plug(0, 50000);
        Gate held;
        HoldFirstR15Write(held);
        int32_t allocated = -1, allocatedId = 0;
        std::thread alloc([&] { allocated = OzmDevAlloc(50000, 0, &allocatedId); });
        held.WaitArrived();

        // The new device is listed under its id while its board is configured.
        int32_t id = 0;
        COzmDevList::DevicePtr device;
        for (int32_t i = 1; i <= 511 && !device; ++i)
            if (i != other && list->Find(i, false, device) == OZMINT_SUCCESS)
                id = i;
        EXPECT_NE(device, nullptr);
        const CRecursiveLock level0 = device ? device->GetLockRecord(0) : CRecursiveLock();
        std::atomic<bool> answered{false};
        int32_t inquired = -1, serial = 0;
        std::thread lookup([&] {
            inquired = OzmDevInquire(id, OZM_DEV_SERIAL_NUMBER, &serial);
            answered = true;
        });
        while (level0.WaitingThreads() < 1 && !answered)
            std::this_thread::yield();
        EXPECT_FALSE(answered) << "the lookup answered at once instead of waiting for level 0";
        COzmDevList::DevicePtr tried;
        EXPECT_EQ(list->Find(id, true, tried, 0), OZM_ERR_BUSY);
        EXPECT_EQ(OzmDevHalt(other), OZM_OK);
        int32_t second = 0;
        EXPECT_EQ(OzmDevAlloc(50000, 0, &second), OZM_HS_DEVICE_NOT_AVAILABLE); // its serial number is taken

        if (c.fails)
            Knobs(0).r15WriteFails = 1000;
        held.Release();
        alloc.join();
        lookup.join();
        gate->setHook(nullptr);
        EXPECT_EQ(allocated, c.allocated);
        EXPECT_EQ(inquired, c.inquired);
        if (!c.fails) {
            EXPECT_EQ(allocatedId, id);
            EXPECT_EQ(serial, 50000);
            EXPECT_EQ(OzmDevFree(id), OZM_OK);
        }
        EXPECT_EQ(list->Count(), 1u);
        driver->unplug(0);
    }
}

// ---- Free and halt ---------------------------------------------------------------------------------------

class FreeHaltTest : public DeviceTest {
protected:
    void SetUp() override {
        board = Plug(0, 50000, sim::dmd::kXga);
        id = Alloc(50000);
        device = Device(id);
        ASSERT_NE(device, nullptr);
    }
    // Runs `body` on a thread that holds lock `level` of the device until `release` is set.
    std::thread HoldLevel(int32_t level, std::atomic<bool>& holding, std::atomic<bool>& release) {
        return std::thread([this, level, &holding, &release] {
            device->Lock(-1, level);
            holding = true;
            while (!release)
                std::this_thread::yield();
            device->GetLockRecord(level).Leave();
        });
    }
    std::shared_ptr<sim::Board> board;
    int32_t id = 0;
    COzmDeviceHighspeedAPI* device = nullptr;
};

TEST_F(FreeHaltTest, FreeRefusedWhileProjectingThenHaltAndFree) {
    auto* seq = MakeSequence(*device, 1, 10, 0);
    {
        Level1 lock(*device);
        uint32_t slot = 0;
        ASSERT_EQ(device->EnqueueSequence(seq, &slot), 0u);
    }
    EXPECT_EQ(OzmDevFree(id), OZM_HS_DEVICE_ACTIVE);
    EXPECT_EQ(Device(id), device); // still fully usable
    const uint32_t position = Queue(0).position();
    EXPECT_EQ(OzmDevHalt(id), OZM_OK);
    EXPECT_EQ(Queue(0).position(), position); // restarted where it stood
    EXPECT_FALSE(Queue(0).active());
    EXPECT_FALSE(device->IsHalted());
    EXPECT_EQ(seq->m_nQueuedCount, 0u);
    EXPECT_EQ(OzmDevFree(id), OZM_OK);
    EXPECT_EQ(Device(id), nullptr);
}

TEST_F(FreeHaltTest, FreeWhileAnUploadRunsAnswersAtOnce) {
    std::atomic<bool> holding{false}, release{false};
    std::thread t = HoldLevel(2, holding, release);
    while (!holding)
        std::this_thread::yield();
    EXPECT_EQ(OzmDevFree(id), OZM_HS_DEVICE_ACTIVE);
    release = true;
    t.join();
    EXPECT_EQ(OzmDevFree(id), OZM_OK);
}

// A projection wait holds level 4 with no time limit: freeing answers at once instead of waiting under the
// list lock, and other devices' exports go on.
TEST_F(FreeHaltTest, FreeWhileAProjectionWaitHoldsLevel4) {
    Plug(1, 50001);
    Queue(0).knobs().doneNeverSet = true;
    std::atomic<bool> holding{false}, release{false};
    std::thread t = HoldLevel(4, holding, release);
    while (!holding)
        std::this_thread::yield();
    EXPECT_EQ(OzmDevFree(id), OZM_HS_DEVICE_ACTIVE);
    const int32_t other = Alloc(50001);
    EXPECT_EQ(OzmDevHalt(other), OZM_OK);
    EXPECT_EQ(OzmDevFree(other), OZM_OK);
    release = true;
    t.join();
    EXPECT_EQ(OzmDevFree(id), OZM_OK);
}

// Exports that must wait for a device's level 0 wait with the device list left: a halt waiting behind
// another holder of level 0 stops no other device, and a lookup still waiting when the device is freed
// answers as for an unknown id (the device is kept alive until it has let go).
TEST_F(FreeHaltTest, WaitsForLevelZeroLeaveTheListToOtherDevices) {
    Plug(1, 50001);
    const int32_t other = Alloc(50001);
    auto otherAnswers = [other] {
        int32_t serial = 0;
        return OzmDevInquire(other, OZM_DEV_SERIAL_NUMBER, &serial) == OZM_OK && serial == 50001;
    };
    CRecursiveLock level0 = device->GetLockRecord(0);
    auto awaitWaiters = [&level0](int32_t n) {
        while (level0.WaitingThreads() < n)
            std::this_thread::yield();
    };

    std::atomic<bool> holding{false}, release{false};
    std::thread holder = HoldLevel(0, holding, release);
    while (!holding)
        std::this_thread::yield();
    std::atomic<int32_t> halted{-1};
    std::thread halt([&] { halted = OzmDevHalt(id); });
    awaitWaiters(1);
    EXPECT_TRUE(otherAnswers());
    EXPECT_EQ(OzmDevHalt(other), OZM_OK);
    release = true;
    holder.join();
    halt.join();
    EXPECT_EQ(halted.load(), OZM_OK);

    // This thread holds level 0 as a long export would; a lookup waits for it; the free goes through
    // (level 0 is this thread's already), and the waiting lookup then finds the id unknown.
    ASSERT_TRUE(device->Lock(-1, 0));
    std::atomic<int32_t> inquired{-1};
    std::thread lookup([&] {
        int32_t serial = 0;
        inquired = OzmDevInquire(id, OZM_DEV_SERIAL_NUMBER, &serial);
    });
    awaitWaiters(1);
    EXPECT_TRUE(otherAnswers());
    EXPECT_EQ(OzmDevFree(id), OZM_OK); // leaves every hold of this thread on level 0
    lookup.join();
    EXPECT_EQ(inquired.load(), OZM_HS_INVALID_DEVICE_ID);
    EXPECT_EQ(LibraryFrame::DeviceList()->Count(), 1u);
    EXPECT_TRUE(otherAnswers());
}

TEST_F(FreeHaltTest, FreeAfterUnplug) {
    driver->unplug(0);
    EXPECT_EQ(OzmDevFree(id), OZM_OK);
    EXPECT_EQ(LibraryFrame::DeviceList()->Count(), 0u);
}

// A halt whose tag reset fails still waits for the upload to let go before it resumes the device.
TEST_F(FreeHaltTest, FailedHaltStillWaitsForTheUpload) {
    std::atomic<bool> holding{false}, release{false};
    std::thread t = HoldLevel(2, holding, release);
    while (!holding)
        std::this_thread::yield();
    const size_t writes = board->countRequests(sim::request::kRegisterWrite);
    board->failRequests(sim::request::kRegisterWrite, 1, pf::kErrorGenFailure);
    std::atomic<bool> releasedBeforeReturn{false};
    int32_t result = 0;
    std::thread halt([&] {
        result = OzmDevHalt(id);
        releasedBeforeReturn = release.load();
    });
    while (board->countRequests(sim::request::kRegisterWrite) == writes)
        std::this_thread::yield();
    for (int i = 0; i < 1000; ++i)
        std::this_thread::yield();
    release = true;
    t.join();
    halt.join();
    EXPECT_EQ(result, OZM_HS_COMMUNICATION_FAILED);
    EXPECT_TRUE(releasedBeforeReturn);
    EXPECT_FALSE(device->IsHalted());
}

} // namespace
} // namespace devtest
