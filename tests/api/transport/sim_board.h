// Fixture of the transport tests: the simulated-board base fixture with one board at "\\.\Qz2Usb-3" and the
// pass-through driver in front of the simulator, so that a test can arm a simulator knob at the n-th request
// of one call.
#pragma once
#include "hooked_driver.h"
#include "sim_board_test.h"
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

class TransportTest : public simtest::SimBoardTest {
protected:
    static constexpr uint32_t kReadWrite = 0xC0000000u;
    static constexpr uint32_t kRead = 0x80000000u;
    static constexpr const wchar_t* kPath = L"\\\\.\\Qz2Usb-3";

    // The base fixture restores the driver it found.
    TransportTest() : board(driver->plug(3)) { platform::setDeviceDriver(hooked); }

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
        hooked->setHook([this](uint32_t c, const uint8_t*, uint32_t) {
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
        hooked->setHook([code, each, counter](uint32_t c, const uint8_t*, uint32_t) {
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

    std::shared_ptr<simtest::HookedDriver> hooked = std::make_shared<simtest::HookedDriver>(driver);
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
