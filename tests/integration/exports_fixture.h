// Shared fixture of the export tests: the simulated-board base fixture with one high-speed board (board
// 0x402, XGA, serial 50000), the library frame attached, and the board allocated through OzmDevAlloc as an
// application allocates it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <ozm/platform/time.h>
#include <ozm/sim/highspeed_design.h>

#include "ozmV42.h"
#include "sim_board_test.h"

namespace exports {

namespace pf = ozm::platform;
namespace sim = ozm::sim;

constexpr uint16_t FatDate(int year, int month, int day) {
    return uint16_t(((year - 1980) << 9) | (month << 5) | day);
}

class ExportsTest : public ozm::simtest::SimBoardTest {
protected:
    ExportsTest();
    ~ExportsTest() override;

    // Plugs the board at index 0 (before Alloc); the firmware date and DMD code are the board's.
    std::shared_ptr<sim::Board> Plug(uint16_t firmwareDate = FatDate(2011, 7, 1),
                                     uint8_t dmdCode = sim::dmd::kXga);
    // OzmDevAlloc(0, 0, &id), expected to succeed.
    OZM_DEVICE_ID Alloc();

    uint64_t Reg64(unsigned n) const { return BoardRegister(*board, n); }

    pf::ScopedLocalTimeZone zone{0};
    std::shared_ptr<sim::Board> board;
    std::shared_ptr<sim::HighSpeedKnobs> knobs;
    OZM_DEVICE_ID id = 0;
};

} // namespace exports
