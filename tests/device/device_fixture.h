// Shared fixture of the device tests: a virtual clock, a simulated pipe driver in the platform layer, the
// library frame attached, captured debug output, and helpers to reach a board's design, its registers and
// program memories, and the device behind an id.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include <ozm/platform/clock.h>
#include <ozm/platform/debug.h>
#include <ozm/platform/device.h>
#include <ozm/sim/board.h>
#include <ozm/sim/highspeed_design.h>
#include <ozm/sim/pipe_driver.h>

#include "device/highspeed_device.h"
#include "library_frame.h"
#include "ozmV42.h"

namespace devtest {

namespace pf = ozm::platform;
namespace sim = ozm::sim;
using namespace ozm::v42;

class DeviceTest : public ::testing::Test {
protected:
    DeviceTest();
    ~DeviceTest() override;

    // Plugs a board with the high-speed design's knobs of its own.
    std::shared_ptr<sim::Board> Plug(int index, uint32_t serial, uint8_t dmdCode = sim::dmd::k1080p);
    sim::HighSpeedKnobs& Knobs(int index) { return *m_knobs[index]; }
    sim::HighSpeedUnits& Units(int index) { return *m_knobs[index]->units; }
    sim::ProjectionQueue& Queue(int index) { return *m_knobs[index]->queue; }
    std::shared_ptr<sim::Board> BoardAt(int index) { return m_boards[index]; }

    // A board register as the design holds it (read under the board mutex, no request).
    uint64_t Reg(int index, unsigned n);
    // The device behind an id (nullptr when not listed); the test must not race the exports with it.
    COzmDeviceHighspeedAPI* Device(int32_t id);
    // Allocates the board with `serial`; asserts OZM_OK.
    int32_t Alloc(uint32_t serial, int32_t initFlag = 0);

    size_t Logged(const std::string& text) const;

    pf::VirtualClock clock{1'000'000'000ull, 1'700'000'000};
    pf::ScopedClock scopedClock{clock};
    std::shared_ptr<sim::PipeDriver> driver = std::make_shared<sim::PipeDriver>();
    pf::DebugCapture debug;

private:
    std::shared_ptr<pf::DeviceDriver> m_previous;
    std::shared_ptr<sim::HighSpeedKnobs> m_knobs[8];
    std::shared_ptr<sim::Board> m_boards[8];
};

} // namespace devtest
