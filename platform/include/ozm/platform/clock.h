// The shared clock: monotonic time, performance counter, wall time and sleeps.
// Tests install a VirtualClock; its sleeps advance time at once, and the simulator reads the same clock.
#pragma once
#include <atomic>
#include <cstdint>

namespace ozm::platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time in nanoseconds.
    virtual uint64_t nowNs() = 0;
    // Wall time in seconds since 1970 (what time64(NULL) answers).
    virtual int64_t wallTime() = 0;
    virtual void sleepMs(uint32_t ms) = 0;
    // Give the processor up once (a poll loop's pause).
    virtual void yield() = 0;
};

// The clock in use (the steady system clock unless one is installed).
Clock& clock();
// Installs a clock (nullptr: back to the system clock). The caller keeps it alive while installed.
void setClock(Clock* c);

// Convenience calls on the clock in use.
uint64_t tickCountMs();
int64_t performanceCounter();   // ticks of performanceFrequency()
int64_t performanceFrequency(); // ticks per second (1e9)
void sleepMs(uint32_t ms);
void yieldProcessor();
int64_t time64();

// Time that moves only when told to: sleeps advance it at once, a yield advances it by a small quantum,
// so poll loops make progress without real waiting.
class VirtualClock : public Clock {
public:
    explicit VirtualClock(uint64_t startNs = 1'000'000'000ull, int64_t wallStart = 1'700'000'000);
    uint64_t nowNs() override;
    int64_t wallTime() override;
    void sleepMs(uint32_t ms) override;
    void yield() override;

    void advanceNs(uint64_t ns);
    void advanceMs(uint64_t ms) { advanceNs(ms * 1'000'000ull); }
    void setWallTime(int64_t seconds);
    void setYieldQuantumNs(uint64_t ns) { m_yieldNs.store(ns); }
    uint64_t sleepCount() const { return m_sleeps.load(); }

private:
    std::atomic<uint64_t> m_nowNs;
    std::atomic<uint64_t> m_startNs;
    std::atomic<int64_t> m_wallStart;
    std::atomic<uint64_t> m_yieldNs{100'000};
    std::atomic<uint64_t> m_sleeps{0};
};

// Installs a clock for the lifetime of the object (tests).
class ScopedClock {
public:
    explicit ScopedClock(Clock& c);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* m_previous;
};

} // namespace ozm::platform
