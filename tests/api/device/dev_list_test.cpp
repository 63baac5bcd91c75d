#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>
#include <utility>

#include "lock_holder.h"
#include "ozm/platform/clock.h"
#include "device/ozm_dev_list.h"
#include "device/result_codes.h"
#include "stub_device.h"

namespace ozm::v42 {
namespace {

using testing::ElementsAre;

class DevListTest : public testing::Test {
protected:
    // A list whose id generator is seeded with `seed` through the shared clock's wall time.
    std::unique_ptr<COzmDevList> MakeList(int64_t seed) {
        m_Clock.setWallTime(1'700'000'000 / 512 * 512 + seed);
        return std::make_unique<COzmDevList>();
    }
    int32_t InsertStub(COzmDevList& list, const std::string& name, int32_t serial = 50000,
                       int32_t levels = 1) {
        COzmDevList::Node node;
        EXPECT_TRUE(list.Insert(std::make_unique<test::StubDevice>(m_pLog, name, serial, levels), node));
        return node == list.End() ? 0 : node->first;
    }

    ozm::platform::VirtualClock m_Clock;
    ozm::platform::ScopedClock m_ScopedClock{m_Clock};
    std::shared_ptr<test::EventLog> m_pLog = std::make_shared<test::EventLog>();
};

TEST_F(DevListTest, IdSequencesFromFixedSeeds) {
    struct Case {
        int64_t seed;
        std::vector<int32_t> ids;
    } const cases[] = {
        {0, {4, 8, 16, 32, 63}},
        {0x1FF, {2, 4, 8, 16, 32}},
    };
    for (const Case& c : cases) {
        auto list = MakeList(c.seed);
        std::vector<int32_t> ids;
        for (size_t i = 0; i < c.ids.size(); ++i)
            ids.push_back(InsertStub(*list, "d"));
        EXPECT_EQ(ids, c.ids) << "seed " << c.seed;
    }
}

TEST_F(DevListTest, AllIdsAreDistinctAndInRange) {
    auto list = MakeList(123);
    std::set<int32_t> ids;
    for (int i = 0; i < 511; ++i) {
        const int32_t id = InsertStub(*list, "d");
        EXPECT_GE(id, 1);
        EXPECT_LE(id, 511);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 511u);
    // With every id in use the next insert is refused instead of searching for ever.
    COzmDevList::Node node;
    EXPECT_FALSE(list->Insert(std::make_unique<test::StubDevice>(m_pLog, "extra"), node));
    EXPECT_EQ(node, list->End());
}

TEST_F(DevListTest, FreedIdIsNotHandedOutAgainBeforeTheCycleEnds) {
    auto list = MakeList(0);
    const int32_t first = InsertStub(*list, "a");
    list->Remove(first);
    EXPECT_NE(InsertStub(*list, "b"), first);
}

TEST_F(DevListTest, FindUnknownIdIsInvalidHandle) {
    auto list = MakeList(0);
    const int32_t id = InsertStub(*list, "a");
    COzmDevList::DevicePtr device;
    EXPECT_EQ(list->Find(id + 1, true, device), OZM_ERR_INVALID_HANDLE);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(list->Find(0, false, device), OZM_ERR_INVALID_HANDLE);
}

TEST_F(DevListTest, FindLocksLevelZeroAndLeavesTheListLock) {
    auto list = MakeList(0);
    const int32_t id = InsertStub(*list, "a");
    COzmDevList::DevicePtr device;
    ASSERT_EQ(list->Find(id, true, device), OZMINT_SUCCESS);
    ASSERT_NE(device, nullptr);
    CRecursiveLock level0 = device->GetLockRecord(0);
    EXPECT_EQ(level0.DepthOfCurrentThread(), 1);
    EXPECT_FALSE(list->ListLock().IsOwnedByCurrentThread());
    COzmMutexAutoUnlock unlock(level0);
}

// Spins until `threads` threads are blocked waiting for `lock`.
void AwaitWaiters(const CRecursiveLock& lock, int32_t threads) {
    while (lock.WaitingThreads() < threads)
        std::this_thread::yield();
}

// A lookup that has to wait for level 0 waits with the list lock left: the list and every other device
// stay reachable meanwhile, and the lookup gets the level once its holder lets go.
TEST_F(DevListTest, FindWaitsForLevelZeroOutsideTheListLock) {
    auto list = MakeList(0);
    const int32_t busy = InsertStub(*list, "busy");
    const int32_t idle = InsertStub(*list, "idle");
    COzmDevList::DevicePtr device;
    ASSERT_EQ(list->Find(busy, false, device), OZMINT_SUCCESS);
    test::LockHolder holder(device->GetLockRecord(0));

    auto lookup = std::async(std::launch::async, [&list, busy] {
        COzmDevList::DevicePtr found;
        const uint32_t r = list->Find(busy, true, found);
        const int32_t depth = found ? found->GetLockRecord(0).DepthOfCurrentThread() : 0;
        if (found)
            found->GetLockRecord(0).Leave();
        return std::make_pair(r, depth);
    });
    AwaitWaiters(device->GetLockRecord(0), 1);
    // Another thread's lookup of the idle device goes through the list at once.
    COzmDevList::DevicePtr other;
    ASSERT_EQ(list->Find(idle, true, other), OZMINT_SUCCESS);
    other->GetLockRecord(0).Leave();

    holder.Release();
    EXPECT_EQ(lookup.get(), std::make_pair(uint32_t(OZMINT_SUCCESS), 1));
}

// A device removed while a lookup waits for its level 0 stays alive until the lookup has let go of it, and
// the lookup answers as for an unknown id.
TEST_F(DevListTest, DeviceRemovedWhileALookupWaitsIsAnUnknownIdAfterTheWait) {
    auto list = MakeList(0);
    const int32_t id = InsertStub(*list, "a");
    CRecursiveLock level0;
    {
        COzmDevList::DevicePtr device;
        ASSERT_EQ(list->Find(id, false, device), OZMINT_SUCCESS);
        ASSERT_TRUE(device->Lock(-1, 0)); // as the freeing export holds it
        level0 = device->GetLockRecord(0);
    }
    auto lookup = std::async(std::launch::async, [&list, id] {
        COzmDevList::DevicePtr found;
        const uint32_t r = list->Find(id, true, found);
        return std::make_pair(r, found == nullptr);
    });
    AwaitWaiters(level0, 1);
    list->Remove(id);
    EXPECT_THAT(m_pLog->Events(), ElementsAre("a:Close")); // held alive by the waiting lookup
    level0.Leave();
    EXPECT_EQ(lookup.get(), std::make_pair(uint32_t(OZM_ERR_INVALID_HANDLE), true));
    EXPECT_THAT(m_pLog->Events(), ElementsAre("a:Close", "a:delete"));
    EXPECT_EQ(level0.WaitingThreads(), 0);
    EXPECT_TRUE(level0.TryEnter()); // the lookup left level 0 again
    level0.Leave();
}

// A lookup that only tries answers busy at once while another thread holds level 0, and waits for nothing.
TEST_F(DevListTest, FindThatOnlyTriesAnswersBusyWhileLevelZeroIsHeld) {
    auto list = MakeList(0);
    const int32_t id = InsertStub(*list, "a");
    COzmDevList::DevicePtr held;
    ASSERT_EQ(list->Find(id, false, held), OZMINT_SUCCESS);
    test::LockHolder holder(held->GetLockRecord(0));
    COzmDevList::DevicePtr found;
    EXPECT_EQ(list->Find(id, true, found, 0), OZM_ERR_BUSY);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(held->GetLockRecord(0).WaitingThreads(), 0);
    holder.Release();
    ASSERT_EQ(list->Find(id, true, found, 0), OZMINT_SUCCESS);
    COzmMutexAutoUnlock unlock(found->GetLockRecord(0));
}

TEST_F(DevListTest, FindBySerialWalksInIdOrder) {
    auto list = MakeList(0);
    InsertStub(*list, "a", 100);
    InsertStub(*list, "b", 200);
    InsertStub(*list, "c", 200);
    EXPECT_EQ(list->FindBySerial(300), nullptr);
    IOzmDevice* found = list->FindBySerial(200);
    ASSERT_NE(found, nullptr);
    COzmDevList::DevicePtr second;
    ASSERT_EQ(list->Find(8, false, second), OZMINT_SUCCESS); // the second id of seed 0
    EXPECT_EQ(found, second.get());
}

TEST_F(DevListTest, RemoveClosesAndDeletes) {
    auto list = MakeList(0);
    const int32_t id = InsertStub(*list, "a");
    EXPECT_EQ(list->Remove(id), OZMINT_SUCCESS);
    EXPECT_THAT(m_pLog->Events(), ElementsAre("a:Close", "a:delete"));
    COzmDevList::DevicePtr device;
    EXPECT_EQ(list->Find(id, false, device), OZM_ERR_INVALID_HANDLE);
    EXPECT_EQ(list->Remove(id), OZMINT_SUCCESS); // no longer listed: nothing to do
}

TEST_F(DevListTest, FreeAllDeactivatesClosesAndDeletesInIdOrder) {
    auto list = MakeList(0);
    InsertStub(*list, "a"); // id 4
    InsertStub(*list, "b"); // id 8
    list->FreeAll();
    EXPECT_EQ(list->Count(), 0u);
    EXPECT_THAT(m_pLog->Events(), ElementsAre("a:Deactivate(1)", "a:Close", "a:delete", "b:Deactivate(1)",
                                              "b:Close", "b:delete"));
}

TEST_F(DevListTest, ProcessExitFreesOnlyDevicesNobodyUses) {
    auto list = MakeList(0);
    InsertStub(*list, "idle", 1, 5);                           // id 4
    const int32_t busy = InsertStub(*list, "uploading", 2, 5); // id 8
    COzmDevList::DevicePtr device;
    ASSERT_EQ(list->Find(busy, false, device), OZMINT_SUCCESS);
    // An upload runs under level 2 alone: level 0 is free, but the device is in use.
    test::LockHolder upload(device->GetLockRecord(2));

    EXPECT_FALSE(list->FreeAtProcessExit());
    EXPECT_THAT(m_pLog->Events(), ElementsAre("idle:Deactivate(1)", "idle:Close", "idle:delete"));
    EXPECT_EQ(list->Count(), 1u);
    // The levels it did get of the busy device are left again.
    EXPECT_TRUE(std::async(std::launch::async, [&device] {
                    const bool had = device->Lock(0, 0);
                    if (had)
                        device->GetLockRecord(0).Leave();
                    return had;
                }).get());
    upload.Release();
}

TEST_F(DevListTest, ProcessExitLeavesTheListAloneWhileAnotherThreadHoldsIt) {
    auto list = MakeList(0);
    InsertStub(*list, "a");
    test::LockHolder exporter(list->ListLock());
    EXPECT_FALSE(list->FreeAtProcessExit());
    EXPECT_TRUE(m_pLog->Events().empty());
    exporter.Release();
    EXPECT_TRUE(list->FreeAtProcessExit());
    EXPECT_THAT(m_pLog->Events(), ElementsAre("a:Deactivate(1)", "a:Close", "a:delete"));
}

} // namespace
} // namespace ozm::v42
