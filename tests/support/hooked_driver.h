// A pass-through device driver for tests: it sits between the platform layer and another driver (usually the
// simulated pipe driver) and calls a hook before each device-control request is passed on. The hook runs
// outside every lock of the driver and the board, so it may arm a simulator knob, hold the request until the
// test lets it go, or act on the board from the request's own thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include <ozm/platform/device.h>

namespace ozm::simtest {

class HookedDriver : public platform::DeviceDriver {
public:
    using Hook = std::function<void(uint32_t code, const uint8_t* in, uint32_t inSize)>;

    explicit HookedDriver(std::shared_ptr<platform::DeviceDriver> inner) : m_inner(std::move(inner)) {}

    std::shared_ptr<platform::DeviceFile> open(std::wstring_view path, uint32_t access, uint32_t shareMode,
                                               uint32_t& error) override;
    // Replaces the hook; nullptr passes every request straight on. A hook that is running keeps running.
    void setHook(Hook hook);
    // Runs the current hook for one request.
    void call(uint32_t code, const void* in, uint32_t inSize);

private:
    std::shared_ptr<platform::DeviceDriver> m_inner;
    std::mutex m_mutex;
    std::shared_ptr<Hook> m_hook;
};

} // namespace ozm::simtest
