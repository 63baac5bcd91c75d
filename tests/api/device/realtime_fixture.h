// Fixture of the realtime-unit tests: the simulated-board base fixture with one board whose high-speed
// design has knobs, and a device of the chain up to the realtime unit brought up from the library's
// built-in FPGA image.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <ozm/sim/highspeed_design.h>
#include <ozm/sim/i2c_devices.h>
#include <ozm/sim/pipe_driver.h>

#include "device/realtime_unit.h"
#include "sim_board_test.h"
#include "transport/connection_scanner.h"
#include "transport/fpga_configuration.h"

namespace ozm::v42::test {

namespace pf = ozm::platform;
namespace sim = ozm::sim;
using namespace ozm::transport;

// The realtime unit as the last class of the chain (what the sequence control unit builds on).
class RealtimeDevice : public COzmDeviceRealtimeUnit {
public:
    using COzmDevice::m_bConfigureAgain;
};

constexpr uint16_t FatDate(int year, int month, int day) {
    return uint16_t(((year - 1980) << 9) | (month << 5) | day);
}

class RealtimeTest : public ozm::simtest::SimBoardTest {
protected:
    // Plugs the board at index 0 with the given DMD code (knob) and serial.
    void Plug(uint8_t dmdCode = 0, uint32_t serial = 50000);
    // Opens the board and configures it from the built-in image: the realtime unit's initialisation runs.
    uint32_t Bring(RealtimeDevice& device);
    uint64_t BoardReg(unsigned n) const { return BoardRegister(*board, n); }
    template <class F> decltype(auto) Units(F&& f) {
        return board->locked([&]() -> decltype(auto) { return f(*knobs->units); });
    }

    std::shared_ptr<sim::Board> board;
    std::shared_ptr<sim::HighSpeedKnobs> knobs;
};

} // namespace ozm::v42::test
