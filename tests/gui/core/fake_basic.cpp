/*
 * Supplies four fake basic-library engines, one per generation 0 to 3, held in a process-wide
 * array. They are exposed as plain function pointers through per-generation trampolines, so code
 * that loads library symbols can call them. Each engine records every call under a mutex, answers
 * inquiries from configurable maps and fields, and can fail, succeed or block board calls until a
 * halt control arrives. FakeLoader stands in for the dynamic loader: setPresent registers a file,
 * Load returns an opaque entry, and Symbol maps prefixed export names to trampolines. resetEngines
 * replaces every engine, so references taken earlier from engine() then point to destroyed
 * objects.
 */
#include "fake_basic.h"

#include "transport/qz2usb.h"

#include <chrono>
#include <cstring>
#include <memory>

namespace gui_test {

namespace {
// The order matches Tramp::table(), so entry i here names function pointer i there.
const char* kNames[10] = {"DllControl", "DllInquire", "DllGetResultText", "DevAlloc", "DevControl",
                          "DevInquire", "DevFree",    "DevLoadRows",      "DevClear", "DevReset"};
// The index of each name is the generation it loads as.
const char* kFiles[4] = {"ozm3basic.dll", "ozm4basic.dll", "ozm41basic.dll", "ozmV42basic.dll"};

// A function-local static is built on first use; resetEngines replaces the engines inside it, but
// the array itself lives for the whole process.
std::array<std::unique_ptr<FakeEngine>, 4>& engines() {
    static std::array<std::unique_ptr<FakeEngine>, 4> e = {
        std::make_unique<FakeEngine>(0), std::make_unique<FakeEngine>(1), std::make_unique<FakeEngine>(2),
        std::make_unique<FakeEngine>(3)};
    return e;
}

// Each G gets its own static functions with distinct addresses. Every call looks up engine(G) at
// call time, so calls reach the engine that resetEngines installed last.
template <int G> struct Tramp {
    static int32_t DllControl(int32_t t, int32_t* v) { return engine(G).DllControl(t, v); }
    static int32_t DllInquire(int32_t t, void* o) { return engine(G).DllInquire(t, o); }
    static int32_t DllGetResultText(int32_t c, int32_t* l, char* b) {
        return engine(G).DllGetResultText(c, l, b);
    }
    static int32_t DevAlloc(int32_t s, int32_t* id) { return engine(G).DevAlloc(s, id); }
    static int32_t DevControl(int32_t id, int32_t t, int32_t* v) { return engine(G).DevControl(id, t, v); }
    static int32_t DevInquire(int32_t id, int32_t t, void* o) { return engine(G).DevInquire(id, t, o); }
    static int32_t DevFree(int32_t id) { return engine(G).DevFree(id); }
    static int32_t DevLoadRows(int32_t id, const unsigned char* d, int32_t f, int32_t l) {
        return engine(G).DevLoadRows(id, d, f, l);
    }
    static int32_t DevClear(int32_t id, int32_t f, int32_t l) { return engine(G).DevClear(id, f, l); }
    static int32_t DevReset(int32_t id, int32_t m, int32_t v) { return engine(G).DevReset(id, m, v); }
    static std::array<void*, 10> table() {
        return {reinterpret_cast<void*>(&DllControl),       reinterpret_cast<void*>(&DllInquire),
                reinterpret_cast<void*>(&DllGetResultText), reinterpret_cast<void*>(&DevAlloc),
                reinterpret_cast<void*>(&DevControl),       reinterpret_cast<void*>(&DevInquire),
                reinterpret_cast<void*>(&DevFree),          reinterpret_cast<void*>(&DevLoadRows),
                reinterpret_cast<void*>(&DevClear),         reinterpret_cast<void*>(&DevReset)};
    }
};
} // namespace

// Has no range check, so generation must be 0 to 3.
FakeEngine& engine(int generation) {
    return *engines()[static_cast<size_t>(generation)];
}

void resetEngines() {
    for (int g = 0; g < 4; ++g)
        engines()[static_cast<size_t>(g)] = std::make_unique<FakeEngine>(g);
}

// A switch is needed because the template argument must be a compile-time constant; every
// generation other than 0 to 2 maps to table 3.
std::array<void*, 10> trampolines(int generation) {
    switch (generation) {
    case 0:
        return Tramp<0>::table();
    case 1:
        return Tramp<1>::table();
    case 2:
        return Tramp<2>::table();
    default:
        return Tramp<3>::table();
    }
}

OzmFakeTable tableOf(int generation) {
    OzmFakeTable t{};
    const auto fns = trampolines(generation);
    for (int i = 0; i < 10; ++i)
        t.fns[i] = fns[static_cast<size_t>(i)];
    return t;
}

// Takes the mutex because calls may arrive from worker threads while a test reads them.
void FakeEngine::log(FakeCall call) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
}

