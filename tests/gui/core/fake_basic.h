// Fake basic libraries: a scriptable engine per generation behind C-ABI trampolines, an in-process loader
// that maps the four file names to those trampolines, and the table the test-built libraries forward to.
#pragma once
#include "core/ozmx.h"
#include "last_guard.h"

#include <ozm/platform/crc32.h>
#include <ozm/platform/device.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace gui_test {

using namespace ozm::gui;

enum class CallMode { Succeed, Fail, BlockUntilHalted };

struct FakeCall {
    std::string name;
    int32_t id = 0;
    int32_t a = 0;
    int32_t b = 0;
    uint32_t crc = 0; // DevLoadRows: CRC of the rows it read with the geometry below
};

class FakeEngine {
public:
    explicit FakeEngine(int generation) : m_generation(generation) {}

    // --- Script -----------------------------------------------------------------------------------------
    int32_t allocResult = OZM_OK;
    int32_t allocId = 17;
    int holdBoardIndex = -1;                    // DevAlloc opens this board read-write until DevFree
    std::map<int32_t, int32_t> inquiries;       // inquiry type -> value
    std::map<int32_t, int32_t> inquiryFailures; // inquiry type -> result
    bool unplugged = false;
    int32_t controlResult = OZM_OK;
    int32_t freeResult = OZM_OK;
    int freeBusyTimes = 0; // the next DevFree calls answer BUSY
    int32_t dllControlResult = OZM_OK;
    CallMode loadMode = CallMode::Succeed;
    CallMode clearMode = CallMode::Succeed;
    CallMode resetMode = CallMode::Succeed;
    int32_t failCode = OZM_ERR_GENERIC;
    int32_t rowWidth = 1920; // geometry DevLoadRows reads with

    // --- Functions ------------------------------------------------------------------------------------
    int32_t DllControl(int32_t type, int32_t* value);
    int32_t DllInquire(int32_t type, void* out);
    int32_t DllGetResultText(int32_t code, int32_t* length, char* buffer);
    int32_t DevAlloc(int32_t serial, int32_t* id);
    int32_t DevControl(int32_t id, int32_t type, int32_t* value);
    int32_t DevInquire(int32_t id, int32_t type, void* out);
    int32_t DevFree(int32_t id);
    int32_t DevLoadRows(int32_t id, const unsigned char* data, int32_t first, int32_t last);
    int32_t DevClear(int32_t id, int32_t first, int32_t last);
    int32_t DevReset(int32_t id, int32_t mode, int32_t value);

    // --- Observation ----------------------------------------------------------------------------------
    std::vector<FakeCall> calls() const;
    size_t count(const std::string& name) const;
    // Waits until a call blocks, woken by the call itself.
    bool waitBlocked();
    bool blocked() const;
    bool halted() const;

private:
    int32_t boardCall(CallMode mode, FakeCall call);
    void log(FakeCall call);

    const int m_generation;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<FakeCall> m_calls;
    int m_blocked = 0;
    bool m_halted = false;
    ozm::platform::Handle m_held = ozm::platform::kInvalidHandle;
};

// The engines of the four generations (index 0 = generation 3) used by the trampolines.
FakeEngine& engine(int generation);
void resetEngines();

// The ten trampolines of a generation, in binding order.
std::array<void*, 10> trampolines(int generation);

// An in-process loader: each of the four file names is absent, present, or present with chosen exports
// missing.
class FakeLoader : public ILibraryLoader {
public:
    void setPresent(const std::string& fileName, std::set<std::string> missingExports = {});
    void* Load(const char* fileName) override;
    void* Symbol(void* module, const char* name) override;
    std::vector<std::string> loads() const;

private:
    struct Entry {
        int generation;
        std::set<std::string> missing;
    };
    mutable std::mutex m_mutex;
    std::map<std::string, Entry> m_present;
    std::vector<std::string> m_loads;
};

// The table layout the test-built libraries forward to.
struct OzmFakeTable {
    void* fns[10];
};
OzmFakeTable tableOf(int generation);

using ozm::platform::crc32;

} // namespace gui_test
