/*
 * Installs the fixture's simulated pipe driver as the platform device driver while the test runs,
 * and reinstalls the previous one afterwards. The helpers read and change a simulated board's
 * state directly, without sending device requests.
 */
#include "sim_board_test.h"

#include <vector>

namespace ozm::simtest {

// `driver` is declared before m_previous, so it already exists when this initializer hands it to
// the platform layer.
SimBoardTest::SimBoardTest() : m_previous(platform::setDeviceDriver(driver)) {}

SimBoardTest::~SimBoardTest() {
    platform::setDeviceDriver(m_previous);
}

std::shared_ptr<sim::Board> SimBoardTest::PlugBoard(int index, uint32_t serial, uint8_t dmdCode,
                                                    uint16_t hardwareId) {
    sim::BoardSpec spec;
    spec.serial = serial;
    spec.dmdCode = dmdCode;
    spec.hardwareId = hardwareId;
    return driver->plug(index, spec);
}

uint64_t SimBoardTest::BoardRegister(const sim::Board& board, unsigned n) {
    // Register n lies at byte offset 8n: for example, n 3 reads bytes 24 to 31. Any answer shorter
    // than 8 bytes gives all ones.
    const std::vector<uint8_t> bytes = board.registers(uint8_t(8 * n), 8);
    if (bytes.size() != 8)
        return ~uint64_t(0);
    uint64_t v = 0;
    // Little-endian: bytes {0x01, 0x02, 0, ...} give 0x0201.
    for (size_t i = 0; i < 8; ++i)
        v |= uint64_t(bytes[i]) << (8 * i);
    return v;
}

void SimBoardTest::SetBoardRegister(sim::Board& board, unsigned n, uint64_t value) {
    uint8_t bytes[8];
    for (size_t i = 0; i < 8; ++i)
        bytes[i] = uint8_t(value >> (8 * i));
    board.setRegisters(uint8_t(8 * n), bytes);
}

size_t SimBoardTest::RequestCount(const sim::Board& board, uint32_t code, size_t from) {
    const auto log = board.requestLog();
    size_t n = 0;
    for (size_t i = from; i < log.size(); ++i)
        n += log[i].code == code;
    return n;
}

size_t SimBoardTest::Logged(const std::string& text) const {
    const std::string all = debug.joined();
    size_t n = 0;
    // Searching again from at + 1 counts overlapping matches, so "aa" occurs twice in "aaa".
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
        ++n;
    return n;
}

} // namespace ozm::simtest
