/*
 * Carries out the shared lock block's entering and leaving, and the scoped lock objects built on
 * it. Enter tries the mutex first and counts itself as a waiter only while blocked; both Enter and
 * Leave keep the owner and depth in step with the mutex. The scope lock enters once and leaves
 * once, while the auto-unlocker leaves repeatedly until the thread no longer owns the lock.
 */
#include "device/recursive_lock.h"

namespace ozm::v42 {

CRecursiveLock CRecursiveLock::Create() {
    CRecursiveLock lock;
    lock.m_pBlock = std::make_shared<Block>();
    return lock;
}

bool CRecursiveLock::Enter(int32_t wait) {
    Block& block = *m_pBlock;
    // The mutex is recursive, so a thread that already holds it succeeds here and never waits; any
    // nonzero `wait`, including -1, blocks.
    if (!block.m_Mutex.try_lock()) {
        if (wait == 0)
            return false;
        ++block.m_nWaiters;
        block.m_Mutex.lock();
        --block.m_nWaiters;
    }
    block.m_OwnerThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++block.m_nDepth;
    return true;
}

void CRecursiveLock::Leave() {
    Block& block = *m_pBlock;
    if (--block.m_nDepth == 0)
        block.m_OwnerThread.store(std::thread::id(), std::memory_order_relaxed);
    block.m_Mutex.unlock();
}

bool CRecursiveLock::IsOwnedByCurrentThread() const {
    return m_pBlock && m_pBlock->m_OwnerThread.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

int32_t CRecursiveLock::DepthOfCurrentThread() const {
    // The depth is only meaningful to the owner, which is the only thread that writes it.
    return IsOwnedByCurrentThread() ? m_pBlock->m_nDepth : 0;
}

COzmMutexAutoLock::~COzmMutexAutoLock() = default;

COzmMutexScopeLock::COzmMutexScopeLock(const CRecursiveLock& lock) : COzmMutexAutoLock(lock) {
    m_Lock.Enter(-1);
}

COzmMutexScopeLock::~COzmMutexScopeLock() {
    m_Lock.Leave();
}

COzmMutexAutoUnlock::~COzmMutexAutoUnlock() {
    if (!m_Lock)
        return;
    // Each Leave lowers the depth by one; a depth of 3 means three passes.
    while (m_Lock.IsOwnedByCurrentThread())
        m_Lock.Leave();
}

} // namespace ozm::v42