// Returns a copy so the caller can iterate while other threads keep logging.
std::vector<FakeCall> FakeEngine::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

size_t FakeEngine::count(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    size_t n = 0;
    for (const auto& c : m_calls)
        n += c.name == name;
    return n;
}

bool FakeEngine::blocked() const {
    std::lock_guard lock(m_mutex);
    return m_blocked > 0;
}

bool FakeEngine::halted() const {
    std::lock_guard lock(m_mutex);
    return m_halted;
}

// Waits at most kLastGuard; true once some board call is blocked, false on timeout.
bool FakeEngine::waitBlocked() {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, kLastGuard, [this] { return m_blocked > 0; });
}

int32_t FakeEngine::DllControl(int32_t type, int32_t* value) {
    // A null value is logged as 0.
    log({"DllControl", 0, type, value ? *value : 0});
    return dllControlResult;
}

int32_t FakeEngine::DllInquire(int32_t type, void* out) {
    log({"DllInquire", 0, type, 0});
    if (type != OZM_DLLINQ_VERSION)
        return OZM_ERR_INVALID_ARGUMENT;
    // Writes four 16-bit words, 4, 2, generation, 0, so out must hold eight bytes.
    const uint16_t version[4] = {4, 2, static_cast<uint16_t>(m_generation), 0};
    std::memcpy(out, version, sizeof version);
    return OZM_OK;
}

// Only OZM_ERR_BUSY has text. For generation 2 the text "fake text 2" is 11 characters and needs
// *length of at least 12; a smaller buffer returns OZM_OK_TRUNCATED without writing or updating
// *length.
int32_t FakeEngine::DllGetResultText(int32_t code, int32_t* length, char* buffer) {
    log({"DllGetResultText", 0, code, 0});
    const std::string text = "fake text " + std::to_string(m_generation);
    if (code != OZM_ERR_BUSY)
        return OZM_ERR_INVALID_ARGUMENT;
    if (*length < static_cast<int32_t>(text.size()) + 1)
        return OZM_OK_TRUNCATED;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    *length = static_cast<int32_t>(text.size()) + 1;
    return OZM_OK;
}

int32_t FakeEngine::DevAlloc(int32_t serial, int32_t* id) {
    log({"DevAlloc", 0, serial, 0});
    if (allocResult != OZM_OK)
        return allocResult;
    // With holdBoardIndex set, opens the board's device path with share mode 0 and keeps the
    // handle until a successful DevFree.
    if (holdBoardIndex >= 0) {
        const std::wstring path = ozm::transport::devicePath(holdBoardIndex);
        m_held = ozm::platform::createFile(path.c_str(),
                                           ozm::platform::kGenericRead | ozm::platform::kGenericWrite, 0);
    }
    *id = allocId;
    return OZM_OK;
}

int32_t FakeEngine::DevControl(int32_t id, int32_t type, int32_t* value) {
    log({"DevControl", id, type, value ? *value : 0});
    // Halt with value 1 sets m_halted and wakes every board call blocked in boardCall. Nothing
    // here clears the flag, so later blocking calls return at once.
    if (type == OZM_DEVCTL_HALT && value && *value == 1) {
        std::lock_guard lock(m_mutex);
        m_halted = true;
        m_cv.notify_all();
        return OZM_OK;
    }
    // Generation 0 accepts only DMD types 1 and 2 and ignores controlResult for this control.
    if (type == OZM_DEVCTL_DMD_TYPE && m_generation == 0)
        return value && (*value == 1 || *value == 2) ? OZM_OK : OZM_ERR_INVALID_ARGUMENT;
    return controlResult;
}

int32_t FakeEngine::DevInquire(int32_t id, int32_t type, void* out) {
    log({"DevInquire", id, type, 0});
    // Unplugging affects only the serial-number inquiry.
    if (type == OZM_DEVINQ_SERIAL_NUMBER && unplugged)
        return OZM_ERR_DISCONNECTED;
    // Configured failures win over values, and configured values win over the defaults.
    if (auto f = inquiryFailures.find(type); f != inquiryFailures.end())
        return f->second;
    int32_t value = 0;
    if (auto v = inquiries.find(type); v != inquiries.end())
        value = v->second;
    else if (type == OZM_DEVINQ_BOARD_VERSION)
        value = m_generation == 0 ? 0x300 : 0x400 + (m_generation - 1);
    else if (type == OZM_DEVINQ_DMD_TYPE)
        value = 3;
    // Always writes four bytes, 0 for any inquiry with no value or default.
    std::memcpy(out, &value, sizeof value);
    return OZM_OK;
}

