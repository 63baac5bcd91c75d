// Holds a lock on another thread until told to let go.
#pragma once
#include <future>
#include <thread>

#include "device/recursive_lock.h"

namespace ozm::v42::test {

class LockHolder {
public:
    // The constructor returns only after the thread has entered the lock, so a test can rely on
    // the lock being held elsewhere from its next line on; until then the thread reaches the local
    // promise entered by reference.
    explicit LockHolder(CRecursiveLock lock) : m_Lock(std::move(lock)) {
        std::promise<void> entered;
        auto enteredFuture = entered.get_future();
        // The same thread both enters and leaves the lock, and it holds it until m_Release is set.
        m_Thread = std::thread([this, &entered] {
            m_Lock.Enter(-1);
            entered.set_value();
            m_Release.get_future().wait();
            m_Lock.Leave();
        });
        enteredFuture.wait();
    }
    ~LockHolder() { Release(); }
    // Once the thread is joined it is no longer joinable, so a second call, or the destructor
    // after an explicit call, does nothing and m_Release is set only once.
    void Release() {
        if (m_Thread.joinable()) {
            m_Release.set_value();
            m_Thread.join();
        }
    }

private:
    CRecursiveLock m_Lock;
    std::promise<void> m_Release;
    std::thread m_Thread;
};

} // namespace ozm::v42::test
