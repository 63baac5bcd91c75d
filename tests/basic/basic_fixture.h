// Shared fixture of the basic library's tests: the simulated-board base fixture with a private registry
// file, the simulator's pipe driver behind a gate that can hold a request, the library's resources
// registered under a test module name, and a fresh Library object per test.
#pragma once
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <ozm/platform/clock.h>
#include <ozm/platform/debug.h>
#include <ozm/platform/device.h>
#include <ozm/platform/registry.h>
#include <ozm/platform/resources.h>
#include <ozm/sim/basic_design.h>
#include <ozm/sim/board.h>
#include <ozm/sim/pipe_driver.h>

#include "fpga_image.h"
#include "hooked_driver.h"
#include "library.h"
#include "sim_board_test.h"

namespace ozm::basic::test {

namespace pf = ozm::platform;
namespace sim = ozm::sim;

inline constexpr const char* kTestModule = "basic_test_module";
inline constexpr uint32_t kBulkWrite = 0x804620ADu;
inline constexpr uint32_t kFpgaWrite = 0x80462018u;
inline constexpr uint32_t kRegisterWrite = 0x80462084u;
inline constexpr uint32_t kRegisterRead = 0x80462080u;

std::vector<uint8_t> zlibEncode(const std::vector<uint8_t>& plain);
// The basic design's .bit as the build ships it (plain), and its stored (encoded) form.
const std::vector<uint8_t>& basicImage();
const std::vector<uint8_t>& basicImageEncoded();
// The header stamp of the shipped basic image in the current zone.
int64_t basicImageStamp();

// Registers a module's resources from owned copies (kept until the next call for the same module).
void registerResources(const std::string& module,
                       std::vector<std::pair<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>>> entries);
// The library's own table (RCDATA 101, STRING 102, RCDATA 103 encoded) under `module`.
void registerDefaultResources(const std::string& module);

// The pass-through driver in front of the simulator, with a hook that can hold one kind of request until
// released.
class GateDriver : public simtest::HookedDriver {
public:
    explicit GateDriver(std::shared_ptr<sim::PipeDriver> inner);
    // The next request of `code` (on `pipe` for bulk requests) waits until release().
    void arm(uint32_t code, uint32_t pipe);
    void waitBlocked();
    void release();
    void passThrough(uint32_t code, const void* in, uint32_t inSize);

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_armed = false;
    bool m_blocked = false;
    bool m_released = false;
    uint32_t m_code = 0;
    uint32_t m_pipe = 0;
};

class BasicTest : public simtest::SimBoardTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs a board and attaches a basic-design model to it.
    std::shared_ptr<sim::Board> plug(int index, uint8_t dmdCode = sim::dmd::k1080p, uint32_t serial = 50000,
                                     uint16_t hardwareId = 0x0402);
    sim::BasicDesignModel& model(int index = 0) { return *m_models.at(index); }
    std::shared_ptr<sim::Board> board(int index = 0) { return driver->board(index); }
    // Allocates a board; expects success.
    int alloc(int serial = 0);
    void expectNoFaults();
    // Whether the id names a device in the list.
    bool Exists(int id);
    // Another thread, in try mode, takes the settings lock, the list lock and the device's locks 0 and 1.
    void ExpectNothingHeld(int id);
    // Bytes sent on a pipe since the last clear, and the sizes of the bulk writes on it.
    std::vector<uint32_t> bulkSizes(int index, uint32_t pipe);
    std::vector<std::pair<uint32_t, uint32_t>> registerWrites(int index = 0);

    std::unique_ptr<pf::ScopedRegistryFile> registry;
    std::shared_ptr<GateDriver> gate;
    std::unique_ptr<Library> lib;

private:
    std::map<int, std::shared_ptr<sim::BasicDesignModel>> m_models;
};

// Random picture of `w` x `h` bytes (any values; bit 7 decides).
std::vector<uint8_t> randomPicture(uint32_t w, uint32_t h, uint32_t seed);
// The mirror image a picture gives: 255 where bit 7 is set, else 0.
std::vector<uint8_t> thresholded(const std::vector<uint8_t>& picture);

} // namespace ozm::basic::test
