// The library's recursive lock record and its scoped lock objects.
//
// A CRecursiveLock is a small handle that several holders copy; every copy holds a reference to one shared
// lock block, and the block is freed with the last reference. That lets a scoped unlocker keep a lock alive
// after the object that owned it (a device) has been deleted: the unlocker leaves the lock and frees it.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace ozm::v42 {

class CRecursiveLock {
public:
    // The lock block. The owner and depth are written only by the thread that holds the mutex; the owner is
    // atomic because a COzmMutexAutoUnlock compares it from threads that do not hold the lock.
    struct Block {
        std::recursive_mutex m_Mutex;
        int32_t m_nMode = -1; // this library passes the wait choice to each call instead
        std::atomic<std::thread::id> m_OwnerThread{};
        int32_t m_nDepth = 0;
        std::atomic<int32_t> m_nWaiters{0}; // threads blocked in Enter
    };

    // An empty handle (no record); Create makes one.
    CRecursiveLock() = default;

    // Makes a new record: mode -1, no owner, depth 0. Creation cannot fail short of running out of memory.
    static CRecursiveLock Create();

    // Gives up this handle's reference; the block is freed with the last reference.
    void Release() { m_pBlock.reset(); }

    bool IsValid() const { return m_pBlock != nullptr; }
    explicit operator bool() const { return IsValid(); }

    // Enters the lock: waits when `wait` is nonzero, only tries when it is 0 (false when another thread holds
    // it).
    bool Enter(int32_t wait = -1);
    bool TryEnter() { return Enter(0); }
    // Leaves once; the caller must hold the lock.
    void Leave();

    // True when the calling thread holds the lock.
    bool IsOwnedByCurrentThread() const;
    // How often the calling thread holds the lock (0 when another thread or nobody holds it).
    int32_t DepthOfCurrentThread() const;
    // Threads blocked in Enter, waiting for another holder to leave (for diagnostics and tests).
    int32_t WaitingThreads() const { return m_pBlock ? m_pBlock->m_nWaiters.load() : 0; }
    // Number of handles that share the record (for diagnostics and tests).
    long ReferenceCount() const { return m_pBlock.use_count(); }

    bool SharesRecordWith(const CRecursiveLock& other) const { return m_pBlock == other.m_pBlock; }

private:
    std::shared_ptr<Block> m_pBlock;
};

// Abstract base of the scoped lock objects: holds one reference to a lock record and does not lock.
// Destroying it gives the reference up.
class COzmMutexAutoLock {
public:
    virtual ~COzmMutexAutoLock() = 0;
    COzmMutexAutoLock(const COzmMutexAutoLock&) = delete;
    COzmMutexAutoLock& operator=(const COzmMutexAutoLock&) = delete;

protected:
    explicit COzmMutexAutoLock(const CRecursiveLock& lock) : m_Lock(lock) {}
    CRecursiveLock m_Lock;
};

// Enters the lock when made (waiting) and leaves it once when destroyed.
class COzmMutexScopeLock : public COzmMutexAutoLock {
public:
    explicit COzmMutexScopeLock(const CRecursiveLock& lock);
    ~COzmMutexScopeLock() override;
};

// Made over a lock that its owner has taken (or may take) by other means; when destroyed it leaves the lock
// as often as the current thread still holds it. Over a lock the thread does not hold it leaves nothing.
class COzmMutexAutoUnlock : public COzmMutexAutoLock {
public:
    explicit COzmMutexAutoUnlock(const CRecursiveLock& lock) : COzmMutexAutoLock(lock) {}
    ~COzmMutexAutoUnlock() override;
};

} // namespace ozm::v42
