// Test fixture: one simulated board at "\\.\Qz2Usb-3" behind the platform's device files, on a
// virtual clock. A thin pass-through driver calls a hook before each request, so a test can arm a
// simulator knob at the n-th request of one call.
#pragma once
#include "transport/qz2usb_requests.h"

#include <gtest/gtest.h>

#include <ozm/platform/clock.h>
#include <ozm/platform/device.h>
#include <ozm/sim/pipe_driver.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace ozm::transport::test {

class HookedDriver : public platform::DeviceDriver {
public:
    explicit HookedDriver(std::shared_ptr<sim::PipeDriver> inner) : m_inner(std::move(inner)) {}

    void setHook(std::function<void(uint32_t code)> hook) {
        std::lock_guard lock(m_mutex);
        m_hook = std::move(hook);
    }

    std::shared_ptr<platform::DeviceFile> open(std::wstring_view path, uint32_t access, uint32_t share,
                                               uint32_t& error) override {
        auto file = m_inner->open(path, access, share, error);
        return file ? std::make_shared<File>(this, std::move(file)) : nullptr;
    }

private:
    struct File : platform::DeviceFile {
        File(HookedDriver* d, std::shared_ptr<platform::DeviceFile> f) : driver(d), inner(std::move(f)) {}
        platform::IoResult control(uint32_t code, const void* in, uint32_t inSize, void* out,
                                   uint32_t outSize) override {
            std::function<void(uint32_t)> hook;
            {
                std::lock_guard lock(driver->m_mutex);
                hook = driver->m_hook;
            }
            if (hook)
                hook(code);
            return inner->control(code, in, inSize, out, outSize);
        }
        void close() override { inner->close(); }
        HookedDriver* driver;
        std::shared_ptr<platform::DeviceFile> inner;
    };

    std::mutex m_mutex;
    std::function<void(uint32_t)> m_hook;
    std::shared_ptr<sim::PipeDriver> m_inner;
};

class SimBoardTest : public ::testing::Test {
protected:
    static constexpr uint32_t kReadWrite = 0xC0000000u;
    static constexpr uint32_t kRead = 0x80000000u;
    static constexpr const wchar_t* kPath = L"\\\\.\\Qz2Usb-3";

    SimBoardTest() {
        board = simDriver->plug(3);
        previous = platform::setDeviceDriver(hooked);
    }
    ~SimBoardTest() override { platform::setDeviceDriver(previous); }

    std::vector<sim::RequestRecord> requests(uint32_t code) const {
        std::vector<sim::RequestRecord> out;
        for (auto& r : board->requestLog())
            if (r.code == code)
                out.push_back(r);
        return out;
    }
    size_t count(uint32_t code) const { return board->countRequests(code); }

    void changeFacts(const std::function<void(sim::DriverFacts&)>& change) {
        sim::DriverFacts facts = board->driverFacts();
        change(facts);
        board->setDriverFacts(facts);
    }

    // Calls `arm` right before request number n (1-based, counted from this call) of `code`.
    // Several calls add up.
    void atRequest(uint32_t code, int n, std::function<void()> arm) {
        {
            std::lock_guard lock(m_armMutex);
            m_armed.push_back({code, m_counts[code] + n, std::move(arm)});
        }
        hooked->setHook([this](uint32_t c) {
            std::lock_guard lock(m_armMutex);
            int number = ++m_counts[c];
            for (auto& a : m_armed)
                if (a.code == c && a.at == number)
                    a.arm();
        });
    }
    // Calls `each` before every request of `code` with its number (1-based, from this call on).
    void beforeEach(uint32_t code, std::function<void(int number)> each) {
        auto counter = std::make_shared<int>(0);
        hooked->setHook([code, each, counter](uint32_t c) {
            if (c == code)
                each(++*counter);
        });
    }
    void clearHooks() {
        hooked->setHook(nullptr);
        std::lock_guard lock(m_armMutex);
        m_armed.clear();
        m_counts.clear();
    }

    platform::VirtualClock clock;
    platform::ScopedClock scopedClock{clock};
    std::shared_ptr<sim::PipeDriver> simDriver = std::make_shared<sim::PipeDriver>();
    std::shared_ptr<HookedDriver> hooked = std::make_shared<HookedDriver>(simDriver);
    std::shared_ptr<platform::DeviceDriver> previous;
    std::shared_ptr<sim::Board> board;

private:
    struct Armed {
        uint32_t code;
        int at;
        std::function<void()> arm;
    };
    std::mutex m_armMutex;
    std::vector<Armed> m_armed;
    std::map<uint32_t, int> m_counts;
};

inline std::vector<uint8_t> pattern(size_t n, uint32_t seed = 7) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * seed + (i >> 8));
    return v;
}

} // namespace ozm::transport::test
