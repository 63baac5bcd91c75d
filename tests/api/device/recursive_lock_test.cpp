/*
 * Tests CRecursiveLock and its two scope helpers: re-entry by the owning thread, exclusion of
 * other threads, and how COzmMutexScopeLock and COzmMutexAutoUnlock change depth and reference
 * count. It also checks a lock record that outlives the device it came from. Other threads are
 * played by std::async or LockHolder, because the owner re-enters freely and only a second thread
 * can see the lock as taken.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "lock_holder.h"
#include "device/recursive_lock.h"
#include "stub_device.h"

namespace ozm::v42 {
namespace {

// True when another thread can take the lock right now (and leaves it again).
bool FreeForOtherThreads(CRecursiveLock lock) {
    // std::launch::async forces a separate thread; on the calling thread a held recursive lock
    // would just be entered again and look free.
    return std::async(std::launch::async,
                      [lock]() mutable {
                          if (!lock.TryEnter())
                              return false;
                          lock.Leave();
                          return true;
                      })
        .get();
}

TEST(RecursiveLock, OwnerAndDepthFollowEnterAndLeave) {
    CRecursiveLock lock = CRecursiveLock::Create();
    EXPECT_FALSE(lock.IsOwnedByCurrentThread());
    ASSERT_TRUE(lock.Enter(-1));
    // The owner's TryEnter succeeds and deepens the hold instead of failing.
    ASSERT_TRUE(lock.TryEnter());
    EXPECT_EQ(lock.DepthOfCurrentThread(), 2);
    EXPECT_FALSE(FreeForOtherThreads(lock));
    lock.Leave();
    lock.Leave();
    EXPECT_FALSE(lock.IsOwnedByCurrentThread());
    EXPECT_TRUE(FreeForOtherThreads(lock));
}

TEST(RecursiveLock, TryFailsWhileAnotherThreadHoldsIt) {
    CRecursiveLock lock = CRecursiveLock::Create();
    test::LockHolder holder(lock);
    EXPECT_FALSE(lock.TryEnter());
    EXPECT_FALSE(lock.IsOwnedByCurrentThread());
    holder.Release();
    EXPECT_TRUE(lock.TryEnter());
    lock.Leave();
}

TEST(RecursiveLock, ScopeLockEntersOnceAndLeavesOnce) {
    CRecursiveLock lock = CRecursiveLock::Create();
    lock.Enter(-1);
    {
        COzmMutexScopeLock scope(lock);
        EXPECT_EQ(lock.DepthOfCurrentThread(), 2);
        // The scope lock adds one level and one reference, and its destructor takes both back,
        // leaving the earlier Enter in place.
        EXPECT_EQ(lock.ReferenceCount(), 2);
    }
    EXPECT_EQ(lock.DepthOfCurrentThread(), 1);
    EXPECT_EQ(lock.ReferenceCount(), 1);
    lock.Leave();
}

TEST(RecursiveLock, AutoUnlockLeavesAsOftenAsTheThreadHoldsIt) {
    CRecursiveLock lock = CRecursiveLock::Create();
    {
        // The auto-unlock takes no level itself. On destruction it leaves as many times as the
        // thread then holds the lock, here three.
        COzmMutexAutoUnlock unlock(lock);
        for (int i = 0; i < 3; ++i)
            lock.Enter(-1);
        EXPECT_EQ(lock.DepthOfCurrentThread(), 3);
    }
    EXPECT_FALSE(lock.IsOwnedByCurrentThread());
    EXPECT_TRUE(FreeForOtherThreads(lock));
}

TEST(RecursiveLock, AutoUnlockOverALockHeldElsewhereLeavesNothing) {
    CRecursiveLock lock = CRecursiveLock::Create();
    test::LockHolder holder(lock);
    { COzmMutexAutoUnlock unlock(lock); }
    // Still held by the other thread.
    EXPECT_FALSE(lock.TryEnter());
    holder.Release();
    EXPECT_TRUE(FreeForOtherThreads(lock));
}

TEST(RecursiveLock, RecordOutlivesItsDeletedDevice) {
    auto log = std::make_shared<test::EventLog>();
    auto device = std::make_unique<test::StubDevice>(log, "dev");
    CRecursiveLock observer = device->GetLockRecord(0);
    {
        ASSERT_TRUE(device->Lock(-1, 0));
        COzmMutexAutoUnlock unlock(device->GetLockRecord(0));
        // The observer and the unlocker both keep the record alive, hence a count of 2 after the
        // device is gone.
        device.reset(); // the device goes while its level 0 is still held
        EXPECT_EQ(observer.ReferenceCount(), 2);
        EXPECT_TRUE(observer.IsOwnedByCurrentThread());
    }
    // The unlocker left the lock and gave its reference up; the record lives on for the last holder only.
    EXPECT_FALSE(observer.IsOwnedByCurrentThread());
    EXPECT_EQ(observer.ReferenceCount(), 1);
    EXPECT_TRUE(FreeForOtherThreads(observer));
}

} // namespace
} // namespace ozm::v42
