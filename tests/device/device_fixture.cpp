/*
 * Implements DeviceTest and gives the test process a private runtime folder for board locks. Each
 * test installs the simulated pipe driver and attaches the library frame, undoing both in reverse
 * order. Plug keeps each board and its high-speed knobs by index for the other helpers.
 */
#include "device_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace devtest {

namespace {

// Board locks are files in the runtime folder: a folder of this test process's own.
class RuntimeFolder : public ::testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/ozm-device-XXXXXX";
        // mkdtemp fills in the XXXXXX; on failure the environment is left as it was.
        if (const char* dir = ::mkdtemp(pattern)) {
            m_folder = dir;
            ::setenv("XDG_RUNTIME_DIR", dir, 1);
        }
    }
    void TearDown() override {
        std::error_code ec;
        // Empty when mkdtemp failed; the error_code form keeps removal failures from throwing.
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ec);
    }

private:
    std::string m_folder;
};

[[maybe_unused]] ::testing::Environment* const g_runtimeFolder =
    ::testing::AddGlobalTestEnvironment(new RuntimeFolder);

} // namespace

DeviceTest::DeviceTest() {
    // The driver must be in place before Attach so the frame finds the simulated boards.
    m_previous = pf::setDeviceDriver(driver);
    LibraryFrame::Attach();
}

DeviceTest::~DeviceTest() {
    LibraryFrame::Detach(false);
    pf::setDeviceDriver(m_previous);
}

std::shared_ptr<sim::Board> DeviceTest::Plug(int index, uint32_t serial, uint8_t dmdCode) {
    sim::BoardSpec spec;
    spec.serial = serial;
    spec.dmdCode = dmdCode;
    auto board = driver->plug(index, spec);
    m_knobs[index] = sim::useHighSpeedKnobs(*board);
    m_boards[index] = board;
    return board;
}

uint64_t DeviceTest::Reg(int index, unsigned n) {
    const auto b = m_boards[index]->registers(uint8_t(8 * n), 8);
    uint64_t v = 0;
    // Bytes are little-endian, byte 7 most significant: 00 08 00 34 01 00 00 00 reads
    // 0x0000000134000800. A short read leaves 0.
    for (int i = 7; i >= 0 && b.size() == 8; --i)
        v = (v << 8) | b[size_t(i)];
    return v;
}

COzmDeviceHighspeedAPI* DeviceTest::Device(int32_t id) {
    COzmDevList* list = LibraryFrame::DeviceList();
    // The list lock is held across Find and the use of the node it returns.
    COzmMutexScopeLock lock(list->ListLock());
    COzmDevList::Node node = list->End();
    if (list->Find(id, false, node) != 0)
        return nullptr;
    return static_cast<COzmDeviceHighspeedAPI*>(node->second.get());
}

int32_t DeviceTest::Alloc(uint32_t serial, int32_t initFlag) {
    int32_t id = 0;
    EXPECT_EQ(OzmDevAlloc(int32_t(serial), initFlag, &id), OZM_OK) << debug.joined();
    return id;
}

size_t DeviceTest::Logged(const std::string& text) const {
    const std::string all = debug.joined();
    size_t n = 0;
    // Searching on from at + 1 counts overlapping matches: "aa" in "aaa" counts 2.
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
        ++n;
    return n;
}

} // namespace devtest
