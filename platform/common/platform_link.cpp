// One binary's platform state handed to another: a driver, a clock and a debug sink that forward each call
// to the functions of the binary that serves.
#include "ozm/platform/platform_link.h"

#include "ozm/platform/debug.h"

#include <atomic>

namespace ozm::platform {
namespace {

void emitDebugText(const std::string& text, bool wide) {
    if (wide)
        debugOutputW(wideFromNarrow(text).c_str());
    else
        debugOutputA(text.c_str());
}

class LinkedDriver final : public DeviceDriver {
public:
    explicit LinkedDriver(const PlatformLink& link) : m_link(link) {}
    std::shared_ptr<DeviceFile> open(std::wstring_view path, uint32_t access, uint32_t shareMode,
                                     uint32_t& error) override {
        auto driver = m_link.deviceDriver();
        if (!driver) {
            error = kErrorFileNotFound;
            return nullptr;
        }
        return driver->open(path, access, shareMode, error);
    }

private:
    const PlatformLink m_link;
};

// One for the binary, never destroyed: its threads may read the clock until the process ends.
class LinkedClock final : public Clock {
public:
    static LinkedClock& instance() {
        static auto* linked = new LinkedClock;
        return *linked;
    }
    void follow(Clock& (*source)()) { m_source.store(source); }

    uint64_t nowNs() override { return source().nowNs(); }
    int64_t wallTime() override { return source().wallTime(); }
    void sleepMs(uint32_t ms) override { source().sleepMs(ms); }
    void yield() override { source().yield(); }

private:
    Clock& source() { return m_source.load()(); }
    std::atomic<Clock& (*)()> m_source{nullptr};
};

} // namespace

const PlatformLink& ownPlatformLink() {
    static const PlatformLink link{sizeof(PlatformLink), &deviceDriver, &clock, &emitDebugText};
    return link;
}

void followPlatformLink(const PlatformLink& link) {
    if (link.size < sizeof(PlatformLink) || !link.deviceDriver || !link.clock || !link.debugOutput ||
        link.clock == ownPlatformLink().clock)
        return; // another build's link, or this binary's own: forwarding to itself would never end
    setDeviceDriver(std::make_shared<LinkedDriver>(link));
    LinkedClock::instance().follow(link.clock);
    setClock(&LinkedClock::instance());
    setDebugSink([output = link.debugOutput](const std::string& text, bool wide) { output(text, wide); });
}

} // namespace ozm::platform
