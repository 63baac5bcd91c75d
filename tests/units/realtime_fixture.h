// Fixture of the realtime-unit tests: a virtual clock, a simulated pipe driver with one board whose
// high-speed design has knobs, captured debug output, and a device of the chain up to the realtime unit
// brought up from the library's built-in FPGA image.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <ozm/platform/clock.h>
#include <ozm/platform/debug.h>
#include <ozm/platform/device.h>
#include <ozm/sim/highspeed_design.h>
#include <ozm/sim/i2c_devices.h>
#include <ozm/sim/pipe_driver.h>

#include "device/realtime_unit.h"
#include "transport/connection_scanner.h"
#include "transport/fpga_configuration.h"

namespace ozm::v42::test {

namespace pf = ozm::platform;
namespace sim = ozm::sim;

// The realtime unit as the last class of the chain (what the sequence control unit builds on).
class RealtimeDevice : public COzmDeviceRealtimeUnit {
public:
    using COzmDevice::m_bConfigureAgain;
};

constexpr uint16_t FatDate(int year, int month, int day) {
    return uint16_t(((year - 1980) << 9) | (month << 5) | day);
}

class RealtimeTest : public ::testing::Test {
protected:
    RealtimeTest();
    ~RealtimeTest() override;

    // Plugs the board at index 0 with the given DMD code (knob) and serial.
    void Plug(uint8_t dmdCode = 0, uint32_t serial = 50000);
    // Opens the board and configures it from the built-in image: the realtime unit's initialisation runs.
    uint32_t Bring(RealtimeDevice& device);
    uint64_t BoardReg(unsigned n) const;
    size_t Logged(const std::string& text) const;
    template <class F> decltype(auto) Units(F&& f) {
        return board->locked([&]() -> decltype(auto) { return f(*knobs->units); });
    }

    pf::VirtualClock clock{1'000'000'000ull, 1'700'000'000};
    pf::ScopedClock scopedClock{clock};
    std::shared_ptr<sim::PipeDriver> driver = std::make_shared<sim::PipeDriver>();
    pf::DebugCapture debug;
    std::shared_ptr<sim::Board> board;
    std::shared_ptr<sim::HighSpeedKnobs> knobs;

private:
    std::shared_ptr<pf::DeviceDriver> m_previous;
};

} // namespace ozm::v42::test
