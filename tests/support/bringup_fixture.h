// Shared fixture of the bring-up tests: the simulated-board base fixture with local time fixed to UTC, and
// helpers to reach boards and count requests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <ozm/platform/time.h>
#include <ozm/sim/highspeed_design.h>
#include <ozm/sim/i2c_devices.h>
#include <ozm/sim/pipe_driver.h>

#include "fpga_image.h"
#include "sim_board_test.h"
#include "device/ozm_device.h"
#include "transport/board_connection.h"
#include "transport/connection_scanner.h"
#include "transport/fpga_configuration.h"
#include "transport/i2c_access.h"

namespace bringup {

namespace pf = ozm::platform;
namespace sim = ozm::sim;
using namespace ozm::v42;
using namespace ozm::transport;

// Build time in the header of the default image: 2020-03-19 11:17:26 local.
inline constexpr int64_t kStampUtc = 1584616646;
inline constexpr int64_t kStampBerlin = 1584613046;

// FAT date word.
constexpr uint16_t FatDate(int year, int month, int day) {
    return uint16_t(((year - 1980) << 9) | (month << 5) | day);
}

// The device class of these tests: the register level with the high-speed library's five lock levels.
class TestDevice : public COzmDeviceRegisters {
public:
    int32_t GetLockCount() override { return 5; }
    using COzmDevice::m_bConfigureAgain;
};

class RefusingDevice : public TestDevice {
public:
    bool AcceptBoard() override { return false; }
};

// A .bit file and a source over it.
struct BitFile {
    explicit BitFile(std::vector<uint8_t> b) : bytes(std::move(b)) {
        source.Attach(bytes.data(), bytes.size());
    }
    std::vector<uint8_t> bytes;
    CDataSource source;
};

inline std::vector<uint8_t> MakeBit(size_t size, uint32_t payload = 64) {
    ozm::tools::FpgaImageOptions o = ozm::tools::defaultImageOptions(ozm::tools::kHighSpeedDesign);
    o.fileSize = uint32_t(size);
    o.payloadLength = payload;
    return ozm::tools::buildFpgaImage(o);
}

class BringupTest : public ozm::simtest::SimBoardTest {
protected:
    // Plugs a board (default facts, serial given) at an index.
    std::shared_ptr<sim::Board> Plug(int index, uint32_t serial, uint16_t hardwareId = 0x0402) {
        return PlugBoard(index, serial, sim::BoardSpec{}.dmdCode, hardwareId);
    }
    // An open connection to the board at `index` (through the scanner, without its lock).
    std::unique_ptr<COzmConnectionFx2> Connect(int index);

    // Register writes to one byte address.
    static size_t RegisterWrites(const sim::Board& board, uint8_t address);
    static std::vector<uint8_t> ControlBytes(const sim::Board& board, size_t from = 0);
    // Pre-configures a board with the high-speed design and a build time in register 3.
    static void Preconfigure(sim::Board& board, int64_t buildTime);
    // A register as a signed value: -1 while the board presents none.
    static int64_t Reg64(const sim::Board& board, unsigned n) { return int64_t(BoardRegister(board, n)); }

    pf::ScopedLocalTimeZone zone{0};
};

} // namespace bringup
