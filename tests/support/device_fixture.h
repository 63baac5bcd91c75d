// Shared fixture of the device tests: the simulated-board base fixture with the pass-through driver in front
// of the pipe driver, the library frame attached, and helpers to reach a board's design, its registers and
// program memories, and the device behind an id.
#pragma once
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include <ozm/sim/highspeed_design.h>

#include "device/highspeed_device.h"
#include "device/library_frame.h"
#include "ozmV42.h"
#include "hooked_driver.h"
#include "sim_board_test.h"

namespace devtest {

namespace pf = ozm::platform;
namespace sim = ozm::sim;
using namespace ozm::v42;
using namespace ozm::transport;

// One request held by a hook until the test lets it go.
class Gate {
public:
    // The hook's side: signals arrival, then waits for release.
    void Hold();
    // The test's side.
    void WaitArrived();
    void Release();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_arrived = false;
    bool m_released = false;
};

class DeviceTest : public ozm::simtest::SimBoardTest {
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
    uint64_t Reg(int index, unsigned n) { return BoardRegister(*m_boards[index], n); }
    // The device behind an id (nullptr when not listed); the test must not race the exports with it.
    COzmDeviceHighspeedAPI* Device(int32_t id);
    // Allocates the board with `serial`; asserts OZM_OK.
    int32_t Alloc(uint32_t serial, int32_t initFlag = 0);

    // A sequence as the allocation export makes it on the device: b bit planes of n pictures in a block of
    // the device's SDRAM manager, the global scheduler's group of timing class 1 for b bits, picture time
    // 33334 us, then the repeat count (0 = endless).
    // The fixture owns it, so it outlives the devices' entries (freed at detach).
    COzmSequenceExt* MakeSequence(COzmDeviceHighspeedAPI& device, uint32_t bits, uint32_t pictures,
                                  uint32_t repeat, int32_t id = 1);
    // Engine time the entry with the sequence's words lasts, in ns (from the words, as the board reads them).
    static uint64_t EntryNs(const COzmSequence& seq);

    // In front of the simulated driver: a hook runs before each request.
    std::shared_ptr<ozm::simtest::HookedDriver> gate = std::make_shared<ozm::simtest::HookedDriver>(driver);

private:
    std::vector<std::unique_ptr<COzmSequenceExt>> m_sequences;
    std::shared_ptr<sim::HighSpeedKnobs> m_knobs[8];
    std::shared_ptr<sim::Board> m_boards[8];
};

// Holds device lock 1 for a scope, as the queue operations' callers do.
class Level1 : public COzmMutexScopeLock {
public:
    explicit Level1(COzmDevice& device) : COzmMutexScopeLock(device.GetLockRecord(1)) {}
};

} // namespace devtest
