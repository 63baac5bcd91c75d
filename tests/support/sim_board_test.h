// Base fixture of the tests that run the library against simulated boards: a virtual clock, a simulated
// pipe driver installed in the platform layer for the test's lifetime, captured debug output, and helpers to
// plug boards, read their registers and count their requests.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <ozm/platform/clock.h>
#include <ozm/platform/debug.h>
#include <ozm/platform/device.h>
#include <ozm/sim/board.h>
#include <ozm/sim/pipe_driver.h>

namespace ozm::simtest {

class SimBoardTest : public ::testing::Test {
protected:
    SimBoardTest();
    ~SimBoardTest() override;

    // Plugs a board at `index`; the other facts of the board are the simulator's defaults.
    std::shared_ptr<sim::Board> PlugBoard(int index, uint32_t serial, uint8_t dmdCode = sim::dmd::k1080p,
                                          uint16_t hardwareId = 0x0402);

    // Register `n` (8 bytes, little-endian) as the board's design holds it, read without a request;
    // all ones while the board presents no registers (not configured).
    static uint64_t BoardRegister(const sim::Board& board, unsigned n);
    // Sets register `n` of the running design without a request, as another program would have left it.
    static void SetBoardRegister(sim::Board& board, unsigned n, uint64_t value);
    // Requests of `code` in the board's log from entry `from` on.
    static size_t RequestCount(const sim::Board& board, uint32_t code, size_t from = 0);
    // Occurrences of `text` in the captured debug output.
    size_t Logged(const std::string& text) const;

    platform::VirtualClock clock{1'000'000'000ull, 1'700'000'000};
    platform::ScopedClock scopedClock{clock};
    std::shared_ptr<sim::PipeDriver> driver = std::make_shared<sim::PipeDriver>();
    platform::DebugCapture debug;

private:
    std::shared_ptr<platform::DeviceDriver> m_previous;
};

} // namespace ozm::simtest