int32_t FakeEngine::DevFree(int32_t id) {
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back({"DevFree", id, 0, 0});
        // Answers busy for the next freeBusyTimes calls: with 2, the first two calls return busy
        // and the third goes on.
        if (freeBusyTimes > 0) {
            --freeBusyTimes;
            return OZM_ERR_BUSY;
        }
        // Also busy while any board call is still blocked waiting for a halt.
        if (m_blocked > 0)
            return OZM_ERR_BUSY;
    }
    if (freeResult != OZM_OK)
        return freeResult;
    // The held handle is closed only when the free succeeds.
    if (m_held != ozm::platform::kInvalidHandle) {
        ozm::platform::closeHandle(m_held);
        m_held = ozm::platform::kInvalidHandle;
    }
    return OZM_OK;
}

// Logs the call under the lock, then acts on mode: Fail returns failCode, and BlockUntilHalted
// returns OZM_ERR_HALTED once halted. Any other mode returns OZM_OK.
int32_t FakeEngine::boardCall(CallMode mode, FakeCall call) {
    std::unique_lock lock(m_mutex);
    m_calls.push_back(call);
    if (mode == CallMode::Fail)
        return failCode;
    if (mode == CallMode::BlockUntilHalted) {
        // Counted and announced before waiting, so waitBlocked and DevFree can see the blocked
        // call.
        ++m_blocked;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return m_halted; });
        --m_blocked;
        return OZM_ERR_HALTED;
    }
    return OZM_OK;
}

int32_t FakeEngine::DevLoadRows(int32_t id, const unsigned char* data, int32_t first, int32_t last) {
    FakeCall call{"DevLoadRows", id, first, last, 0};
    // The checksum covers rows first..last at rowWidth bytes each: first 2, last 3 and width 240
    // start at byte 480 and cover 480 bytes. A null pointer or bad range leaves it 0.
    if (data && first >= 0 && last >= first)
        call.crc = crc32(data + static_cast<size_t>(first) * static_cast<size_t>(rowWidth),
                         static_cast<size_t>(last - first + 1) * static_cast<size_t>(rowWidth));
    return boardCall(loadMode, call);
}

int32_t FakeEngine::DevClear(int32_t id, int32_t first, int32_t last) {
    return boardCall(clearMode, {"DevClear", id, first, last, 0});
}

int32_t FakeEngine::DevReset(int32_t id, int32_t mode, int32_t value) {
    return boardCall(resetMode, {"DevReset", id, mode, value, 0});
}

// Names outside kFiles are ignored; registering a name again replaces its entry and its missing
// set.
void FakeLoader::setPresent(const std::string& fileName, std::set<std::string> missing) {
    std::lock_guard lock(m_mutex);
    for (int g = 0; g < 4; ++g)
        if (fileName == kFiles[g])
            m_present[fileName] = Entry{g, std::move(missing)};
}

// Every attempt is recorded, even for absent files; the module handle is the address of the stored
// entry.
void* FakeLoader::Load(const char* fileName) {
    std::lock_guard lock(m_mutex);
    m_loads.push_back(fileName);
    auto it = m_present.find(fileName);
    return it == m_present.end() ? nullptr : &it->second;
}

void* FakeLoader::Symbol(void* module, const char* name) {
    std::lock_guard lock(m_mutex);
    auto* entry = static_cast<Entry*>(module);
    // Generation 0 exports carry the Ozm3b prefix, all others Ozmb. For generation 2,
    // "OzmbDevClear" strips to "DevClear", index 8, giving Tramp<2>::DevClear.
    const std::string prefix = entry->generation == 0 ? "Ozm3b" : "Ozmb";
    const std::string n(name);
    if (n.rfind(prefix, 0) != 0)
        return nullptr;
    const std::string bare = n.substr(prefix.size());
    // Names in the entry's missing set are withheld as if the library lacked them.
    if (entry->missing.count(bare))
        return nullptr;
    const auto fns = trampolines(entry->generation);
    for (int i = 0; i < 10; ++i)
        if (bare == kNames[i])
            return fns[static_cast<size_t>(i)];
    return nullptr;
}

std::vector<std::string> FakeLoader::loads() const {
    std::lock_guard lock(m_mutex);
    return m_loads;
}

} // namespace gui_test
