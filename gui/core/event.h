// Events for the runner's worker and user-interface threads: auto-reset (a wait consumes the signal) or
// manual-reset. Timed waits measure their length on the platform clock, in slices of one clock
// millisecond, so a virtual clock runs them on virtual time; a signal ends a wait at once.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ozm::gui {

class Event {
public:
    Event(bool manualReset, bool signalled) : m_manual(manualReset), m_signalled(signalled) {}
    void set();
    void reset();
    // Tests without waiting; an auto-reset event is cleared by a successful test.
    bool test();
    void wait();
    // True when signalled within `ms` clock milliseconds.
    bool waitFor(uint32_t ms);

private:
    bool consumeLocked();

    const bool m_manual;
    bool m_signalled;
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

} // namespace ozm::gui
