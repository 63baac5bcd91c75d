#include "event.h"

#include <ozm/platform/clock.h>

#include <chrono>

namespace ozm::gui {

bool Event::consumeLocked() {
    if (!m_signalled)
        return false;
    if (!m_manual)
        m_signalled = false;
    return true;
}

void Event::set() {
    {
        std::lock_guard lock(m_mutex);
        m_signalled = true;
    }
    m_cv.notify_all();
}

void Event::reset() {
    std::lock_guard lock(m_mutex);
    m_signalled = false;
}

bool Event::test() {
    std::lock_guard lock(m_mutex);
    return consumeLocked();
}

void Event::wait() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return m_signalled; });
    consumeLocked();
}

bool Event::waitFor(uint32_t ms) {
    const uint64_t deadline = platform::clock().nowNs() + uint64_t{ms} * 1'000'000ull;
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (consumeLocked())
            return true;
        if (platform::clock().nowNs() >= deadline)
            return false;
        // A short real wait before each slice of platform time: the thread that will signal gets the
        // processor even when the platform clock is a virtual one, whose sleeps pass at once.
        if (m_cv.wait_for(lock, std::chrono::microseconds(100), [this] { return m_signalled; }))
            continue;
        lock.unlock();
        platform::sleepMs(1);
        lock.lock();
    }
}

} // namespace ozm::gui
