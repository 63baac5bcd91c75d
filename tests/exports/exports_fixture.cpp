/*
 * Implements ExportsTest: a global environment gives the process its own runtime folder for board
 * locks, and each test installs the simulated pipe driver and attaches the library frame, undoing
 * both in reverse order. Plug puts one board at index 0 with the given firmware date; Alloc plugs
 * a default board if none is there yet and allocates it.
 */
#include "exports_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "library_frame.h"

namespace exports {

namespace {

// Board locks are files in the runtime folder: a folder of this process's own.
class RuntimeFolder : public ::testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/ozm-exports-XXXXXX";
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

ExportsTest::ExportsTest() {
    m_previous = pf::setDeviceDriver(driver);
    ozm::v42::LibraryFrame::Attach();
}

ExportsTest::~ExportsTest() {
    ozm::v42::LibraryFrame::Detach(false);
    pf::setDeviceDriver(m_previous);
}

std::shared_ptr<sim::Board> ExportsTest::Plug(uint16_t firmwareDate, uint8_t dmdCode) {
    sim::BoardSpec spec;
    spec.serial = 50000;
    spec.dmdCode = dmdCode;
    // The firmware date is written into the driver facts before the knobs are taken and before any
    // allocation.
    board = driver->plug(0, spec);
    sim::DriverFacts facts = board->driverFacts();
    facts.firmwareDate = firmwareDate;
    board->setDriverFacts(facts);
    knobs = sim::useHighSpeedKnobs(*board);
    return board;
}

OZM_DEVICE_ID ExportsTest::Alloc() {
    if (!board)
        Plug();
    id = 0;
    EXPECT_EQ(OzmDevAlloc(0, 0, &id), OZM_OK);
    return id;
}

uint64_t ExportsTest::Reg64(unsigned n) const {
    const auto bytes = board->registers(uint8_t(8 * n), 8);
    uint64_t v = 0;
    // Least significant byte first, over however many bytes come back; a short read gives a
    // partial value.
    for (size_t i = 0; i < bytes.size(); ++i)
        v |= uint64_t(bytes[i]) << (8 * i);
    return v;
}

size_t ExportsTest::Count(uint32_t code) const {
    size_t n = 0;
    // Counts every logged request carrying that code.
    for (const auto& r : board->requestLog())
        n += r.code == code;
    return n;
}

} // namespace exports
