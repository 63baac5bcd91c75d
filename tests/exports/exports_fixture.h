// Shared fixture of the export tests: a virtual clock, a simulated pipe driver with one high-speed board
// (board 0x402, XGA, serial 50000), the library frame attached, and the board allocated through
// OzmDevAlloc as an application allocates it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <ozm/platform/clock.h>
#include <ozm/platform/debug.h>
#include <ozm/platform/device.h>
#include <ozm/platform/time.h>
#include <ozm/sim/board.h>
#include <ozm/sim/highspeed_design.h>
#include <ozm/sim/pipe_driver.h>

#include "ozmV42.h"

namespace exports {

namespace pf = ozm::platform;
namespace sim = ozm::sim;

constexpr uint16_t FatDate(int year, int month, int day) {
    return uint16_t(((year - 1980) << 9) | (month << 5) | day);
}

class ExportsTest : public ::testing::Test {
protected:
    ExportsTest();
    ~ExportsTest() override;

    // Plugs the board at index 0 (before Alloc); the firmware date and DMD code are the board's.
    std::shared_ptr<sim::Board> Plug(uint16_t firmwareDate = FatDate(2011, 7, 1),
                                     uint8_t dmdCode = sim::dmd::kXga);
    // OzmDevAlloc(0, 0, &id), expected to succeed.
    OZM_DEVICE_ID Alloc();

    uint64_t Reg64(unsigned n) const;
    // Requests of a code in the board's log.
    size_t Count(uint32_t code) const;

    pf::VirtualClock clock{1'000'000'000ull, 1'700'000'000};
    pf::ScopedClock scopedClock{clock};
    pf::ScopedLocalTimeZone zone{0};
    std::shared_ptr<sim::PipeDriver> driver = std::make_shared<sim::PipeDriver>();
    pf::DebugCapture debug;
    std::shared_ptr<sim::Board> board;
    std::shared_ptr<sim::HighSpeedKnobs> knobs;
    OZM_DEVICE_ID id = 0;

private:
    std::shared_ptr<pf::DeviceDriver> m_previous;
};

} // namespace exports
