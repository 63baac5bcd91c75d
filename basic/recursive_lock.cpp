/*
 * Implements the recursive lock over a shared block. Enter first compares the atomic owner id, so
 * a re-entering thread only raises the depth; any other thread takes the std::mutex by one try or
 * by a blocking wait, counted in waiters. Release undoes one level and unlocks at depth zero, and
 * LeaveAll repeats that for the whole depth. Enter and Release dereference the block unchecked, so
 * Create must run first.
 */
#include "recursive_lock.h"

#include <ozm/platform/clock.h>

namespace ozm::basic {

void CRecursiveLock::Create(int32_t mode) {
    m_pBlock = std::make_shared<Block>();
    m_pBlock->mode = mode;
}

bool CRecursiveLock::IsOwnedByCurrentThread() const {
    return m_pBlock && m_pBlock->owner.load() == std::this_thread::get_id();
}

bool CRecursiveLock::Enter(int32_t mode) {
    Block& b = *m_pBlock;
    // Only the holder can see its own id here, because Release clears the owner before it unlocks.
    if (b.owner.load() == std::this_thread::get_id()) {
        ++b.depth;
        return true;
    }
    if (!b.mutex.try_lock()) {
        if (mode == 0)
            return false;
        ++b.waiters;
        b.mutex.lock();
        --b.waiters;
    }
    b.owner = std::this_thread::get_id();
    b.depth = 1;
    return true;
}

bool CRecursiveLock::EnterTimed(uint32_t ms) {
    constexpr uint32_t kStepMs = 10;
    // Example with ms = 25: tries at waited 0, 10, 20 and 30 all fail, then 30 >= 25 returns false
    // after four tries and three sleeps; ms = 0 makes exactly one try.
    for (uint32_t waited = 0;; waited += kStepMs) {
        if (Enter(kLockTry))
            return true;
        if (waited >= ms)
            return false;
        platform::sleepMs(kStepMs);
    }
}

void CRecursiveLock::Release() {
    Block& b = *m_pBlock;
    // A thread that does not hold the lock changes nothing.
    if (b.owner.load() != std::this_thread::get_id())
        return;
    if (--b.depth == 0) {
        b.owner = std::thread::id{};
        b.mutex.unlock();
    }
}

int CRecursiveLock::LeaveAll() {
    if (!IsOwnedByCurrentThread())
        return 0;
    // The depth is copied first because each Release lowers it.
    const int depth = m_pBlock->depth;
    for (int i = 0; i < depth; ++i)
        Release();
    return depth;
}

int32_t CRecursiveLock::GetMode() const {
    return m_pBlock ? m_pBlock->mode.load() : kLockWait;
}

void CRecursiveLock::SetMode(int32_t mode) {
    if (m_pBlock)
        m_pBlock->mode = mode;
}

} // namespace ozm::basic
