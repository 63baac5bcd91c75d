// Lock modes and concurrent callers.
#include "basic_fixture.h"

#include <atomic>
#include <thread>

namespace ozm::basic::test {
namespace {

class LocksTest : public BasicTest {
protected:
    void SetUp() override {
        BasicTest::SetUp();
        plug(0);
        id = alloc();
        picture = randomPicture(1920, 1080, 5);
    }
    // Starts a load whose first row write is held by the gate.
    std::thread startHeldLoad(std::atomic<int32_t>& result) {
        gate->arm(kBulkWrite, 0);
        std::thread t([this, &result] { result = lib->DevLoadRows(id, picture.data(), 0, 1079); });
        gate->waitBlocked();
        return t;
    }
    void setMode(int mode) { ASSERT_EQ(lib->DllControl(0, &mode), OZM_OK); }

    int id = 0;
    std::vector<uint8_t> picture;
};

TEST_F(LocksTest, TryModeRefusesASecondTransferAndFreeWhileLoading) {
    setMode(0);
    std::atomic<int32_t> first{1};
    std::thread t = startHeldLoad(first);
    EXPECT_EQ(lib->DevLoadRows(id, picture.data(), 0, 1079), OZM_ERR_BUSY);
    EXPECT_EQ(lib->DevClear(id, 0, 1), OZM_ERR_BUSY);
    EXPECT_EQ(lib->DevFree(id), OZM_ERR_BUSY);
    int serial = 0;
    EXPECT_EQ(lib->DevInquire(id, 4, &serial), OZM_OK);
    gate->release();
    t.join();
    EXPECT_EQ(first.load(), OZM_OK);
    EXPECT_EQ(lib->DevFree(id), OZM_OK);
}

TEST_F(LocksTest, WaitModeQueuesTheSecondTransferWithoutBlockingOthers) {
    plug(1, sim::dmd::kXga, 4242);
    const int other = alloc(4242);
    std::atomic<int32_t> first{1}, second{1};
    std::thread t1 = startHeldLoad(first);
    std::thread t2([&] { second = lib->DevLoadRows(id, picture.data(), 0, 1079); });
    for (int i = 0; i < 1000; ++i)
        std::this_thread::yield(); // give the second load time to reach its wait
    // Neither the list nor lock 0 of the device is held by the waiting load.
    int value = 0;
    EXPECT_EQ(lib->DevInquire(other, 4, &value), OZM_OK);
    EXPECT_EQ(lib->DevInquire(id, 4, &value), OZM_OK);
    EXPECT_EQ(lib->DevReset(other, 4, 0), OZM_OK);
    EXPECT_EQ(lib->DevFree(id), OZM_ERR_BUSY); // free only tries lock 1, in wait mode too
    gate->release();
    t1.join();
    t2.join();
    EXPECT_EQ(first.load(), OZM_OK);
    EXPECT_EQ(second.load(), OZM_OK);
    EXPECT_EQ(model().memoryPlane(), thresholded(picture));
    expectNoFaults();
}

TEST_F(LocksTest, DmdTypeChangeWaitsForARunningTransfer) {
    std::atomic<int32_t> load{1};
    std::thread t = startHeldLoad(load);
    std::atomic<bool> done{false};
    std::thread change([&] {
        int type = 3;
        EXPECT_EQ(lib->DevControl(id, 5, &type), OZM_OK);
        done = true;
    });
    for (int i = 0; i < 1000; ++i)
        std::this_thread::yield();
    EXPECT_FALSE(done.load()); // it waits for lock 1 and leaves the tables alone
    gate->release();
    t.join();
    change.join();
    EXPECT_EQ(load.load(), OZM_OK);
    EXPECT_EQ(model().memoryPlane(), thresholded(picture));
}

TEST_F(LocksTest, TryModeRefusesADmdTypeChangeWhileATransferRuns) {
    setMode(0);
    std::atomic<int32_t> load{1};
    std::thread t = startHeldLoad(load);
    int type = 4;
    EXPECT_EQ(lib->DevControl(id, 5, &type), OZM_ERR_BUSY); // at once: the held load never ends on its own
    gate->release();
    t.join();
    EXPECT_EQ(load.load(), OZM_OK);
    int now = 0;
    EXPECT_EQ(lib->DevInquire(id, 5, &now), OZM_OK);
    EXPECT_EQ(now, 3); // the 1080p type stayed
    EXPECT_EQ(model().memoryPlane(), thresholded(picture));
    EXPECT_EQ(lib->DevControl(id, 5, &type), OZM_OK); // with lock 1 free the change goes through
}

// A DMD-type change holds lock 0 while it waits for a running transfer; a lookup of the same device waits
// for lock 0 with the list lock left, so every other device answers meanwhile.
TEST_F(LocksTest, ALookupWaitingForLockZeroStopsNoOtherDevice) {
    plug(1, sim::dmd::kXga, 4242);
    const int other = alloc(4242);
    Library::DevicePtr device;
    ASSERT_EQ(lib->List().Find(id, false, device), OZM_OK);
    auto awaitWaiter = [&device](int lock) {
        while (device->WaitingThreads(lock) < 1)
            std::this_thread::yield();
    };
    std::atomic<int32_t> load{1}, change{1}, inquired{1};
    std::thread t = startHeldLoad(load);
    std::thread changer([&] {
        int type = 3;
        change = lib->DevControl(id, 5, &type);
    });
    awaitWaiter(1); // the change holds lock 0 and waits for the transfer
    std::thread lookup([&] {
        int serial = 0;
        inquired = lib->DevInquire(id, 4, &serial);
    });
    awaitWaiter(0);
    int value = 0;
    EXPECT_EQ(lib->DevInquire(other, 4, &value), OZM_OK);
    EXPECT_EQ(lib->DevReset(other, 4, 0), OZM_OK);
    gate->release();
    t.join();
    changer.join();
    lookup.join();
    EXPECT_EQ(load.load(), OZM_OK);
    EXPECT_EQ(change.load(), OZM_OK);
    EXPECT_EQ(inquired.load(), OZM_OK);
}

TEST_F(LocksTest, AFreedDeviceAnswersAWaitingTransferWithInvalidHandle) {
    std::atomic<int32_t> first{1}, second{1};
    std::thread t1 = startHeldLoad(first);
    std::thread t2([&] { second = lib->DevLoadRows(id, picture.data(), 0, 1079); });
    for (int i = 0; i < 1000; ++i)
        std::this_thread::yield();
    gate->release();
    t1.join();
    // The first load is done; free races the waiting second load. Either the second got lock 1 first
    // (free answers BUSY) or the device is gone (the load answers INVALID_HANDLE).
    const int32_t freed = lib->DevFree(id);
    t2.join();
    if (freed == OZM_OK) {
        // The second load either ran before the free, found the id gone, or lost its board under it; it
        // never hangs and answers one of the library's codes.
        const uint32_t r = static_cast<uint32_t>(second.load());
        EXPECT_TRUE(r == OZM_OK || (r >= 0x80000000u && r <= 0x8000000Cu)) << std::hex << r;
    } else {
        EXPECT_EQ(freed, OZM_ERR_BUSY);
    }
}

TEST_F(LocksTest, LookupsDuringAFailingBringUpDoNotDeadlock) {
    // Another board whose bring-up fails late (busy never clears), while a second thread looks up every id.
    auto second = plug(3, sim::dmd::k1080p, 777);
    sim::BasicDesignKnobs stuck;
    stuck.busyReads = 0;
    model(3).setKnobs(stuck);
    std::atomic<bool> stop{false};
    std::thread lookups([&] {
        int value = 0;
        while (!stop)
            for (int i = 1; i <= 511; ++i)
                lib->DevInquire(i, 4, &value);
    });
    int newId = 0;
    EXPECT_EQ(lib->DevAlloc(777, &newId), OZM_ERR_INIT_FAILED);
    stop = true;
    lookups.join();
}

TEST_F(LocksTest, AllocatingAHeldSerialSendsNothing) {
    board()->clearRequestLog();
    int other = 0;
    EXPECT_EQ(lib->DevAlloc(50000, &other), OZM_ERR_IN_USE);
    EXPECT_TRUE(board()->requestLog().empty());
}

TEST_F(LocksTest, NullDataIsAMemoryFaultFollowedByAFlush) {
    model().clearEvents();
    EXPECT_EQ(lib->DevLoadRows(id, nullptr, 0, 10), OZM_ERR_MEMORY_ACCESS);
    const auto writes = registerWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].second & 3, 3u);
    EXPECT_EQ(writes[1].second & 3, 0u);
    EXPECT_EQ(model().events().back().timeNs - model().events().front().timeNs, 20'000'000u);
}

} // namespace
} // namespace ozm::basic::test
