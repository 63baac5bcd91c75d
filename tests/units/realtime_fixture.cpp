/*
 * Implements the realtime fixture. Each test installs the simulated pipe driver and restores the
 * previous one afterwards. Plug puts a high-speed board with knobs at index 0, and Bring opens it
 * through a scanner by serial and configures it from the built-in image. BoardReg and Logged read
 * back board registers and captured debug text. A global environment gives the process its own
 * runtime folder for board locks.
 */
#include "realtime_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace ozm::v42::test {

namespace {

// Board locks are files in the runtime folder: a folder of this test process's own.
class RuntimeFolder : public ::testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/ozm-units-XXXXXX";
        // If mkdtemp fails, XDG_RUNTIME_DIR stays as it was and TearDown removes nothing.
        if (const char* dir = ::mkdtemp(pattern)) {
            m_folder = dir;
            ::setenv("XDG_RUNTIME_DIR", dir, 1);
        }
    }
    void TearDown() override {
        std::error_code ec;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ec);
    }

private:
    std::string m_folder;
};

[[maybe_unused]] ::testing::Environment* const g_runtimeFolder =
    ::testing::AddGlobalTestEnvironment(new RuntimeFolder);

} // namespace

RealtimeTest::RealtimeTest() {
    m_previous = pf::setDeviceDriver(driver);
}

RealtimeTest::~RealtimeTest() {
    pf::setDeviceDriver(m_previous);
}

void RealtimeTest::Plug(uint8_t dmdCode, uint32_t serial) {
    sim::BoardSpec spec;
    spec.serial = serial;
    spec.hardwareId = 0x0402;
    board = driver->plug(0, spec);
    knobs = sim::useHighSpeedKnobs(*board);
    knobs->dmdCode = dmdCode;
}

uint32_t RealtimeTest::Bring(RealtimeDevice& device) {
    CQz2UsbScanner scanner(1, static_cast<int32_t>(board->spec().serial));
    // A nonzero result from Open is returned as it is, and configuration is not attempted.
    if (const uint32_t r = device.Open(&scanner, 1))
        return r;
    CDataSource source;
    return device.ConfigureFromResource(&source, 0);
}

uint64_t RealtimeTest::BoardReg(unsigned n) const {
    // Register n is the eight bytes at offset 8n, wrapping past 255 because the offset is a
    // uint8_t.
    const std::vector<uint8_t> b = board->registers(uint8_t(8 * n), 8);
    uint64_t v = 0;
    // Assembled little-endian from b[7] down to b[0]: bytes 01 00 00 00 00 00 00 00 give 1. An
    // empty read gives 0.
    for (int i = 7; i >= 0 && !b.empty(); --i)
        v = (v << 8) | b[size_t(i)];
    return v;
}

size_t RealtimeTest::Logged(const std::string& text) const {
    const std::string all = debug.joined();
    size_t n = 0;
    // The search restarts one character after each hit, so overlapping matches count: "aa" in
    // "aaa" counts 2.
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
        ++n;
    return n;
}

} // namespace ozm::v42::test
