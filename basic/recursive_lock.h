// CRecursiveLock: a shared handle to a recursive lock block that records its owner thread and depth and
// carries a lock mode (-1 wait, 0 try). Copies share the block; the last one frees it.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace ozm::basic {

inline constexpr int32_t kLockWait = -1;
inline constexpr int32_t kLockTry = 0;

class CRecursiveLock {
public:
    CRecursiveLock() = default;

    // Makes a fresh block with `mode` (drops the block held before).
    void Create(int32_t mode = kLockWait);
    // Drops this handle's reference; the last holder frees the block.
    void DropReference() { m_pBlock.reset(); }
    bool IsCreated() const { return m_pBlock != nullptr; }

    // Enters the lock: waiting when `mode` is non-zero, else by one try. A thread that owns it already
    // always enters again.
    bool Enter(int32_t mode);
    // Enters in the block's own mode.
    bool Enter() { return Enter(GetMode()); }
    // Tries for at most `ms` milliseconds of the platform clock.
    bool EnterTimed(uint32_t ms);
    // Leaves once (Release).
    void Release();
    // Leaves as often as the current thread holds it; returns that depth.
    int LeaveAll();
    bool IsOwnedByCurrentThread() const;
    // Threads blocked in Enter, waiting for another holder to leave (for diagnostics and tests).
    int WaitingThreads() const { return m_pBlock ? m_pBlock->waiters.load() : 0; }

    int32_t GetMode() const;
    void SetMode(int32_t mode);

private:
    struct Block {
        std::mutex mutex;
        std::atomic<std::thread::id> owner{};
        int depth = 0;
        std::atomic<int32_t> mode{kLockWait};
        std::atomic<int> waiters{0};
    };
    std::shared_ptr<Block> m_pBlock;
};

// Leaves a lock once when it goes out of scope.
class CScopeRelease {
public:
    explicit CScopeRelease(CRecursiveLock& lock) : m_pLock(&lock) {}
    ~CScopeRelease() {
        if (m_pLock)
            m_pLock->Release();
    }
    void Dismiss() { m_pLock = nullptr; }
    CScopeRelease(const CScopeRelease&) = delete;
    CScopeRelease& operator=(const CScopeRelease&) = delete;

private:
    CRecursiveLock* m_pLock;
};

} // namespace ozm::basic
