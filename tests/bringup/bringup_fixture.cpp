/*
 * Helpers for bring-up tests. The constructor swaps the simulated driver in through
 * pf::setDeviceDriver and the destructor puts the previous one back, so each test runs against its
 * own simulated boards. Plug adds a board with a given serial and hardware id, and Connect finds
 * it again by index through the USB scanner. The remaining helpers count requests, register writes
 * and log text, and read or preset registers on a simulated board. A global environment gives the
 * process its own runtime folder.
 */
#include "bringup_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace bringup {

namespace {

// Board locks are files in the runtime folder: give this test process a folder of its own, so that test
// processes running side by side never see each other's board locks.
class RuntimeFolder : public ::testing::Environment {
public:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in this writable array. If it fails it returns null, and
        // XDG_RUNTIME_DIR is left as it was.
        char pattern[] = "/tmp/ozm-bringup-XXXXXX";
        if (const char* dir = ::mkdtemp(pattern)) {
            m_folder = dir;
            ::setenv("XDG_RUNTIME_DIR", dir, 1);
        }
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing at teardown.
        std::error_code ec;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ec);
    }

private:
    std::string m_folder;
};

// Registered during static initialization; googletest takes ownership of the environment and runs
// its SetUp before any test.
[[maybe_unused]] ::testing::Environment* const g_runtimeFolder =
    ::testing::AddGlobalTestEnvironment(new RuntimeFolder);

} // namespace

BringupTest::BringupTest() {
    m_previous = pf::setDeviceDriver(driver);
}

BringupTest::~BringupTest() {
    pf::setDeviceDriver(m_previous);
}

std::shared_ptr<sim::Board> BringupTest::Plug(int index, uint32_t serial, uint16_t hardwareId) {
    sim::BoardSpec spec;
    spec.serial = serial;
    spec.hardwareId = hardwareId;
    return driver->plug(index, spec);
}

std::unique_ptr<COzmConnectionFx2> BringupTest::Connect(int index) {
    CQz2UsbScanner scanner(0, 0);
    if (!scanner.Begin())
        return nullptr;
    // Returns the connection of the first board the scan reports at index, or null when the scan
    // cannot start or no board has that index.
    while (scanner.Next()) {
        if (scanner.Index() != index)
            continue;
        auto c = scanner.CreateConnection();
        return std::unique_ptr<COzmConnectionFx2>(static_cast<COzmConnectionFx2*>(c.release()));
    }
    return nullptr;
}

// Counts log entries with the given code from position from onward; a from past the end counts 0.
size_t BringupTest::Count(const sim::Board& board, uint32_t code, size_t from) {
    const auto log = board.requestLog();
    size_t n = 0;
    for (size_t i = from; i < log.size(); ++i)
        n += log[i].code == code;
    return n;
}

size_t BringupTest::RegisterWrites(const sim::Board& board, uint8_t address) {
    size_t n = 0;
    // The register address is byte 1 of a write's input; writes with shorter input are skipped.
    for (const auto& r : board.requestLog())
        n += r.code == sim::request::kRegisterWrite && r.input.size() >= 2 && r.input[1] == address;
    return n;
}

std::vector<uint8_t> BringupTest::ControlBytes(const sim::Board& board, size_t from) {
    const auto all = board.controlBytes();
    // from is clamped to the size, so a start past the end gives an empty vector.
    return {all.begin() + std::min(from, all.size()), all.end()};
}

// Writes buildTime little-endian into registers 24-31, the eight bytes Reg64(3) reads back. For
// example, 0x0102 becomes 02 01 00 00 00 00 00 00.
void BringupTest::Preconfigure(sim::Board& board, int64_t buildTime) {
    board.preconfigure(sim::kHighSpeedDesignId);
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = uint8_t(uint64_t(buildTime) >> (8 * i));
    board.setRegisters(24, bytes);
}

// Reads registers 8n to 8n+7 as a little-endian value, or returns -1 when fewer than eight bytes
// come back.
int64_t BringupTest::Reg64(const sim::Board& board, unsigned n) {
    const auto b = board.registers(uint8_t(8 * n), 8);
    if (b.size() != 8)
        return -1;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b[size_t(i)];
    return int64_t(v);
}

size_t BringupTest::Logged(const std::string& text) const {
    const std::string all = debug.joined();
    size_t n = 0;
    // Searching again from at + 1 counts overlapping matches, so "aa" appears twice in "aaa".
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
        ++n;
    return n;
}

} // namespace bringup
