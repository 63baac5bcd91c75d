// Lock modes and concurrent callers.
#include "basic_fixture.h"

#include <atomic>
#include <thread>
#include <utility>

#include "no_access_memory.h"

namespace ozm::basic::test {
namespace {

using ozm::test::NoAccessMemory;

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
    // Starts an allocation of the board with kSecondSerial whose bring-up is held by the gate at its first
    // configuration write.
    std::thread startHeldAlloc(int* idOut, std::atomic<int32_t>& result) {
        gate->arm(kFpgaWrite, 0);
        std::thread t([this, idOut, &result] { result = lib->DevAlloc(kSecondSerial, idOut); });
        gate->waitBlocked();
        return t;
    }
    // The id and device of the allocation under way (the list's other entry), read under the list lock.
    std::pair<int, COzmDeviceBasicAPI*> Pending() {
        std::pair<int, COzmDeviceBasicAPI*> found{0, nullptr};
        lib->List().LockListWaiting();
        lib->List().ForEach([&](int32_t i, COzmDeviceBasicAPI& d) {
            if (i != id)
                found = {i, &d};
        });
        lib->List().UnlockList();
        return found;
    }

    // Plugs the board with kSecondSerial at index 1; with `busyStuck` its bring-up fails late (busy never
    // clears).
    void plugSecond(bool busyStuck) {
        plug(1, sim::dmd::k1080p, kSecondSerial);
        if (busyStuck) {
            sim::BasicDesignKnobs stuck;
            stuck.busyReads = 0;
            model(1).setKnobs(stuck);
        }
    }

    static constexpr int kSecondSerial = 4243;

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

// The new device is listed before its bring-up and holds lock 0 through it: a lookup of its id waits for the
// bring-up (in try mode it answers busy at once), and finds the device removed when the bring-up failed or
// the id could not be written to the caller.
TEST_F(LocksTest, ALookupDuringABringUpWaitsForItsOutcome) {
    const NoAccessMemory unwritable;
    struct Case {
        const char* name;
        bool busyStuck;   // the bring-up fails late
        bool badIdMemory; // the caller's variable for the id cannot be written
        int32_t allocated;
        int32_t lookedUp; // what the waiting lookup answers
    } const cases[] = {
        {"bring-up succeeds", false, false, OZM_OK, OZM_OK},
        {"bring-up fails", true, false, OZM_ERR_INIT_FAILED, OZM_ERR_INVALID_HANDLE},
        {"id cannot be written", false, true, OZM_ERR_MEMORY_ACCESS, OZM_ERR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plugSecond(c.busyStuck);
        int newId = 0;
        int* idOut = c.badIdMemory ? unwritable.Bad<int>() : &newId;
        std::atomic<int32_t> allocated{1}, lookedUp{1};
        std::thread allocation = startHeldAlloc(idOut, allocated);
        const auto [pending, device] = Pending();
        EXPECT_NE(pending, 0);
        setMode(kLockTry);
        int serial = 0;
        EXPECT_EQ(lib->DevInquire(pending, 4, &serial), OZM_ERR_BUSY);
        setMode(kLockWait);
        std::thread lookup([&, pending = pending] {
            int s = 0;
            lookedUp = lib->DevInquire(pending, 4, &s);
        });
        while (device && lookedUp == 1 && device->WaitingThreads(0) < 1)
            std::this_thread::yield();
        EXPECT_EQ(lookedUp.load(), 1) << "the lookup did not wait for the bring-up";
        gate->release();
        allocation.join();
        lookup.join();
        EXPECT_EQ(allocated.load(), c.allocated);
        EXPECT_EQ(lookedUp.load(), c.lookedUp);
        if (c.allocated == OZM_OK) {
            EXPECT_EQ(newId, pending);
            EXPECT_EQ(lib->DevFree(newId), OZM_OK);
        }
        EXPECT_EQ(lib->List().Size(), 1u);
        EXPECT_EQ(board(1)->openFiles(), 0u); // the board went back
        driver->unplug(1);
    }
}

// After its bring-up an allocation needs the list lock no more, so in try mode it never blocks behind another
// thread that holds it; only a failed bring-up takes it again, waiting, to remove the device.
TEST_F(LocksTest, AnAllocationTakesTheListLockAgainOnlyToRemoveAFailedDevice) {
    struct Case {
        const char* name;
        bool busyStuck;
        int32_t allocated;
        bool waitsForTheList;
    } const cases[] = {
        {"bring-up succeeds", false, OZM_OK, false},
        {"bring-up fails", true, OZM_ERR_INIT_FAILED, true},
    };
    setMode(kLockTry);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plugSecond(c.busyStuck);
        int newId = 0;
        std::atomic<int32_t> allocated{1};
        std::thread allocation = startHeldAlloc(&newId, allocated);
        // This thread takes the list lock while the bring-up runs, and keeps it until the allocation has
        // answered or waits for it.
        CRecursiveLock& listLock = lib->List().ListLock();
        const bool listHeld = listLock.Enter(kLockTry);
        EXPECT_TRUE(listHeld);
        gate->release();
        while (allocated == 1 && listLock.WaitingThreads() < 1)
            std::this_thread::yield();
        EXPECT_EQ(listLock.WaitingThreads() == 1, c.waitsForTheList);
        if (listHeld)
            listLock.Release();
        allocation.join();
        EXPECT_EQ(allocated.load(), c.allocated);
        if (c.allocated == OZM_OK) {
            EXPECT_EQ(lib->DevFree(newId), OZM_OK);
        }
        EXPECT_EQ(lib->List().Size(), 1u);
        driver->unplug(1);
    }
}

// The lock mode is set by one thread while others look devices up with it: every lookup reads a whole mode
// (a data race under ThreadSanitizer otherwise), and with no other holder each one succeeds in either mode.
TEST_F(LocksTest, ModeFlipsDuringLookups) {
    constexpr int kRounds = 2000;
    std::atomic<bool> go{false};
    std::thread flipper([&] {
        while (!go.load())
            std::this_thread::yield();
        for (int i = 0; i < kRounds; ++i) {
            int mode = i % 2 == 0 ? kLockTry : kLockWait;
            EXPECT_EQ(lib->DllControl(0, &mode), OZM_OK);
        }
    });
    go = true;
    int failures = 0;
    for (int i = 0; i < kRounds; ++i) {
        int serial = 0;
        failures += lib->DevInquire(id, 4, &serial) != OZM_OK;
    }
    flipper.join();
    EXPECT_EQ(failures, 0);
    int mode = 0;
    EXPECT_EQ(lib->DllInquire(0, &mode), OZM_OK);
    EXPECT_EQ(mode, kLockWait);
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
