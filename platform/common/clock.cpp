// The shared clock: the steady system clock by default, or an installed clock (a VirtualClock in tests).
#include "ozm/platform/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace ozm::platform {
namespace {

class SystemClock final : public Clock {
public:
    uint64_t nowNs() override {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }
    int64_t wallTime() override { return static_cast<int64_t>(std::time(nullptr)); }
    void sleepMs(uint32_t ms) override {
        if (ms == 0)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    void yield() override { std::this_thread::yield(); }
};

SystemClock g_systemClock;
std::atomic<Clock*> g_clock{nullptr};

constexpr int64_t kNsPerSecond = 1'000'000'000;

} // namespace

Clock& clock() {
    Clock* c = g_clock.load(std::memory_order_acquire);
    return c ? *c : g_systemClock;
}

void setClock(Clock* c) {
    g_clock.store(c, std::memory_order_release);
}

uint64_t tickCountMs() {
    return clock().nowNs() / 1'000'000ull;
}
int64_t performanceCounter() {
    return static_cast<int64_t>(clock().nowNs());
}
int64_t performanceFrequency() {
    return kNsPerSecond;
}
void sleepMs(uint32_t ms) {
    clock().sleepMs(ms);
}
void yieldProcessor() {
    clock().yield();
}
int64_t time64() {
    return clock().wallTime();
}

// m_wallStart holds the wall time in nanoseconds minus the monotonic time, so that one atomic value
// ties the two together and wallTime() never sees half of an update.
VirtualClock::VirtualClock(uint64_t startNs, int64_t wallStart)
    : m_nowNs(startNs), m_startNs(startNs),
      m_wallStart(wallStart * kNsPerSecond - static_cast<int64_t>(startNs)) {}

uint64_t VirtualClock::nowNs() {
    return m_nowNs.load();
}

int64_t VirtualClock::wallTime() {
    const int64_t offset = m_wallStart.load();
    const int64_t ns = offset + static_cast<int64_t>(m_nowNs.load());
    int64_t seconds = ns / kNsPerSecond;
    if (ns % kNsPerSecond < 0)
        --seconds;
    return seconds;
}

void VirtualClock::sleepMs(uint32_t ms) {
    m_sleeps.fetch_add(1);
    // A zero sleep gives the processor up once, like a yield, so a loop of them still moves time.
    advanceNs(ms ? ms * 1'000'000ull : m_yieldNs.load());
    // Let other real threads run: a poll loop under virtual time must not starve the thread it waits for.
    std::this_thread::yield();
}

void VirtualClock::yield() {
    advanceNs(m_yieldNs.load());
    std::this_thread::yield();
}

void VirtualClock::advanceNs(uint64_t ns) {
    m_nowNs.fetch_add(ns);
}

void VirtualClock::setWallTime(int64_t seconds) {
    m_wallStart.store(seconds * kNsPerSecond - static_cast<int64_t>(m_nowNs.load()));
}

ScopedClock::ScopedClock(Clock& c) : m_previous(g_clock.exchange(&c)) {}
ScopedClock::~ScopedClock() {
    g_clock.store(m_previous);
}

} // namespace ozm::platform
